#include "support/help.h"

#include "support/text_helpers.h"
#include "support/texts.h"

namespace zeto {

std::string FindHelpFile(FileSystem& files, const std::string& programFolder) {
  // Subfolder outermost, then base name, then extension: the pages beside the
  // program win over those in the help folder, "index" over "hilfe", ".htm" over ".html".
  for (const bool inSubfolder : {false, true}) {
    for (const bool hilfeBase : {false, true}) {
      for (const bool longExtension : {false, true}) {
        const std::string candidate = programFolder + ChooseText("hilfe\\", inSubfolder, "") +
                                      ChooseText("hilfe", hilfeBase, "index") + ".htm" +
                                      ChooseText("l", longExtension, "");
        if (files.OrdinaryFileExists(candidate)) return candidate;
      }
    }
  }
  return {};
}

void ShowOnlineHelp(const std::string& path, bool announce, FileSystem& files, Shell& shell, Ui& ui,
                    const std::string& programFolder) {
  std::string page = path;
  if (page.empty() || !files.OrdinaryFileExists(page)) page = FindHelpFile(files, programFolder);
  if (page.empty()) {
    ui.ShowMessage(support::texts::kHelpNotFound, MessageIcon::Information, MessageButtons::Ok);
    return;
  }
  shell.Open(page, 0);
  if (announce) ui.ShowMessage(support::texts::kHelpSentToBrowser, MessageIcon::Information, MessageButtons::Ok);
}

}  // namespace zeto
