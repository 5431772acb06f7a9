// Test helper: talks to the service's pipe \\.\pipe\ZETO like the tray
// program, or sends it whatever bytes a test wants.
//   pipeclient sync | last        send the request, print each answer
//   pipeclient raw HEX            send these bytes as one message, print the answers
//   pipeclient dacl pipe | key PATH | file PATH
//                                 print the access rules (SDDL) of the pipe, a
//                                 registry key ("MACHINE\\...") or a folder
//   pipeclient hold N SECONDS     keep N connections open without sending
//                                 anything, opening a new one for each the
//                                 service drops; print how many were opened
//   pipeclient flood HEX COUNT    send these bytes COUNT times, each on a new
//                                 connection once the service has hung up the
//                                 one before; print how many were sent
//   pipeclient impostor SECONDS   create \\.\pipe\ZETO first (one instance
//                                 only) and hold it; print "created" at once
//   pipeclient keep-service SECONDS
//                                 hold a handle to the service ZETO open (a
//                                 deleted service stays until the last one closes);
//                                 print "opened" at once
//   pipeclient unprotect HEX      CryptUnprotectData without entropy: print the
//                                 plain text, exit code 1 when that fails
//   pipeclient protect TEXT       CryptProtectData for the machine without
//                                 entropy (as versions before it had one): print hex
// Answers are printed one a line: "T <status text>", "O <kind> <text>", or
// "? <hex>" for anything else. Exit code 0, or 1 when the pipe or object could not be opened.
#include <windows.h>
// after windows.h, which they build on
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

// Opens the pipe as the tray program does: while every instance is taken it
// tries again, for as long as the program waits for the service at "&Abgleich"
// (10 s). A program that grabs each instance the service frees (hold) then
// costs others time on a busy machine, but never their answer.
HANDLE OpenPipe() {
  const ULONGLONG end = GetTickCount64() + 10000;
  for (;;) {
    HANDLE pipe = CreateFileW(zeto::svc::kPipeName, GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return pipe;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) {
      SetLastError(ERROR_PIPE_BUSY);
      return pipe;
    }
    if (!WaitNamedPipeW(zeto::svc::kPipeName, static_cast<DWORD>((std::min<ULONGLONG>)(end - now, 2000)))) Sleep(20);
  }
}

// True while the service keeps the connection: a dropped one reads as broken.
bool StillConnected(HANDLE pipe) { return PeekNamedPipe(pipe, nullptr, 0, nullptr, nullptr, nullptr) != 0; }

int Hold(int count, int seconds) {
  std::vector<HANDLE> pipes(count, INVALID_HANDLE_VALUE);
  int opened = 0;
  const ULONGLONG end = GetTickCount64() + 1000ull * seconds;
  while (GetTickCount64() < end) {
    for (HANDLE& pipe : pipes) {
      if (pipe != INVALID_HANDLE_VALUE && StillConnected(pipe)) continue;
      if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
      pipe = CreateFileW(zeto::svc::kPipeName, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (pipe != INVALID_HANDLE_VALUE) ++opened;
    }
    Sleep(20);
  }
  for (HANDLE pipe : pipes) {
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  }
  PrintUtf8("opened " + std::to_string(opened));
  return 0;
}

int Flood(const std::string& message, int count) {
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    HANDLE pipe = OpenPipe();
    if (pipe == INVALID_HANDLE_VALUE) continue;
    DWORD written = 0;
    if (WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr)) ++sent;
    // Until the service has dealt with it and hung up: one message at a time.
    char answer[zeto::svc::kMaxFrameBytes];
    DWORD received = 0;
    while (ReadFile(pipe, answer, sizeof answer, &received, nullptr)) {
    }
    CloseHandle(pipe);
  }
  PrintUtf8("sent " + std::to_string(sent));
  return 0;
}

// Holds the pipe's name the way another local program could: with one
// instance only, so that no second one can be made beside it.
DWORD WINAPI ServeImpostor(LPVOID instance) {
  for (;;) {
    if (ConnectNamedPipe(instance, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      Sleep(1000);
      DisconnectNamedPipe(instance);
    } else {
      Sleep(50);
    }
  }
}

int Impostor(int seconds) {
  HANDLE pipe = CreateNamedPipeW(zeto::svc::kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "create failed: %lu\n", GetLastError());
    return 1;
  }
  PrintUtf8("created");
  std::fflush(stdout);
  // Like a real impostor it takes client after client: each is held a moment
  // (time to see whom it reached), then let go.
  HANDLE server = CreateThread(nullptr, 0, ServeImpostor, pipe, 0, nullptr);
  Sleep(1000u * seconds);
  // The thread may wait in ConnectNamedPipe: the process ends with it.
  ExitProcess(server != nullptr ? 0 : 1);
}

int KeepService(int seconds) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, L"ZETO", SERVICE_QUERY_STATUS) : nullptr;
  if (!service) return 1;
  PrintUtf8("opened");
  Sleep(1000u * seconds);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}

DATA_BLOB BlobOf(const std::string& bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

int Protect(const std::string& plain) {
  DATA_BLOB in = BlobOf(plain);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"ZETO-Dienst", nullptr, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &out)) {
    return 1;
  }
  PrintUtf8(Hex(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData)));
  LocalFree(out.pbData);
  return 0;
}

int Unprotect(const std::string& protectedBytes) {
  DATA_BLOB in = BlobOf(protectedBytes);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return 1;
  PrintUtf8(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData));
  LocalFree(out.pbData);
  return 0;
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
  const BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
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
  const std::string argument = argc >= 3 ? zeto::win::Utf8(argv[2]) : std::string();
  if (command == "hold" && argc >= 4) return Hold(std::stoi(argument), std::stoi(zeto::win::Utf8(argv[3])));
  if (command == "flood" && argc >= 4) return Flood(FromHex(argument), std::stoi(zeto::win::Utf8(argv[3])));
  if (command == "impostor" && argc >= 3) return Impostor(std::stoi(argument));
  if (command == "keep-service" && argc >= 3) return KeepService(std::stoi(argument));
  if (command == "protect" && argc >= 3) return Protect(argument);
  if (command == "unprotect" && argc >= 3) return Unprotect(FromHex(argument));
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
  HANDLE pipe = OpenPipe();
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
