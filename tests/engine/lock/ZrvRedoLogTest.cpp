// The redo log: exact bytes of every entry type, reading back newest first,
// the append buffer, encrypted payloads, hostile and torn files, failed
// appends and write-outs, and crashes.
#include "engine/lock/ZrvRedoLog.h"

#include "engine/ZrvErrors.h"
#include "storage/ZrvProtection.h"
#include "tests/engine/lock/LockTestSupport.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/MemoryFileSystem.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace zarvo {
namespace {

using test::Concat;
using test::Le;
using test::TBytes;

constexpr char kTable[] = "/Parts.dat";
constexpr char kLog[] = "/Parts.tra";

TBytes Entry(uint8_t type, uint32_t number, const TBytes& payload) {
  TBytes out{type};
  Le(out, number, 4);
  out.insert(out.end(), payload.begin(), payload.end());
  Le(out, 5 + payload.size(), 4);
  return out;
}

const TBytes kHeader{0xB0, 0xC0, 0xD0, 0xE0, 0, 0, 0, 0};
const TBytes kImageA{1, 2, 3, 4};
const TBytes kImageB{9, 8, 7, 6};

TZrvLargeObjectList Values() {
  TZrvLargeObjectList values;
  values.SetText(2, "ab");
  values.SetWideText(5, u"Gr\u00FC\u20AC");
  return values;
}

// Insert 7, change 3 (with two values), delete 9; in the file when `sync`.
void WriteSample(TZrvRedoLog& log, bool sync = true) {
  log.CreateLog();
  log.LogInsert(7);
  log.LogChange(3, kImageA.data(), Values());
  log.LogDelete(9, kImageB.data(), TZrvLargeObjectList());
  if (sync) log.Sync();
}

void ExpectSample(TZrvRedoLog& log) {
  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryType(), letDelete);
  EXPECT_EQ(log.EntryRecord(), 9);
  EXPECT_EQ(TBytes(log.Image(), log.Image() + 4), kImageB);
  EXPECT_TRUE(log.Values().IsEmpty());
  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryType(), letChange);
  EXPECT_EQ(log.EntryRecord(), 3);
  EXPECT_EQ(TBytes(log.Image(), log.Image() + 4), kImageA);
  ASSERT_EQ(log.Values().Count(), 2);
  EXPECT_EQ(log.Values().Find(2)->Text, "ab");
  EXPECT_EQ(log.Values().Find(5)->WideText, u"Gr\u00FC\u20AC");
  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryType(), letInsert);
  EXPECT_EQ(log.EntryRecord(), 7);
  EXPECT_TRUE(log.Values().IsEmpty());
  EXPECT_FALSE(log.ReadPrevious());
  EXPECT_FALSE(log.ReadPrevious());
}

TEST(RedoLog, GoldenBytesAndReadingBackwards) {
  test::TqvMemoryFileSystem fs;
  {
    TZrvRedoLog log(fs, 4, false, kTable);
    EXPECT_EQ(log.FileName(), kLog);
    WriteSample(log);
  }
  const TBytes expected =
      Concat({kHeader, Entry(0, 7, {}), Entry(1, 3, kImageA), Entry(3, 2, {'a', 'b'}),
              Entry(4, 5, {'G', 0, 'r', 0, 0xFC, 0, 0xAC, 0x20}), Entry(2, 9, kImageB)});
  EXPECT_EQ(fs.Contents(kLog), expected);

  TZrvRedoLog log(fs, 4, false, kTable);
  ASSERT_EQ(log.OpenLog(), TZrvLogOpen::loOpened);
  EXPECT_EQ(log.Position(), int64_t(expected.size()));
  ExpectSample(log);
  EXPECT_TRUE(log.DeleteLog());
  EXPECT_FALSE(fs.FileExists(kLog));
  EXPECT_EQ(log.OpenLog(), TZrvLogOpen::loMissing);

  TZrvRedoLog relation(fs, 4, true, "/Links.rel");
  EXPECT_EQ(relation.FileName(), "/Links.rtr");
}

TEST(RedoLog, GroupsWaitInTheBufferUntilAWriteOutOrASync) {
  test::TqvMemoryFileSystem memory;
  test::TqvFaultFileSystem fs(memory);
  {
    // Read back from memory alone, as a rollback of a log that could not be
    // written does.
    TZrvRedoLog log(fs, 4, false, kTable);
    WriteSample(log, false);
    EXPECT_EQ(memory.Contents(kLog), kHeader);
    EXPECT_GT(log.Buffered(), 0u);
    ExpectSample(log);
    EXPECT_EQ(memory.Contents(kLog), kHeader);
  }
  {
    // One write-out and one sync for everything at commit.
    memory.DeleteFile(kLog);
    TZrvRedoLog log(fs, 4, false, kTable);
    log.CreateLog();
    log.Sync();
    const int syncs = fs.FileSyncs();
    const int changes = fs.Changes();
    for (int32_t n = 1; n <= 1000; ++n)
      log.LogInsert(n);
    EXPECT_EQ(fs.Changes(), changes);
    log.Sync();
    EXPECT_EQ(fs.FileSyncs(), syncs + 1);
    EXPECT_EQ(memory.Contents(kLog).size(), 8 + 1000 * 9u);
  }
  {
    // A full buffer is written out before the group that does not fit; a
    // group larger than the buffer goes to the file at once.
    memory.DeleteFile(kLog);
    const int32_t size = 100000;
    const TBytes image(size_t(size), 'I');
    TZrvRedoLog log(fs, size, false, kTable);
    log.CreateLog();
    const int groups = int(kLogBufferSize / (size + 9)) + 1;
    for (int n = 1; n <= groups; ++n)
      log.LogChange(n, image.data(), TZrvLargeObjectList());
    EXPECT_EQ(memory.Contents(kLog).size(), 8 + (groups - 1) * (size + 9u));
    TZrvLargeObjectList values;
    values.SetText(1, std::string(kLogBufferSize, 'v'));
    log.LogDelete(7, image.data(), values);
    EXPECT_EQ(log.Buffered(), 0u);
    EXPECT_EQ(int64_t(memory.Contents(kLog).size()), log.Position());
    ASSERT_TRUE(log.ReadPrevious());
    EXPECT_EQ(log.EntryType(), letDelete);
    EXPECT_EQ(log.Values().Find(1)->Text.size(), kLogBufferSize);
    for (int n = groups; n >= 1; --n) {
      ASSERT_TRUE(log.ReadPrevious());
      EXPECT_EQ(log.EntryRecord(), n);
    }
    EXPECT_FALSE(log.ReadPrevious());
  }
}

TEST(RedoLog, EncryptedTablesLogEncryptedPayloads) {
  for (const uint8_t kind : {ekFastEncrypt, ekRijndael}) {
    SCOPED_TRACE(int(kind));
    TZrvProtection protection = SetUpProtection(kind, 5, u"s\u00E9same", puOpen);
    ASSERT_EQ(protection.Error, 0);
    test::TqvMemoryFileSystem fs;
    // A value longer than the fast cipher takes at once.
    const std::string big(70001, 'Q');
    const TBytes image(100, 'R');
    TZrvLargeObjectList values = Values();
    values.SetText(9, big);
    {
      TZrvRedoLog log(fs, 100, false, kTable, protection.Encryption.get());
      log.CreateLog();
      log.LogChange(4, image.data(), values);
      log.Sync();
    }
    const TBytes file = fs.Contents(kLog);
    // Type, number and lengths stay plain; the payloads do not.
    EXPECT_EQ(TBytes(file.begin() + 8, file.begin() + 13), (TBytes{1, 4, 0, 0, 0}));
    EXPECT_EQ(file.size(), 8 + 109 + 11 + 17 + 70010u);
    EXPECT_EQ(std::search(file.begin(), file.end(), image.begin(), image.begin() + 16), file.end());
    const std::string run(16, 'Q');
    EXPECT_EQ(std::search(file.begin(), file.end(), run.begin(), run.end()), file.end());
    const char16_t* wide = u"Gr\u00FC\u20AC";
    const auto* wideBytes = reinterpret_cast<const uint8_t*>(wide);
    EXPECT_EQ(std::search(file.begin(), file.end(), wideBytes, wideBytes + 8), file.end());

    TZrvRedoLog log(fs, 100, false, kTable, protection.Encryption.get());
    ASSERT_EQ(log.OpenLog(), TZrvLogOpen::loOpened);
    ASSERT_TRUE(log.ReadPrevious());
    EXPECT_EQ(TBytes(log.Image(), log.Image() + 100), image);
    EXPECT_EQ(log.Values().Find(9)->Text, big);
    EXPECT_EQ(log.Values().Find(5)->WideText, u"Gr\u00FC\u20AC");
    EXPECT_EQ(log.Values().Find(2)->Text, "ab");
  }
}

TEST(RedoLog, HostileFilesAreRefusedCleanly) {
  const TBytes change = Entry(1, 1, kImageA);
  struct Case {
    const char* What;
    TBytes Content;
    TZrvLogOpen Expected;
  };
  TBytes cutShort = Concat({kHeader, Entry(0, 7, {}), change, Entry(3, 2, {'a', 'b'})});
  cutShort.resize(cutShort.size() - 3);
  TBytes longL = Concat({kHeader, change});
  longL[longL.size() - 4] = 200;
  const Case cases[] = {
      {"empty", {}, TZrvLogOpen::loNotALog},
      {"header cut", {0xB0, 0xC0, 0xD0}, TZrvLogOpen::loNotALog},
      {"wrong magic", Concat({{0xB1, 0xC0, 0xD0, 0xE0, 0, 0, 0, 0}, change}),
       TZrvLogOpen::loNotALog},
      {"committed", Concat({{0, 0, 0, 0, 0, 0, 0, 0}, change}), TZrvLogOpen::loNotALog},
      {"no beginning mark", Concat({{0xB0, 0xC0, 0xD0, 0xE0, 1, 0, 0, 0}, change}),
       TZrvLogOpen::loNotALog},
      {"one byte of an entry", Concat({kHeader, {1}}), TZrvLogOpen::loDamaged},
      {"cut short", cutShort, TZrvLogOpen::loDamaged},
      {"L beyond the start", longL, TZrvLogOpen::loDamaged},
      {"L zero", Concat({kHeader, change, {0, 0, 0, 0}}), TZrvLogOpen::loDamaged},
      {"unknown type", Concat({kHeader, Entry(7, 1, {})}), TZrvLogOpen::loDamaged},
      {"insert with payload", Concat({kHeader, Entry(0, 1, {1})}), TZrvLogOpen::loDamaged},
      {"image of another size", Concat({kHeader, Entry(2, 1, {1, 2, 3})}), TZrvLogOpen::loDamaged},
      {"record number 0", Concat({kHeader, Entry(1, 0, kImageA)}), TZrvLogOpen::loDamaged},
      {"value without record", Concat({kHeader, Entry(3, 1, {'x'})}), TZrvLogOpen::loDamaged},
      {"value after insert", Concat({kHeader, Entry(0, 1, {}), Entry(3, 1, {'x'})}),
       TZrvLogOpen::loDamaged},
      {"odd UTF-16", Concat({kHeader, change, Entry(4, 1, {'x'})}), TZrvLogOpen::loDamaged},
      {"column twice", Concat({kHeader, change, Entry(3, 1, {'a'}), Entry(3, 1, {'b'})}),
       TZrvLogOpen::loDamaged},
      {"column 0", Concat({kHeader, change, Entry(3, 0, {'a'})}), TZrvLogOpen::loDamaged},
      {"column 1001", Concat({kHeader, change, Entry(3, 1001, {'a'})}), TZrvLogOpen::loDamaged},
      {"garbage tail", Concat({kHeader, change, {1, 2, 3, 4, 5, 6, 7, 8, 9}}),
       TZrvLogOpen::loDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    test::TqvMemoryFileSystem fs;
    fs.SetContents(kLog, c.Content);
    TZrvRedoLog log(fs, 4, false, kTable);
    EXPECT_EQ(log.OpenLog(), c.Expected);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(fs.Contents(kLog), c.Content);
  }
}

TEST(RedoLog, TornGroupOfADeadWriterIsIgnored) {
  test::TqvMemoryFileSystem fs;
  {
    TZrvRedoLog log(fs, 4, false, kTable);
    WriteSample(log);
  }
  const TBytes complete = fs.Contents(kLog);
  // What a writer killed while writing out leaves: everything of its groups
  // but the first five bytes, cut anywhere (runs of zeros included).
  const TBytes group = Concat({Entry(1, 4, kImageA), Entry(3, 2, {'z', 'z', 'z'}), Entry(0, 5, {}),
                               Entry(2, 6, {0, 0, 0, 0}), Entry(3, 1, TBytes(40, 0))});
  for (size_t cut = 6; cut <= group.size(); cut += 3) {
    SCOPED_TRACE(cut);
    TBytes torn = Concat({complete, TBytes(5, 0)});
    torn.insert(torn.end(), group.begin() + 5, group.begin() + long(cut));
    fs.SetContents(kLog, torn);
    TZrvRedoLog log(fs, 4, false, kTable);
    ASSERT_EQ(log.OpenLog(), TZrvLogOpen::loOpened);
    EXPECT_EQ(log.Position(), int64_t(complete.size()));
    ExpectSample(log);
  }
}

TEST(RedoLog, FailedAppendIsCutBackAndCreateNeverReplaces) {
  test::TqvMemoryFileSystem memory;
  test::TqvFaultFileSystem fs(memory);
  TZrvRedoLog log(fs, 4, false, kTable);
  log.CreateLog();
  log.LogInsert(7);
  log.Sync();
  const TBytes before = memory.Contents(kLog);
  // Larger than the buffer: staged to the file in several writes.
  TZrvLargeObjectList values;
  values.SetText(1, std::string(kLogBufferSize + 100000, 'v'));
  for (int n = 1; n <= 3; ++n) {
    fs.FailWrite(n, "*.tra");
    try {
      log.LogDelete(2, kImageA.data(), values);
      ADD_FAILURE() << "logged";
    } catch (const EZrvEngine& e) {
      EXPECT_EQ(e.Code(), kZrvErrWrite);
    }
    EXPECT_EQ(memory.Contents(kLog), before);
    EXPECT_FALSE(log.Failed());
  }
  fs.Disarm();
  log.LogInsert(8);
  log.Sync();

  TZrvRedoLog other(fs, 4, false, kTable);
  EXPECT_EQ(other.OpenLog(), TZrvLogOpen::loInUse);
  try {
    other.CreateLog();
    ADD_FAILURE() << "created";
  } catch (const EZrvEngine& e) {
    EXPECT_EQ(e.Code(), kZrvErrWrite);
  }
  EXPECT_EQ(memory.Contents(kLog), Concat({kHeader, Entry(0, 7, {}), Entry(0, 8, {})}));

  // A commit that cannot zero the magic fails and leaves the log whole.
  fs.FailWrite(1, "*.tra");
  EXPECT_THROW(log.Invalidate(), EZrvEngine);
  EXPECT_EQ(memory.Contents(kLog), Concat({kHeader, Entry(0, 7, {}), Entry(0, 8, {})}));
}

// Groups whose calls were reported done are in the buffer when the write-out
// fails (a full disk): the file keeps its complete groups, the log refuses
// to go on and to sync, and everything still reads back, from the file and
// from memory.
TEST(RedoLog, AFailedWriteOutKeepsItsGroupsForTheRollback) {
  for (const int failing : {1, 2}) { // one write, or the second of two
    SCOPED_TRACE(failing);
    test::TqvMemoryFileSystem memory;
    test::TqvFaultFileSystem fs(memory);
    TZrvRedoLog log(fs, 4, false, kTable);
    log.CreateLog();
    log.LogInsert(1);
    log.Sync();
    const TBytes synced = memory.Contents(kLog);
    const int inserts = failing == 1 ? 10 : 1000; // within a page of the file, or across
    for (int32_t n = 2; n <= inserts; ++n)
      log.LogInsert(n);
    fs.FailWrite(failing, "*.tra");
    EXPECT_THROW(log.Sync(), EZrvEngine);
    fs.Disarm();
    EXPECT_TRUE(log.Failed());
    EXPECT_EQ(memory.Contents(kLog), synced);
    EXPECT_THROW(log.LogInsert(inserts + 1), EZrvEngine);
    EXPECT_THROW(log.Sync(), EZrvEngine);
    for (int32_t n = inserts; n >= 1; --n) {
      ASSERT_TRUE(log.ReadPrevious());
      EXPECT_EQ(log.EntryRecord(), n);
      EXPECT_EQ(log.EntryUnwritten(), n > 1);
    }
    EXPECT_FALSE(log.ReadPrevious());
    // The groups read back are gone: only the file's remain.
    EXPECT_EQ(log.Buffered(), 0u);
  }
}

// Another session's flush of the table (SyncLive, on its own thread) syncs
// the log while its owner appends: every group reaches the file whole and
// in order; a log of another table is left alone.
TEST(RedoLog, AnotherThreadSyncsTheLiveLogWhileItsOwnerAppends) {
  test::TqvMemoryFileSystem memory;
  test::TqvFaultFileSystem fs(memory);
  EXPECT_FALSE(TZrvRedoLog::AnyLive());
  TZrvRedoLog log(fs, 4, false, kTable);
  TZrvRedoLog other(fs, 4, false, "/Other.dat");
  log.CreateLog();
  other.CreateLog();
  other.LogInsert(1);
  EXPECT_TRUE(TZrvRedoLog::AnyLive());
  constexpr int32_t kGroups = 20000;
  std::atomic<bool> done{false};
  int syncs = 0;
  std::thread flusher([&] {
    while (!done.load()) {
      TZrvRedoLog::SyncLive(fs, kTable, false);
      ++syncs;
    }
  });
  for (int32_t n = 1; n <= kGroups; ++n) {
    if (n % 3 == 0)
      log.LogChange(n, kImageA.data(), Values());
    else
      log.LogInsert(n);
  }
  done = true;
  flusher.join();
  EXPECT_GT(syncs, 0);
  EXPECT_EQ(memory.Contents("/Other.tra"), kHeader);
  log.Sync();
  TZrvRedoLog reader(fs, 4, false, "/Copy.dat");
  memory.SetContents("/Copy.tra", memory.Contents(kLog));
  ASSERT_EQ(reader.OpenLog(), TZrvLogOpen::loOpened);
  for (int32_t n = kGroups; n >= 1; --n) {
    ASSERT_TRUE(reader.ReadPrevious());
    ASSERT_EQ(reader.EntryRecord(), n);
    ASSERT_EQ(reader.EntryType(), n % 3 == 0 ? letChange : letInsert);
  }
  EXPECT_FALSE(reader.ReadPrevious());
}

TEST(RedoLog, CrashKeepsWhatWasSyncedAndCommitIsFinal) {
  test::TqvMemoryFileSystem memory;
  test::TqvFaultFileSystem fs(memory);
  {
    TZrvRedoLog log(fs, 4, false, kTable);
    log.CreateLog();
    log.LogChange(3, kImageA.data(), Values());
    EXPECT_TRUE(log.SyncPending());
    log.Sync();
    EXPECT_FALSE(log.SyncPending());
    log.LogInsert(9); // never synced
    fs.Crash();
  }
  {
    TZrvRedoLog log(fs, 4, false, kTable);
    ASSERT_EQ(log.OpenLog(), TZrvLogOpen::loOpened);
    ASSERT_TRUE(log.ReadPrevious());
    EXPECT_EQ(log.EntryType(), letChange);
    EXPECT_FALSE(log.ReadPrevious());
    // Commit: the magic is zeroed and synced first (a log left behind by a
    // failed deletion reads as "not a log"), then the file goes.
    log.Invalidate();
    EXPECT_FALSE(fs.FileExists(kLog));
  }
}

} // namespace
} // namespace zarvo
