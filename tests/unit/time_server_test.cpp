/*
 * Tests how the time-server setting text is parsed into host, port and whether the connection is
 * secure, and that WipeText empties a secret.
 */
#include "sync/time_server.h"

#include <gtest/gtest.h>

namespace zeto::sync {
namespace {

// The scheme is matched in any case, and https sets port 443 and secure. A bare scheme or empty
// text falls back to the built-in host on plain port 80. IPv6 brackets are stripped, and a port of
// 0, 99999 or none stays part of the host.
TEST(ParseTimeServer, TakesTheSettingLeniently) {
  const struct {
    const char* setting;
    const char* host;
    int port;
    bool secure = false;
  } cases[] = {
      {"", "zeit.mervan-software.de", 80},
      {"   ", "zeit.mervan-software.de", 80},
      {"https://zeit.firma.local", "zeit.firma.local", 443, true},
      {" HTTPS://zeit.firma.local:8443/", "zeit.firma.local", 8443, true},
      {"https://", "zeit.mervan-software.de", 80},  // the built-in host stays plain HTTP
      {"https//zeit", "https//zeit", 80},
      {"127.0.0.1:8080", "127.0.0.1", 8080},
      {" HTTP://zeit.firma.local:8080/ ", "zeit.firma.local", 8080},
      {"zeit.firma.local//", "zeit.firma.local", 80},
      {"http://", "zeit.mervan-software.de", 80},
      {"[::1]:8080", "::1", 8080},
      {"[::1]", "::1", 80},
      {"host:99999", "host:99999", 80},  // no valid port: left in the host
      {"host:0", "host:0", 80},
      {"host:", "host:", 80},
  };
  for (const auto& c : cases) {
    const TimeServerAddress address = ParseTimeServer(c.setting);
    EXPECT_EQ(address.host, c.host) << c.setting;
    EXPECT_EQ(address.port, c.port) << c.setting;
    EXPECT_EQ(address.secure, c.secure) << c.setting;
  }
}

TEST(WipeText, ClearsTheSecret) {
  std::string secret = "geheim";
  WipeText(secret);
  EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace zeto::sync
