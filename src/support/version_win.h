// The program's place on disk and the version numbers Windows reports.
#pragma once

#include <string>

#include "support/version_text.h"

namespace zeto::win {

// Folder of the running program file, ending in a backslash.
std::string ProgramFolder();
// ProgramFolder(), the program file's base name and ".exe".
std::string ProgramFilePath();
// From the program's version resource.
ProgramVersion ProgramVersionNumbers();
WindowsVersion WindowsVersionNumbers();

}  // namespace zeto::win
