/*
 * Decides, from the bytes received so far, whether one HTTP/1.1 request is complete and how long
 * it is, without parsing it. frame_request passes over blank lines, reads header lines up to the
 * empty one while noting only Content-Length and Transfer-Encoding, then measures the body by
 * length or, when chunked, with chunked_length. Incomplete means the caller should call again once
 * more bytes arrive.
 */
#include "request_framing.h"

#include <charconv>
#include <optional>

namespace zeto::timed {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Ends at the last token of a comma separated list.
std::string_view last_item(std::string_view s) {
  // Only the final coding decides the framing: "gzip, chunked" yields "chunked".
  const auto comma = s.rfind(',');
  return trim(comma == std::string_view::npos ? s : s.substr(comma + 1));
}

// Length of a chunked body starting at `body`, or nullopt while incomplete.
// Sets `bad` / `too_large` when the body cannot be accepted.
std::optional<std::size_t> chunked_length(std::string_view body, std::size_t max_body, bool& bad,
                                          bool& too_large) {
  std::size_t pos = 0;
  std::size_t data = 0;
  for (;;) {
    const auto eol = body.find('\n', pos);
    if (eol == std::string_view::npos) {
      if (body.size() - pos > 1024) bad = true;  // a size line is never that long
      return std::nullopt;
    }
    std::string_view size_line = body.substr(pos, eol - pos);
    // Chunk extensions after ';' are ignored; the size is hex, so "1a" means 26 bytes.
    size_line = trim(size_line.substr(0, size_line.find(';')));
    std::size_t size = 0;
    const auto [end, ec] =
        std::from_chars(size_line.data(), size_line.data() + size_line.size(), size, 16);
    if (size_line.empty() || ec != std::errc() || end != size_line.data() + size_line.size()) {
      bad = true;
      return std::nullopt;
    }
    pos = eol + 1;
    if (size == 0) break;
    // Testing size alone first keeps data + size from wrapping when a size line holds a huge
    // number.
    if (size > max_body || data + size > max_body) {
      too_large = true;
      return std::nullopt;
    }
    data += size;
    // Waits for the chunk data plus at least one byte of its line end.
    if (body.size() < pos + size + 1) return std::nullopt;
    pos += size;
    // The chunk ends with CRLF (or a bare LF).
    if (body[pos] == '\r') {
      if (body.size() < pos + 2) return std::nullopt;
      ++pos;
    }
    if (body[pos] != '\n') {
      bad = true;
      return std::nullopt;
    }
    ++pos;
  }
  // Trailer fields up to an empty line.
  for (;;) {
    const auto eol = body.find('\n', pos);
    if (eol == std::string_view::npos) {
      // Trailers are passed over, not read; a single unfinished trailer line over 8192 bytes
      // counts as too large.
      if (body.size() - pos > 8192) too_large = true;
      return std::nullopt;
    }
    const std::string_view line = body.substr(pos, eol - pos);
    pos = eol + 1;
    // The returned length runs from the first size line to just past the empty line.
    if (line.empty() || line == "\r") return pos;
  }
}

}  // namespace

Framing frame_request(std::string_view buffer, std::size_t max_header_bytes,
                      std::size_t max_body_bytes) {
  Framing f;
  while (f.skip < buffer.size() && (buffer[f.skip] == '\r' || buffer[f.skip] == '\n')) {
    ++f.skip;
  }
  const std::string_view req = buffer.substr(f.skip);

  std::optional<std::size_t> content_length;
  bool chunked = false;
  std::size_t pos = 0;
  bool first_line = true;
  for (;;) {
    const auto eol = req.find('\n', pos);
    // eol is measured from the request start, so the limit covers the request line and all headers
    // together; a missing line end becomes TooLarge only once the buffer holds max_header_bytes,
    // and until then more bytes are awaited.
    if (eol == std::string_view::npos || eol >= max_header_bytes) {
      if (req.size() >= max_header_bytes) {
        f.status = Framing::TooLarge;
        f.header_too_large = true;
      }
      return f;
    }
    const std::string_view line = req.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty() || line == "\r") {
      if (first_line) {
        f.status = Framing::Malformed;
        return f;
      }
      break;
    }
    if (first_line) {
      first_line = false;
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the parser decides about such lines
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (equals_ci(name, "content-length")) {
      std::size_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // Repeated Content-Length headers with the same value are accepted; differing ones are
      // Malformed, as is any value that is not a plain decimal number.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
          (content_length && *content_length != n)) {
        f.status = Framing::Malformed;
        return f;
      }
      content_length = n;
    } else if (equals_ci(name, "transfer-encoding")) {
      if (!equals_ci(last_item(value), "chunked")) {
        f.status = Framing::Malformed;
        return f;
      }
      chunked = true;
    }
  }

  if (chunked) {
    if (content_length) {
      f.status = Framing::Malformed;  // both framings at once: refuse, never guess
      return f;
    }
    bool bad = false;
    bool too_large = false;
    // The body is searched from pos, just past the empty line, and its length is then added to
    // pos.
    const auto body = chunked_length(req.substr(pos), max_body_bytes, bad, too_large);
    if (bad) f.status = Framing::Malformed;
    if (too_large) f.status = Framing::TooLarge;
    if (body) {
      f.status = Framing::Complete;
      f.length = pos + *body;
    }
    return f;
  }
  const std::size_t body = content_length.value_or(0);
  if (body > max_body_bytes) {
    f.status = Framing::TooLarge;
    return f;
  }
  if (req.size() - pos < body) return f;
  f.status = Framing::Complete;
  // Example: a request line "GET / HTTP/1.1" and "Content-Length: 3", each ending in CRLF, then an
  // empty line and "abc": 16 + 19 + 2 = 37 bytes before the body, so length is 40.
  f.length = pos + body;
  return f;
}

}  // namespace zeto::timed
