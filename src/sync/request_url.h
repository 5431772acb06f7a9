// The request text the transfer receives: "[login:password@]host[:port]/path?query".
#pragma once

#include <string>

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

// Overwrites a secret before it is released.
void WipeText(std::string& text);

}  // namespace zeto::sync
