// What one server's answers of a poll say about the clock's offset.
//
// Units and signs as in frequency_estimator.h: free offsets in milliseconds
// (server time minus clock time plus the corrections applied so far), times
// in seconds on the host's monotonic clock, round trips in milliseconds.
#pragma once

#include <deque>
#include <limits>

namespace zeto::clock {

// The shortest round trips of a server's recent answers: an answer that took
// longer waited somewhere, and its offset may be off by up to half the extra
// time (in either direction). `JitterMs` is that half, which is how far an
// answer can be from the truth beyond what a symmetric path allows.
class RoundTripHistory {
 public:
  static constexpr int kKept = 16;  // about a day of polls
  void Add(double roundTripMs);
  bool empty() const { return roundTrips_.empty(); }
  double ShortestMs() const;
  double LastMs() const { return roundTrips_.empty() ? 0 : roundTrips_.back(); }
  double JitterMs(double roundTripMs) const { return (roundTripMs - ShortestMs()) / 2; }

 private:
  std::deque<double> roundTrips_;
};

// Where a server that names whole seconds has its second boundary, relative
// to the clock. A reply naming second N for a request whose exchange had its
// middle at clock time M says: N <= M + offset < N + 1 s, so the free offset
// lies in a window one second wide. Requests timed so that the server reads
// its clock near the boundary cut the window (a bisection); the window is
// kept from poll to poll, moved by the learned rate and widened by its error.
class SecondBoundaryBracket {
 public:
  bool known() const { return highMs_ - lowMs_ < 1e9; }
  double MiddleMs() const { return (lowMs_ + highMs_) / 2; }
  double HalfWidthMs() const { return (highMs_ - lowMs_) / 2; }

  // Carries the window to `atMonoSeconds`: moved by the clock's learned rate
  // and widened by what that rate may be wrong by.
  void Carry(double atMonoSeconds, double rateCorrectionPpm, double rateUncertaintyPpm);
  // Narrows it by one reply whose free offset, computed from the named whole
  // second, is `freeOffsetMs` (the truth lies up to 1000 ms above it), with
  // `marginMs` for a path that may not be symmetric.
  void Narrow(double atMonoSeconds, double freeOffsetMs, double marginMs);
  // Forgets it (the server's answers jumped).
  void Reset() { *this = SecondBoundaryBracket(); }

 private:
  double lowMs_ = -std::numeric_limits<double>::max() / 4;   // the free offset is at least this
  double highMs_ = std::numeric_limits<double>::max() / 4;   // and at most this
  double atMonoSeconds_ = 0;                                 // when the window held
};

}  // namespace zeto::clock
