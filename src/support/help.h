// The HTML help pages beside the program, opened in the user's browser.
#pragma once

#include <string>

#include "support/platform.h"

namespace zeto {

// The first existing help page under the fixed names in `programFolder`
// (which ends in a backslash), or empty text when there is none.
std::string FindHelpFile(FileSystem& files, const std::string& programFolder);

// Opens `path`, or the first help page found when `path` is empty or no
// ordinary file, in the browser; a missing help set is reported by a message.
// With `announce` the user is told that the page went to the browser.
void ShowOnlineHelp(const std::string& path, bool announce, FileSystem& files, Shell& shell, Ui& ui,
                    const std::string& programFolder);

}  // namespace zeto
