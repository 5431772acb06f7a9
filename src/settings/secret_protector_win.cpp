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

}  // namespace

std::optional<std::string> UserSecretProtector::Protect(std::string_view plain) {
  DATA_BLOB in = BlobOf(plain);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"ZETO", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return std::nullopt;
  return TakeBlob(out);
}

std::optional<std::string> UserSecretProtector::Unprotect(std::string_view protectedBytes) {
  DATA_BLOB in = BlobOf(protectedBytes);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return std::nullopt;
  std::string plain = TakeBlob(out);
  return plain;
}

}  // namespace zeto::win
