// The main window: clock, status line and six command buttons over the
// background picture. The window procedure only translates messages into
// calls of MainWindowEvents.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "settings/window_placement.h"
#include "support/platform.h"
#include "support/twips_win.h"
#include "support/unique_handle_win.h"
#include "support/window_binding_win.h"

namespace zeto::win {

// Indices of the command buttons; the gaps are the program's own.
enum ButtonIndex : int { kSyncButton = 0, kOkButton = 1, kOptionsButton = 2, kInfoButton = 20, kHelpButton = 21, kEndButton = 22 };

inline constexpr const wchar_t* kMainWindowClass = L"ZetoMainWindow";
inline constexpr int kClockDisplayId = 100;
inline constexpr int kStatusLineId = 101;
inline constexpr int kButtonIdBase = 1000;  // control id = base + index

class MainWindowEvents {
 public:
  virtual ~MainWindowEvents() = default;
  virtual void OnButton(int index) = 0;
  // The user's close box, system menu or Alt+F4.
  virtual void OnUserClose() = 0;
  // A close that does not come from the window's own system command: the task
  // manager, an installer, any other program.
  virtual void OnCloseFromOutside() = 0;
  // A mouse message of the tray icon.
  virtual void OnTrayMessage(LPARAM mouseMessage) = 0;
  // Windows asks whether the session may end; false keeps the program.
  virtual bool OnQueryEndSession() = 0;
  // Windows' decision after the question: the session ends, or not.
  virtual void OnEndSession(bool ending) = 0;
  virtual void OnSurfaceClick() = 0;
  virtual void OnDestroyed() = 0;
  // Any other message (timers, posted transfer states); true when handled.
  virtual bool OnOtherMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
};

class MainWindow final : public Ui {
 public:
  MainWindow(HINSTANCE instance, MainWindowEvents& events);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window hidden; false when Windows refuses.
  bool Create();
  HWND Handle() const { return window_; }
  HICON Icon() const { return largeIcon_.get(); }

  void SetCaption(const std::string& caption);
  void SetClockDisplay(const std::string& text);
  void Show();
  void Hide();
  bool IsVisible() const;
  void Destroy();

  // Position and sizes in twips, for the stored placement.
  settings::TwipsSize ScreenTwips() const;
  settings::TwipsSize SizeTwips() const;
  // The position the window has when it is neither minimised nor maximised;
  // nothing when it cannot be read (no window).
  std::optional<settings::TwipsPosition> NormalPositionTwips() const;
  // True when the window, moved to `position`, would show on some monitor.
  bool WouldShowAt(settings::TwipsPosition position) const;
  void MoveTopTwips(double top);
  void MoveLeftTwips(double left);

  // Ui
  void SetStatusText(const std::string& text) override;
  void Beep() override;
  MessageResult ShowMessage(const std::string& text, MessageIcon icon, MessageButtons buttons) override;
  void EnableSyncButton(bool enabled) override;

 private:
  friend LRESULT CALLBACK BoundWindowProc<MainWindow>(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void ScaleBackground();
  HFONT CreateStatusFont(int lineHeight);
  bool PaintBackground(HDC dc);
  LRESULT ColourStatic(HDC dc, HWND control);
  void OnCommand(WPARAM wParam);

  HINSTANCE instance_;
  MainWindowEvents& events_;
  HWND window_ = nullptr;
  HWND clockDisplay_ = nullptr;
  HWND statusLine_ = nullptr;
  HWND syncButton_ = nullptr;
  HWND okButton_ = nullptr;
  Twips twips_;
  UniqueIcon largeIcon_;
  UniqueIcon smallIcon_;
  // The background picture, scaled to the window's resolution, and the same
  // picture as the labels' brush.
  UniqueBitmap background_;
  UniqueBrush backgroundBrush_;
  UniqueBrush blackBrush_;
  UniqueFont clockFont_;
  UniqueFont statusFont_;
};

// Modal message box with the program's title; lone carriage returns break lines.
MessageResult ShowMessageBox(HWND owner, const std::string& text, MessageIcon icon, MessageButtons buttons);

}  // namespace zeto::win
