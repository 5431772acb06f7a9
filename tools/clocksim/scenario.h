// A clock simulator scenario: the clock, the time servers and the run, as
// read from an INI file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeto::clocksim {

// Something that happens at a time after the start.
struct TimedChange {
  double atHours = 0;  // hours after the start
  double amount = 0;   // what is added then (ppm or seconds, by the list)
};

struct ClockSettings {
  double startOffsetSeconds = 0;            // clock minus true time at the start
  double frequencyPpm = 0;                  // the clock's own rate error; positive: it runs fast
  double wanderPpmPerSqrtDay = 0;           // random walk of the rate (each minute a Gaussian step)
  std::vector<TimedChange> frequencySteps;  // ppm added to the rate at those times
};

struct ServerSettings {
  std::string name;                // the section's name
  double delayMs = 0;              // base delay of each direction
  double jitterMs = 0;             // mean of the exponential extra delay of each direction
  double asymmetryMs = 0;          // added to the reply's direction only
  double loss = 0;                 // chance that a request gets no reply (0-1)
  double offsetSeconds = 0;        // the server's clock minus true time
  std::vector<TimedChange> jumps;  // seconds added to its offset at those times
  bool milliseconds = true;        // replies name milliseconds; else whole seconds
};

struct RunSettings {
  double days = 7;            // simulated time
  double intervalHours = 24;  // the administrator's interval (1-168)
  std::uint64_t seed = 1;     // the same seed gives the same run
  bool stepMode = false;      // today's behaviour: one correction per interval, stepping
};

struct Scenario {
  ClockSettings clock;
  std::vector<ServerSettings> servers;
  RunSettings run;
};

struct ParseResult {
  std::optional<Scenario> scenario;  // set when the file is well-formed
  int line = 0;                      // else the line at fault (1-based)
  std::string message;               // and what is wrong with it
};

ParseResult ParseScenario(std::string_view text);

}  // namespace zeto::clocksim
