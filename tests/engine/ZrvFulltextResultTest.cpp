/*
 * Checks that a full-text result holds record numbers within the range set by its count, combines
 * with other results through And and Or, and hands its records to a TZrvBookmarkList in three
 * modes.
 */
#include "engine/ZrvFulltextResult.h"

#include "engine/ZrvBookmarkList.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

// Builds a result for records 1 to count, over the fixed index name and search text the first test
// expects back.
TZrvFulltextResult Result(int32_t count, std::initializer_list<int32_t> records) {
  TZrvFulltextResult result(count, "Words", u"red*");
  for (int32_t r : records)
    result.Add(r);
  return result;
}

// Walks the list's slots from FirstSlot until NextSlot returns a negative slot, so the entries
// come out in slot order.
std::vector<int32_t> Entries(const TZrvBookmarkList& list) {
  std::vector<int32_t> entries;
  for (int32_t slot = list.FirstSlot(); slot >= 0; slot = list.NextSlot(slot))
    entries.push_back(list[slot]);
  return entries;
}

TEST(FulltextResult, CombinesAndCounts) {
  TZrvFulltextResult a = Result(20, {1, 3, 8, 9, 20, 0, 21, -4}); // 0, 21, -4 ignored
  EXPECT_EQ(a.Count(), 5);
  EXPECT_TRUE(a.Contains(20));
  EXPECT_FALSE(a.Contains(21));
  EXPECT_EQ(a.IndexName(), "Words");
  EXPECT_EQ(a.SearchText(), u"red*");

  TZrvFulltextResult both = Result(20, {1, 3, 8, 9, 20});
  // And keeps only records present in both, and 20 is absent because the other result ends at 10.
  both.And(Result(10, {3, 9, 10})); // records beyond 10 are absent there
  EXPECT_EQ(both.Count(), 2);
  EXPECT_TRUE(both.Contains(3) && both.Contains(9) && !both.Contains(20));

  TZrvFulltextResult either = Result(10, {2});
  // Or adds the other's records but clips them to this result's own count of 10.
  either.Or(Result(30, {5, 10, 25})); // 25 lies beyond this result
  EXPECT_EQ(either.Count(), 3);
  EXPECT_FALSE(either.Contains(25));
}

TEST(FulltextResult, TransfersInThreeModes) {
  const TZrvFulltextResult result = Result(50, {2, 5, 40});
  TZrvBookmarkList list;
  list.Add(7);
  list.Add(5);
  // Toggle removes 5, which is already in the list, and adds 2 and 40, leaving 7 untouched. Remove
  // then drops 2 and 40, and Replace leaves exactly the result's records.
  result.TransferTo(list, TZrvMarkMode::Toggle);
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{7, 2, 40}));
  result.TransferTo(list, TZrvMarkMode::Remove);
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{7}));
  result.TransferTo(list, TZrvMarkMode::Replace);
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{2, 5, 40}));
}

TEST(FulltextResult, OnlyTheNumbersOneToThreeAreMarkModes) {
  TZrvMarkMode mode = TZrvMarkMode::Replace;
  EXPECT_FALSE(MarkModeOf(0, mode));
  EXPECT_FALSE(MarkModeOf(4, mode));
  // 3 maps to Remove, while 0 and 4 are rejected.
  ASSERT_TRUE(MarkModeOf(3, mode));
  EXPECT_EQ(mode, TZrvMarkMode::Remove);
}

} // namespace
} // namespace zarvo
