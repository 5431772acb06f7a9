/*
 * Builds the information window from plain Win32 windows rather than a dialog box resource.
 * ShowInformationDialog registers the class once and creates the window with this object as its
 * creation parameter; HandleMessage then routes messages to the handlers. WM_CREATE measures the
 * screen, creates the children from kControls, sizes the button font, places the window and fills
 * the label. The buttons and the banner are owner-drawn, and WM_NCDESTROY drops every handle and
 * GDI object and reports the close through onOpenChanged_.
 */
#include "info/info_dialog_win.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

#include "info/info_dialog.h"
#include "info/texts.h"
#include "res/resource.h"
#include "support/selected_object_win.h"
#include "support/shell_win.h"
#include "support/text_win.h"
#include "support/version_win.h"

namespace zeto::win {

namespace {

// The client area and the controls, in twips.
constexpr int kClientWidth = 9390;
// At 15 twips per pixel this client area is 9390/15 = 626 by 6360/15 = 424 pixels; Load turns it
// into the outer frame size.
constexpr int kClientHeight = 6360;

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
// This style pair is passed both to CreateWindowExW and to AdjustWindowRectEx in Load, so the
// computed frame matches the real one.
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;

// Chooses which of the two created fonts a control gets; None leaves the control's own font.
enum class Font { None, Label, Button };

// One child control; positions and sizes are in twips and become pixels only at creation.
struct ControlLayout {
  int id;
  const wchar_t* className;
  const char* text;
  DWORD style;
  Font font;
  int left, top, width, height;
};

// The buttons draw their captions themselves: Wine's push buttons break a
// caption line that exactly fits once more and cut off the last line.
constexpr DWORD kButtonStyle = BS_OWNERDRAW | WS_TABSTOP;

// In creation order, which is also the tab order of the buttons.
constexpr ControlLayout kControls[] = {
    {kInfoBannerId, L"STATIC", "", SS_OWNERDRAW | SS_NOTIFY, Font::None, 90, 180, 915, 6135},
    {kInfoLabelId, L"STATIC", "", SS_LEFT | SS_NOPREFIX, Font::Label, 1140, 120, 8115, 5415},
    // An etched line is two pixels high whatever the control's height.
    {kInfoLineId, L"STATIC", "", SS_ETCHEDHORZ, Font::None, 1140, 5580, 8160, 30},
    {kInfoButtonIdBase + info::kVersionSearchButton, L"BUTTON", info::texts::kButtonVersionSearch, kButtonStyle,
     Font::Button, 1140, 5700, 2655, 555},
    {kInfoButtonIdBase + info::kMailButton, L"BUTTON", info::texts::kButtonMail, kButtonStyle, Font::Button, 6480,
     5700, 1575, 555},
    {kInfoButtonIdBase + info::kCloseButton, L"BUTTON", info::texts::kButtonClose, kButtonStyle, Font::Button, 8190,
     5700, 1125, 555},
};

// The space a push button leaves for its caption inside its frame.
RECT CaptionArea(int widthPixels, int heightPixels) {
  // The insets match the classic branch of DrawCaptionButton, so what is measured here is the
  // space later drawn into. Example: 2655 twips is 177 pixels, and with an edge of 2 the width is
  // 177 - 8 = 169.
  const int marginX = 2 * GetSystemMetrics(SM_CXEDGE);
  const int marginY = GetSystemMetrics(SM_CYEDGE);
  return RECT{0, 0, widthPixels - 2 * marginX, heightPixels - 2 * marginY};
}

// Accepts only the three button indices, so the unused index 2 and a focus id such as 0 are never
// taken as buttons.
bool IsInfoButton(int id) {
  const int index = id - kInfoButtonIdBase;
  return index == info::kMailButton || index == info::kVersionSearchButton || index == info::kCloseButton;
}

}  // namespace

// No window exists yet; shell_ and clock_ are held by reference and must outlive this object.
InfoDialog::InfoDialog(HINSTANCE instance, Shell& shell, Clock& clock, std::function<void(bool open)> onOpenChanged,
                       std::function<std::string()> furtherInformation)
    : instance_(instance),
      shell_(shell),
      clock_(clock),
      onOpenChanged_(std::move(onOpenChanged)),
      furtherInformation_(std::move(furtherInformation)) {}

InfoDialog::~InfoDialog() {
  // Whoever listens may already be gone.
  onOpenChanged_ = nullptr;
  // DestroyWindow runs OnNcDestroy before it returns; with the callback already null, the close is
  // not reported.
  if (window_) DestroyWindow(window_);
}

void InfoDialog::ShowInformationDialog() {
  if (window_) {
    // A second call reuses the one window, restoring it first if it is minimised.
    ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window_);
    return;
  }
  if (!RegisterWindowClass()) return;
  // No owner: the dialog stays when the main window is hidden or closed.
  if (!CreateWindowExW(kWindowExStyle, kInfoDialogClass, L"", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                       nullptr, nullptr, instance_, this)) {
    // The 100 by 100 size above is only a placeholder: Load sets the real size and position while
    // WM_CREATE is handled.
    return;
  }
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
}

bool InfoDialog::RegisterWindowClass() {
  if (classRegistered_) return true;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  // Loads the common controls, including the tooltip class that AddBannerTip creates.
  InitCommonControlsEx(&controls);

  // The icons stay in members because the registered class uses them for as long as it exists.
  largeIcon_ = LoadIconResource(instance_, IDI_ZETO, false);
  smallIcon_ = LoadIconResource(instance_, IDI_ZETO, true);
  handCursor_ = LoadCursorW(instance_, MAKEINTRESOURCEW(IDC_MAKER_HAND));

  RegisterBoundWindowClass<InfoDialog>(instance_, kInfoDialogClass, DialogBackground(), largeIcon_.get(),
                                       smallIcon_.get());
  classRegistered_ = true;
  return true;
}

LRESULT InfoDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_COMMAND:
      OnCommand(wParam);
      return 0;
    case WM_ACTIVATE:
      OnActivate(LOWORD(wParam) != WA_INACTIVE);
      return 0;
    case WM_SETCURSOR:
      if (OnSetCursor(reinterpret_cast<HWND>(wParam))) return TRUE;
      break;
    case WM_DRAWITEM:
      if (OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
      break;
    // The handle is copied first because OnNcDestroy clears window_, and DefWindowProcW still
    // needs the real one.
    case WM_NCDESTROY: {
      HWND window = window_;
      OnNcDestroy();
      return DefWindowProcW(window, message, wParam, lParam);
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void InfoDialog::OnCreate() {
  // Twips comes first because CreateControls and Load both convert with it; CreateControls must
  // run before Load, which writes into label_.
  twips_ = Twips::OfScreen();

  CreateControls();
  Load();
  open_ = true;
  if (onOpenChanged_) onOpenChanged_(true);
}

void InfoDialog::CreateControls() {
  LOGFONTW arial{};
  // At 96 DPI this is 975 * 96 / 7200 = 13 pixels; the negative height asks for character height,
  // not cell height.
  arial.lfHeight = -MulDiv(975, twips_.dpiY, 7200);  // 9.75 point
  arial.lfWeight = FW_NORMAL;
  arial.lfCharSet = DEFAULT_CHARSET;
  arial.lfQuality = DEFAULT_QUALITY;
  constexpr wchar_t kArial[] = L"Arial";
  std::copy(std::begin(kArial), std::end(kArial), arial.lfFaceName);
  labelFont_.reset(CreateFontIndirectW(&arial));
  // Sized before the buttons exist: it measures only the captions and sizes in kControls.
  buttonFont_ = FittingButtonFont();
  bannerBitmap_.reset(static_cast<HBITMAP>(
      LoadImageW(instance_, MAKEINTRESOURCEW(IDB_INFO_BANNER), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));

  // Controls are created in table order, which fixes their z-order and tab order.
  for (const auto& control : kControls) {
    HWND child = CreateWindowExW(0, control.className, Wide(control.text).c_str(),
                                 WS_CHILD | WS_VISIBLE | control.style, twips_.PixelsX(control.left), twips_.PixelsY(control.top),
                                 twips_.PixelsX(control.width), twips_.PixelsY(control.height), window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance_, nullptr);
    HFONT font = nullptr;
    if (control.font == Font::Label) font = labelFont_.get();
    if (control.font == Font::Button) {
      font = buttonFont_ ? buttonFont_.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    // FALSE skips a redraw, since the window is not shown yet.
    if (font) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (control.id == kInfoLabelId) label_ = child;
    if (control.id == kInfoBannerId) banner_ = child;
  }
  AddBannerTip(banner_);
}

// Tries heights from the system message font's size (or 8 point when its height is 0) down to 7
// point, one pixel at a time, and keeps the first at which every button caption fits. If none
// fits, the 7 point font is returned. An empty font comes back when the metrics cannot be read,
// when a font cannot be created, or when the start is already below 7 point. At 96 DPI a zero
// height tries 11, 10 and 9 pixels.
UniqueFont InfoDialog::FittingButtonFont() const {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return UniqueFont();
  LOGFONTW font = metrics.lfMessageFont;
  // The buttons were laid out for an 8 point font; where the system's font is
  // wider, a smaller one keeps every caption within its button.
  const WindowDc windowDc(window_);
  HDC dc = windowDc.get();
  const int smallest = MulDiv(7, twips_.dpiY, 72);
  UniqueFont candidate;
  // The message font's height is used as a pixel height, whatever its sign.
  const int largest = font.lfHeight != 0 ? std::abs(font.lfHeight) : MulDiv(8, twips_.dpiY, 72);
  for (int height = largest; height >= smallest; --height) {
    font.lfHeight = -height;
    candidate.reset(CreateFontIndirectW(&font));
    if (!candidate) break;
    const SelectedObject selected(dc, candidate.get());
    bool fits = true;
    for (const auto& control : kControls) {
      if (control.font != Font::Button) continue;
      const RECT area = CaptionArea(twips_.PixelsX(control.width), twips_.PixelsY(control.height));
      RECT needed = area;
      const std::wstring caption = Wide(control.text);
      // DT_CALCRECT with DT_WORDBREAK keeps the width and grows the height as lines wrap; a single
      // word wider than the area widens the result.
      DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &needed,
                DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
      fits = fits && needed.right - needed.left <= area.right && needed.bottom - needed.top <= area.bottom;
    }
    if (fits) break;
  }
  return candidate;
}

void InfoDialog::AddBannerTip(HWND banner) {
  // The tip window is owned by the dialog and goes with it.
  HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance_, nullptr);
  // Without the tip or the banner the dialog simply has no tooltip.
  if (!tip || !banner) return;
  std::wstring text = Wide(info::texts::kBannerTip);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  // TTF_SUBCLASS lets the tip watch the banner's mouse messages itself; TTF_IDISHWND makes uId the
  // banner's handle.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(banner);
  tool.lpszText = text.data();  // copied by the tip window
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void InfoDialog::Load() {
  // Placement: the whole window, frame included, in twips.
  RECT frame{0, 0, twips_.PixelsX(kClientWidth), twips_.PixelsY(kClientHeight)};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  const int widthPixels = frame.right - frame.left;
  const int heightPixels = frame.bottom - frame.top;
  const double twipsPerPixelX = twips_.TwipsX(1);
  const double twipsPerPixelY = twips_.TwipsY(1);
  const info::Screen screen{
      {GetSystemMetrics(SM_CXSCREEN) * twipsPerPixelX, GetSystemMetrics(SM_CYSCREEN) * twipsPerPixelY},
      twipsPerPixelX, twipsPerPixelY};
  // Pixels go to twips for DialogPosition and back to pixels for SetWindowPos, so the small-screen
  // rule is applied in screen pixels.
  const auto position =
      info::DialogPosition(screen, {widthPixels * twipsPerPixelX, heightPixels * twipsPerPixelY});
  SetWindowPos(window_, nullptr, twips_.PixelsX(static_cast<int>(position.left)), twips_.PixelsY(static_cast<int>(position.top)),
               widthPixels, heightPixels, SWP_NOZORDER | SWP_NOACTIVATE);

  SetWindowTextUtf8(window_, info::DialogTitle());
  // The year and versions are those of the moment the dialog is built.
  std::string text = info::InformationText(ProgramVersionNumbers(), clock_.LocalNow().year);
  const std::string further = furtherInformation_ ? furtherInformation_() : std::string();
  if (!further.empty()) text += "\r\r" + further;
  SetWindowTextUtf8(label_, WithLineFeeds(text));
}

void InfoDialog::OnCommand(WPARAM wParam) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  // The banner reports STN_CLICKED because it was created with SS_NOTIFY.
  if (id == kInfoBannerId && code == STN_CLICKED) {
    OpenMakerSite(shell_);
    return;
  }
  if (id == IDOK) {
    // Enter: outside a dialog box no button becomes the default, so the focused one is meant.
    const int focused = GetDlgCtrlID(GetFocus());
    // The IsChild check ignores focus outside this window.
    if (IsInfoButton(focused) && IsChild(window_, GetFocus())) OnButton(focused - kInfoButtonIdBase);
    return;
  }
  if (code == BN_CLICKED && IsInfoButton(id)) OnButton(id - kInfoButtonIdBase);
}

void InfoDialog::OnButton(int index) {
  switch (index) {
    case info::kMailButton:
      shell_.Open(info::SupportMailTarget(ProgramVersionNumbers(), WindowsVersionNumbers()), 0);
      break;
    case info::kVersionSearchButton:
      shell_.Open(info::VersionSearchAddress(ProgramVersionNumbers(), WindowsVersionNumbers()), 0);
      break;
    case info::kCloseButton:
      // Destroying the window runs OnNcDestroy, which clears this object's handles.
      DestroyWindow(window_);
      break;
    default:
      break;
  }
}

void InfoDialog::OnActivate(bool active) {
  // A plain window forgets its focus when it loses activation; give it back.
  if (!active) {
    HWND focus = GetFocus();
    // Only focus inside this window is remembered.
    if (focus && IsChild(window_, focus)) focus_ = focus;
    return;
  }
  if (!focus_ || !IsChild(window_, focus_)) {
    // With no remembered focus, the version search button is used, the first button in tab order.
    focus_ = GetDlgItem(window_, kInfoButtonIdBase + info::kVersionSearchButton);
  }
  SetFocus(focus_);
}

bool InfoDialog::OnSetCursor(HWND target) {
  // Returning false lets the default handling set the class cursor.
  if (target != banner_ || !handCursor_) return false;
  SetCursor(handCursor_);
  return true;
}

bool InfoDialog::OnDrawItem(const DRAWITEMSTRUCT& item) {
  // Every owner-drawn button here is one of this window's own.
  if (item.CtlType == ODT_BUTTON) {
    DrawCaptionButton(item);
    return true;
  }
  if (item.hwndItem != banner_) return false;
  const RECT& area = item.rcItem;
  FillRect(item.hDC, &area, GetSysColorBrush(COLOR_BTNFACE));
  // Without the picture the banner shows only the button face.
  if (!bannerBitmap_) return true;
  BITMAP info{};
  GetObjectW(bannerBitmap_.get(), sizeof info, &info);
  const UniqueMemoryDc memory(CreateCompatibleDC(item.hDC));
  const SelectedObject banner(memory.get(), bannerBitmap_.get());
  // Drawn to the control's size, which differs from the picture's only at other resolutions than 96 DPI.
  SetStretchBltMode(item.hDC, HALFTONE);
  // HALFTONE needs the brush origin reset after it is chosen.
  SetBrushOrgEx(item.hDC, 0, 0, nullptr);
  StretchBlt(item.hDC, area.left, area.top, area.right - area.left, area.bottom - area.top, memory.get(), 0, 0,
             info.bmWidth, info.bmHeight, SRCCOPY);
  return true;
}

void InfoDialog::DrawCaptionButton(const DRAWITEMSTRUCT& item) const {
  HDC dc = item.hDC;
  RECT frame = item.rcItem;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  RECT content = frame;
  if (HTHEME theme = OpenThemeData(item.hwndItem, L"BUTTON")) {
    const int state = disabled ? PBS_DISABLED : pressed ? PBS_PRESSED : PBS_NORMAL;
    // Paints the parent's background under the themed button's transparent corners.
    DrawThemeParentBackground(item.hwndItem, dc, &frame);
    DrawThemeBackground(theme, dc, BP_PUSHBUTTON, state, &frame, nullptr);
    GetThemeBackgroundContentRect(theme, dc, BP_PUSHBUTTON, state, &frame, &content);
    CloseThemeData(theme);
  } else {
    DrawFrameControl(dc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0u));
    InflateRect(&content, -2 * GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
    if (pressed) OffsetRect(&content, 1, 1);
  }

  wchar_t caption[128] = {};
  // Captions longer than 127 characters are cut off by the 128-character buffer.
  const int length = GetWindowTextW(item.hwndItem, caption, 128);
  // ODS_NOACCEL hides the access-key underlines until the keyboard is used.
  const UINT format = DT_CENTER | DT_WORDBREAK | ((item.itemState & ODS_NOACCEL) ? DT_HIDEPREFIX : 0u);
  const SelectedObject font(dc, buttonFont_ ? buttonFont_.get() : GetStockObject(DEFAULT_GUI_FONT));
  // Centred vertically: measure in the whole width, then draw there.
  RECT needed = content;
  DrawTextW(dc, caption, length, &needed, format | DT_CALCRECT);
  RECT text = content;
  // Example: content 33 pixels high with text 15 high moves the text down (33 - 15) / 2 = 9
  // pixels.
  text.top += ((content.bottom - content.top) - (needed.bottom - needed.top)) / 2;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
  DrawTextW(dc, caption, length, &text, format);

  // The focus rectangle sits 3 pixels inside the frame and is left out when keyboard cues are
  // hidden.
  if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
    RECT focus = frame;
    InflateRect(&focus, -3, -3);
    DrawFocusRect(dc, &focus);
  }
}

void InfoDialog::OnNcDestroy() {
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  // With window_ null, the next ShowInformationDialog builds a new window.
  window_ = nullptr;
  label_ = nullptr;
  banner_ = nullptr;
  focus_ = nullptr;
  // The controls are gone, so their fonts and picture can go too.
  labelFont_.reset();
  buttonFont_.reset();
  bannerBitmap_.reset();
  // exchange makes the close report fire once, and only after OnCreate reported the opening.
  if (std::exchange(open_, false) && onOpenChanged_) onOpenChanged_(false);
}


}  // namespace zeto::win
