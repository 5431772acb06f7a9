// eventtext MODULE MESSAGE-ID [INSERT ...]
// Loads MODULE as data (as the event viewer loads an EventMessageFile) and
// prints, in UTF-8, the text FormatMessage finds there for MESSAGE-ID (decimal
// or 0x hex, severity bits included) in any language, with the inserts for
// %1, %2, ... Exit code 0; 1 when the module cannot be loaded; 2 when it holds
// no such message.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

void PrintUtf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(length > 0 ? length - 1 : 0, '\0');
  if (length > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr);
  // Past the C library, which would write each line feed as CR LF.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 3;
  const HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    std::fprintf(stderr, "load failed: %lu\n", GetLastError());
    return 1;
  }
  const DWORD id = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 0));
  std::vector<DWORD_PTR> inserts;
  for (int i = 3; i < argc; ++i) inserts.push_back(reinterpret_cast<DWORD_PTR>(argv[i]));
  wchar_t* text = nullptr;
  // Language 0: any, in the order the event viewer looks (neutral, the user's, the system's, English, then
  // whichever the table holds).
  const DWORD flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                      (inserts.empty() ? FORMAT_MESSAGE_IGNORE_INSERTS : FORMAT_MESSAGE_ARGUMENT_ARRAY);
  const DWORD length = FormatMessageW(flags, module, id, 0, reinterpret_cast<wchar_t*>(&text), 0,
                                      inserts.empty() ? nullptr : reinterpret_cast<va_list*>(inserts.data()));
  if (length == 0) {
    std::fprintf(stderr, "no message: %lu\n", GetLastError());
    return 2;
  }
  PrintUtf8(text);
  LocalFree(text);
  FreeLibrary(module);
  return 0;
}
