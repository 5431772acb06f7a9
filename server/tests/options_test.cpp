/*
 * Tests three functions. parse_options turns argument strings into Options or a non-empty error.
 * client_network gives the /24 or /64 network key of a client address. effective_threads picks the
 * number of loop threads from a core count. The cases pin the defaults, both flag spellings, the
 * range checks and every address form a key is made from.
 */
#include "options.h"

#include <gtest/gtest.h>

#include "sync/time_service.h"

namespace zeto::timed {
namespace {

TEST(Options, DefaultsServeTheCurrentTokenOnLoopback) {
  const ParsedOptions p = parse_options({});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.listen, "127.0.0.1");
  EXPECT_EQ(p.options.port, 8080);
  EXPECT_EQ(p.options.tokens, std::vector<std::string>{service::kQueryToken});
  EXPECT_FALSE(p.options.help);
  EXPECT_EQ(p.options.max_connections, 800);
  EXPECT_EQ(p.options.max_per_address, 32);
  EXPECT_EQ(p.options.max_per_network, 0);  // off: an office behind one proxy shares a network
  EXPECT_EQ(p.options.deadline_seconds, 3);
  EXPECT_EQ(p.options.first_byte_millis, 1000);
  EXPECT_EQ(p.options.tls_cert, "");
}

TEST(Options, ReadsBothSpellingsAndRepeatedTokens) {
  const ParsedOptions p =
      parse_options({"--listen", "::1", "--port=0", "--token", "A-1", "--token=B-2", "--threads", "8"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.listen, "::1");
  EXPECT_EQ(p.options.port, 0);
  EXPECT_EQ(p.options.tokens, (std::vector<std::string>{"A-1", "B-2"}));
  EXPECT_EQ(p.options.threads, 8);
  EXPECT_TRUE(parse_options({"--help"}).options.help);

  // --first-byte-timeout=0 is accepted here, while "--deadline 0" is refused in the test below.
  const ParsedOptions limits =
      parse_options({"--max-connections", "5000", "--max-per-address=4", "--deadline", "10", "--tls-cert", "c.pem",
                     "--tls-key=k.pem", "--first-byte-timeout=0", "--max-per-network", "64"});
  ASSERT_EQ(limits.error, "");
  EXPECT_EQ(limits.options.max_connections, 5000);
  EXPECT_EQ(limits.options.max_per_address, 4);
  EXPECT_EQ(limits.options.max_per_network, 64);
  EXPECT_EQ(limits.options.deadline_seconds, 10);
  EXPECT_EQ(limits.options.first_byte_millis, 0);
  EXPECT_EQ(limits.options.tls_cert, "c.pem");
  EXPECT_EQ(limits.options.tls_key, "k.pem");
}

TEST(Options, RejectsBadCommandLines) {
  // Each entry must fail on its own. The failures cover a missing or empty value, a value out of
  // range (65536, -1, 0 or 257 threads), trailing garbage such as "80x", an unknown flag, a bare
  // argument, and --tls-cert or --tls-key given without the other; the test above shows they are
  // accepted as a pair.
  const std::vector<std::vector<std::string_view>> bad = {
      {"--port"},
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", "80x"},
      {"--port="},
      {"--token", ""},
      {"--threads", "0"},
      {"--listen="},
      {"--threads", "257"},
      {"--deadline", "0"},
      {"--first-byte-timeout", "-1"},
      {"--max-connections", "0"},
      {"--max-per-address", "x"},
      {"--max-per-network", "-1"},
      {"--max-per-network", "/24"},
      {"--tls-cert", "c.pem"},
      {"--tls-key", "k.pem"},
      {"--tls-cert="},
      {"--verbose"},
      {"extra"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (auto a : args) joined += std::string(a) + " ";
    EXPECT_NE(parse_options(args).error, "") << joined;
  }
}

TEST(Options, ClientNetworkIsTheSlash24OrSlash64OfAnAddress) {
  // An IPv4 address keys on its /24. IPv6 keys on its first four groups, printed in lowercase with
  // leading zeros dropped. An IPv4-mapped address keys as IPv4. Text that is not a plain address
  // gives the empty key, including a leading zero in an IPv4 part, a trailing space, a zone suffix
  // or brackets.
  const struct {
    const char* address;
    const char* network;
  } cases[] = {
      {"192.0.2.7", "192.0.2.0/24"},
      {"192.0.2.255", "192.0.2.0/24"},
      {"0.0.0.0", "0.0.0.0/24"},
      {"255.255.255.255", "255.255.255.0/24"},
      {"127.0.1.5", "127.0.1.0/24"},
      // IPv6: the first four groups, zeros compressed as in the address's own text.
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:0DB8:0001:0002:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8::7", "2001:db8::/64"},
      {"2001:db8:0:0:1::", "2001:db8::/64"},
      {"2001:0:0:5::9", "2001:0:0:5::/64"},
      {"fe80::1", "fe80::/64"},
      {"::1", "::/64"},
      {"::", "::/64"},
      {"1:2:3:4:5:6:7::", "1:2:3:4::/64"},
      // IPv4 clients on a socket that takes both families, in either spelling.
      {"::ffff:192.0.2.7", "192.0.2.0/24"},
      {"::FFFF:c000:0207", "192.0.2.0/24"},
      {"0:0:0:0:0:ffff:10.1.2.3", "10.1.2.0/24"},
      // A dotted tail elsewhere is IPv6 all the same.
      {"64:ff9b::192.0.2.7", "64:ff9b::/64"},
      {"::192.0.2.7", "::/64"},
      // Nothing to place: no key.
      {"", ""},
      {"192.0.2", ""},
      {"192.0.2.7.1", ""},
      {"192.0.2.256", ""},
      {"192.0.2.07", ""},
      {"192.0.2.-1", ""},
      {"192.0.2.7 ", ""},
      {"1:2:3:4:5:6:7", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1:2:3:4:5:6:7:8::", ""},
      {"1::2::3", ""},
      {":::", ""},
      {":1::", ""},
      {"1::2:", ""},
      {"12345::", ""},
      {"g::1", ""},
      {"fe80::1%eth0", ""},
      {"[::1]", ""},
      {"::ffff:1.2.3", ""},
      {"1.2.3.4::", ""},
      {"localhost", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(client_network(c.address), c.network) << c.address;
}

TEST(Options, OneLoopThreadPerCoreUnlessGiven) {
  Options o;
  EXPECT_EQ(effective_threads(o, 2), 2);
  EXPECT_EQ(effective_threads(o, 0), 1);  // core count unknown
  // The count derived from cores is capped: 512 cores give 64 threads. A given o.threads is used
  // as it stands, as 3 with 16 cores shows.
  EXPECT_EQ(effective_threads(o, 512), 64);
  o.threads = 3;
  EXPECT_EQ(effective_threads(o, 16), 3);
}

}  // namespace
}  // namespace zeto::timed
