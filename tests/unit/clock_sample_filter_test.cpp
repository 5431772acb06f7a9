#include "clock/sample_filter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zeto::clock {
namespace {

TEST(RoundTripHistory, JitterIsHalfTheExtraOverTheShortest) {
  RoundTripHistory history;
  for (const double ms : {42.0, 31.0, 55.0}) history.Add(ms);
  EXPECT_EQ(history.ShortestMs(), 31);
  EXPECT_EQ(history.LastMs(), 55);
  EXPECT_EQ(history.JitterMs(55), 12);
}

// A server naming whole seconds, its boundary at `trueOffsetMs`: each probe
// aimed at the window's middle halves the window, down to the margin.
TEST(SecondBoundaryBracket, BisectsTheBoundary) {
  for (const double trueOffsetMs : {-2400.3, 0.0, 137.9, 999.5}) {
    SecondBoundaryBracket bracket;
    EXPECT_FALSE(bracket.known());
    // A probe at clock time m (ms): the server reads m + trueOffset and names its second.
    const auto probe = [&](double clockMs) {
      const double named = std::floor((clockMs + trueOffsetMs) / 1000) * 1000;
      bracket.Narrow(0, named - clockMs, 0.5);
    };
    probe(12'345.0);
    EXPECT_TRUE(bracket.known());
    EXPECT_NEAR(bracket.HalfWidthMs(), 500.5, 1e-9);
    for (int i = 0; i < 10; ++i) {
      // Send so that the server reads its clock at the window's middle: at a second boundary.
      const double middle = bracket.MiddleMs();
      probe(1000.0 * (50 + i) - middle);
    }
    EXPECT_NEAR(bracket.MiddleMs(), trueOffsetMs, 1.5) << trueOffsetMs;
    EXPECT_LT(bracket.HalfWidthMs(), 2) << trueOffsetMs;
  }
}

TEST(SecondBoundaryBracket, IsCarriedByTheRateAndWidenedByItsError) {
  SecondBoundaryBracket bracket;
  bracket.Narrow(0, 100, 0);  // [100, 1100]
  bracket.Carry(1000, 35, 1);  // 1000 s at 35 ppm: +35 ms, widened by 1 ms each side
  EXPECT_NEAR(bracket.MiddleMs(), 600 + 35, 1e-9);
  EXPECT_NEAR(bracket.HalfWidthMs(), 501, 1e-9);
}

TEST(SecondBoundaryBracket, AContradictingReplyReopensAroundBothEdges) {
  SecondBoundaryBracket bracket;
  bracket.Narrow(0, 100, 0);     // [100, 1100]
  bracket.Narrow(0, 1105, 2);    // says at least 1103: the window held at most 1100
  EXPECT_TRUE(bracket.known());
  EXPECT_NEAR(bracket.MiddleMs(), 1101.5, 1e-9);
  EXPECT_NEAR(bracket.HalfWidthMs(), 3.5, 1e-9);
}

}  // namespace
}  // namespace zeto::clock
