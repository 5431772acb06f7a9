#include "support/log_file.h"

#include "support/text_helpers.h"

namespace zeto {

LogFile::LogFile(FileSystem& files, std::string programFolder)
    : files_(files), programFolder_(AddTrailingBackslash(programFolder)) {}

void LogFile::WriteLogLine(std::string_view text, std::string_view fileName, bool suppress) {
  if (!fileName.empty()) {
    path_ = fileName.find('\\') != std::string_view::npos ? std::string(fileName)
                                                          : programFolder_ + std::string(fileName);
  }
  if (path_.empty()) path_ = programFolder_ + kDefaultLogFileName;
  if (!suppress) files_.AppendLine(path_, text);
}

}  // namespace zeto
