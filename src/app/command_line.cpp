/*
 * Splits the program path off a command line, whether it is quoted, the bare program path or a
 * plain first word, and tells whether what remains is the automatic start switch alone.
 */
#include "app/command_line.h"

#include "app/texts.h"
#include "support/text_helpers.h"

namespace zeto::app {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Windows paths compare without regard to case.
bool BeginsWithPath(std::string_view text, std::string_view path) {
  // The path must end the text or be followed by a blank. With path C:\a\z.exe, "C:\a\z.exe x"
  // matches but "C:\a\z.exeq" does not.
  if (path.empty() || text.size() < path.size()) return false;
  if (ToLowerAscii(text.substr(0, path.size())) != ToLowerAscii(path)) return false;
  return text.size() == path.size() || IsBlank(text[path.size()]);
}

}  // namespace

std::string ArgumentsOf(std::string_view commandLine, std::string_view programPath) {
  std::size_t i = 0;
  while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
  if (BeginsWithPath(commandLine.substr(i), programPath))
    return std::string(commandLine.substr(i + programPath.size()));
  if (i < commandLine.size() && commandLine[i] == '"') {
    const auto closing = commandLine.find('"', i + 1);
    // A quote that is never closed makes the whole rest the path, leaving no arguments.
    i = closing == std::string_view::npos ? commandLine.size() : closing + 1;
  } else {
    while (i < commandLine.size() && !IsBlank(commandLine[i])) ++i;
  }
  return std::string(commandLine.substr(i));
}

bool IsAutoStartArguments(std::string_view arguments) {
  std::string trimmed(arguments);
  const auto first = trimmed.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  trimmed = trimmed.substr(first, trimmed.find_last_not_of(" \t") - first + 1);
  return ToLowerAscii(trimmed) == ToLowerAscii(texts::kAutoStartSwitch);
}

}  // namespace zeto::app
