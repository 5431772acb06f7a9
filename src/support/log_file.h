// The program's log: plain lines appended to Application.log beside the
// program, one open-write-close per line, failures swallowed. Where the
// program folder refuses the log (the programs folder for an ordinary user),
// it goes to the user's own application data instead.
#pragma once

#include <memory>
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

class LogFile {
 public:
  // Without `locations` the log always stays beside the program.
  LogFile(FileSystem& files, std::string programFolder, std::unique_ptr<LogLocations> locations = nullptr);

  // A `fileName` with a backslash is used as it stands, a bare name lands in
  // the program folder; an empty one keeps the file chosen before (by default
  // Application.log). With `suppress` only the file is chosen.
  void WriteLogLine(std::string_view text, std::string_view fileName = {}, bool suppress = false);

  const std::string& Path() const { return path_; }

 private:
  std::string DefaultPath();

  FileSystem& files_;
  std::string programFolder_;
  std::unique_ptr<LogLocations> locations_;
  std::string path_;
};

}  // namespace zeto
