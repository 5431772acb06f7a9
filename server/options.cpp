#include "options.h"

#include <charconv>
#include <optional>

#include "sync/time_service.h"

namespace zeto::timed {
namespace {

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
  int Options::*field;
};

constexpr NumberOption kNumberOptions[] = {
    {"--port", 0, 65535, &Options::port},
    {"--threads", 1, 256, &Options::threads},
    {"--max-connections", 1, 1'000'000, &Options::max_connections},
    {"--max-per-address", 1, 1'000'000, &Options::max_per_address},
    {"--deadline", 1, 3600, &Options::deadline_seconds},
    {"--first-byte-timeout", 0, 3'600'000, &Options::first_byte_millis},
    {"--max-error", 0, 3'600'000, &Options::max_error_millis},
};

// "ADDR:PORT", an IPv6 address in brackets: "[::1]:9100".
bool parse_host_port(std::string_view text, std::string& host, int& port) {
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

}  // namespace

ParsedOptions parse_options(const std::vector<std::string_view>& args) {
  ParsedOptions result;
  Options& o = result.options;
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
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const NumberOption* number = nullptr;
    for (const auto& candidate : kNumberOptions) {
      if (candidate.name == name) number = &candidate;
    }
    if (!number && name != "--listen" && name != "--token" && name != "--tls-cert" && name != "--tls-key" &&
        name != "--metrics") {
      return fail("unknown option: " + std::string(arg));
    }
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
  if (o.tls_cert.empty() != o.tls_key.empty()) return fail("--tls-cert and --tls-key go together");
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

int effective_threads(const Options& options, unsigned hardware_threads) {
  if (options.threads > 0) return options.threads;
  if (hardware_threads == 0) return 1;
  return static_cast<int>(hardware_threads > 64u ? 64u : hardware_threads);
}

std::string host_for_display(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace zeto::timed
