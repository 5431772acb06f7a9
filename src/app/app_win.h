// The program as a whole: owns every part, runs the start-up and the end,
// and routes the main window's events to the portable logic.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/lifecycle.h"
#include "app/main_window_win.h"
#include "app/service_link.h"
#include "app/sync_outcome_effects.h"
#include "app/ticker.h"
#include "app/tray_win.h"
#include "info/info_dialog_win.h"
#include "net/host_addresses_win.h"
#include "service/pipe_client_win.h"
#include "settings/options_dialog_win.h"
#include "settings/options_model.h"
#include "settings/registry_store_win.h"
#include "settings/registry_win.h"
#include "settings/secret_protector_win.h"
#include "support/clock_win.h"
#include "support/file_system_win.h"
#include "support/log_file.h"
#include "support/posted_work_win.h"
#include "support/shell_win.h"
#include "support/text_win.h"
#include "sync/sync_session.h"
#include "sync/threaded_transfer.h"

namespace zeto::win {

class App final : private MainWindowEvents {
 public:
  // The implementations chosen at start-up (the test build's differ).
  struct Adapters {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<Shell> shell;  // none: the Windows shell
    // Wraps the main window where the program reports to the user; none: the
    // window itself.
    std::function<std::unique_ptr<Ui>(Ui& mainWindow)> wrapUi;
    // Whether the program holds the right to set the clock; none: its token says.
    std::function<bool()> maySetClock;
  };

  App(HINSTANCE instance, Adapters adapters, std::string commandLine);
  ~App() override;

  // Runs the start-up sequence; false when the program is to end at once.
  bool Start();
  // The message loop; returns the exit code.
  int Run();

  void ShutdownForms();
  void ToggleMainWindow();

 private:
  // MainWindowEvents
  void OnButton(int index) override;
  void OnUserClose() override;
  void OnCloseFromOutside() override;
  void OnTrayMessage(LPARAM mouseMessage) override;
  bool OnQueryEndSession() override;
  void OnEndSession(bool ending) override;
  void OnSurfaceClick() override;
  void OnDestroyed() override;
  bool OnOtherMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

  bool IsAnotherInstanceRunning();
  // Closes the options dialog, then the main window (with the question while
  // a transfer runs).
  void EndProgram(app::CloseReason reason);
  void UnloadMainWindow();
  void ShowOptionsDialog();
  void ShowInformationDialog();
  void WindowOpened();
  void WindowClosed();
  void RestoreWindowPlacement();
  void SaveWindowPlacement();
  std::string FindInternetAddress();
  app::OutcomeEffects OutcomeEffects();
  // The information dialog's paragraph on the service; empty without one.
  std::string ServiceInformation();
  // The "TimeServer" setting as it stands now: the user's Group Policy's
  // where it decides the value, else the user's own.
  std::string TimeServerSetting();
  // The user's Group Policy's "TimeServer", where it decides the value.
  std::optional<std::string> TimeServerPolicy();

  std::string commandLine_;
  app::AutomaticMode automatic_;
  bool optionsLoaded_ = false;  // start-up has filled the options
  WinFileSystem files_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<Clock> clock_;
  PerformanceCounterClock monotonic_;
  LogFile log_;
  RegistrySettingsStore store_;
  UserSecretProtector protector_;
  WinAnsiCodePage codePage_;
  WinSockHostAddresses sockets_;
  WinRegistry registry_;
  UniqueKernelHandle instanceMutex_;
  settings::OptionsModel options_;
  MainWindow window_;
  std::unique_ptr<Ui> wrappedUi_;
  Ui& ui_;
  settings::AutoStartEnvironment autoStart_;
  OptionsDialog optionsDialog_;
  InfoDialog infoDialog_;
  // The transfer's events, handed to this thread (before the transfer: it
  // posts here until it goes).
  std::unique_ptr<PostedWork> transferEvents_;
  std::unique_ptr<sync::ThreadedTransfer> transfer_;
  std::unique_ptr<sync::SyncSession> session_;
  std::unique_ptr<app::Ticker> ticker_;
  // A synchronisation goes through the ZETO service where one is enabled.
  bool maySetClock_ = false;
  std::unique_ptr<ServicePipeClient> serviceClient_;
  std::unique_ptr<app::ServiceLink> serviceLink_;
  TrayIcon tray_;
  app::ProgramEnd end_;
  int openWindows_ = 0;
};

}  // namespace zeto::win
