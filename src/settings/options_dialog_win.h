// The options dialog: a Win32 view of OptionsModel. The model holds the values
// and decides; the window shows them and turns the user's input into calls of
// the model. It is created hidden at start-up and lives until the program ends.
#pragma once

#include <windows.h>

#include <array>

#include "settings/options_model.h"
#include "support/platform.h"
#include "support/twips_win.h"
#include "support/window_binding_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

inline constexpr const wchar_t* kOptionsWindowClass = L"ZetoOptionsWindow";

// Control ids, in containment order.
enum OptionsControlId : int {
  kAutomaticFrameId = 2001,
  kAutoStartChkId = 2002,
  kAutoUnloadChkId = 2003,
  kConnectionFrameId = 2004,
  kUsingLanChkId = 2005,
  kDelayBeforeLabelId = 2006,
  kDelayTbId = 2007,
  kDelayAfterLabelId = 2008,
  kProxyChkId = 2009,
  kProxyFrameId = 2010,
  kProxyNameCaptionId = 2011,
  kProxyNameTbId = 2012,
  kProxyPortCaptionId = 2013,
  kProxyPortTbId = 2014,
  kLoginFrameId = 2015,
  kLoginChkId = 2016,
  kLoginNameCaptionId = 2017,
  kLoginNameTbId = 2018,
  kLoginPasswordCaptionId = 2019,
  kLoginPasswortTbId = 2020,
  kOkButtonId = 2021,
  kBannerId = 2022,
};
inline constexpr int kOptionsControlCount = 22;

class OptionsDialog {
 public:
  OptionsDialog(HINSTANCE instance, settings::OptionsModel& model, Shell& shell);
  ~OptionsDialog();
  OptionsDialog(const OptionsDialog&) = delete;
  OptionsDialog& operator=(const OptionsDialog&) = delete;

  // Creates the window hidden, owned by `owner` (so it has no task bar entry
  // of its own), and binds it to the model; false when Windows refuses.
  bool Create(HWND owner, HICON icon);
  HWND Handle() const { return window_; }

  // Not modal. The first time it is centred on the screen.
  void Show();
  void Hide();
  // The program's own end: destroys the window for good.
  void Close();


 private:
  friend LRESULT CALLBACK BoundWindowProc<OptionsDialog>(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK NumberBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR subclassId,
                                        DWORD_PTR data);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCreate();
  void OnCommand(WPARAM wParam);
  void OnActivate(WPARAM wParam);
  void OnSetFocus();
  bool OnSetCursor(HWND over, UINT hitTest);
  void OnNcDestroy();
  void CreateControls();
  void CreateBannerTip();
  void Refresh();
  void RefreshChecks();
  void RefreshTexts();
  void RefreshVisibility();
  HWND Control(int id) const;

  HINSTANCE instance_;
  settings::OptionsModel& model_;
  Shell& shell_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;  // the main window's; not ours to destroy
  std::array<HWND, kOptionsControlCount> controls_{};
  HWND lastFocus_ = nullptr;
  HCURSOR makerCursor_ = nullptr;  // a shared resource cursor: never destroyed
  Twips twips_;
  bool shownBefore_ = false;
  bool writingText_ = false;
  bool refreshing_ = false;
  bool refreshAgain_ = false;
  bool destroying_ = false;
  UniqueFont font_;
  UniqueBitmap banner_;
};

}  // namespace zeto::win
