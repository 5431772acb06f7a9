// German descriptions of transfer failures, shown as ResponseInfo.
#pragma once

#include <string>

namespace zeto::sync::texts {

inline constexpr const char* kTimeout = "Zeitüberschreitung";                           // 12002
inline constexpr const char* kNameNotResolved = "Servername nicht aufgelöst";           // 12007
inline constexpr const char* kCannotConnect = "Verbindung zum Server nicht möglich";    // 12029
inline constexpr const char* kConnectionAborted = "Verbindung abgebrochen";             // 12030
inline constexpr const char* kConnectionReset = "Verbindung vom Server zurückgesetzt";  // 12031
inline constexpr const char* kInvalidServerResponse = "Ungültige Antwort vom Server";   // 12152

// Used when neither this table nor the system knows the error number.
inline std::string UnknownErrorText(long errorNumber) { return "WinINet-Fehler " + std::to_string(errorNumber); }

// Our own text for the errors a time request typically meets; nullptr for the rest.
inline const char* KnownErrorText(long errorNumber) {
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

}  // namespace zeto::sync::texts
