// Where the main window goes at start-up, in twips (1/1440 inch).
#pragma once

#include <optional>
#include <string>

namespace zeto::settings {

struct TwipsSize {
  double width = 0;
  double height = 0;
};

struct TwipsPosition {
  double left = 0;
  double top = 0;
};

// The stored position when its top-left corner lies on the screen; nothing
// when the window is to be centred (no stored value, not a number, negative,
// or at or beyond the screen's right or bottom edge).
std::optional<TwipsPosition> StoredPlacement(const std::optional<std::string>& storedTop,
                                             const std::optional<std::string>& storedLeft, TwipsSize screen);

// Centred on the screen; a window larger than the screen overlaps both edges equally.
TwipsPosition CentredPosition(TwipsSize screen, TwipsSize window);

// The text a window edge is stored as.
std::string PlacementText(double twips);

}  // namespace zeto::settings
