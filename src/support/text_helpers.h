// Small text procedures shared by the whole program.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zeto {

// `textIfSet` when `flag` is set, else `textIfClear`.
std::string ChooseText(std::string_view textIfSet, bool flag, std::string_view textIfClear);

// Fills the numbered placeholders %1 to %10 with the arguments (missing ones
// count as empty), then turns backslash sequences into control characters:
// \t tab, \n carriage return, \l line feed, \h double quote, \x any other
// character x; a trailing lone backslash is dropped.
std::string FormatMessageText(std::string_view format, std::initializer_list<std::string_view> args = {});

// `path` with a backslash appended unless it already ends in one.
std::string AddTrailingBackslash(std::string_view path);

// ASCII-only case helpers (the texts they are used on are ASCII).
std::string ToLowerAscii(std::string_view text);
bool ContainsNoCase(std::string_view text, std::string_view part);

// Leading and trailing blanks removed.
std::string TrimBlanks(std::string_view text);

// `value` with `decimals` places and a decimal comma, as German texts write
// it ("6,400"); independent of the C locale.
std::string DecimalText(double value, int decimals);
// The same with its sign always written, also "+0,000" (never "-0,000").
std::string SignedDecimalText(double value, int decimals);

}  // namespace zeto
