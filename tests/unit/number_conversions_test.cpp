/*
 * Tests numeric helpers for reading a number at the start of text, rounding halves to even, a
 * checked conversion to a 32-bit integer, and writing numbers as text.
 */
#include "support/number_conversions.h"

#include <gtest/gtest.h>

namespace zeto {
namespace {

TEST(LeadingNumber, ReadsTheNumberATextBeginsWith) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"8080", 8080},   {"  42abc", 42}, {"", 0},         {"abc", 0},      {"-7", -7},     {"3.5x", 3.5},
      {"08080", 8080},  {".5", 0.5},     {"1e3", 1000},   {"1e", 1},       {"12 34", 12},  {"+", 0},
      {" 5", 5},        {"5.", 5},       {"-", 0},        {"99999999999", 99999999999.0},
  };
  // Leading spaces are skipped and reading stops at the first unusable character. A leading zero
  // is not octal, and "1e" or a lone sign yields 1 or 0.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.expected) << c.text;
}

TEST(RoundHalfEven, RoundsHalvesToTheEvenNeighbour) {
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(-2.5), -2);
  EXPECT_EQ(RoundHalfEven(2.51), 3);
  EXPECT_EQ(RoundHalfEven(2.49), 2);
}

TEST(ToInt32, RejectsValuesOutsideTheRange) {
  EXPECT_EQ(ToInt32(2147483647.0), 2147483647);
  EXPECT_FALSE(ToInt32(2147483648.0));
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
  EXPECT_EQ(ToInt32(-2147483648.0), -2147483647 - 1);
  EXPECT_FALSE(ToInt32(1e20));
}

TEST(NumberText, WritesWholeNumbersWithoutDecimals) {
  EXPECT_EQ(NumberText(8080), "8080");
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(-15), "-15");
  // Whole values print with no decimal point, and other values keep their fraction.
  EXPECT_EQ(NumberText(2.5), "2.5");
}

}  // namespace
}  // namespace zeto
