/*
 * Registers the notification-area icon with the shell through a fixed 88-byte record. TrayIcon
 * keeps the owner, id, icon and tip given to AddTrayIcon, so HandleTaskbarCreated can add the same
 * icon again after the taskbar is recreated, and the destructor removes it while it is still
 * added.
 */
#include "app/tray_win.h"

#include <shellapi.h>

#include <cstring>

#include "app/texts.h"
#include "support/text_win.h"

namespace zeto::win {

std::string TrayTipText() { return std::string(" ") + app::texts::kCaption + app::texts::kTrayTip; }

NotifyIconRecord MakeNotifyIconRecord(HWND window, UINT id, HICON icon, const std::string& tip) {
  NotifyIconRecord record{};
  record.cbSize = 88;
  record.hWnd = window;
  record.uID = id;
  record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record.uCallbackMessage = kTrayMessage;
  record.hIcon = icon;
  const std::string ansi = Ansi(tip);
  // At most 63 bytes are copied into the zero-filled record, so the tip stays terminated; a
  // 70-byte tip keeps its first 63.
  std::memcpy(record.szTip, ansi.data(), ansi.size() < 63 ? ansi.size() : 63);
  return record;
}

bool IsTrayPress(LPARAM mouseMessage) { return mouseMessage == WM_LBUTTONDOWN || mouseMessage == WM_RBUTTONDOWN; }

TrayIcon::TrayIcon() : taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")) {}

TrayIcon::~TrayIcon() {
  if (added_) RemoveTrayIcon(id_);
}

void TrayIcon::AddTrayIcon(HWND owner, UINT id, HICON icon, const std::string& tip) {
  owner_ = owner;
  id_ = id;
  icon_ = icon;
  tip_ = tip;
  added_ = true;
  NotifyTray(NIM_ADD, id, icon, tip);
}

void TrayIcon::RemoveTrayIcon(UINT id) {
  // Cleared first, so neither the destructor nor a taskbar restart touches the icon again.
  added_ = false;
  NotifyTray(NIM_DELETE, id, reinterpret_cast<HICON>(1), "");
}

bool TrayIcon::HandleTaskbarCreated(UINT message) {
  if (message != taskbarCreated_ || taskbarCreated_ == 0) return false;
  if (added_) NotifyTray(NIM_ADD, id_, icon_, tip_);
  return true;
}

void TrayIcon::NotifyTray(DWORD operation, UINT id, HICON icon, const std::string& tip) {
  NotifyIconRecord record = MakeNotifyIconRecord(owner_, id, icon, tip);
  // The shell's answer is not examined: without an icon the program runs on.
  Shell_NotifyIconA(operation, reinterpret_cast<NOTIFYICONDATAA*>(&record));
}

}  // namespace zeto::win
