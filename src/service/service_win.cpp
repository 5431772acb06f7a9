#include "service/service_win.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string_view>

#include "net/address_discovery.h"
#include "net/host_addresses_win.h"
#include "service/clock_keeper.h"
#include "service/event_log_win.h"
#include "service/machine_identity_win.h"
#include "service/machine_settings.h"
#include "service/machine_store_win.h"
#include "service/pipe_server_win.h"
#include "service/schedule.h"
#include "service/service_setup_win.h"
#include "service/service_synchroniser_win.h"
#include "service/sync_broker.h"
#include "service/texts.h"
#include "support/clock_win.h"
#include "support/file_system_win.h"
#include "support/log_file.h"
#include "support/text_helpers.h"
#include "support/text_win.h"
#include "sync/sync_session.h"
#include "sync/texts.h"
#include "sync/time_reply.h"

namespace zeto::win {

namespace {

// The machine's log lasts for years and a flood of refused pipe messages must
// not fill the disk: 1 MB and one older generation.
constexpr std::uint64_t kLogCapBytes = 1024 * 1024;
// What a stop after an unexpected failure reports as the service's own exit code.
constexpr DWORD kExitUnexpectedFailure = 1;

// Nothing is written through a link in the log's folders, which /install
// protects but an older installation or someone before it may have made.
// With no log to say so, the debugger's output does, once; LogRefused() keeps it.
LogGuard ServiceLogGuard() {
  LogGuard guard;
  guard.capBytes = kLogCapBytes;
  guard.trustedFolder = AllUsersDataFolder();
  guard.refused = [](const std::string& link) {
    OutputDebugStringW(Wide(FormatMessageText(svc::texts::kLogThroughLink, {link})).c_str());
  };
  return guard;
}

svc::Seconds MonotonicSeconds() { return static_cast<svc::Seconds>(GetTickCount64() / 1000); }

class Service {
 public:
  Service(std::unique_ptr<Clock> clock, std::unique_ptr<svc::ClockRate> rate)
      : clock_(std::move(clock)),
        rate_(std::move(rate)),
        log_(files_, ServiceDataFolder()),
        broker_([this] { events_.Post([] {}); }),
        eventLog_(OpenServiceEvents()),
        pipe_(
            broker_, [this](const std::string& line) { log_.WriteLogLine(line); }, MonotonicSeconds, *eventLog_) {
    log_.Guard(ServiceLogGuard());
  }

  void Main() {
    status_ = RegisterServiceCtrlHandlerExW(ServiceName().c_str(), &Service::Control, this);
    if (!status_) return;
    Report(SERVICE_START_PENDING);
    // Normally made by /install; the log must not depend on it.
    MakeFolders(ServiceDataFolder());
    log_.WriteLogLine(svc::texts::kLogStarted);
    eventLog_->Report(svc::ServiceStartedEvent());
    // Without its own SID the service's access rules do not let it in (Wine
    // never adds it, and enforces no rules): said, not fatal.
    if (!ProcessHoldsServiceSid()) {
      log_.WriteLogLine(FormatMessageText(svc::texts::kLogNoServiceSid, {Utf8(ServiceSidText())}));
    }
    const svc::ScheduleSettings scheduleSettings = ReadMachineSettings().schedule;
    intervalHours_ = scheduleSettings.intervalHours;
    svc::Schedule schedule(scheduleSettings, MonotonicSeconds());
    const bool pipeRuns = pipe_.Start();
    Report(SERVICE_RUNNING);
    if (!pipeRuns) log_.WriteLogLine(svc::texts::kLogNoPipe);
    const SynchroniserParts parts{*clock_, log_, [this] { return FindInternetAddress(); },
                                  [this] { return stopping_.load(); }};
    // The clock is kept right between synchronisations where the service may
    // change its rate; a domain's clock is only measured. Otherwise it is set
    // once per interval, as the program sets it.
    const bool domain = IsDomainMember();
    if (domain) {
      log_.WriteLogLine(svc::texts::kLogDomainMember);
    } else if (rate_) {
      log_.WriteLogLine(FormatMessageText(svc::texts::kLogRateResolution, {DecimalText(rate_->ResolutionPpm(), 3)}));
    } else {
      log_.WriteLogLine(svc::texts::kLogNoRate);
    }
    std::unique_ptr<svc::ClockKeeper> keeper;
    if (rate_ || domain) keeper = std::make_unique<svc::ClockKeeper>(KeeperParts(domain));

    while (!stopping_.load()) {
      events_.WaitAndRun(std::chrono::milliseconds(1000));
      if (stopping_.load()) break;
      if (rate_) rate_->Tick();
      const svc::Seconds now = MonotonicSeconds();
      if (settingsChanged_.exchange(false)) {
        const svc::ScheduleSettings changed = ReadMachineSettings().schedule;
        intervalHours_ = changed.intervalHours;
        schedule.Change(changed);
      }
      if (resumed_.exchange(false)) {
        log_.WriteLogLine(svc::texts::kLogResumed);
        schedule.Resumed(now);
        if (keeper) keeper->Resumed();
      }
      if (keeper) {
        KeepClock(*keeper, schedule, now);
        continue;
      }
      StepOncePerInterval(parts, schedule, now);
    }
    Report(SERVICE_STOP_PENDING);
    // Nobody corrects the clock's rate any more: its own rate again.
    keeper.reset();
    if (rate_) rate_->Release();
    pipe_.Stop();
    log_.WriteLogLine(svc::texts::kLogStopped);
    eventLog_->Report(svc::ServiceStoppedEvent());
    Report(SERVICE_STOPPED);
  }

  // An exception escaped Main: the service ends in order and says so, in the
  // log and with an exit code the control manager shows.
  void EndAfterFailure(std::string_view what) noexcept {
    stopping_.store(true);
    try {
      log_.WriteLogLine(FormatMessageText(svc::texts::kLogFailed, {what}));
      pipe_.Stop();
    } catch (...) {
      // Stopping is all that is left to do.
    }
    if (status_) Report(SERVICE_STOPPED, kExitUnexpectedFailure);
  }

 private:
  static DWORD WINAPI Control(DWORD control, DWORD eventType, LPVOID, LPVOID context) {
    auto* self = static_cast<Service*>(context);
    switch (control) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        self->Report(SERVICE_STOP_PENDING);
        self->stopping_.store(true);
        break;
      case SERVICE_CONTROL_POWEREVENT:
        if (eventType == PBT_APMRESUMEAUTOMATIC) self->resumed_.store(true);
        break;
      case SERVICE_CONTROL_PARAMCHANGE:
        self->settingsChanged_.store(true);
        break;
      case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    self->events_.Post([] {});
    return NO_ERROR;
  }

  void Report(DWORD state, DWORD serviceExitCode = 0) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwWin32ExitCode = serviceExitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = serviceExitCode;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                                                               SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_PARAMCHANGE
                                                         : 0;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 30000;
    static std::atomic<DWORD> checkPoint{0};
    status.dwCheckPoint = status.dwWaitHint ? ++checkPoint : 0;
    SetServiceStatus(status_, &status);
  }

  svc::ClockKeeperParts KeeperParts(bool measureOnly) {
    svc::ClockKeeperParts keeperParts{
        *clock_,
        rate_.get(),
        monotonic_,
        log_,
        [] { return ReadMachineSettings(); },
        [this](const std::string& server, const svc::MachineSettings& settings) {
          return AskTimeServer(
              server, settings, events_, [this] { return stopping_.load(); },
              [this](int state) {
                broker_.PublishStatus(sync::TransferStateText(state) + " [0:" + std::to_string(state) + "]");
              });
        },
        [](std::chrono::milliseconds pause) { Sleep(static_cast<DWORD>(pause.count())); },
        [this] { return stopping_.load(); },
        LoadDisciplineState,
        StoreDisciplineState,
        eventLog_.get()};
    keeperParts.machineId = MachineGuid();
    keeperParts.buildDateUtcMs = UtcMillisecondsOf(sync::DayBeforeBuildDate(__DATE__));
    keeperParts.measureOnly = measureOnly;
    return keeperParts;
  }

  // Where Windows lets the service change no rate: one synchronisation per
  // interval, as the program makes it, and whenever a client asks.
  void StepOncePerInterval(const SynchroniserParts& parts, svc::Schedule& schedule, svc::Seconds now) {
    WarnOfSilence(now);
    bool run = broker_.TakeRequest();
    if (!run) run = schedule.Due(now, [this] { return FindInternetAddress(); }) && broker_.BeginScheduled(now);
    if (!run) return;
    const svc::Outcome outcome =
        RunSynchronisation(parts, events_, [this](const std::string& text) { broker_.PublishStatus(text); });
    // Cut short by the stop: its clients hear that the service went away
    // (the pipe closes), not an outcome of a synchronisation that never ended.
    if (stopping_.load()) return;
    broker_.Finish(outcome);
    if (svc::ClockIsRight(outcome)) {
      lastSuccess_ = MonotonicSeconds();
      silenceReported_ = false;
    } else {
      eventLog_->Report(svc::SyncFailedEvent(outcome.statusText));
    }
    // The interval as it stands now, a policy's included, for the next one.
    const svc::ScheduleSettings settings = ReadMachineSettings().schedule;
    intervalHours_ = settings.intervalHours;
    schedule.Change(settings);
    schedule.Finished(svc::ClockIsRight(outcome), MonotonicSeconds());
  }

  void WarnOfSilence(svc::Seconds now) {
    const svc::Seconds silent = now - lastSuccess_;
    if (silenceReported_ || silent < 2 * svc::Seconds{intervalHours_} * 3600) return;
    silenceReported_ = true;
    eventLog_->Report(svc::NoRecentSyncEvent(silent, intervalHours_));
  }

  // A client's request is answered by a poll now; otherwise the keeper does
  // what is due, once the network is there after the start.
  void KeepClock(svc::ClockKeeper& keeper, svc::Schedule& schedule, svc::Seconds now) {
    keeper.Watch();
    if (broker_.TakeRequest()) {
      broker_.PublishStatus(sync::texts::kStartingRequest);
      const svc::Outcome outcome = keeper.PollNow();
      broker_.PublishStatus(sync::texts::kConnectionEnded);
      // Cut short by the stop: its clients hear that the service went away.
      if (!stopping_.load()) broker_.Finish(outcome);
      return;
    }
    if (!keeper.Started()) {
      if (!schedule.Due(now, [this] { return FindInternetAddress(); })) return;
      keeper.Start();
    }
    // Clients asking meanwhile join the keeper's work and hear its outcome.
    if (!keeper.Due() || !broker_.BeginScheduled(now)) return;
    const int before = keeper.PollsFinished();
    keeper.RunIfDue();
    if (stopping_.load()) return;
    broker_.Finish(keeper.PollsFinished() != before ? keeper.LastOutcome() : broker_.LastOutcome());
  }

  // No message boxes in a service: what the search has to say goes to the log.
  std::string FindInternetAddress() {
    const net::AddressSearch search = net::FindInternetAddress(sockets_);
    if (!search.notice.empty()) log_.WriteLogLine(search.notice);
    if (!search.fatalMessage.empty()) log_.WriteLogLine(search.fatalMessage);
    return search.address;
  }

  std::unique_ptr<Clock> clock_;
  std::unique_ptr<svc::ClockRate> rate_;  // none where the system offers no adjustment
  PerformanceCounterClock monotonic_;     // the clock WinHTTP's exchanges are timed on
  WinFileSystem files_;
  LogFile log_;
  svc::EventQueue events_;
  svc::SyncBroker broker_;
  std::unique_ptr<svc::EventSink> eventLog_;  // Windows' event log, as source ZETO-Dienst
  PipeServer pipe_;
  WinSockHostAddresses sockets_;
  SERVICE_STATUS_HANDLE status_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> resumed_{false};
  std::atomic<bool> settingsChanged_{false};
  // The stepping service's: when the clock was last set or found right, and
  // whether the event log heard that it has not been for twice the interval.
  svc::Seconds lastSuccess_ = MonotonicSeconds();
  int intervalHours_ = svc::kDefaultIntervalHours;
  bool silenceReported_ = false;
};

// The control manager calls the service's main function without context.
std::unique_ptr<Service> theService;

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  try {
    theService->Main();
  } catch (const std::exception& failure) {
    theService->EndAfterFailure(failure.what());
  } catch (...) {
    theService->EndAfterFailure("?");
  }
}

}  // namespace

bool RunAsService(std::unique_ptr<Clock> clock, std::unique_ptr<svc::ClockRate> rate) {
  theService = std::make_unique<Service>(std::move(clock), std::move(rate));
  std::wstring name = ServiceName();
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  const bool ran = StartServiceCtrlDispatcherW(table) != 0;
  theService.reset();
  return ran;
}

}  // namespace zeto::win
