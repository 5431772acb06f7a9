// The user's options while the program runs. The options dialog is only a
// view of this model: every check box and text box is a plain value here, and
// the change handling runs whenever a value changes, also when the program
// itself sets it (Windows does not notify programmatic changes).
#pragma once

#include <functional>
#include <string>

#include "settings/password_scrambling.h"
#include "settings/settings_store.h"

namespace zeto::settings {

// Which dependent controls of the options dialog are shown.
struct OptionsVisibility {
  bool proxyChk = false;
  bool delayAfterLabel = false;
  bool delayBeforeLabel = false;
  bool delayTB = false;
  bool proxyFrame = false;
  bool proxyNameTB = false;
  bool proxyPortTB = false;
  bool proxyNameCaption = false;
  bool proxyPortCaption = false;
  bool loginFrame = false;
  bool loginNameTB = false;
  bool loginPasswortTB = false;
  bool loginNameCaption = false;
  bool loginPasswordCaption = false;
  bool operator==(const OptionsVisibility&) const = default;
};

inline constexpr const char* kAutoStartTagReady = "OK";

class OptionsModel {
 public:
  // `optionsLoaded`: start-up has filled the options; until then the check
  // boxes store nothing.
  OptionsModel(SettingsStore& store, SecretProtector& protector, const bool& optionsLoaded);

  // Fills the options from the store, in the order and with the conversions
  // of the start-up; then arranges the dependent controls.
  void LoadFromStore(AnsiCodePage& codePage);

  // Check boxes, 0 or 1. Setting a new value runs its change handling.
  int AutoStart() const { return autoStart_; }
  int AutoUnload() const { return autoUnload_; }
  int UsingLan() const { return usingLan_; }
  int Proxy() const { return proxy_; }
  int Login() const { return login_; }
  void SetAutoStart(int value);
  void SetAutoUnload(int value);
  void SetUsingLan(int value);
  void SetProxy(int value);
  void SetLogin(int value);

  // Autostart check box tag: empty until the registration has been checked.
  const std::string& AutoStartTag() const { return autoStartTag_; }
  void SetAutoStartTag(std::string tag) { autoStartTag_ = std::move(tag); }

  // Text boxes as the user typed them; stored when the box loses the focus.
  const std::string& ProxyName() const { return proxyName_; }
  const std::string& ProxyPort() const { return proxyPort_; }
  const std::string& Delay() const { return delay_; }
  const std::string& LoginName() const { return loginName_; }
  const std::string& LoginPassword() const { return loginPassword_; }
  void SetProxyName(std::string text) { proxyName_ = std::move(text); }
  void SetProxyPort(std::string text) { proxyPort_ = std::move(text); }
  void SetDelay(std::string text) { delay_ = std::move(text); }
  void SetLoginName(std::string text) { loginName_ = std::move(text); }
  // An edit by the user: from now on the box's text is what gets stored.
  void SetLoginPassword(std::string text);

  void ProxyNameLostFocus();
  void ProxyPortLostFocus();
  void DelayLostFocus();
  void LoginNameLostFocus();
  void LoginPasswordLostFocus();

  // The port and delay boxes take digits and Backspace only.
  static bool IsAcceptedNumberKey(unsigned code);

  void ServeDependenciesLANtoPROXY();
  const OptionsVisibility& Visibility() const { return visibility_; }

  // Runs when the autostart check box changes (the registration).
  void SetAutoStartHandler(std::function<void()> handler) { autoStartHandler_ = std::move(handler); }
  // Runs after any value or visibility change, so that a view can follow.
  void SetChangedHandler(std::function<void()> handler) { changedHandler_ = std::move(handler); }

 private:
  void StoreFlag(const char* key, int value);
  void Changed();

  SettingsStore& store_;
  SecretProtector& protector_;
  const bool& optionsLoaded_;

  int autoStart_ = 0;
  int autoUnload_ = 0;
  int usingLan_ = 0;
  int proxy_ = 0;
  int login_ = 0;
  std::string autoStartTag_;
  std::string proxyName_;
  std::string proxyPort_;
  std::string delay_ = "0";
  std::string loginName_;
  std::string loginPassword_;
  // The stored password could not be read back (protected by another user,
  // or damaged): it stays as it is until the user types a new one.
  bool storedPasswordUnreadable_ = false;
  OptionsVisibility visibility_;
  std::function<void()> autoStartHandler_;
  std::function<void()> changedHandler_;
};

// The proxy port a box's text stands for: its leading number, rounded, when
// it lies between 1 and 32767; otherwise 8080.
std::string NormalisedProxyPort(const std::string& text);

}  // namespace zeto::settings
