// The commit record and the link: their exact bytes, the refusal of every
// damaged form, the commit tag at the end of a log, finding the record that
// decides a log (beside it or through a link) and removing records that
// decide nothing more.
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

// Fills the tag with consecutive byte values from `first`, so Tag(1) is 1 to 16 and Tag(0x11) is
// 0x11 to 0x20, as the golden bytes below spell out.
TZrvCommitTag Tag(uint8_t first) {
  TZrvCommitTag tag{};
  std::iota(tag.begin(), tag.end(), first);
  return tag;
}

// Both logs are named bare, with no directory, which the first record kind requires.
const std::vector<TZrvCommitEntry> kEntries{{"a.tra", Tag(1)}, {"bb.rtr", Tag(0x11)}};

TEST(CommitRecord, GoldenBytes) {
  // Layout: four marker bytes, the entry count as 32-bit little-endian (2), then for each entry a
  // 16-bit name length, the name and 16 tag bytes, and last a 4-byte checksum, giving 4 + 4 + 23 +
  // 24 + 4 = 59 bytes.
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
  // 32-bit FNV-1a over every byte but the last four, stored little-endian in those four, so each
  // case's edit reaches the decoder's field checks instead of failing on the checksum alone.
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
  // Flipping bit 2 of each byte in turn, checksum bytes included, must be refused.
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
  // Offsets into kEntries' record: 4 is the count, 8 the first name length, 10 to 14 the name
  // "a.tra" (11 is its '.'), 15 starts its tag; a count of 3 leaves too few bytes and 0x03FF runs
  // past the end.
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
    // A refused record leaves nothing partly decoded in `read`.
    EXPECT_TRUE(read.empty()) << c.What;
  }
  std::vector<uint8_t> longer = good;
  // One extra byte before the checksum: the record must end exactly where its last entry does.
  longer.insert(longer.end() - 4, uint8_t(1));
  longer = Resealed(longer);
  EXPECT_FALSE(DecodeCommitRecord(longer.data(), longer.size(), read)) << "a byte too many";
}

// The second entry is a path, which selects the other record kind: the fourth marker byte is 0x58
// instead of 0x54.
const std::vector<TZrvCommitEntry> kWideEntries{{"a.tra", Tag(1)}, {"/x/b.rtr", Tag(0x11)}};
// The deciding record's path has 29 characters, hence the length byte 29 below; the entries are
// bare log names with their tags.
const TZrvCommitLink kLink{"/d/t.tra-0123456789abcdef.cmt", {{"b.rtr", Tag(0x11)}}};

TEST(CommitRecord, GoldenBytesOfARecordNamingLogsElsewhereAndOfALink) {
  TBytes want{0x5A, 0x4D, 0x43, 0x58, 2, 0, 0, 0, 5, 0, 'a', '.', 't', 'r', 'a'};
  for (int i = 1; i <= 16; ++i)
    want.push_back(uint8_t(i));
  want.insert(want.end(), {8, 0, '/', 'x', '/', 'b', '.', 'r', 't', 'r'});
  for (int i = 0x11; i <= 0x20; ++i)
    want.push_back(uint8_t(i));
  Le(want, 0x67481F28, 4);
  const std::vector<uint8_t> bytes = EncodeCommitRecord(kWideEntries);
  EXPECT_EQ(TBytes(bytes.begin(), bytes.end()), want);
  std::vector<TZrvCommitEntry> read;
  ASSERT_TRUE(DecodeCommitRecord(bytes.data(), bytes.size(), read));
  EXPECT_EQ(read, kWideEntries);

  // Link layout: marker, 16-bit length and decider path (bytes 6 to 34), 32-bit count at 35, then
  // entries as in a record (name length at 39, name 41 to 45, tag 46 to 61) and the checksum.
  TBytes link{0x5A, 0x4D, 0x43, 0x4C, 29, 0};
  for (const char c : kLink.Decider)
    link.push_back(uint8_t(c));
  link.insert(link.end(), {1, 0, 0, 0, 5, 0, 'b', '.', 'r', 't', 'r'});
  for (int i = 0x11; i <= 0x20; ++i)
    link.push_back(uint8_t(i));
  Le(link, 0x572584E2, 4);
  const std::vector<uint8_t> linkBytes = EncodeCommitLink(kLink);
  EXPECT_EQ(TBytes(linkBytes.begin(), linkBytes.end()), link);
  TZrvCommitLink readLink;
  ASSERT_TRUE(DecodeCommitLink(linkBytes.data(), linkBytes.size(), readLink));
  EXPECT_EQ(readLink, kLink);
  // Neither kind passes for the other.
  EXPECT_FALSE(DecodeCommitRecord(linkBytes.data(), linkBytes.size(), read));
  // Each decoder also refuses the other kind's bytes; their marker bytes differ.
  EXPECT_FALSE(DecodeCommitLink(bytes.data(), bytes.size(), readLink));
}

TEST(CommitRecord, DamagedRecordsNamingLogsElsewhereAndDamagedLinksAreRefused) {
  const std::vector<uint8_t> wide = EncodeCommitRecord(kWideEntries);
  const std::vector<uint8_t> link = EncodeCommitLink(kLink);
  std::vector<TZrvCommitEntry> read;
  TZrvCommitLink readLink;
  for (size_t size = 0; size < wide.size(); ++size)
    EXPECT_FALSE(DecodeCommitRecord(wide.data(), size, read)) << "cut to " << size;
  for (size_t size = 0; size < link.size(); ++size)
    EXPECT_FALSE(DecodeCommitLink(link.data(), size, readLink)) << "cut to " << size;
  for (size_t at = 0; at < link.size(); ++at) {
    std::vector<uint8_t> bytes = link;
    bytes[at] ^= 0x04;
    EXPECT_FALSE(DecodeCommitLink(bytes.data(), bytes.size(), readLink)) << "flip at " << at;
  }
  // Damage with a valid checksum; offsets into the record (R) or link (L).
  struct TCase {
    const char* What;
    bool Link;
    size_t At;
    std::vector<uint8_t> Bytes;
  };
  // In the record the path "/x/b.rtr" spans 33 to 40, so 34 is its 'x' and 39 its 't', and {'.',
  // '.', '/'} at 34 makes "/../.rtr"; 0x54 at 3 is the first kind's marker, which takes no path.
  // In the link 6 and 7 are the decider's first two characters, 33 its 'm', 42 the log name's '.',
  // 45 its last 'r'.
  const TCase cases[] = {
      {"no path at all", false, 33, {'x', 'x', 'x'}},
      {"a path not beginning with /", false, 33, {'x'}},
      {"a path with //", false, 34, {'/'}},
      {"a path with a . part", false, 34, {'.'}},
      {"a path with a .. part", false, 34, {'.', '.', '/'}},
      {"a log that is no log", false, 39, {'x'}},
      {"the first kind with a path", false, 3, {0x54}},
      {"a deciding record without directory", true, 6, {'d'}},
      {"a deciding record in a . directory", true, 7, {'.'}},
      {"a deciding record that is no record", true, 33, {'x'}},
      {"an empty deciding record", true, 4, {0, 0}},
      {"a deciding record beyond the end", true, 4, {0xFF, 0x0F}},
      {"a directory in a log name", true, 42, {'/'}},
      {"a log that is no log", true, 45, {'x'}},
      {"a zero byte in a tag", true, 50, {0}},
      {"no logs", true, 35, {0, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> bytes = c.Link ? link : wide;
    std::copy(c.Bytes.begin(), c.Bytes.end(), bytes.begin() + std::ptrdiff_t(c.At));
    bytes = Resealed(bytes);
    if (c.Link) {
      EXPECT_FALSE(DecodeCommitLink(bytes.data(), bytes.size(), readLink)) << c.What;
      EXPECT_TRUE(readLink.Entries.empty() && readLink.Decider.empty()) << c.What;
    } else {
      EXPECT_FALSE(DecodeCommitRecord(bytes.data(), bytes.size(), read)) << c.What;
      EXPECT_TRUE(read.empty()) << c.What;
    }
  }
}

TEST(CommitRecord, TheTagEndsTheLogWithoutChangingWhatItHolds) {
  test::TqvMemoryFileSystem memory;
  memory.CreateDir("/db");
  const uint8_t image[4] = {1, 2, 3, 4};
  {
    // The writer goes out of scope before the log is opened again for reading.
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
  // Walking backward yields the change, then the insert of record 3, then nothing: the tag is not
  // an entry.
  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryType(), letChange);
  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryRecord(), 3);
  EXPECT_FALSE(log.ReadPrevious());

  // Found only with its name and its tag; a damaged record is reported.
  std::string damaged;
  EXPECT_EQ(FindCommitRecord(memory, "/db/t.tra", tag, damaged), TZrvCommitFind::cfNotNamed);
  // The entry spells the log "T.TRA" in capitals, yet it is found below for "/db/t.tra"; the
  // returned path starts with the log's path and a dash.
  const std::string record = WriteCommitRecord(memory, "/db/t.tra", {{"T.TRA", tag}});
  EXPECT_EQ(record.rfind("/db/t.tra-", 0), 0u);
  EXPECT_EQ(FindCommitRecord(memory, "/db/t.tra", tag, damaged), TZrvCommitFind::cfNamed);
  EXPECT_EQ(FindCommitRecord(memory, "/db/t.tra", Tag(0x41), damaged), TZrvCommitFind::cfNotNamed);
  EXPECT_EQ(FindCommitRecord(memory, "/db/u.tra", tag, damaged), TZrvCommitFind::cfNotNamed);
  // A junk .cmt file whose name does not begin with the log's name is still looked at.
  const TqvHandle handle = memory.FileCreate("/db/x.cmt");
  memory.FileWrite(handle, "junk", 4, 0);
  memory.FileClose(handle);
  // The matching tag is still answered by the good record; for a tag no record names, the
  // unreadable file turns cfNotNamed into cfDamaged and is reported in `damaged`.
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

void PutFile(test::TqvMemoryFileSystem& memory, const std::string& name,
             const std::vector<uint8_t>& bytes) {
  // Deleted first, so the file is made anew with just `bytes`.
  memory.DeleteFile(name);
  const TqvHandle handle = memory.FileCreate(name);
  memory.FileWrite(handle, bytes.data(), int64_t(bytes.size()), 0);
  memory.FileClose(handle);
}

// A log "/x/b.tra" of a transaction decided by a record in "/d": its link
// leads recovery to the record, which alone answers; the link and the
// record go only once every log they name is gone, and a link never takes
// a record with it that does not name its logs.
TEST(CommitRecord, ALogElsewhereIsDecidedByTheRecordItsLinkNames) {
  test::TqvMemoryFileSystem memory;
  memory.CreateDir("/d");
  memory.CreateDir("/x");
  // Each log holds one insert and its tag; the logs of "/d/t.dat" and "/x/b.dat" are addressed
  // below as "/d/t.tra" and "/x/b.tra".
  const auto makeLog = [&](const std::string& table, const TZrvCommitTag& tag) {
    TZrvRedoLog log(memory, 4, false, table);
    log.CreateLog();
    log.LogInsert(1);
    log.AppendCommitTag(tag);
    log.Sync();
  };
  makeLog("/d/t.dat", Tag(0x40));
  makeLog("/x/b.dat", Tag(0x50));
  // One suffix pairs the record in /d with the link in /x; the link carries the record's path and
  // stands for the bare "b.tra" with tag 0x50.
  const std::string suffix = NewCommitSuffix();
  const std::string record = CommitRecordPath("/d/t.tra", suffix);
  const std::string link = CommitLinkPath("/x/b.tra", suffix);
  EXPECT_EQ(link.rfind("/x/b.tra-", 0), 0u);
  WriteCommitLink(memory, link, {record, {{"b.tra", Tag(0x50)}}});
  const std::vector<TZrvCommitEntry> decision{{"t.tra", Tag(0x40)}, {"/x/b.tra", Tag(0x50)}};

  struct TCase {
    const char* What;
    std::vector<uint8_t> Record; // empty: none
    TZrvCommitFind Want;
  };
  // Each case puts a different file, or none, at the record's path and asks for /x/b.tra through
  // the link; the "spelled otherwise" case shows a path entry is accepted though its directory is
  // not /x.
  const TCase cases[] = {
      {"no record: never decided", {}, TZrvCommitFind::cfNotNamed},
      {"the record", EncodeCommitRecord(decision), TZrvCommitFind::cfNamed},
      {"the record, the directory spelled otherwise",
       EncodeCommitRecord({{"t.tra", Tag(0x40)}, {"/via/link/b.tra", Tag(0x50)}}),
       TZrvCommitFind::cfNamed},
      {"a record naming another tag",
       EncodeCommitRecord({{"t.tra", Tag(0x40)}, {"/x/b.tra", Tag(0x51)}}),
       TZrvCommitFind::cfNotNamed},
      {"a damaged record", {'j', 'u', 'n', 'k'}, TZrvCommitFind::cfDamaged},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    memory.DeleteFile(record);
    if (!c.Record.empty()) PutFile(memory, record, c.Record);
    // Asking with tag 0x51, which the link does not carry, gives cfNotNamed in every case, even
    // with a damaged record.
    std::string name;
    EXPECT_EQ(FindCommitRecord(memory, "/x/b.tra", Tag(0x50), name), c.Want);
    if (c.Want != TZrvCommitFind::cfNotNamed) {
      EXPECT_EQ(name, record);
    }
    // The link names the log with its tag only.
    EXPECT_EQ(FindCommitRecord(memory, "/x/b.tra", Tag(0x51), name), TZrvCommitFind::cfNotNamed);
  }
  PutFile(memory, record, EncodeCommitRecord(decision));
  std::string name;
  // The same record decides the log beside it through its bare name.
  EXPECT_EQ(FindCommitRecord(memory, "/d/t.tra", Tag(0x40), name), TZrvCommitFind::cfNamed);
  EXPECT_EQ(name, record);

  // Removal: nothing while a log it decides exists.
  RemoveStaleCommitRecords(memory, "/x/b.tra");
  // With both logs present, neither call removes the link or the record.
  RemoveStaleCommitRecords(memory, "/d/t.tra");
  EXPECT_TRUE(memory.FileExists(link));
  EXPECT_TRUE(memory.FileExists(record));
  // Once /x/b.tra is gone only its own call drops the link; the record stays until /d/t.tra is
  // gone too.
  memory.DeleteFile("/x/b.tra");
  RemoveStaleCommitRecords(memory, "/d/t.tra");
  EXPECT_TRUE(memory.FileExists(record)) << "/d/t.tra still needs it";
  RemoveStaleCommitRecords(memory, "/x/b.tra");
  EXPECT_FALSE(memory.FileExists(link));
  EXPECT_TRUE(memory.FileExists(record)) << "/d/t.tra still needs it";
  memory.DeleteFile("/d/t.tra");
  RemoveStaleCommitRecords(memory, "/d/t.tra");
  EXPECT_FALSE(memory.FileExists(record));

  // A stale link whose "deciding record" names other logs leaves it alone.
  PutFile(memory, record, EncodeCommitRecord({{"gone.tra", Tag(0x60)}}));
  // A link to a record naming none of its logs: removing the link leaves that record alone.
  WriteCommitLink(memory, link, {record, {{"b.tra", Tag(0x50)}}});
  RemoveStaleCommitRecords(memory, "/x/b.tra");
  EXPECT_FALSE(memory.FileExists(link));
  EXPECT_TRUE(memory.FileExists(record));
}

} // namespace
} // namespace zarvo
