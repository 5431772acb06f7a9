/*
 * Converts the proxy password between its stored forms. ScrambleText hides each byte in a
 * four-digit hex group with random filler nibbles and appends the 16-bit key. Unscrambling reads
 * that key from the last four digits and recovers each byte from the middle two digits of its
 * group. StoredPasswordForm hex-encodes what a SecretProtector returns behind kProtectedPrefix,
 * and UnprotectedPassword reverses that. PlainPassword picks between the two readings by the
 * prefix and passes unscrambled bytes through the ANSI code page to UTF-8.
 */
#include "settings/password_scrambling.h"

#include <chrono>
#include <memory>
#include <random>

#include "support/number_conversions.h"

namespace zeto::settings {

namespace {

// The key byte for 1-based position p: key / 2^(p mod 8), rounded half to
// even, low 8 bits.
unsigned KeyByte(std::uint32_t key, std::size_t position) {
  // The divisor 1u << (position % 8) runs from 1 to 128, so positions 8, 16 and so on use the key
  // undivided. Example: key 1000 at position 3 gives 1000 / 8 = 125; at position 4 it gives 62.5,
  // which rounds to 62.
  const double quotient = static_cast<double>(key) / static_cast<double>(1u << (position % 8));
  return static_cast<unsigned>(static_cast<std::uint32_t>(RoundHalfEven(quotient)) & 0xFFu);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads hex digits until the first character that is not one; none give 0.
std::uint32_t ReadHex(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    const int digit = HexValue(c);
    // A non-hex character ends the number, so "1G" reads as 1; this is why unscrambling accepts
    // any text.
    if (digit < 0) break;
    value = value * 16u + static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::string HexOfBytes(std::string_view bytes) {
  std::string text;
  for (char byte : bytes) text += HexDigits(static_cast<unsigned char>(byte), 2);
  return text;
}

std::optional<std::string> BytesOfHex(std::string_view text) {
  // An odd length or any non-hex digit refuses the whole text rather than decoding part of it.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

}  // namespace

std::string HexDigits(std::uint32_t value, int width) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), digits[value % 16u]);
    value /= 16u;
  } while (value != 0);
  // Padding only widens: a value needing more digits keeps them all, so HexDigits(0x12345, 4)
  // gives "12345".
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  return text;
}

RandomSource TimeSeededRandom() {
  const auto sinceMidnight = std::chrono::system_clock::now().time_since_epoch() % std::chrono::hours(24);
  auto engine = std::make_shared<std::mt19937>(
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(sinceMidnight).count()));
  // Copies of the returned function share one engine, so every draw advances the same sequence;
  // the seed is microseconds into the current day of the system clock.
  return [engine](int maxInclusive) { return std::uniform_int_distribution<int>(0, maxInclusive)(*engine); };
}

std::string ScrambleText(std::string_view text, bool scramble, const RandomSource& random) {
  std::string result;
  if (scramble) {
    // A key of 0 to 65535 always fits the four trailing hex digits.
    const auto key = static_cast<std::uint32_t>(random(65535));
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned code = static_cast<unsigned char>(text[i]);
      const unsigned payload = code ^ KeyByte(key, i + 1);
      const auto high = static_cast<unsigned>(random(15));
      const auto low = static_cast<unsigned>(random(15));
      // The payload is at most 255, so payload * 16 fills the middle two digits and the random
      // nibbles fill the outer ones. Example: code 0x41 xor key byte 0x7D gives 0x3C, and with
      // fillers 9 and 2 the group is 93C2.
      result += HexDigits(high * 4096u + payload * 16u + low, 4);
    }
    result += HexDigits(key, 4);
    return result;
  }

  // Fewer than four digits cannot hold a key, so the result is empty.
  if (text.size() < 4) return result;
  const std::uint32_t key = ReadHex(text.substr(text.size() - 4)) & 0xFFFFu;
  // Groups start at offsets 1, 5, 9, ... (1-based) up to length - 4, so the
  // last group may overlap the key.
  for (std::size_t offset = 0; offset + 5 <= text.size(); offset += 4) {
    const std::uint32_t group = ReadHex(text.substr(offset, 4));
    const unsigned payload = (group & 0xFF0u) / 16u;
    // result.size() + 1 is the 1-based position of the byte being recovered, matching i + 1 when
    // scrambling, so the same key byte undoes the XOR.
    result += static_cast<char>(payload ^ KeyByte(key, result.size() + 1));
  }
  return result;
}

std::optional<std::string> StoredPasswordForm(SecretProtector& protector, std::string_view plain) {
  auto protectedBytes = protector.Protect(plain);
  if (!protectedBytes) return std::nullopt;
  return std::string(kProtectedPrefix) + HexOfBytes(*protectedBytes);
}

std::optional<std::string> UnprotectedPassword(SecretProtector& protector, std::string_view stored) {
  const std::string_view prefix(kProtectedPrefix);
  // Without the prefix the text is not a protected form, and nothing is returned instead of trying
  // to unscramble it.
  if (stored.substr(0, prefix.size()) != prefix) return std::nullopt;
  const auto bytes = BytesOfHex(stored.substr(prefix.size()));
  if (!bytes) return std::nullopt;
  return protector.Unprotect(*bytes);
}

std::optional<std::string> PlainPassword(SecretProtector& protector, AnsiCodePage& codePage, std::string_view stored) {
  if (stored.substr(0, std::string_view(kProtectedPrefix).size()) == kProtectedPrefix) {
    return UnprotectedPassword(protector, stored);
  }
  // Unscrambling yields 8-bit ANSI codes; the code page turns them into the program's UTF-8.
  return codePage.ToUtf8(ScrambleText(stored, false));
}

}  // namespace zeto::settings
