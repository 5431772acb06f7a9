/*
 * Tests LogFile, which appends lines ending in "\r\n" through a file system interface. The target
 * is fixed at the first write. It is Application.log in the program folder or a named file. When a
 * LogLocations probe finds the default refuses appends, it becomes a folder below the local
 * application data folder. Guard adds a size cap that moves a full log to an older generation. It
 * also adds a link check that stops all logging once a folder below a given root, or the log
 * itself, is a link.
 */
#include "support/log_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fakes.h"

namespace zeto {
namespace {

// A file can be appended to unless the fake file system refuses it.
class FakeLogLocations : public LogLocations {
 public:
  FakeLogLocations(testing::FakeFileSystem& files, std::string localAppData)
      : files_(files), localAppData_(std::move(localAppData)) {}
  // Records every probe so tests can show the choice is made once. It answers from the shared
  // fake's unwritable set.
  bool CanAppend(const std::string& path) override {
    probed.push_back(path);
    return files_.unwritable.count(path) == 0;
  }
  std::string LocalAppDataFolder() override { return localAppData_; }
  // Only records the folder; the fake file system needs no folder to exist before writing.
  void MakeFolder(const std::string& path) override { madeFolders.push_back(path); }

  std::vector<std::string> probed;
  std::vector<std::string> madeFolders;

 private:
  // Held by reference, so the fake file system must outlive this object, which LogFile owns once
  // moved in.
  testing::FakeFileSystem& files_;
  std::string localAppData_;
};

TEST(LogFile, WritesToApplicationLogInTheProgramFolder) {
  testing::FakeFileSystem files;
  LogFile log(files, "C:\\");
  log.WriteLogLine("Zugriff via LAN.");
  // An empty line still writes its "\r\n".
  log.WriteLogLine("");
  EXPECT_EQ(log.Path(), "C:\\Application.log");
  EXPECT_EQ(files.files["C:\\Application.log"], "Zugriff via LAN.\r\n\r\n");
}

TEST(LogFile, ChoosesTheFileByName) {
  testing::FakeFileSystem files;
  LogFile log(files, "C:\\ZETO\\");
  log.WriteLogLine("a", "eigen.log");
  EXPECT_EQ(log.Path(), "C:\\ZETO\\eigen.log");
  // A name containing a backslash is used as given and not joined to the folder. The following
  // unnamed write reuses it.
  log.WriteLogLine("b", "sub\\x.log");
  EXPECT_EQ(log.Path(), "sub\\x.log");
  log.WriteLogLine("c");
  EXPECT_EQ(files.files["sub\\x.log"], "b\r\nc\r\n");
}

TEST(LogFile, SuppressOnlyChoosesAndFailuresAreSwallowed) {
  testing::FakeFileSystem files;
  // The folder lacks a trailing backslash, and one is added before the file name.
  LogFile log(files, "D:\\p");
  // The third argument suppresses the write but still fixes the path.
  log.WriteLogLine("nichts", {}, true);
  EXPECT_EQ(log.Path(), "D:\\p\\Application.log");
  EXPECT_TRUE(files.files.empty());
  files.unwritable.insert(log.Path());
  // Writes to a refused file leave nothing behind and throw nothing.
  log.WriteLogLine("verloren");
  log.WriteLogLine("auch");
  EXPECT_TRUE(files.files.empty());
}

// The fallback folder is the local folder plus a publisher and program subfolder. A trailing
// backslash on the local folder is not doubled, and with no local folder known the program folder
// stays.
TEST(LogFile, GoesToTheUsersOwnFolderOnlyWhereTheProgramFolderRefusesIt) {
  const std::string userFolder = "C:\\Users\\anna\\AppData\\Local\\MERVAN Software\\ZETO\\";
  struct Case {
    const char* name;
    bool programFolderWritable;
    std::string localAppData;
    std::string expectedPath;
    std::vector<std::string> expectedFolders;
  };
  const Case cases[] = {
      {"writable program folder", true, "C:\\Users\\anna\\AppData\\Local", "C:\\Programme\\ZETO\\Application.log", {}},
      {"read-only program folder",
       false,
       "C:\\Users\\anna\\AppData\\Local",
       userFolder + "Application.log",
       {userFolder}},
      {"local folder with a backslash",
       false,
       "C:\\Users\\anna\\AppData\\Local\\",
       userFolder + "Application.log",
       {userFolder}},
      {"no local folder known", false, "", "C:\\Programme\\ZETO\\Application.log", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeFileSystem files;
    if (!c.programFolderWritable) files.unwritable.insert("C:\\Programme\\ZETO\\Application.log");
    // The reference is taken before ownership moves into LogFile, so the probes can be inspected
    // afterwards.
    auto owned = std::make_unique<FakeLogLocations>(files, c.localAppData);
    FakeLogLocations& locations = *owned;
    LogFile log(files, "C:\\Programme\\ZETO", std::move(owned));
    log.WriteLogLine("Zugriff via LAN.");
    EXPECT_EQ(log.Path(), c.expectedPath);
    EXPECT_EQ(locations.probed, std::vector<std::string>{"C:\\Programme\\ZETO\\Application.log"});
    EXPECT_EQ(locations.madeFolders, c.expectedFolders);
    // The refused program folder with no local folder is not checked, as the line has nowhere to
    // go.
    if (c.programFolderWritable || !c.localAppData.empty()) {
      EXPECT_EQ(files.files[c.expectedPath], "Zugriff via LAN.\r\n");
    }
  }
}

TEST(LogFile, KeepsTheChosenPlaceForTheWholeRun) {
  testing::FakeFileSystem files;
  files.unwritable.insert("C:\\Programme\\ZETO\\Application.log");
  auto owned = std::make_unique<FakeLogLocations>(files, "C:\\Local");
  FakeLogLocations& locations = *owned;
  LogFile log(files, "C:\\Programme\\ZETO\\", std::move(owned));
  log.WriteLogLine("", {}, true);  // chooses without writing
  EXPECT_TRUE(files.files.empty());
  // Making the folder writable after the choice changes nothing; the probe count stays at one.
  files.unwritable.clear();  // the folder became writable meanwhile: the run stays with its file
  log.WriteLogLine("a");
  log.WriteLogLine("b");
  EXPECT_EQ(files.files["C:\\Local\\MERVAN Software\\ZETO\\Application.log"], "a\r\nb\r\n");
  EXPECT_EQ(locations.probed.size(), 1u);
  // An explicit name bypasses the fallback and is joined to the program folder.
  log.WriteLogLine("c", "eigen.log");  // a name of its own still means the program folder
  EXPECT_EQ(files.files["C:\\Programme\\ZETO\\eigen.log"], "c\r\n");
}

// The line costs its length plus 2 bytes. 90 + 10 = 100 fits a cap of 100, while 91 + 10 = 101
// moves the old content to Application.1.log, replacing "alt". An empty file takes any line, a cap
// of 0 means no limit, and an immovable older file loses the line.
TEST(LogFile, ACappedLogStartsAnewWhenALineWouldTakeItPastTheCap) {
  const std::string log = "C:\\ProgramData\\ZETO\\Application.log";
  const std::string older = "C:\\ProgramData\\ZETO\\Application.1.log";
  struct Case {
    const char* name;
    std::size_t filled;  // bytes in the file before the line
    std::uint64_t cap;
    bool olderHeldOpen;
    std::string line;
    bool startsAnew;
    bool written;
  };
  const Case cases[] = {
      {"fits to the byte", 90, 100, false, "12345678", false, true},
      {"one byte too many", 91, 100, false, "12345678", true, true},
      {"a new file takes any line", 0, 100, false, std::string(200, 'x'), false, true},
      {"older generation held open: the line is lost", 91, 100, true, "12345678", false, false},
      {"no cap", 5000, 0, false, "12345678", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeFileSystem files;
    const std::string before(c.filled, 'a');
    if (c.filled) files.files[log] = before;
    files.files[older] = "alt";
    if (c.olderHeldOpen) files.immovable.insert(older);
    LogFile service(files, "C:\\ProgramData\\ZETO");
    // The cap alone is set; the link root and callback are left empty.
    service.Guard({c.cap, {}, {}});
    service.WriteLogLine(c.line);
    const std::string line = c.line + "\r\n";
    EXPECT_EQ(files.files[log], c.startsAnew ? line : c.written ? before + line : before);
    EXPECT_EQ(files.files[older], c.startsAnew ? before : "alt");
  }
}

TEST(LogFile, OlderGenerationKeepsTheExtension) {
  EXPECT_EQ(OlderGenerationPath("C:\\Daten\\Application.log"), "C:\\Daten\\Application.1.log");
  // ".1" goes before the file's extension. A dot that belongs only to a folder name counts for
  // nothing, so ".1" is appended.
  EXPECT_EQ(OlderGenerationPath("C:\\Daten.neu\\log"), "C:\\Daten.neu\\log.1");
}

TEST(LogFile, AGuardedLogIsNotWrittenThroughALink) {
  const std::string folder = "C:\\ProgramData\\MERVAN Software\\ZETO";
  const std::string log = folder + "\\Application.log";
  const struct {
    std::string link;
    bool refused;
  } cases[] = {
      {"", false},
      {log, true},
      {folder, true},
      {"C:\\ProgramData\\MERVAN Software", true},
      {"C:\\ProgramData", false},  // the system's, trusted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    testing::FakeFileSystem files;
    files.links.insert(c.link);
    std::vector<std::string> told;
    LogFile service(files, folder);
    service.Guard({0, "C:\\ProgramData\\", [&told](const std::string& link) { told.push_back(link); }});
    service.WriteLogLine("a");
    service.WriteLogLine("b");
    EXPECT_EQ(service.LogRefused(), c.refused);
    const std::vector<std::string> written =
        c.refused ? std::vector<std::string>{} : std::vector<std::string>{"a", "b"};
    EXPECT_EQ(files.Lines(log), written);
    const std::vector<std::string> toldOnce = c.refused ? std::vector<std::string>{c.link} : std::vector<std::string>{};
    EXPECT_EQ(told, toldOnce);
  }
  // The program's own log is not guarded.
  testing::FakeFileSystem files;
  // Without Guard a link in the program folder does not stop writing.
  files.links.insert("C:\\ZETO");
  LogFile program(files, "C:\\ZETO");
  program.WriteLogLine("a");
  EXPECT_EQ(files.Lines("C:\\ZETO\\Application.log"), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace zeto
