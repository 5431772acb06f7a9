#include "app/command_line.h"

#include "app/texts.h"
#include "support/text_helpers.h"

namespace zeto::app {

std::string ArgumentsOf(std::string_view commandLine) {
  std::size_t i = 0;
  while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
  if (i < commandLine.size() && commandLine[i] == '"') {
    const auto closing = commandLine.find('"', i + 1);
    i = closing == std::string_view::npos ? commandLine.size() : closing + 1;
  } else {
    while (i < commandLine.size() && commandLine[i] != ' ' && commandLine[i] != '\t') ++i;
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
