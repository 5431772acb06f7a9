#include "service/service_run.h"

#include <optional>

#include "app/texts.h"
#include "settings/options_model.h"
#include "sync/sync_session.h"
#include "sync/time_server.h"

namespace zeto::svc {

namespace {

// What the session would show and ask; a service has no one to ask.
class ServiceUi final : public Ui {
 public:
  explicit ServiceUi(ServiceRunEnvironment& environment) : env_(environment) {}

  void SetStatusText(const std::string& text) override {
    lastStatus = text;
    env_.publish(text);
  }
  void Beep() override {}
  MessageResult ShowMessage(const std::string& text, MessageIcon icon, MessageButtons) override {
    if (icon == MessageIcon::Information) {
      outdated = true;  // the tray program shows this message and offers the download
    } else {
      failed = true;
      // The failure report: its first paragraph is what an administrator needs.
      const std::string report = text.substr(0, text.find('\r'));
      env_.log.WriteLogLine(report);
      lastStatus = report;
    }
    return MessageResult::Cancel;
  }
  void EnableSyncButton(bool) override {}

  std::string lastStatus;
  bool outdated = false;
  bool failed = false;

 private:
  ServiceRunEnvironment& env_;
};

class NoShell final : public Shell {
 public:
  void Open(const std::string&, int) override {}
};

// The options model needs a store; it is filled from the machine's settings
// and stores nothing.
class NoStore final : public settings::SettingsStore {
 public:
  std::optional<std::string> Read(const std::string&) override { return std::nullopt; }
  void Save(const std::string&, const std::string&) override {}
  void Remove(const std::string&) override {}
};

class NoProtector final : public settings::SecretProtector {
 public:
  std::optional<std::string> Protect(std::string_view) override { return std::nullopt; }
  std::optional<std::string> Unprotect(std::string_view) override { return std::nullopt; }
};

Seconds SecondsOf(MonotonicClock& monotonic) { return monotonic.Microseconds() / 1'000'000; }

}  // namespace

Outcome RunServiceSynchronisation(const MachineSettings& settings, ServiceRunEnvironment& environment) {
  ServiceUi ui(environment);
  NoShell shell;
  NoStore store;
  NoProtector protector;
  // Not "loaded": the setters only carry the values, without the options
  // dialog's dependencies (the proxy there needs the LAN box) or storing.
  const bool optionsLoaded = false;
  settings::OptionsModel options(store, protector, optionsLoaded);
  options.SetProxy(settings.UseProxy() ? 1 : 0);
  options.SetProxyName(settings.proxyName);
  options.SetProxyPort(settings.proxyPort);
  options.SetLogin(settings.UseLogin() ? 1 : 0);
  options.SetLoginName(settings.loginName);
  options.SetLoginPassword(settings.password);

  bool clockSet = false;
  Seconds requestStarted = 0;  // as each request starts
  sync::SyncSession session(sync::SyncEnvironment{
      environment.transfer, ui, environment.clock, environment.monotonic, environment.log, shell, options,
      environment.findInternetAddress, [] {}, [&] { requestStarted = SecondsOf(environment.monotonic); }, [] {},
      [&] { clockSet = true; }, sync::ParseTimeServer(settings.timeServer), environment.earliestReplyTime,
      environment.programVersion, environment.windowsVersion});

  session.StartTimeRequest();
  while (session.RequestBusy()) {
    if (environment.stopping()) {
      session.WaitForEndOfExecution();
      return {OutcomeKind::Failed, ui.lastStatus};
    }
    if (SecondsOf(environment.monotonic) - requestStarted >= kRequestTimeoutSeconds) {
      session.WaitForEndOfExecution();
      ui.SetStatusText(app::texts::kNoConnection);
      return {OutcomeKind::Failed, ui.lastStatus};
    }
    environment.runEvents(std::chrono::milliseconds(250));
  }
  const OutcomeKind kind = clockSet ? OutcomeKind::Success : ui.outdated ? OutcomeKind::Outdated : OutcomeKind::Failed;
  return {kind, ui.lastStatus};
}

}  // namespace zeto::svc
