// The commit record: its exact bytes, the refusal of every damaged form,
// the commit tag at the end of a log, and finding the record of a log.
#include "engine/lock/ZrvCommitRecord.h"

#include "engine/lock/ZrvRedoLog.h"
#include "tests/engine/lock/LockTestSupport.h"
#include "tests/support/MemoryFileSystem.h"

#include <gtest/gtest.h>
#include <numeric>

namespace zarvo {
namespace {

using test::Concat;
using test::Le;
using test::TBytes;

TZrvCommitTag Tag(uint8_t first) {
  TZrvCommitTag tag{};
  std::iota(tag.begin(), tag.end(), first);
  return tag;
}

const std::vector<TZrvCommitEntry> kEntries{{"a.tra", Tag(1)}, {"bb.rtr", Tag(0x11)}};

TEST(CommitRecord, GoldenBytes) {
  TBytes want{0x5A, 0x4D, 0x43, 0x54, 2, 0, 0, 0, 5, 0, 'a', '.', 't', 'r', 'a'};
  for (int i = 1; i <= 16; ++i)
    want.push_back(uint8_t(i));
  want.insert(want.end(), {6, 0, 'b', 'b', '.', 'r', 't', 'r'});
  for (int i = 0x11; i <= 0x20; ++i)
    want.push_back(uint8_t(i));
  Le(want, 0xC175E9B8, 4);
  const std::vector<uint8_t> bytes = EncodeCommitRecord(kEntries);
  EXPECT_EQ(TBytes(bytes.begin(), bytes.end()), want);
  std::vector<TZrvCommitEntry> read;
  ASSERT_TRUE(DecodeCommitRecord(bytes.data(), bytes.size(), read));
  EXPECT_EQ(read, kEntries);
}

// Rewrites the checksum, so that only the damage named is left.
std::vector<uint8_t> Resealed(std::vector<uint8_t> bytes) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i + 4 < bytes.size(); ++i)
    hash = (hash ^ bytes[i]) * 16777619u;
  for (int i = 0; i < 4; ++i)
    bytes[bytes.size() - 4 + size_t(i)] = uint8_t(hash >> (8 * i));
  return bytes;
}

TEST(CommitRecord, DamagedRecordsAreRefused) {
  const std::vector<uint8_t> good = EncodeCommitRecord(kEntries);
  std::vector<TZrvCommitEntry> read;
  // Cut short anywhere, one bit flipped anywhere (the checksum sees it).
  for (size_t size = 0; size < good.size(); ++size)
    EXPECT_FALSE(DecodeCommitRecord(good.data(), size, read)) << "cut to " << size;
  for (size_t at = 0; at < good.size(); ++at) {
    std::vector<uint8_t> bytes = good;
    bytes[at] ^= 0x04;
    EXPECT_FALSE(DecodeCommitRecord(bytes.data(), bytes.size(), read)) << "flip at " << at;
  }
  // Damage with a valid checksum.
  struct TCase {
    const char* What;
    size_t At;
    std::vector<uint8_t> Bytes;
  };
  const TCase cases[] = {
      {"no logs", 4, {0, 0, 0, 0}},
      {"more logs than present", 4, {3, 0, 0, 0}},
      {"a huge count", 4, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"an empty name", 8, {0, 0}},
      {"a name beyond the end", 8, {0xFF, 0x03}},
      {"a directory in the name", 11, {'/'}},
      {"a zero byte in the name", 11, {0}},
      {"a zero byte in the tag", 16, {0}},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> bytes = good;
    std::copy(c.Bytes.begin(), c.Bytes.end(), bytes.begin() + std::ptrdiff_t(c.At));
    bytes = Resealed(bytes);
    EXPECT_FALSE(DecodeCommitRecord(bytes.data(), bytes.size(), read)) << c.What;
    EXPECT_TRUE(read.empty()) << c.What;
  }
  std::vector<uint8_t> longer = good;
  longer.insert(longer.end() - 4, uint8_t(1));
  longer = Resealed(longer);
  EXPECT_FALSE(DecodeCommitRecord(longer.data(), longer.size(), read)) << "a byte too many";
}

TEST(CommitRecord, TheTagEndsTheLogWithoutChangingWhatItHolds) {
  test::TqvMemoryFileSystem memory;
  memory.CreateDir("/db");
  const uint8_t image[4] = {1, 2, 3, 4};
  {
    TZrvRedoLog log(memory, 4, false, "/db/t.dat");
    log.CreateLog();
    log.LogInsert(3);
    log.LogChange(2, image, {});
    log.AppendCommitTag(Tag(0x40));
    log.Sync();
  }
  TZrvRedoLog log(memory, 4, false, "/db/t.dat");
  ASSERT_EQ(log.OpenLog(), TZrvLogOpen::loOpened);
  TZrvCommitTag tag{};
  ASSERT_TRUE(log.ReadCommitTag(tag));
  EXPECT_EQ(tag, Tag(0x40));
  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryType(), letChange);
  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryRecord(), 3);
  EXPECT_FALSE(log.ReadPrevious());

  // Found only with its name and its tag; a damaged record is reported.
  std::string damaged;
  EXPECT_EQ(FindCommitRecord(memory, "/db/t.tra", tag, damaged), TZrvCommitFind::cfNotNamed);
  const std::string record = WriteCommitRecord(memory, "/db/t.tra", {{"T.TRA", tag}});
  EXPECT_EQ(record.rfind("/db/t.tra-", 0), 0u);
  EXPECT_EQ(FindCommitRecord(memory, "/db/t.tra", tag, damaged), TZrvCommitFind::cfNamed);
  EXPECT_EQ(FindCommitRecord(memory, "/db/t.tra", Tag(0x41), damaged), TZrvCommitFind::cfNotNamed);
  EXPECT_EQ(FindCommitRecord(memory, "/db/u.tra", tag, damaged), TZrvCommitFind::cfNotNamed);
  const TqvHandle handle = memory.FileCreate("/db/x.cmt");
  memory.FileWrite(handle, "junk", 4, 0);
  memory.FileClose(handle);
  EXPECT_EQ(FindCommitRecord(memory, "/db/t.tra", tag, damaged), TZrvCommitFind::cfNamed);
  EXPECT_EQ(FindCommitRecord(memory, "/db/t.tra", Tag(0x41), damaged), TZrvCommitFind::cfDamaged);
  EXPECT_EQ(damaged, "/db/x.cmt");

  // A record goes once its log is gone; a damaged one stays.
  RemoveStaleCommitRecords(memory, "/db/t.tra");
  EXPECT_TRUE(memory.FileExists(record));
  log.DeleteLog();
  RemoveStaleCommitRecords(memory, "/db/t.tra");
  EXPECT_FALSE(memory.FileExists(record));
  EXPECT_TRUE(memory.FileExists("/db/x.cmt"));
}

} // namespace
} // namespace zarvo
