/*
 * Tests for the search for a public address over a faked host-address source. FindInternetAddress
 * starts sockets once, looks up addresses by index until the list ends, and cleans up once. It
 * returns the first address that IsExcludedAddress does not rule out. The fake counts these calls
 * and can fail each step, so the tests check both the order of calls and which failure yields a
 * fatal message and which yields a notice. SplitOffToken and DottedAddress are string helpers
 * tested on their own.
 */
#include "net/address_discovery.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace zeto::net {
namespace {

// Runs one search over the given addresses and keeps only the address found, which is empty when
// every address is excluded.
std::string Find(std::vector<std::string> addresses) {
  testing::FakeHostAddresses sockets;
  sockets.addresses = std::move(addresses);
  return FindInternetAddress(sockets).address;
}

TEST(FindInternetAddress, ReturnsTheFirstPublicAddress) {
  EXPECT_EQ(Find({"127.0.0.1"}), "");
  EXPECT_EQ(Find({}), "");
  EXPECT_EQ(Find({"192.168.1.20", "84.12.3.4"}), "84.12.3.4");
  EXPECT_EQ(Find({"84.12.3.4", "85.1.1.1"}), "84.12.3.4");
  // The first three fall into excluded ranges, so the search only stops at 100.1.2.3.
  EXPECT_EQ(Find({"10.0.0.1", "169.254.3.3", "172.31.255.1", "100.1.2.3"}), "100.1.2.3");
}

TEST(IsExcludedAddress, KnowsThePrivateAndSpecialRanges) {
  const struct {
    const char* address;
    bool excluded;
  } cases[] = {
      {"0.1.2.3", true},     {"127.0.0.1", true},   {"10.0.0.1", true},    {"192.168.0.5", true},
      {"169.254.3.3", true}, {"192.0.2.7", true},   {"172.16.0.1", true},  {"172.31.255.1", true},
      {"172.15.0.1", false}, {"172.32.0.1", false}, {"100.64.0.1", false}, {"198.51.100.7", false},
      {"100.1.2.3", false},  {"192.0.3.1", false},  {"84.12.3.4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsExcludedAddress(c.address), c.excluded) << c.address;
}

TEST(FindInternetAddress, ResolvesAnewForEveryIndexAndCleansUp) {
  testing::FakeHostAddresses sockets;
  sockets.addresses = {"127.0.0.1", "192.168.0.2"};
  EXPECT_EQ(FindInternetAddress(sockets).address, "");
  EXPECT_EQ(sockets.lookups, 3);  // two addresses and the end of the list
  // Start-up and clean-up run once per search, not once per lookup.
  EXPECT_EQ(sockets.starts, 1);
  EXPECT_EQ(sockets.cleans, 1);
}

TEST(FindInternetAddress, ReportsSocketFailures) {
  testing::FakeHostAddresses startFails;
  startFails.startResult = 10091;
  EXPECT_EQ(FindInternetAddress(startFails).fatalMessage, "'winsock.dll' antwortet nicht !");
  // When the start fails, clean-up is never called.
  EXPECT_EQ(startFails.cleans, 0);

  testing::FakeHostAddresses cleanFails;
  cleanFails.cleanResult = -1;
  EXPECT_EQ(FindInternetAddress(cleanFails).fatalMessage,
            "Socket Error -1 in Prozedur 'CleanSockets' aufgetreten !");

  // A failed host name is reported and the search goes on with an empty name.
  testing::FakeHostAddresses nameFails;
  nameFails.hostNameError = 10093;
  nameFails.addresses = {"84.12.3.4"};
  const AddressSearch search = FindInternetAddress(nameFails);
  EXPECT_EQ(search.notice, "Windows Sockets error  10093");
  EXPECT_EQ(search.address, "84.12.3.4");
  EXPECT_TRUE(search.fatalMessage.empty());
}

TEST(SplitOffToken, SplitsAtTheFirstSeparator) {
  std::string text = "a,b,c";
  EXPECT_EQ(SplitOffToken(text, ","), "a");
  EXPECT_EQ(text, "b,c");
  std::string whole = "abc";
  EXPECT_EQ(SplitOffToken(whole, ","), "abc");
  // With no separator the whole text is returned and the source is left empty.
  EXPECT_EQ(whole, "");
}

TEST(DottedAddress, WritesBytesWithoutLeadingZeros) {
  // Each of the four raw bytes becomes one decimal part, so a zero byte is written as "0".
  EXPECT_EQ(DottedAddress(std::string("\xC0\xA8\x00\x05", 4)), "192.168.0.5");
  EXPECT_EQ(DottedAddress(""), "");
}

}  // namespace
}  // namespace zeto::net
