// Window positions and sizes are given in twips (1/1440 inch); this converts
// them with the screen's real resolution.
#pragma once

#include <windows.h>

#include "support/unique_handle_win.h"

namespace zeto::win {

struct Twips {
  int dpiX = 96;
  int dpiY = 96;

  static Twips OfScreen() {
    Twips scale;
    const WindowDc screen(nullptr);
    if (screen) {
      scale.dpiX = GetDeviceCaps(screen.get(), LOGPIXELSX);
      scale.dpiY = GetDeviceCaps(screen.get(), LOGPIXELSY);
    }
    return scale;
  }

  int PixelsX(int twips) const { return MulDiv(twips, dpiX, 1440); }
  int PixelsY(int twips) const { return MulDiv(twips, dpiY, 1440); }
  double TwipsX(int pixels) const { return pixels * 1440.0 / dpiX; }
  double TwipsY(int pixels) const { return pixels * 1440.0 / dpiY; }

  // Sizes `window` so that its client area measures width x height twips.
  void SizeClientArea(HWND window, int width, int height) const {
    RECT frame{0, 0, PixelsX(width), PixelsY(height)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
};

}  // namespace zeto::win
