// The per-user settings store: one string value per key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeto::settings {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<std::string> Read(const std::string& key) = 0;
  // Failures are not reported.
  virtual void Save(const std::string& key, const std::string& value) = 0;
  // Removes the value of `key`; a missing value is no failure. Failures are not reported.
  virtual void Remove(const std::string& key) = 0;
};

// The stored value of `key`, or `defaultValue` when none is stored.
std::string GetAppSetting(SettingsStore& store, const std::string& key, std::string_view defaultValue);
inline void SaveAppSetting(SettingsStore& store, const std::string& key, const std::string& value) {
  store.Save(key, value);
}

// A stored on/off value (a check box) as 0 or 1: 1 when the number the text
// begins with rounds to 1, else 0 ("00", "ja" and "" read as 0). The program
// and the service read every flag with this, so that one stored text never
// means "on" to one and "off" to the other.
int FlagFromText(const std::string& text);

// Keys of the stored options.
namespace keys {
inline constexpr const char* kAutoUnload = "AutoUnload";
inline constexpr const char* kLan = "LAN";
inline constexpr const char* kLanDelay = "LANDelay";
inline constexpr const char* kUseProxy = "UseProxy";
inline constexpr const char* kProxyName = "ProxyName";
inline constexpr const char* kProxyPort = "ProxyPort";
inline constexpr const char* kUseLogin = "UseLogin";
inline constexpr const char* kLoginName = "LoginName";
inline constexpr const char* kLoginPassword = "LoginPW";
inline constexpr const char* kTop = "_Top";
inline constexpr const char* kLeft = "_Left";
// Host (or host:port) of a self-hosted time service; read at each
// synchronisation, and a Group Policy of the same name wins over it.
inline constexpr const char* kTimeServer = "TimeServer";
}  // namespace keys

namespace defaults {
inline constexpr const char* kProxyName = "MeinProxy";
inline constexpr const char* kProxyPort = "8080";
inline constexpr const char* kLoginName = "IhrLoginName";
// Stored form of the login password when none is stored. It is not a
// scrambled text; it goes through the unscrambling like any stored value.
inline constexpr const char* kLoginPassword = "470839";
}  // namespace defaults

}  // namespace zeto::settings
