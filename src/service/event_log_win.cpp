/*
 * Turns the service's events into entries in Windows' event log. Each event's full message number
 * is its number ORed with the severity bits of its level. The asserts check these numbers at
 * compile time against the generated message table. EventLogSink reports an event with its
 * parameters, converted to UTF-16, as insertion strings. OpenServiceEvents returns that sink. In
 * the test build, when the command line carries --event-trace=, it returns one that also appends
 * each event to a file.
 */
#include "service/event_log_win.h"

#include <string>
#include <vector>

// Made from service_events.mc by the build (windmc or mc.exe).
#include "event_messages/service_events.h"
#include "service/texts.h"
#include "support/text_win.h"

#ifdef ZETO_TEST_BUILD
#include <shellapi.h>

#include <mutex>
#include <string_view>
#endif

namespace zeto::win {

namespace {

// The top two bits of a message number hold its severity as the message table encodes it: 01
// information, 10 warning, 11 error.
constexpr DWORD SeverityBits(svc::EventLevel level) {
  switch (level) {
    case svc::EventLevel::Information:
      return 0x40000000;
    case svc::EventLevel::Warning:
      return 0x80000000;
    case svc::EventLevel::Error:
      // Error falls through to the return after the switch, which also catches any value outside
      // the enumeration.
      break;
  }
  return 0xC0000000;
}

// The event's own number fills the low bits, e.g. a warning numbered 5 gives 0x80000005.
constexpr DWORD MessageIdOf(svc::EventId id) { return SeverityBits(svc::LevelOf(id)) | static_cast<DWORD>(id); }

// The numbers and levels the service reports are those of the message table.
static_assert(MessageIdOf(svc::EventId::ServiceStarted) == ZETO_EVENT_SERVICE_STARTED);
static_assert(MessageIdOf(svc::EventId::ServiceStopped) == ZETO_EVENT_SERVICE_STOPPED);
static_assert(MessageIdOf(svc::EventId::ClockStepped) == ZETO_EVENT_CLOCK_STEPPED);
static_assert(MessageIdOf(svc::EventId::DailySummary) == ZETO_EVENT_DAILY_SUMMARY);
static_assert(MessageIdOf(svc::EventId::SyncFailed) == ZETO_EVENT_SYNC_FAILED);
static_assert(MessageIdOf(svc::EventId::NoRecentSync) == ZETO_EVENT_NO_RECENT_SYNC);
static_assert(MessageIdOf(svc::EventId::ServerDropped) == ZETO_EVENT_SERVER_DROPPED);
static_assert(MessageIdOf(svc::EventId::JumpRefused) == ZETO_EVENT_JUMP_REFUSED);
static_assert(MessageIdOf(svc::EventId::NoMajority) == ZETO_EVENT_NO_MAJORITY);
static_assert(MessageIdOf(svc::EventId::PipeNameTaken) == ZETO_EVENT_PIPE_NAME_TAKEN);
// Adding an event to kAllEvents breaks this count until an assertion for it is added above.
static_assert(svc::kAllEvents.size() == 10, "each event of svc::EventId is checked against the table above");

// Error, and any value outside the enumeration, maps to the error type.
WORD EventType(svc::EventLevel level) {
  switch (level) {
    case svc::EventLevel::Information:
      return EVENTLOG_INFORMATION_TYPE;
    case svc::EventLevel::Warning:
      return EVENTLOG_WARNING_TYPE;
    case svc::EventLevel::Error:
      break;
  }
  return EVENTLOG_ERROR_TYPE;
}

#ifdef ZETO_TEST_BUILD
constexpr std::wstring_view kEventTraceSwitch = L"--event-trace=";

// The event log's sink, and each event as a line in a file.
class TracingEventSink final : public svc::EventSink {
 public:
  explicit TracingEventSink(std::wstring path) : path_(std::move(path)) {}

 private:
  void Write(const svc::Event& event) override {
    // The event still reaches the real event log first; the file line comes in addition.
    log_.Report(event);
    std::string line = std::to_string(static_cast<unsigned>(event.id));
    for (const std::string& parameter : event.parameters) line += "\t" + parameter;
    line += "\n";
    // The lock keeps appends from several threads from interleaving. The file is reopened for each
    // event, created if absent, and shared so it can be read while the service runs.
    const std::lock_guard lock(mutex_);
    const UniqueFileHandle file(CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file) WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

  EventLogSink log_;
  std::wstring path_;
  std::mutex mutex_;
};

std::wstring EventTracePath() {
  int count = 0;
  // The command line is split the way the shell splits it; the wrapper frees the array. Index 1
  // skips the program name, and the first matching switch wins.
  const UniqueLocalMemory arguments(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!arguments) return {};
  const auto* argv = static_cast<wchar_t**>(arguments.get());
  for (int i = 1; i < count; ++i) {
    const std::wstring_view argument = argv[i];
    if (argument.starts_with(kEventTraceSwitch)) return std::wstring(argument.substr(kEventTraceSwitch.size()));
  }
  return {};
}
#endif

}  // namespace

DWORD EventMessageId(svc::EventId id) { return MessageIdOf(id); }

EventLogSink::EventLogSink() : source_(RegisterEventSourceW(nullptr, Wide(svc::texts::kEventSourceName).c_str())) {}

void EventLogSink::Write(const svc::Event& event) {
  // Without the source the constructor could not register, the event is dropped.
  if (!source_) return;
  std::vector<std::wstring> parameters;
  parameters.reserve(event.parameters.size());
  // The wide strings live in their own vector so the pointers in `strings` stay valid until
  // ReportEventW returns.
  for (const std::string& parameter : event.parameters) parameters.push_back(Wide(parameter));
  std::vector<LPCWSTR> strings;
  for (const std::wstring& parameter : parameters) strings.push_back(parameter.c_str());
  // Category 0, no user SID and no binary data; an event without parameters passes a null array.
  ReportEventW(source_.get(), EventType(svc::LevelOf(event.id)), 0, EventMessageId(event.id), nullptr,
               static_cast<WORD>(strings.size()), 0, strings.empty() ? nullptr : strings.data(), nullptr);
}

std::unique_ptr<svc::EventSink> OpenServiceEvents() {
#ifdef ZETO_TEST_BUILD
  // An absent or empty path after the switch gives the plain event log sink.
  if (std::wstring path = EventTracePath(); !path.empty()) return std::make_unique<TracingEventSink>(std::move(path));
#endif
  return std::make_unique<EventLogSink>();
}

}  // namespace zeto::win
