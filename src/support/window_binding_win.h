// The window procedure of a window that an object owns. The object comes as
// CreateWindowEx's creation parameter and is bound in WM_NCCREATE; from then
// on every message goes to its HandleMessage. The owner keeps its handle in
// `window_` and names the procedure its friend.
#pragma once

#include <windows.h>

#include "support/unique_handle_win.h"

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

// Registers a window class of ours whose windows are bound to an Owner.
// Registering the same class again fails harmlessly.
template <typename Owner>
void RegisterBoundWindowClass(HINSTANCE instance, const wchar_t* name, HBRUSH background, HICON icon = nullptr,
                              HICON smallIcon = nullptr) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &BoundWindowProc<Owner>;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon;
  windowClass.hIconSm = smallIcon;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = background;
  windowClass.lpszClassName = name;
  RegisterClassExW(&windowClass);
}

// An icon resource in the system's large or small icon size.
inline UniqueIcon LoadIconResource(HINSTANCE instance, int id, bool smallSize) {
  return UniqueIcon(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON,
                                                  GetSystemMetrics(smallSize ? SM_CXSMICON : SM_CXICON),
                                                  GetSystemMetrics(smallSize ? SM_CYSMICON : SM_CYICON), 0)));
}

// Hands one message of the loop on. Tab, arrow keys and mnemonics work in
// each of the program's windows as they do in dialog boxes.
inline void DispatchWindowMessage(MSG& message) {
  HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  if (root && IsWindowVisible(root) && IsDialogMessageW(root, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

// The background brush of dialogs.
inline HBRUSH DialogBackground() { return reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)); }

}  // namespace zeto::win
