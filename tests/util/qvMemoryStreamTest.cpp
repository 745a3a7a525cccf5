/*
 * Tests a growable in-memory stream whose position may lie past the end. Reads stop at the size,
 * and a write past the size fills the gap with zeros. Capacity stays a multiple of 4096 and grows
 * geometrically over runs of small writes. Invalid positions and sizes raise exceptions instead of
 * being clamped.
 */
#include "util/qvMemoryStream.h"

#include "util/qvExceptions.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace zarvo {
namespace {

TEST(MemoryStream, ReadsWritesAndSeeksFromEachOrigin) {
  TqvMemoryStream s;
  EXPECT_EQ(s.Write("hello world", 11), 11);
  EXPECT_EQ(s.GetSize(), 11);
  EXPECT_EQ(s.Position(), 11);
  EXPECT_EQ(s.Seek(-5, soEnd), 6);
  char buf[16] = {};
  EXPECT_EQ(s.Read(buf, 16), 5); // at most size - position
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(s.Seek(0, soBeginning), 0);
  EXPECT_EQ(s.Seek(2, soCurrent), 2);
  EXPECT_EQ(s.Write("LLO", 3), 3); // overwrite inside keeps the size
  EXPECT_EQ(s.GetSize(), 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 11), "heLLO world");
  EXPECT_EQ(s.Read(buf, 0), 0);
  EXPECT_EQ(s.Read(buf, -3), 0);
}

TEST(MemoryStream, SeekBeyondSizeThenReadGivesNothingAndWriteExtendsWithZeros) {
  TqvMemoryStream s;
  s.Write("ab", 2);
  EXPECT_EQ(s.Seek(10, soBeginning), 10); // not clamped
  EXPECT_EQ(s.GetSize(), 2);
  char buf[4];
  EXPECT_EQ(s.Read(buf, 4), 0);
  EXPECT_EQ(s.Position(), 10);
  s.Write("xyz", 3);
  EXPECT_EQ(s.GetSize(), 13);
  const uint8_t expected[13] = {'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z'};
  EXPECT_EQ(std::memcmp(s.Memory(), expected, 13), 0);
}

TEST(MemoryStream, CapacityGrowsOnlyInStepsOf4096) {
  TqvMemoryStream s;
  s.SetSize(1);
  EXPECT_EQ(s.Capacity(), 4096);
  s.SetSize(4097);
  EXPECT_EQ(s.Capacity(), 8192);
  s.Seek(0, soEnd);
  s.SetSize(100); // shrinking keeps the block and pulls the position back
  EXPECT_EQ(s.Capacity(), 8192);
  // The position was 4097 at the old end, so shrinking the size to 100 moves it back to 100.
  EXPECT_EQ(s.Position(), 100);
  s.SetSize(5000); // bytes that reappear are zero, not stale
  for (int i = 100; i < 5000; ++i)
    ASSERT_EQ(s.Memory()[i], 0) << i;
  s.Seek(0, soEnd);
  const std::string chunk(10000, 'q');
  s.Write(chunk.data(), int64_t(chunk.size()));
  EXPECT_EQ(s.Capacity() % 4096, 0);
  // Writing 10000 bytes from position 5000 needs 15000 bytes, rounded up to a multiple of 4096.
  EXPECT_GE(s.Capacity(), 15000);
}

TEST(MemoryStream, ManySmallWritesGrowTheBlockGeometrically) {
  TqvMemoryStream s;
  int growths = 0;
  int64_t capacity = 0;
  for (int i = 0; i < 200000; ++i) {
    s.Write("0123456789", 10);
    if (s.Capacity() != capacity) {
      ++growths;
      capacity = s.Capacity();
    }
  }
  EXPECT_EQ(s.GetSize(), 2000000);
  EXPECT_LT(growths, 40); // growing by 4096 each time would take 489
}

TEST(MemoryStream, RefusesNegativePositionsAndShortExactReads) {
  TqvMemoryStream s;
  s.Write("abc", 3);
  EXPECT_THROW(s.Seek(-4, soEnd), EqvInOutError);
  // Moving INT64_MAX forward from position 3 would overflow, so it is refused like a negative
  // target.
  EXPECT_THROW(s.Seek(INT64_MAX, soCurrent), EqvInOutError);
  EXPECT_EQ(s.Position(), 3); // unchanged by the refused seeks
  EXPECT_THROW(s.SetSize(-1), EqvPreconditionFailed);
  s.Seek(1, soBeginning);
  char buf[4];
  // ReadBuffer needs all 3 bytes, but only 2 remain after position 1, so it throws instead of
  // returning a short count.
  EXPECT_THROW(s.ReadBuffer(buf, 3), EqvInOutError);
  s.Seek(INT64_MAX - 2, soBeginning);
  // Four bytes at INT64_MAX - 2 would end beyond INT64_MAX, so the write is refused.
  EXPECT_THROW(s.Write("abcd", 4), EqvInOutError);
}

} // namespace
} // namespace zarvo
