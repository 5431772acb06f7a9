/*
 * Tests the splitting of a time-service request URL into login, password, host, port and object
 * path. Also tests the lenient reading of the time-server setting and the clearing of a secret
 * string.
 */
#include "sync/request_url.h"

#include <gtest/gtest.h>

namespace zeto::sync {
namespace {

TEST(ParseRequestUrl, SplitsLoginHostPortAndObject) {
  const struct {
    const char* url;
    const char* login;
    const char* password;
    const char* host;
    // 0 stands for a URL that names no port.
    int port;
    const char* object;
  } cases[] = {
      {"zeit.example/time/?TOKEN", "", "", "zeit.example", 0, "/time/?TOKEN"},
      {"127.0.0.1:18080/time/?T", "", "", "127.0.0.1", 18080, "/time/?T"},
      {"ich:geheim@zeit.example/time/?T", "ich", "geheim", "zeit.example", 0, "/time/?T"},
      // Login and password may hold ':' and '@' and '/'.
      {"ich:ge:h@im@zeit.example/time/?T", "ich", "ge:h@im", "zeit.example", 0, "/time/?T"},
      {"ich:a/b@zeit.example:81/time/?T", "ich", "a/b", "zeit.example", 81, "/time/?T"},
      {"ich@host/x", "ich", "", "host", 0, "/x"},
      {"http://host:8080/x", "", "", "host", 8080, "/x"},
      {"HTTP://host", "", "", "host", 0, "/"},
      {"[::1]:8080/x", "", "", "::1", 8080, "/x"},
      {"host:99999/x", "", "", "host:99999", 0, "/x"},  // no valid port: left in the host
      {":@h/p", "", "", "h", 0, "/p"},
  };
  // The table shows that login and password end at the last '@', so the password may hold ':', '@'
  // and '/'. The password starts after the first ':'. A scheme is dropped whatever its case, a
  // missing path becomes "/", and an IPv6 host loses its brackets. An out-of-range port stays part
  // of the host.
  for (const auto& c : cases) {
    const RequestUrl url = ParseRequestUrl(c.url);
    EXPECT_EQ(url.login, c.login) << c.url;
    EXPECT_EQ(url.password, c.password) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.object, c.object) << c.url;
  }
}

TEST(TimeServiceHost, TakesTheSettingLeniently) {
  // An empty or blank setting falls back to a built-in host.
  EXPECT_EQ(TimeServiceHost(""), "zeit.mervan-software.de");
  EXPECT_EQ(TimeServiceHost("   "), "zeit.mervan-software.de");
  EXPECT_EQ(TimeServiceHost("127.0.0.1:8080"), "127.0.0.1:8080");
  // Blanks, the scheme and a trailing slash are removed, while the port is kept.
  EXPECT_EQ(TimeServiceHost(" HTTP://zeit.firma.local:8080/ "), "zeit.firma.local:8080");
  EXPECT_EQ(TimeServiceHost("zeit.firma.local//"), "zeit.firma.local");
}

TEST(WipeText, ClearsTheSecret) {
  std::string secret = "geheim";
  WipeText(secret);
  EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace zeto::sync
