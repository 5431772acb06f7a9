/*
 * Turns a UtcTime into the wire reply and log text, and decides which kind of answer a request
 * gets. to_utc floors a system_clock instant into calendar fields. format_time_reply and
 * format_log_time render those fields through append_two_digits, which keeps every field two
 * characters wide. classify_request reduces an absolute target to origin form before matching the
 * path and token, and format_log_line escapes client-sent text through append_printable. None of
 * these functions keeps state between calls.
 */
#include "time_reply.h"

#include "sync/time_service.h"

namespace zeto::timed {
namespace {

namespace svc = zeto::service;

// The C++ remainder keeps the sign: -7 % 100 is -7, and adding 100 gives "93"; 2026 gives "26".
void append_two_digits(std::string& out, int value) {
  // Keeps the reply at a fixed width even for nonsense input.
  value %= 100;
  if (value < 0) value += 100;
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// Only s is lowercased, so prefix must already be lowercase, as both schemes are.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A proxy may forward the absolute form "http://host/path?query"; reduce it to
// the origin form.
std::string_view origin_form(std::string_view target) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (starts_with_ci(target, scheme)) {
      std::string_view rest = target.substr(scheme.size());
      // "zeit.example:8080/time/?x" yields "/time/?x"; a bare host such as "zeit.example" has no
      // "/" or "?" and yields "/".
      const auto slash = rest.find_first_of("/?");
      if (slash == std::string_view::npos) return "/";
      if (rest[slash] == '?') return {};  // "http://host?x" has no path; never ours
      return rest.substr(slash);
    }
  }
  return target;
}

}  // namespace

UtcTime to_utc(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  // Every step floors rather than rounds, so 59.9999 s stays second 59 with millisecond 999.
  const auto millis = floor<milliseconds>(tp);
  const auto secs = floor<seconds>(millis);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  // secs - day is the time of day, which is never negative because day was floored.
  const hh_mm_ss hms{secs - day};
  UtcTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.hour = static_cast<int>(hms.hours().count());
  t.minute = static_cast<int>(hms.minutes().count());
  t.second = static_cast<int>(hms.seconds().count());
  t.millisecond = static_cast<int>((millis - secs).count());
  return t;
}

std::string format_time_reply(const UtcTime& t) {
  std::string out;
  // The +4 covers the separator and the three millisecond digits.
  out.reserve(svc::kMarkerLength + svc::kFieldsLength + 4);
  out.append(svc::kReplyMarker);
  append_two_digits(out, t.year);  // year within the century
  append_two_digits(out, t.month);
  append_two_digits(out, t.day);
  append_two_digits(out, t.hour);
  append_two_digits(out, t.minute);
  append_two_digits(out, t.second);
  out.push_back(svc::kMillisecondsSeparator);
  // An out-of-range millisecond prints as 000 instead of changing the reply's width.
  const int ms = t.millisecond < 0 || t.millisecond > 999 ? 0 : t.millisecond;
  // The hundreds digit first, then the last two: 40 gives '0' and "40", that is "040"; 123 gives
  // '1' and "23".
  out.push_back(static_cast<char>('0' + ms / 100));
  append_two_digits(out, ms);
  return out;
}

std::string outdated_reply() { return std::string(svc::kReplyMarker) + svc::kOutdatedReply; }

ReplyKind classify_request(std::string_view method, std::string_view target,
                           const std::vector<std::string>& served_tokens) {
  // HEAD answers like GET without the body, which the server leaves out.
  if (method != "GET" && method != "HEAD") return ReplyKind::NotFound;
  target = origin_form(target);

  std::string_view time_path = svc::kTimePath;  // "/time/?"
  // With the '?' dropped, the path must equal "/time/" exactly; "/time?x" has the path "/time" and
  // is NotFound.
  time_path.remove_suffix(1);

  const auto q = target.find('?');
  const std::string_view path = target.substr(0, q);
  if (path != time_path) return ReplyKind::NotFound;

  // A target without a '?' gets an empty token, and empty served tokens are skipped, so "/time/"
  // alone is Outdated. An empty origin form has the path "", which is NotFound.
  const std::string_view token = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  for (const auto& served : served_tokens) {
    if (!served.empty() && token == served) return ReplyKind::Time;
  }
  return ReplyKind::Outdated;
}

std::string format_log_time(const UtcTime& t) {
  std::string out;
  out.reserve(20);
  // The full year is printed as two halves: 2026 gives "20" and then "26".
  append_two_digits(out, t.year / 100);
  append_two_digits(out, t.year);
  out.push_back('-');
  append_two_digits(out, t.month);
  out.push_back('-');
  append_two_digits(out, t.day);
  out.push_back('T');
  append_two_digits(out, t.hour);
  out.push_back(':');
  append_two_digits(out, t.minute);
  out.push_back(':');
  append_two_digits(out, t.second);
  out.push_back('Z');
  return out;
}

namespace {

// Only visible ASCII other than backslash is copied; every other byte, space included, becomes
// \xHH. The limit counts input bytes before escaping.
void append_printable(std::string& out, std::string_view s, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (s.empty()) {
    out.push_back('-');  // keeps the fields of a line countable
    return;
  }
  const bool cut = s.size() > limit;
  if (cut) s = s.substr(0, limit);
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c < 0x7f && c != '\\') {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  if (cut) out += "...";
}

}  // namespace

std::string format_log_line(const UtcTime& t, std::string_view remote_addr, int remote_port, std::string_view method,
                            std::string_view target, int status) {
  std::string out = format_log_time(t);
  out.reserve(out.size() + remote_addr.size() + method.size() + target.size() + 24);
  out.push_back(' ');
  // Any colon is taken for IPv6, and the brackets keep the colon before the port unambiguous.
  const bool v6 = remote_addr.find(':') != std::string_view::npos;
  if (v6) out.push_back('[');
  append_printable(out, remote_addr, 64);
  if (v6) out.push_back(']');
  out.push_back(':');
  // A negative port, as for a request the parser refused, is logged as "-".
  if (remote_port >= 0) {
    out += std::to_string(remote_port);
  } else {
    out.push_back('-');
  }
  out.push_back(' ');
  append_printable(out, method, 16);
  out.push_back(' ');
  append_printable(out, target, 256);
  out.push_back(' ');
  out += std::to_string(status);
  return out;
}

}  // namespace zeto::timed
