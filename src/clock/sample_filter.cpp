#include "clock/sample_filter.h"

#include <algorithm>
#include <cmath>

namespace zeto::clock {

void RoundTripHistory::Add(double roundTripMs) {
  roundTrips_.push_back(roundTripMs);
  while (roundTrips_.size() > kKept) roundTrips_.pop_front();
}

double RoundTripHistory::ShortestMs() const {
  return roundTrips_.empty() ? 0 : *std::min_element(roundTrips_.begin(), roundTrips_.end());
}

void SecondBoundaryBracket::Carry(double atMonoSeconds, double rateCorrectionPpm, double rateUncertaintyPpm) {
  if (!known()) {
    atMonoSeconds_ = atMonoSeconds;
    return;
  }
  const double seconds = std::max(0.0, atMonoSeconds - atMonoSeconds_);
  // ppm times seconds is microseconds.
  const double shiftMs = rateCorrectionPpm * seconds / 1000;
  const double widenMs = rateUncertaintyPpm * seconds / 1000;
  lowMs_ += shiftMs - widenMs;
  highMs_ += shiftMs + widenMs;
  atMonoSeconds_ = atMonoSeconds;
}

void SecondBoundaryBracket::Narrow(double atMonoSeconds, double freeOffsetMs, double marginMs) {
  atMonoSeconds_ = atMonoSeconds;
  const double low = std::max(lowMs_, freeOffsetMs - marginMs);
  const double high = std::min(highMs_, freeOffsetMs + 1000 + marginMs);
  if (low <= high) {
    lowMs_ = low;
    highMs_ = high;
    return;
  }
  // The reply contradicts the window: a path slower one way than the margin
  // allowed, or a window carried too narrow. Keep the part between the two
  // nearest edges, which is where both could be a little wrong.
  lowMs_ = std::min(low, high) - marginMs;
  highMs_ = std::max(low, high) + marginMs;
}

}  // namespace zeto::clock
