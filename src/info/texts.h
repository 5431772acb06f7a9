// Texts of the information dialog.
#pragma once

namespace zeto::info::texts {

inline constexpr const char* kTitlePrefix = "Info über ";
inline constexpr const char* kTagline = "Windows-Uhr per HTTP übers Web korrigieren";
// Between the version and the tagline: a blank, an en dash and a blank.
inline constexpr const char* kTaglineSeparator = " – ";
inline constexpr const char* kCopyrightPrefix = "Copyright © ";
inline constexpr const char* kCopyrightHolder = " MERVAN Software, Mervan Ziegler. Alle Rechte vorbehalten.";
inline constexpr const char* kSuggestions =
    "Verbesserungsvorschläge sind mir immer gern willkommen. Weitere interessante Tools und Infos finden Sie auf "
    "meiner Web-Site unter ";

// The ZETO service: "ZETO-Dienst: läuft. Sein letzter Abgleich: Letzter Abgleich am ..."
inline constexpr const char* kServicePrefix = "ZETO-Dienst: ";
inline constexpr const char* kServiceLastOutcome = " Sein letzter Abgleich: ";

// The time service a Group Policy names: "Zeitdienst: zeit.firma.local (durch Gruppenrichtlinie festgelegt)"
inline constexpr const char* kTimeServerPolicyPrefix = "Zeitdienst: ";
inline constexpr const char* kTimeServerPolicySuffix = " (durch Gruppenrichtlinie festgelegt)";

inline constexpr const char* kMailSubjectPrefix = "Ihre Software ";
inline constexpr const char* kMailSubjectWindows = " unter Windows ";

inline constexpr const char* kButtonVersionSearch = "Auf MERVAN nach neuer &Version dieser Software suchen";
inline constexpr const char* kButtonMail = "&E-Mail an MERVAN schreiben";
inline constexpr const char* kButtonClose = "&Fenster schliessen";
inline constexpr const char* kBannerTip =
    "Klicken Sie hier, um noch mehr interessante MERVAN-Programme kennenzulernen ...";

}  // namespace zeto::info::texts
