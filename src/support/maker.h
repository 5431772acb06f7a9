// The program's name and the maker's addresses on the web.
#pragma once

namespace zeto::maker {

inline constexpr const char* kProgramName = "ZETO";
inline constexpr const char* kWebHost = "www.mervan-software.de";
inline constexpr const char* kSupportMail = "support@mervan-software.de";
inline constexpr const char* kDebugMail = "debug@mervan-software.de";
inline constexpr const char* kDownloadPath = "/?go=zeto";

}  // namespace zeto::maker
