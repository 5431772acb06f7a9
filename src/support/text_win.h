// Conversions between the program's UTF-8 texts and the encodings Windows
// functions take.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "support/ansi_code_page.h"

namespace zeto::win {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
// The system's ANSI code page; characters it lacks are replaced as Windows does.
std::string Ansi(std::string_view utf8);
std::string Utf8FromAnsi(std::string_view ansi);

// Text of a window or control.
std::string WindowText(HWND window);
void SetWindowTextUtf8(HWND window, std::string_view text);

// The system's text for an error number, from `module`'s message table or
// the system's, without its trailing line break; empty when there is none.
std::string ErrorMessageText(HMODULE module, DWORD error);

// Lone carriage returns as Windows controls break lines: CR LF.
std::string WithLineFeeds(std::string_view text);

class WinAnsiCodePage final : public AnsiCodePage {
 public:
  std::string FromUtf8(std::string_view utf8) override { return Ansi(utf8); }
  std::string ToUtf8(std::string_view ansi) override { return Utf8FromAnsi(ansi); }
};

}  // namespace zeto::win
