/*
 * Converts between text and numbers: digits are read by hand through IsDigit, so the locale never
 * matters, and doubles are rounded, narrowed to 32 bits or written back as text.
 */
#include "support/number_conversions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zeto {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

std::optional<int> WholeNumberIn(std::string_view text, int low, int high) {
  // Six digits at most keep the value at or below 999999, so the running total can never overflow
  // an int.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

double LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;

  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
  bool digits = false;
  while (i < text.size() && IsDigit(text[i])) { number += text[i++]; digits = true; }
  if (i < text.size() && text[i] == '.') {
    number += text[i++];
    while (i < text.size() && IsDigit(text[i])) { number += text[i++]; digits = true; }
  }
  // A sign or point with no digit, such as "-." or " .", gives 0 and never reaches strtod.
  if (!digits) return 0.0;

  // An exponent counts only when at least one digit follows it.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
    bool expDigits = false;
    while (j < text.size() && IsDigit(text[j])) { exponent += text[j++]; expDigits = true; }
    // For "2e" or "2e+" the exponent is left off and the result is 2.
    if (expDigits) number += exponent;
  }
  const double value = std::strtod(number.c_str(), nullptr);
  return std::isfinite(value) ? value : (value > 0 ? HUGE_VAL : -HUGE_VAL);
}

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  const double floor = std::floor(value);
  const double diff = value - floor;
  if (diff < 0.5) return floor;
  if (diff > 0.5) return floor + 1.0;
  // An exact half goes to the even neighbour: 2.5 has floor 2, which is even, so it gives 2; 3.5
  // has floor 3 and gives 4; -2.5 has floor -3, where fmod gives -1, so it gives -2.
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

std::optional<std::int32_t> ToInt32(double value) {
  const double rounded = RoundHalfEven(value);
  if (!std::isfinite(rounded) || rounded < -2147483648.0 || rounded > 2147483647.0) return std::nullopt;
  return static_cast<std::int32_t>(rounded);
}

}  // namespace zeto

namespace zeto {

std::string NumberText(double value) {
  // Below 1e15 a whole value is exact in a long long and printed without decimals; 1e15 itself
  // goes to %.15g and comes out as "1e+15".
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

}  // namespace zeto
