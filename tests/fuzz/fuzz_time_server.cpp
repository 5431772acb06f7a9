// The "TimeServer" setting: the input is the stored text.
//
// Properties: the port is a TCP port, 443 by default over TLS, and the
// address the setting names, written out again as "scheme://host:port"
// (an IPv6 host in brackets), is read back as the same address.
#include <string>

#include "fuzz_check.h"
#include "sync/time_server.h"

namespace {

using namespace zeto;
using fuzz::Check;

std::string Written(const sync::TimeServerAddress& address) {
  const std::string& host = address.host;
  const bool bracketed =
      host.find(':') != std::string::npos || (!host.empty() && host.front() == '[' && host.back() == ']');
  return std::string(address.secure ? "https://" : "http://") + (bracketed ? "[" + host + "]" : host) + ":" +
         std::to_string(address.port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view setting = fuzz::AsText(data, size);
  const sync::TimeServerAddress address = sync::ParseTimeServer(setting);
  Check(address.port >= 1 && address.port <= 65535, "the port is a TCP port");

  const sync::TimeServerAddress again = sync::ParseTimeServer(Written(address));
  Check(again.host == address.host && again.port == address.port && again.secure == address.secure,
        "an address written out reads back the same");
  return 0;
}
