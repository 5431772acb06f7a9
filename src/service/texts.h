// Texts of the ZETO service: its registration, its log lines and what the
// tray program says about it.
#pragma once

namespace zeto::svc::texts {

inline constexpr const char* kServiceName = "ZETO";
inline constexpr const char* kDisplayName = "ZETO-Dienst";
inline constexpr const char* kDescription =
    "Stellt die Uhr dieses Computers beim Start von Windows und in festen Abständen nach einem "
    "Zeitdienst im Internet, auch für Benutzer ohne Administratorrechte.";

// The service's source in Windows' event log (Application); its events'
// texts are in service_events.mc.
inline constexpr const char* kEventSourceName = "ZETO-Dienst";
// An event's parameter the system did not tell.
inline constexpr const char* kEventUnknown = "unbekannt";

// Log lines of the service.
inline constexpr const char* kLogStarted = "ZETO-Dienst gestartet.";
inline constexpr const char* kLogStopped = "ZETO-Dienst beendet.";
// %1: what failed, as the library describes it.
inline constexpr const char* kLogFailed = "ZETO-Dienst: Unerwarteter Fehler (%1), der Dienst wird beendet.";
// Not in the log, which it is about: in the debugger's output. %1: the link.
inline constexpr const char* kLogThroughLink =
    "ZETO-Dienst: Das Protokoll wird nicht geschrieben: %1 ist ein Link (Analysepunkt).";
inline constexpr const char* kLogResumed = "ZETO-Dienst: Rückkehr aus dem Energiesparmodus.";
inline constexpr const char* kLogRefused = "ZETO-Dienst: Nachricht abgewiesen (%1).";
inline constexpr const char* kLogNoPipe =
    "ZETO-Dienst: Die Verbindung für das Programm ZETO konnte nicht eingerichtet werden.";
inline constexpr const char* kLogPipeTaken =
    "ZETO-Dienst: Die Verbindung für das Programm ZETO ist von einem anderen Programm belegt; "
    "neuer Versuch alle 5 Sekunden.";
inline constexpr const char* kLogPipeClaimed = "ZETO-Dienst: Die Verbindung für das Programm ZETO ist eingerichtet.";
inline constexpr const char* kLogDropped = "ZETO-Dienst: Verbindung abgewiesen (%1).";
// %1: the service's SID.
inline constexpr const char* kLogNoServiceSid =
    "ZETO-Dienst: Der Dienst läuft ohne seine eigene Kennung %1; nur mit ihr darf er seine Verbindung "
    "und seine Einstellungen nutzen.";

// Why a pipe message was refused (inserted into kLogRefused).
inline constexpr const char* kRefusedTooLarge = "zu lang";
inline constexpr const char* kRefusedMalformed = "ungültiges Format";
inline constexpr const char* kRefusedUnknown = "unbekannte Anforderung";
// Why a connection was dropped (inserted into kLogDropped).
inline constexpr const char* kDroppedSilent = "keine Anforderung innerhalb von 2 Sekunden";
inline constexpr const char* kDroppedTooManyOfProcess = "zu viele Verbindungen eines Programms";
inline constexpr const char* kDroppedTooManyInAll = "zu viele Verbindungen";
// A reason followed by how many refusals of its kind the minute after the
// first one logged brought.
inline constexpr const char* kRefusedMore = "%1, %2 weitere";

// Command line of ZETO-Dienst.exe.
inline constexpr const char* kInstalled = "ZETO-Dienst eingerichtet.";
inline constexpr const char* kUninstalled = "ZETO-Dienst entfernt.";
inline constexpr const char* kSettingsSaved = "Einstellungen des ZETO-Dienstes gespeichert.";
inline constexpr const char* kFailed = "Fehler %1: %2";
inline constexpr const char* kUsage =
    "Aufruf: ZETO-Dienst.exe /install | /uninstall | /einrichten Name=Wert ...\n"
    "Namen: TimeServer, Intervall (1 bis 168 Stunden), LAN (0 oder 1), LANDelay (0 bis 9 Minuten),\n"
    "ProxyName, ProxyPort (1 bis 65535), LoginName, Passwort. Ein leerer Wert löscht die Einstellung.";
inline constexpr const char* kBadSetting = "Ungültige Einstellung: ";
inline constexpr const char* kUnknownSetting = "Unbekannte Einstellung: ";
// /einrichten changed a value that a Group Policy decides. %1: the value's
// name, %2: the policy's value.
inline constexpr const char* kPolicyDecides =
    "Hinweis: %1 wird durch eine Gruppenrichtlinie festgelegt (%2); der lokale Wert gilt erst ohne Richtlinie.";

// The system refused the service the right to set the clock: advice for an
// administrator, not for the user.
inline constexpr const char* kClockNotSetNoRight = "ZETO-Dienst darf die Uhr nicht stellen (Fehler %1)";
inline constexpr const char* kClockNotSetNoRightLog =
    "Uhr konnte nicht gestellt werden (Fehler %1): Dem ZETO-Dienst fehlt das Recht zum Ändern der Systemzeit. "
    "Bitte richten Sie den Dienst neu ein (ZETO-Dienst.exe /install).";

// The clock discipline in the service.
// %1: the server as configured; %2: why (an error number and text, or the HTTP status).
inline constexpr const char* kLogServerFailed = "Zeitdienst %1 antwortet nicht (%2).";
inline constexpr const char* kLogServerUnsynchronised =
    "Zeitdienst %1 kennt die Zeit gerade selbst nicht (%2); die anderen Zeitdienste werden gefragt.";
inline constexpr const char* kLogServerAnswersAgain = "Zeitdienst %1 antwortet wieder.";
inline constexpr const char* kLogRateRefused =
    "Windows lässt den Gang der Uhr nicht ändern: kleine Abweichungen werden nicht ausgeglichen.";
// Why a reply is none of a time service, or too slow to be used (inserted into kLogServerFailed).
inline constexpr const char* kProbeInvalidData = "ungültige Daten";
inline constexpr const char* kProbeTooSlow = "Laufzeit über 4 Sekunden";
// %1: the finest step of the clock's rate, in ppm.
inline constexpr const char* kLogRateResolution =
    "ZETO-Dienst: Der Gang der Uhr lässt sich in Schritten von %1 ppm ändern.";
inline constexpr const char* kLogNoRate =
    "ZETO-Dienst: Windows lässt den Gang der Uhr nicht ändern; der Dienst stellt die Uhr wie das Programm "
    "einmal je Abstand.";
// After a poll that found the clock off by more than a few milliseconds, in place of "waren korrekt".
inline constexpr const char* kLogSlewing = "Die Abweichung wird allmählich ausgeglichen (ohne Sprung).";
// %1: the servers, as configured.
inline constexpr const char* kLogDisciplineStarted = "ZETO-Dienst hält die Uhr nach: %1.";
inline constexpr const char* kLogDomainMember =
    "ZETO-Dienst: Der Computer gehört zu einer Domäne; ihre Zeit braucht die Anmeldung. Der Dienst misst "
    "die Abweichung nur und stellt die Uhr nicht.";
// %1: the server; %2: the offset line of the tray program ("Abweichung: +0,012 s (Laufzeit 9 ms)").
inline constexpr const char* kLogMeasured = "Zeitdienst %1: %2 (nur gemessen)";
// Status texts for the tray program.
inline constexpr const char* kNoAgreement = "Zeitdienste uneinig - Uhr nicht gestellt";
// %1: the offset line ("Abweichung: +0,012 s (Laufzeit 9 ms)").
inline constexpr const char* kMeasuredOnly = "%1 - in der Domäne stellt Windows die Uhr";
// Why /einrichten refuses a time server list (after kBadSetting).
inline constexpr const char* kTooManyServers = "mehr als 8 Zeitdienste";
inline constexpr const char* kEmptyServerEntry = "leerer Eintrag in der Liste";
inline constexpr const char* kBlankInServerEntry = "Leerzeichen im Eintrag ";

}  // namespace zeto::svc::texts
