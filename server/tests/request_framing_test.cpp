/*
 * Checks frame_request, which takes the bytes buffered so far plus header and body limits and
 * returns a Framing whose status is Complete, Incomplete, Malformed or TooLarge. For a complete
 * request, skip and length place it in the buffer, so whatever follows, such as a pipelined
 * request, is left for a later call. Bodies are framed by Content-Length or chunked encoding, and
 * header_too_large tells which limit was exceeded.
 */
#include "request_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace zeto::timed {
namespace {

// These are the header and body limits passed to every frame_request call below.
constexpr std::size_t kHeader = 256;
constexpr std::size_t kBody = 64;

TEST(RequestFraming, FindsTheEndOfOneRequest) {
  const std::string get = "GET /time/?ZETO-3.7-HT HTTP/1.1\r\nHost: zeit\r\n\r\n";
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string request;  // what the framing must take
    std::string rest;     // what follows it in the buffer
    // Bytes of leading empty lines dropped before the request; skip plus length must equal the
    // request's whole size.
    std::size_t skip;
  };
  const Case cases[] = {
      {get, "", 0},
      {get, "GET /next", 0},  // a pipelined request stays for later
      {"\r\n" + get, "", 2},  // stray empty line first
      {"GET / HTTP/1.1\nHost: x\n\n", "", 0},  // bare LF line ends
      {"GET / HTTP/1.0\r\n\r\n", "", 0},
      {"POST / HTTP/1.1\r\ncontent-LENGTH:  3 \r\n\r\nabc", "X", 0},
      {chunked + "3\r\nabc\r\n0\r\n\r\n", "X", 0},
      {chunked + "2;x=y\r\nab\r\n0\r\nT: v\r\n\r\n", "", 0},
  };
  for (const auto& c : cases) {
    const Framing f = frame_request(c.request + c.rest, kHeader, kBody);
    EXPECT_EQ(f.status, Framing::Complete) << c.request;
    EXPECT_EQ(f.skip, c.skip) << c.request;
    EXPECT_EQ(f.skip + f.length, c.request.size()) << c.request;
  }
}

TEST(RequestFraming, WaitsForMissingBytes) {
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Only empty lines, as in "\r\n\r\n", start no request. A chunked body ending at "0\r\n" still
  // needs its closing empty line before the request is whole.
  const std::string cases[] = {
      "",
      "\r\n\r\n",
      "GET /time/?ZETO",
      "GET / HTTP/1.1\r\nHost: x\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc",
      chunked + "3\r\nab",
      chunked + "0\r\n",
  };
  for (const auto& buffer : cases) {
    EXPECT_EQ(frame_request(buffer, kHeader, kBody).status, Framing::Incomplete) << buffer;
  }
}

TEST(RequestFraming, RefusesWhatCannotBeFramedSafely) {
  // Malformed covers a length that is not plain digits, two Content-Length lines, an encoding
  // other than chunked, both headers at once, and a chunk size that is not hex.
  const std::string post = "POST / HTTP/1.1\r\n";
  struct Case {
    std::string buffer;
    Framing::Status status;
  };
  // Content-Length 65 and chunk size 41 (hex for 65) are each one byte over kBody, so both are
  // TooLarge before any body arrives. A header past kHeader bytes is TooLarge even with no end in
  // sight.
  const Case cases[] = {
      {post + "Content-Length: x\r\n\r\n", Framing::Malformed},
      {post + "Content-Length: -1\r\n\r\n", Framing::Malformed},
      {post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", Framing::Malformed},
      {post + "Transfer-Encoding: gzip\r\n\r\n", Framing::Malformed},
      {post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", Framing::Malformed},
      {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", Framing::Malformed},
      {post + "Content-Length: 65\r\n\r\n", Framing::TooLarge},
      {post + "Transfer-Encoding: chunked\r\n\r\n41\r\n", Framing::TooLarge},
      {"GET /" + std::string(kHeader, 'a'), Framing::TooLarge},
      {"GET / HTTP/1.1\r\nX: " + std::string(kHeader, 'a') + "\r\n\r\n", Framing::TooLarge},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_request(c.buffer, kHeader, kBody).status, c.status) << c.buffer;
  }
}

TEST(RequestFraming, TellsAnOversizedHeaderFromAnOversizedBody) {
  // Only the header case sets the flag; a body over the limit leaves it false.
  EXPECT_TRUE(frame_request("GET /" + std::string(kHeader, 'a'), kHeader, kBody).header_too_large);
  EXPECT_FALSE(frame_request("POST / HTTP/1.1\r\nContent-Length: 99\r\n\r\n", kHeader, kBody)
                   .header_too_large);
}

}  // namespace
}  // namespace zeto::timed
