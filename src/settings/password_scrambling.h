// The scrambled form in which older versions stored the proxy password, and
// the protected form the program stores it in now.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/ansi_code_page.h"

namespace zeto::settings {

// Upper-case hexadecimal digits of `value`, padded with "0" to `width`.
std::string HexDigits(std::uint32_t value, int width);

// Draws a whole number from 0 to `maxInclusive`.
using RandomSource = std::function<int(int maxInclusive)>;

// A generator seeded from the current time of day.
RandomSource TimeSeededRandom();

// With `scramble` set: `text` (8-bit ANSI codes) to its scrambled form of
// 4 x (n + 1) hex digits. Clear: a scrambled form back to the plain text;
// any input yields some result.
std::string ScrambleText(std::string_view text, bool scramble, const RandomSource& random = TimeSeededRandom());

// Per-user protection of a secret by the system (DPAPI on Windows).
class SecretProtector {
 public:
  virtual ~SecretProtector() = default;
  virtual std::optional<std::string> Protect(std::string_view plain) = 0;
  virtual std::optional<std::string> Unprotect(std::string_view protectedBytes) = 0;
};

// Marks the protected form; hex digits never start like this, so a scrambled
// text is never mistaken for it.
inline constexpr const char* kProtectedPrefix = "DPAPI:";

// The text to store for `plain`; nothing when the system cannot protect it
// (the password is then not stored at all rather than stored readable).
std::optional<std::string> StoredPasswordForm(SecretProtector& protector, std::string_view plain);

// The plain password for a stored text: the protected form is unprotected,
// anything else is unscrambled. Nothing when a protected form cannot be
// unprotected (another user's, or damaged).
std::optional<std::string> PlainPassword(SecretProtector& protector, AnsiCodePage& codePage, std::string_view stored);

// The password of a stored protected form; nothing for any other text or when
// it cannot be unprotected.
std::optional<std::string> UnprotectedPassword(SecretProtector& protector, std::string_view stored);

}  // namespace zeto::settings
