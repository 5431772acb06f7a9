#include "support/shell_win.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "support/maker.h"
#include "support/text_win.h"

namespace zeto::win {

void WinShell::Open(const std::string& target, int showCommand) {
  // The result is not examined: without an associated program nothing happens.
  ShellExecuteW(GetDesktopWindow(), L"open", Wide(target).c_str(), nullptr, nullptr,
                showCommand == 0 ? SW_SHOWNORMAL : showCommand);
}

void OpenMakerSite(Shell& shell) { shell.Open(maker::kWebHost, SW_SHOWMAXIMIZED); }

}  // namespace zeto::win
