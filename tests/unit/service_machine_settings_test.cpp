/*
 * Tests how the service reads machine settings from a store, how setup arguments are checked and
 * written, and how a group policy overlay wins over the local values. Loading falls back to
 * defaults for missing, empty or out-of-range values and uses a password only in its protected
 * form. ParseSetupArguments checks names and values and fills a SetupRequest's changes or its
 * error; ApplySetup then writes the changes and, as the tests require, protects a stored password
 * anew. PolicyNotices names the requested settings that a policy decides.
 */
#include <gtest/gtest.h>

#include <map>

#include "fakes.h"
#include "service/machine_settings.h"
#include "settings/options_model.h"

namespace zeto::svc {
namespace {

// A fresh FakeProtector on each load, so the tests rely on a password protected by one fake being
// readable by another.
MachineSettings Load(settings::SettingsStore& store) {
  testing::FakeProtector protector;
  return LoadMachineSettings(store, protector);
}

TEST(MachineSettings, DefaultsWithAnEmptyKey) {
  testing::FakeStore store;
  const MachineSettings settings = Load(store);
  EXPECT_EQ(settings.timeServer, "");
  EXPECT_EQ(settings.schedule.intervalHours, 24);
  EXPECT_TRUE(settings.schedule.lan);
  EXPECT_EQ(settings.schedule.lanDelayMinutes, 0);
  EXPECT_FALSE(settings.UseProxy());
  EXPECT_FALSE(settings.UseLogin());
}

// Surrounding spaces are trimmed; zero, out of range, fractions, words, empty text and a number
// too large for an int all give the default of 24.
TEST(MachineSettings, IntervalIsAWholeNumberOfHoursFromOneTo168) {
  const struct {
    const char* text;
    int hours;
  } cases[] = {{"1", 1},   {"168", 168}, {" 12 ", 12},  {"0", 24}, {"169", 24},
               {"-5", 24}, {"1.5", 24},  {"zwölf", 24}, {"", 24},  {"99999999999", 24}};
  for (const auto& c : cases) EXPECT_EQ(IntervalHoursFromText(c.text), c.hours) << c.text;
}

TEST(MachineSettings, ProxyAndLoginOnlyWithANameAndOnlyAProtectedPassword) {
  testing::FakeStore store;
  testing::FakeProtector protector;
  // The name is trimmed, and a port above 65535 falls back to 8080.
  store.values = {{"ProxyName", " proxy.firma.local "}, {"ProxyPort", "65536"}, {"LoginName", "zeit"}};
  store.values["LoginPW"] = *settings::StoredPasswordForm(protector, "Geheim:@//1");
  MachineSettings settings = Load(store);
  EXPECT_TRUE(settings.UseLogin());
  EXPECT_EQ(settings.proxyName, "proxy.firma.local");
  EXPECT_EQ(settings.proxyPort, "8080");
  EXPECT_EQ(settings.password, "Geheim:@//1");

  // A password written there readable (by hand) is not used.
  store.values["LoginPW"] = "Geheim";
  EXPECT_EQ(Load(store).password, "");
  // A login without a proxy is no login.
  store.values.erase("ProxyName");
  EXPECT_FALSE(Load(store).UseLogin());
}

// A stored LAN value means the same to the service as to the program's options.
TEST(MachineSettings, ReadsTheLanFlagAsTheProgramDoes) {
  const struct {
    const char* text;
    bool on;
  } cases[] = {{"1", true},    {"0", false},   {"00", false}, {"01", true},  {" 1", true},
               {"1.4", true},  {"1abc", true}, {"2", false},  {"-1", false}, {"1.5", false},
               {"0.5", false}, {"ja", false},  {"", false},   {" ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::FakeStore store;
    store.values["LAN"] = c.text;
    EXPECT_EQ(Load(store).schedule.lan, c.on);
    testing::FakeProtector protector;
    testing::Latin1CodePage codePage;
    const bool loaded = false;
    settings::OptionsModel program(store, protector, loaded);
    program.LoadFromStore(codePage);
    // UsingLan gives a number, so on means exactly 1.
    EXPECT_EQ(program.UsingLan() == 1, c.on);
  }
}

// Leading zeros are dropped before storing, and the stored "0" reads back as LAN off.
TEST(SetupArguments, StoresNumbersAsPlainDigits) {
  testing::FakeStore store;
  testing::FakeProtector protector;
  ASSERT_TRUE(
      ApplySetup(ParseSetupArguments({"LAN=00", "LANDelay=09", "Intervall=012", "ProxyPort=03128"}), store, protector));
  EXPECT_EQ(store.values["LAN"], "0");
  EXPECT_EQ(store.values["LANDelay"], "9");
  EXPECT_EQ(store.values["Intervall"], "12");
  EXPECT_EQ(store.values["ProxyPort"], "3128");
  EXPECT_FALSE(Load(store).schedule.lan);
}

// Setting names are matched regardless of case ("intervall"), values are trimmed, and an empty
// value removes its key, as ProxyName does. The password is stored with the DPAPI: prefix and
// without its plain text.
TEST(SetupArguments, StoresValidValuesRemovesEmptyOnesAndRefusesTheRest) {
  testing::FakeStore store;
  testing::FakeProtector protector;
  store.values["ProxyName"] = "alt";
  const SetupRequest request =
      ParseSetupArguments({"TimeServer=zeit.firma.local:8080", "intervall=12", "LAN=0", "LANDelay=3",
                           "ProxyName=", "ProxyPort=54997", "LoginName= zeit ", "Passwort= mit Blank"});
  ASSERT_EQ(request.error, "");
  ASSERT_TRUE(ApplySetup(request, store, protector));
  EXPECT_EQ(store.values["TimeServer"], "zeit.firma.local:8080");
  EXPECT_EQ(store.values["Intervall"], "12");
  EXPECT_EQ(store.values["LAN"], "0");
  EXPECT_EQ(store.values["LANDelay"], "3");
  EXPECT_EQ(store.values["ProxyPort"], "54997");  // any TCP port
  EXPECT_EQ(store.values.count("ProxyName"), 0u);
  EXPECT_EQ(store.values["LoginName"], "zeit");
  EXPECT_EQ(store.values["LoginPW"].rfind("DPAPI:", 0), 0u);
  EXPECT_EQ(store.values["LoginPW"].find("Blank"), std::string::npos);
  // A list of servers is stored exactly as given, separators and spaces included.
  const SetupRequest list = ParseSetupArguments({"TimeServer=127.0.0.1:8001; https://127.0.0.2;127.0.0.3:81"});
  ASSERT_EQ(list.error, "");
  ASSERT_TRUE(ApplySetup(list, store, protector));
  EXPECT_EQ(store.values["TimeServer"], "127.0.0.1:8001; https://127.0.0.2;127.0.0.3:81");

  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } refused[] = {
      {{}, nullptr},
      {{"Intervall=0"}, "Ungültige Einstellung: Intervall=0"},
      {{"Intervall=169"}, "Ungültige Einstellung: Intervall=169"},
      {{"Intervall=1,5"}, "Ungültige Einstellung: Intervall=1,5"},
      {{"LAN=2"}, "Ungültige Einstellung: LAN=2"},
      {{"LANDelay=10"}, "Ungültige Einstellung: LANDelay=10"},
      {{"ProxyPort=0"}, "Ungültige Einstellung: ProxyPort=0"},
      {{"ProxyPort=65536"}, "Ungültige Einstellung: ProxyPort=65536"},
      {{"TimeServer=a", "Zeit=b"}, "Unbekannte Einstellung: Zeit"},
      {{"TimeServer"}, "Unbekannte Einstellung: TimeServer"},
      // Names that could end the quotes of a command line or break a log line.
      {{"TimeServer=zeit\" LAN=1"}, "Ungültige Einstellung: TimeServer"},
      {{"TimeServer=zeit\nLAN"}, "Ungültige Einstellung: TimeServer"},
      {{"ProxyName=proxy\\"}, "Ungültige Einstellung: ProxyName"},
      {{"TimeServer=" + std::string(513, 'a')}, "Ungültige Einstellung: TimeServer"},
      // The service's list of up to 8 time servers.
      {{"TimeServer=a;b;c;d;e;f;g;h;i"}, "Ungültige Einstellung: TimeServer (mehr als 8 Zeitdienste)"},
      {{"TimeServer=a;;b"}, "Ungültige Einstellung: TimeServer (leerer Eintrag in der Liste)"},
  };
  for (const auto& c : refused) {
    const SetupRequest bad = ParseSetupArguments(c.arguments);
    EXPECT_TRUE(bad.changes.empty());
    if (c.error)
      EXPECT_EQ(bad.error, c.error);
    else
      EXPECT_FALSE(bad.error.empty());
  }
}

// When protecting fails, ApplySetup returns false and the old password is removed rather than
// kept.
TEST(SetupArguments, APasswordThatCannotBeProtectedIsRemoved) {
  testing::FakeStore store;
  testing::FakeProtector protector;
  store.values["LoginPW"] = *settings::StoredPasswordForm(protector, "alt");
  protector.fail = true;
  EXPECT_FALSE(ApplySetup(ParseSetupArguments({"Passwort=neu"}), store, protector));
  EXPECT_EQ(store.values.count("LoginPW"), 0u);
}

// Reads what an older version's protection made ("O" and the text reversed)
// besides its own.
class OlderFormProtector : public testing::FakeProtector {
 public:
  // A value starting with 'O' holds the text reversed after that letter; the reverse copy stops
  // one short of rend, dropping the 'O': "Ocba" gives "abc".
  std::optional<std::string> Unprotect(std::string_view bytes) override {
    if (!bytes.empty() && bytes[0] == 'O') return std::string(bytes.rbegin(), bytes.rend() - 1);
    return FakeProtector::Unprotect(bytes);
  }
};

// A save that changes only the interval still rewrites LoginPW in the current protected form, and
// loading reads it back.
TEST(SetupArguments, AnySaveProtectsAStoredPasswordAnew) {
  testing::FakeStore store;
  OlderFormProtector protector;
  store.values["LoginPW"] = "DPAPI:4f746c61";  // "alt" in the older form
  ASSERT_TRUE(ApplySetup(ParseSetupArguments({"Intervall=6"}), store, protector));
  EXPECT_EQ(store.values["LoginPW"], *settings::StoredPasswordForm(protector, "alt"));
  EXPECT_EQ(Load(store).password, "alt");
}

// The machine's policy wins value by value; a value it holds is read as the
// local one would be, so an interval outside 1 to 168 hours means 24 hours,
// as it would locally, and not the local setting.
TEST(MachinePolicy, EachValueThePolicyHoldsWinsOverTheLocalOne) {
  const std::map<std::string, std::string> local = {
      {"TimeServer", "127.0.0.1:9"}, {"Intervall", "12"},   {"LAN", "1"},         {"LANDelay", "5"},
      {"ProxyName", "lokal.proxy"},  {"ProxyPort", "3128"}, {"LoginName", "zeit"}};
  // Time server, interval, LAN rule and delay, proxy and port, login.
  const auto summary = [](const MachineSettings& settings) {
    return settings.timeServer + " " + std::to_string(settings.schedule.intervalHours) + "h " +
           (settings.schedule.lan ? "LAN+" : "LAN-") + std::to_string(settings.schedule.lanDelayMinutes) + " " +
           settings.proxyName + ":" + settings.proxyPort + " " + settings.loginName;
  };
  const struct {
    const char* what;
    std::map<std::string, std::string> policy;
    const char* settings;
  } cases[] = {
      {"no policy", {}, "127.0.0.1:9 12h LAN+5 lokal.proxy:3128 zeit"},
      {"every value",
       {{"TimeServer", "127.0.0.1:8123;127.0.0.2:8123"},
        {"Intervall", "6"},
        {"LAN", "0"},
        {"LANDelay", "2"},
        {"ProxyName", "127.0.0.1"},
        {"ProxyPort", "8888"}},
       "127.0.0.1:8123;127.0.0.2:8123 6h LAN-2 127.0.0.1:8888 zeit"},
      {"time server alone", {{"TimeServer", "https://127.0.0.1"}}, "https://127.0.0.1 12h LAN+5 lokal.proxy:3128 zeit"},
      {"interval 0", {{"Intervall", "0"}}, "127.0.0.1:9 24h LAN+5 lokal.proxy:3128 zeit"},
      {"interval 500", {{"Intervall", "500"}}, "127.0.0.1:9 24h LAN+5 lokal.proxy:3128 zeit"},
      {"interval no number", {{"Intervall", "zwölf"}}, "127.0.0.1:9 24h LAN+5 lokal.proxy:3128 zeit"},
      {"delay 10, port 0", {{"LANDelay", "10"}, {"ProxyPort", "0"}}, "127.0.0.1:9 12h LAN+0 lokal.proxy:8080 zeit"},
      // Empty values (a box left empty) decide nothing.
      {"empty values",
       {{"TimeServer", ""}, {"Intervall", ""}, {"LAN", " "}},
       "127.0.0.1:9 12h LAN+5 lokal.proxy:3128 zeit"},
  };
  for (const auto& c : cases) {
    testing::FakePolicy policy;
    policy.values = c.policy;
    testing::FakeStore store;
    store.values = local;
    settings::PolicyOverlay overlay = MachineSettingsWithPolicy(policy, store);
    EXPECT_EQ(summary(Load(overlay)), c.settings) << c.what;
  }
}

// The proxy's login never comes from a policy, which every user may read.
TEST(MachinePolicy, TheLoginIsAlwaysTheLocalOne) {
  testing::FakeProtector protector;
  testing::FakePolicy policy;
  policy.values = {{"ProxyName", "127.0.0.1"},
                   {"LoginName", "richtlinie"},
                   {"LoginPW", *settings::StoredPasswordForm(protector, "Richtlinie")}};
  testing::FakeStore store;
  store.values = {{"LoginName", "zeit"}, {"LoginPW", *settings::StoredPasswordForm(protector, "Geheim")}};
  settings::PolicyOverlay overlay = MachineSettingsWithPolicy(policy, store);
  const MachineSettings settings = LoadMachineSettings(overlay, protector);
  EXPECT_TRUE(settings.UseLogin());
  EXPECT_EQ(settings.loginName, "zeit");
  EXPECT_EQ(settings.password, "Geheim");
}

// A notice is expected for each requested setting whose policy value is not empty, with that
// value, even when the request clears the local one, as for ProxyPort. Intervall is not named
// because its policy value is empty, LoginName because login never comes from a policy, and LAN
// because the policy does not hold it.
TEST(MachinePolicy, EinrichtenStoresTheValuesAndNamesThoseAPolicyDecides) {
  testing::FakePolicy policy;
  policy.values = {{"TimeServer", "127.0.0.1:8123"},
                   {"Intervall", ""},  // decides nothing
                   {"ProxyPort", "8888"},
                   {"LoginName", "richtlinie"}};
  testing::FakeStore store;
  testing::FakeProtector protector;
  const SetupRequest request =
      ParseSetupArguments({"TimeServer=127.0.0.1:9", "Intervall=6", "ProxyPort=", "LoginName=zeit", "LAN=0"});
  ASSERT_EQ(request.error, "");
  ASSERT_TRUE(ApplySetup(request, store, protector));
  EXPECT_EQ(store.values["TimeServer"], "127.0.0.1:9");

  settings::PolicyOverlay overlay = MachineSettingsWithPolicy(policy, store);
  EXPECT_EQ(PolicyNotices(request, overlay),
            (std::vector<std::string>{
                "Hinweis: TimeServer wird durch eine Gruppenrichtlinie festgelegt (127.0.0.1:8123); der lokale Wert "
                "gilt erst ohne Richtlinie.",
                "Hinweis: ProxyPort wird durch eine Gruppenrichtlinie festgelegt (8888); der lokale Wert gilt erst "
                "ohne Richtlinie."}));
  // The policy's value as it stands: not read as a message text would be.
  policy.values["TimeServer"] = R"(https://zeit\firma %1)";
  EXPECT_EQ(PolicyNotices(ParseSetupArguments({"timeserver=x"}), overlay),
            std::vector<std::string>{R"(Hinweis: TimeServer wird durch eine Gruppenrichtlinie festgelegt )"
                                     R"((https://zeit\firma %1); der lokale Wert gilt erst ohne Richtlinie.)"});
  EXPECT_TRUE(PolicyNotices(ParseSetupArguments({"Intervall=3", "Passwort=x"}), overlay).empty());
}

}  // namespace
}  // namespace zeto::svc
