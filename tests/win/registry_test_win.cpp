#include <gtest/gtest.h>

#include <string>

#include "settings/registry_store_win.h"
#include "settings/registry_win.h"

namespace zeto::win {
namespace {

// A key of its own below the current user, removed again after each test.
class Registry : public ::testing::Test {
 protected:
  const std::wstring subKey = L"Software\\MERVAN Software\\ZETO-Adaptertest-" + std::to_wstring(GetCurrentProcessId());

  void Set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, subKey.c_str(), name, type, data, bytes), ERROR_SUCCESS);
  }
  void SetText(const wchar_t* name, DWORD type, const std::wstring& text) {
    Set(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, subKey.c_str()); }
};

TEST_F(Registry, TypedReadsTakeOnlyTheTypesAsked) {
  SetText(L"Text", REG_SZ, L"Größe 12");
  SetText(L"Path", REG_EXPAND_SZ, L"%SystemRoot%\\x");
  const DWORD number = 1;
  Set(L"Number", REG_DWORD, &number, sizeof number);
  Set(L"Unterminated", REG_SZ, L"abc", 3 * sizeof(wchar_t));
  const DWORD strings = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;

  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, subKey, L"Text", strings), L"Größe 12");
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, subKey, L"Path", strings), L"%SystemRoot%\\x");  // not expanded
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, subKey, L"Unterminated", strings), L"abc");
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, subKey, L"Number", strings), std::nullopt);
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, subKey, L"Missing", strings), std::nullopt);
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, subKey + L"\\Missing", L"Text", strings), std::nullopt);
  // Any type: the bytes as characters, as the autostart registration reads.
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, subKey, L"Number", RRF_RT_ANY), std::wstring(L"\x0001\x0000", 2));
}

TEST_F(Registry, TextsLongerThanAFirstGuessAreReadWhole) {
  const std::wstring longText(20000, L'x');
  SetText(L"Long", REG_SZ, longText);
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, subKey, L"Long", RRF_RT_REG_SZ), longText);
}

TEST(SettingsStore, SavesReadsAndRemovesAValue) {
  RegistrySettingsStore store;
  const std::string name = "AdapterTest-" + std::to_string(GetCurrentProcessId());
  store.Save(name, "DPAPI:01AB ä");
  EXPECT_EQ(store.Read(name), "DPAPI:01AB ä");
  store.Remove(name);
  EXPECT_EQ(store.Read(name), std::nullopt);
  store.Remove(name);  // a missing value is no failure
}

// A policy key is read as the policy editor writes it (texts) and as other
// tools may (numbers); a missing key has no values, and a key changed after
// the source was made is read as it is now.
TEST_F(Registry, PolicySourceReadsTextsAndNumbers) {
  SetText(L"TimeServer", REG_SZ, L"127.0.0.1:8123");
  SetText(L"ProxyName", REG_EXPAND_SZ, L"%PROXY%");
  const DWORD hours = 12;
  Set(L"Intervall", REG_DWORD, &hours, sizeof hours);
  const unsigned char bytes[] = {1, 2};
  Set(L"LAN", REG_BINARY, bytes, sizeof bytes);

  RegistryPolicySource policy(HKEY_CURRENT_USER, subKey);
  EXPECT_EQ(policy.Read("TimeServer"), "127.0.0.1:8123");
  EXPECT_EQ(policy.Read("ProxyName"), "%PROXY%");
  EXPECT_EQ(policy.Read("Intervall"), "12");
  EXPECT_EQ(policy.Read("LAN"), std::nullopt);
  EXPECT_EQ(policy.Read("LANDelay"), std::nullopt);
  SetText(L"TimeServer", REG_SZ, L"127.0.0.1:8124");
  EXPECT_EQ(policy.Read("TimeServer"), "127.0.0.1:8124");

  RegistryPolicySource missing(HKEY_CURRENT_USER, subKey + L"\\Missing");
  EXPECT_EQ(missing.Read("TimeServer"), std::nullopt);
}

}  // namespace
}  // namespace zeto::win
