#include "clock/frequency_estimator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zeto::clock {
namespace {

// A free offset growing at `ppm` (ms per 1000 s), with a small alternating
// error so that residuals have signs to test.
OffsetPoint Point(double seconds, double ppm, double baseMs = 0, double noiseMs = 0.5, int index = 0) {
  return {seconds, baseMs + ppm * seconds / 1000 + (index % 2 ? noiseMs : -noiseMs), 1.0};
}

TEST(FrequencyEstimator, NeedsTwoPointsAMinuteApart) {
  FrequencyEstimator estimator;
  EXPECT_FALSE(estimator.Fit().valid);
  estimator.Add(Point(0, 35));
  estimator.Add(Point(30, 35));
  EXPECT_FALSE(estimator.Fit().valid);
  estimator.Add(Point(1800, 35));
  EXPECT_TRUE(estimator.Fit().valid);
}

TEST(FrequencyEstimator, FindsTheRateAndTheOffsetAtTheNewestPoint) {
  FrequencyEstimator estimator;
  for (int i = 0; i < 10; ++i) estimator.Add(Point(i * 1800.0, -35, 100, 0.5, i));
  const FrequencyFit fit = estimator.Fit();
  ASSERT_TRUE(fit.valid);
  EXPECT_NEAR(fit.rateCorrectionPpm, -35, 0.1);
  EXPECT_NEAR(fit.freeOffsetMs, 100 - 35 * 9 * 1.8, 1.0);
  EXPECT_LT(fit.rateErrorPpm, 0.2);
  EXPECT_EQ(fit.atMonoSeconds, 9 * 1800.0);
}

TEST(FrequencyEstimator, FollowsARateChangeWithinItsWindow) {
  // 2 ppm more after 12 polls: the offsets bend, and a line through all of
  // them would sit between the two rates.
  FrequencyEstimator estimator;
  double offsetMs = 0;
  for (int i = 0; i < 24; ++i) {
    const double ppm = i < 12 ? 10 : 12;
    offsetMs += ppm * 1.8;
    estimator.Add({i * 1800.0, offsetMs + (i % 2 ? 0.3 : -0.3), 1.0});
  }
  const FrequencyFit fit = estimator.Fit();
  ASSERT_TRUE(fit.valid);
  EXPECT_NEAR(fit.rateCorrectionPpm, 12, 0.3);
  EXPECT_LE(fit.pointsUsed, FrequencyEstimator::kMaxPoints);
}

TEST(FrequencyEstimator, WeighsPreciseAnswersMore) {
  FrequencyEstimator estimator;
  for (int i = 0; i < 6; ++i) estimator.Add({i * 1800.0, 5.0 * i * 1.8, 1.0});
  // A far-off answer that says of itself that it may be far off.
  estimator.Add({6 * 1800.0, 5.0 * 6 * 1.8 + 40, 200.0});
  EXPECT_NEAR(estimator.Fit().rateCorrectionPpm, 5, 0.1);
}

}  // namespace
}  // namespace zeto::clock
