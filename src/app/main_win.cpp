// Entry point of the Windows program. The release program runs on the real
// adapters; the test build chooses other implementations of the same
// interfaces here, so that nothing in the program itself knows of tests.
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "app/app_win.h"
#include "support/clock_win.h"
#include "support/text_win.h"

#ifdef ZETO_TEST_BUILD
#include "support/file_system_win.h"
#include "support/shell_win.h"

namespace {

using namespace zeto;

std::string Environment(const wchar_t* name) {
  wchar_t buffer[1024] = {};
  const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  return length > 0 && length < 1024 ? win::Utf8(buffer) : std::string();
}

// Appends every status text to a file, and otherwise is the main window.
class StatusTracingUi final : public Ui {
 public:
  StatusTracingUi(Ui& window, std::string tracePath) : window_(window), tracePath_(std::move(tracePath)) {}
  void SetStatusText(const std::string& text) override {
    window_.SetStatusText(text);
    win::WinFileSystem().AppendLine(tracePath_, text);
  }
  void Beep() override { window_.Beep(); }
  MessageResult ShowMessage(const std::string& text, MessageIcon icon, MessageButtons buttons) override {
    return window_.ShowMessage(text, icon, buttons);
  }
  void EnableSyncButton(bool enabled) override { window_.EnableSyncButton(enabled); }

 private:
  Ui& window_;
  std::string tracePath_;
};

// Appends every target to a file before the shell opens it.
class TracingShell final : public Shell {
 public:
  explicit TracingShell(std::string tracePath) : tracePath_(std::move(tracePath)) {}
  void Open(const std::string& target, int showCommand) override {
    win::WinFileSystem().AppendLine(tracePath_, target);
    shell_.Open(target, showCommand);
  }

 private:
  std::string tracePath_;
  win::WinShell shell_;
};

// Appends, after each setting of the simulated clock, how far it was left
// from the system clock in milliseconds: what a benchmark of the correction reads.
class OffsetTracingClock final : public Clock {
 public:
  OffsetTracingClock(std::unique_ptr<Clock> simulated, std::string tracePath)
      : simulated_(std::move(simulated)), tracePath_(std::move(tracePath)) {}
  DateTime LocalNow() override { return simulated_->LocalNow(); }
  UtcMilliseconds UtcNow() override { return simulated_->UtcNow(); }
  ClockSetResult SetSystemTimeUtc(UtcMilliseconds utc) override {
    const ClockSetResult result = simulated_->SetSystemTimeUtc(utc);
    if (result.ok) {
      win::WinFileSystem().AppendLine(tracePath_, std::to_string(simulated_->UtcNow() - system_.UtcNow()));
    }
    return result;
  }
  std::string ShortDateText(const DateTime& local) override { return simulated_->ShortDateText(local); }
  std::string LongTimeText(const DateTime& local) override { return simulated_->LongTimeText(local); }

 private:
  std::unique_ptr<Clock> simulated_;
  std::string tracePath_;
  win::SystemClock system_;  // read only
};

// The test build never touches the system clock; the traces are written when
// their variables name a file.
win::App::Adapters TestAdapters() {
  win::App::Adapters adapters;
  // ZETO_CLOCK_OFFSET in seconds.
  adapters.clock = std::make_unique<win::SimulatedClock>(std::atoll(Environment(L"ZETO_CLOCK_OFFSET").c_str()) * 1000);
  if (std::string clockTrace = Environment(L"ZETO_CLOCK_TRACE"); !clockTrace.empty()) {
    adapters.clock = std::make_unique<OffsetTracingClock>(std::move(adapters.clock), std::move(clockTrace));
  }
  if (std::string shellTrace = Environment(L"ZETO_SHELL_TRACE"); !shellTrace.empty()) {
    adapters.shell = std::make_unique<TracingShell>(std::move(shellTrace));
  }
  // ZETO_CLOCK_RIGHT=1: the program holds the right to set the clock (an
  // elevated administrator's); otherwise it is a standard user's.
  adapters.maySetClock = [] { return Environment(L"ZETO_CLOCK_RIGHT") == "1"; };
  if (std::string statusTrace = Environment(L"ZETO_STATUS_TRACE"); !statusTrace.empty()) {
    adapters.wrapUi = [statusTrace](Ui& window) { return std::make_unique<StatusTracingUi>(window, statusTrace); };
  }
  return adapters;
}

}  // namespace
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
#ifdef ZETO_TEST_BUILD
  zeto::win::App::Adapters adapters = TestAdapters();
#else
  zeto::win::App::Adapters adapters;
  adapters.clock = std::make_unique<zeto::win::SystemClock>();
#endif
  zeto::win::App app(instance, std::move(adapters), zeto::win::Utf8(GetCommandLineW()));
  if (!app.Start()) return 1;
  return app.Run();
}
