// Messages of the online help.
#pragma once

namespace zeto::support::texts {

inline constexpr const char* kHelpNotFound = "Die Online-Hilfe konnte leider nicht gefunden werden ...";
inline constexpr const char* kHelpSentToBrowser = "HTML-Hilfetext wurde an den Standard-Browser geschickt ...";

}  // namespace zeto::support::texts
