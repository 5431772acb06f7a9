// The notification-area icon and the main window hook that receives its
// mouse messages.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace zeto::win {

// Callback message of the icon.
inline constexpr UINT kTrayMessage = WM_USER;

// The icon record of the first shell versions: 88 bytes, single-byte tip.
struct NotifyIconRecord {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[64];
};
#if !defined(_WIN64)
static_assert(sizeof(NotifyIconRecord) == 88, "the record of the first shell versions");
#endif

// Fills the record for `operation` (NIM_ADD, NIM_MODIFY, NIM_DELETE); the tip
// is converted to the ANSI code page and cut to 63 characters.
NotifyIconRecord MakeNotifyIconRecord(HWND window, UINT id, HICON icon, const std::string& tip);

// One icon with its hook on the main window. The hook replaces the main
// window's procedure; press messages of the icon toggle the window, all
// other messages go to the previous procedure unchanged.
class TrayIcon {
 public:
  explicit TrayIcon(std::function<void()> toggleMainWindow);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  void HookMainWindow(HWND window);
  void UnhookMainWindow();
  void AddTrayIcon(UINT id, HICON icon, const std::string& tip);
  void RemoveTrayIcon(UINT id);

 private:
  static LRESULT CALLBACK TrayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void NotifyTray(DWORD operation, UINT id, HICON icon, const std::string& tip);

  std::function<void()> toggleMainWindow_;
  HWND window_ = nullptr;
  WNDPROC previous_ = nullptr;
  // The icon to add again when Explorer restarts.
  bool added_ = false;
  UINT id_ = 0;
  HICON icon_ = nullptr;
  std::string tip_;
  UINT taskbarCreated_ = 0;
};

// The tip: a blank, the program's title and the click hint.
std::string TrayTipText();

}  // namespace zeto::win
