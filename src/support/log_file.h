// The program's log: plain lines appended to Application.log beside the
// program, one open-write-close per line, failures swallowed. Where the
// program folder refuses the log (the programs folder for an ordinary user),
// it goes to the user's own application data instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "support/platform.h"

namespace zeto {

inline constexpr const char* kDefaultLogFileName = "Application.log";
// The program's folder below a data folder: the user's local application
// data, where the log goes when the program folder cannot take it, and the
// machine's, where the service writes its log.
inline constexpr const char* kLogSubFolder = "MERVAN Software\\ZETO\\";

// Where the log may be written, as the system sees it now.
class LogLocations {
 public:
  virtual ~LogLocations() = default;
  // True when a line could be appended to `path`: tried for real, leaving
  // neither a file nor a line behind.
  virtual bool CanAppend(const std::string& path) = 0;
  // The user's local application data folder; empty when there is none.
  virtual std::string LocalAppDataFolder() = 0;
  // Creates the folder and the ones above it; an existing folder is fine.
  virtual void MakeFolder(const std::string& path) = 0;
};

// What the service asks of its log beyond the program's: it writes in the
// machine's data folder, which lasts for years and which users can read.
struct LogGuard {
  // When a line would take the file past this many bytes, the file becomes
  // its older generation ("Application.1.log", replacing one there) and a new
  // one starts. 0: the file grows without bound, as the program's does.
  std::uint64_t capBytes = 0;
  // The file and each folder between it and this one are checked for links
  // before every line; a line that would go through one is not written.
  // Empty: nothing is checked.
  std::string trustedFolder;
  // Told once, with the link found, when the first line is refused.
  std::function<void(const std::string& link)> refused;
};

// Lines may come from several threads at once (the service's pipe and its
// synchronisation): each line is written whole, and the cap's check, the
// change of generation and the line go together.
// The first link (reparse point) among `path` and the folders between it and
// `trustedFolder`, where something is written through; empty when there is
// none. A path outside the trusted folder is checked alone; an empty trusted
// folder checks nothing.
std::string FirstLinkOnTheWay(FileSystem& files, const std::string& path, const std::string& trustedFolder);

class LogFile {
 public:
  // Without `locations` the log always stays beside the program.
  LogFile(FileSystem& files, std::string programFolder, std::unique_ptr<LogLocations> locations = nullptr);

  // A `fileName` with a backslash is used as it stands, a bare name lands in
  // the program folder; an empty one keeps the file chosen before (by default
  // Application.log). With `suppress` only the file is chosen.
  void WriteLogLine(std::string_view text, std::string_view fileName = {}, bool suppress = false);

  void Guard(LogGuard guard);
  // True once a line was not written because a link was in its way.
  bool LogRefused() const;

  const std::string& Path() const { return path_; }

 private:
  std::string DefaultPath();
  std::string LinkOnTheWay() const;
  bool MakeRoom(std::uint64_t lineBytes);

  FileSystem& files_;
  std::string programFolder_;
  std::unique_ptr<LogLocations> locations_;
  std::string path_;
  LogGuard guard_;
  bool refused_ = false;
  mutable std::mutex mutex_;
};

// The file a capped log's older lines go to: "X.log" becomes "X.1.log".
std::string OlderGenerationPath(const std::string& path);

}  // namespace zeto
