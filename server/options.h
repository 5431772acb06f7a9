// Command line of zeto-timed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeto::timed {

struct Options {
  std::string listen = "127.0.0.1";
  int port = 8080;                  // 0 lets the system pick a free port
  std::vector<std::string> tokens;  // served query tokens
  int threads = 0;                  // 0: chosen from the machine
  bool help = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line was fine
};

// args excludes the program name. Accepts "--name value" and "--name=value".
// Without any --token the token of the current program version is served.
ParsedOptions parse_options(const std::vector<std::string_view>& args);

std::string usage_text();

// Event-loop threads to run with: by default one per core.
int effective_threads(const Options& options, unsigned hardware_threads);

}  // namespace zeto::timed
