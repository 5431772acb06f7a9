// Where the time service is: the "TimeServer" setting taken apart into the
// parts of a transfer request.
#pragma once

#include <string>
#include <string_view>

namespace zeto::sync {

struct TimeServerAddress {
  std::string host;  // name or address; IPv6 without its brackets
  int port = 80;
  bool secure = false;  // over TLS
};

// The setting is "host" or "host:port": blanks, a leading "http://" and
// trailing slashes are dropped; a leading "https://" asks for TLS (port 443
// unless one is named). An empty setting means the built-in host, over plain
// HTTP. A
// port that is no number from 1 to 65535 stays part of the host, which then
// fails to resolve and says so in the status line.
TimeServerAddress ParseTimeServer(std::string_view setting);

// Overwrites a secret before it is released.
void WipeText(std::string& text);

}  // namespace zeto::sync
