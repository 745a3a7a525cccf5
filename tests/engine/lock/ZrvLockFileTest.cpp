// The lock file inside one process: exact bytes of the net file and journal
// at each step, two objects on one table (they conflict like two processes),
// foreign and damaged files.
#include "engine/lock/ZrvLockFile.h"

#include "engine/ZrvErrors.h"
#include "tests/engine/lock/LockTestSupport.h"
#include "tests/support/TestPaths.h"
#include "util/qvOSFileSystem.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace zarvo {
namespace {

using test::Concat;
using test::NetHeader;
using test::NetSlot;
using test::ReadAll;
using test::Slice;
using test::TBytes;

constexpr TZrvLockTiming kFast{40, 1, 0, 10, 1};

TEST(LockFileFormat, GoldenBytes) {
  TZrvNetHeader header;
  header.ChangeCounter = 0x0102030405060708ull;
  header.IndexCount = 3;
  header.LockState = -1;
  header.Waiting = 2;
  header.UpgradeWaiting = 1;
  header.SlotCount = 4;
  header.ActiveSessions = 3;
  uint8_t bytes[kNetSlotSize];
  EncodeNetHeader(header, bytes);
  EXPECT_EQ(TBytes(bytes, bytes + kNetHeaderSize),
            NetHeader(0x0102030405060708ull, 3, -1, 2, 1, 4, 3));
  EXPECT_EQ(TBytes(bytes + 6, bytes + 14), (TBytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(DecodeNetHeader(bytes), header);

  TZrvNetSlot slot;
  slot.OwnerId = 0x11223344;
  slot.SetName("J\xFCrgen M\xFCller"); // Windows-1252
  slot.LockHeld = 1;
  slot.LockWanted = 2;
  slot.Record = 70000;
  slot.Live = kNetLive;
  EncodeNetSlot(slot, bytes);
  EXPECT_EQ(TBytes(bytes, bytes + kNetSlotSize),
            NetSlot(0x11223344, "J\xFCrgen M\xFCller", 1, 2, 70000));
  EXPECT_EQ(DecodeNetSlot(bytes).Name(), "J\xFCrgen M\xFCller");

  // A name longer than the field is cut when set and clamped when read.
  slot.SetName(std::string(60, 'x'));
  EXPECT_EQ(slot.Name().size(), 40u);
  EncodeNetSlot(slot, bytes);
  EXPECT_EQ(bytes[kSlotOffUserName], 40);
  bytes[kSlotOffUserName] = 200;
  EXPECT_EQ(DecodeNetSlot(bytes).Name(), std::string(40, 'x'));

  EncodeMoveEntry(3, 10, bytes);
  EXPECT_EQ(TBytes(bytes, bytes + 8), (TBytes{3, 0, 0, 0, 10, 0, 0, 0}));

  EXPECT_EQ(NetFileName("/db/Orders.dat", false), "/db/Orders.net");
  EXPECT_EQ(NetFileName("/db/Orders.rel", true), "/db/Orders.rnt");
  EXPECT_EQ(JournalFileName("/d.b/Orders", false), "/d.b/Orders.mov");
  EXPECT_EQ(JournalFileName("/db/Orders.rel", true), "/db/Orders.rmv");
}

class LockFileTest : public ::testing::Test {
protected:
  std::unique_ptr<TZrvLockFile> Open(uint32_t owner, const std::string& user) {
    auto lock = std::make_unique<TZrvLockFile>(FFs, owner, user);
    lock->SetTiming(kFast);
    lock->OpenLockFile(Table(), false);
    return lock;
  }
  std::string Table() const { return FDir.File("Orders.dat"); }
  std::string Net() const { return FDir.File("Orders.net"); }
  std::string Journal() const { return FDir.File("Orders.mov"); }
  TBytes Header() { return Slice(ReadAll(Net()), 0, kNetHeaderSize); }
  TBytes SlotBytes(int i) { return Slice(ReadAll(Net()), size_t(NetSlotOffset(i)), kNetSlotSize); }
  // Polls until the header has the expected bytes (another thread acts).
  bool HeaderBecomes(const TBytes& expected) {
    for (int i = 0; i < 2000; ++i) {
      if (Header() == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  test::TempDir FDir;
  TqvOSFileSystem FFs;
};

TEST_F(LockFileTest, ReadersAndWriterStepByStep) {
  auto a = Open(11, "J\xFCrgen");
  EXPECT_EQ(ReadAll(Net()),
            Concat({NetHeader(0, 0, 0, 0, 0, 1, 1), NetSlot(11, "J\xFCrgen", 0, 0, 0)}));
  EXPECT_TRUE(ReadAll(Journal()).empty());
  EXPECT_TRUE(FFs.FileExists(Journal()));

  auto b = Open(22, "Bea");
  EXPECT_EQ(Header(), NetHeader(0, 0, 0, 0, 0, 2, 2));
  EXPECT_EQ(SlotBytes(1), NetSlot(22, "Bea", 0, 0, 0));

  ASSERT_TRUE(a->AcquireTableLock(TZrvLockMode::None, TZrvLockMode::Read, true));
  ASSERT_TRUE(b->AcquireTableLock(TZrvLockMode::None, TZrvLockMode::Read, true));
  EXPECT_EQ(Header(), NetHeader(0, 0, 2, 0, 0, 2, 2));
  EXPECT_EQ(SlotBytes(0), NetSlot(11, "J\xFCrgen", 1, 0, 0));
  // Two readers: neither may write, nor change to write.
  EXPECT_FALSE(a->AcquireTableLock(TZrvLockMode::Read, TZrvLockMode::Write, true));
  EXPECT_FALSE(b->AcquireTableLock(TZrvLockMode::Read, TZrvLockMode::Write, true));

  b->ReleaseTableLock(TZrvLockMode::Read, TZrvLockMode::None);
  EXPECT_EQ(Header(), NetHeader(0, 0, 1, 0, 0, 2, 2));
  // The only reader changes to write without waiting.
  ASSERT_TRUE(a->AcquireTableLock(TZrvLockMode::Read, TZrvLockMode::Write, true));
  EXPECT_EQ(Header(), NetHeader(0, 0, -1, 0, 0, 2, 2));
  EXPECT_EQ(SlotBytes(0), NetSlot(11, "J\xFCrgen", 2, 0, 0));
  EXPECT_FALSE(b->AcquireTableLock(TZrvLockMode::None, TZrvLockMode::Read, true));

  // Ending the write lock is a change the other session notices.
  a->SetIndexCount(4);
  a->ReleaseTableLock(TZrvLockMode::Write, TZrvLockMode::Read);
  EXPECT_EQ(Header(), NetHeader(1, 4, 1, 0, 0, 2, 2));
  uint64_t counter = 0;
  int indexes = 0;
  EXPECT_FALSE(a->HasChanged(counter, indexes));
  EXPECT_TRUE(b->HasChanged(counter, indexes));
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(indexes, 4);
  b->SetSeenChangeCounter(counter);
  EXPECT_FALSE(b->HasChanged(counter, indexes));

  const TZrvLockUsage usage = b->GetUsage();
  ASSERT_EQ(usage.Slots.size(), 2u);
  EXPECT_EQ(usage.ActiveSessions, 2);
  EXPECT_EQ(usage.LockState, 1);
  EXPECT_EQ(usage.Slots[0].UserName, "J\xFCrgen");
  EXPECT_EQ(usage.Slots[0].Lock, 1);
  EXPECT_EQ(usage.Slots[1].OwnerId, 22u);
  EXPECT_EQ(usage.Slots[1].Lock, 0);

  // Closing clears the slot's first 55 bytes; the last one out removes both files.
  b->CloseLockFile();
  EXPECT_EQ(Header(), NetHeader(1, 4, 1, 0, 0, 2, 1));
  EXPECT_EQ(SlotBytes(1), NetSlot(0, "", 0, 0, 0, 255));
  a->CloseLockFile();
  EXPECT_FALSE(FFs.FileExists(Net()));
  EXPECT_FALSE(FFs.FileExists(Journal()));
}

TEST_F(LockFileTest, WaitersAreCountedWhileTheyWait) {
  struct Case {
    int HeldByWaiter;
    int Upgrades;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}}) {
    SCOPED_TRACE(c.HeldByWaiter);
    auto reader = Open(1, "reader");
    auto waiter = Open(2, "waiter");
    waiter->SetTiming({4000, 1, 0, 50, 1});
    ASSERT_TRUE(reader->AcquireTableLock(TZrvLockMode::None, TZrvLockMode::Read, true));
    if (c.HeldByWaiter) {
      ASSERT_TRUE(waiter->AcquireTableLock(TZrvLockMode::None, TZrvLockMode::Read, true));
    }
    const int readers = 1 + c.HeldByWaiter;
    std::atomic<int> granted{-1};
    std::thread thread([&] {
      granted = waiter->AcquireTableLock(TZrvLockMode(c.HeldByWaiter), TZrvLockMode::Write, false)
                    ? 1
                    : 0;
    });
    EXPECT_TRUE(HeaderBecomes(NetHeader(0, 0, readers, 1, c.Upgrades, 2, 2)));
    EXPECT_EQ(SlotBytes(1), NetSlot(2, "waiter", c.HeldByWaiter, 2, 0));
    reader->ReleaseTableLock(TZrvLockMode::Read, TZrvLockMode::None);
    thread.join();
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(Header(), NetHeader(0, 0, -1, 0, 0, 2, 2));
    EXPECT_EQ(SlotBytes(1), NetSlot(2, "waiter", 2, 0, 0));
    // Refused after the tries: the marks are taken back.
    EXPECT_FALSE(reader->AcquireTableLock(TZrvLockMode::None, TZrvLockMode::Read, false));
    EXPECT_EQ(Header(), NetHeader(0, 0, -1, 0, 0, 2, 2));
    // The waiting session is given the lock of one that keeps it idle.
    EXPECT_FALSE(waiter->ReleaseIfWaited(TZrvLockMode::Write, TZrvLockMode::None));
    waiter->CloseLockFile();
    reader->CloseLockFile();
  }
}

TEST_F(LockFileTest, RecordLocksConflictBetweenObjectsAndFollowMoves) {
  auto a = Open(1, "a");
  auto b = Open(2, "b");
  ASSERT_TRUE(a->LockRecord(5));
  EXPECT_FALSE(b->LockRecord(5));
  EXPECT_TRUE(b->LockRecord(6));
  EXPECT_EQ(SlotBytes(0), NetSlot(1, "a", 0, 0, 5));
  a->UnlockRecord();
  EXPECT_EQ(SlotBytes(0), NetSlot(1, "a", 0, 0, 0));
  EXPECT_TRUE(b->LockRecord(5));

  // b deletes a record and the last one (10) moves to 5's place: a, editing
  // 10, now edits 5 — and keeps b off it.
  ASSERT_TRUE(a->LockRecord(10));
  b->UnlockRecord();
  b->MoveRecordLock(10, 5);
  EXPECT_EQ(SlotBytes(0), NetSlot(1, "a", 0, 0, 5));
  EXPECT_FALSE(b->LockRecord(5));
  EXPECT_TRUE(b->LockRecord(10));
}

TEST_F(LockFileTest, JournalCarriesMovesToTheOtherSessionsOnly) {
  auto a = Open(1, "a");
  auto b = Open(2, "b");
  a->AppendMove(10, 3);
  EXPECT_EQ(ReadAll(Journal()), (TBytes{3, 0, 0, 0, 10, 0, 0, 0}));
  int32_t n = 0, o = 0;
  EXPECT_FALSE(a->ReadMove(n, o));
  ASSERT_TRUE(b->ReadMove(n, o));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(o, 10);
  EXPECT_FALSE(b->ReadMove(n, o));

  // b appends while a has not read yet; then a torn entry at the end (a
  // writer that died mid-write) is passed over by the next append.
  b->AppendMove(9, 4);
  test::WriteAll(Journal(), Concat({ReadAll(Journal()), TBytes{0xEE, 0xEE, 0xEE}}));
  a->AppendMove(8, 2);
  EXPECT_EQ(ReadAll(Journal()).size(), 32u);
  ASSERT_TRUE(a->ReadMove(n, o));
  EXPECT_EQ(n, 4);
  EXPECT_EQ(o, 9);
  ASSERT_TRUE(a->ReadMove(n, o)); // the torn entry, padded: the table refuses it (52)
  EXPECT_EQ(n, int32_t(0xEEEEEE));
  EXPECT_FALSE(a->ReadMove(n, o)); // its own entry is skipped
  ASSERT_TRUE(b->ReadMove(n, o));
  ASSERT_TRUE(b->ReadMove(n, o));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(o, 8);
}

TEST_F(LockFileTest, ForeignFileIsRefusedAndLeftUnchanged) {
  const TBytes valid = Concat({NetHeader(0, 0, 0, 0, 0, 0, 0)});
  TBytes wrongVersion = valid;
  wrongVersion[4] = 4;
  TBytes wrongMagic = valid;
  wrongMagic[0] ^= 1;
  for (const TBytes& content :
       {wrongVersion, wrongMagic, Concat({wrongMagic, NetSlot(5, "x", 2, 0, 0)})}) {
    test::WriteAll(Net(), content);
    TZrvLockFile lock(FFs, 1, "a");
    try {
      lock.OpenLockFile(Table(), false);
      ADD_FAILURE() << "opened";
    } catch (const EZrvEngine& e) {
      EXPECT_EQ(e.Code(), 185);
      EXPECT_EQ(e.DescriptionAnsi(), Net());
    }
    EXPECT_FALSE(lock.IsOpen());
    EXPECT_EQ(ReadAll(Net()), content);
    EXPECT_FALSE(FFs.FileExists(Journal()));
  }
}

TEST_F(LockFileTest, ShortFileIsInitialised) {
  test::WriteAll(Net(), TBytes{1, 2, 3, 4, 5});
  auto a = Open(1, "a");
  EXPECT_EQ(ReadAll(Net()), Concat({NetHeader(0, 0, 0, 0, 0, 1, 1), NetSlot(1, "a", 0, 0, 0)}));
}

TEST_F(LockFileTest, DeadSlotsAreFreedAndRecounted) {
  // A writer died: its slot is taken, nobody holds its liveness byte, and the
  // header counts two more slots than the file holds.
  test::WriteAll(Net(), Concat({NetHeader(7, 2, -1, 1, 0, 3, 1), NetSlot(99, "Ghost", 2, 1, 4)}));
  TZrvLockFile lock(FFs, 1, "a");
  std::vector<TZrvDeadSessions> reports;
  lock.SetDeadSessionsCallback([&](const TZrvDeadSessions& dead) { reports.push_back(dead); });
  lock.OpenLockFile(Table(), false);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Count, 1);
  EXPECT_TRUE(reports[0].HeldWriteLock);
  // The slot was reused; the change counter moved past the dead writer.
  EXPECT_EQ(ReadAll(Net()), Concat({NetHeader(8, 2, 0, 0, 0, 1, 1), NetSlot(1, "a", 0, 0, 0)}));
  EXPECT_TRUE(lock.AcquireTableLock(TZrvLockMode::None, TZrvLockMode::Write, true));
}

TEST_F(LockFileTest, WriteLockBesideReadLockIsRefused) {
  auto a = Open(1, "a");
  auto b = Open(2, "b");
  // Make both live slots claim locks that cannot exist together.
  TBytes net = ReadAll(Net());
  net[size_t(NetSlotOffset(0) + kSlotOffLockHeld)] = 2;
  net[size_t(NetSlotOffset(1) + kSlotOffLockHeld)] = 1;
  test::WriteAll(Net(), net);
  TZrvLockFile c(FFs, 3, "c");
  try {
    c.OpenLockFile(Table(), false);
    ADD_FAILURE() << "opened";
  } catch (const EZrvEngine& e) {
    EXPECT_EQ(e.Code(), 109);
    EXPECT_EQ(e.DescriptionAnsi(), "net file contains read and write locks");
  }
  EXPECT_EQ(Header(), NetHeader(0, 0, 0, 0, 0, 2, 2));
}

TEST_F(LockFileTest, ExclusiveUseHoldsOthersOffAndAnOpenerFollowsARecreatedFile) {
  auto a = Open(1, "a");
  auto b = Open(2, "b");
  EXPECT_FALSE(a->IsOnlySession());
  b->CloseLockFile();
  ASSERT_TRUE(a->IsOnlySession());

  // c waits for the header lock of the file a holds exclusively; a then
  // closes as the last session and deletes it. c must not stay on the
  // deleted file but register in a new one.
  std::atomic<bool> opened{false};
  TZrvLockFile c(FFs, 3, "c");
  std::thread thread([&] {
    c.OpenLockFile(Table(), false);
    opened = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(opened);
  a->CloseLockFile();
  thread.join();
  ASSERT_TRUE(c.IsOpen());
  EXPECT_EQ(ReadAll(Net()), Concat({NetHeader(0, 0, 0, 0, 0, 1, 1), NetSlot(3, "c", 0, 0, 0)}));
  EXPECT_TRUE(c.IsOnlySession());
  c.ReleaseExclusive();
  // A second object of the same table in this process is another session.
  auto d = Open(4, "d");
  EXPECT_FALSE(c.IsOnlySession());
}

TEST_F(LockFileTest, MissingOwnerIdIsRefused) {
  TZrvLockFile lock(FFs, 0, "a");
  try {
    lock.OpenLockFile(Table(), false);
    ADD_FAILURE() << "opened";
  } catch (const EZrvEngine& e) {
    EXPECT_EQ(e.Code(), 107);
  }
  EXPECT_FALSE(FFs.FileExists(Net()));
  TZrvLockFile unnamed(FFs, 5, "");
  EXPECT_EQ(unnamed.UserName().substr(0, 4), "Conn");
}

} // namespace
} // namespace zarvo
