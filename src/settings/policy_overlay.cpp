/*
 * Reads a setting from the policy where the policy decides it, else from the local store.
 */
#include "settings/policy_overlay.h"

#include <algorithm>

#include "support/text_helpers.h"

namespace zeto::settings {

std::optional<std::string> PolicyOverlay::PolicyValue(const std::string& key) {
  const bool mayDecide =
      std::any_of(policyValues_.begin(), policyValues_.end(), [&key](const char* name) { return key == name; });
  if (!mayDecide) return std::nullopt;
  auto value = policy_.Read(key);
  // A missing or blank policy text leaves the value to the local store.
  if (!value || TrimBlanks(*value).empty()) return std::nullopt;
  return value;
}

std::optional<std::string> PolicyOverlay::Read(const std::string& key) {
  if (auto value = PolicyValue(key)) return value;
  return local_.Read(key);
}

}  // namespace zeto::settings
