// The information dialog: program, version and copyright, the version search
// and the support mail. A modeless top-level window without an owner that
// exists only while it is open.
#pragma once

#include <windows.h>

#include <functional>

#include "support/platform.h"
#include "support/twips_win.h"
#include "support/unique_handle_win.h"
#include "support/window_binding_win.h"

namespace zeto::win {

inline constexpr const wchar_t* kInfoDialogClass = L"ZetoInfoDialog";
inline constexpr int kInfoButtonIdBase = 3000;  // control id = base + button index
inline constexpr int kInfoLabelId = 3100;
inline constexpr int kInfoBannerId = 3200;
inline constexpr int kInfoLineId = 3201;

class InfoDialog {
 public:
  // `onOpenChanged` hears true when the window has been created and false
  // when it is gone, so the program can count its open windows.
  // `furtherInformation` gives the paragraphs after the program's own (see
  // info::FurtherParagraphs), or empty text.
  InfoDialog(HINSTANCE instance, Shell& shell, Clock& clock, std::function<void(bool open)> onOpenChanged,
             std::function<std::string()> furtherInformation = {});
  ~InfoDialog();
  InfoDialog(const InfoDialog&) = delete;
  InfoDialog& operator=(const InfoDialog&) = delete;

  // Builds the dialog when it is closed; an open one is only brought to the front.
  void ShowInformationDialog();
  HWND Handle() const { return window_; }

 private:
  friend LRESULT CALLBACK BoundWindowProc<InfoDialog>(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool RegisterWindowClass();
  void OnCreate();
  void Load();
  void OnCommand(WPARAM wParam);
  void OnButton(int index);
  void OnActivate(bool active);
  bool OnSetCursor(HWND target);
  bool OnDrawItem(const DRAWITEMSTRUCT& item);
  void DrawCaptionButton(const DRAWITEMSTRUCT& item) const;
  void OnNcDestroy();
  void CreateControls();
  UniqueFont FittingButtonFont() const;
  void AddBannerTip(HWND banner);

  HINSTANCE instance_;
  Shell& shell_;
  Clock& clock_;
  std::function<void(bool)> onOpenChanged_;
  std::function<std::string()> furtherInformation_;
  HWND window_ = nullptr;
  HWND label_ = nullptr;
  HWND banner_ = nullptr;
  HWND focus_ = nullptr;  // the control to focus again when the dialog is activated
  HCURSOR handCursor_ = nullptr;  // a shared resource, never destroyed
  Twips twips_;
  bool classRegistered_ = false;
  bool open_ = false;  // the listener has heard of this window
  UniqueIcon largeIcon_;
  UniqueIcon smallIcon_;
  UniqueBitmap bannerBitmap_;
  UniqueFont labelFont_;
  UniqueFont buttonFont_;
};

}  // namespace zeto::win
