/*
 * Tests the program's version text in each numbered style, how the revision becomes a letter, and
 * how a platform version is packed into "major.minor.build".
 */
#include "support/version_text.h"

#include <gtest/gtest.h>

namespace zeto {
namespace {

TEST(ProgramVersionText, BuildsEveryStyle) {
  const ProgramVersion build{3, 7, 102};
  EXPECT_EQ(ProgramVersionText(1, build), "3.7.102");
  // Style 256 shows the revision as a letter in parentheses, and style 257 shows the same without
  // them. Style 3 gives an empty text.
  EXPECT_EQ(ProgramVersionText(256, build), " (V3.7a)");
  EXPECT_EQ(ProgramVersionText(0, build), " (V3.7.102)");
  EXPECT_EQ(ProgramVersionText(2, build), " [V3.7.102]");
  EXPECT_EQ(ProgramVersionText(3, build), "");
  EXPECT_EQ(ProgramVersionText(257, build), "3.7a");
}

// 100 to 149 give a, 150 to 250 give b, and 251 to 349 give c. Below 100 no letter is added.
TEST(ProgramVersionText, TurnsTheRevisionIntoALetter) {
  const struct {
    int revision;
    const char* expected;
  } cases[] = {{99, " (V3.7)"}, {100, " (V3.7a)"}, {149, " (V3.7a)"}, {150, " (V3.7b)"},
               {250, " (V3.7b)"}, {251, " (V3.7c)"}, {349, " (V3.7c)"}};
  for (const auto& c : cases) EXPECT_EQ(ProgramVersionText(256, {3, 7, c.revision}), c.expected) << c.revision;
}

TEST(WindowsVersionText, PacksMajorMinorAndBuild) {
  EXPECT_EQ(WindowsVersionText({5, 1, 2600, 2}), "5.1.2600");
  EXPECT_EQ(WindowsVersionText({6, 1, 7601, 2}), "6.1.7601");
  // Only the low 16 bits of the build field are kept: 0x10000 + 19045 shows as 19045.
  EXPECT_EQ(WindowsVersionText({10, 0, 0x10000 + 19045, 2}), "10.0.19045");
  // On the 9x platform the build field already holds the packing.
  EXPECT_EQ(WindowsVersionText({4, 10, (4u << 24) | (10u << 16) | 2222u, 1}), "4.10.2222");
  EXPECT_EQ(WindowsVersionText({0, 0, 0, 0}), "0.0.0");
}

}  // namespace
}  // namespace zeto
