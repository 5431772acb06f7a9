// The program's command line: the input is the whole command line, then on
// a second line the program's path as Windows names it (which may be missing).
//
// Properties: the arguments are the end of the command line; behind a quoted
// program path, or behind the program's own path unquoted, they are exactly
// what follows it; the automatic start is recognised whatever the path and
// its quotes, and only for the switch alone.
#include <string>

#include "app/command_line.h"
#include "fuzz_check.h"

namespace {

using namespace zeto;
using fuzz::Check;

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool HasBlank(std::string_view text) { return text.find_first_of(" \t") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = fuzz::Split(fuzz::AsText(data, size));
  const std::string& commandLine = parts[0];
  const std::string path = parts.size() > 1 ? parts[1] : std::string();

  const std::string arguments = app::ArgumentsOf(commandLine, path);
  Check(EndsWith(commandLine, arguments), "the arguments are the end of the command line");

  // Here the input's first line serves as the arguments behind a program path.
  const std::string& tail = commandLine;
  const bool separated = tail.empty() || tail[0] == ' ' || tail[0] == '\t';
  if (path.find('"') == std::string::npos) {
    Check(app::ArgumentsOf("\"" + path + "\"" + tail, path) == tail, "behind a quoted path come the arguments");
    if (!path.empty() && path[0] != ' ' && path[0] != '\t' && separated) {
      // Older Run entries: the path unquoted, blanks and all (a path never
      // begins with one).
      Check(app::ArgumentsOf(path + tail, path) == tail, "behind the unquoted own path come the arguments");
    }
    if (!path.empty() && !HasBlank(path) && separated) {
      Check(app::ArgumentsOf(path + tail) == tail, "behind a path without blanks come the arguments");
    }
    const bool autoStart = app::IsAutoStartArguments(tail);
    Check(app::IsAutoStartArguments(app::ArgumentsOf("\"" + path + "\"" + tail, path)) == autoStart,
          "the automatic start does not depend on the path's quotes");
  }

  // Blanks around the switch do not matter, anything else beside it does.
  const bool autoStart = app::IsAutoStartArguments(tail);
  Check(app::IsAutoStartArguments(" \t" + tail + "\t ") == autoStart, "blanks around the switch do not matter");
  if (autoStart) Check(!app::IsAutoStartArguments(tail + " x"), "the switch counts only alone");
  return 0;
}
