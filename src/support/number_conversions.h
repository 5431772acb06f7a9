// Number conversions with the rules the program's stored texts and replies
// were written with: "the number a text begins with" and rounding halves to
// the even neighbour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeto {

// '0' to '9' only, whatever the locale.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number a text begins with: leading blanks are skipped, reading stops at
// the first character that cannot continue a number ("." is the decimal
// point, an exponent "E"/"e" is accepted), no digits give 0.
double LeadingNumber(std::string_view text);

// Rounds to the nearest whole number, halves to the even neighbour.
double RoundHalfEven(double value);

// RoundHalfEven(value) when it fits into a 32-bit signed integer.
std::optional<std::int32_t> ToInt32(double value);

// A whole number of at most six digits and nothing else (no sign, no
// blanks), within [low, high].
std::optional<int> WholeNumberIn(std::string_view text, int low, int high);

}  // namespace zeto

namespace zeto {

// A number as plain decimal text: whole numbers without decimals, others with
// up to 15 significant digits.
std::string NumberText(double value);

}  // namespace zeto
