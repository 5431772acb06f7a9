#include "service/machine_settings.h"

#include <algorithm>

#include "service/server_list.h"
#include "service/texts.h"
#include "support/number_conversions.h"
#include "support/text_helpers.h"

namespace zeto::svc {

namespace {

struct SetupName {
  const char* argument;
  const char* key;
  int low;  // numbers only: their range
  int high;
};

constexpr SetupName kSetupNames[] = {
    {keys::kTimeServer, keys::kTimeServer, 0, -1},
    {keys::kInterval, keys::kInterval, kMinIntervalHours, kMaxIntervalHours},
    {keys::kLan, keys::kLan, 0, 1},
    {keys::kLanDelay, keys::kLanDelay, 0, 9},
    {keys::kProxyName, keys::kProxyName, 0, -1},
    {keys::kProxyPort, keys::kProxyPort, 1, 65535},
    {keys::kLoginName, keys::kLoginName, 0, -1},
    {keys::kPasswordArgument, keys::kLoginPassword, 0, -1},
};

// Names of hosts, as the setup file checks them too: a value that could
// close the quotes of a command line, or break a line in the log, is no name.
bool IsAcceptableName(const std::string& value) {
  if (value.size() > kMaxNameLength || value.back() == '\\') return false;
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '"';
  });
}

}  // namespace

int IntervalHoursFromText(const std::string& text) {
  return WholeNumberIn(TrimBlanks(text), kMinIntervalHours, kMaxIntervalHours).value_or(kDefaultIntervalHours);
}

MachineSettings LoadMachineSettings(settings::SettingsStore& store, settings::SecretProtector& protector) {
  MachineSettings result;
  result.timeServer = settings::GetAppSetting(store, keys::kTimeServer, "");
  result.schedule.intervalHours = IntervalHoursFromText(settings::GetAppSetting(store, keys::kInterval, ""));
  // Most machines reach the web through a router: the LAN rule is the
  // service's default, unlike the tray program's.
  result.schedule.lan = settings::FlagFromText(settings::GetAppSetting(store, keys::kLan, "1")) == 1;
  result.schedule.lanDelayMinutes =
      WholeNumberIn(TrimBlanks(settings::GetAppSetting(store, keys::kLanDelay, "0")), 0, kMaxLanDelayMinutes)
          .value_or(0);
  result.proxyName = TrimBlanks(settings::GetAppSetting(store, keys::kProxyName, ""));
  // Any TCP port: unlike the options dialog's box, nothing here dates from 16-bit numbers.
  const auto port = WholeNumberIn(TrimBlanks(settings::GetAppSetting(store, keys::kProxyPort, "")), 1, kMaxProxyPort);
  result.proxyPort = port ? std::to_string(*port) : settings::defaults::kProxyPort;
  result.loginName = TrimBlanks(settings::GetAppSetting(store, keys::kLoginName, ""));
  if (const auto stored = store.Read(keys::kLoginPassword)) {
    // Only the protected form counts: a readable password is never used.
    result.password = settings::UnprotectedPassword(protector, *stored).value_or(std::string());
  }
  return result;
}

SetupRequest ParseSetupArguments(const std::vector<std::string>& arguments) {
  SetupRequest request;
  if (arguments.empty()) {
    request.error = texts::kUsage;
    return request;
  }
  for (const std::string& argument : arguments) {
    const std::size_t equals = argument.find('=');
    const std::string name = TrimBlanks(argument.substr(0, equals));
    const SetupName* known = nullptr;
    for (const SetupName& candidate : kSetupNames) {
      if (ToLowerAscii(candidate.argument) == ToLowerAscii(name)) known = &candidate;
    }
    if (known == nullptr || equals == std::string::npos) {
      request.changes.clear();
      request.error = std::string(texts::kUnknownSetting) + name;
      return request;
    }
    const std::string value =
        known->key == keys::kLoginPassword ? argument.substr(equals + 1) : TrimBlanks(argument.substr(equals + 1));
    if (value.empty()) {
      request.changes.push_back({known->key, std::nullopt});
      continue;
    }
    const bool isName = known->key == keys::kTimeServer || known->key == keys::kProxyName;
    if (isName && !IsAcceptableName(value)) {
      request.changes.clear();
      request.error = std::string(texts::kBadSetting) + name;
      return request;
    }
    if (known->key == keys::kTimeServer) {
      if (const std::string why = CheckTimeServerList(value); !why.empty()) {
        request.changes.clear();
        request.error = std::string(texts::kBadSetting) + name + " (" + why + ")";
        return request;
      }
    }
    if (known->low > known->high) {
      request.changes.push_back({known->key, value});
      continue;
    }
    const auto number = WholeNumberIn(value, known->low, known->high);
    if (!number) {
      request.changes.clear();
      request.error = std::string(texts::kBadSetting) + name + "=" + value;
      return request;
    }
    // Stored as plain digits ("00" as "0"): what is in the key reads the same to anyone.
    request.changes.push_back({known->key, std::to_string(*number)});
  }
  return request;
}

bool ApplySetup(const SetupRequest& request, settings::SettingsStore& store, settings::SecretProtector& protector) {
  bool ok = true;
  for (const SetupChange& change : request.changes) {
    if (!change.value) {
      store.Remove(change.key);
    } else if (change.key == keys::kLoginPassword) {
      if (const auto stored = settings::StoredPasswordForm(protector, *change.value)) {
        store.Save(change.key, *stored);
      } else {
        store.Remove(change.key);
        ok = false;
      }
    } else {
      store.Save(change.key, *change.value);
    }
  }
  // A password the request leaves alone is protected anew: one stored by an
  // older version, whose protection every program of the machine could undo,
  // takes the current one.
  const bool passwordGiven = std::any_of(request.changes.begin(), request.changes.end(),
                                         [](const SetupChange& change) { return change.key == keys::kLoginPassword; });
  const auto stored = store.Read(keys::kLoginPassword);
  if (!passwordGiven && stored) {
    if (const auto plain = settings::UnprotectedPassword(protector, *stored)) {
      if (const auto again = settings::StoredPasswordForm(protector, *plain)) store.Save(keys::kLoginPassword, *again);
    }
  }
  return ok;
}

std::vector<std::string> PolicyNotices(const SetupRequest& request, settings::PolicyOverlay& settings) {
  std::vector<std::string> notices;
  for (const SetupChange& change : request.changes) {
    const auto decided = settings.PolicyValue(change.key);
    if (!decided) continue;
    // Filled by hand: the value may hold backslashes, which FormatMessageText would take as sequences.
    std::string line = texts::kPolicyDecides;
    line.replace(line.find("%1"), 2, change.key);
    line.replace(line.find("%2"), 2, *decided);
    notices.push_back(std::move(line));
  }
  return notices;
}

}  // namespace zeto::svc
