/*
 * Checks the SHA-1 routine against standard digests, including the 56-byte input that needs a
 * second padding block and one million 'a's. It then checks that ServiceSid gives the service
 * identifiers Windows derives from service names, regardless of letter case.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/service_sid.h"
#include "service/sha1.h"

namespace zeto::svc {
namespace {

// Writes each digest byte as two lowercase hex digits, high half first; e.g. 0xA9 becomes "a9".
std::string Hex(const std::array<std::uint8_t, 20>& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

TEST(Sha1, GivesTheStandardDigests) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 56 bytes: the length no longer fits the block, a second one follows.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // The input size is printed on failure because the million-byte input is too long to print.
  for (const auto& c : cases) EXPECT_EQ(Hex(Sha1(c.input)), c.digest) << c.input.size();
}

// Upper- and lower-case spellings of the same name must give the same identifier.
TEST(ServiceSid, IsTheOneWindowsDerivesFromTheServiceName) {
  const struct {
    const char* name;
    const char* sid;
  } cases[] = {
      {"TrustedInstaller", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
      {"trustedinstaller", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
      {"ZETO", "S-1-5-80-4086960457-750250823-4202786072-2426018294-3211187877"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServiceSid(c.name), c.sid) << c.name;
}

}  // namespace
}  // namespace zeto::svc
