/*
 * Checks how the arguments are split off a command line, including an unquoted program path with
 * blanks when the program's own path is given. It also checks that only a lone /AUTOSTART switch,
 * in any case and with surrounding blanks, selects automatic mode.
 */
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

// The program path is matched ignoring case and leading blanks. A path that only begins the same
// way does not match, and then the split falls back to the first blank, as the two last cases
// show.
TEST(CommandLine, AnUnquotedPathWithBlanksIsTheProgramsOwn) {
  // Run entries of older versions: the program path unquoted, blanks and all.
  const std::string program = "C:\\Program Files\\MERVAN\\ZETO.exe";
  const struct {
    const char* commandLine;
    const char* arguments;
  } cases[] = {
      {"C:\\Program Files\\MERVAN\\ZETO.exe /AUTOSTART", " /AUTOSTART"},
      {"  c:\\program files\\mervan\\zeto.EXE\t/AUTOSTART ", "\t/AUTOSTART "},
      {"C:\\Program Files\\MERVAN\\ZETO.exe", ""},
      {"\"C:\\Program Files\\MERVAN\\ZETO.exe\" /AUTOSTART", " /AUTOSTART"},
      // Only the whole path: a longer file name is not the program's own.
      {"C:\\Program Files\\MERVAN\\ZETO.exe2 /AUTOSTART", " Files\\MERVAN\\ZETO.exe2 /AUTOSTART"},
      {"C:\\Program Files\\Other\\ZETO.exe /AUTOSTART", " Files\\Other\\ZETO.exe /AUTOSTART"},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgumentsOf(c.commandLine, program), c.arguments) << c.commandLine;
  EXPECT_TRUE(IsAutoStartArguments(ArgumentsOf("C:\\Program Files\\MERVAN\\ZETO.exe /AUTOSTART", program)));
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
