/*
 * Implements HostAddresses with Winsock 1.1 calls, resolving the host name again for every address
 * index asked for.
 */
#include "net/host_addresses_win.h"

#include <winsock2.h>

namespace zeto::win {

int WinSockHostAddresses::StartSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(1, 1), &data);
}

int WinSockHostAddresses::GetHostName(std::string& name) {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer) == SOCKET_ERROR) return WSAGetLastError();
  name.assign(buffer, sizeof buffer);  // the caller cuts at the first zero
  return 0;
}

std::string WinSockHostAddresses::GetHostAddressBytes(const std::string& hostName, int index) {
  const hostent* host = gethostbyname(hostName.c_str());
  if (host == nullptr || host->h_addr_list == nullptr) return {};
  // Each entry up to `index` is checked, so an index past the list's null end returns empty.
  for (int i = 0; i <= index; ++i) {
    if (host->h_addr_list[i] == nullptr) return {};
  }
  return std::string(host->h_addr_list[index], static_cast<std::size_t>(host->h_length));
}

// Every cleanup failure is reported as -1, not as its error number.
int WinSockHostAddresses::CleanSockets() { return WSACleanup() == 0 ? 0 : -1; }

}  // namespace zeto::win
