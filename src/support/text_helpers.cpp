/*
 * Plain text procedures that do not depend on the locale: choosing between two texts, formatting
 * messages in two passes (numbered placeholders first, then backslash sequences over the filled
 * text), path and ASCII case helpers, trimming blanks, and fixed-point numbers with a decimal
 * comma. Each returns a new string and leaves its input as it was.
 */
#include "support/text_helpers.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace zeto {

std::string ChooseText(std::string_view textIfSet, bool flag, std::string_view textIfClear) {
  return std::string(flag ? textIfSet : textIfClear);
}

std::string FormatMessageText(std::string_view format, std::initializer_list<std::string_view> args) {
  const std::vector<std::string_view> arguments(args);
  // A number outside 1..size gives an empty view, so "%3" with only two arguments disappears from
  // the text.
  auto argument = [&](std::size_t number) -> std::string_view {
    return number >= 1 && number <= arguments.size() ? arguments[number - 1] : std::string_view{};
  };

  // Pass 1: placeholders. "%10" is the tenth argument, "%1x" the first one
  // followed by x.
  std::string filled;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A '%' that is not followed by 1..9, such as "%0" or a '%' at the very end, is copied as it
    // stands.
    if (c == '%' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9') {
      // Only "%10" takes two digits; "%11" is the first argument followed by a literal "1".
      if (format[i + 1] == '1' && i + 2 < format.size() && format[i + 2] == '0') {
        filled += argument(10);
        i += 2;
      } else {
        filled += argument(static_cast<std::size_t>(format[i + 1] - '0'));
        i += 1;
      }
      continue;
    }
    filled += c;
  }

  // Pass 2: backslash sequences over the whole result, arguments included.
  std::string result;
  for (std::size_t i = 0; i < filled.size(); ++i) {
    if (filled[i] != '\\') {
      result += filled[i];
      continue;
    }
    if (++i == filled.size()) break;
    switch (filled[i]) {
      case 't': case 'T': result += '\t'; break;
      // Because \n gives CR and \l gives LF, a Windows line break is written as "\n\l".
      case 'n': case 'N': result += '\r'; break;
      case 'l': case 'L': result += '\n'; break;
      case 'h': case 'H': result += '"'; break;
      default: result += filled[i]; break;
    }
  }
  return result;
}

std::string AddTrailingBackslash(std::string_view path) {
  std::string result(path);
  if (result.empty() || result.back() != '\\') result += '\\';
  return result;
}

std::string ToLowerAscii(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return result;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  return ToLowerAscii(text).find(ToLowerAscii(part)) != std::string::npos;
}

std::string TrimBlanks(std::string_view text) {
  // Only spaces count as blanks, so tabs stay; "  ab  " gives "ab", and a text of spaces only
  // gives empty.
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string DecimalText(double value, int decimals) {
  char buffer[64];
  // The fixed format of to_chars ignores the C locale, so the point is always '.': (6.4, 3) gives
  // "6.400", which then becomes "6,400".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string SignedDecimalText(double value, int decimals) {
  std::string text = DecimalText(value, decimals);
  // A negative value that rounds to zero, such as -0.0001 with 3 places, gives "-0,000"; since
  // only '-', '0' and ',' are left, the sign becomes '+'.
  if (text.front() == '-') {
    if (text.find_first_not_of("-0,") == std::string::npos) text.front() = '+';
  } else {
    text.insert(text.begin(), '+');
  }
  return text;
}

}  // namespace zeto
