#include "clock/frequency_estimator.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zeto::clock {
namespace {

// A free offset's slope in ms per second is this many ppm.
constexpr double kPpmPerMsPerSecond = 1000.0;
// Fewer points than this cannot show runs; the test accepts them.
constexpr int kMinPointsForRunsTest = 6;
// The fewest points a shortened window keeps: three still show a bend.
constexpr int kMinWindow = 3;

struct Line {
  double slope = 0;           // ms per second
  double slopeVariance = 0;   // (ms per second)^2
  double valueAtEnd = 0;      // ms at the newest point
  double valueVariance = 0;   // ms^2
  std::vector<double> residuals;
};

Line FitLine(const std::deque<OffsetPoint>& points, std::size_t first) {
  const double end = points.back().atMonoSeconds;
  double sw = 0, sx = 0, sy = 0;
  for (std::size_t i = first; i < points.size(); ++i) {
    const double w = 1.0 / (points[i].errorMs * points[i].errorMs);
    sw += w;
    sx += w * (points[i].atMonoSeconds - end);
    sy += w * points[i].freeOffsetMs;
  }
  const double mx = sx / sw, my = sy / sw;
  double sxx = 0, sxy = 0;
  for (std::size_t i = first; i < points.size(); ++i) {
    const double w = 1.0 / (points[i].errorMs * points[i].errorMs);
    const double dx = points[i].atMonoSeconds - end - mx;
    sxx += w * dx * dx;
    sxy += w * dx * (points[i].freeOffsetMs - my);
  }
  Line line;
  line.slope = sxx > 0 ? sxy / sxx : 0;
  line.valueAtEnd = my - line.slope * mx;
  // The points' stated errors may be too small (a path that got worse):
  // scale them by the scatter the line actually shows, never below 1.
  double chi2 = 0;
  const std::size_t n = points.size() - first;
  for (std::size_t i = first; i < points.size(); ++i) {
    const double r = points[i].freeOffsetMs - (line.valueAtEnd + line.slope * (points[i].atMonoSeconds - end));
    line.residuals.push_back(r);
    chi2 += r * r / (points[i].errorMs * points[i].errorMs);
  }
  const double scale = n > 2 ? std::max(1.0, chi2 / static_cast<double>(n - 2)) : 1.0;
  line.slopeVariance = sxx > 0 ? scale / sxx : 0;
  line.valueVariance = scale * (1.0 / sw + mx * mx / std::max(sxx, 1e-300));
  return line;
}

// Wald-Wolfowitz: too few runs of one sign for random residuals (one-sided, 5 %)?
bool RunsLookRandom(const std::vector<double>& residuals) {
  int positive = 0, negative = 0, runs = 0, lastSign = 0;
  for (const double r : residuals) {
    const int sign = r > 0 ? 1 : (r < 0 ? -1 : 0);
    if (sign == 0) continue;
    (sign > 0 ? positive : negative) += 1;
    if (sign != lastSign) ++runs;
    lastSign = sign;
  }
  const double n = positive + negative;
  if (n < kMinPointsForRunsTest || positive == 0 || negative == 0) return n < kMinPointsForRunsTest;
  const double mean = 2.0 * positive * negative / n + 1.0;
  const double variance = (mean - 1.0) * (mean - 2.0) / (n - 1.0);
  if (variance <= 0) return true;
  return (runs - mean) / std::sqrt(variance) > -1.645;
}

}  // namespace

void FrequencyEstimator::Add(const OffsetPoint& point) {
  points_.push_back(point);
  while (points_.size() > kMaxPoints) points_.pop_front();
}

FrequencyFit FrequencyEstimator::Fit() const {
  FrequencyFit fit;
  if (points_.size() < 2 || points_.back().atMonoSeconds - points_.front().atMonoSeconds < 60) return fit;
  std::size_t first = 0;
  Line line = FitLine(points_, first);
  while (!RunsLookRandom(line.residuals) && points_.size() - first > kMinWindow) {
    ++first;
    line = FitLine(points_, first);
  }
  fit.valid = points_.back().atMonoSeconds - points_[first].atMonoSeconds >= 60;
  if (!fit.valid) return fit;
  fit.rateCorrectionPpm = line.slope * kPpmPerMsPerSecond;
  fit.rateErrorPpm = std::sqrt(line.slopeVariance) * kPpmPerMsPerSecond;
  fit.atMonoSeconds = points_.back().atMonoSeconds;
  fit.freeOffsetMs = line.valueAtEnd;
  fit.freeOffsetErrorMs = std::sqrt(line.valueVariance);
  fit.pointsUsed = static_cast<int>(points_.size() - first);
  return fit;
}

}  // namespace zeto::clock
