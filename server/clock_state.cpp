#include "clock_state.h"

#include <sys/timex.h>

namespace zeto::timed {

ClockState read_host_clock_state() {
  timex t{};
  t.modes = 0;  // read only: this program never adjusts the clock
  const int result = ::adjtimex(&t);
  ClockState state;
  // STA_CLOCKERR: the clock hardware itself has failed.
  state.synchronised = result != -1 && (t.status & (STA_UNSYNC | STA_CLOCKERR)) == 0;
  state.estimated_error_micros = t.esterror;
  return state;
}

bool clock_fit_to_serve(const ClockState& state, int max_error_millis) {
  return state.synchronised && state.estimated_error_micros <= static_cast<long long>(max_error_millis) * 1000;
}

std::string describe_clock_state(const ClockState& state) {
  if (!state.synchronised) return "not synchronised";
  const long long micros = state.estimated_error_micros;
  // Rounded up: an error of 100.4 ms must not read as within 100 ms.
  return "synchronised, estimated error " + std::to_string((micros + 999) / 1000) + " ms";
}

}  // namespace zeto::timed
