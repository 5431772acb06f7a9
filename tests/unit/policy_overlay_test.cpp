/*
 * Tests PolicyOverlay, which reads a value from the policy source when it is one of the names the
 * overlay was given and the policy holds non-blank text, and otherwise from the local store. Save
 * and Remove reach only the local store. ProgramSettingsWithPolicy builds such an overlay for the
 * program, with the time server as the value the policy may decide.
 */
#include "settings/policy_overlay.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace zeto::settings {
namespace {

// The only names this overlay may take from the policy; any other name is read from the local
// store alone.
constexpr const char* kDecided[] = {"TimeServer", "Intervall"};

TEST(PolicyOverlay, APolicyValueWinsAndOtherwiseTheLocalOneCounts) {
  const struct {
    const char* what;
    std::optional<std::string> policy;
    std::optional<std::string> local;
    std::optional<std::string> read;
    // fromPolicy tells whether PolicyValue reports the policy's text; read is what Read returns.
    bool fromPolicy;
  } cases[] = {
      {"policy and local", "127.0.0.1:8123", "127.0.0.1:9", "127.0.0.1:8123", true},
      {"policy alone", "127.0.0.1:8123", std::nullopt, "127.0.0.1:8123", true},
      {"local alone", std::nullopt, "127.0.0.1:9", "127.0.0.1:9", false},
      {"neither", std::nullopt, std::nullopt, std::nullopt, false},
      // An empty box in the editor decides nothing.
      {"empty policy", "", "127.0.0.1:9", "127.0.0.1:9", false},
      {"blank policy", "   ", std::nullopt, std::nullopt, false},
      // Any other text is the value, read as it stands.
      {"policy with blanks", " zeit.firma.local ", "127.0.0.1:9", " zeit.firma.local ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh fakes for each case, so no value or count carries over from the previous case.
    testing::FakePolicy policy;
    testing::FakeStore local;
    if (c.policy) policy.values["TimeServer"] = *c.policy;
    if (c.local) local.values["TimeServer"] = *c.local;
    PolicyOverlay overlay(policy, local, kDecided);
    EXPECT_EQ(overlay.Read("TimeServer"), c.read);
    EXPECT_EQ(overlay.PolicyValue("TimeServer").has_value(), c.fromPolicy);
    if (c.fromPolicy) {
      // PolicyValue hands back the policy text unchanged, blanks included.
      EXPECT_EQ(overlay.PolicyValue("TimeServer"), c.policy);
    }
  }
}

TEST(PolicyOverlay, OnlyTheNamedValuesComeFromThePolicyAndEveryChangeGoesToTheLocalStore) {
  testing::FakePolicy policy;
  testing::FakeStore local;
  policy.values = {{"TimeServer", "127.0.0.1:8123"}, {"LoginPW", "aus der Richtlinie"}};
  local.values = {{"TimeServer", "127.0.0.1:9"}, {"LoginPW", "lokal"}};
  PolicyOverlay overlay(policy, local, kDecided);

  EXPECT_EQ(overlay.Read("LoginPW"), "lokal");
  EXPECT_EQ(overlay.PolicyValue("LoginPW"), std::nullopt);
  // reads counts the fake's lookups. Zero proves that LoginPW, which is not in kDecided, never
  // reaches the policy.
  EXPECT_EQ(policy.reads, 0) << "a value no policy may decide is not even looked up";

  overlay.Save("TimeServer", "127.0.0.1:10");
  overlay.Remove("Intervall");
  EXPECT_EQ(local.writes, (std::vector<std::pair<std::string, std::string>>{{"TimeServer", "127.0.0.1:10"}}));
  EXPECT_EQ(local.removals, std::vector<std::string>{"Intervall"});
  // Saving through the overlay leaves the policy's own value as it was.
  EXPECT_EQ(policy.values.at("TimeServer"), "127.0.0.1:8123");
  // Stored, but the policy still decides; once it is gone, the stored value counts.
  EXPECT_EQ(overlay.Read("TimeServer"), "127.0.0.1:8123");
  // The overlay consults the policy on each Read, so removing the policy value makes the saved
  // local value show at once.
  policy.values.erase("TimeServer");
  EXPECT_EQ(overlay.Read("TimeServer"), "127.0.0.1:10");
}

TEST(PolicyOverlay, TheProgramsPolicyDecidesItsTimeServerOnly) {
  testing::FakePolicy policy;
  testing::FakeStore local;
  policy.values = {{keys::kTimeServer, "127.0.0.1:8123"}, {keys::kProxyName, "127.0.0.1"}};
  PolicyOverlay overlay = ProgramSettingsWithPolicy(policy, local);
  EXPECT_EQ(GetAppSetting(overlay, keys::kTimeServer, ""), "127.0.0.1:8123");
  // The policy's proxy name is ignored and the local store is empty, so the caller's default comes
  // back.
  EXPECT_EQ(GetAppSetting(overlay, keys::kProxyName, defaults::kProxyName), defaults::kProxyName);
}

}  // namespace
}  // namespace zeto::settings
