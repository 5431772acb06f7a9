// Texts of the options dialog and the autostart registration.
#pragma once

namespace zeto::settings::texts {

// Follows the program's name in the dialog's caption.
inline constexpr const char* kOptionsCaptionSuffix = " - Optionen";

inline constexpr const char* kFrameAutomatic = "Automatik";
inline constexpr const char* kAutoStart = "Auto&start";
inline constexpr const char* kAutoUnload = "Automatisch be&enden";
// The blank at the end belongs to it: the frame's line resumes after a gap.
inline constexpr const char* kUsingLan = "Zugriff über &LAN ";
inline constexpr const char* kDelayBefore = "nach einer Wartezeit von";
inline constexpr const char* kDelayInitial = "0";
inline constexpr const char* kDelayAfter = "Minuten.";
inline constexpr const char* kProxy = "Per &Proxy";
inline constexpr const char* kProxyName = "Name oder IP";
inline constexpr const char* kProxyPort = "HTTP-Port";
inline constexpr const char* kLogin = "Mit Anmeldung";
inline constexpr const char* kLoginName = "Name";
inline constexpr const char* kLoginPassword = "Passwort";
inline constexpr const char* kOk = "OK";
inline constexpr const char* kBannerTip =
    "Klicken Sie hier, um noch mehr interessante MERVAN-Programme kennenzulernen ...";

// Replacing an old Startup-folder shortcut; the shortcut's path follows.
inline constexpr const char* kAttributesNotCleared = "Attribute nicht löschbar: ";
inline constexpr const char* kFileNotDeleted = "Datei nicht löschbar: ";

}  // namespace zeto::settings::texts
