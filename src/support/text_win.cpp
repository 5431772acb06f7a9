/*
 * Converts between UTF-8, UTF-16 and the ANSI code page with the Windows conversion calls, each
 * run once to measure and once to fill; ANSI conversions go through UTF-16, and window texts and
 * error messages are read as UTF-16 and returned in UTF-8.
 */
#include "support/text_win.h"

#include <vector>

namespace zeto::win {

namespace {

std::wstring ToWide(UINT codePage, std::string_view text) {
  // A zero length makes the conversion call fail, so empty text returns empty at once.
  if (text.empty()) return {};
  // Without a buffer, the call returns the number of UTF-16 units needed; the second call fills
  // exactly that many. Because an explicit length is given, no terminating null is counted.
  const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string FromWide(UINT codePage, std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length =
      WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}

}  // namespace

std::wstring Wide(std::string_view utf8) { return ToWide(CP_UTF8, utf8); }
std::string Utf8(std::wstring_view wide) { return FromWide(CP_UTF8, wide); }
std::string Ansi(std::string_view utf8) { return FromWide(CP_ACP, Wide(utf8)); }
std::string Utf8FromAnsi(std::string_view ansi) { return Utf8(ToWide(CP_ACP, ansi)); }

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  // The extra slot holds the terminator that GetWindowTextW writes; only `copied` characters are
  // kept, and this can be fewer than the measured length.
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  const int copied = GetWindowTextW(window, buffer.data(), length + 1);
  return Utf8(std::wstring_view(buffer.data(), static_cast<std::size_t>(copied)));
}

void SetWindowTextUtf8(HWND window, std::string_view text) { SetWindowTextW(window, Wide(text).c_str()); }

std::string WithLineFeeds(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    result += text[i];
    // A CR that already has an LF after it stays as it is: "a\rb\r\n" gives "a\r\nb\r\n".
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) result += '\n';
  }
  return result;
}

std::string ErrorMessageText(HMODULE module, DWORD error) {
  wchar_t message[512];
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                     error, 0, message, 512, nullptr);
  // System messages end in CR LF and sometimes a space, so these are cut from the end; a failed
  // lookup returns 0, which gives empty text.
  while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' || message[length - 1] == L' ')) {
    --length;
  }
  return Utf8(std::wstring_view(message, length));
}

}  // namespace zeto::win
