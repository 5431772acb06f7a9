/*
 * Builds the service's WinHTTP transfer for a full synchronisation run or for a single time-server
 * probe. The transfer's completion work is posted to `events`, and the wait callback drains
 * `events` before checking the transfer's watchdog. Both the run and the fetch therefore make
 * progress on the calling thread only while they wait. Passwords copied into settings, proxy or
 * request are wiped as soon as each copy is no longer used.
 */
#include "service/service_synchroniser_win.h"

#include "service/machine_store_win.h"
#include "service/service_run.h"
#include "service/winhttp_transfer_win.h"
#include "support/clock_win.h"
#include "sync/sync_session.h"
#include "sync/texts.h"
#include "sync/time_reply.h"
#include "sync/time_server.h"

namespace zeto::win {

svc::Outcome RunSynchronisation(const SynchroniserParts& parts, svc::EventQueue& events,
                                const std::function<void(const std::string&)>& publish) {
  // Read for every run: an administrator's change counts from the next one.
  svc::MachineSettings settings = ReadMachineSettings();
  PerformanceCounterClock monotonic;
  // Work the transfer posts runs only when the wait callback below calls WaitAndRun on this
  // thread.
  const auto transfer =
      MakeWinHttpTransfer([&events](std::function<void()> work) { events.Post(std::move(work)); }, monotonic);
  svc::ServiceRunEnvironment environment{*transfer,
                                         parts.clock,
                                         monotonic,
                                         parts.log,
                                         parts.findInternetAddress,
                                         publish,
                                         [&events, &transfer](std::chrono::milliseconds timeout) {
                                           // The watchdog is checked after each wait, so a stalled
                                           // exchange is noticed even when no event arrived within
                                           // `timeout`.
                                           events.WaitAndRun(timeout);
                                           transfer->CheckWatchdog();
                                         },
                                         parts.stopping,
                                         sync::DayBeforeBuildDate(__DATE__)};
  svc::Outcome outcome = svc::RunServiceSynchronisation(settings, environment);
  // The settings hold the proxy password, which is no longer needed once the run has ended.
  sync::WipeText(settings.password);
  return outcome;
}

svc::ProbeAnswer AskTimeServer(const std::string& server, const svc::MachineSettings& settings,
                               svc::EventQueue& events, const std::function<bool()>& stopping,
                               const std::function<void(int state)>& onState) {
  PerformanceCounterClock monotonic;
  const auto transfer =
      MakeWinHttpTransfer([&events](std::function<void()> work) { events.Post(std::move(work)); }, monotonic);
  sync::ProxySettings proxy = svc::ProxySettingsOf(settings);
  sync::TransferRequest request = sync::ComposeTimeRequest(sync::ParseTimeServer(server), proxy);
  // The request keeps its own copy of the password, so the proxy's copy can be wiped before the
  // fetch begins.
  sync::WipeText(proxy.password);
  const std::optional<sync::TransferResult> result = svc::FetchOnce(
      *transfer, request, monotonic, onState,
      [&events, &transfer](std::chrono::milliseconds timeout) {
        events.WaitAndRun(timeout);
        transfer->CheckWatchdog();
      },
      stopping);
  sync::WipeText(request.password);
  // An empty result, whether from no connection or from a stop, yields an answer whose only
  // content is the no-connection reason.
  if (!result) {
    svc::ProbeAnswer none;
    none.why = sync::texts::kNoConnection;
    return none;
  }
  return svc::ReadProbe(*result, sync::DayBeforeBuildDate(__DATE__));
}

}  // namespace zeto::win
