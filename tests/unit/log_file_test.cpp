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
  bool CanAppend(const std::string& path) override {
    probed.push_back(path);
    return files_.unwritable.count(path) == 0;
  }
  std::string LocalAppDataFolder() override { return localAppData_; }
  void MakeFolder(const std::string& path) override { madeFolders.push_back(path); }

  std::vector<std::string> probed;
  std::vector<std::string> madeFolders;

 private:
  testing::FakeFileSystem& files_;
  std::string localAppData_;
};

TEST(LogFile, WritesToApplicationLogInTheProgramFolder) {
  testing::FakeFileSystem files;
  LogFile log(files, "C:\\");
  log.WriteLogLine("Zugriff via LAN.");
  log.WriteLogLine("");
  EXPECT_EQ(log.Path(), "C:\\Application.log");
  EXPECT_EQ(files.files["C:\\Application.log"], "Zugriff via LAN.\r\n\r\n");
}

TEST(LogFile, ChoosesTheFileByName) {
  testing::FakeFileSystem files;
  LogFile log(files, "C:\\ZETO\\");
  log.WriteLogLine("a", "eigen.log");
  EXPECT_EQ(log.Path(), "C:\\ZETO\\eigen.log");
  log.WriteLogLine("b", "sub\\x.log");
  EXPECT_EQ(log.Path(), "sub\\x.log");
  log.WriteLogLine("c");
  EXPECT_EQ(files.files["sub\\x.log"], "b\r\nc\r\n");
}

TEST(LogFile, SuppressOnlyChoosesAndFailuresAreSwallowed) {
  testing::FakeFileSystem files;
  LogFile log(files, "D:\\p");
  log.WriteLogLine("nichts", {}, true);
  EXPECT_EQ(log.Path(), "D:\\p\\Application.log");
  EXPECT_TRUE(files.files.empty());
  files.unwritable.insert(log.Path());
  log.WriteLogLine("verloren");
  log.WriteLogLine("auch");
  EXPECT_TRUE(files.files.empty());
}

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
    auto owned = std::make_unique<FakeLogLocations>(files, c.localAppData);
    FakeLogLocations& locations = *owned;
    LogFile log(files, "C:\\Programme\\ZETO", std::move(owned));
    log.WriteLogLine("Zugriff via LAN.");
    EXPECT_EQ(log.Path(), c.expectedPath);
    EXPECT_EQ(locations.probed, std::vector<std::string>{"C:\\Programme\\ZETO\\Application.log"});
    EXPECT_EQ(locations.madeFolders, c.expectedFolders);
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
  files.unwritable.clear();  // the folder became writable meanwhile: the run stays with its file
  log.WriteLogLine("a");
  log.WriteLogLine("b");
  EXPECT_EQ(files.files["C:\\Local\\MERVAN Software\\ZETO\\Application.log"], "a\r\nb\r\n");
  EXPECT_EQ(locations.probed.size(), 1u);
  log.WriteLogLine("c", "eigen.log");  // a name of its own still means the program folder
  EXPECT_EQ(files.files["C:\\Programme\\ZETO\\eigen.log"], "c\r\n");
}

}  // namespace
}  // namespace zeto
