// "ZETO-Dienst.exe /einrichten Name=Wert ...": the input holds one argument
// a line.
//
// Properties: a refused request changes nothing; what an accepted request
// stores, the service reads back as the same value (the last one given for a
// name wins, an empty one gives the default); names it accepts carry no
// quote, control character or trailing backslash and are not too long.
#include <map>
#include <string>

#include "../unit/fakes.h"
#include "fuzz_check.h"
#include "service/machine_settings.h"
#include "support/text_helpers.h"

namespace {

using namespace zeto;
using fuzz::Check;

bool IsAcceptedName(const std::string& value) {
  if (value.size() > svc::kMaxNameLength || value.back() == '\\') return false;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = fuzz::Split(fuzz::AsText(data, size));
  const svc::SetupRequest request = svc::ParseSetupArguments(arguments);
  if (!request.error.empty()) {
    Check(request.changes.empty(), "a refused request changes nothing");
    return 0;
  }

  testing::FakeStore store;
  testing::FakeProtector protector;
  Check(svc::ApplySetup(request, store, protector), "a working protector stores every password");
  const svc::MachineSettings loaded = svc::LoadMachineSettings(store, protector);

  std::map<std::string, std::optional<std::string>> last;
  for (const svc::SetupChange& change : request.changes) last[change.key] = change.value;
  for (const auto& [key, value] : last) {
    if (key == svc::keys::kTimeServer || key == svc::keys::kProxyName) {
      if (value) Check(IsAcceptedName(*value), "an accepted name is one the setup file takes too");
      const std::string& read = key == svc::keys::kTimeServer ? loaded.timeServer : loaded.proxyName;
      Check(read == value.value_or(""), "a name reads back as stored");
    } else if (key == svc::keys::kInterval) {
      Check(loaded.schedule.intervalHours == (value ? std::stoi(*value) : 24), "the interval reads back");
    } else if (key == svc::keys::kLan) {
      Check(loaded.schedule.lan == (!value || *value == "1"), "the LAN rule reads back");
    } else if (key == svc::keys::kLanDelay) {
      Check(loaded.schedule.lanDelayMinutes == (value ? std::stoi(*value) : 0), "the LAN delay reads back");
    } else if (key == svc::keys::kProxyPort) {
      Check(loaded.proxyPort == value.value_or("8080"), "the proxy port reads back");
    } else if (key == svc::keys::kLoginName) {
      Check(loaded.loginName == value.value_or(""), "the login name reads back");
    } else if (key == svc::keys::kLoginPassword) {
      Check(loaded.password == value.value_or(""), "the password reads back");
      if (value) Check(store.values[key] != *value, "a password is never stored readable");
    } else {
      Check(false, "only the known settings are changed");
    }
  }
  return 0;
}
