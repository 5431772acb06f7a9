// The clock's own rate, learned from its offsets over time.
//
// Units and signs, once for the whole file:
// - times are seconds on the host's monotonic clock (`...MonoSeconds`);
// - a free offset is server time minus clock time in milliseconds, plus
//   every correction the discipline applied to the clock so far (steps and
//   slews): the offset the clock would show had nobody corrected it. Its
//   slope is the clock's own rate error, free of our corrections;
// - a rate correction is in ppm: how much faster than nominal the clock must
//   run to hold its offset. Positive: the clock runs slow.
#pragma once

#include <deque>

namespace zeto::clock {

// One measured free offset.
struct OffsetPoint {
  double atMonoSeconds = 0;  // when it was measured
  double freeOffsetMs = 0;   // the free offset then (see above)
  double errorMs = 1;        // its standard error, > 0
};

// A straight line through the newest points that still fit one.
struct FrequencyFit {
  bool valid = false;              // two or more points over at least a minute
  double rateCorrectionPpm = 0;    // the line's slope as a rate correction
  double rateErrorPpm = 0;         // the slope's standard error
  double atMonoSeconds = 0;        // the newest point's time
  double freeOffsetMs = 0;         // the line's free offset at `atMonoSeconds`
  double freeOffsetErrorMs = 0;    // its standard error
  int pointsUsed = 0;              // how many of the newest points the line uses
};

// A weighted least-squares line over the newest points. After the clock's
// rate changed, the older points no longer lie on one line with the new
// ones: their residuals then come in long runs of one sign, and a runs test
// drops the oldest points until the rest fit (as chrony does).
class FrequencyEstimator {
 public:
  // Points older than this many are forgotten; also the longest window.
  static constexpr int kMaxPoints = 6;

  void Add(const OffsetPoint& point);
  // Forgets every point: after the clock was moved by someone else, the
  // free offsets before and after no longer lie on one line.
  void Clear() { points_.clear(); }
  // Keeps only the newest `count` points: the newest point showed the rate
  // changed, which the runs test would see only some points later.
  void KeepNewest(int count) {
    while (static_cast<int>(points_.size()) > count) points_.pop_front();
  }
  FrequencyFit Fit() const;
  int size() const { return static_cast<int>(points_.size()); }

 private:
  std::deque<OffsetPoint> points_;  // oldest first
};

}  // namespace zeto::clock
