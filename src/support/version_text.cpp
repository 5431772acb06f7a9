/*
 * Builds the version texts: the program's version in one of three frames, with the revision
 * written as a number or a letter, and Windows' version unpacked from one 32-bit number.
 */
#include "support/version_text.h"

#include "support/number_conversions.h"

namespace zeto {

std::string ProgramVersionText(std::uint32_t style, const ProgramVersion& version) {
  std::string core = std::to_string(version.major) + "." + std::to_string(version.minor);
  if ((style & 256u) == 0) {
    core += "." + std::to_string(version.revision);
  } else if (version.revision >= 100) {
    // Revision 120 gives 1.2, which rounds to 1; adding 96 gives 97, 'a'. A revision below 100
    // adds no letter.
    const double letter = 96.0 + RoundHalfEven(version.revision / 100.0);
    core += static_cast<char>(static_cast<int>(letter));
  }
  switch (style & 0xFFu) {
    case 0: return " (V" + core + ")";
    case 1: return core;
    case 2: return " [V" + core + "]";
    default: return {};
  }
}

std::string WindowsVersionText(const WindowsVersion& version) {
  std::uint32_t packed = 0;
  if (version.platformId == 1) {
    packed = version.build;
  } else {
    // Packs the numbers as the 9x build field holds them: major in the top byte, minor in the
    // next, build in the low 16 bits; so a build above 65535 loses its high bits.
    packed = ((version.major & 0xFFu) << 24) | ((version.minor & 0xFFu) << 16) | (version.build & 0xFFFFu);
  }
  return std::to_string(packed >> 24) + "." + std::to_string((packed >> 16) & 0xFFu) + "." +
         std::to_string(packed & 0xFFFFu);
}

}  // namespace zeto
