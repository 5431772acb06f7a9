/*
 * Builds the service's event-log records, each an EventId with text parameters, and passes them to
 * EventSink::Write. Both Report overloads are noexcept and swallow any exception from Write, so a
 * failed report never reaches the caller. Durations in milliseconds are shown as signed seconds
 * with three decimal places, and server lists as one comma-separated text.
 */
#include "service/service_events.h"

#include <cmath>

#include "service/texts.h"
#include "support/text_helpers.h"

namespace zeto::svc {

namespace {

// Divides by 1000: -1234 ms is passed on as -1.234 with three places.
std::string SignedSeconds(double ms) { return SignedDecimalText(ms / 1000, 3); }

// {"a", "b"} gives "a, b"; an empty list gives an empty text.
std::string JoinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

void EventSink::Report(EventId id, std::vector<std::string> parameters) noexcept {
  try {
    Write({id, std::move(parameters)});
  } catch (...) {
    // An event that cannot be reported is lost; the service goes on.
  }
}

void EventSink::Report(const Event& event) noexcept {
  try {
    Write(event);
  } catch (...) {
    // As above.
  }
}

Event ServiceStartedEvent() { return {EventId::ServiceStarted}; }

Event ServiceStoppedEvent() { return {EventId::ServiceStopped}; }

Event ClockSteppedEvent(std::int64_t stepMs, const std::vector<std::string>& servers) {
  return {EventId::ClockStepped, {SignedSeconds(static_cast<double>(stepMs)), JoinedNames(servers)}};
}

Event DailySummaryEvent(double largestOffsetMs, double frequencyPpm, int requests) {
  return {EventId::DailySummary,
          {DecimalText(std::fabs(largestOffsetMs), 1), SignedDecimalText(frequencyPpm, 3), std::to_string(requests)}};
}

Event SyncFailedEvent(std::string_view statusText) { return {EventId::SyncFailed, {std::string(statusText)}}; }

Event NoRecentSyncEvent(std::int64_t secondsSinceSuccess, int intervalHours) {
  // Whole hours, cut down: 7199 seconds gives "1".
  return {EventId::NoRecentSync, {std::to_string(secondsSinceSuccess / 3600), std::to_string(intervalHours)}};
}

Event ServerDroppedEvent(std::string_view server, double offsetMs) {
  return {EventId::ServerDropped, {std::string(server), SignedSeconds(offsetMs)}};
}

Event JumpRefusedEvent(const std::vector<std::string>& servers, double jumpMs) {
  return {EventId::JumpRefused, {JoinedNames(servers), SignedSeconds(jumpMs)}};
}

Event NoMajorityEvent(int agreeing, int configured) {
  return {EventId::NoMajority, {std::to_string(agreeing), std::to_string(configured)}};
}

Event PipeNameTakenEvent(std::string_view pipeName, std::optional<std::uint32_t> holderProcessId,
                         std::string_view holderProgram, std::int64_t retrySeconds) {
  // A missing process id or an empty program path is written as texts::kEventUnknown, so the event
  // always has four parameters.
  return {EventId::PipeNameTaken,
          {std::string(pipeName), holderProcessId ? std::to_string(*holderProcessId) : texts::kEventUnknown,
           holderProgram.empty() ? texts::kEventUnknown : std::string(holderProgram), std::to_string(retrySeconds)}};
}

}  // namespace zeto::svc
