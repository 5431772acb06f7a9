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
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--listen" && name != "--port" && name != "--token" && name != "--threads") {
      return fail("unknown option: " + std::string(arg));
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail(std::string(name) + " needs a value");
      value = args[++i];
    }

    if (name == "--listen") {
      if (value->empty()) return fail("--listen needs an address");
      o.listen = std::string(*value);
    } else if (name == "--port") {
      const auto port = parse_int(*value, 0, 65535);
      if (!port) return fail("--port must be a number from 0 to 65535");
      o.port = *port;
    } else if (name == "--token") {
      if (value->empty()) return fail("--token must not be empty");
      o.tokens.emplace_back(*value);
    } else {
      const auto threads = parse_int(*value, 1, 256);
      if (!threads) return fail("--threads must be a number from 1 to 256");
      o.threads = *threads;
    }
  }
  if (o.tokens.empty()) o.tokens.emplace_back(zeto::service::kQueryToken);
  return result;
}

std::string usage_text() {
  return std::string(
             "Usage: zeto-timed [options]\n"
             "Answers GET /time/?<token> with the current UTC time.\n"
             "\n"
             "  --listen ADDR   address to listen on (default 127.0.0.1)\n"
             "  --port N        port (default 8080; 0 picks a free one)\n"
             "  --token T       token to serve; repeat for several\n"
             "                  (default ") +
         zeto::service::kQueryToken +
         ")\n"
         "  --threads N     event-loop threads (default one per core)\n"
         "  --help          show this text\n"
         "\n"
         "Logs one line per request to stderr. Ends on SIGTERM or SIGINT.\n";
}

int effective_threads(const Options& options, unsigned hardware_threads) {
  if (options.threads > 0) return options.threads;
  if (hardware_threads == 0) return 1;
  return static_cast<int>(hardware_threads > 64u ? 64u : hardware_threads);
}

}  // namespace zeto::timed
