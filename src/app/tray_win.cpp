#include "app/tray_win.h"

#include <shellapi.h>

#include <cstring>

#include "app/texts.h"
#include "support/text_win.h"

namespace zeto::win {

namespace {

// The window procedure of the hook is a plain function: it finds its icon here.
TrayIcon* g_hookedIcon = nullptr;

}  // namespace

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
  std::memcpy(record.szTip, ansi.data(), ansi.size() < 63 ? ansi.size() : 63);
  return record;
}

TrayIcon::TrayIcon(std::function<void()> toggleMainWindow)
    : toggleMainWindow_(std::move(toggleMainWindow)), taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")) {}

TrayIcon::~TrayIcon() {
  if (added_) RemoveTrayIcon(id_);
  UnhookMainWindow();
}

void TrayIcon::HookMainWindow(HWND window) {
  window_ = window;
  g_hookedIcon = this;
  previous_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TrayIcon::TrayWindowProc)));
}

void TrayIcon::UnhookMainWindow() {
  if (window_ && previous_) SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
  previous_ = nullptr;
  if (g_hookedIcon == this) g_hookedIcon = nullptr;
}

void TrayIcon::AddTrayIcon(UINT id, HICON icon, const std::string& tip) {
  id_ = id;
  icon_ = icon;
  tip_ = tip;
  added_ = true;
  NotifyTray(NIM_ADD, id, icon, tip);
}

void TrayIcon::RemoveTrayIcon(UINT id) {
  added_ = false;
  NotifyTray(NIM_DELETE, id, reinterpret_cast<HICON>(1), "");
}

void TrayIcon::NotifyTray(DWORD operation, UINT id, HICON icon, const std::string& tip) {
  NotifyIconRecord record = MakeNotifyIconRecord(window_, id, icon, tip);
  // The shell's answer is not examined: without an icon the program runs on.
  Shell_NotifyIconA(operation, reinterpret_cast<NOTIFYICONDATAA*>(&record));
}

LRESULT CALLBACK TrayIcon::TrayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TrayIcon* self = g_hookedIcon;
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (message == kTrayMessage) {
    // The press toggles; release and double click do nothing, so a double
    // click toggles once.
    if (lParam == WM_LBUTTONDOWN || lParam == WM_RBUTTONDOWN) self->toggleMainWindow_();
    return 0;
  }
  if (message == self->taskbarCreated_ && self->added_) {
    self->NotifyTray(NIM_ADD, self->id_, self->icon_, self->tip_);
  }
  return CallWindowProcW(self->previous_, window, message, wParam, lParam);
}

}  // namespace zeto::win
