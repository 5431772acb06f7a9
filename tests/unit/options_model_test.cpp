/*
 * Tests OptionsModel, which turns the texts in a key-value store into the values of an options
 * dialog, stores each change when a box is ticked or left, and works out which controls are
 * visible. Each test builds the fixture's fake store, fake protector and Latin-1 code page. It
 * then loads, drives setters and LostFocus handlers, and inspects the fake's values, writes and
 * removals. The model holds the flag optionsLoaded, which stays false while LoadFromStore runs and
 * is true afterwards.
 */
#include "settings/options_model.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace zeto::settings {
namespace {

struct Options : ::testing::Test {
  testing::FakeStore store;
  testing::FakeProtector protector;
  testing::Latin1CodePage codePage;
  bool optionsLoaded = false;
  // Declared after store, protector and optionsLoaded, so those members are constructed before the
  // model is handed them; moving this line above them would hand it unconstructed objects.
  OptionsModel model{store, protector, optionsLoaded};

  void Load() {
    // Runs while optionsLoaded is still false; the flag is raised only after loading has finished.
    model.LoadFromStore(codePage);
    optionsLoaded = true;
  }
  // Keys of the recorded writes in write order; a key written twice appears twice, so tests also
  // catch repeated writes.
  std::vector<std::string> WrittenKeys() const {
    std::vector<std::string> keys;
    for (const auto& write : store.writes) keys.push_back(write.first);
    return keys;
  }
};

TEST_F(Options, FirstRunShowsTheDefaultsAndWritesNothing) {
  Load();
  EXPECT_TRUE(store.writes.empty());
  EXPECT_EQ(model.ProxyName(), "MeinProxy");
  EXPECT_EQ(model.ProxyPort(), "8080");
  EXPECT_EQ(model.Delay(), "0");
  EXPECT_EQ(model.LoginName(), "IhrLoginName");
  // The default is the unscrambled form of a six-digit text; by the scrambling rule of (n - 1) / 4
  // characters, six characters give one.
  EXPECT_EQ(model.LoginPassword(), ScrambleText("470839", false));
  EXPECT_EQ(model.LoginPassword().size(), 1u);
  // The four flags are 0 or 1, so a sum of 0 means every one of them is off.
  EXPECT_EQ(model.AutoUnload() + model.Proxy() + model.Login() + model.UsingLan(), 0);
  EXPECT_FALSE(model.Visibility().proxyChk);
  EXPECT_FALSE(model.Visibility().loginNameTB);
}

TEST_F(Options, LoadingConvertsTheStoredTexts) {
  store.values = {{"AutoUnload", "1"}, {"UseProxy", "1"}, {"ProxyPort", " 3128abc"},   {"LANDelay", "2.5"},
                  {"UseLogin", "1"},   {"LAN", "1"},      {"ProxyName", "proxy.firma"}};
  const auto storedPassword = StoredPasswordForm(protector, "pw");
  store.values["LoginPW"] = *storedPassword;
  Load();
  EXPECT_EQ(model.AutoUnload(), 1);
  // The leading blank is skipped and reading stops at the first non-digit, so " 3128abc" gives
  // "3128", and "2.5" gives "2".
  EXPECT_EQ(model.ProxyPort(), "3128");
  EXPECT_EQ(model.Delay(), "2");
  EXPECT_EQ(model.LoginPassword(), "pw");
  EXPECT_EQ(model.Proxy(), 1);
  EXPECT_EQ(model.Login(), 1);
  EXPECT_TRUE(model.Visibility().loginPasswortTB);
  // Only the automatic end stores what it was just given.
  EXPECT_EQ(WrittenKeys(), std::vector<std::string>{"AutoUnload"});
}

TEST_F(Options, UnexpectedStoredValuesReadLikeMissingOnes) {
  // Values outside 0/1 and texts without digits read as 0. A port of "abc" shows "0", not the 8080
  // that a missing port shows.
  store.values = {{"AutoUnload", "2"}, {"UseProxy", "ja"}, {"ProxyPort", "abc"}, {"LANDelay", "x"}};
  Load();
  EXPECT_EQ(model.AutoUnload(), 0);
  EXPECT_EQ(model.Proxy(), 0);
  EXPECT_EQ(model.ProxyPort(), "0");
  EXPECT_EQ(model.Delay(), "0");
}

TEST_F(Options, ProxyStoredWithoutLanStaysStoredButShowsCleared) {
  store.values = {{"LAN", "0"}, {"UseProxy", "1"}, {"UseLogin", "1"}};
  Load();
  // With LAN off, the proxy and login boxes show cleared while the stored "1"s are left untouched.
  EXPECT_EQ(model.Proxy(), 0);
  EXPECT_EQ(model.Login(), 0);
  EXPECT_EQ(store.values["UseProxy"], "1");
  EXPECT_TRUE(store.writes.empty());
}

TEST_F(Options, ClearingLanCascadesAndStoresEachBox) {
  store.values = {{"LAN", "1"}, {"UseProxy", "1"}, {"UseLogin", "1"}};
  Load();
  // Drops the writes made while loading, so only the cascade's writes are compared.
  store.writes.clear();
  model.SetUsingLan(0);
  const std::vector<std::pair<std::string, std::string>> expected{{"LAN", "0"}, {"UseProxy", "0"}, {"UseLogin", "0"}};
  // Clearing LAN writes LAN first, then each dependent box, in this order.
  EXPECT_EQ(store.writes, expected);
  EXPECT_EQ(model.Visibility(), OptionsVisibility{});

  model.SetUsingLan(1);
  // Ticking LAN again does not bring the proxy back. Only the LAN-level controls reappear; the
  // proxy name box waits for the proxy box to be ticked.
  EXPECT_EQ(model.Proxy(), 0);
  EXPECT_TRUE(model.Visibility().proxyChk);
  EXPECT_TRUE(model.Visibility().delayTB);
  EXPECT_FALSE(model.Visibility().proxyNameTB);
}

TEST_F(Options, TickingStoresAndShowsTheDependentControls) {
  Load();
  model.SetUsingLan(1);
  // Ticked in dependency order: LAN, then proxy, then login.
  model.SetProxy(1);
  model.SetLogin(1);
  EXPECT_EQ(store.values["LAN"], "1");
  EXPECT_EQ(store.values["UseProxy"], "1");
  EXPECT_EQ(store.values["UseLogin"], "1");
  const auto& v = model.Visibility();
  EXPECT_TRUE(v.proxyNameTB && v.proxyPortTB && v.proxyNameCaption && v.proxyPortCaption && v.loginFrame);
  EXPECT_TRUE(v.loginNameTB && v.loginPasswortTB && v.loginPasswordCaption && v.loginNameCaption);
  // Setting the value a box already has runs nothing.
  store.writes.clear();
  // The box already holds 1, so no write happens.
  model.SetProxy(1);
  EXPECT_TRUE(store.writes.empty());
}

TEST_F(Options, PortIsNormalisedWhenTheBoxLosesTheFocus) {
  Load();
  const struct {
    const char* typed;
    const char* result;
  } cases[] = {{"0", "8080"},     {"32768", "8080"}, {"99999999999", "8080"}, {"80", "80"},
               {"08080", "8080"}, {"", "8080"},      {"32767", "32767"},      {"1", "1"}};
  // The same model is reused, so each case starts from the previous result. The table shows the
  // accepted range is 1 to 32767, and that 0, anything above 32767, an overflowing number and an
  // empty box all become 8080. "08080" is read as a number and so becomes "8080".
  for (const auto& c : cases) {
    model.SetProxyPort(c.typed);
    model.ProxyPortLostFocus();
    EXPECT_EQ(model.ProxyPort(), c.result) << c.typed;
    EXPECT_EQ(store.values["ProxyPort"], c.result) << c.typed;
  }
}

TEST_F(Options, TextsAreStoredTrimmedButKeptAsTyped) {
  Load();
  model.SetProxyName("  proxy.firma  ");
  model.ProxyNameLostFocus();
  EXPECT_EQ(store.values["ProxyName"], "proxy.firma");
  EXPECT_EQ(model.ProxyName(), "  proxy.firma  ");
  model.SetLoginName(" ich ");
  model.LoginNameLostFocus();
  EXPECT_EQ(store.values["LoginName"], "ich");
  model.SetDelay("");
  model.DelayLostFocus();
  // An empty delay becomes "0" in the box as well as in the store, unlike the texts, which keep
  // their typed blanks.
  EXPECT_EQ(model.Delay(), "0");
  EXPECT_EQ(store.values["LANDelay"], "0");
}

TEST_F(Options, PasswordIsStoredProtectedEachTime) {
  Load();
  model.SetLoginPassword(" ge:heim@ ");
  model.LoginPasswordLostFocus();
  const std::string stored = store.values["LoginPW"];
  // The stored text starts with the protector's prefix, so it is never the plain password.
  EXPECT_EQ(stored.rfind("DPAPI:", 0), 0u);
  EXPECT_EQ(PlainPassword(protector, codePage, stored), " ge:heim@ ");
  // Leaving the box again stores it afresh, without an edit.
  store.writes.clear();
  model.LoginPasswordLostFocus();
  EXPECT_EQ(WrittenKeys(), std::vector<std::string>{"LoginPW"});
}

// The protector fails only after loading, so the older password is read first and then cannot be
// replaced by a protected new one.
TEST_F(Options, PasswordThatCannotBeProtectedRemovesTheOlderOne) {
  store.values["LoginPW"] = *StoredPasswordForm(protector, "alt");
  Load();
  ASSERT_EQ(model.LoginPassword(), "alt");
  protector.fail = true;
  model.SetLoginPassword("neu");
  model.LoginPasswordLostFocus();
  // Neither readable nor the older password, which would come back at the next start.
  EXPECT_EQ(store.values.count("LoginPW"), 0u);
  EXPECT_EQ(store.removals, std::vector<std::string>{"LoginPW"});
  EXPECT_TRUE(store.writes.empty());
}

// Each case resets the store and the fake's records, but the model is shared across cases. The
// protector fails only during LoadFromStore, which makes both kinds of entry unreadable at load
// time while later protection succeeds.
TEST_F(Options, UnreadableStoredPasswordStaysUntilTheUserTypesOne) {
  const auto otherUsers = *StoredPasswordForm(protector, "alt");
  const struct {
    const char* name;
    std::string stored;
  } cases[] = {{"protected for someone else", otherUsers}, {"damaged", "DPAPI:zz"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.values = {{"LoginPW", c.stored}};
    store.writes.clear();
    store.removals.clear();
    protector.fail = true;
    model.LoadFromStore(codePage);
    optionsLoaded = true;
    protector.fail = false;
    EXPECT_EQ(model.LoginPassword(), "");

    // Entering and leaving the box keeps what is stored.
    model.SetLoginPassword("");
    model.LoginPasswordLostFocus();
    EXPECT_EQ(store.values["LoginPW"], c.stored);
    EXPECT_TRUE(store.writes.empty() && store.removals.empty());

    // Typing replaces it, even a password typed and deleted again.
    model.SetLoginPassword("n");
    model.SetLoginPassword("");
    model.LoginPasswordLostFocus();
    EXPECT_EQ(PlainPassword(protector, codePage, store.values["LoginPW"]), "");
  }
}

TEST_F(Options, NumberBoxesTakeDigitsAndBackspaceOnly) {
  // Accepts the digits '0' to '9' and code 8 (backspace), and nothing else.
  for (unsigned c = '0'; c <= '9'; ++c) EXPECT_TRUE(OptionsModel::IsAcceptedNumberKey(c));
  EXPECT_TRUE(OptionsModel::IsAcceptedNumberKey(8));
  for (unsigned c : {'a', '-', ' ', '.', '+'}) EXPECT_FALSE(OptionsModel::IsAcceptedNumberKey(c));
}

TEST_F(Options, AutoStartChangesRunTheRegistration) {
  int registrations = 0;
  // The handler counts each change: the second SetAutoStart(1) changes nothing, so three calls
  // give two registrations.
  model.SetAutoStartHandler([&] { ++registrations; });
  model.SetAutoStart(1);
  model.SetAutoStart(1);
  model.SetAutoStart(0);
  EXPECT_EQ(registrations, 2);
}

}  // namespace
}  // namespace zeto::settings
