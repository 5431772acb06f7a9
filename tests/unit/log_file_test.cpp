#include "support/log_file.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace zeto {
namespace {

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

}  // namespace
}  // namespace zeto
