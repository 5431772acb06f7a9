#include "support/log_file.h"

#include "support/text_helpers.h"

namespace zeto {

LogFile::LogFile(FileSystem& files, std::string programFolder, std::unique_ptr<LogLocations> locations)
    : files_(files), programFolder_(AddTrailingBackslash(programFolder)), locations_(std::move(locations)) {}

void LogFile::WriteLogLine(std::string_view text, std::string_view fileName, bool suppress) {
  if (!fileName.empty()) {
    path_ =
        fileName.find('\\') != std::string_view::npos ? std::string(fileName) : programFolder_ + std::string(fileName);
  }
  if (path_.empty()) path_ = DefaultPath();
  if (!suppress) files_.AppendLine(path_, text);
}

// Decided once, like the path itself: a run does not wander between two files.
std::string LogFile::DefaultPath() {
  const std::string besideProgram = programFolder_ + kDefaultLogFileName;
  if (!locations_ || locations_->CanAppend(besideProgram)) return besideProgram;
  const std::string localAppData = locations_->LocalAppDataFolder();
  if (localAppData.empty()) return besideProgram;
  const std::string folder = AddTrailingBackslash(localAppData) + kLogSubFolder;
  locations_->MakeFolder(folder);
  return folder + kDefaultLogFileName;
}

}  // namespace zeto
