// Texts of the main window and the program's life.
#pragma once

namespace zeto::app::texts {

inline constexpr const char* kCaption = "ZETO";
inline constexpr const char* kInitialClock = "00:00:00 01.01.2001";
inline constexpr const char* kInitialStatus = "Bereit für Zeitabgleich";
inline constexpr const char* kNoConnection = "Keine Verbindung ...";

inline constexpr const char* kButtonSync = "&Abgleich";
inline constexpr const char* kButtonOk = "&OK";
inline constexpr const char* kButtonOptions = "O&ptionen";
inline constexpr const char* kButtonInfo = "&Info";
inline constexpr const char* kButtonHelp = "&Hilfe";
inline constexpr const char* kButtonEnd = "&Ende";

inline constexpr const char* kAlreadyRunning = " wird bereits ausgeführt.";
inline constexpr const char* kStillActive = "Die Anwendung ist noch aktiv! Wollen Sie wirklich jetzt abbrechen?";
inline constexpr const char* kEndingPleaseWait = "Anwendung wird beendet - bitte warten ...";

inline constexpr const char* kAutoStartSwitch = "/AUTOSTART";
inline constexpr const char* kTrayTip = ": Klicken für Dialog ... ";

}  // namespace zeto::app::texts
