#include "service/clock_rate.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zeto::svc {
namespace {

TEST(AdjustmentDither, ReachesFineRatesOnAverageWithTheCoarseClassicUnit) {
  // 100 ns per 15.625 ms update: one unit is 6.4 ppm.
  const struct {
    std::uint64_t increment;
    double ratePpm;
  } cases[] = {{156250, 0}, {156250, 1.0}, {156250, -35.3}, {156250, 500}, {156250, 3.2},
               {10'000'000, 0.07}};  // a finer unit: each value lies within one unit
  for (const auto& c : cases) {
    AdjustmentDither dither(c.increment);
    dither.SetRatePpm(c.ratePpm);
    const double target = static_cast<double>(c.increment) * (1 + c.ratePpm * 1e-6);
    double sum = 0;
    const int seconds = 3600;
    for (int i = 0; i < seconds; ++i) {
      const auto value = static_cast<double>(dither.Next());
      EXPECT_LE(std::abs(value - target), 1.0) << c.ratePpm;
      sum += value;
    }
    const double averagePpm = (sum / seconds / static_cast<double>(c.increment) - 1) * 1e6;
    EXPECT_NEAR(averagePpm, c.ratePpm, 0.01) << c.increment << " " << c.ratePpm;
  }
}

TEST(AdjustmentDither, NeverStopsOrDoublesTheClock) {
  AdjustmentDither dither(156250);
  EXPECT_NEAR(dither.ResolutionPpm(), 6.4, 1e-9);
  dither.SetRatePpm(-2e6);
  EXPECT_EQ(dither.Next(), 1u);
  dither.SetRatePpm(5e6);
  EXPECT_EQ(dither.Next(), 312500u);
  AdjustmentDither untouched(156250);
  EXPECT_EQ(untouched.Next(), 156250u);  // no rate asked for: the nominal one
}

}  // namespace
}  // namespace zeto::svc
