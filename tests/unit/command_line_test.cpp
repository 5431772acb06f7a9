#include "app/command_line.h"

#include <gtest/gtest.h>

namespace zeto::app {
namespace {

TEST(CommandLine, SeparatesArgumentsFromTheProgramPath) {
  EXPECT_EQ(ArgumentsOf("\"C:\\Program Files\\ZETO\\ZETO.exe\" /AUTOSTART"), " /AUTOSTART");
  EXPECT_EQ(ArgumentsOf("C:\\ZETO\\ZETO.exe /AUTOSTART"), " /AUTOSTART");
  EXPECT_EQ(ArgumentsOf("ZETO.exe"), "");
  EXPECT_EQ(ArgumentsOf("\"C:\\a b\\ZETO.exe\""), "");
}

TEST(CommandLine, OnlyTheSwitchAloneSelectsAutomaticMode) {
  const struct {
    const char* arguments;
    bool automatic;
  } cases[] = {
      {"/AUTOSTART", true},  {"/autostart", true},           {"   /AutoStart  ", true},
      {"", false},           {"/AUTOSTART jetzt", false},    {"-AUTOSTART", false},
      {"/AUTOSTARTX", false}, {"\t/AUTOSTART\t", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAutoStartArguments(c.arguments), c.automatic) << c.arguments;
}

}  // namespace
}  // namespace zeto::app
