/*
 * Tests how the program finds its help page and opens it, using fake file system, shell and UI
 * objects. FindHelpFile tries eight names under a folder in a fixed order. It returns the first
 * one that exists as an ordinary file, or an empty string if none does. ShowOnlineHelp opens a
 * given path directly when it is an ordinary file and otherwise falls back to that search. It then
 * either hands the page to the shell or shows one information box.
 */
#include "support/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"

namespace zeto {
namespace {

// The trailing backslash lets every candidate path be built by plain concatenation, e.g. kFolder +
// "hilfe\\index.htm".
const std::string kFolder = "C:\\Programme\\ZETO\\";

// The names in the order they are tried.
const char* const kHelpNames[] = {
    "index.htm",       "index.html",       "hilfe.htm",       "hilfe.html",
    "hilfe\\index.htm", "hilfe\\index.html", "hilfe\\hilfe.htm", "hilfe\\hilfe.html",
};

TEST(FindHelpFile, FindsEachNameWhenItIsTheOnlyPage) {
  // A fresh fake for each name means no other candidate can win, so every entry is shown to be
  // found on its own.
  for (const char* name : kHelpNames) {
    testing::FakeFileSystem files;
    files.files[kFolder + name] = "";
    EXPECT_EQ(FindHelpFile(files, kFolder), kFolder + name);
  }
}

// Entries 1 and 4 are present, and index.html wins because it comes earlier in kHelpNames.
TEST(FindHelpFile, TakesTheEarliestNameInTheOrder) {
  testing::FakeFileSystem files;
  files.files[kFolder + kHelpNames[1]] = "";
  files.files[kFolder + kHelpNames[4]] = "";
  EXPECT_EQ(FindHelpFile(files, kFolder), kFolder + "index.html");

  files.files[kFolder + kHelpNames[7]] = "";
  // Entry 0 is added last yet wins, so the result follows the list order, not the order in which
  // files appeared.
  files.files[kFolder + kHelpNames[0]] = "";
  EXPECT_EQ(FindHelpFile(files, kFolder), kFolder + "index.htm");
}

TEST(FindHelpFile, SkipsWhatIsNoOrdinaryFile) {
  // Hidden files and folders exist on disk but are no ordinary files; the fake
  // models both through its hidden set.
  const struct {
    const char* what;
    std::vector<std::string> present;
    std::string expected;
  } cases[] = {
      {"hidden file", {"index.htm", "index.html"}, "index.html"},
      {"folder", {"index.htm", "index.htm\\seite.htm", "hilfe\\hilfe.html"}, "hilfe\\hilfe.html"},
  };
  for (const auto& c : cases) {
    testing::FakeFileSystem files;
    for (const auto& name : c.present) files.files[kFolder + name] = "";
    // The hidden index.htm is skipped. In the first case that leaves index.html, and in the second
    // case the search runs on to the last name, hilfe\hilfe.html.
    files.hidden.insert(kFolder + "index.htm");
    EXPECT_EQ(FindHelpFile(files, kFolder), kFolder + c.expected) << c.what;
  }
}

// Other names below the folder and matching names outside it do not count.
TEST(FindHelpFile, GivesEmptyTextWhenThereIsNoPage) {
  testing::FakeFileSystem files;
  files.files[kFolder + "hilfe\\start.htm"] = "";
  files.files["C:\\index.htm"] = "";
  EXPECT_EQ(FindHelpFile(files, kFolder), "");
}

struct HelpScene {
  testing::FakeFileSystem files;
  testing::FakeShell shell;
  testing::FakeUi ui;
  // Every call searches kFolder, and the fakes record what was opened and shown.
  void Show(const std::string& path, bool announce) { ShowOnlineHelp(path, announce, files, shell, ui, kFolder); }
};

TEST(ShowOnlineHelp, OpensAnExistingPathWithoutSearching) {
  HelpScene scene;
  scene.files.files[kFolder + "index.htm"] = "";
  scene.files.files["D:\\Doku\\zeto.htm"] = "";
  // The given path is opened as is, although the folder also holds a help page. The second
  // recorded value is 0.
  scene.Show("D:\\Doku\\zeto.htm", false);
  ASSERT_EQ(scene.shell.opened.size(), 1u);
  EXPECT_EQ(scene.shell.opened[0].first, "D:\\Doku\\zeto.htm");
  EXPECT_EQ(scene.shell.opened[0].second, 0);
  EXPECT_TRUE(scene.ui.messages.empty());
}

TEST(ShowOnlineHelp, SearchesWhenThePathIsEmptyMissingOrNoOrdinaryFile) {
  const struct {
    const char* path;
    bool hidden;
  } cases[] = {{"", false}, {"D:\\Doku\\fehlt.htm", false}, {"D:\\Doku\\versteckt.htm", true}};
  for (const auto& c : cases) {
    HelpScene scene;
    scene.files.files[kFolder + "hilfe\\index.htm"] = "";
    if (c.hidden) {
      scene.files.files[c.path] = "";
      scene.files.hidden.insert(c.path);
    }
    scene.Show(c.path, false);
    ASSERT_EQ(scene.shell.opened.size(), 1u) << c.path;
    EXPECT_EQ(scene.shell.opened[0].first, kFolder + "hilfe\\index.htm") << c.path;
    EXPECT_TRUE(scene.ui.messages.empty()) << c.path;
  }
}

// With no page anywhere nothing is opened, and exactly one OK box appears whether announce is
// false or true.
TEST(ShowOnlineHelp, ReportsAMissingHelpSetOnly) {
  for (const bool announce : {false, true}) {
    HelpScene scene;
    scene.Show("D:\\Doku\\fehlt.htm", announce);
    EXPECT_TRUE(scene.shell.opened.empty());
    ASSERT_EQ(scene.ui.messages.size(), 1u);
    EXPECT_EQ(scene.ui.messages[0].text, "Die Online-Hilfe konnte leider nicht gefunden werden ...");
    EXPECT_EQ(scene.ui.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(scene.ui.messages[0].buttons, MessageButtons::Ok);
  }
}

TEST(ShowOnlineHelp, AnnouncesThePageAfterOpeningIt) {
  HelpScene scene;
  scene.files.files[kFolder + "index.html"] = "";
  // With announce set, one confirmation box follows the opening.
  scene.Show("", true);
  ASSERT_EQ(scene.shell.opened.size(), 1u);
  EXPECT_EQ(scene.shell.opened[0].first, kFolder + "index.html");
  ASSERT_EQ(scene.ui.messages.size(), 1u);
  EXPECT_EQ(scene.ui.messages[0].text, "HTML-Hilfetext wurde an den Standard-Browser geschickt ...");
  EXPECT_EQ(scene.ui.messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(scene.ui.messages[0].buttons, MessageButtons::Ok);
}

}  // namespace
}  // namespace zeto
