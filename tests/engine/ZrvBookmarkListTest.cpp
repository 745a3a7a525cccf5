#include "engine/ZrvBookmarkList.h"

#include "util/ZrvBitArray.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace zarvo {
namespace {

std::vector<int32_t> Valid(const TZrvBookmarkList& list) {
  std::vector<int32_t> out;
  for (int32_t s = list.FirstSlot(); s >= 0; s = list.NextSlot(s))
    out.push_back(list[s]);
  return out;
}

TEST(BookmarkList, HolesKeepSlotsStableAndAreSkipped) {
  TZrvBookmarkList list;
  for (int32_t v : {5, 3, 9, 7})
    list.Add(v);
  list.RemoveAt(1); // 3 becomes a hole inside
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Top(), 4);
  EXPECT_EQ(list.NextSlot(0), 2);
  EXPECT_EQ(list.PriorSlot(2), 0);
  EXPECT_EQ(list.OrdinalOf(9), 1);
  EXPECT_EQ(list.OrdinalOf(3), -1);
  EXPECT_EQ(list.SlotOfOrdinal(2), 3);
  list.RemoveAt(3); // trailing hole is trimmed at once
  EXPECT_EQ(list.Top(), 3);
  list.RemoveAt(2); // trims the inner hole that became trailing too
  EXPECT_EQ(list.Top(), 1);
  EXPECT_EQ(Valid(list), std::vector<int32_t>{5});
  EXPECT_EQ(list.LastSlot(), 0);
}

TEST(BookmarkList, ToggleReplaceInsertAndCompact) {
  TZrvBookmarkList list;
  EXPECT_TRUE(list.Toggle(4));
  EXPECT_TRUE(list.Toggle(8));
  EXPECT_FALSE(list.Toggle(4));
  EXPECT_EQ(Valid(list), std::vector<int32_t>{8});
  EXPECT_EQ(list.Top(), 2); // the removed 4 left a hole in slot 0
  list.InsertAt(0, 2);      // 2, hole, 8
  list.Add(6);
  list.RemoveAt(1); // a hole stays a hole
  EXPECT_EQ(list.Count(), 3);
  list.RemoveAt(2);
  EXPECT_TRUE(list.Replace(6, 3));
  list.Compact();
  EXPECT_EQ(list.Top(), 2);
  EXPECT_EQ(Valid(list), (std::vector<int32_t>{2, 3}));
}

TEST(BookmarkList, FromBitsAscending) {
  TZrvBitArray bits(200);
  for (int b : {0, 3, 64, 65, 199})
    bits.SetBit(b);
  TZrvBookmarkList list;
  list.AssignFromBits(bits);
  // Bit 0 stands for no record.
  EXPECT_EQ(Valid(list), (std::vector<int32_t>{3, 64, 65, 199}));
}

TEST(BookmarkList, SortMatchesModelAndRemovesHoles) {
  std::mt19937 rng(7);
  TZrvBookmarkList list;
  std::vector<int32_t> model;
  for (int i = 0; i < 5000; ++i) {
    int32_t v = int32_t(rng() % 100000) + 1;
    list.Add(v);
    model.push_back(v);
  }
  for (int i = 0; i < 500; ++i) {
    int32_t slot = list.FirstSlot() + int32_t(rng() % 4000);
    if (list.IsValidSlot(slot)) {
      model.erase(std::find(model.begin(), model.end(), list[slot]));
      list.RemoveAt(slot);
    }
  }
  list.Sort();
  std::sort(model.begin(), model.end());
  EXPECT_EQ(Valid(list), model);
  EXPECT_EQ(list.Top(), list.Count());
}

TEST(BookmarkList, SortOfTenMillionSortedEntriesIsQuick) {
  // A naive first-element-pivot quicksort would take quadratic time and
  // recurse ten million deep here.
  TZrvBookmarkList list;
  for (int32_t i = 1; i <= 10'000'000; ++i)
    list.Add(i);
  list.Sort();
  EXPECT_EQ(list.Count(), 10'000'000);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[9'999'999], 10'000'000);
}

} // namespace
} // namespace zarvo
