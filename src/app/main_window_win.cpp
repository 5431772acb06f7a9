#include "app/main_window_win.h"

#include "app/texts.h"
#include "app/tray_win.h"
#include "res/resource.h"
#include "support/selected_object_win.h"
#include "support/text_win.h"

namespace zeto::win {

namespace {

constexpr COLORREF kClockColour = RGB(254, 209, 54);

// The background picture is drawn for 96 dots per inch (15 twips per pixel).
constexpr int kPictureDpi = 96;

// The window's client area and its controls, in twips.
constexpr int kClientWidth = 6885;
constexpr int kClientHeight = 3135;

struct ControlLayout {
  int index;  // button index, or -1 for a label
  int id;
  const char* text;
  int left, top, width, height;
};

// In tab order: "&OK" first, so it has the focus when the window is shown.
constexpr ControlLayout kControls[] = {
    {kOkButton, kButtonIdBase + kOkButton, app::texts::kButtonOk, 5700, 2580, 1095, 435},
    {kSyncButton, kButtonIdBase + kSyncButton, app::texts::kButtonSync, 5700, 120, 1095, 435},
    {kEndButton, kButtonIdBase + kEndButton, app::texts::kButtonEnd, 5700, 600, 1095, 435},
    {kInfoButton, kButtonIdBase + kInfoButton, app::texts::kButtonInfo, 5700, 1080, 1095, 435},
    {kHelpButton, kButtonIdBase + kHelpButton, app::texts::kButtonHelp, 5700, 1560, 1095, 435},
    {-1, kClockDisplayId, app::texts::kInitialClock, 1500, 0, 4305, 2175},
    {-1, kStatusLineId, app::texts::kInitialStatus, 1275, 2400, 4695, 195},
    {kOptionsButton, kButtonIdBase + kOptionsButton, app::texts::kButtonOptions, 5700, 2040, 1095, 435},
};

constexpr int StatusLineHeight() {
  for (const auto& control : kControls) {
    if (control.id == kStatusLineId) return control.height;
  }
  return 0;
}

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

UINT IconFlag(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return MB_ICONINFORMATION;
    case MessageIcon::Exclamation: return MB_ICONEXCLAMATION;
    case MessageIcon::Question: return MB_ICONQUESTION;
    case MessageIcon::Critical: return MB_ICONERROR;
    case MessageIcon::None: break;
  }
  return 0;
}

UINT ButtonFlags(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::OkCancel: return MB_OKCANCEL;
    case MessageButtons::YesNoDefaultNo: return MB_YESNO | MB_DEFBUTTON2;
    case MessageButtons::Ok: break;
  }
  return MB_OK;
}

}  // namespace

MessageResult ShowMessageBox(HWND owner, const std::string& text, MessageIcon icon, MessageButtons buttons) {
  const int pressed = MessageBoxW(owner, Wide(WithLineFeeds(text)).c_str(), Wide(app::texts::kCaption).c_str(),
                                  IconFlag(icon) | ButtonFlags(buttons) | (owner ? 0u : MB_TASKMODAL));
  switch (pressed) {
    case IDCANCEL: return MessageResult::Cancel;
    case IDYES: return MessageResult::Yes;
    case IDNO: return MessageResult::No;
    default: return MessageResult::Ok;
  }
}

MainWindow::MainWindow(HINSTANCE instance, MainWindowEvents& events) : instance_(instance), events_(events) {}

bool MainWindow::Create() {
  largeIcon_ = LoadIconResource(instance_, IDI_ZETO, false);
  smallIcon_ = LoadIconResource(instance_, IDI_ZETO, true);
  background_.reset(static_cast<HBITMAP>(
      LoadImageW(instance_, MAKEINTRESOURCEW(IDB_BACKGROUND), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  blackBrush_.reset(CreateSolidBrush(RGB(0, 0, 0)));

  RegisterBoundWindowClass<MainWindow>(instance_, kMainWindowClass, blackBrush_.get(), largeIcon_.get(),
                                       smallIcon_.get());

  // The designed caption is replaced at start-up.
  window_ = CreateWindowExW(0, kMainWindowClass, L"---", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                            nullptr, nullptr, instance_, this);
  return window_ != nullptr;
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateControls();
      return 0;
    case WM_ERASEBKGND:
      return PaintBackground(reinterpret_cast<HDC>(wParam)) ? 1 : 0;
    case WM_CTLCOLORSTATIC:
      return ColourStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_COMMAND:
      OnCommand(wParam);
      return 0;
    case WM_LBUTTONDOWN:
      events_.OnSurfaceClick();
      return 0;
    case WM_SYSCOMMAND:
      // Close box, system menu and Alt+F4 all come as this command.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        events_.OnUserClose();
        return 0;
      }
      return DefWindowProcW(window_, message, wParam, lParam);
    case WM_CLOSE:
      events_.OnCloseFromOutside();
      return 0;
    case kTrayMessage:
      events_.OnTrayMessage(lParam);
      return 0;
    case WM_QUERYENDSESSION:
      return events_.OnQueryEndSession() ? TRUE : FALSE;
    case WM_ENDSESSION:
      events_.OnEndSession(wParam != FALSE);
      return 0;
    case WM_DESTROY:
      window_ = nullptr;
      events_.OnDestroyed();
      return 0;
    default: {
      LRESULT result = 0;
      if (events_.OnOtherMessage(message, wParam, lParam, result)) return result;
      return DefWindowProcW(window_, message, wParam, lParam);
    }
  }
}

void MainWindow::CreateControls() {
  twips_ = Twips::OfScreen();

  twips_.SizeClientArea(window_, kClientWidth, kClientHeight);
  ScaleBackground();

  clockFont_.reset(CreateFontW(-MulDiv(36, twips_.dpiY, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Arial"));
  HFONT statusFont = CreateStatusFont(twips_.PixelsY(StatusLineHeight()));

  for (const auto& control : kControls) {
    const bool button = control.index >= 0;
    // Labels take their clicks themselves, so only the free surface opens the information dialog.
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS |
                  (button ? static_cast<DWORD>(BS_PUSHBUTTON | WS_TABSTOP) : static_cast<DWORD>(SS_CENTER | SS_NOTIFY));
    // The status line is one line: a text too long for it ends in an ellipsis
    // instead of wrapping into a second line that the label cannot show.
    if (control.id == kStatusLineId) style |= SS_CENTERIMAGE | SS_ENDELLIPSIS;
    HWND child = CreateWindowExW(0, button ? L"BUTTON" : L"STATIC", Wide(control.text).c_str(), style,
                                 twips_.PixelsX(control.left), twips_.PixelsY(control.top), twips_.PixelsX(control.width),
                                 twips_.PixelsY(control.height), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)),
                                 instance_, nullptr);
    SendMessageW(child, WM_SETFONT,
                 reinterpret_cast<WPARAM>(control.id == kClockDisplayId ? clockFont_.get() : statusFont), FALSE);
    if (control.id == kClockDisplayId) clockDisplay_ = child;
    if (control.id == kStatusLineId) statusLine_ = child;
    if (control.index == kSyncButton) syncButton_ = child;
    if (control.index == kOkButton) okButton_ = child;
  }
  // Labels lie beneath the buttons they overlap (the buttons keep their tab order).
  for (HWND label : {clockDisplay_, statusLine_}) {
    SetWindowPos(label, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

// The picture is drawn for 96 dots per inch; at any other resolution the
// layout (in twips) grows or shrinks, and the picture with it, so that the
// Earth stays beside the clock and the labels show the part beneath them.
void MainWindow::ScaleBackground() {
  if (background_ && (twips_.dpiX != kPictureDpi || twips_.dpiY != kPictureDpi)) {
    BITMAP info{};
    GetObjectW(background_.get(), sizeof info, &info);
    const int width = MulDiv(info.bmWidth, twips_.dpiX, kPictureDpi);
    const int height = MulDiv(info.bmHeight, twips_.dpiY, kPictureDpi);
    const WindowDc screen(nullptr);
    UniqueBitmap scaled(CreateCompatibleBitmap(screen.get(), width, height));
    const UniqueMemoryDc source(CreateCompatibleDC(screen.get()));
    const UniqueMemoryDc target(CreateCompatibleDC(screen.get()));
    if (scaled && source && target) {
      const SelectedObject from(source.get(), background_.get());
      const SelectedObject to(target.get(), scaled.get());
      SetStretchBltMode(target.get(), HALFTONE);
      SetBrushOrgEx(target.get(), 0, 0, nullptr);
      if (StretchBlt(target.get(), 0, 0, width, height, source.get(), 0, 0, info.bmWidth, info.bmHeight, SRCCOPY)) {
        background_ = std::move(scaled);
      }
    }
  }
  if (background_) backgroundBrush_.reset(CreatePatternBrush(background_.get()));
}

// The message font of Windows 10 and 11 (Segoe UI 9 point) is taller than the
// status line: a font that does not fit loses its descenders. It keeps its
// face but is made as tall as the line.
HFONT MainWindow::CreateStatusFont(int lineHeight) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }
  LOGFONTW face = metrics.lfMessageFont;
  statusFont_.reset(CreateFontIndirectW(&face));
  const WindowDc screen(nullptr);
  TEXTMETRICW measure{};
  if (statusFont_ && screen) {
    const SelectedObject selected(screen.get(), statusFont_.get());
    GetTextMetricsW(screen.get(), &measure);
  }
  if (measure.tmHeight > lineHeight) {
    face.lfHeight = lineHeight;  // positive: the whole cell, descenders included
    face.lfWidth = 0;
    statusFont_.reset(CreateFontIndirectW(&face));
  }
  return statusFont_ ? statusFont_.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

bool MainWindow::PaintBackground(HDC dc) {
  RECT client;
  GetClientRect(window_, &client);
  FillRect(dc, &client, blackBrush_.get());
  if (!background_) return true;
  BITMAP info{};
  GetObjectW(background_.get(), sizeof info, &info);
  const UniqueMemoryDc memory(CreateCompatibleDC(dc));
  const SelectedObject picture(memory.get(), background_.get());
  BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory.get(), 0, 0, SRCCOPY);
  return true;
}

LRESULT MainWindow::ColourStatic(HDC dc, HWND control) {
  SetTextColor(dc, kClockColour);
  SetBkMode(dc, TRANSPARENT);
  if (!backgroundBrush_) return reinterpret_cast<LRESULT>(blackBrush_.get());
  // The labels paint the part of the background picture that lies beneath them.
  POINT origin{0, 0};
  MapWindowPoints(control, window_, &origin, 1);
  SetBrushOrgEx(dc, -origin.x, -origin.y, nullptr);
  return reinterpret_cast<LRESULT>(backgroundBrush_.get());
}

void MainWindow::OnCommand(WPARAM wParam) {
  const int id = LOWORD(wParam);
  if (HIWORD(wParam) == BN_CLICKED && id >= kButtonIdBase) events_.OnButton(id - kButtonIdBase);
}

void MainWindow::SetCaption(const std::string& caption) { SetWindowTextUtf8(window_, caption); }

void MainWindow::SetClockDisplay(const std::string& text) {
  if (clockDisplay_) SetWindowTextUtf8(clockDisplay_, WithLineFeeds(text));
}

void MainWindow::Show() {
  const bool wasVisible = IsVisible();
  ShowWindow(window_, SW_SHOW);
  if (!wasVisible) {
    SetForegroundWindow(window_);
    SetFocus(okButton_);
  }
}

void MainWindow::Hide() { ShowWindow(window_, SW_HIDE); }

bool MainWindow::IsVisible() const { return window_ && IsWindowVisible(window_); }

void MainWindow::Destroy() {
  if (window_) DestroyWindow(window_);
}

settings::TwipsSize MainWindow::ScreenTwips() const {
  return {twips_.TwipsX(GetSystemMetrics(SM_CXSCREEN)), twips_.TwipsY(GetSystemMetrics(SM_CYSCREEN))};
}

settings::TwipsSize MainWindow::SizeTwips() const {
  RECT frame{};
  GetWindowRect(window_, &frame);
  return {twips_.TwipsX(frame.right - frame.left), twips_.TwipsY(frame.bottom - frame.top)};
}

std::optional<settings::TwipsPosition> MainWindow::NormalPositionTwips() const {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (window_ == nullptr || !GetWindowPlacement(window_, &placement)) return std::nullopt;
  // The normal position is in work-area coordinates: a task bar at the top or
  // left moves the work area away from the screen's corner.
  POINT corner{placement.rcNormalPosition.left, placement.rcNormalPosition.top};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    corner.x += monitor.rcWork.left - monitor.rcMonitor.left;
    corner.y += monitor.rcWork.top - monitor.rcMonitor.top;
  }
  return settings::TwipsPosition{twips_.TwipsX(corner.x), twips_.TwipsY(corner.y)};
}

bool MainWindow::WouldShowAt(settings::TwipsPosition position) const {
  RECT frame{};
  GetWindowRect(window_, &frame);
  const int left = twips_.PixelsX(static_cast<int>(position.left));
  const int top = twips_.PixelsY(static_cast<int>(position.top));
  const RECT moved{left, top, left + (frame.right - frame.left), top + (frame.bottom - frame.top)};
  return MonitorFromRect(&moved, MONITOR_DEFAULTTONULL) != nullptr;
}

void MainWindow::MoveTopTwips(double top) {
  RECT frame{};
  GetWindowRect(window_, &frame);
  SetWindowPos(window_, nullptr, frame.left, twips_.PixelsY(static_cast<int>(top)), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::MoveLeftTwips(double left) {
  RECT frame{};
  GetWindowRect(window_, &frame);
  SetWindowPos(window_, nullptr, twips_.PixelsX(static_cast<int>(left)), frame.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::SetStatusText(const std::string& text) {
  if (statusLine_) SetWindowTextUtf8(statusLine_, text);
}

void MainWindow::Beep() { MessageBeep(MB_OK); }

MessageResult MainWindow::ShowMessage(const std::string& text, MessageIcon icon, MessageButtons buttons) {
  // Without an owner the box is modal to all of the program's windows, also
  // while the main window is hidden.
  return ShowMessageBox(nullptr, text, icon, buttons);
}

void MainWindow::EnableSyncButton(bool enabled) {
  if (syncButton_) EnableWindow(syncButton_, enabled ? TRUE : FALSE);
}

}  // namespace zeto::win
