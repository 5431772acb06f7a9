// The service's events in Windows' event log: the Application log, source
// "ZETO-Dienst", whose texts are the message table in ZETO-Dienst.exe
// (registered by /install, see service_setup_win.h).
#pragma once

#include <windows.h>

#include <memory>

#include "service/service_events.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

struct EventSourceTraits {
  using type = HANDLE;
  static type invalid() noexcept { return nullptr; }
  static void close(type source) noexcept { DeregisterEventSource(source); }
};
using UniqueEventSource = UniqueHandle<EventSourceTraits>;

// The full message number of an event in the message table: its number with
// the severity bits of its level (what ReportEvent and FormatMessage take).
DWORD EventMessageId(svc::EventId id);

class EventLogSink final : public svc::EventSink {
 public:
  // Opens the source; without it (the system refused) events are dropped.
  EventLogSink();

 private:
  void Write(const svc::Event& event) override;

  UniqueEventSource source_;
};

// The sink the service reports to. The test build also writes each event as
// a line to the file its command line names with --event-trace=PATH
// (the number, then the parameters, separated by tabs; UTF-8), since Wine
// keeps no event log that could be read back.
std::unique_ptr<svc::EventSink> OpenServiceEvents();

}  // namespace zeto::win
