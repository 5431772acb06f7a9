// Finds out whether this computer has a public IPv4 address of its own
// (dial-up or direct connection) or sits in a local network.
#pragma once

#include <string>
#include <string_view>

namespace zeto::net {

// Windows Sockets, reduced to what the address search needs.
class HostAddresses {
 public:
  virtual ~HostAddresses() = default;
  virtual int StartSockets() = 0;  // 0 on success
  // 0 on success, otherwise the sockets error number.
  virtual int GetHostName(std::string& name) = 0;
  // Address bytes of the entry at `index` of the host's address list; empty
  // when the name cannot be resolved or the list is shorter.
  virtual std::string GetHostAddressBytes(const std::string& hostName, int index) = 0;
  virtual int CleanSockets() = 0;  // 0 on success
};

struct AddressSearch {
  std::string address;      // first public address, or empty
  std::string notice;       // a message to show, the search went on
  std::string fatalMessage; // a message to show before the program ends at once
};

bool HasPrefix(std::string_view text, std::string_view prefix);
bool IsExcludedAddress(std::string_view dotted);
std::string DottedAddress(std::string_view addressBytes);

// Returns the part before the first `separator` and leaves the rest in `text`;
// without a separator the whole text is returned and `text` becomes empty.
std::string SplitOffToken(std::string& text, std::string_view separator);

AddressSearch FindInternetAddress(HostAddresses& sockets);

}  // namespace zeto::net
