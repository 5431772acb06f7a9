// Reading the program's command line.
#pragma once

#include <string>
#include <string_view>

namespace zeto::app {

// The arguments of a whole command line, without the program path (which
// may be quoted). Older versions wrote the Run entry with the path unquoted,
// blanks and all: a command line that begins with `programPath` itself,
// unquoted and followed by a blank or nothing, has its arguments behind it.
std::string ArgumentsOf(std::string_view commandLine, std::string_view programPath = {});

// True when the arguments, without blanks at either end, are the automatic
// start switch alone, in any case.
bool IsAutoStartArguments(std::string_view arguments);

}  // namespace zeto::app
