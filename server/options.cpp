/*
 * Turns the argument list into Options and derives values from them for the rest of the server.
 * parse_options walks the arguments once: number options are looked up in kNumberOptions and
 * range-checked by parse_int, string options are stored as given, and the first error ends parsing
 * with a message. client_network reduces a client address to its /24 or /64 with parsers that
 * build on one another: parse_ipv6 splits at "::", parse_ipv6_groups reads the hex groups, and
 * parse_ipv4 reads a dotted tail.
 */
#include "options.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "sync/time_service.h"

namespace zeto::timed {
namespace {

// from_chars takes an optional '-' but no '+' or spaces; the end check rejects trailing text such
// as "80x", an empty string fails, and a number beyond int fails as out of range.
std::optional<int> parse_int(std::string_view s, int lo, int hi) {
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value < lo || value > hi) {
    return std::nullopt;
  }
  return value;
}

// Options that take a number: name, range, where it goes.
struct NumberOption {
  std::string_view name;
  int lo;
  int hi;
  // A pointer to member, so one assignment in parse_options stores any of these options.
  int Options::*field;
};

// Lower bounds of 0 let --port ask the system for a free port and switch off the per-network cap
// and the first-byte time-out.
constexpr NumberOption kNumberOptions[] = {
    {"--port", 0, 65535, &Options::port},
    {"--threads", 1, 256, &Options::threads},
    {"--max-connections", 1, 1'000'000, &Options::max_connections},
    {"--max-per-address", 1, 1'000'000, &Options::max_per_address},
    {"--max-per-network", 0, 1'000'000, &Options::max_per_network},
    {"--deadline", 1, 3600, &Options::deadline_seconds},
    {"--first-byte-timeout", 0, 3'600'000, &Options::first_byte_millis},
    {"--max-error", 0, 3'600'000, &Options::max_error_millis},
};

// "ADDR:PORT", an IPv6 address in brackets: "[::1]:9100".
bool parse_host_port(std::string_view text, std::string& host, int& port) {
  // The port follows the last colon, so "[::1]:9100" splits just before 9100; a colon at position
  // 0 leaves no host.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view h = text.substr(0, colon);
  if (h.starts_with('[')) {
    if (!h.ends_with(']') || h.size() < 3) return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return false;  // an IPv6 address without brackets: where would its port begin?
  }
  const auto parsed = parse_int(text.substr(colon + 1), 0, 65535);
  if (!parsed) return false;
  host = std::string(h);
  port = *parsed;
  return true;
}

// Dotted-quad IPv4 as inet_pton reads it: four decimal bytes, no leading zeros.
bool parse_ipv4(std::string_view text, std::array<std::uint8_t, 4>& out) {
  for (std::size_t part = 0;; text.remove_prefix(1)) {
    std::size_t digits = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    const auto value = parse_int(text.substr(0, digits), 0, 255);
    if (!value || digits > 3 || (digits > 1 && text[0] == '0')) return false;
    out[part++] = static_cast<std::uint8_t>(*value);
    text.remove_prefix(digits);
    if (part == out.size()) return text.empty();
    if (!text.starts_with('.')) return false;
  }
}

// Colon-separated groups of one to four hex digits ("" holds none), appended
// to `groups`; with `may_end_in_ipv4` the last may be dotted IPv4 (two groups).
bool parse_ipv6_groups(std::string_view text, bool may_end_in_ipv4, std::vector<std::uint16_t>& groups) {
  // Empty text succeeds with no groups, which parse_ipv6 relies on when "::" starts or ends the
  // address.
  while (!text.empty()) {
    const auto colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    // Only the last part may be dotted IPv4; it adds two groups, one from its first two bytes and
    // one from its last two.
    if (colon == std::string_view::npos && may_end_in_ipv4 && part.find('.') != std::string_view::npos) {
      std::array<std::uint8_t, 4> v4{};
      if (!parse_ipv4(part, v4)) return false;
      groups.push_back(static_cast<std::uint16_t>(v4[0] << 8 | v4[1]));
      groups.push_back(static_cast<std::uint16_t>(v4[2] << 8 | v4[3]));
      return true;
    }
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
    // The size check rejects more than four hex digits; an empty part, from a leading colon or a
    // second "::", fails here.
    if (part.empty() || part.size() > 4 || ec != std::errc() || end != part.data() + part.size()) return false;
    groups.push_back(value);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    if (text.empty()) return false;  // a colon at the end
  }
  return true;
}

// The eight groups of IPv6 text: full, or with one "::" standing for at least one zero group.
bool parse_ipv6(std::string_view text, std::array<std::uint16_t, 8>& out) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  // find returns the first "::"; a second one leaves an empty part in the tail, so "1::2::3"
  // fails.
  const auto gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_ipv6_groups(text, true, head) || head.size() != out.size()) return false;
  } else if (!parse_ipv6_groups(text.substr(0, gap), false, head) ||
             !parse_ipv6_groups(text.substr(gap + 2), true, tail) || head.size() + tail.size() >= out.size()) {
    return false;
  }
  out.fill(0);
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return true;
}

std::string ipv4_network(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + ".0/24";
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string_view>& args) {
  ParsedOptions result;
  Options& o = result.options;
  // Returns a copy of result carrying the message; every caller returns it at once, so parsing
  // stops at the first error.
  auto fail = [&result](std::string message) {
    result.error = std::move(message);
    return result;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--ignore-clock-state") {
      o.ignore_clock_state = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Only arguments starting with "--" split at '=': "--port=80" gives name "--port" and value
    // "80".
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const NumberOption* number = nullptr;
    for (const auto& candidate : kNumberOptions) {
      if (candidate.name == name) number = &candidate;
    }
    // Unknown names fail before any value is taken, so the message shows the argument as it
    // stands.
    if (!number && name != "--listen" && name != "--token" && name != "--tls-cert" && name != "--tls-key" &&
        name != "--metrics") {
      return fail("unknown option: " + std::string(arg));
    }
    // The next argument is taken whatever it looks like: "--token --port" makes the token
    // "--port".
    if (!value) {
      if (i + 1 >= args.size()) return fail(std::string(name) + " needs a value");
      value = args[++i];
    }

    if (number) {
      const auto parsed = parse_int(*value, number->lo, number->hi);
      if (!parsed) {
        return fail(std::string(name) + " must be a number from " + std::to_string(number->lo) + " to " +
                    std::to_string(number->hi));
      }
      o.*(number->field) = *parsed;
    } else if (value->empty()) {
      return fail(std::string(name) + " must not be empty");
    } else if (name == "--listen") {
      o.listen = std::string(*value);
    } else if (name == "--token") {
      // Tokens accumulate across repeats; every other option keeps its last value.
      o.tokens.emplace_back(*value);
    } else if (name == "--metrics") {
      if (!parse_host_port(*value, o.metrics_listen, o.metrics_port)) {
        return fail("--metrics needs ADDR:PORT (an IPv6 address in brackets)");
      }
    } else if (name == "--tls-cert") {
      o.tls_cert = std::string(*value);
    } else {
      o.tls_key = std::string(*value);
    }
  }
  // True when exactly one of the two files was given.
  if (o.tls_cert.empty() != o.tls_key.empty()) return fail("--tls-cert and --tls-key go together");
  // The built-in token is added only when none was given, so any --token replaces it.
  if (o.tokens.empty()) o.tokens.emplace_back(zeto::service::kQueryToken);
  return result;
}

std::string usage_text() {
  return std::string(
             "Usage: zeto-timed [options]\n"
             "Answers GET /time/?<token> with the current UTC time.\n"
             "\n"
             "  --listen ADDR          address to listen on (default 127.0.0.1)\n"
             "  --port N               port (default 8080; 0 picks a free one)\n"
             "  --token T              token to serve; repeat for several\n"
             "                         (default ") +
         zeto::service::kQueryToken +
         ")\n"
         "  --threads N            worker threads (default one per core)\n"
         "  --max-connections N    open connections at most (default 800); more\n"
         "                         clients wait in the listen queue\n"
         "  --max-per-address N    open connections per client address (default 32)\n"
         "  --max-per-network N    open connections per client network, a /24 for\n"
         "                         IPv4, a /64 for IPv6 (default 0: no cap)\n"
         "  --deadline S           seconds from connecting to a complete request\n"
         "                         (default 3); slower clients are cut off\n"
         "  --first-byte-timeout MS  close a connection that sent nothing for\n"
         "                         this long (default 1000; 0: never)\n"
         "  --tls-cert FILE        serve HTTPS with this PEM certificate (chain)\n"
         "  --tls-key FILE         and this PEM private key\n"
         "  --max-error MS         answer 503 while the host clock's estimated error\n"
         "                         exceeds this (default 100); also while the clock\n"
         "                         is not synchronised\n"
         "  --ignore-clock-state   serve the time whatever the clock's state (hosts\n"
         "                         without a synchronisation daemon)\n"
         "  --metrics ADDR:PORT    serve /metrics (Prometheus text) and /health over\n"
         "                         plain HTTP on this address (default: nowhere)\n"
         "  --help                 show this text\n"
         "\n"
         "Logs one line per request to stderr. Ends on SIGTERM or SIGINT;\n"
         "SIGHUP is logged and changes nothing.\n";
}

std::string client_network(std::string_view address) {
  std::array<std::uint8_t, 4> v4{};
  // Text without a colon is read as IPv4; any parse failure gives "".
  if (address.find(':') == std::string_view::npos) {
    return parse_ipv4(address, v4) ? ipv4_network(v4[0], v4[1], v4[2]) : "";
  }
  std::array<std::uint16_t, 8> g{};
  if (!parse_ipv6(address, g)) return "";
  // ::ffff:a.b.c.d is an IPv4 client on a socket that takes both families.
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff) {
    return ipv4_network(static_cast<std::uint8_t>(g[6] >> 8), static_cast<std::uint8_t>(g[6] & 0xff),
                        static_cast<std::uint8_t>(g[7] >> 8));
  }
  // The first four groups, written as RFC 5952 writes the whole address: the
  // zero groups they end in join the zero half in one "::".
  std::size_t kept = 4;
  while (kept > 0 && g[kept - 1] == 0) --kept;
  std::string out;
  for (std::size_t i = 0; i < kept; ++i) {
    char hex[4];
    // Lower-case hex without leading zeros; four characters hold any group up to ffff.
    const auto end = std::to_chars(hex, hex + sizeof hex, g[i], 16).ptr;
    out.append(hex, end);
    out += ':';
  }
  return (kept == 0 ? ":" : "") + out + ":/64";
}

// An explicit --threads wins; otherwise one per hardware thread, 1 when the count passed is 0, and
// at most 64.
int effective_threads(const Options& options, unsigned hardware_threads) {
  if (options.threads > 0) return options.threads;
  if (hardware_threads == 0) return 1;
  return static_cast<int>(hardware_threads > 64u ? 64u : hardware_threads);
}

std::string host_for_display(const std::string& host) {
  // Any colon means IPv6 here, since host names and IPv4 addresses have none.
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace zeto::timed
