/*
 * Parses a clock-simulator scenario from INI text into a Scenario, stopping at the first fault
 * with its 1-based line and a message. Each section header fills a map from key names to setters
 * that write straight into the matching part of the scenario, so a key line is only a lookup and a
 * call. The map is cleared at every header, so only the current section's keys are known. Text
 * after a semicolon is dropped and values are trimmed, and the file needs at least one server and
 * a [run] section.
 */
#include "scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace zeto::clocksim {
namespace {

std::string_view Trim(std::string_view text) {
  // Carriage returns count as blanks, so files with CRLF line ends parse like LF ones.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> Decimal(std::string_view text) {
  text = Trim(text);
  // from_chars rejects a leading plus, so it is stripped here, and "+2.5" reads as 2.5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used, so "3x" and "" fail, as do infinities and NaNs, which from_chars
  // would accept.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "hours:amount, hours:amount"; an empty list is none.
std::optional<std::vector<TimedChange>> ChangeList(std::string_view text) {
  std::vector<TimedChange> changes;
  text = Trim(text);
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    // The last item has no comma after it; a trailing comma leaves an empty rest and ends the
    // loop, while a leading comma gives an empty item that fails at the colon test.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto at = Decimal(item.substr(0, colon));
    const auto amount = Decimal(item.substr(colon + 1));
    // Times must be 0 or later, but amounts may be negative, as in "12:-5".
    if (!at || !amount || *at < 0) return std::nullopt;
    changes.push_back({*at, *amount});
  }
  // A stable sort keeps equal times in their written order, so "5:1, 2:3" becomes 2:3 then 5:1.
  std::stable_sort(changes.begin(), changes.end(), [](auto& a, auto& b) { return a.atHours < b.atHours; });
  return changes;
}

// A key's reader: stores the value or returns what is wrong with it.
using Setter = std::function<std::string(std::string_view)>;

// The setter keeps a reference to target, so target must outlive the map entry; both bounds are
// inclusive.
Setter Number(double& target, double low, double high) {
  return [&target, low, high](std::string_view value) -> std::string {
    const auto number = Decimal(value);
    if (!number) return "not a number";
    if (*number < low || *number > high) return "out of range";
    target = *number;
    return "";
  };
}

Setter Changes(std::vector<TimedChange>& target) {
  return [&target](std::string_view value) -> std::string {
    auto list = ChangeList(value);
    if (!list) return "not a list of hours:amount";
    target = std::move(*list);
    return "";
  };
}

}  // namespace

ParseResult ParseScenario(std::string_view text) {
  constexpr double kHuge = 1e12;
  Scenario scenario;
  // std::less<> lets find take the string_view key without building a string.
  std::map<std::string, Setter, std::less<>> keys;
  std::string section;
  bool sawRun = false;
  int lineNumber = 0;
  const auto fail = [&](std::string message) {
    ParseResult result;
    result.line = lineNumber;
    result.message = std::move(message);
    return result;
  };
  // Servers are kept in a list that grows: point the setters at the newest one only.
  while (!text.empty() || lineNumber == 0) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A semicolon starts a comment anywhere on the line, so no value can contain one.
    if (const std::size_t comment = line.find(';'); comment != std::string_view::npos) line = line.substr(0, comment);
    line = Trim(line);
    if (line.empty()) {
      if (text.empty()) break;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') return fail("a section needs a closing ]");
      const std::string_view name = Trim(line.substr(1, line.size() - 2));
      // Clearing first makes the previous section's keys unknown; a repeated [clock] or [run]
      // binds to the same settings again, and its values overwrite the earlier ones.
      keys.clear();
      if (name == "clock") {
        section = "clock";
        ClockSettings& c = scenario.clock;
        keys["start_offset_s"] = Number(c.startOffsetSeconds, -kHuge, kHuge);
        keys["frequency_ppm"] = Number(c.frequencyPpm, -1000, 1000);
        keys["wander_ppm_per_sqrt_day"] = Number(c.wanderPpmPerSqrtDay, 0, 100);
        keys["frequency_steps"] = Changes(c.frequencySteps);
      } else if (name == "run") {
        section = "run";
        sawRun = true;
        RunSettings& r = scenario.run;
        keys["days"] = Number(r.days, 0.01, 366);
        keys["interval_hours"] = Number(r.intervalHours, 1, 168);
        keys["seed"] = [&r](std::string_view value) -> std::string {
          value = Trim(value);
          // Parsing into the unsigned 64-bit seed rejects "-1" and values too large for it.
          const auto result = std::from_chars(value.data(), value.data() + value.size(), r.seed);
          return value.empty() || result.ec != std::errc() || result.ptr != value.data() + value.size()
                     ? "not a whole number from 0 on"
                     : "";
        };
        keys["mode"] = [&r](std::string_view value) -> std::string {
          value = Trim(value);
          if (value != "discipline" && value != "step") return "neither discipline nor step";
          r.stepMode = value == "step";
          return "";
        };
      } else if (name.starts_with("server ") && !Trim(name.substr(7)).empty()) {
        section = "server";
        const std::string serverName(Trim(name.substr(7)));
        for (const ServerSettings& other : scenario.servers)
          if (other.name == serverName) return fail("server " + serverName + " named twice");
        // Checked after the duplicate test, so a repeated name is reported as such even at the
        // limit.
        if (scenario.servers.size() == 8) return fail("more than 8 servers");
        scenario.servers.emplace_back();
        ServerSettings& s = scenario.servers.back();
        s.name = serverName;
        keys["delay_ms"] = Number(s.delayMs, 0, 60000);
        keys["jitter_ms"] = Number(s.jitterMs, 0, 60000);
        keys["asymmetry_ms"] = Number(s.asymmetryMs, -60000, 60000);
        keys["loss"] = Number(s.loss, 0, 1);
        keys["offset_s"] = Number(s.offsetSeconds, -kHuge, kHuge);
        keys["jumps"] = Changes(s.jumps);
        keys["milliseconds"] = [&s](std::string_view value) -> std::string {
          value = Trim(value);
          if (value != "yes" && value != "no") return "neither yes nor no";
          s.milliseconds = value == "yes";
          return "";
        };
      } else {
        return fail("unknown section [" + std::string(name) + "]");
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    // The key ends at the first =, so a value may itself contain one.
    if (equals == std::string_view::npos) return fail("expected key = value");
    if (section.empty()) return fail("a key before any section");
    const std::string_view key = Trim(line.substr(0, equals));
    const auto setter = keys.find(key);
    if (setter == keys.end()) return fail("unknown key " + std::string(key) + " in [" + section + "]");
    // An empty string means success; any other text is the fault, reported with the key, as in
    // "loss: out of range".
    if (const std::string wrong = setter->second(line.substr(equals + 1)); !wrong.empty())
      return fail(std::string(key) + ": " + wrong);
  }
  // These faults carry the last line's number, as the whole file has been read.
  if (scenario.servers.empty()) return fail("no [server NAME] section");
  if (!sawRun) return fail("no [run] section");
  ParseResult result;
  result.scenario = std::move(scenario);
  return result;
}

}  // namespace zeto::clocksim
