// Runs the real discipline core (or today's stepping) against a simulated
// clock and simulated time servers, much faster than real time.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "scenario.h"

namespace zeto::clocksim {

// The figures of one run (names as in the JSON line).
struct SimResult {
  double p50Ms = 0;                 // median |clock − true time|, sampled each second from one hour on
  double p99Ms = 0;
  double maxMs = 0;
  int steps = 0;                    // every step, the first included
  int backwardSteps = 0;            // steps that moved the clock back
  int backwardStepsAfterFirst = 0;  // of them, those after the first correction
  double requestsPerDay = 0;        // HTTP requests to all servers, lost ones included, per simulated day
  int followedFalse = 0;            // polls after which a trusted server was more than 1 s off
  std::optional<double> secondsToWithin1s;  // from the start until the error stays below 1 s; none if never
};

struct SimOutput {
  std::ostream* log = nullptr;      // the core's log lines, stamped with the simulated time
  std::ostream* trace = nullptr;    // "hours,clock_error_ms" once a simulated minute, for plots
};

SimResult RunSimulation(const Scenario& scenario, const SimOutput& output);

// The last line of the tool's output: one JSON object.
std::string ResultJson(const SimResult& result);

}  // namespace zeto::clocksim
