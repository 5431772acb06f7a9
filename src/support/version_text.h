// The program's and Windows' version as texts for mail subjects, web
// addresses and the information dialog.
#pragma once

#include <cstdint>
#include <string>

namespace zeto {

struct ProgramVersion {
  int major = 0;
  int minor = 0;
  int revision = 0;
};

// Style bit 8 (256) shortens the revision to a letter ("a" for 100..149);
// the low eight bits choose the frame: 0 " (V...)", 1 bare, 2 " [V...]",
// anything else gives empty text.
std::string ProgramVersionText(std::uint32_t style, const ProgramVersion& version);

struct WindowsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t platformId = 0;
};

// "major.minor.build"; on the 9x platform the build field already holds all three.
std::string WindowsVersionText(const WindowsVersion& version);

}  // namespace zeto
