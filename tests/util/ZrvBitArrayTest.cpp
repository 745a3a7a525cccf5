#include "util/ZrvBitArray.h"

#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

namespace zarvo {
namespace {

TEST(BitArray, SetAllLeavesTheUnusedHighBitsClear) {
  struct Case {
    uint32_t bits;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {16, {0xFF, 0xFF}}, {13, {0xFF, 0x1F}}, {1, {0x01}}, {8, {0xFF}}, {9, {0xFF, 0x01}}, {0, {}},
  };
  for (const Case& c : cases) {
    TZrvBitArray a(c.bits);
    ASSERT_EQ(a.ByteCount(), c.bytes.size()) << c.bits;
    a.SetAll();
    EXPECT_EQ(std::vector<uint8_t>(a.Block(), a.Block() + a.ByteCount()), c.bytes) << c.bits;
    EXPECT_EQ(a.Count(), c.bits);
    a.ClearAll();
    EXPECT_EQ(a.Count(), 0u);
  }
}

TEST(BitArray, BitNumbersOutsideTheBlockAreIgnored) {
  TZrvBitArray a(13);
  a.SetBit(0);
  a.SetBit(12);
  a.SetBit(15); // inside the last byte, above the bit count: kept
  a.SetBit(16); // beyond the block
  a.SetBit(-1);
  a.SetBit(INT64_MAX);
  EXPECT_TRUE(a.TestBit(0));
  EXPECT_TRUE(a.TestBit(12));
  EXPECT_TRUE(a.TestBit(15));
  EXPECT_FALSE(a.TestBit(16));
  EXPECT_FALSE(a.TestBit(-1));
  EXPECT_EQ(a.Count(), 3u);
  a.ClearBit(12);
  a.ClearBit(99);
  EXPECT_FALSE(a.TestBit(12));
  EXPECT_EQ(a.Block()[0], 0x01);
  EXPECT_EQ(a.Block()[1], 0x80);
}

TEST(BitArray, BorrowedBlockIsUsedInPlace) {
  uint8_t block[3] = {0x00, 0xF0, 0xAA};
  {
    TZrvBitArray a(8, block); // highest bit 8: 9 bits in 2 bytes
    EXPECT_EQ(a.BitCount(), 9u);
    EXPECT_EQ(a.ByteCount(), 2u);
    EXPECT_TRUE(a.IsBorrowed());
    EXPECT_EQ(a.Count(), 4u);
    a.SetBit(3);
    a.SetAll();
  }
  EXPECT_EQ(block[0], 0xFF);
  EXPECT_EQ(block[1], 0x01);
  EXPECT_EQ(block[2], 0xAA); // outside the array, untouched
}

TEST(BitArray, CombinationsWorkOverTheSmallerByteCount) {
  // 20 bytes against 11 bytes: the combination covers one whole word and
  // three single bytes; bytes 11.. of the longer array stay.
  TZrvBitArray big(160), small(88);
  for (int b = 0; b < 160; b += 3)
    big.SetBit(b);
  for (int b = 0; b < 88; b += 2)
    small.SetBit(b);
  auto check = [&](void (TZrvBitArray::*op)(const TZrvBitArray&), auto expect) {
    auto target = big.Clone();
    (target.get()->*op)(small);
    for (int b = 0; b < 160; ++b) {
      const bool x = big.TestBit(b);
      const bool want = b < 88 ? expect(x, small.TestBit(b)) : x;
      ASSERT_EQ(target->TestBit(b), want) << b;
    }
  };
  check(&TZrvBitArray::And, [](bool x, bool y) { return x && y; });
  check(&TZrvBitArray::Or, [](bool x, bool y) { return x || y; });
  check(&TZrvBitArray::AndNot, [](bool x, bool y) { return x && !y; });
  check(&TZrvBitArray::CopyFrom, [](bool, bool y) { return y; });

  auto shorter = small.Clone(); // the shorter target only takes its own bytes
  shorter->Or(big);
  EXPECT_EQ(shorter->ByteCount(), 11u);
}

TEST(BitArray, CountMatchesBitByBitCount) {
  std::mt19937 random(7);
  for (uint32_t bits : {1u, 63u, 64u, 65u, 1000u, 100003u}) {
    TZrvBitArray a(bits);
    uint64_t expected = 0;
    for (uint32_t b = 0; b < bits; ++b)
      if (random() % 3 == 0) {
        a.SetBit(b);
        ++expected;
      }
    EXPECT_EQ(a.Count(), expected) << bits;
  }
}

TEST(BitArray, SavedSlotsAreTakenModulo16) {
  TZrvBitArray a(40);
  a.SetBit(5);
  a.Save(3);
  a.SetBit(6);
  a.Save(19 + 16); // slot 3 again: replaces the first copy
  TZrvBitArray b(40);
  EXPECT_TRUE(b.Restore(3));
  EXPECT_TRUE(b.TestBit(5));
  EXPECT_TRUE(b.TestBit(6));

  TZrvBitArray::ClearSaved(4);
  b.ClearAll();
  EXPECT_FALSE(b.Restore(20)); // empty slot: nothing changes
  EXPECT_EQ(b.Count(), 0u);

  TZrvBitArray wide(200); // restoring into a larger array copies the smaller part
  wide.SetBit(150);
  EXPECT_TRUE(wide.Restore(-13)); // -13 mod 16 = 3
  EXPECT_TRUE(wide.TestBit(5));
  EXPECT_TRUE(wide.TestBit(150));
  TZrvBitArray::ClearSaved(3);
}

TEST(BitArray, SavedSlotsCanBeUsedFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      TZrvBitArray mine(64 * (t + 1));
      mine.SetBit(t);
      TZrvBitArray back(256);
      for (int i = 0; i < 2000; ++i) {
        mine.Save(i % 2); // two slots shared by all threads
        back.ClearAll();
        ASSERT_TRUE(back.Restore(i % 2));
        ASSERT_EQ(back.Count(), 1u); // a whole copy saved by some thread
      }
    });
  for (std::thread& th : threads)
    th.join();
  TZrvBitArray::ClearSaved(0);
  TZrvBitArray::ClearSaved(1);
}

} // namespace
} // namespace zarvo
