/*
 * Checks when a saved window position is accepted against the screen size and how a window is
 * centred on it. The calls show that StoredPlacement takes the top first and the left second, and
 * that it yields nothing in every case where the window should be centred instead.
 */
#include "settings/window_placement.h"

#include <gtest/gtest.h>

namespace zeto::settings {
namespace {

// A 15360 by 11520 twip screen, so lefts up to 15359 and tops below 11520 lie on it.
const TwipsSize kScreen{1024 * 15, 768 * 15};

TEST(StoredPlacement, AcceptsAPositionWhoseCornerLiesOnTheScreen) {
  const auto zero = StoredPlacement("0", "0", kScreen);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->left, 0);
  EXPECT_EQ(zero->top, 0);
  const auto justInside = StoredPlacement("100", std::to_string(1024 * 15 - 1), kScreen);
  ASSERT_TRUE(justInside);
  EXPECT_EQ(justInside->left, 1024 * 15 - 1);
  // A fractional top is rounded, so 2655.5 becomes 2656.
  EXPECT_EQ(StoredPlacement("2655.5", "300", kScreen)->top, 2656);
}

TEST(StoredPlacement, CentresWhenThePositionIsMissingOrOffTheScreen) {
  EXPECT_FALSE(StoredPlacement(std::nullopt, std::nullopt, kScreen));
  EXPECT_FALSE(StoredPlacement(std::to_string(768 * 15), "0", kScreen));
  EXPECT_FALSE(StoredPlacement("100", "-1", kScreen));
  EXPECT_FALSE(StoredPlacement("100", "abc", kScreen));
  EXPECT_FALSE(StoredPlacement("100", "50000", kScreen));
  EXPECT_FALSE(StoredPlacement("", "0", kScreen));
}

TEST(CentredPosition, SplitsTheRemainingSpaceEqually) {
  const auto centred = CentredPosition({15360, 11520}, {6975, 3645});
  EXPECT_EQ(centred.left, 4192);  // 8385 / 2, fraction cut off
  EXPECT_EQ(centred.top, 3937);
  const auto larger = CentredPosition({600, 600}, {1001, 1000});
  EXPECT_EQ(larger.left, -200);  // -401 / 2 cut towards zero
  EXPECT_EQ(larger.top, -200);
}

}  // namespace
}  // namespace zeto::settings
