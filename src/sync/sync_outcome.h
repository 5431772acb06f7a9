// How one synchronisation ended: a value that the program's window and the
// service each turn into their own effects (status line, message boxes, the
// end of the automatic mode, the pipe's answer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zeto::sync {

enum class SyncEnd {
  ClockSet,         // the clock was set from a valid reply
  ClockRight,       // a valid reply, and the clock already showed its second
  Failed,           // no usable reply, or the clock could not be set
  Outdated,         // the time service no longer serves this version
  EvaluationFault,  // the evaluation itself failed: the failure report
};

struct SyncOutcome {
  SyncEnd end = SyncEnd::Failed;
  // The status line's last text; empty for the failure report.
  std::string statusText{};
  // Service time minus clock time, and the request's round trip, when a
  // valid reply was weighed.
  std::optional<std::int64_t> offsetMilliseconds{};
  std::optional<std::int64_t> roundTripMilliseconds{};
  // The system's error number when it refused to set the clock; 0 otherwise.
  unsigned long clockError = 0;
  // EvaluationFault: the report's first paragraph ("ZETO-Debug: Es kam bei Operation ...").
  std::string report{};
  // Failed because the time service answered 503: it does not know the time
  // itself just now. With the seconds it asked to wait (its Retry-After),
  // when it named them readably.
  bool serviceUnsynchronised = false;
  std::optional<int> retryAfterSeconds{};

  bool ClockIsRight() const { return end == SyncEnd::ClockSet || end == SyncEnd::ClockRight; }
  bool operator==(const SyncOutcome&) const = default;
};

}  // namespace zeto::sync
