/*
 * Derives the service's own SID text from its name: the name becomes upper-cased UTF-16LE bytes,
 * those bytes are hashed with Sha1, and the 20-byte digest is appended to "S-1-5-80" as five
 * decimal parts.
 */
#include "service/service_sid.h"

#include <cstdint>

#include "service/sha1.h"

namespace zeto::svc {

namespace {

// UTF-8 to UTF-16LE bytes, ASCII letters upper-cased.
std::string UpperUtf16Le(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length, and its payload mask follows from it: for example,
    // 0xC3 gives length 2 and mask 0x3F >> 1 = 0x1F.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int k = 1; k < length && i + k < utf8.size(); ++k) {
      code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    // Letters outside ASCII a to z keep their case.
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    auto unit = [&out](std::uint32_t value) {
      out += static_cast<char>(value & 0xFF);
      out += static_cast<char>(value >> 8);
    };
    // Code points above the BMP become a surrogate pair, for example 0x1F600 becomes 0xD83D then
    // 0xDE00, each unit written low byte first.
    if (code >= 0x10000) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
  }
  return out;
}

}  // namespace

std::string ServiceSid(std::string_view serviceName) {
  const auto digest = Sha1(UpperUtf16Le(serviceName));
  std::string sid = "S-1-5-80";
  for (int i = 0; i < 5; ++i) {
    // Four digest bytes are read little-endian, for example 01 02 03 04 gives 0x04030201, which is
    // 67305985.
    const std::uint32_t part = std::uint32_t{digest[4 * i]} | std::uint32_t{digest[4 * i + 1]} << 8 |
                               std::uint32_t{digest[4 * i + 2]} << 16 | std::uint32_t{digest[4 * i + 3]} << 24;
    sid += "-" + std::to_string(part);
  }
  return sid;
}

}  // namespace zeto::svc
