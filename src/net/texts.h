// Messages of the local address search.
#pragma once

namespace zeto::net::texts {

inline constexpr const char* kWinsockNotResponding = "'winsock.dll' antwortet nicht !";
inline constexpr const char* kSocketsError = "Windows Sockets error ";
inline constexpr const char* kSocketErrorPrefix = "Socket Error ";
inline constexpr const char* kSocketErrorSuffix = " in Prozedur 'CleanSockets' aufgetreten !";

}  // namespace zeto::net::texts
