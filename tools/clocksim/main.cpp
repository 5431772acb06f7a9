// zeto-clocksim SCENARIO.ini [--mode discipline|step] [--days N] [--trace FILE] [--quiet]
//
// Runs the clock discipline (or today's stepping) against the simulated clock
// and time servers the scenario describes. Prints the core's log lines with
// the simulated time, then one JSON line with the figures. A malformed
// scenario ends with exit code 2 and a message naming its line.
#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "scenario.h"
#include "simulation.h"

namespace {

int Usage() {
  std::cerr << "usage: zeto-clocksim SCENARIO.ini [--mode discipline|step] [--days N] [--trace FILE] [--quiet]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zeto::clocksim;
  std::string path, mode, tracePath;
  double days = 0;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--mode" && hasValue) mode = argv[++i];
    else if (arg == "--trace" && hasValue) tracePath = argv[++i];
    else if (arg == "--days" && hasValue) {
      const std::string value = argv[++i];
      const auto result = std::from_chars(value.data(), value.data() + value.size(), days);
      if (result.ec != std::errc() || result.ptr != value.data() + value.size() || days <= 0) return Usage();
    } else if (arg == "--quiet") quiet = true;
    else if (path.empty() && !arg.starts_with("--")) path = arg;
    else return Usage();
  }
  if (path.empty() || (!mode.empty() && mode != "discipline" && mode != "step")) return Usage();

  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << path << ": cannot be read\n";
    return 2;
  }
  std::stringstream text;
  text << file.rdbuf();
  ParseResult parsed = ParseScenario(text.str());
  if (!parsed.scenario) {
    std::cerr << path << ":" << parsed.line << ": " << parsed.message << "\n";
    return 2;
  }
  Scenario& scenario = *parsed.scenario;
  if (!mode.empty()) scenario.run.stepMode = mode == "step";
  if (days > 0) scenario.run.days = days;

  std::ofstream trace;
  SimOutput output;
  if (!quiet) output.log = &std::cout;
  if (!tracePath.empty()) {
    trace.open(tracePath);
    if (!trace) {
      std::cerr << tracePath << ": cannot be written\n";
      return 1;
    }
    output.trace = &trace;
  }
  const SimResult result = RunSimulation(scenario, output);
  std::cout << ResultJson(result) << std::endl;
  return 0;
}
