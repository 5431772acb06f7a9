// The program's log: plain lines appended to Application.log beside the
// program, one open-write-close per line, failures swallowed.
#pragma once

#include <string>
#include <string_view>

#include "support/platform.h"

namespace zeto {

inline constexpr const char* kDefaultLogFileName = "Application.log";

class LogFile {
 public:
  LogFile(FileSystem& files, std::string programFolder);

  // A `fileName` with a backslash is used as it stands, a bare name lands in
  // the program folder; an empty one keeps the file chosen before (by default
  // Application.log). With `suppress` only the file is chosen.
  void WriteLogLine(std::string_view text, std::string_view fileName = {}, bool suppress = false);

  const std::string& Path() const { return path_; }

 private:
  FileSystem& files_;
  std::string programFolder_;
  std::string path_;
};

}  // namespace zeto
