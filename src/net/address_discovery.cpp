/*
 * FindInternetAddress starts sockets through the HostAddresses interface, reads the local host
 * name, walks the host's address list entry by entry and keeps the first dotted address that no
 * excluded prefix matches, then ends sockets. A failure to start or to clean up fills
 * fatalMessage, while a host-name error only fills notice and the lookup still runs with an empty
 * name.
 */
#include "net/address_discovery.h"

#include <array>

#include "net/texts.h"
#include "support/text_helpers.h"

namespace zeto::net {

namespace {

// Beginnings of address texts that are not public, in the order tested.
const std::array<std::string, 22>& ExcludedPrefixes() {
  static const std::array<std::string, 22> prefixes = [] {
    std::array<std::string, 22> list{"0.", "127.", "10.", "192.168.", "169.254.", "192.0.2."};
    for (int second = 16; second <= 31; ++second) list[6 + (second - 16)] = "172." + std::to_string(second) + ".";
    return list;
  }();
  return prefixes;
}

std::string LocalHostName(HostAddresses& sockets, std::string& notice) {
  std::string buffer;
  const int error = sockets.GetHostName(buffer);
  if (error != 0) {
    // A non-negative code is written with a leading blank.
    notice = std::string(texts::kSocketsError) + (error >= 0 ? " " : "") + std::to_string(error);
    return {};
  }
  std::string rest = buffer;
  // The name may carry trailing zeros, so it is cut at the first zero; the view is built with
  // length 1 because a plain "\0" literal would be empty.
  return TrimBlanks(SplitOffToken(rest, std::string_view("\0", 1)));
}

}  // namespace

bool HasPrefix(std::string_view text, std::string_view prefix) {
  // substr clamps, so a text shorter than the prefix never matches; an empty prefix matches
  // everything.
  return text.substr(0, prefix.size()) == prefix;
}

bool IsExcludedAddress(std::string_view dotted) {
  for (const auto& prefix : ExcludedPrefixes()) {
    if (HasPrefix(dotted, prefix)) return true;
  }
  return false;
}

std::string DottedAddress(std::string_view addressBytes) {
  std::string text;
  for (char byte : addressBytes) {
    if (!text.empty()) text += '.';
    // The cast keeps bytes above 127 in 0 to 255; no bytes give empty text, which the search reads
    // as the end of the list.
    text += std::to_string(static_cast<unsigned char>(byte));
  }
  return text;
}

std::string SplitOffToken(std::string& text, std::string_view separator) {
  const auto at = text.find(separator);
  if (at == std::string::npos) {
    std::string whole = std::move(text);
    text.clear();
    return whole;
  }
  std::string token = text.substr(0, at);
  text.erase(0, at + separator.size());
  return token;
}

AddressSearch FindInternetAddress(HostAddresses& sockets) {
  AddressSearch search;
  if (sockets.StartSockets() != 0) {
    search.fatalMessage = texts::kWinsockNotResponding;
    return search;
  }
  const std::string hostName = LocalHostName(sockets, search.notice);
  for (int index = 0;; ++index) {
    const std::string address = DottedAddress(sockets.GetHostAddressBytes(hostName, index));
    if (address.empty()) break;
    if (!IsExcludedAddress(address)) {
      search.address = address;
      break;
    }
  }
  const int cleanup = sockets.CleanSockets();
  if (cleanup != 0) {
    // Set even when an address was found; the address stays in the result.
    search.fatalMessage = std::string(texts::kSocketErrorPrefix) + std::to_string(cleanup) + texts::kSocketErrorSuffix;
  }
  return search;
}

}  // namespace zeto::net
