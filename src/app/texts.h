// Texts of the main window and the program's life.
#pragma once

namespace zeto::app::texts {

// The program's title; TrayTipText puts it, after a blank, in front of kTrayTip.
inline constexpr const char* kCaption = "ZETO";
// Shown before the first tick; ClockDisplayText later separates time and date with a carriage
// return instead of this blank.
inline constexpr const char* kInitialClock = "00:00:00 01.01.2001";
inline constexpr const char* kInitialStatus = "Bereit für Zeitabgleich";

// The character after each ampersand becomes the button's access key and is shown underlined; the
// ampersand itself is not displayed.
inline constexpr const char* kButtonSync = "&Abgleich";
inline constexpr const char* kButtonOk = "&OK";
inline constexpr const char* kButtonOptions = "O&ptionen";
inline constexpr const char* kButtonInfo = "&Info";
inline constexpr const char* kButtonHelp = "&Hilfe";
inline constexpr const char* kButtonEnd = "&Ende";

// A sentence tail that begins with a blank, so it reads on from whatever text is put in front of
// it.
inline constexpr const char* kAlreadyRunning = " wird bereits ausgeführt.";
inline constexpr const char* kStillActive = "Die Anwendung ist noch aktiv! Wollen Sie wirklich jetzt abbrechen?";
inline constexpr const char* kEndingPleaseWait = "Anwendung wird beendet - bitte warten ...";

// The command-line switch that turns the automatic mode on, as AutomaticMode::active records.
inline constexpr const char* kAutoStartSwitch = "/AUTOSTART";
inline constexpr const char* kTrayTip = ": Klicken für Dialog ... ";

// The ZETO service as the program sees it.
inline constexpr const char* kServiceWaiting = "Warte auf ZETO-Dienst ...";
// The kService texts are short status lines; the kLogService texts below say the same as full
// sentences for the log.
inline constexpr const char* kServiceImpostor = "Verbindung abgewiesen - nicht der ZETO-Dienst!";
inline constexpr const char* kServiceUnreachable = "ZETO-Dienst nicht erreichbar - Uhr nicht gestellt";
inline constexpr const char* kServiceStopped = "ZETO-Dienst wurde beendet - warte auf ZETO-Dienst ...";
inline constexpr const char* kServiceNotAnswering = "ZETO-Dienst antwortet nicht - stelle die Uhr selbst";
inline constexpr const char* kLogSyncByService = "Abgleich durch ZETO-Dienst.";
inline constexpr const char* kLogServiceImpostor =
    "Verbindung abgewiesen: Die Verbindung zum ZETO-Dienst wird von einem anderen Programm angeboten.";
inline constexpr const char* kLogServiceUnreachable = "ZETO-Dienst nicht erreichbar, die Uhr wurde nicht gestellt.";
inline constexpr const char* kLogServiceStopped = "ZETO-Dienst wurde während des Abgleichs beendet.";
// The service's state, as the information dialog names it.
inline constexpr const char* kServiceStateRunning = "läuft";
inline constexpr const char* kServiceStateStopped = "beendet";
inline constexpr const char* kServiceStateChanging = "startet oder endet";
inline constexpr const char* kServiceStateDisabled = "deaktiviert";
inline constexpr const char* kServiceStateUnknown = "unbekannt";

}  // namespace zeto::app::texts
