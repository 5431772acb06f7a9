// What the service reports to Windows' event log: the events' numbers and
// levels (the same as in service_events.mc, whose texts the event log shows),
// a sink to report them to, and the parameters of each event built from
// plain values. The Windows adapter is event_log_win.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeto::svc {

enum class EventLevel { Information, Warning, Error };

// The numbers administrators filter on; once released, a number keeps its
// meaning and its parameters.
enum class EventId : std::uint16_t {
  ServiceStarted = 1000,
  ServiceStopped = 1001,
  ClockStepped = 1100,
  DailySummary = 1101,
  SyncFailed = 1200,
  NoRecentSync = 1201,
  ServerDropped = 1202,
  JumpRefused = 1203,
  NoMajority = 1204,
  PipeNameTaken = 1300,
};

inline constexpr std::array kAllEvents = {
    EventId::ServiceStarted, EventId::ServiceStopped, EventId::ClockStepped,  EventId::DailySummary,
    EventId::SyncFailed,     EventId::NoRecentSync,   EventId::ServerDropped, EventId::JumpRefused,
    EventId::NoMajority,     EventId::PipeNameTaken,
};

// The level follows from the number's range: below 1200 information, below
// 1300 a warning, from 1300 on an error.
constexpr EventLevel LevelOf(EventId id) {
  const auto number = static_cast<std::uint16_t>(id);
  return number < 1200 ? EventLevel::Information : number < 1300 ? EventLevel::Warning : EventLevel::Error;
}

struct Event {
  EventId id = EventId::ServiceStarted;
  std::vector<std::string> parameters{};  // %1, %2, ... of the event's text, UTF-8
  bool operator==(const Event&) const = default;
};

// Where the service's events go. Reporting never fails visibly and never
// throws: the event log is a report, not part of the service's work. May be
// called from several threads.
class EventSink {
 public:
  virtual ~EventSink() = default;
  void Report(EventId id, std::vector<std::string> parameters) noexcept;
  void Report(const Event& event) noexcept;

 private:
  virtual void Write(const Event& event) = 0;
};

// For a host that reports nowhere.
class NoEvents final : public EventSink {
  void Write(const Event&) override {}
};

// Each event's parameters, from plain values. Offsets and steps are in
// milliseconds as the clock discipline gives them; the texts show seconds or
// milliseconds with a decimal comma.

Event ServiceStartedEvent();
Event ServiceStoppedEvent();
// `stepMs`: how far the clock was moved, positive forward; `servers`: the
// time servers it followed.
Event ClockSteppedEvent(std::int64_t stepMs, const std::vector<std::string>& servers);
// The day's largest offset of the clock (either sign), the learned frequency
// correction, the requests sent that day.
Event DailySummaryEvent(double largestOffsetMs, double frequencyPpm, int requests);
// `statusText`: the synchronisation's last status text, which says why.
Event SyncFailedEvent(std::string_view statusText);
// `secondsSinceSuccess`: since the last synchronisation that set or
// confirmed the clock; `intervalHours`: the set interval.
Event NoRecentSyncEvent(std::int64_t secondsSinceSuccess, int intervalHours);
// `offsetMs`: how far the server is from the servers that agree.
Event ServerDroppedEvent(std::string_view server, double offsetMs);
// `servers`: the one(s) that reported the jump; `jumpMs`: the jump refused.
Event JumpRefusedEvent(const std::vector<std::string>& servers, double jumpMs);
Event NoMajorityEvent(int agreeing, int configured);
// Another program holds the pipe's name `pipeName`; its process and program
// file where the system told them.
Event PipeNameTakenEvent(std::string_view pipeName, std::optional<std::uint32_t> holderProcessId,
                         std::string_view holderProgram, std::int64_t retrySeconds);

}  // namespace zeto::svc
