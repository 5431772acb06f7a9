#include "settings/secret_protector_win.h"

#include <windows.h>
#include <wincrypt.h>

#include "support/unique_handle_win.h"

namespace zeto::win {

namespace {

DATA_BLOB BlobOf(std::string_view bytes) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

std::string TakeBlob(DATA_BLOB& blob) {
  const UniqueLocalMemory owner(blob.pbData);
  return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
}

// The service's own addition to the machine's key: any program on the machine
// may unprotect what is protected with the machine's key alone, but not
// without these bytes.
constexpr std::string_view kServiceEntropy = "ZETO-Dienst/LoginPW/1";

std::optional<std::string> Protect(std::string_view plain, const wchar_t* description, DWORD flags,
                                   std::string_view entropy = {}) {
  DATA_BLOB in = BlobOf(plain);
  DATA_BLOB extra = BlobOf(entropy);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, description, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN | flags, &out)) {
    return std::nullopt;
  }
  return TakeBlob(out);
}

std::optional<std::string> Unprotect(std::string_view protectedBytes, std::string_view entropy = {}) {
  DATA_BLOB in = BlobOf(protectedBytes);
  DATA_BLOB extra = BlobOf(entropy);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  std::string plain = TakeBlob(out);
  return plain;
}

}  // namespace

std::optional<std::string> UserSecretProtector::Protect(std::string_view plain) { return win::Protect(plain, L"ZETO", 0); }

std::optional<std::string> UserSecretProtector::Unprotect(std::string_view protectedBytes) {
  return win::Unprotect(protectedBytes);
}

std::optional<std::string> MachineSecretProtector::Protect(std::string_view plain) {
  return win::Protect(plain, L"ZETO-Dienst", CRYPTPROTECT_LOCAL_MACHINE, kServiceEntropy);
}

// Versions before the entropy stored the password without it: still read,
// and protected anew when the settings are next saved.
std::optional<std::string> MachineSecretProtector::Unprotect(std::string_view protectedBytes) {
  if (auto plain = win::Unprotect(protectedBytes, kServiceEntropy)) return plain;
  return win::Unprotect(protectedBytes);
}

}  // namespace zeto::win
