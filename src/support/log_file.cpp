#include "support/log_file.h"

#include "support/text_helpers.h"

namespace zeto {

LogFile::LogFile(FileSystem& files, std::string programFolder, std::unique_ptr<LogLocations> locations)
    : files_(files), programFolder_(AddTrailingBackslash(programFolder)), locations_(std::move(locations)) {}

void LogFile::WriteLogLine(std::string_view text, std::string_view fileName, bool suppress) {
  const std::lock_guard lock(mutex_);
  if (!fileName.empty()) {
    path_ =
        fileName.find('\\') != std::string_view::npos ? std::string(fileName) : programFolder_ + std::string(fileName);
  }
  if (path_.empty()) path_ = DefaultPath();
  if (suppress) return;
  if (const std::string link = LinkOnTheWay(); !link.empty()) {
    if (!refused_ && guard_.refused) guard_.refused(link);
    refused_ = true;
    return;
  }
  // The line as the adapter writes it: in the ANSI code page, which never
  // takes more bytes than UTF-8, and CR LF.
  if (guard_.capBytes != 0 && !MakeRoom(text.size() + 2)) return;
  files_.AppendLine(path_, text);
}

void LogFile::Guard(LogGuard guard) {
  const std::lock_guard lock(mutex_);
  guard_ = std::move(guard);
}

bool LogFile::LogRefused() const {
  const std::lock_guard lock(mutex_);
  return refused_;
}

// Asked before every line, not once: a link can be put in place while the
// service runs. What remains (a link made between this check and the write)
// needs the right to change the folder, which only administrators have.
std::string LogFile::LinkOnTheWay() const { return FirstLinkOnTheWay(files_, path_, guard_.trustedFolder); }

std::string FirstLinkOnTheWay(FileSystem& files, const std::string& path, const std::string& trustedFolder) {
  if (trustedFolder.empty()) return {};
  const std::string trusted = AddTrailingBackslash(trustedFolder);
  std::string step = path;
  for (;;) {
    if (files.IsLink(step)) return step;
    const std::size_t slash = step.find_last_of('\\');
    if (slash == std::string::npos) return {};
    step.resize(slash);
    // Up to the trusted folder; a file elsewhere is checked alone.
    const bool below = step.size() + 1 > trusted.size() && step.compare(0, trusted.size(), trusted) == 0;
    if (!below) return {};
  }
}

// A line never takes the file past the cap: when the old lines cannot make
// way (someone holds the older generation open), the line is lost instead.
bool LogFile::MakeRoom(std::uint64_t lineBytes) {
  const std::uint64_t size = files_.FileSize(path_).value_or(0);
  if (size == 0 || size + lineBytes <= guard_.capBytes) return true;
  return files_.MoveReplacing(path_, OlderGenerationPath(path_));
}

std::string OlderGenerationPath(const std::string& path) {
  const std::size_t folderEnd = path.find_last_of('\\') + 1;  // 0 without a folder
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < folderEnd) return path + ".1";
  return path.substr(0, dot) + ".1" + path.substr(dot);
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
