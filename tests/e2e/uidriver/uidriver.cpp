// uidriver: operates the windows of a program running in the same Wine prefix
// (or on the same Windows desktop) for the end-to-end tests.
//
// Top-level windows are found by their exact caption, optionally narrowed by
// window class (--class); "@0x1234ABCD" names a window by its handle instead.
// Controls are found among all descendants by their exact caption (including
// "&" mnemonics), by "#<decimal id>", or "." for the top-level window itself.
// Results go to stdout as UTF-8, each followed by "\n"; errors go to stderr.
//
// Exit codes: 0 done, 1 failed / not found / timed out (no-msgbox: a box
// appeared), 2 usage error, 3 the control cannot be operated by a user
// (disabled, or hidden) and was left alone.
//
// Commands that act on a window (click, type, set-text, focus, close, and
// msgbox --press) deliver their message from a helper thread and return as
// soon as the program has handled it, or a new window of the program's thread
// has appeared (typically a modal message box opened by the handler), or the
// window is gone, or --wait seconds (default 5) have passed. So the driver
// never blocks on a modal box, and after it returns the direct effects of the
// action can be read.

// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotOperable = 3;

constexpr DWORD kPollMs = 50;
constexpr UINT kReadTimeoutMs = 10000;
constexpr double kDefaultTimeout = 15.0;
constexpr double kDefaultActionWait = 5.0;
constexpr UINT kMessageBoxTextId = 0xFFFF;
constexpr double kFocusSettle = 2.0;
constexpr DWORD kGoneSettleMs = 2000;

struct Failure {
  std::wstring message;
  int code = kExitFailed;
};

[[noreturn]] void fail(std::wstring message, int code = kExitFailed) { throw Failure{std::move(message), code}; }

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
  return result;
}

void write_handle(DWORD which, std::wstring_view text) {
  std::string bytes = to_utf8(text);
  bytes.push_back('\n');
  HANDLE handle = GetStdHandle(which);
  DWORD written = 0;
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void out(std::wstring_view text) { write_handle(STD_OUTPUT_HANDLE, text); }
void note(std::wstring_view text) { write_handle(STD_ERROR_HANDLE, text); }

std::wstring hex_handle(HWND hwnd) {
  wchar_t buffer[32];
  std::swprintf(buffer, 32, L"0x%08lX", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(hwnd)));
  return buffer;
}

// ---------------------------------------------------------------- time

class Deadline {
 public:
  explicit Deadline(double seconds)
      : end_(GetTickCount64() + static_cast<ULONGLONG>(std::max(0.0, seconds) * 1000.0)) {}
  bool passed() const { return GetTickCount64() >= end_; }
  DWORD remaining_ms() const {
    ULONGLONG now = GetTickCount64();
    return now >= end_ ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(end_ - now, 0x7FFFFFFF));
  }

 private:
  ULONGLONG end_;
};

// ---------------------------------------------------------------- window facts

std::wstring class_of(HWND hwnd) {
  wchar_t buffer[256] = {};
  GetClassNameW(hwnd, buffer, 256);
  return buffer;
}

// The caption as the window manager stores it; never blocks on a busy program.
std::wstring caption_of(HWND hwnd) {
  int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int copied = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(0, copied)));
  return text;
}

// The text as the control itself reports it (WM_GETTEXT), e.g. an edit box's contents.
std::wstring text_of(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kReadTimeoutMs, &length))
    fail(L"no answer to WM_GETTEXTLENGTH from window " + hex_handle(hwnd));
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL,
                           kReadTimeoutMs, &copied))
    fail(L"no answer to WM_GETTEXT from window " + hex_handle(hwnd));
  text.resize(std::min<size_t>(copied, text.size() - 1));
  return text;
}

bool has_style(HWND hwnd, LONG style) { return (GetWindowLongW(hwnd, GWL_STYLE) & style) == style; }

DWORD thread_of(HWND hwnd) { return GetWindowThreadProcessId(hwnd, nullptr); }

DWORD process_of(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

// ---------------------------------------------------------------- finding windows

struct WindowQuery {
  std::wstring caption;
  std::optional<std::wstring> window_class;
};

std::optional<HWND> parse_handle(const std::wstring& text) {
  if (text.size() < 4 || text.compare(0, 3, L"@0x") != 0) return std::nullopt;
  wchar_t* end = nullptr;
  unsigned long long value = std::wcstoull(text.c_str() + 3, &end, 16);
  if (*end != L'\0') return std::nullopt;
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(value));
}

BOOL CALLBACK collect_window(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

std::vector<HWND> top_level_windows() {
  std::vector<HWND> windows;
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// All matching top-level windows, visible ones first (each group in Z order).
std::vector<HWND> find_top_levels(const WindowQuery& query) {
  if (auto handle = parse_handle(query.caption)) {
    if (IsWindow(*handle)) return {*handle};
    return {};
  }
  std::vector<HWND> visible, hidden;
  for (HWND hwnd : top_level_windows()) {
    if (caption_of(hwnd) != query.caption) continue;
    if (query.window_class && class_of(hwnd) != *query.window_class) continue;
    (IsWindowVisible(hwnd) ? visible : hidden).push_back(hwnd);
  }
  visible.insert(visible.end(), hidden.begin(), hidden.end());
  return visible;
}

std::wstring describe(const WindowQuery& query) {
  std::wstring text = L"window \"" + query.caption + L"\"";
  if (query.window_class) text += L" of class \"" + *query.window_class + L"\"";
  return text;
}

std::optional<HWND> try_find_top_level(const WindowQuery& query) {
  auto found = find_top_levels(query);
  if (found.empty()) return std::nullopt;
  return found.front();
}

HWND find_top_level(const WindowQuery& query) {
  if (auto hwnd = try_find_top_level(query)) return *hwnd;
  fail(L"no " + describe(query));
}

std::vector<HWND> descendants(HWND parent) {
  std::vector<HWND> windows;
  EnumChildWindows(parent, collect_window, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::optional<UINT> parse_control_id(const std::wstring& which) {
  if (which.size() < 2 || which[0] != L'#') return std::nullopt;
  wchar_t* end = nullptr;
  long long value = std::wcstoll(which.c_str() + 1, &end, 10);
  if (*end != L'\0') return std::nullopt;
  return static_cast<UINT>(value);
}

// A control: "." is the window itself, "#123" a control id, anything else an exact caption.
// Among several matches a control with its own WS_VISIBLE style wins.
std::optional<HWND> try_find_control(HWND top, const std::wstring& which) {
  if (which == L".") return top;
  auto id = parse_control_id(which);
  std::optional<HWND> hidden_match;
  for (HWND child : descendants(top)) {
    bool match =
        id ? (static_cast<UINT>(GetDlgCtrlID(child)) == *id || static_cast<UINT>(GetDlgCtrlID(child) & 0xFFFF) == *id)
           : caption_of(child) == which;
    if (!match) continue;
    if (has_style(child, WS_VISIBLE)) return child;
    if (!hidden_match) hidden_match = child;
  }
  return hidden_match;
}

HWND find_control(HWND top, const std::wstring& which) {
  if (auto hwnd = try_find_control(top, which)) return *hwnd;
  fail(L"no control \"" + which + L"\" in window " + hex_handle(top) + L" \"" + caption_of(top) + L"\"");
}

// ---------------------------------------------------------------- delivering actions

// Sends one message from a helper thread so that the caller can stop waiting
// when the handler opens a modal window.
struct SendJob {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  DWORD timeout_ms = 0;
  DWORD_PTR result = 0;
  bool answered = false;
};

DWORD WINAPI send_job_thread(void* param) {
  auto* job = static_cast<SendJob*>(param);
  job->answered = SendMessageTimeoutW(job->hwnd, job->message, job->wparam, job->lparam, SMTO_NORMAL, job->timeout_ms,
                                      &job->result) != 0;
  return 0;
}

// Runs an action on a helper thread (for SetFocus after AttachThreadInput).
struct CallJob {
  HWND control = nullptr;
  DWORD target_thread = 0;
  bool done = false;
};

enum class Outcome { Handled, NewWindow, WindowGone, StillBusy };

std::set<HWND> visible_windows_of_thread(DWORD thread) {
  std::set<HWND> windows;
  for (HWND hwnd : top_level_windows())
    if (IsWindowVisible(hwnd) && thread_of(hwnd) == thread) windows.insert(hwnd);
  return windows;
}

// Waits until `worker` ends or one of the other outcomes happens.
Outcome watch(HANDLE worker, HWND target, DWORD target_thread, const std::set<HWND>& before, double wait) {
  Deadline deadline(wait);
  for (;;) {
    if (WaitForSingleObject(worker, 10) == WAIT_OBJECT_0) return Outcome::Handled;
    if (!IsWindow(target)) return Outcome::WindowGone;
    for (HWND hwnd : visible_windows_of_thread(target_thread))
      if (!before.count(hwnd)) return Outcome::NewWindow;
    if (deadline.passed()) return Outcome::StillBusy;
  }
}

void report(Outcome outcome, std::wstring_view what) {
  switch (outcome) {
    case Outcome::Handled:
      break;
    case Outcome::NewWindow:
      note(std::wstring(what) + L": the program opened a window while handling it");
      break;
    case Outcome::WindowGone:
      note(std::wstring(what) + L": the window is gone");
      break;
    case Outcome::StillBusy:
      note(std::wstring(what) + L": the program is still busy with it");
      break;
  }
}

Outcome deliver(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, double wait) {
  DWORD target_thread = thread_of(hwnd);
  auto before = visible_windows_of_thread(target_thread);
  // Owned by the process: the thread may outlive this function if the program stays busy.
  auto* job = new SendJob{hwnd, message, wparam, lparam, static_cast<DWORD>(wait * 1000.0) + 60000};
  HANDLE worker = CreateThread(nullptr, 0, send_job_thread, job, 0, nullptr);
  if (!worker) fail(L"CreateThread failed");
  Outcome outcome = watch(worker, hwnd, target_thread, before, wait);
  // The program is going away: its end also ends our send.
  if (outcome == Outcome::WindowGone) WaitForSingleObject(worker, kGoneSettleMs);
  CloseHandle(worker);
  if (outcome == Outcome::Handled && !job->answered && IsWindow(hwnd))
    fail(L"the program did not answer message " + std::to_wstring(message));
  return outcome;
}

// A user can only operate a control that is shown and enabled, in a window
// that is shown and enabled (a modal box disables its owner).
void require_operable(HWND control, bool force) {
  if (force) return;
  for (HWND hwnd = control; hwnd; hwnd = GetAncestor(hwnd, GA_PARENT)) {
    if (hwnd == GetDesktopWindow()) break;
    if (!IsWindowEnabled(hwnd))
      fail(L"window " + hex_handle(hwnd) + L" \"" + caption_of(hwnd) + L"\" is disabled", kExitNotOperable);
    if (!has_style(hwnd, WS_VISIBLE))
      fail(L"window " + hex_handle(hwnd) + L" \"" + caption_of(hwnd) + L"\" is hidden", kExitNotOperable);
    if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) break;
  }
}

// ---------------------------------------------------------------- message boxes

std::optional<HWND> try_message_box_text_control(HWND box) {
  for (HWND child : descendants(box))
    if ((static_cast<UINT>(GetDlgCtrlID(child)) & 0xFFFF) == kMessageBoxTextId && class_of(child) == L"Static")
      return child;
  return std::nullopt;
}

HWND message_box_text_control(HWND box) {
  if (auto control = try_message_box_text_control(box)) return *control;
  fail(L"the message box " + hex_handle(box) + L" has no text control");
}

// A shown dialog with the caption and the message text control, so that other
// dialogs of the program with the same caption are not taken for a message box.
bool is_message_box(HWND hwnd, const std::wstring& caption) {
  return IsWindowVisible(hwnd) && class_of(hwnd) == L"#32770" && caption_of(hwnd) == caption &&
         try_message_box_text_control(hwnd).has_value();
}

std::optional<HWND> find_message_box(const std::wstring& caption) {
  for (HWND hwnd : top_level_windows())
    if (is_message_box(hwnd, caption)) return hwnd;
  return std::nullopt;
}

struct ButtonName {
  int id;
  const wchar_t* name;
};
constexpr ButtonName kButtonNames[] = {{IDOK, L"OK"},
                                       {IDCANCEL, L"Cancel"},
                                       {IDABORT, L"Abort"},
                                       {IDRETRY, L"Retry"},
                                       {IDIGNORE, L"Ignore"},
                                       {IDYES, L"Yes"},
                                       {IDNO, L"No"},
                                       {IDCLOSE, L"Close"},
                                       {IDHELP, L"Help"},
                                       {IDTRYAGAIN, L"TryAgain"},
                                       {IDCONTINUE, L"Continue"}};

std::optional<int> button_id(const std::wstring& name) {
  for (const auto& button : kButtonNames)
    if (_wcsicmp(button.name, name.c_str()) == 0) return button.id;
  return std::nullopt;
}

const wchar_t* button_name(int id) {
  for (const auto& button : kButtonNames)
    if (button.id == id) return button.name;
  return nullptr;
}

// Which standard icon a message box shows, found by comparing the pixels on
// screen with the standard icons drawn here (icon handles of another process
// cannot be examined). Answers "none" when the box has no icon and
// "unknown" when nothing matches.
class IconMatcher {
 public:
  explicit IconMatcher(HWND icon_control) {
    RECT client{};
    GetClientRect(icon_control, &client);
    width_ = client.right;
    height_ = client.bottom;
    POINT origin{0, 0};
    ClientToScreen(icon_control, &origin);
    left_ = origin.x;
    top_ = origin.y;
  }

  std::wstring match() const {
    if (width_ <= 0 || height_ <= 0) return L"none";
    auto screen = capture_screen();
    struct Candidate {
      const wchar_t* name;
      LPCWSTR id;
    };
    const Candidate candidates[] = {{L"error", IDI_HAND},
                                    {L"warning", IDI_EXCLAMATION},
                                    {L"information", IDI_ASTERISK},
                                    {L"question", IDI_QUESTION}};
    std::wstring best = L"unknown";
    double best_score = 0.1;  // at most this share of the opaque pixels may differ
    for (const auto& candidate : candidates) {
      HICON icon = LoadIconW(nullptr, candidate.id);
      if (!icon) continue;
      auto on_black = draw(icon, RGB(0, 0, 0));
      auto on_white = draw(icon, RGB(255, 255, 255));
      size_t opaque = 0, differing = 0;
      for (size_t i = 0; i < screen.size(); ++i) {
        if ((on_black[i] & 0xFFFFFF) != (on_white[i] & 0xFFFFFF)) continue;
        ++opaque;
        if (!close_colours(on_black[i], screen[i])) ++differing;
      }
      if (opaque < screen.size() / 8) continue;
      double score = static_cast<double>(differing) / static_cast<double>(opaque);
      if (score < best_score) {
        best_score = score;
        best = candidate.name;
      }
    }
    return best;
  }

 private:
  static bool close_colours(DWORD a, DWORD b) {
    for (int shift = 0; shift < 24; shift += 8) {
      int difference = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      if (difference > 24 || difference < -24) return false;
    }
    return true;
  }

  template <class Paint>
  std::vector<DWORD> with_bitmap(Paint paint) const {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen_dc = GetDC(nullptr);
    HDC memory_dc = CreateCompatibleDC(screen_dc);
    HBITMAP bitmap = CreateDIBSection(screen_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<DWORD> pixels(static_cast<size_t>(width_) * static_cast<size_t>(height_));
    if (memory_dc && bitmap && bits) {
      HGDIOBJ old = SelectObject(memory_dc, bitmap);
      paint(memory_dc, screen_dc);
      GdiFlush();
      std::copy_n(static_cast<const DWORD*>(bits), pixels.size(), pixels.begin());
      SelectObject(memory_dc, old);
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory_dc) DeleteDC(memory_dc);
    ReleaseDC(nullptr, screen_dc);
    return pixels;
  }

  std::vector<DWORD> capture_screen() const {
    return with_bitmap([this](HDC memory_dc, HDC screen_dc) {
      BitBlt(memory_dc, 0, 0, width_, height_, screen_dc, left_, top_, SRCCOPY);
    });
  }

  std::vector<DWORD> draw(HICON icon, COLORREF background) const {
    return with_bitmap([&](HDC memory_dc, HDC) {
      RECT all{0, 0, width_, height_};
      HBRUSH brush = CreateSolidBrush(background);
      FillRect(memory_dc, &all, brush);
      DeleteObject(brush);
      DrawIconEx(memory_dc, 0, 0, icon, width_, height_, 0, nullptr, DI_NORMAL);
    });
  }

  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

std::wstring message_box_icon(HWND box) {
  for (HWND child : descendants(box)) {
    if (class_of(child) != L"Static") continue;
    LONG style = GetWindowLongW(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) != SS_ICON) continue;
    if (!(style & WS_VISIBLE)) return L"none";
    DWORD_PTR icon = 0;
    if (SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_NORMAL, kReadTimeoutMs, &icon) && !icon) return L"none";
    // The box may not be painted yet right after it appeared.
    std::wstring kind = L"unknown";
    for (int attempt = 0; attempt < 20 && kind == L"unknown"; ++attempt) {
      if (attempt) Sleep(100);
      kind = IconMatcher(child).match();
    }
    return kind;
  }
  return L"none";
}

// ---------------------------------------------------------------- command line

struct Arguments {
  std::vector<std::wstring> positional;
  std::optional<std::wstring> window_class;
  double timeout = kDefaultTimeout;
  double wait = kDefaultActionWait;
  double for_seconds = 2.0;
  std::wstring caption = L"ZETO";
  std::optional<std::wstring> press;
  std::wstring button = L"left";
  bool twice = false;
  bool all = false;
  bool regex = false;
  bool visible = false;
  bool details = false;
  bool wm_close = false;
  bool force = false;
};

double parse_seconds(const std::wstring& text, const std::wstring& option) {
  wchar_t* end = nullptr;
  double value = std::wcstod(text.c_str(), &end);
  if (text.empty() || *end != L'\0' || value < 0) fail(option + L" needs a number of seconds", kExitUsage);
  return value;
}

Arguments parse_arguments(const std::vector<std::wstring>& words) {
  Arguments args;
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::wstring& word = words[i];
    if (options_ended || word.size() < 3 || word.compare(0, 2, L"--") != 0) {
      if (word == L"--") {
        options_ended = true;
        continue;
      }
      args.positional.push_back(word);
      continue;
    }
    auto value = [&]() -> const std::wstring& {
      if (i + 1 >= words.size()) fail(word + L" needs a value", kExitUsage);
      return words[++i];
    };
    if (word == L"--class")
      args.window_class = value();
    else if (word == L"--timeout")
      args.timeout = parse_seconds(value(), word);
    else if (word == L"--wait")
      args.wait = parse_seconds(value(), word);
    else if (word == L"--for")
      args.for_seconds = parse_seconds(value(), word);
    else if (word == L"--caption")
      args.caption = value();
    else if (word == L"--press")
      args.press = value();
    else if (word == L"--button")
      args.button = value();
    else if (word == L"--double")
      args.twice = true;
    else if (word == L"--all")
      args.all = true;
    else if (word == L"--regex")
      args.regex = true;
    else if (word == L"--visible")
      args.visible = true;
    else if (word == L"--details")
      args.details = true;
    else if (word == L"--wm-close")
      args.wm_close = true;
    else if (word == L"--force")
      args.force = true;
    else
      fail(L"unknown option " + word, kExitUsage);
  }
  return args;
}

void need(const Arguments& args, size_t count, const wchar_t* usage) {
  if (args.positional.size() != count) fail(std::wstring(L"usage: uidriver ") + usage, kExitUsage);
}

WindowQuery query_of(const Arguments& args) { return WindowQuery{args.positional.at(0), args.window_class}; }

// ---------------------------------------------------------------- commands

int cmd_wait_window(const Arguments& args) {
  need(args, 1, L"wait-window <caption> [--class C] [--visible] [--timeout S]");
  auto query = query_of(args);
  Deadline deadline(args.timeout);
  for (;;) {
    for (HWND hwnd : find_top_levels(query)) {
      if (args.visible && !IsWindowVisible(hwnd)) continue;
      out(hex_handle(hwnd));
      return kExitOk;
    }
    if (deadline.passed())
      fail(L"timed out waiting for " + std::wstring(args.visible ? L"visible " : L"") + describe(query));
    Sleep(kPollMs);
  }
}

int cmd_wait_gone(const Arguments& args) {
  need(args, 1, L"wait-gone <caption> [--class C] [--visible] [--timeout S]");
  auto query = query_of(args);
  Deadline deadline(args.timeout);
  for (;;) {
    auto found = find_top_levels(query);
    bool present =
        std::any_of(found.begin(), found.end(), [&](HWND hwnd) { return !args.visible || IsWindowVisible(hwnd); });
    if (!present) return kExitOk;
    if (deadline.passed()) fail(L"timed out: still there: " + describe(query));
    Sleep(kPollMs);
  }
}

int cmd_visible(const Arguments& args) {
  need(args, 1, L"visible <caption> [--class C]");
  out(IsWindowVisible(find_top_level(query_of(args))) ? L"1" : L"0");
  return kExitOk;
}

// Who runs the window: the elevation of its process's token ("full",
// "limited" for an administrator's filtered token, "default" without a split
// token) and the process that started it (id and program, the program empty
// when that process has ended).
int cmd_process(const Arguments& args) {
  need(args, 1, L"process <caption> [--class C]");
  DWORD pid = 0;
  GetWindowThreadProcessId(find_top_level(query_of(args)), &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) fail(L"cannot open the window's process");
  HANDLE token = nullptr;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  const bool read = OpenProcessToken(process, TOKEN_QUERY, &token) &&
                    GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
  if (token) CloseHandle(token);
  CloseHandle(process);
  if (!read) fail(L"cannot read the process's token");
  out(std::wstring(L"elevation ") +
      (type == TokenElevationTypeFull ? L"full" : type == TokenElevationTypeLimited ? L"limited" : L"default"));

  DWORD parent = 0;
  std::wstring parentProgram;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) fail(L"cannot list the processes");
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == pid) parent = entry.th32ParentProcessID;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (parent != 0 && entry.th32ProcessID == parent) parentProgram = entry.szExeFile;
  CloseHandle(snapshot);
  out(L"parent " + std::to_wstring(parent) + L" " + parentProgram);
  return kExitOk;
}

int cmd_click(const Arguments& args) {
  need(args, 2, L"click <caption> [--class C] <control> [--wait S] [--force]");
  HWND control = find_control(find_top_level(query_of(args)), args.positional[1]);
  require_operable(control, args.force);
  report(deliver(control, BM_CLICK, 0, 0, args.wait), L"click");
  return kExitOk;
}

int cmd_text(const Arguments& args) {
  need(args, 2, L"text <caption> [--class C] <control|.>");
  out(text_of(find_control(find_top_level(query_of(args)), args.positional[1])));
  return kExitOk;
}

int cmd_wait_text(const Arguments& args) {
  need(args, 3, L"wait-text <caption> [--class C] <control|.> <substring> [--regex] [--timeout S]");
  auto query = query_of(args);
  const std::wstring& wanted = args.positional[2];
  std::optional<std::wregex> pattern;
  if (args.regex) {
    try {
      pattern.emplace(wanted, std::regex_constants::ECMAScript);
    } catch (const std::regex_error&) {
      fail(L"invalid regular expression: " + wanted, kExitUsage);
    }
  }
  Deadline deadline(args.timeout);
  std::wstring last = L"(window or control not found)";
  for (;;) {
    if (auto top = try_find_top_level(query)) {
      if (auto control = try_find_control(*top, args.positional[1])) {
        last = text_of(*control);
        bool match = pattern ? std::regex_search(last, *pattern) : last.find(wanted) != std::wstring::npos;
        if (match) {
          out(last);
          return kExitOk;
        }
      }
    }
    if (deadline.passed()) fail(L"timed out waiting for \"" + wanted + L"\"; last text: " + last);
    Sleep(kPollMs * 2);
  }
}

int cmd_enabled(const Arguments& args) {
  need(args, 2, L"enabled <caption> [--class C] <control|.>");
  HWND control = find_control(find_top_level(query_of(args)), args.positional[1]);
  out(IsWindowEnabled(control) ? L"1" : L"0");
  return kExitOk;
}

// The control's own visibility (its WS_VISIBLE style), whether or not its window is shown.
int cmd_control_visible(const Arguments& args) {
  need(args, 2, L"control-visible <caption> [--class C] <control|.>");
  HWND control = find_control(find_top_level(query_of(args)), args.positional[1]);
  out(has_style(control, WS_VISIBLE) ? L"1" : L"0");
  return kExitOk;
}

int cmd_set_text(const Arguments& args) {
  need(args, 3, L"set-text <caption> [--class C] <control|.> <text> [--wait S]");
  HWND control = find_control(find_top_level(query_of(args)), args.positional[1]);
  report(deliver(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args.positional[2].c_str()), args.wait), L"set-text");
  return kExitOk;
}

int cmd_type(const Arguments& args) {
  need(args, 3, L"type <caption> [--class C] <control> <characters> [--wait S]");
  HWND control = find_control(find_top_level(query_of(args)), args.positional[1]);
  const std::wstring& characters = args.positional[2];
  for (size_t i = 0; i < characters.size(); ++i) {
    Outcome outcome = deliver(control, WM_CHAR, characters[i], 1, args.wait);
    if (outcome != Outcome::Handled) {
      report(outcome,
             L"type (after " + std::to_wstring(i + 1) + L" of " + std::to_wstring(characters.size()) + L" characters)");
      break;
    }
  }
  return kExitOk;
}

DWORD WINAPI focus_thread(void* param) {
  auto* job = static_cast<CallJob*>(param);
  DWORD self = GetCurrentThreadId();
  if (AttachThreadInput(self, job->target_thread, TRUE)) {
    SetFocus(job->control);
    AttachThreadInput(self, job->target_thread, FALSE);
    job->done = true;
  }
  return 0;
}

HWND focus_of_thread(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(thread, &info)) return nullptr;
  return info.hwndFocus;
}

// Moves the keyboard focus the way the program itself would: a dialog is asked
// with WM_NEXTDLGCTL, any other window gets SetFocus from a thread attached to
// the program's input. Either way the control that had the focus gets
// WM_KILLFOCUS first.
int cmd_focus(const Arguments& args) {
  need(args, 2, L"focus <caption> [--class C] <control> [--wait S]");
  HWND top = find_top_level(query_of(args));
  HWND control = find_control(top, args.positional[1]);
  require_operable(control, args.force);
  DWORD target_thread = thread_of(control);
  Outcome outcome;
  if (class_of(top) == L"#32770") {
    outcome = deliver(top, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE, args.wait);
  } else {
    auto before = visible_windows_of_thread(target_thread);
    auto* job = new CallJob{control, target_thread};
    HANDLE worker = CreateThread(nullptr, 0, focus_thread, job, 0, nullptr);
    if (!worker) fail(L"CreateThread failed");
    outcome = watch(worker, control, target_thread, before, args.wait);
    CloseHandle(worker);
    if (outcome == Outcome::Handled && !job->done) fail(L"AttachThreadInput failed");
  }
  if (outcome != Outcome::Handled) {
    report(outcome, L"focus");
    return kExitOk;
  }
  Deadline deadline(kFocusSettle);
  while (focus_of_thread(target_thread) != control) {
    if (deadline.passed()) fail(L"the focus did not move to the control");
    Sleep(kPollMs);
  }
  return kExitOk;
}

int cmd_focused(const Arguments& args) {
  need(args, 1, L"focused <caption> [--class C]");
  HWND top = find_top_level(query_of(args));
  HWND focus = focus_of_thread(thread_of(top));
  if (!focus) {
    out(L"none");
    return kExitOk;
  }
  out(L"#" + std::to_wstring(GetDlgCtrlID(focus)) + L"\t" + class_of(focus) + L"\t" + caption_of(focus));
  return kExitOk;
}

int cmd_checked(const Arguments& args) {
  need(args, 2, L"checked <caption> [--class C] <control>");
  HWND control = find_control(find_top_level(query_of(args)), args.positional[1]);
  DWORD_PTR state = 0;
  if (!SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_NORMAL, kReadTimeoutMs, &state))
    fail(L"no answer to BM_GETCHECK");
  out(std::to_wstring(state));
  return kExitOk;
}

int cmd_close(const Arguments& args) {
  need(args, 1, L"close <caption> [--class C] [--wm-close] [--wait S]");
  HWND top = find_top_level(query_of(args));
  Outcome outcome =
      args.wm_close ? deliver(top, WM_CLOSE, 0, 0, args.wait) : deliver(top, WM_SYSCOMMAND, SC_CLOSE, 0, args.wait);
  report(outcome, L"close");
  return kExitOk;
}

// Posts a message to a top-level window and returns at once, as other
// programs do (taskkill without /f posts WM_CLOSE). Numbers are decimal or 0x hex.
int cmd_post(const Arguments& args) {
  if (args.positional.size() < 2 || args.positional.size() > 4)
    fail(L"usage: uidriver post <caption> [--class C] <message> [<wparam> [<lparam>]]", kExitUsage);
  auto number = [](const std::wstring& text) {
    wchar_t* end = nullptr;
    const unsigned long long value = std::wcstoull(text.c_str(), &end, 0);
    if (text.empty() || *end != L'\0') fail(L"not a number: " + text, kExitUsage);
    return value;
  };
  HWND top = find_top_level(query_of(args));
  const UINT message = static_cast<UINT>(number(args.positional[1]));
  const WPARAM wparam = args.positional.size() > 2 ? static_cast<WPARAM>(number(args.positional[2])) : 0;
  const LPARAM lparam = args.positional.size() > 3 ? static_cast<LPARAM>(number(args.positional[3])) : 0;
  if (!PostMessageW(top, message, wparam, lparam)) fail(L"PostMessage failed");
  return kExitOk;
}

int cmd_rect(const Arguments& args) {
  if (args.positional.size() != 1 && args.positional.size() != 2)
    fail(L"usage: uidriver rect <caption> [--class C] [<control>]", kExitUsage);
  HWND hwnd = find_top_level(query_of(args));
  if (args.positional.size() == 2) hwnd = find_control(hwnd, args.positional[1]);
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  out(std::to_wstring(rect.left) + L" " + std::to_wstring(rect.top) + L" " + std::to_wstring(rect.right) + L" " +
      std::to_wstring(rect.bottom));
  return kExitOk;
}

// Posts a mouse click (button down and up) to the middle of a window, e.g. the
// icon in Wine's "Wine System Tray" window (its child, a "__winex11_tray_icon"),
// which passes it on to the program as its tray callback message.
int cmd_mouse(const Arguments& args) {
  need(args, 2, L"mouse <caption> [--class C] <control|.> [--button left|right] [--double]");
  HWND hwnd = find_control(find_top_level(query_of(args)), args.positional[1]);
  UINT down = WM_LBUTTONDOWN, up = WM_LBUTTONUP, twice = WM_LBUTTONDBLCLK;
  WPARAM keys = MK_LBUTTON;
  if (args.button == L"right") {
    down = WM_RBUTTONDOWN, up = WM_RBUTTONUP, twice = WM_RBUTTONDBLCLK;
    keys = MK_RBUTTON;
  } else if (args.button != L"left") {
    fail(L"--button is left or right", kExitUsage);
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  LPARAM point = MAKELPARAM(client.right / 2, client.bottom / 2);
  PostMessageW(hwnd, down, keys, point);
  PostMessageW(hwnd, up, 0, point);
  if (args.twice) {
    PostMessageW(hwnd, twice, keys, point);
    PostMessageW(hwnd, up, 0, point);
  }
  return kExitOk;
}

int cmd_msgbox(const Arguments& args) {
  need(args, 0, L"msgbox [--caption C] [--timeout S] [--details] [--press OK|Cancel|Yes|No|...]");
  std::optional<int> press;
  if (args.press) {
    press = button_id(*args.press);
    if (!press) fail(L"unknown button " + *args.press, kExitUsage);
  }
  Deadline deadline(args.timeout);
  std::optional<HWND> box;
  while (!(box = find_message_box(args.caption))) {
    if (deadline.passed()) fail(L"timed out waiting for a message box \"" + args.caption + L"\"");
    Sleep(kPollMs);
  }
  std::wstring text = text_of(message_box_text_control(*box));
  if (args.details) {
    std::wstring buttons, default_button = L"none";
    for (HWND child : descendants(*box)) {
      if (class_of(child) != L"Button" || !has_style(child, WS_VISIBLE)) continue;
      const wchar_t* name = button_name(GetDlgCtrlID(child));
      if (!name) continue;
      if (!buttons.empty()) buttons += L",";
      buttons += name;
      if ((GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) default_button = name;
    }
    out(L"icon=" + message_box_icon(*box));
    out(L"buttons=" + buttons);
    out(L"default=" + default_button);
    out(L"text=" + text);
  } else {
    out(text);
  }
  if (press) {
    HWND button = GetDlgItem(*box, *press);
    if (!button || !has_style(button, WS_VISIBLE)) fail(L"the message box has no button " + *args.press);
    report(deliver(button, BM_CLICK, 0, 0, args.wait), L"press");
    Deadline gone(args.timeout);
    while (IsWindow(*box)) {
      if (gone.passed()) fail(L"the message box is still there after pressing " + *args.press);
      Sleep(kPollMs);
    }
  }
  return kExitOk;
}

int cmd_no_msgbox(const Arguments& args) {
  need(args, 0, L"no-msgbox [--caption C] [--for S]");
  Deadline deadline(args.for_seconds);
  for (;;) {
    if (auto box = find_message_box(args.caption)) {
      std::wstring text;
      try {
        text = text_of(message_box_text_control(*box));
      } catch (const Failure&) {
      }
      note(L"a message box appeared: " + text);
      return kExitFailed;
    }
    if (deadline.passed()) return kExitOk;
    Sleep(kPollMs);
  }
}

int cmd_list(const Arguments& args) {
  need(args, 0, L"list [--all]");
  for (HWND hwnd : top_level_windows()) {
    if (process_of(hwnd) == GetCurrentProcessId()) continue;
    bool visible = IsWindowVisible(hwnd);
    std::wstring caption = caption_of(hwnd);
    if (!args.all && !visible && caption.empty()) continue;
    out(hex_handle(hwnd) + L"\t" + class_of(hwnd) + L"\t" + caption + L"\t" + (visible ? L"1" : L"0") + L"\t" +
        std::to_wstring(process_of(hwnd)));
  }
  return kExitOk;
}

int cmd_controls(const Arguments& args) {
  need(args, 1, L"controls <caption> [--class C]");
  for (HWND child : descendants(find_top_level(query_of(args)))) {
    std::wstring text;
    try {
      text = text_of(child);
    } catch (const Failure&) {
      text = caption_of(child);
    }
    out(hex_handle(child) + L"\t#" + std::to_wstring(GetDlgCtrlID(child)) + L"\t" + class_of(child) + L"\t" + text +
        L"\tvisible=" + (has_style(child, WS_VISIBLE) ? L"1" : L"0") + L"\tenabled=" +
        (IsWindowEnabled(child) ? L"1" : L"0"));
  }
  return kExitOk;
}

// Skips one command-line word the way CommandLineToArgvW splits them (enough
// for the words before the recorded target, which never hold escaped quotes).
const wchar_t* skip_word(const wchar_t* p) {
  while (*p == L' ' || *p == L'\t') ++p;
  bool quoted = false;
  for (; *p && (quoted || (*p != L' ' && *p != L'\t')); ++p)
    if (*p == L'"') quoted = !quoted;
  return p;
}

// A stand-in for the browser and the mail program: registered in the prefix
// as the open command of http, https, mailto and .htm files, it appends what
// the shell asked to open to a file, one UTF-8 line each, exactly as the
// shell put it into the command line (one pair of enclosing quotes removed).
int cmd_record() {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (count < 4) fail(L"usage: uidriver record <file> <target>", kExitUsage);
  std::wstring file = words[2];
  LocalFree(words);
  const wchar_t* p = skip_word(GetCommandLineW());  // the program
  p = skip_word(p);                                 // "record"
  p = skip_word(p);                                 // the capture file
  if (*p == L' ' || *p == L'\t') ++p;
  std::wstring target = p;
  if (target.size() >= 2 && target.front() == L'"' && target.back() == L'"')
    target = target.substr(1, target.size() - 2);
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail(L"cannot open " + file);
  std::string line = to_utf8(target) + "\n";
  DWORD written = 0;
  WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(handle);
  return kExitOk;
}

constexpr const wchar_t* kUsage =
    L"usage: uidriver <command> ...\n"
    L"  wait-window <caption> [--class C] [--visible] [--timeout S]\n"
    L"  wait-gone <caption> [--class C] [--visible] [--timeout S]\n"
    L"  visible <caption> [--class C]\n"
    L"  click <caption> [--class C] <control> [--wait S] [--force]\n"
    L"  text <caption> [--class C] <control|.>\n"
    L"  wait-text <caption> [--class C] <control|.> <substring> [--regex] [--timeout S]\n"
    L"  enabled | control-visible | checked <caption> [--class C] <control>\n"
    L"  set-text <caption> [--class C] <control> <text>\n"
    L"  type <caption> [--class C] <control> <characters>\n"
    L"  focus <caption> [--class C] <control>\n"
    L"  focused <caption> [--class C]\n"
    L"  msgbox [--caption C] [--timeout S] [--details] [--press OK|Cancel|Yes|No|...]\n"
    L"  no-msgbox [--caption C] [--for S]\n"
    L"  close <caption> [--class C] [--wm-close]\n"
    L"  post <caption> [--class C] <message> [<wparam> [<lparam>]]\n"
    L"  rect <caption> [--class C] [<control>]\n"
    L"  process <caption> [--class C]   (its token's elevation, its parent process)\n"
    L"  list [--all]\n"
    L"  controls <caption> [--class C]\n"
    L"  mouse <caption> [--class C] <control|.> [--button left|right] [--double]\n"
    L"  record <file> <target>   (the shell-capture stand-in)\n"
    L"A caption \"@0x...\" names a window by handle; a control is an exact caption, #<id> or \".\";\n"
    L"\"--\" ends the options.";

int run(const std::vector<std::wstring>& words) {
  if (words.empty()) fail(kUsage, kExitUsage);
  const std::wstring& command = words[0];
  if (command == L"record") return cmd_record();
  Arguments args = parse_arguments(std::vector<std::wstring>(words.begin() + 1, words.end()));
  struct Command {
    const wchar_t* name;
    int (*handler)(const Arguments&);
  };
  const Command commands[] = {
      {L"wait-window", cmd_wait_window},
      {L"wait-gone", cmd_wait_gone},
      {L"visible", cmd_visible},
      {L"process", cmd_process},
      {L"click", cmd_click},
      {L"text", cmd_text},
      {L"wait-text", cmd_wait_text},
      {L"enabled", cmd_enabled},
      {L"control-visible", cmd_control_visible},
      {L"set-text", cmd_set_text},
      {L"type", cmd_type},
      {L"focus", cmd_focus},
      {L"focused", cmd_focused},
      {L"checked", cmd_checked},
      {L"msgbox", cmd_msgbox},
      {L"no-msgbox", cmd_no_msgbox},
      {L"close", cmd_close},
      {L"post", cmd_post},
      {L"rect", cmd_rect},
      {L"list", cmd_list},
      {L"controls", cmd_controls},
      {L"mouse", cmd_mouse},
  };
  for (const auto& entry : commands)
    if (command == entry.name) return entry.handler(args);
  fail(L"unknown command " + command + L"\n" + kUsage, kExitUsage);
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> words;
  for (int i = 1; i < count; ++i) words.emplace_back(argv[i]);
  LocalFree(argv);
  int code;
  try {
    code = run(words);
  } catch (const Failure& failure) {
    note(L"uidriver: " + failure.message);
    code = failure.code;
  } catch (const std::exception& exception) {
    note(L"uidriver: internal error: " +
         std::wstring(exception.what(), exception.what() + std::strlen(exception.what())));
    code = kExitFailed;
  }
  // Helper threads may still wait for a busy program. An orderly ExitProcess
  // would wait for them to be torn down, and Wine kills a process that takes
  // longer than a second for that (exit status SIGKILL); nothing is buffered,
  // so end at once.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  return code;
}
