// Entry point of the Windows program.
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "app/app_win.h"
#include "support/clock_win.h"
#include "support/text_win.h"

#ifdef ZETO_TEST_BUILD
namespace {

std::string Environment(const wchar_t* name) {
  wchar_t buffer[1024] = {};
  const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  return length > 0 && length < 1024 ? zeto::win::Utf8(buffer) : std::string();
}

}  // namespace
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  std::unique_ptr<zeto::Clock> clock;
  zeto::win::App::Traces traces;
#ifdef ZETO_TEST_BUILD
  // The test build never touches the system clock.
  // ZETO_CLOCK_OFFSET in seconds; ZETO_CLOCK_TRACE collects the offsets left by each setting.
  clock = std::make_unique<zeto::win::SimulatedClock>(std::atoll(Environment(L"ZETO_CLOCK_OFFSET").c_str()) * 1000,
                                                      Environment(L"ZETO_CLOCK_TRACE"));
  traces.statusPath = Environment(L"ZETO_STATUS_TRACE");
  traces.shellPath = Environment(L"ZETO_SHELL_TRACE");
#else
  clock = std::make_unique<zeto::win::SystemClock>();
#endif
  zeto::win::App app(instance, std::move(clock), zeto::win::Utf8(GetCommandLineW()), traces);
  if (!app.Start()) return 1;
  return app.Run();
}
