// Entry point of ZETO-Dienst.exe: run as the service, or register, remove or
// configure it from the command line (the installer and administrators).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/clock_rate_win.h"
#include "service/machine_settings.h"
#include "service/machine_store_win.h"
#include "service/service_setup_win.h"
#include "service/service_win.h"
#include "service/texts.h"
#include "settings/secret_protector_win.h"
#include "support/clock_win.h"
#include "support/text_helpers.h"
#include "support/text_win.h"
#include "support/version_win.h"

namespace {

using namespace zeto;

// To the console when there is one, else UTF-8 to whatever output was given.
void Print(const std::string& text) {
  const std::string line = text + "\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(out, &mode)) {
    const std::wstring wide = win::Wide(line);
    WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
}

int Report(const win::SetupOutcome& outcome, const char* success) {
  if (outcome.error == 0) {
    Print(success);
    return 0;
  }
  Print(FormatMessageText(svc::texts::kFailed, {std::to_string(outcome.error), outcome.step}));
  return static_cast<int>(outcome.error);
}

std::string QuotedProgramPath() { return "\"" + win::ProgramFilePath() + "\""; }

int Configure(const std::vector<std::string>& arguments) {
  const svc::SetupRequest request = svc::ParseSetupArguments(arguments);
  if (!request.error.empty()) {
    Print(request.error);
    return 2;
  }
  if (const unsigned long error = win::SecureMachineSettingsKey(); error != 0) {
    return Report({error, "RegSetKeySecurity"}, "");
  }
  win::RegistrySettingsStore store = win::MachineSettingsStore();
  win::MachineSecretProtector protector;
  if (!svc::ApplySetup(request, store, protector)) return Report({GetLastError(), "CryptProtectData"}, "");
  win::NotifySettingsChanged();
  Print(svc::texts::kSettingsSaved);
  win::RegistryPolicySource policy = win::MachinePolicySource();
  settings::PolicyOverlay settings = svc::MachineSettingsWithPolicy(policy, store);
  for (const std::string& notice : svc::PolicyNotices(request, settings)) Print(notice);
  return 0;
}

#ifdef ZETO_TEST_BUILD
// Seconds (a fraction allowed) by which the simulated clock starts off, and ppm by which it runs fast.
constexpr std::string_view kClockOffsetSwitch = "--clock-offset=";
constexpr std::string_view kClockRateSwitch = "--clock-rate-ppm=";
// As where Windows lets the service change no rate: it steps the clock once per interval.
constexpr std::string_view kNoClockRateSwitch = "--no-clock-rate";
#endif

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(win::Utf8(argv[i]));
  const std::string command = arguments.empty() ? std::string() : ToLowerAscii(arguments[0]);
  const std::vector<std::string> rest =
      arguments.empty() ? arguments : std::vector<std::string>(arguments.begin() + 1, arguments.end());

  if (command == "/install") {
    std::string commandLine = QuotedProgramPath();
#ifdef ZETO_TEST_BUILD
    // The test build passes its test switches on to the service's start.
    for (const std::string& argument : rest) {
      commandLine += argument.find(' ') == std::string::npos ? " " + argument : " \"" + argument + "\"";
    }
#endif
    return Report(win::InstallService(commandLine), svc::texts::kInstalled);
  }
  if (command == "/uninstall") return Report(win::UninstallService(), svc::texts::kUninstalled);
  if (command == "/einrichten") return Configure(rest);

  std::unique_ptr<Clock> clock;
  std::unique_ptr<svc::ClockRate> rate;
#ifdef ZETO_TEST_BUILD
  // The test build never touches the system clock, nor its rate.
  double offsetSeconds = 0;
  double ratePpm = 0;
  for (const std::string& argument : arguments) {
    if (argument.starts_with(kClockOffsetSwitch)) {
      offsetSeconds = std::atof(argument.c_str() + kClockOffsetSwitch.size());
    }
    if (argument.starts_with(kClockRateSwitch)) ratePpm = std::atof(argument.c_str() + kClockRateSwitch.size());
  }
  auto simulated = std::make_unique<win::SimulatedClock>(std::llround(offsetSeconds * 1000), ratePpm);
  if (std::find(arguments.begin(), arguments.end(), kNoClockRateSwitch) == arguments.end()) {
    rate = std::make_unique<win::SimulatedClockRate>(*simulated);
  }
  clock = std::move(simulated);
#else
  if (!arguments.empty()) {
    Print(svc::texts::kUsage);
    return 2;
  }
  clock = std::make_unique<win::SystemClock>();
  rate = win::SystemClockRate::Open();
#endif
  if (!win::RunAsService(std::move(clock), std::move(rate))) {
    Print(svc::texts::kUsage);
    return 1;
  }
  return 0;
}
