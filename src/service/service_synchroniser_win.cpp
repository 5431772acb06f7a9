#include "service/service_synchroniser_win.h"

#include <windows.h>

#include "service/machine_store_win.h"
#include "service/service_run.h"
#include "service/winhttp_transfer_win.h"
#include "support/clock_win.h"
#include "support/text_win.h"
#include "support/version_win.h"
#include "sync/time_reply.h"
#include "sync/time_server.h"

namespace zeto::win {

namespace {

class SessionSynchroniser final : public ServiceSynchroniser {
 public:
  explicit SessionSynchroniser(SynchroniserParts parts) : parts_(std::move(parts)) {}

  svc::Outcome Run(svc::EventQueue& events, const std::function<void(const std::string&)>& publish) override {
    // Read for every run: an administrator's change counts from the next one.
    svc::MachineSettings settings = ReadMachineSettings();
    WinHttpTransfer transfer([&events](std::function<void()> work) { events.Post(std::move(work)); });
    svc::ServiceRunEnvironment environment{transfer,
                                           parts_.clock,
                                           monotonic_,
                                           parts_.log,
                                           parts_.findInternetAddress,
                                           publish,
                                           [&events](std::chrono::milliseconds timeout) { events.WaitAndRun(timeout); },
                                           parts_.stopping,
                                           sync::DayBeforeBuildDate(__DATE__),
                                           ProgramVersionText(1, ProgramVersionNumbers()),
                                           WindowsVersionText(WindowsVersionNumbers())};
    svc::Outcome outcome = svc::RunServiceSynchronisation(settings, environment);
    sync::WipeText(settings.password);
    return outcome;
  }

 private:
  SynchroniserParts parts_;
  PerformanceCounterClock monotonic_;
};

}  // namespace

std::unique_ptr<ServiceSynchroniser> MakeServiceSynchroniser(SynchroniserParts parts) {
  return std::make_unique<SessionSynchroniser>(std::move(parts));
}

}  // namespace zeto::win
