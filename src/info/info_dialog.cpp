/*
 * Builds the plain texts and addresses that the information dialog shows or opens, and chooses
 * where on the screen it goes; none of it touches a window. The text pieces come from the texts
 * and maker constants, and version strings come from ProgramVersionText and WindowsVersionText in
 * the two styles below. The Windows-side dialog puts the results into its controls and shell
 * calls.
 */
#include "info/info_dialog.h"

#include <cstdio>

#include "info/texts.h"
#include "support/maker.h"
#include "support/text_helpers.h"

namespace zeto::info {

namespace {

// Two carriage returns separate paragraphs; the Windows dialog appends its further paragraphs
// after the same separator.
constexpr const char* kParagraphBreak = "\r\r";
// %1, %2 and %3 take the program name, the bare version and the Windows version, in the order
// VersionSearchAddress lists them.
constexpr const char* kVersionSearchFormat = "/?find_update&app=%1&ver=%2&win=%3";

// Style 256: the revision as a letter, " (V3.7a)".
constexpr std::uint32_t kShortVersionStyle = 256;
// Style 1: the bare numbers, "3.7.102".
constexpr std::uint32_t kBareVersionStyle = 1;

// Changes only the bytes a to z, so every byte outside that range passes through unchanged.
std::string ToUpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string FourDigitYear(int year) {
  char buffer[16];
  // %04d pads to at least four digits, so 999 gives 0999; 16 bytes hold any int.
  std::snprintf(buffer, sizeof buffer, "%04d", year);
  return buffer;
}

}  // namespace

std::string DialogTitle() { return std::string(texts::kTitlePrefix) + maker::kProgramName; }

std::string InformationText(const ProgramVersion& program, int currentYear) {
  const std::string product = maker::kProgramName + ProgramVersionText(kShortVersionStyle, program) +
                              texts::kTaglineSeparator + texts::kTagline;
  const std::string notice =
      texts::kCopyrightPrefix + FourDigitYear(kFirstYear) + "-" + FourDigitYear(currentYear) + texts::kCopyrightHolder;
  const std::string site = texts::kSuggestions + ToUpperAscii(maker::kWebHost);
  return product + kParagraphBreak + notice + kParagraphBreak + site;
}

std::string SupportMailTarget(const ProgramVersion& program, const WindowsVersion& windows) {
  return std::string("mailto:") + maker::kSupportMail + "?subject=" + texts::kMailSubjectPrefix + maker::kProgramName +
         ProgramVersionText(kShortVersionStyle, program) + texts::kMailSubjectWindows + WindowsVersionText(windows);
}

std::string VersionSearchAddress(const ProgramVersion& program, const WindowsVersion& windows) {
  const std::string format = std::string(maker::kWebHost) + kVersionSearchFormat;
  return ToLowerAscii(FormatMessageText(
      format, {maker::kProgramName, ProgramVersionText(kBareVersionStyle, program), WindowsVersionText(windows)}));
}

settings::TwipsPosition DialogPosition(const Screen& screen, settings::TwipsSize dialog) {
  const double widthPixels = screen.size.width / screen.twipsPerPixelX;
  const double heightPixels = screen.size.height / screen.twipsPerPixelY;
  // Example: a 9600 by 7200 twip screen at 15 twips per pixel is 640 by 480 pixels, so it counts
  // as small and the dialog goes to 0,0; at 800 by 600 pixels it is centred.
  if (widthPixels <= 640 || heightPixels <= 480) return settings::TwipsPosition{0, 0};
  return settings::CentredPosition(screen.size, dialog);
}

std::string ServiceParagraph(const std::string& state, const std::optional<std::string>& lastOutcome) {
  std::string text = texts::kServicePrefix + state + ".";
  if (lastOutcome) text += std::string(texts::kServiceLastOutcome) + *lastOutcome;
  return text;
}

std::string FurtherParagraphs(const std::optional<std::string>& policyTimeServer, const std::string& serviceParagraph) {
  std::string text;
  if (policyTimeServer) {
    text = texts::kTimeServerPolicyPrefix + TrimBlanks(*policyTimeServer) + texts::kTimeServerPolicySuffix;
  }
  // The separator goes in only between two non-empty parts, so a lone service paragraph starts the
  // text without a leading break.
  if (!serviceParagraph.empty()) text += (text.empty() ? "" : kParagraphBreak) + serviceParagraph;
  return text;
}

}  // namespace zeto::info
