// Stored settings as the tray program's options and the service read them:
// the input holds one stored value a line, in the order of kKeys (a missing
// line: nothing stored).
//
// Properties: check boxes read as 0 or 1 and obey the dialog's dependencies;
// the program and the service read a stored LAN flag alike and the same
// protected password alike, and the service never takes a password that is
// not protected; the service's numbers lie in their ranges; what the
// options dialog stores when its boxes lose the focus reads back unchanged.
#include <string>

#include "../unit/fakes.h"
#include "fuzz_check.h"
#include "service/machine_settings.h"
#include "settings/options_model.h"
#include "support/number_conversions.h"

namespace {

using namespace zeto;
using fuzz::Check;
namespace keys = settings::keys;

constexpr const char* kKeys[] = {keys::kAutoUnload, keys::kUseProxy,   keys::kProxyName,    keys::kProxyPort,
                                 keys::kLanDelay,   keys::kUseLogin,   keys::kLoginName,    keys::kLoginPassword,
                                 keys::kLan,        keys::kTimeServer, svc::keys::kInterval};

bool IsFlag(int value) { return value == 0 || value == 1; }

bool IsPlainNumberIn(const std::string& text, int low, int high) {
  const auto value = WholeNumberIn(text, low, high);
  return value && std::to_string(*value) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> lines = fuzz::Split(fuzz::AsText(data, size));
  testing::FakeStore store;
  for (std::size_t i = 0; i < lines.size() && i < std::size(kKeys); ++i) store.values[kKeys[i]] = lines[i];
  testing::FakeProtector protector;
  testing::Latin1CodePage codePage;

  const bool loadedFlag = false;
  settings::OptionsModel options(store, protector, loadedFlag);
  options.LoadFromStore(codePage);
  const svc::MachineSettings machine = svc::LoadMachineSettings(store, protector);

  Check(
      IsFlag(options.AutoUnload()) && IsFlag(options.UsingLan()) && IsFlag(options.Proxy()) && IsFlag(options.Login()),
      "check boxes read as 0 or 1");
  Check(options.UsingLan() == 1 || options.Proxy() == 0, "no proxy without the LAN rule");
  Check(options.Proxy() == 1 || options.Login() == 0, "no login without a proxy");
  if (store.values.count(keys::kLan)) {
    Check((options.UsingLan() == 1) == machine.schedule.lan, "program and service read the LAN flag alike");
  }

  Check(machine.schedule.intervalHours >= svc::kMinIntervalHours &&
            machine.schedule.intervalHours <= svc::kMaxIntervalHours,
        "the service's interval lies in its range");
  Check(machine.schedule.lanDelayMinutes >= 0 && machine.schedule.lanDelayMinutes <= 9,
        "the service's LAN delay lies in its range");
  Check(IsPlainNumberIn(machine.proxyPort, 1, 65535), "the service's proxy port is a port");
  const auto stored = store.Read(keys::kLoginPassword);
  const auto unprotected = stored ? settings::UnprotectedPassword(protector, *stored) : std::nullopt;
  Check(machine.password == unprotected.value_or(""), "the service takes only a protected password");
  if (unprotected) Check(options.LoginPassword() == *unprotected, "program and service read a password alike");

  // The boxes lose the focus: what they store reads back as it was shown.
  const std::string password = options.LoginPassword();
  const std::string delay = options.Delay();
  options.ProxyPortLostFocus();
  Check(IsPlainNumberIn(options.ProxyPort(), 1, 32767), "the options' proxy port is normalised");
  const std::string port = options.ProxyPort();
  options.DelayLostFocus();
  options.LoginPasswordLostFocus();
  settings::OptionsModel again(store, protector, loadedFlag);
  again.LoadFromStore(codePage);
  Check(again.ProxyPort() == port, "a normalised proxy port reads back");
  // A stored delay beyond any double (say "9E99999") shows as "inf", which
  // the box then stores as 0: the delay stays 0 either way.
  if (delay.find("inf") == std::string::npos) Check(again.Delay() == delay, "a stored delay reads back");
  if (unprotected || !stored || stored->rfind(settings::kProtectedPrefix, 0) != 0) {
    // Readable before, so stored protected now and read back the same.
    Check(again.LoginPassword() == password, "a stored password reads back");
  }
  return 0;
}
