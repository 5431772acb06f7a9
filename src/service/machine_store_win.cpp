#include "service/machine_store_win.h"

#include <windows.h>
// These need windows.h first.
#include <sddl.h>
#include <wincrypt.h>

#include <vector>

#include "support/text_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

namespace {

// Administrators and SYSTEM full control, LocalService (the service) read;
// not inherited from Software, where every user may read.
constexpr const wchar_t* kMachineKeySddl = L"D:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)(A;OICI;KR;;;LS)";

UniqueRegistryKey OpenMachineKey(REGSAM access, bool create) {
  HKEY raw = nullptr;
  const std::wstring path = Wide(svc::kMachineSettingsKey);
  const LONG result =
      create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access, nullptr, &raw, nullptr)
             : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &raw);
  return UniqueRegistryKey(result == ERROR_SUCCESS ? raw : nullptr);
}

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

std::optional<std::string> MachineRegistryStore::Read(const std::string& key) {
  const UniqueRegistryKey section = OpenMachineKey(KEY_QUERY_VALUE, false);
  if (!section) return std::nullopt;
  const std::wstring name = Wide(key);
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(section.get(), name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegQueryValueExW(section.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return Utf8(buffer.data());
}

void MachineRegistryStore::Save(const std::string& key, const std::string& value) {
  const UniqueRegistryKey section = OpenMachineKey(KEY_SET_VALUE, true);
  if (!section) return;
  const std::wstring data = Wide(value);
  RegSetValueExW(section.get(), Wide(key).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

void MachineRegistryStore::Remove(const std::string& key) {
  const UniqueRegistryKey section = OpenMachineKey(KEY_SET_VALUE, false);
  if (section) RegDeleteValueW(section.get(), Wide(key).c_str());
}

std::optional<std::string> MachineSecretProtector::Protect(std::string_view plain) {
  DATA_BLOB in = BlobOf(plain);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"ZETO-Dienst", nullptr, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &out)) {
    return std::nullopt;
  }
  return TakeBlob(out);
}

std::optional<std::string> MachineSecretProtector::Unprotect(std::string_view protectedBytes) {
  DATA_BLOB in = BlobOf(protectedBytes);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  return TakeBlob(out);
}

unsigned long SecureMachineSettingsKey() {
  const UniqueRegistryKey section = OpenMachineKey(WRITE_DAC | KEY_QUERY_VALUE, true);
  if (!section) return ERROR_ACCESS_DENIED;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kMachineKeySddl, SDDL_REVISION_1, &raw, nullptr)) {
    return GetLastError();
  }
  const UniqueLocalMemory descriptor(raw);
  return static_cast<unsigned long>(RegSetKeySecurity(section.get(), DACL_SECURITY_INFORMATION, raw));
}

}  // namespace zeto::win
