/*
 * Turns the TimeServer setting into host, port and TLS flag by dropping, in this order, blanks,
 * the scheme, trailing slashes, a port and IPv6 brackets; WipeText zeroes secret text before
 * release.
 */
#include "sync/time_server.h"

#include "support/number_conversions.h"
#include "support/text_helpers.h"
#include "sync/time_service.h"

namespace zeto::sync {

namespace {

// 0 where `text` is no port number.
int ParsePort(std::string_view text) { return text.size() > 5 ? 0 : WholeNumberIn(text, 1, 65535).value_or(0); }

}  // namespace

TimeServerAddress ParseTimeServer(std::string_view setting) {
  std::string text = TrimBlanks(setting);
  TimeServerAddress address;
  if (ToLowerAscii(text.substr(0, 7)) == "http://") {
    text.erase(0, 7);
  } else if (ToLowerAscii(text.substr(0, 8)) == "https://") {
    text.erase(0, 8);
    address.secure = true;
    address.port = 443;
  }
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return {service::kDefaultHost, 80, false};
  // A port follows the last ':', outside the brackets of an IPv6 address.
  const std::size_t colon = text.rfind(':');
  const std::size_t bracket = text.rfind(']');
  // In "[::1]:8080" the last ':' follows ']' and yields port 8080; in "[::1]" it lies inside the
  // brackets.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    if (const int port = ParsePort(std::string_view(text).substr(colon + 1)); port != 0) {
      address.port = port;
      // Only a valid port is cut off; "host:0" keeps its colon in the host.
      text.erase(colon);
    }
  }
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  address.host = text;
  return address;
}

void WipeText(std::string& text) {
  // Stores through a volatile pointer cannot be dropped as dead before clear().
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace zeto::sync
