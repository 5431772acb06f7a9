// The request text the transfer receives: "[login:password@]host[:port]/path?query".
#pragma once

#include <string>
#include <string_view>

namespace zeto::sync {

struct RequestUrl {
  std::string login;
  std::string password;
  std::string host;
  int port = 0;        // 0 when the text names none
  std::string object;  // path and query, at least "/"
};

// A leading "http://" is tolerated. The login and password may hold ':' and
// '@': the host begins after the last '@', and the login ends at the first ':'.
RequestUrl ParseRequestUrl(const std::string& url);

// The host (or host:port) of the time service from the "TimeServer" setting:
// blanks, a leading "http://" and trailing slashes are dropped; an empty
// setting means the built-in host.
std::string TimeServiceHost(std::string_view setting);

// Overwrites a secret before it is released.
void WipeText(std::string& text);

}  // namespace zeto::sync
