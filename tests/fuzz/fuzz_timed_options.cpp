// zeto-timed's command line: the input holds one argument a line.
//
// Properties: accepted options lie in their ranges, serve at least one
// token and name both TLS files or neither; written out again as
// "--name=value" arguments they parse to the same options.
#include <string>

#include "fuzz_check.h"
#include "options.h"

namespace {

using namespace zeto;
using fuzz::Check;

// Names every field explicitly, so the re-parse does not rely on defaults. The options checked in
// the caller are assumed to be well formed.
std::vector<std::string> Written(const timed::Options& o) {
  std::vector<std::string> args = {"--listen=" + o.listen,
                                   "--port=" + std::to_string(o.port),
                                   "--max-connections=" + std::to_string(o.max_connections),
                                   "--max-per-address=" + std::to_string(o.max_per_address),
                                   "--max-per-network=" + std::to_string(o.max_per_network),
                                   "--deadline=" + std::to_string(o.deadline_seconds)};
  // A thread count of 0 is written by leaving the argument out, so the round trip holds only if a
  // missing --threads parses as 0.
  if (o.threads != 0) args.push_back("--threads=" + std::to_string(o.threads));
  // Writes one argument per token, in order, because Same compares the token lists in order.
  for (const auto& token : o.tokens) args.push_back("--token=" + token);
  // The caller has already checked that certificate and key are empty alike, so testing the
  // certificate alone covers both.
  if (!o.tls_cert.empty()) {
    args.push_back("--tls-cert=" + o.tls_cert);
    args.push_back("--tls-key=" + o.tls_key);
  }
  if (o.help) args.emplace_back("--help");
  return args;
}

// Compares field by field. A field of timed::Options not listed here escapes the round-trip check.
bool Same(const timed::Options& a, const timed::Options& b) {
  return a.listen == b.listen && a.port == b.port && a.tokens == b.tokens && a.threads == b.threads &&
         a.max_connections == b.max_connections && a.max_per_address == b.max_per_address &&
         a.max_per_network == b.max_per_network && a.deadline_seconds == b.deadline_seconds &&
         a.tls_cert == b.tls_cert && a.tls_key == b.tls_key && a.help == b.help;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> lines = fuzz::Split(fuzz::AsText(data, size));
  const std::vector<std::string_view> args(lines.begin(), lines.end());
  const timed::ParsedOptions parsed = timed::parse_options(args);
  // A refused command line only has to be handled without crashing. Only accepted options are
  // checked below.
  if (!parsed.error.empty()) return 0;

  const timed::Options& o = parsed.options;
  Check(o.port >= 0 && o.port <= 65535, "the port is a port or 0");
  Check(o.threads >= 0 && o.threads <= 256, "threads lie in their range");
  // max_per_network has no bound here. It is only checked by writing it out and reading it back.
  Check(o.max_connections >= 1 && o.max_per_address >= 1 && o.deadline_seconds >= 1 && o.deadline_seconds <= 3600,
        "limits lie in their ranges");
  Check(!o.tokens.empty(), "at least one token is served");
  for (const auto& token : o.tokens) Check(!token.empty(), "no token is empty");
  Check(o.tls_cert.empty() == o.tls_key.empty(), "both TLS files or neither");
  // Whatever o.threads holds, including 0, the thread count actually used must lie between 1 and
  // 256.
  const int threads = timed::effective_threads(o, 8);
  Check(threads >= 1 && threads <= 256, "the server runs at least one thread");

  const std::vector<std::string> written = Written(o);
  // The string views point into written, which stays alive for the whole parse.
  const timed::ParsedOptions again = timed::parse_options({written.begin(), written.end()});
  Check(again.error.empty() && Same(again.options, o), "options written out parse to the same options");
  return 0;
}
