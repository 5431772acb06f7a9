#pragma once

#include "net/address_discovery.h"

namespace zeto::win {

// Windows Sockets 1.1, started and ended for every search.
class WinSockHostAddresses final : public net::HostAddresses {
 public:
  int StartSockets() override;
  int GetHostName(std::string& name) override;
  std::string GetHostAddressBytes(const std::string& hostName, int index) override;
  int CleanSockets() override;
};

}  // namespace zeto::win
