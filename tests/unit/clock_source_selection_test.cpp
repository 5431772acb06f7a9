/*
 * Table tests for SelectSources. Given the candidates and the number of configured servers, it
 * reports whether a majority agrees, which indexes are trusted or dropped, and a combined offset
 * and error.
 */
#include "clock/source_selection.h"

#include <gtest/gtest.h>

namespace zeto::clock {
namespace {

// Intervals that merely touch still agree. A majority is counted against the configured servers,
// not against the candidates that answered: one answer of three is not a majority.
TEST(SelectSources, KeepsTheLargestAgreeingSetIfItIsAMajority) {
  const struct {
    const char* what;
    std::vector<Candidate> candidates;
    int configured;
    bool majority;
    std::vector<int> trusted;
    std::vector<int> dropped;
  } cases[] = {
      {"one server alone", {{0, 12, 20, 2}}, 1, true, {0}, {}},
      {"three agree", {{0, 10, 20, 2}, {1, 15, 20, 2}, {2, -5, 20, 2}}, 3, true, {0, 1, 2}, {}},
      {"one an hour off is outvoted", {{0, 10, 20, 2}, {1, 3'600'000, 20, 2}, {2, 14, 20, 2}}, 3, true, {0, 2}, {1}},
      {"two wrong: no majority",
       {{0, 10, 20, 2}, {1, 3'600'000, 20, 2}, {2, 4'752'000'000, 20, 2}},
       3,
       false,
       {0},
       {1, 2}},
      {"two of three agree though the third did not answer", {{0, 10, 20, 2}, {2, 30, 20, 2}}, 3, true, {0, 2}, {}},
      {"one answer of three configured is no majority", {{1, 10, 20, 2}}, 3, false, {1}, {}},
      {"two that disagree", {{0, 10, 5, 2}, {1, 40, 5, 2}}, 2, false, {0}, {1}},
      {"touching intervals agree", {{0, 0, 10, 2}, {1, 20, 10, 2}}, 2, true, {0, 1}, {}},
  };
  for (const auto& c : cases) {
    const Selection selection = SelectSources(c.candidates, c.configured);
    EXPECT_EQ(selection.majority, c.majority) << c.what;
    EXPECT_EQ(selection.trusted, c.trusted) << c.what;
    EXPECT_EQ(selection.dropped, c.dropped) << c.what;
  }
}

// The third candidate is outvoted, so only the first two enter the weighted mean.
TEST(SelectSources, CombinesTheTrustedWeightedByTheirErrors) {
  const Selection selection = SelectSources({{0, 10, 30, 1}, {1, 20, 30, 3}, {2, 900'000, 30, 1}}, 3);
  ASSERT_TRUE(selection.majority);
  // Weights 1 and 1/9: (10 + 20/9) / (1 + 1/9) = 11.
  EXPECT_NEAR(selection.offsetMs, 11, 1e-9);
  EXPECT_LT(selection.errorMs, 1);
}

}  // namespace
}  // namespace zeto::clock
