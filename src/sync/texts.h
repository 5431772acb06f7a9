// Status line texts, log lines and messages of the time synchronisation.
#pragma once

namespace zeto::sync::texts {

inline constexpr const char* kStartingRequest = "Starte Anfrage";
inline constexpr const char* kAccessVia = "Zugriff via ";
inline constexpr const char* kAccessViaLan = "LAN";
inline constexpr const char* kConnectionEnded = "Verbindung beendet";
// A request given up after its time.
inline constexpr const char* kNoConnection = "Keine Verbindung ...";

inline constexpr const char* kStateTexts[] = {
    "Kein zu berichtender Status.",
    "Suche die IP-Adresse des Hosts.",
    "IP-Adresse des Hosts gefunden.",
    "Baue Verbindung mit Host auf.",
    "Verbindung mit Host aufgebaut.",
    "Sende Anforderung an Host.",
    "Anforderung erfolgreich gesendet.",
    "Rufe Antwort vom Host ab.",
    "Antwort vom Host abgerufen.",
    "Beende Verbindung mit Host.",
    "Verbindung mit dem Host beendet.",
    "Fehler bei der Kommunikation mit dem Host.",
    "Anforderung beendet, alle Daten empfangen.",
};
inline constexpr const char* kUnknownState = "Unbekannt: ";

// Handed on like any reply without marker when a body grows too large.
inline constexpr const char* kReplyTooLarge = "Antwort zu umfangreich";
// Handed on in place of a redirection (its status code follows): the program
// asks its own server and follows no one elsewhere.
inline constexpr const char* kRedirected = "Umgeleitet ";
// Handed on in place of an error page (4xx, 5xx; its status code follows).
inline constexpr const char* kHttpFailure = "HTTP-Status ";

// A server whose certificate was not accepted (chain or name).
inline constexpr const char* kCertificateRejected = "Zertifikat des Servers nicht anerkannt!";
inline constexpr const char* kCertificateRejectedLog = "Zertifikat des Servers nicht anerkannt (Fehler %1).";

inline constexpr const char* kNoData = "Keine Daten erhalten";
inline constexpr const char* kInvalidData = "Ungültige Daten erhalten ";
inline constexpr const char* kInvalidDataFreenet = "(Freenet 2)";
inline constexpr const char* kInvalidDataOptions = "(Optionen OK?)";
inline constexpr const char* kInvalidDataLog = "Ungültige Daten erhalten ...";
inline constexpr const char* kProviderPageWord = "freenet";

// The time service answered 503: its own clock is not synchronised.
inline constexpr const char* kServiceUnsynchronised = "Zeitdienst kennt die Uhrzeit gerade nicht - später erneut";
inline constexpr const char* kServiceUnsynchronisedLog =
    "Zeitdienst kennt die Uhrzeit gerade nicht (HTTP-Status 503, erneut nach: %1).";
inline constexpr const char* kRetryAfterSeconds = "%1 s";
inline constexpr const char* kRetryAfterUnnamed = "keine Angabe";

inline constexpr const char* kSoftwareOutdated = "Software muss erneuert werden!";
inline constexpr const char* kOutdatedMessage =
    "Diese Programm-Version von %1 ist veraltet und wird nicht\\nlänger unterstützt.\\n\\nBitte klicken Sie "
    "jetzt auf [OK], um die neueste Fassung von \\n%1 aus dem Internet herunterzuladen.\\n\\nAnschließend "
    "können Sie wie gewohnt weiterarbeiten.";

inline constexpr const char* kClockWasCorrect = "Datum- und Zeiteinstellung waren korrekt.";
inline constexpr const char* kCorrectionFrom = "Korrektur von ";
inline constexpr const char* kCorrectionTo = " auf ";
inline constexpr const char* kLastSyncOn = "Letzter Abgleich am ";
inline constexpr const char* kLastSyncAt = " um ";

// The system refused to set the clock.
inline constexpr const char* kClockNotSetNoRight = "Uhr nicht gestellt - als Administrator starten!";
inline constexpr const char* kClockNotSetError = "Uhr nicht gestellt (Fehler %1)!";
inline constexpr const char* kClockNotSetNoRightLog =
    "Uhr konnte nicht gestellt werden (Fehler %1): Das Recht zum Ändern der Systemzeit fehlt. "
    "Bitte starten Sie ZETO als Administrator.";
inline constexpr const char* kClockNotSetErrorLog = "Uhr konnte nicht gestellt werden (Fehler %1).";

// A reply that was too long on its way is not used.
inline constexpr const char* kReplyTooLate = "Antwort kam zu spät - Uhr nicht gestellt";
inline constexpr const char* kReplyTooLateLog = "Antwort kam zu spät (Laufzeit %1 ms), die Uhr wurde nicht gestellt.";

// How far the clock was off, after the outcome line: "Abweichung: +0,734 s (Laufzeit 12 ms)".
inline constexpr const char* kOffsetPrefix = "Abweichung: ";
inline constexpr const char* kOffsetRoundTrip = " s (Laufzeit ";
inline constexpr const char* kOffsetRoundTripUnit = " ms)";

inline constexpr const char* kDebugPrefix = "ZETO-Debug: Es kam bei Operation ";
inline constexpr const char* kDebugError = " zu Fehler ";
inline constexpr const char* kDebugMailPlea =
    "Bitte drücken Sie OK, um diese Angaben (und NUR diese) per Email auch noch an MERVAN zu übermitteln.";
inline constexpr const char* kDebugProgramEnds = "Das Programm wird jetzt beendet.";

// Descriptions of the failure report, by the kind of failure.
inline constexpr const char* kFailureOutOfMemory = "Nicht genügend Speicher";                          // 7
inline constexpr const char* kFailureIndex = "Index außerhalb des gültigen Bereichs";                  // 9
inline constexpr const char* kFailureOverflow = "Überlauf";                                            // 6
inline constexpr const char* kFailureArgument = "Ungültiger Prozeduraufruf oder ungültiges Argument";  // 5
inline constexpr const char* kFailureInternal = "Interner Fehler";                                     // 51

}  // namespace zeto::sync::texts
