// Finds where one HTTP/1.1 request ends in a receive buffer, so the event loop
// hands the parser only complete requests and the parser never has to wait.
#pragma once

#include <cstddef>
#include <string_view>

namespace zeto::timed {

struct Framing {
  enum Status {
    Incomplete,  // need more bytes
    Complete,    // request occupies [skip, skip + length)
    Malformed,   // cannot be framed: answer 400 and close
    TooLarge,    // header or body beyond the limits: answer 431/413 and close
  };
  Status status = Incomplete;
  std::size_t skip = 0;    // empty lines before the request line, ignored
  std::size_t length = 0;  // request line, headers and body
  bool header_too_large = false;
};

Framing frame_request(std::string_view buffer, std::size_t max_header_bytes,
                      std::size_t max_body_bytes);

}  // namespace zeto::timed
