/*
 * Decides the main window's start position from its stored edges, or centres it on the screen, and
 * formats an edge for storing.
 */
#include "settings/window_placement.h"

#include <cmath>
#include <cstdlib>

#include "support/number_conversions.h"

namespace zeto::settings {

namespace {

// A stored edge; anything that is not wholly a number counts as none (-1).
double StoredEdge(const std::optional<std::string>& text) {
  if (!text || text->empty()) return -1;
  char* end = nullptr;
  const double value = std::strtod(text->c_str(), &end);
  while (end && *end == ' ') ++end;
  if (end == text->c_str() || (end && *end != '\0') || !std::isfinite(value)) return -1;
  const auto whole = ToInt32(value);
  // A value that ToInt32 cannot give counts as none.
  return whole ? *whole : -1;
}

// (size difference) rounded, then halved with the fraction cut off.
double CentredEdge(double screen, double window) {
  // Example: screen 15000 and window 4001 give 10999, halved to 5499.5 and cut to 5499. A larger
  // window gives a negative edge.
  return std::trunc(RoundHalfEven(screen - window) / 2.0);
}

}  // namespace

std::optional<TwipsPosition> StoredPlacement(const std::optional<std::string>& storedTop,
                                             const std::optional<std::string>& storedLeft, TwipsSize screen) {
  const double top = StoredEdge(storedTop);
  const double left = StoredEdge(storedLeft);
  // An edge equal to the screen's size is already off the screen. The -1 that StoredEdge returns
  // for none fails the non-negative test.
  if (screen.height > top && screen.width > left && top >= 0 && left >= 0) return TwipsPosition{left, top};
  return std::nullopt;
}

TwipsPosition CentredPosition(TwipsSize screen, TwipsSize window) {
  return TwipsPosition{CentredEdge(screen.width, window.width), CentredEdge(screen.height, window.height)};
}

std::string PlacementText(double twips) { return NumberText(twips); }

}  // namespace zeto::settings
