// What the information dialog shows and opens, and where it goes on the screen.
#pragma once

#include <optional>
#include <string>

#include "settings/window_placement.h"
#include "support/version_text.h"

namespace zeto::info {

// The year the program first appeared, the start of the copyright span.
inline constexpr int kFirstYear = 1999;

// Indices of the dialog's buttons; the gap is the program's own.
enum ButtonIndex : int { kMailButton = 0, kVersionSearchButton = 1, kCloseButton = 3 };

// "Info über ZETO".
std::string DialogTitle();

// Program and version, the copyright notice up to `currentYear` and the
// maker's web site, as three paragraphs separated by two carriage returns.
std::string InformationText(const ProgramVersion& program, int currentYear);

// "mailto:" address of the support with program and Windows version in the
// subject, which is left unencoded.
std::string SupportMailTarget(const ProgramVersion& program, const WindowsVersion& windows);

// The maker's page that looks for a newer version, wholly in lower case.
std::string VersionSearchAddress(const ProgramVersion& program, const WindowsVersion& windows);

// The paragraph on the ZETO service: its state, and the status text its
// last synchronisation ended with, where it has one.
std::string ServiceParagraph(const std::string& state, const std::optional<std::string>& lastOutcome);

// What follows the program's own paragraphs: the time service where a Group
// Policy names it (`policyTimeServer`), then the paragraph on the ZETO service
// where there is one; empty text when there is neither.
std::string FurtherParagraphs(const std::optional<std::string>& policyTimeServer, const std::string& serviceParagraph);

struct Screen {
  settings::TwipsSize size;
  double twipsPerPixelX = 15;
  double twipsPerPixelY = 15;
};

// Small screens (at most 640 pixels wide or 480 high) get the dialog in the
// top-left corner, where most of it stays visible; others have it centred.
settings::TwipsPosition DialogPosition(const Screen& screen, settings::TwipsSize dialog);

}  // namespace zeto::info
