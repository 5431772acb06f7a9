// The real discipline core against the simulated clock and servers of the
// goal scenarios, over fewer days than the benchmark and with bounds well
// above its goals: these catch a core that went wrong, the benchmark
// reports how well it does.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "scenario.h"
#include "simulation.h"

namespace zeto::clocksim {
namespace {

// Reads a scenario from the scenario directory and shortens its run to the given days. A parse
// failure is recorded with the file, line and message, and a default Scenario is returned.
Scenario Load(const std::string& name, double days) {
  std::ifstream file(std::string(ZETO_SCENARIO_DIR) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  ParseResult parsed = ParseScenario(text.str());
  EXPECT_TRUE(parsed.scenario) << name << ":" << parsed.line << ": " << parsed.message;
  Scenario scenario = parsed.scenario.value_or(Scenario());
  scenario.run.days = days;
  return scenario;
}

// One server for two days: p99 within 25 ms, at most one step, no backward step after the first,
// and within the 100-request daily budget.
TEST(ClockSimulation, OfficeClockFromOneServer) {
  const SimResult r = RunSimulation(Load("office-one-server.ini", 2), {});
  EXPECT_LE(r.p99Ms, 25);
  EXPECT_LE(r.maxMs, 50);
  EXPECT_EQ(r.backwardStepsAfterFirst, 0);
  EXPECT_LE(r.steps, 1);
  EXPECT_LE(r.requestsPerDay, 100);
}

// Step mode on the same scenario: one step per day, with both steps after the first going
// backward, p99 above 1 s, and about two requests a day.
TEST(ClockSimulation, TodaysSteppingStepsBackEveryDay) {
  Scenario scenario = Load("office-one-server.ini", 3);
  scenario.run.stepMode = true;
  const SimResult r = RunSimulation(scenario, {});
  EXPECT_EQ(r.steps, 3);
  EXPECT_EQ(r.backwardStepsAfterFirst, 2);
  EXPECT_GT(r.p99Ms, 1000);
  EXPECT_NEAR(r.requestsPerDay, 2, 0.5);
}

// followedFalse must stay zero, and no backward step may follow the first.
TEST(ClockSimulation, ThreeServersOneAnHourOffOneJumping55Days) {
  // Day 3 and a little: the jump comes at 72 hours.
  const SimResult r = RunSimulation(Load("office-three-servers.ini", 3.5), {});
  EXPECT_EQ(r.followedFalse, 0);
  EXPECT_EQ(r.backwardStepsAfterFirst, 0);
  EXPECT_LE(r.requestsPerDay, 100);
}

// A server naming whole seconds only; p99 may reach 60 ms.
TEST(ClockSimulation, WholeSecondServer) {
  const SimResult r = RunSimulation(Load("office-whole-seconds.ini", 2), {});
  EXPECT_LE(r.p99Ms, 60);
  EXPECT_EQ(r.backwardStepsAfterFirst, 0);
  EXPECT_LE(r.requestsPerDay, 100);
}

// A clock five years behind must come within 1 s in at most 120 s, by a single forward step.
TEST(ClockSimulation, ClockFiveYearsBehind) {
  const SimResult r = RunSimulation(Load("five-years-behind.ini", 1), {});
  ASSERT_TRUE(r.secondsToWithin1s);
  EXPECT_LE(*r.secondsToWithin1s, 120);
  EXPECT_EQ(r.steps, 1);
  EXPECT_EQ(r.backwardSteps, 0);
  EXPECT_LE(r.p99Ms, 25);
}

// Runs one scenario twice and compares the JSON results and the first output stream. That log must
// also show a server being dropped.
TEST(ClockSimulation, TheSameSeedGivesTheSameRun) {
  std::ostringstream first, second;
  const Scenario scenario = Load("office-three-servers.ini", 0.5);
  const std::string a = ResultJson(RunSimulation(scenario, {&first, nullptr}));
  const std::string b = ResultJson(RunSimulation(scenario, {&second, nullptr}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(first.str(), second.str());
  EXPECT_NE(first.str().find("Zeitdienst daneben verworfen"), std::string::npos) << first.str();
}

// Each malformed text must fail with the given line and message. The last text, which has a
// comment after a section header, must parse, and its frequency_steps come back ordered by hour,
// so 8 is first.
TEST(ScenarioFile, NamesTheLineOfAMistake) {
  const struct {
    const char* text;
    int line;
    const char* message;
  } cases[] = {
      {"[clock]\nfrequency_ppm = 35\n[server a]\ndelay_ms = fast\n[run]\n", 4, "delay_ms: not a number"},
      {"; comment\n[clock]\n\nfrequency = 3\n", 4, "unknown key frequency in [clock]"},
      {"[server a]\n[server a]\n", 2, "server a named twice"},
      {"[run]\ninterval_hours = 200\n", 2, "interval_hours: out of range"},
      {"[run]\nmode = fast\n", 2, "mode: neither discipline nor step"},
      {"[clock]\nfrequency_steps = 8:2, 20\n", 2, "frequency_steps: not a list of hours:amount"},
      {"[wecker]\n", 1, "unknown section [wecker]"},
      {"days = 3\n", 1, "a key before any section"},
      {"[run]\njust words\n", 2, "expected key = value"},
      {"[run]\ndays = 2\n", 2, "no [server NAME] section"},
  };
  for (const auto& c : cases) {
    const ParseResult result = ParseScenario(c.text);
    EXPECT_FALSE(result.scenario) << c.text;
    EXPECT_EQ(result.line, c.line) << c.text;
    EXPECT_EQ(result.message, c.message) << c.text;
  }
  const ParseResult good = ParseScenario(
      "[clock] ; the clock\nfrequency_steps = 20:-2, 8:2\n[server a]\nmilliseconds = no\njumps=72:4752000\n"
      "[run]\nmode = step\ndays = 0.5\n");
  ASSERT_TRUE(good.scenario) << good.line << ": " << good.message;
  EXPECT_EQ(good.scenario->clock.frequencySteps[0].atHours, 8);
  EXPECT_FALSE(good.scenario->servers[0].milliseconds);
  EXPECT_EQ(good.scenario->servers[0].jumps[0].amount, 4752000);
  EXPECT_TRUE(good.scenario->run.stepMode);
}

// The built tool itself: exit code 2 and the file's name with the line.
TEST(ClockSimulatorTool, RefusesAMalformedFileNamingTheLine) {
  // The file's third line has a non-numeric value; the tool runs through a shell pipe with stderr
  // merged into stdout.
  const std::string path = ::testing::TempDir() + "zeto_clocksim_bad.ini";
  std::ofstream(path) << "[clock]\nfrequency_ppm = 35\nwander_ppm_per_sqrt_day = viel\n";
  const std::string command = std::string("\"") + ZETO_CLOCKSIM + "\" \"" + path + "\" 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  // pclose returns the wait status, so WIFEXITED and WEXITSTATUS give the tool's exit code, which
  // must be 2.
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(output.find(path + ":3: wander_ppm_per_sqrt_day: not a number"), std::string::npos) << output;
}

}  // namespace
}  // namespace zeto::clocksim
