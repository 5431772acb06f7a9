// The window procedure of a window that an object owns. The object comes as
// CreateWindowEx's creation parameter and is bound in WM_NCCREATE; from then
// on every message goes to its HandleMessage. The owner keeps its handle in
// `window_` and names the procedure its friend.
#pragma once

#include <windows.h>

namespace zeto::win {

template <typename Owner>
LRESULT CALLBACK BoundWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* owner = static_cast<Owner*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    owner->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  }
  auto* owner = reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (owner == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return owner->HandleMessage(message, wParam, lParam);
}

}  // namespace zeto::win
