#include "settings/options_dialog_win.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "res/resource.h"
#include "settings/texts.h"
#include "support/maker.h"
#include "support/selected_object_win.h"
#include "support/shell_win.h"
#include "support/text_win.h"

namespace zeto::win {

namespace {

using settings::OptionsModel;
using settings::OptionsVisibility;

// The client area, in twips.
constexpr int kClientWidth = 4275;
constexpr int kClientHeight = 4980;

constexpr DWORD kWindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME;

// LabelBeforeBox is right-aligned: it ends where the box it introduces begins.
enum class Kind { Frame, CheckBox, Label, LabelBeforeBox, Caption, Edit, Password, Button, Picture };

struct ControlLayout {
  int id;
  Kind kind;
  int container;  // id of the frame it lies in, 0 for the dialog
  const char* text;
  int left, top, width, height;  // twips, relative to the container
  int tab;                       // keyboard focus order, -1 for none
  bool OptionsVisibility::*shown;  // nullptr: always shown (while its container is)
};

// In containment order; index = id - kAutomaticFrameId.
// clang-format off
constexpr ControlLayout kControls[] = {
    {kAutomaticFrameId, Kind::Frame, 0, settings::texts::kFrameAutomatic, 60, 60, 4155, 735, -1, nullptr},
    {kAutoStartChkId, Kind::CheckBox, kAutomaticFrameId, settings::texts::kAutoStart, 300, 300, 1095, 255, 0, nullptr},
    {kAutoUnloadChkId, Kind::CheckBox, kAutomaticFrameId, settings::texts::kAutoUnload, 1440, 300, 2145, 255, 1, nullptr},
    {kConnectionFrameId, Kind::Frame, 0, "", 60, 960, 4155, 3315, -1, nullptr},
    {kUsingLanChkId, Kind::CheckBox, kConnectionFrameId, settings::texts::kUsingLan, 120, 0, 1575, 255, 2, nullptr},
    {kDelayBeforeLabelId, Kind::LabelBeforeBox, kConnectionFrameId, settings::texts::kDelayBefore, 300, 360, 1785, 195, -1, &OptionsVisibility::delayBeforeLabel},
    {kDelayTbId, Kind::Edit, kConnectionFrameId, settings::texts::kDelayInitial, 2160, 300, 255, 285, 3, &OptionsVisibility::delayTB},
    {kDelayAfterLabelId, Kind::Label, kConnectionFrameId, settings::texts::kDelayAfter, 2460, 360, 615, 195, -1, &OptionsVisibility::delayAfterLabel},
    {kProxyChkId, Kind::CheckBox, kConnectionFrameId, settings::texts::kProxy, 300, 780, 1095, 255, 4, &OptionsVisibility::proxyChk},
    {kProxyFrameId, Kind::Frame, kConnectionFrameId, "", 180, 780, 3975, 2535, -1, &OptionsVisibility::proxyFrame},
    {kProxyNameCaptionId, Kind::Caption, kProxyFrameId, settings::texts::kProxyName, 360, 360, 1215, 315, -1, &OptionsVisibility::proxyNameCaption},
    {kProxyNameTbId, Kind::Edit, kProxyFrameId, "", 1560, 360, 2115, 315, 5, &OptionsVisibility::proxyNameTB},
    {kProxyPortCaptionId, Kind::Caption, kProxyFrameId, settings::texts::kProxyPort, 360, 780, 1215, 315, -1, &OptionsVisibility::proxyPortCaption},
    {kProxyPortTbId, Kind::Edit, kProxyFrameId, "", 1560, 780, 1095, 315, 6, &OptionsVisibility::proxyPortTB},
    {kLoginFrameId, Kind::Frame, kProxyFrameId, "", 360, 1260, 3615, 1275, -1, &OptionsVisibility::loginFrame},
    {kLoginChkId, Kind::CheckBox, kLoginFrameId, settings::texts::kLogin, 120, 0, 1455, 255, 7, nullptr},
    {kLoginNameCaptionId, Kind::Caption, kLoginFrameId, settings::texts::kLoginName, 360, 360, 855, 315, -1, &OptionsVisibility::loginNameCaption},
    {kLoginNameTbId, Kind::Edit, kLoginFrameId, "", 1200, 360, 1935, 315, 8, &OptionsVisibility::loginNameTB},
    {kLoginPasswordCaptionId, Kind::Caption, kLoginFrameId, settings::texts::kLoginPassword, 360, 780, 855, 315, -1, &OptionsVisibility::loginPasswordCaption},
    {kLoginPasswortTbId, Kind::Password, kLoginFrameId, "", 1200, 780, 1935, 315, 9, &OptionsVisibility::loginPasswortTB},
    {kOkButtonId, Kind::Button, 0, settings::texts::kOk, 2280, 4440, 1935, 435, 10, nullptr},
    {kBannerId, Kind::Picture, 0, "", 60, 4440, 1935, 435, -1, nullptr},
};
// clang-format on
static_assert(std::size(kControls) == kOptionsControlCount);

constexpr std::size_t IndexOf(int id) { return static_cast<std::size_t>(id - kAutomaticFrameId); }

struct CheckBinding {
  int id;
  int (OptionsModel::*value)() const;
  void (OptionsModel::*set)(int);
};

constexpr CheckBinding kChecks[] = {
    {kAutoStartChkId, &OptionsModel::AutoStart, &OptionsModel::SetAutoStart},
    {kAutoUnloadChkId, &OptionsModel::AutoUnload, &OptionsModel::SetAutoUnload},
    {kUsingLanChkId, &OptionsModel::UsingLan, &OptionsModel::SetUsingLan},
    {kProxyChkId, &OptionsModel::Proxy, &OptionsModel::SetProxy},
    {kLoginChkId, &OptionsModel::Login, &OptionsModel::SetLogin},
};

struct TextBinding {
  int id;
  const std::string& (OptionsModel::*value)() const;
  void (OptionsModel::*set)(std::string);
  void (OptionsModel::*lostFocus)();
};

constexpr TextBinding kTexts[] = {
    {kDelayTbId, &OptionsModel::Delay, &OptionsModel::SetDelay, &OptionsModel::DelayLostFocus},
    {kProxyNameTbId, &OptionsModel::ProxyName, &OptionsModel::SetProxyName, &OptionsModel::ProxyNameLostFocus},
    {kProxyPortTbId, &OptionsModel::ProxyPort, &OptionsModel::SetProxyPort, &OptionsModel::ProxyPortLostFocus},
    {kLoginNameTbId, &OptionsModel::LoginName, &OptionsModel::SetLoginName, &OptionsModel::LoginNameLostFocus},
    {kLoginPasswortTbId, &OptionsModel::LoginPassword, &OptionsModel::SetLoginPassword,
     &OptionsModel::LoginPasswordLostFocus},
};

// A control is seen only while its own flag and every frame around it say so.
bool IsShown(const ControlLayout& control, const OptionsVisibility& visibility) {
  if (control.shown && !(visibility.*control.shown)) return false;
  return control.container == 0 || IsShown(kControls[IndexOf(control.container)], visibility);
}

POINT ClientOrigin(const ControlLayout& control) {
  POINT origin{control.left, control.top};
  for (int container = control.container; container != 0; container = kControls[IndexOf(container)].container) {
    origin.x += kControls[IndexOf(container)].left;
    origin.y += kControls[IndexOf(container)].top;
  }
  return origin;
}

// Its own flag, whether or not the dialog itself is shown.
bool HasVisibleStyle(HWND window) { return (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

// Creation order is the order from the top of the Z order down, and Tab walks
// the Z order: tab stops first in their order, then labels and the picture,
// and the frames last, innermost first, so that the check boxes on their top
// edges and everything inside them are drawn over them.
int ZRank(const ControlLayout& control) {
  if (control.tab >= 0) return control.tab;
  if (control.kind != Kind::Frame) return 100;
  return 200 - static_cast<int>(IndexOf(control.id));
}

struct WindowKind {
  const wchar_t* className;
  DWORD style;
  DWORD exStyle;
};

WindowKind WindowKindOf(Kind kind) {
  switch (kind) {
    case Kind::Frame: return {L"BUTTON", BS_GROUPBOX, 0};
    // BS_CHECKBOX, not the automatic kind: the model decides the state.
    case Kind::CheckBox: return {L"BUTTON", BS_CHECKBOX | WS_TABSTOP, 0};
    // One line each: a wrapped last word would fall below the label's height.
    case Kind::Label: return {L"STATIC", SS_LEFTNOWORDWRAP, 0};
    case Kind::LabelBeforeBox: return {L"STATIC", SS_RIGHT, 0};
    // Centred vertically, so its text lines up with the box beside it.
    case Kind::Caption: return {L"STATIC", SS_LEFTNOWORDWRAP | SS_CENTERIMAGE, 0};
    case Kind::Edit: return {L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
    case Kind::Password: return {L"EDIT", ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP, WS_EX_CLIENTEDGE};
    case Kind::Button: return {L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0};
    // SS_NOTIFY: clicks, the tool tip and the mouse pointer need the mouse.
    // The banner fills its place also at more than 96 dots per inch.
    case Kind::Picture: return {L"STATIC", SS_BITMAP | SS_REALSIZECONTROL | SS_NOTIFY, 0};
  }
  return {L"STATIC", 0, 0};
}

// The layout was drawn for a smaller font than today's dialog fonts: a label
// too narrow for its text grows away from the box it belongs to, but stays
// inside its frame.
void FitLabelToText(HWND label, const ControlLayout& layout, HFONT font, int dpiX) {
  if (layout.kind != Kind::Label && layout.kind != Kind::LabelBeforeBox) return;
  const std::wstring text = Wide(layout.text);
  SIZE extent{};
  {
    const WindowDc dc(label);
    const SelectedObject selected(dc.get(), font);
    GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &extent);
  }

  RECT bounds{};
  GetWindowRect(label, &bounds);
  MapWindowPoints(nullptr, GetParent(label), reinterpret_cast<POINT*>(&bounds), 2);
  const int missing = extent.cx + 1 - (bounds.right - bounds.left);
  if (missing <= 0) return;
  const ControlLayout& frame = kControls[IndexOf(layout.container)];
  const POINT frameOrigin = ClientOrigin(frame);
  const int margin = MulDiv(120, dpiX, 1440);
  if (layout.kind == Kind::LabelBeforeBox) {
    bounds.left = std::max<LONG>(bounds.left - missing, MulDiv(frameOrigin.x, dpiX, 1440) + margin);
  } else {
    bounds.right = std::min<LONG>(bounds.right + missing, MulDiv(frameOrigin.x + frame.width, dpiX, 1440) - margin);
  }
  SetWindowPos(label, nullptr, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// A frame without a caption draws its top line half a text line below its
// top. The strip above would cut the line of a frame around it where their
// right edges meet, so it is left out of the frame's window.
void TrimFrameTop(HWND frame, const ControlLayout& layout, HFONT font) {
  if (layout.kind != Kind::Frame || *layout.text != '\0') return;
  TEXTMETRICW metrics{};
  {
    const WindowDc dc(frame);
    const SelectedObject selected(dc.get(), font);
    GetTextMetricsW(dc.get(), &metrics);
  }
  RECT client{};
  GetClientRect(frame, &client);
  const int top = std::max(0, static_cast<int>(metrics.tmHeight) / 2 - 2);
  SetWindowRgn(frame, CreateRectRgn(0, top, client.right, client.bottom), FALSE);  // the window owns the region
}

}  // namespace

OptionsDialog::OptionsDialog(HINSTANCE instance, settings::OptionsModel& model, Shell& shell)
    : instance_(instance), model_(model), shell_(shell) {}

OptionsDialog::~OptionsDialog() {
  model_.SetChangedHandler({});
  if (window_) DestroyWindow(window_);
}

bool OptionsDialog::Create(HWND owner, HICON icon) {
  icon_ = icon;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  RegisterBoundWindowClass<OptionsDialog>(instance_, kOptionsWindowClass, DialogBackground());

  const std::wstring caption = Wide(std::string(maker::kProgramName) + settings::texts::kOptionsCaptionSuffix);
  CreateWindowExW(kWindowExStyle, kOptionsWindowClass, caption.c_str(), kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                  100, 100, owner, nullptr, instance_, this);
  if (!window_) return false;
  model_.SetChangedHandler([this] { Refresh(); });
  Refresh();
  return true;
}

LRESULT OptionsDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND window = window_;
  switch (message) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_COMMAND:
      OnCommand(wParam);
      return 0;
    case WM_ACTIVATE:
      OnActivate(wParam);
      break;
    case WM_SETFOCUS:
      OnSetFocus();
      return 0;
    case WM_SETCURSOR:
      if (OnSetCursor(reinterpret_cast<HWND>(wParam), LOWORD(lParam))) return TRUE;
      break;
    case WM_CLOSE:
      // The user's close only hides: the options live on.
      Hide();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_DESTROY:
      destroying_ = true;
      return 0;
    case WM_NCDESTROY:
      OnNcDestroy();
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void OptionsDialog::OnCreate() {
  twips_ = Twips::OfScreen();

  twips_.SizeClientArea(window_, kClientWidth, kClientHeight);

  if (icon_) {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }
  // A fixed dialog: its system menu offers only moving and closing.
  if (HMENU menu = GetSystemMenu(window_, FALSE)) {
    for (UINT command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}) DeleteMenu(menu, command, MF_BYCOMMAND);
  }

  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font_.reset(CreateFontIndirectW(&metrics.lfMessageFont));
  }
  banner_.reset(static_cast<HBITMAP>(
      LoadImageW(instance_, MAKEINTRESOURCEW(IDB_OPTIONS_BANNER), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  makerCursor_ = LoadCursorW(instance_, MAKEINTRESOURCEW(IDC_MAKER_HAND));

  CreateControls();
  CreateBannerTip();
}

void OptionsDialog::CreateControls() {
  const HFONT font = font_ ? font_.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  std::array<const ControlLayout*, kOptionsControlCount> order{};
  std::transform(std::begin(kControls), std::end(kControls), order.begin(), [](const auto& control) { return &control; });
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return ZRank(*a) < ZRank(*b); });

  for (const ControlLayout* control : order) {
    const WindowKind kind = WindowKindOf(control->kind);
    const POINT origin = ClientOrigin(*control);
    // Hidden until the first refresh; WS_CLIPSIBLINGS keeps the frames from
    // painting over what lies above them.
    HWND child = CreateWindowExW(kind.exStyle, kind.className, Wide(control->text).c_str(),
                                 WS_CHILD | WS_CLIPSIBLINGS | kind.style, twips_.PixelsX(origin.x), twips_.PixelsY(origin.y),
                                 twips_.PixelsX(control->width), twips_.PixelsY(control->height), window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(control->id)), instance_, nullptr);
    if (!child) continue;
    SetWindowPos(child, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    FitLabelToText(child, *control, font, twips_.dpiX);
    TrimFrameTop(child, *control, font);
    controls_[IndexOf(control->id)] = child;
  }

  SendMessageW(Control(kDelayTbId), EM_LIMITTEXT, 1, 0);
  SendMessageW(Control(kLoginPasswortTbId), EM_SETPASSWORDCHAR, '*', 0);
  for (int id : {kDelayTbId, kProxyPortTbId}) {
    if (HWND box = Control(id)) SetWindowSubclass(box, &OptionsDialog::NumberBoxProc, 1, 0);
  }
  if (banner_) SendMessageW(Control(kBannerId), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(banner_.get()));
}

void OptionsDialog::CreateBannerTip() {
  HWND image = Control(kBannerId);
  // Owned by the dialog, so it goes with it.
  HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance_,
                             nullptr);
  if (!tip || !image) return;
  std::wstring text = Wide(settings::texts::kBannerTip);
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(image);
  tool.lpszText = text.data();
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

LRESULT CALLBACK OptionsDialog::NumberBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR subclassId,
                                              DWORD_PTR) {
  if (message == WM_CHAR && !OptionsModel::IsAcceptedNumberKey(static_cast<unsigned>(wParam))) {
    MessageBeep(MB_OK);
    return 0;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(box, &OptionsDialog::NumberBoxProc, subclassId);
  return DefSubclassProc(box, message, wParam, lParam);
}

void OptionsDialog::OnCommand(WPARAM wParam) {
  if (destroying_) return;
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  HWND control = Control(id);

  if (id == kOkButtonId && code == BN_CLICKED) return Hide();
  // Enter on the focused OK button; the dialog has no default button.
  if (id == IDOK && control == nullptr && GetFocus() == Control(kOkButtonId)) return Hide();
  if (id == kBannerId && code == STN_CLICKED) return OpenMakerSite(shell_);

  for (const auto& check : kChecks) {
    if (check.id == id && code == BN_CLICKED) return (model_.*check.set)((model_.*check.value)() != 0 ? 0 : 1);
  }
  for (const auto& text : kTexts) {
    if (text.id != id) continue;
    switch (code) {
      case EN_CHANGE:
        // Our own writes come from the model already.
        if (!writingText_) (model_.*text.set)(WindowText(control));
        break;
      case EN_KILLFOCUS:
        (model_.*text.lostFocus)();
        break;
      case EN_SETFOCUS:
        // The single digit is replaced by the next key.
        if (id == kDelayTbId) SendMessageW(control, EM_SETSEL, 0, -1);
        break;
      default:
        break;
    }
    return;
  }
}

void OptionsDialog::OnActivate(WPARAM wParam) {
  // Windows does not remember the focus of a plain window: do it as dialogs do.
  if (LOWORD(wParam) == WA_INACTIVE) {
    HWND focus = GetFocus();
    if (focus && IsChild(window_, focus)) lastFocus_ = focus;
  }
}

void OptionsDialog::OnSetFocus() {
  HWND target = lastFocus_;
  if (!target || !HasVisibleStyle(target) || !IsWindowEnabled(target)) target = GetNextDlgTabItem(window_, nullptr, FALSE);
  if (target) SetFocus(target);
}

bool OptionsDialog::OnSetCursor(HWND over, UINT hitTest) {
  if (over != Control(kBannerId) || hitTest != HTCLIENT || !makerCursor_) return false;
  SetCursor(makerCursor_);
  return true;
}

void OptionsDialog::OnNcDestroy() {
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  model_.SetChangedHandler({});
  window_ = nullptr;
  lastFocus_ = nullptr;
  controls_.fill(nullptr);
  destroying_ = false;
}

void OptionsDialog::Refresh() {
  if (!window_ || destroying_) return;
  // Showing, hiding and writing send messages that may change the model again.
  if (refreshing_) {
    refreshAgain_ = true;
    return;
  }
  refreshing_ = true;
  do {
    refreshAgain_ = false;
    RefreshChecks();
    RefreshTexts();
    RefreshVisibility();
  } while (refreshAgain_ && window_);
  refreshing_ = false;
}

void OptionsDialog::RefreshChecks() {
  for (const auto& check : kChecks) {
    HWND box = Control(check.id);
    const WPARAM state = (model_.*check.value)() != 0 ? BST_CHECKED : BST_UNCHECKED;
    if (box && static_cast<WPARAM>(SendMessageW(box, BM_GETCHECK, 0, 0)) != state) {
      SendMessageW(box, BM_SETCHECK, state, 0);
    }
  }
}

void OptionsDialog::RefreshTexts() {
  for (const auto& text : kTexts) {
    HWND box = Control(text.id);
    const std::string& value = (model_.*text.value)();
    // Only a real difference is written: rewriting would move the caret.
    if (!box || WindowText(box) == value) continue;
    writingText_ = true;
    SetWindowTextUtf8(box, value);
    writingText_ = false;
  }
}

void OptionsDialog::RefreshVisibility() {
  const OptionsVisibility& visibility = model_.Visibility();
  for (const auto& control : kControls) {
    HWND child = Control(control.id);
    if (child && IsShown(control, visibility) && !HasVisibleStyle(child)) ShowWindow(child, SW_SHOWNA);
  }
  for (const auto& control : kControls) {
    HWND child = Control(control.id);
    if (!child || IsShown(control, visibility) || !HasVisibleStyle(child)) continue;
    // The focus moves on to the next control first, not to the bare window.
    if (GetFocus() == child) {
      HWND next = GetNextDlgTabItem(window_, child, FALSE);
      SetFocus(next && next != child ? next : window_);
    }
    ShowWindow(child, SW_HIDE);
  }
}

HWND OptionsDialog::Control(int id) const {
  if (id < kAutomaticFrameId || id >= kAutomaticFrameId + kOptionsControlCount) return nullptr;
  return controls_[IndexOf(id)];
}


void OptionsDialog::Show() {
  if (!window_) return;
  if (!shownBefore_) {
    shownBefore_ = true;
    RECT frame{};
    GetWindowRect(window_, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(window_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
}

void OptionsDialog::Hide() {
  if (window_) ShowWindow(window_, SW_HIDE);
}

void OptionsDialog::Close() {
  if (window_) DestroyWindow(window_);
}

}  // namespace zeto::win
