// Test helper: talks to the service's pipe \\.\pipe\ZETO like the tray
// program, or sends it whatever bytes a test wants.
//   pipeclient sync | last        send the request, print each answer
//   pipeclient raw HEX            send these bytes as one message, print the answers
//   pipeclient dacl pipe | key PATH | file PATH
//                                 print the access rules (SDDL) of the pipe, a
//                                 registry key ("MACHINE\\...") or a folder
// Answers are printed one a line: "T <status text>", "O <kind> <text>", or
// "? <hex>" for anything else. Exit code 0, or 1 when the pipe or object could not be opened.
#include <windows.h>
// after windows.h, which they build on
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

#include "service/pipe_protocol.h"
#include "support/text_win.h"

namespace {

void PrintUtf8(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

std::string FromHex(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

// The DACL of the object as SDDL, or of the pipe when `kind` is "pipe".
int PrintDacl(const std::wstring& kind, const wchar_t* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ERROR_INVALID_PARAMETER;
  if (kind == L"pipe") {
    HANDLE pipe = CreateFileW(zeto::svc::kPipeName, READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    error = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &descriptor);
    CloseHandle(pipe);
  } else if (path != nullptr && (kind == L"key" || kind == L"file")) {
    error = GetNamedSecurityInfoW(path, kind == L"key" ? SE_REGISTRY_KEY : SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, nullptr, nullptr, &descriptor);
  }
  if (error != ERROR_SUCCESS) {
    std::fprintf(stderr, "no security information: %lu\n", error);
    return 1;
  }
  LPWSTR text = nullptr;
  const BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                              DACL_SECURITY_INFORMATION, &text, nullptr);
  LocalFree(descriptor);
  if (!converted) return 1;
  PrintUtf8(zeto::win::Utf8(text));
  LocalFree(text);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::string command = zeto::win::Utf8(argv[1]);
  if (command == "dacl" && argc >= 3) return PrintDacl(argv[2], argc >= 4 ? argv[3] : nullptr);
  std::string request;
  if (command == "sync") {
    request = zeto::svc::EncodeFrame({zeto::svc::MessageKind::SyncNow, ""});
  } else if (command == "last") {
    request = zeto::svc::EncodeFrame({zeto::svc::MessageKind::LastOutcome, ""});
  } else if (command == "raw" && argc >= 3) {
    request = FromHex(zeto::win::Utf8(argv[2]));
  } else {
    return 2;
  }
  HANDLE pipe = CreateFileW(zeto::svc::kPipeName, GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "open failed: %lu\n", GetLastError());
    return 1;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
  for (;;) {
    char buffer[zeto::svc::kMaxFrameBytes];
    DWORD received = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &received, nullptr)) break;
    const std::string bytes(buffer, received);
    const auto decoded = zeto::svc::DecodeFrame(bytes);
    if (!decoded.message) {
      PrintUtf8("? " + Hex(bytes));
    } else if (const auto outcome = zeto::svc::OutcomeOf(*decoded.message)) {
      PrintUtf8(std::string("O ") + static_cast<char>(outcome->kind) + " " + outcome->statusText);
      break;
    } else {
      PrintUtf8("T " + decoded.message->payload);
    }
  }
  CloseHandle(pipe);
  return 0;
}
