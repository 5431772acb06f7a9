// The notification-area icon. Its mouse messages arrive at the main window as
// kTrayMessage and are handled in the main window's own procedure.
#pragma once

#include <windows.h>

#include <string>

namespace zeto::win {

// Callback message of the icon.
inline constexpr UINT kTrayMessage = WM_APP + 1;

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

// True for the mouse messages of the icon (kTrayMessage's lParam) that toggle
// the main window: the presses. Releases and double clicks do nothing, so a
// double click toggles once.
bool IsTrayPress(LPARAM mouseMessage);

// One icon owned by the main window.
class TrayIcon {
 public:
  TrayIcon();
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  void AddTrayIcon(HWND owner, UINT id, HICON icon, const std::string& tip);
  void RemoveTrayIcon(UINT id);
  // Adds the icon again when Explorer has restarted; true when `message` was
  // that announcement.
  bool HandleTaskbarCreated(UINT message);

 private:
  void NotifyTray(DWORD operation, UINT id, HICON icon, const std::string& tip);

  HWND owner_ = nullptr;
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
