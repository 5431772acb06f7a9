// German descriptions of a transfer's failures (WinINet's numbers, which
// WinHTTP shares): the error text of a failed transfer.
#pragma once

#include <string>

namespace zeto::sync::texts {

inline constexpr const char* kTimeout = "Zeitüberschreitung";                           // 12002
inline constexpr const char* kNameNotResolved = "Servername nicht aufgelöst";           // 12007
inline constexpr const char* kCannotConnect = "Verbindung zum Server nicht möglich";    // 12029
inline constexpr const char* kConnectionAborted = "Verbindung abgebrochen";             // 12030
inline constexpr const char* kConnectionReset = "Verbindung vom Server zurückgesetzt";  // 12031
inline constexpr const char* kInvalidServerResponse = "Ungültige Antwort vom Server";   // 12152
inline constexpr const char* kCertificateNotAccepted = "Zertifikat des Servers nicht anerkannt";  // 12037 ...

// WinINet's refusals of a server certificate.
inline bool IsCertificateError(long errorNumber) {
  switch (errorNumber) {
    case 12037:  // validity dates (not checked on purpose, so never seen)
    case 12038:  // name
    case 12045:  // unknown issuer
    case 12055:  // several faults
    case 12056:  // no revocation check
    case 12057:  // revocation not checkable (also an untrusted chain under Wine)
    case 12169:  // invalid
    case 12170:  // revoked
      return true;
    default:
      return false;
  }
}

// Our own text for the errors a time request typically meets; nullptr for the rest.
inline const char* KnownErrorText(long errorNumber) {
  if (IsCertificateError(errorNumber)) return kCertificateNotAccepted;
  switch (errorNumber) {
    case 12002: return kTimeout;
    case 12007: return kNameNotResolved;
    case 12029: return kCannotConnect;
    case 12030: return kConnectionAborted;
    case 12031: return kConnectionReset;
    case 12152: return kInvalidServerResponse;
    default: return nullptr;
  }
}

// Our own text for `errorNumber`, else the system's `systemText`, else
// "<api>-Fehler <number>".
inline std::string TransferErrorText(long errorNumber, const std::string& systemText, const char* api) {
  if (const char* text = KnownErrorText(errorNumber)) return text;
  return systemText.empty() ? std::string(api) + "-Fehler " + std::to_string(errorNumber) : systemText;
}

}  // namespace zeto::sync::texts
