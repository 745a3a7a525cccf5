// The lock file between processes: each child runs zrvlock (fork + exec) as
// one session and answers commands over a pipe.
#include "engine/lock/ZrvLockFile.h"
#include "tests/engine/lock/LockTestSupport.h"
#include "tests/support/TestPaths.h"
#include "util/qvOSFileSystem.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace zarvo {
namespace {

using test::Concat;
using test::LockSession;
using test::NetHeader;
using test::NetSlot;
using test::ReadAll;
using test::Slice;
using test::TBytes;

// Table() is the table whose lock file Net() all sessions share; Header and SlotBytes reread that
// file on each call.
class LockProcessTest : public ::testing::Test {
protected:
  std::string Table() const { return FDir.File("Stock.dat"); }
  std::string Net() const { return FDir.File("Stock.net"); }
  TBytes Header() { return Slice(ReadAll(Net()), 0, kNetHeaderSize); }
  TBytes SlotBytes(int i) { return Slice(ReadAll(Net()), size_t(NetSlotOffset(i)), kNetSlotSize); }
  // Polls up to 2000 times, 1 ms apart, for a header another process writes in its own time; false
  // if it never appears.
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

TEST_F(LockProcessTest, TwoReadersThenAWriter) {
  // The writer's name holds the single Windows-1252 byte 0xFC; NetHeader's fields are changes,
  // indexes, lock state, waiting, upgrades, slots, active.
  LockSession r1(Table(), 101, "reader1"), r2(Table(), 102, "reader2"),
      w(Table(), 103, "M\xFCller");
  ASSERT_EQ(r1.Ask("open"), "ok");
  ASSERT_EQ(r2.Ask("open"), "ok");
  ASSERT_EQ(w.Ask("open"), "ok");
  ASSERT_EQ(w.Ask("timing 4000 5"), "ok"); // waits also in the stress build
  EXPECT_EQ(Header(), NetHeader(0, 0, 0, 0, 0, 3, 3));
  EXPECT_EQ(r1.Ask("acquire 0 1 0"), "1");
  EXPECT_EQ(r2.Ask("acquire 0 1 0"), "1");
  EXPECT_EQ(Header(), NetHeader(0, 0, 2, 0, 0, 3, 3));

  // Send without Answer: the writer blocks, and the header and its slot (held 0, wanted 2) show it
  // waiting.
  w.Send("acquire 0 2 0");
  EXPECT_TRUE(HeaderBecomes(NetHeader(0, 0, 2, 1, 0, 3, 3)));
  EXPECT_EQ(SlotBytes(2), NetSlot(103, "M\xFCller", 0, 2, 0));
  // A reader gives its lock up only because someone waits.
  EXPECT_EQ(r1.Ask("releaseifwaited 1 0"), "1");
  EXPECT_EQ(Header(), NetHeader(0, 0, 1, 1, 0, 3, 3));
  EXPECT_EQ(r2.Ask("release 1 0"), "ok");
  // The writer's answer arrives only after the last reader releases; lock state -1 marks its write
  // lock.
  EXPECT_EQ(w.Answer(), "1");
  EXPECT_EQ(Header(), NetHeader(0, 0, -1, 0, 0, 3, 3));
  EXPECT_EQ(SlotBytes(2), NetSlot(103, "M\xFCller", 2, 0, 0));
  // The usage answer writes the byte 0xFC as a backslash escape.
  EXPECT_EQ(r1.Ask("usage"), "3 -1 reader1:0 reader2:0 M\\xFCller:-1");

  // The writer's release is a change the readers see at their next look.
  EXPECT_EQ(r1.Ask("haschanged"), "0 0 0");
  EXPECT_EQ(w.Ask("indexcount 2"), "ok");
  EXPECT_EQ(w.Ask("release 2 0"), "ok");
  EXPECT_EQ(Header(), NetHeader(1, 2, 0, 0, 0, 3, 3));
  // The first field flags a change this session has not seen; the writer made it and sees 0, while
  // both read counter 1 and 2 indexes.
  EXPECT_EQ(r1.Ask("haschanged"), "1 1 2");
  EXPECT_EQ(w.Ask("haschanged"), "0 1 2");
}

TEST_F(LockProcessTest, KilledWriterIsDetectedAndItsLockReleased) {
  TZrvLockFile mine(FFs, 1, "survivor");
  std::vector<TZrvDeadSessions> dead;
  mine.SetDeadSessionsCallback([&](const TZrvDeadSessions& d) { dead.push_back(d); });
  mine.OpenLockFile(Table(), false);
  LockSession victim(Table(), 2, "victim");
  ASSERT_EQ(victim.Ask("open"), "ok");
  ASSERT_EQ(victim.Ask("acquire 0 2 0"), "1");
  ASSERT_EQ(victim.Ask("lockrecord 7"), "1");
  // While the victim lives, neither the table nor record 7 can be had here.
  EXPECT_FALSE(mine.AcquireTableLock(TZrvLockMode::None, TZrvLockMode::Read, true));
  EXPECT_FALSE(mine.LockRecord(7));
  victim.Kill();

  const auto start = std::chrono::steady_clock::now();
  // The killed session must be found in under 2 s: one callback, its slot zeroed, slots down to 2
  // and active to 1, and its write lock counted as one change.
  ASSERT_TRUE(mine.AcquireTableLock(TZrvLockMode::None, TZrvLockMode::Write, false));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(2));
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_TRUE(dead[0].HeldWriteLock);
  EXPECT_EQ(SlotBytes(1), TBytes(kNetSlotSize, 0));
  // One change for the dead writer; this session has not seen it yet.
  EXPECT_EQ(Header(), NetHeader(1, 0, -1, 0, 0, 2, 1));
  uint64_t counter;
  int indexes;
  EXPECT_TRUE(mine.HasChanged(counter, indexes));
  EXPECT_TRUE(mine.LockRecord(7));
}

TEST_F(LockProcessTest, RecordLockConflictUntilTheHolderUnlocks) {
  LockSession other(Table(), 2, "other");
  ASSERT_EQ(other.Ask("open"), "ok");
  ASSERT_EQ(other.Ask("lockrecord 5"), "1");
  TZrvLockFile mine(FFs, 1, "me");
  mine.OpenLockFile(Table(), false);
  // A failed record lock leaves this slot's record at 0.
  EXPECT_FALSE(mine.LockRecord(5));
  EXPECT_EQ(SlotBytes(1), NetSlot(1, "me", 0, 0, 0));
  ASSERT_EQ(other.Ask("unlockrecord"), "ok");
  EXPECT_TRUE(mine.LockRecord(5));
  EXPECT_EQ(other.Ask("lockrecord 5"), "0");
  EXPECT_EQ(SlotBytes(1), NetSlot(1, "me", 0, 0, 5));
}

TEST_F(LockProcessTest, MovesReachTheOtherProcess) {
  LockSession other(Table(), 2, "other");
  ASSERT_EQ(other.Ask("open"), "ok");
  TZrvLockFile mine(FFs, 1, "me");
  mine.OpenLockFile(Table(), false);
  // Record 3 of 10 deleted here: the last row takes its number.
  mine.AppendMove(10, 3);
  // The move comes back to the other session with its two numbers in reverse order and only once;
  // this session's ReadMove gets the other's move, not its own.
  EXPECT_EQ(other.Ask("readmove"), "3 10");
  EXPECT_EQ(other.Ask("readmove"), "none");
  ASSERT_EQ(other.Ask("appendmove 9 1"), "ok");
  int32_t n = 0, o = 0;
  ASSERT_TRUE(mine.ReadMove(n, o));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(o, 9);
  // The last one out removes both files, whoever it is.
  mine.CloseLockFile();
  ASSERT_EQ(other.Ask("close"), "ok");
  EXPECT_FALSE(FFs.FileExists(Net()));
  EXPECT_FALSE(FFs.FileExists(FDir.File("Stock.mov")));
}

} // namespace
} // namespace zarvo
