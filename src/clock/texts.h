// Log lines of the clock discipline. The host (the service, the simulator)
// writes them where it writes its own log.
#pragma once

namespace zeto::clock::texts {

// %1: the server's name; %2: how far it is from the servers that agree, in seconds.
inline constexpr const char* kLogServerDropped = "Zeitdienst %1 verworfen: weicht ab (%2 s).";
// %1: the server's name.
inline constexpr const char* kLogServerAgreesAgain = "Zeitdienst %1 stimmt wieder mit den anderen überein.";
// %1: how many servers agree; %2: how many are configured.
inline constexpr const char* kLogNoMajority =
    "Keine Mehrheit der Zeitdienste (%1 von %2 stimmen überein): die Uhr folgt keinem und behält ihre "
    "gelernte Frequenz.";
inline constexpr const char* kLogMajorityAgain = "Die Zeitdienste stimmen wieder mehrheitlich überein.";
// %1: the jump in seconds, with sign.
inline constexpr const char* kLogJumpRefused = "Sprung um %1 s abgelehnt: nur ein Zeitdienst meldet ihn.";
// %1: the step in seconds, with sign.
inline constexpr const char* kLogStepped = "Uhr um %1 s gestellt.";
inline constexpr const char* kLogClockBehind =
    "Die Uhr steht vor ihrem letzten Abgleich oder vor dem Erstellungsdatum des Programms: sie wird "
    "gestellt, sobald zwei Antworten übereinstimmen.";
inline constexpr const char* kLogForeignState =
    "Gespeicherte Frequenz nicht übernommen: sie stammt von einem anderen Computer.";
inline constexpr const char* kLogBudgetSpent =
    "Höchstzahl der Anfragen erreicht (100 in 24 Stunden): die nächste Anfrage wartet.";

}  // namespace zeto::clock::texts
