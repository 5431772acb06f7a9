/*
 * Checks that each event builder fills in the id and parameter texts that the event log's messages
 * expect. Both checks share Cases(): one compares the parameters with the table's strings, the
 * other parses the message compiler file named by ZETO_SERVICE_EVENTS_MC and compares numbers,
 * severities and insert counts. A new EventId therefore needs a case in Cases() and a block in
 * that file, or the coverage checks fail. A last test requires that a sink whose Write throws
 * never passes the exception to Report's caller.
 */
#include "service/service_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fake_event_sink.h"

namespace zeto::svc {
namespace {

using testing::FakeEventSink;

// Pairs an event as its builder makes it with the strings the event log must get, so one table
// drives both the parameter and the message table checks.
struct EventCase {
  const char* name;
  Event built;
  std::vector<std::string> parameters;
};

// Each event's parameters as its text in the event log shows them: German
// decimal commas, signs on steps and rates, whole hours.
const std::vector<EventCase>& Cases() {
  // A function-local static, built once on first use and shared by every test that iterates the
  // cases.
  static const std::vector<EventCase> cases = {
      {"started", ServiceStartedEvent(), {}},
      {"stopped", ServiceStoppedEvent(), {}},
      {"step forward, two servers",
       ClockSteppedEvent(1250, {"a.example:80", "127.0.0.1:8080"}),
       {"+1,250", "a.example:80, 127.0.0.1:8080"}},
      {"step back by an hour", ClockSteppedEvent(-3600000, {"127.0.0.1"}), {"-3600,000", "127.0.0.1"}},
      {"daily summary", DailySummaryEvent(-12.34, 3.4567, 42), {"12,3", "+3,457", "42"}},
      {"daily summary, no rate learned", DailySummaryEvent(0.04, -0.0001, 0), {"0,0", "+0,000", "0"}},
      {"failed", SyncFailedEvent("Zeitdienst antwortet nicht"), {"Zeitdienst antwortet nicht"}},
      {"no success, whole hours", NoRecentSyncEvent(48 * 3600 + 3599, 24), {"48", "24"}},
      {"server dropped", ServerDroppedEvent("b", -1500.4), {"b", "-1,500"}},
      {"jump refused", JumpRefusedEvent({"c"}, 7200000), {"c", "+7200,000"}},
      {"no majority", NoMajorityEvent(1, 3), {"1", "3"}},
      {"pipe taken by a known program",
       PipeNameTakenEvent("\\\\.\\pipe\\ZETO", 1234, "C:\\Temp\\x.exe", 5),
       {"\\\\.\\pipe\\ZETO", "1234", "C:\\Temp\\x.exe", "5"}},
      {"pipe taken by an unknown program",
       PipeNameTakenEvent("\\\\.\\pipe\\ZETO", std::nullopt, "", 5),
       {"\\\\.\\pipe\\ZETO", "unbekannt", "unbekannt", "5"}},
  };
  return cases;
}

TEST(ServiceEvents, EachEventGetsItsParametersAsTheTextShowsThem) {
  for (const EventCase& c : Cases()) {
    FakeEventSink sink;
    sink.Report(c.built);
    // Both Report overloads are fed the same event, so each must hand the fake an identical Event
    // and the sink must hold it twice.
    sink.Report(c.built.id, c.built.parameters);
    const Event expected{c.built.id, c.parameters};
    EXPECT_EQ(sink.Reported(), (std::vector<Event>{expected, expected})) << c.name;
  }
}

// One message of the message table.
struct Message {
  std::string severity;
  int highestInsert = 0;  // the largest %n its text uses
};

// Reads the whole file into one string and cuts it into blocks from MessageId= to a line holding
// only a dot. Within a body every %n raises highestInsert to n: a body using %1 and %4 gives 4. If
// the file cannot be opened the text is empty and so is the table, which the ASSERT in the test
// reports.
std::map<int, Message> MessageTable() {
  std::ifstream file(ZETO_SERVICE_EVENTS_MC);
  std::stringstream content;
  content << file.rdbuf();
  const std::string text = content.str();
  std::map<int, Message> table;
  // The lazy [\s\S]*? stops at the first "\n.\n", so each block ends at its own terminator and
  // never swallows the next message.
  const std::regex block(R"(MessageId=(\d+)\s+Severity=(\w+)\s+SymbolicName=\w+\s+Language=\w+\s+([\s\S]*?)\n\.\n)");
  for (std::sregex_iterator it(text.begin(), text.end(), block), end; it != end; ++it) {
    Message message{(*it)[2]};
    const std::string body = (*it)[3];
    const std::regex insert(R"(%(\d+))");
    for (std::sregex_iterator i(body.begin(), body.end(), insert); i != std::sregex_iterator(); ++i) {
      message.highestInsert = std::max(message.highestInsert, std::stoi((*i)[1]));
    }
    // A MessageId given twice keeps only its last block.
    table[std::stoi((*it)[1])] = message;
  }
  return table;
}

// The numbers, levels and parameters the service reports are those the
// message table's texts expect: a parameter too few shows as "%3" in the
// event log, one too many is lost.
TEST(ServiceEvents, NumbersLevelsAndParametersMatchTheMessageTable) {
  const std::map<int, Message> table = MessageTable();
  ASSERT_FALSE(table.empty()) << ZETO_SERVICE_EVENTS_MC;
  const std::map<EventLevel, std::string> severities = {
      {EventLevel::Information, "Informational"}, {EventLevel::Warning, "Warning"}, {EventLevel::Error, "Error"}};
  std::map<int, bool> reported;
  // Every EventId in kAllEvents starts uncovered, so both directions are checked: table numbers
  // without an EventId, and EventIds without a case.
  for (const EventId id : kAllEvents) reported[static_cast<int>(id)] = false;
  for (const auto& [number, message] : table) {
    EXPECT_TRUE(reported.contains(number)) << number << " is in the message table but no EventId";
  }
  for (const EventCase& c : Cases()) {
    const int number = static_cast<int>(c.built.id);
    ASSERT_TRUE(table.contains(number)) << c.name;
    EXPECT_EQ(table.at(number).severity, severities.at(LevelOf(c.built.id))) << c.name;
    // The parameter count must equal the highest insert: the pipe case's four strings need %4 as
    // the largest.
    EXPECT_EQ(static_cast<int>(c.parameters.size()), table.at(number).highestInsert) << c.name;
    reported[number] = true;
  }
  for (const auto& [number, covered] : reported) EXPECT_TRUE(covered) << number << " has no case above";
}

// Write always throws, so the test passes only if both Report overloads catch what Write throws.
class ThrowingSink final : public EventSink {
  void Write(const Event&) override { throw std::runtime_error("full"); }
};

TEST(ServiceEvents, AFailingSinkNeverStopsTheReporter) {
  ThrowingSink sink;
  EXPECT_NO_THROW(sink.Report(SyncFailedEvent("x")));
  EXPECT_NO_THROW(sink.Report(EventId::ServiceStarted, {}));
}

}  // namespace
}  // namespace zeto::svc
