// One request to one time server, as the clock discipline asks it: the time
// the reply names and when the exchange happened, or why there is none.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/platform.h"
#include "sync/transfer.h"

namespace zeto::svc {

struct ProbeAnswer {
  enum class Kind {
    Time,            // a valid time reply
    Failed,          // no reply, or none of a time service
    Unsynchronised,  // the service answered 503: it does not know the time itself
  };
  Kind kind = Kind::Failed;
  // Time: the instant the reply names (its milliseconds, or the start of its second).
  UtcMilliseconds namedUtcMs = 0;
  bool milliseconds = false;
  // Time: when the request left and the reply arrived, monotonic microseconds.
  std::int64_t requestSentAt = 0;
  std::int64_t replyArrivedAt = 0;
  // Failed: why, for the log.
  std::string why{};
  // Unsynchronised: the seconds the service asked to wait (its Retry-After), where it said.
  std::optional<int> retryAfterSeconds{};
};

// What a finished transfer says. Only a 2xx reply with the marker and a time
// that can be true counts; a reply slower than the program accepts does not.
ProbeAnswer ReadProbe(const sync::TransferResult& result, const DateTime& earliestReplyTime);

// Where a time reply puts the clock: read at once after the exchange.
struct ProbeOffset {
  std::int64_t middleMicroseconds = 0;  // the middle of the exchange, monotonic
  double clockAtMiddleMs = 0;           // the clock then (UTC ms)
  double offsetMs = 0;                  // the named time minus the clock then; whole seconds name their start
  double roundTripMs = 0;
};
ProbeOffset OffsetOf(const ProbeAnswer& answer, Clock& clock, MonotonicClock& monotonic);

// Runs `request` on `transfer` to its end (its progress states to `onState`), running the thread's events
// meanwhile; gives up (and cancels) after the program's request time-out or
// when `stopping` says so. Nothing when given up.
std::optional<sync::TransferResult> FetchOnce(sync::Transfer& transfer, const sync::TransferRequest& request,
                                              MonotonicClock& monotonic, const std::function<void(int state)>& onState,
                                              const std::function<void(std::chrono::milliseconds)>& runEvents,
                                              const std::function<bool()>& stopping);

}  // namespace zeto::svc
