// What the kernel knows of the host clock's synchronisation, and whether that
// is good enough to serve the time. The server takes the reader as a function
// so that tests can play any state without touching the real clock.
#pragma once

#include <functional>
#include <string>

namespace zeto::timed {

struct ClockState {
  bool synchronised = false;             // the kernel's unsynchronised flag is clear
  long long estimated_error_micros = 0;  // the kernel's estimate, as the sync daemon set it
};

using ClockStateReader = std::function<ClockState()>;

// The host clock, read with adjtimex and modes 0: it changes nothing. A failed
// read counts as unsynchronised.
ClockState read_host_clock_state();

// Whether the clock may be served: synchronised, and its error within bounds.
bool clock_fit_to_serve(const ClockState& state, int max_error_millis);

// "synchronised, estimated error 12 ms" / "not synchronised": for the log.
std::string describe_clock_state(const ClockState& state);

}  // namespace zeto::timed
