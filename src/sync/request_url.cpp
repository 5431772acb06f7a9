#include "sync/request_url.h"

#include <algorithm>

#include "support/text_helpers.h"
#include "sync/time_service.h"

namespace zeto::sync {

namespace {

int ParsePort(const std::string& text) {
  // Text that is empty, longer than five characters, holds a non-digit or is above 65535 gives 0,
  // which here means no port.
  if (text.empty() || text.size() > 5) return 0;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

std::string TimeServiceHost(std::string_view setting) {
  std::string host = TrimBlanks(setting);
  if (ToLowerAscii(host.substr(0, 7)) == "http://") host.erase(0, 7);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host.empty() ? std::string(service::kDefaultHost) : host;
}

void WipeText(std::string& text) {
  // Writes through a volatile pointer so that the zeros are stored even though the text is cleared
  // right after.
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

RequestUrl ParseRequestUrl(const std::string& url) {
  RequestUrl parts;
  std::string rest = url;
  if (rest.size() >= 7 && std::equal(rest.begin(), rest.begin() + 7, "http://",
                                     [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; })) {
    rest.erase(0, 7);
  }

  // The login may hold ':' and '@' (and '/'); host and path never hold '@'.
  std::size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    std::string userInfo = rest.substr(0, at);
    // Only the first ':' splits, so the password may itself hold ':'; without a ':', no password
    // is set.
    std::size_t colon = userInfo.find(':');
    parts.login = userInfo.substr(0, colon);
    if (colon != std::string::npos) parts.password = userInfo.substr(colon + 1);
    WipeText(userInfo);
    rest.erase(0, at + 1);
  }

  std::size_t slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  parts.object = slash == std::string::npos ? "/" : rest.substr(slash);

  // A port follows the last ':', outside the brackets of an IPv6 address.
  std::size_t colon = hostPort.rfind(':');
  std::size_t bracket = hostPort.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    // A part after ':' that is not a valid port stays in the host: "host:abc" is kept whole.
    if (int port = ParsePort(hostPort.substr(colon + 1)); port != 0) {
      parts.port = port;
      hostPort.erase(colon);
    }
  }
  if (hostPort.size() >= 2 && hostPort.front() == '[' && hostPort.back() == ']') {
    hostPort = hostPort.substr(1, hostPort.size() - 2);
  }
  parts.host = hostPort;
  return parts;
}

}  // namespace zeto::sync
