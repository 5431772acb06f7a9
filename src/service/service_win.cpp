#include "service/service_win.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "net/address_discovery.h"
#include "net/host_addresses_win.h"
#include "service/machine_settings.h"
#include "service/machine_store_win.h"
#include "service/pipe_server_win.h"
#include "service/schedule.h"
#include "service/service_setup_win.h"
#include "service/service_synchroniser_win.h"
#include "service/sync_broker.h"
#include "service/texts.h"
#include "support/file_system_win.h"
#include "support/text_win.h"

namespace zeto::win {

namespace {

// Log lines come from the synchronisation thread and from the pipe's threads.
class SharedFileSystem final : public FileSystem {
 public:
  bool OrdinaryFileExists(const std::string& path) override { return files_.OrdinaryFileExists(path); }
  void AppendLine(const std::string& path, std::string_view text) override {
    const std::lock_guard lock(mutex_);
    files_.AppendLine(path, text);
  }
  bool ResetAttributes(const std::string& path) override { return files_.ResetAttributes(path); }
  bool RemoveFile(const std::string& path) override { return files_.RemoveFile(path); }

 private:
  std::mutex mutex_;
  WinFileSystem files_;
};

svc::Seconds MonotonicSeconds() { return static_cast<svc::Seconds>(GetTickCount64() / 1000); }

class Service {
 public:
  explicit Service(std::unique_ptr<Clock> clock)
      : clock_(std::move(clock)),
        log_(files_, ServiceDataFolder()),
        broker_([this] { events_.Post([] {}); }),
        pipe_(
            broker_, [this](const std::string& line) { log_.WriteLogLine(line); }, MonotonicSeconds) {}

  void Main() {
    status_ = RegisterServiceCtrlHandlerExW(ServiceName().c_str(), &Service::Control, this);
    if (!status_) return;
    Report(SERVICE_START_PENDING);
    // Normally made by /install; the log must not depend on it.
    MakeFolders(ServiceDataFolder());
    log_.WriteLogLine(svc::texts::kLogStarted);
    svc::Schedule schedule(ReadMachineSettings().schedule, MonotonicSeconds());
    const bool pipeRuns = pipe_.Start();
    Report(SERVICE_RUNNING);
    if (!pipeRuns) log_.WriteLogLine(svc::texts::kLogNoPipe);
    const SynchroniserParts parts{*clock_, log_, [this] { return FindInternetAddress(); },
                                  [this] { return stopping_.load(); }};

    while (!stopping_.load()) {
      events_.WaitAndRun(std::chrono::milliseconds(1000));
      if (stopping_.load()) break;
      const svc::Seconds now = MonotonicSeconds();
      if (settingsChanged_.exchange(false)) schedule.Change(ReadMachineSettings().schedule);
      if (resumed_.exchange(false)) {
        log_.WriteLogLine(svc::texts::kLogResumed);
        schedule.Resumed(now);
      }
      bool run = broker_.TakeRequest();
      if (!run) run = schedule.Due(now, [this] { return FindInternetAddress(); }) && broker_.BeginScheduled(now);
      if (!run) continue;
      const svc::Outcome outcome =
          RunSynchronisation(parts, events_, [this](const std::string& text) { broker_.PublishStatus(text); });
      broker_.Finish(outcome);
      schedule.Finished(outcome.kind == svc::OutcomeKind::Success, MonotonicSeconds());
    }
    Report(SERVICE_STOP_PENDING);
    pipe_.Stop();
    log_.WriteLogLine(svc::texts::kLogStopped);
    Report(SERVICE_STOPPED);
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

  void Report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                                                               SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_PARAMCHANGE
                                                         : 0;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 30000;
    static std::atomic<DWORD> checkPoint{0};
    status.dwCheckPoint = status.dwWaitHint ? ++checkPoint : 0;
    SetServiceStatus(status_, &status);
  }

  // No message boxes in a service: what the search has to say goes to the log.
  std::string FindInternetAddress() {
    const net::AddressSearch search = net::FindInternetAddress(sockets_);
    if (!search.notice.empty()) log_.WriteLogLine(search.notice);
    if (!search.fatalMessage.empty()) log_.WriteLogLine(search.fatalMessage);
    return search.address;
  }

  std::unique_ptr<Clock> clock_;
  SharedFileSystem files_;
  LogFile log_;
  svc::EventQueue events_;
  svc::SyncBroker broker_;
  PipeServer pipe_;
  WinSockHostAddresses sockets_;
  SERVICE_STATUS_HANDLE status_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> resumed_{false};
  std::atomic<bool> settingsChanged_{false};
};

// The control manager calls the service's main function without context.
std::unique_ptr<Service> theService;

void WINAPI ServiceMain(DWORD, LPWSTR*) { theService->Main(); }

}  // namespace

bool RunAsService(std::unique_ptr<Clock> clock) {
  theService = std::make_unique<Service>(std::move(clock));
  std::wstring name = ServiceName();
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  const bool ran = StartServiceCtrlDispatcherW(table) != 0;
  theService.reset();
  return ran;
}

}  // namespace zeto::win
