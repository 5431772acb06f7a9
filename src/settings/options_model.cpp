/*
 * Implements the options model. Start-up fills the values from the settings store. The check box
 * setters store their flag and, for LAN, proxy and login only once `optionsLoaded` is true,
 * rearrange the dependent controls. Text boxes are stored only when they lose the focus, and the
 * port and delay are normalised first. Every change ends in `Changed`, which calls the view's
 * handler.
 */
#include "settings/options_model.h"

#include "support/number_conversions.h"
#include "support/text_helpers.h"

namespace zeto::settings {

namespace {
constexpr unsigned kBackspace = 8;
}

std::string NormalisedProxyPort(const std::string& text) {
  const auto port = ToInt32(LeadingNumber(text));
  // A failed conversion or a number outside 1..32767 gives the fallback; for example, a leading
  // number of 0 or 70000 gives "8080".
  if (!port || *port < 1 || *port > 32767) return "8080";
  return std::to_string(*port);
}

OptionsModel::OptionsModel(SettingsStore& store, SecretProtector& protector, const bool& optionsLoaded)
    : store_(store), protector_(protector), optionsLoaded_(optionsLoaded) {}

void OptionsModel::LoadFromStore(AnsiCodePage& codePage) {
  SetAutoUnload(FlagFromText(GetAppSetting(store_, keys::kAutoUnload, "0")));
  SetProxy(FlagFromText(GetAppSetting(store_, keys::kUseProxy, "0")));
  proxyName_ = GetAppSetting(store_, keys::kProxyName, defaults::kProxyName);
  proxyPort_ = NumberText(LeadingNumber(GetAppSetting(store_, keys::kProxyPort, defaults::kProxyPort)));
  // The delay is rounded at load, but `DelayLostFocus` stores the leading number without rounding.
  delay_ = NumberText(RoundHalfEven(LeadingNumber(GetAppSetting(store_, keys::kLanDelay, "0"))));
  SetLogin(FlagFromText(GetAppSetting(store_, keys::kUseLogin, "0")));
  loginName_ = GetAppSetting(store_, keys::kLoginName, defaults::kLoginName);
  const auto password =
      PlainPassword(protector_, codePage, GetAppSetting(store_, keys::kLoginPassword, defaults::kLoginPassword));
  loginPassword_ = password.value_or(std::string());
  // An unreadable stored password leaves the box empty and sets this flag, so that
  // `LoginPasswordLostFocus` leaves the stored value alone.
  storedPasswordUnreadable_ = !password;
  SetUsingLan(FlagFromText(GetAppSetting(store_, keys::kLan, "0")));
  // The setters above arrange nothing while `optionsLoaded` is false, so the visibility is set
  // here explicitly.
  ServeDependenciesLANtoPROXY();
  Changed();
}

void OptionsModel::StoreFlag(const char* key, int value) { SaveAppSetting(store_, key, std::to_string(value)); }

void OptionsModel::Changed() {
  if (changedHandler_) changedHandler_();
}

void OptionsModel::SetAutoStart(int value) {
  // An equal value returns before any handler runs. This also ends the nested calls from
  // `ServeDependenciesLANtoPROXY`.
  if (value == autoStart_) return;
  autoStart_ = value;
  if (autoStartHandler_) autoStartHandler_();
  Changed();
}

void OptionsModel::SetAutoUnload(int value) {
  if (value == autoUnload_) return;
  autoUnload_ = value;
  StoreFlag(keys::kAutoUnload, value);
  Changed();
}

void OptionsModel::SetUsingLan(int value) {
  if (value == usingLan_) return;
  usingLan_ = value;
  if (optionsLoaded_) {
    StoreFlag(keys::kLan, value);
    ServeDependenciesLANtoPROXY();
  }
  Changed();
}

void OptionsModel::SetProxy(int value) {
  if (value == proxy_) return;
  proxy_ = value;
  if (optionsLoaded_) {
    StoreFlag(keys::kUseProxy, value);
    ServeDependenciesLANtoPROXY();
  }
  Changed();
}

void OptionsModel::SetLogin(int value) {
  if (value == login_) return;
  login_ = value;
  if (optionsLoaded_) {
    StoreFlag(keys::kUseLogin, value);
    ServeDependenciesLANtoPROXY();
  }
  Changed();
}

void OptionsModel::ServeDependenciesLANtoPROXY() {
  // Each step reads the boxes afresh: clearing a box runs its handling, which
  // may run this procedure again from inside.
  const bool lan = usingLan_ != 0;
  visibility_.proxyChk = visibility_.delayAfterLabel = visibility_.delayBeforeLabel = visibility_.delayTB =
      visibility_.proxyFrame = lan;
  // Unticking LAN with proxy and login ticked: `SetProxy(0)` stores 0 and reruns this, and that
  // inner run calls `SetLogin(0)`. Each level then ends in `Changed`.
  if (usingLan_ == 0) SetProxy(0);

  const bool proxy = proxy_ != 0;
  visibility_.proxyNameTB = visibility_.proxyPortTB = visibility_.proxyNameCaption = visibility_.proxyPortCaption =
      visibility_.loginFrame = proxy;
  if (proxy_ == 0) SetLogin(0);

  const bool login = login_ != 0;
  visibility_.loginNameTB = visibility_.loginPasswortTB = visibility_.loginNameCaption =
      visibility_.loginPasswordCaption = login;
  Changed();
}

void OptionsModel::ProxyNameLostFocus() { SaveAppSetting(store_, keys::kProxyName, TrimBlanks(proxyName_)); }

void OptionsModel::LoginNameLostFocus() { SaveAppSetting(store_, keys::kLoginName, TrimBlanks(loginName_)); }

void OptionsModel::SetLoginPassword(std::string text) {
  // Text equal to the current password keeps the unreadable flag. A focus change without an edit
  // therefore keeps the stored value.
  if (text == loginPassword_) return;
  loginPassword_ = std::move(text);
  storedPasswordUnreadable_ = false;
}

void OptionsModel::LoginPasswordLostFocus() {
  // The empty box stands for a password we could not read, not for a new one.
  if (storedPasswordUnreadable_) return;
  // Never stored readable. Without the system's protection the stored value
  // goes too, so that an older password cannot come back at the next start.
  if (auto stored = StoredPasswordForm(protector_, loginPassword_)) {
    SaveAppSetting(store_, keys::kLoginPassword, *stored);
  } else {
    store_.Remove(keys::kLoginPassword);
  }
}

void OptionsModel::ProxyPortLostFocus() {
  // `Changed` afterwards lets the view show the normalised text in place of what was typed.
  proxyPort_ = NormalisedProxyPort(proxyPort_);
  SaveAppSetting(store_, keys::kProxyPort, proxyPort_);
  Changed();
}

void OptionsModel::DelayLostFocus() {
  delay_ = NumberText(LeadingNumber(delay_));
  SaveAppSetting(store_, keys::kLanDelay, delay_);
  Changed();
}

// Accepts only the codes for '0' to '9' and 8.
bool OptionsModel::IsAcceptedNumberKey(unsigned code) { return (code >= '0' && code <= '9') || code == kBackspace; }

}  // namespace zeto::settings
