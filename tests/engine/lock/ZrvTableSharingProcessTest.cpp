// Tables shared by several processes through their lock file: children run
// one engine session each (zrvlock table), the test looks at the net file's
// bytes between the steps and drives sessions of its own.
#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/lock/ZrvLockFile.h"
#include "engine/session/ZrvLocalSession.h"
#include "storage/ZrvPageManager.h"
#include "tests/engine/lock/LockTestSupport.h"
#include "tests/support/TestPaths.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace zarvo::test {
namespace {

using TClock = std::chrono::steady_clock;

int64_t MillisecondsSince(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

class TableSharingProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    TZrvLocalSession creator(FManager);
    creator.Initialise(1);
    ASSERT_EQ(creator.CreateDatabase(false, Database(), {}, 0, false), 0);
    ASSERT_EQ(creator.OpenDatabase(Database(), {}), 0);
    TZrvTableSpec spec;
    spec.Level = 5;
    spec.Columns = {{u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0},
                    {u"Name", TZrvColumnKind::String, u"", u"", 30, kDfNullable},
                    {u"Age", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable},
                    {u"Note", TZrvColumnKind::Memo, u"", u"", 0, kDfNullable}};
    ASSERT_EQ(creator.CreateTable("People", {}, spec), 0) << creator.Services().LastErrorMessage();
  }

  std::string Database() const { return FDir.File("db"); }
  std::string Net() const { return Database() + "/People.net"; }
  TBytes Header() { return Slice(ReadAll(Net()), 0, kNetHeaderSize); }
  TBytes SlotBytes(int i) { return Slice(ReadAll(Net()), size_t(NetSlotOffset(i)), kNetSlotSize); }
  // A slot's bytes with its owner id (the session's random connection id)
  // checked for nonzero and then zeroed.
  TBytes SlotWithoutOwner(int i) {
    TBytes slot = SlotBytes(i);
    if (slot.size() != size_t(kNetSlotSize)) return slot;
    EXPECT_NE(slot[0] | slot[1] | slot[2] | slot[3], 0) << "slot " << i << " has no owner";
    std::fill(slot.begin(), slot.begin() + 4, 0);
    return slot;
  }
  LockSession Child(const std::string& user) {
    return LockSession({"table", Database(), "People", user});
  }

  TempDir FDir;
  TZrvPageManager FManager;
};

// The index count of People in the net file: its record-id index.
constexpr int kIndexes = 1;

TEST_F(TableSharingProcessTest, TwoWritersAndAReaderShareOneTable) {
  LockSession alice = Child("alice"), bob = Child("bob");
  // The open read the table and keeps its read lock.
  ASSERT_EQ(alice.Ask("open"), "1");
  EXPECT_EQ(Header(), NetHeader(0, kIndexes, 1, 0, 0, 1, 1));
  EXPECT_EQ(SlotWithoutOwner(0), NetSlot(0, "alice", 1, 0, 0));

  // Alice writes and keeps the write lock after the call.
  ASSERT_EQ(alice.Ask("append Ada 36"), "1");
  EXPECT_EQ(Header(), NetHeader(0, kIndexes, -1, 0, 0, 1, 1));
  EXPECT_EQ(SlotWithoutOwner(0), NetSlot(0, "alice", 2, 0, 0));

  // Bob's read waits until Alice's idle release lets the lock go; the
  // release counts as a change, which Bob reads the row through.
  ASSERT_EQ(bob.Ask("open"), "1");
  const auto start = TClock::now();
  EXPECT_EQ(bob.Ask("names"), "Ada");
  EXPECT_LT(MillisecondsSince(start), 1000);
  EXPECT_EQ(Header(), NetHeader(1, kIndexes, 1, 0, 0, 2, 2));
  EXPECT_EQ(SlotWithoutOwner(0), NetSlot(0, "alice", 0, 0, 0));
  EXPECT_EQ(SlotWithoutOwner(1), NetSlot(0, "bob", 1, 0, 0));

  // Bob writes too; a third process opens read-only and sees both rows.
  EXPECT_EQ(bob.Ask("append Bob 7"), "2");
  EXPECT_EQ(alice.Ask("names"), "Ada,Bob");
  EXPECT_EQ(alice.Ask("append Cy 3"), "3");
  LockSession reader = Child("reader");
  ASSERT_EQ(reader.Ask("open read"), "1");
  EXPECT_EQ(reader.Ask("names"), "Ada,Bob,Cy");
  EXPECT_EQ(reader.Ask("usage").substr(0, 2), "3 ") << "three active sessions";
  EXPECT_EQ(reader.Ask("append Dee 1").substr(0, 6), "error ");

  // Who holds what: Bob holds the write lock in an explicit lock.
  EXPECT_EQ(bob.Ask("writelock"), "0");
  const std::string usage = alice.Ask("usage");
  EXPECT_NE(usage.find("bob:-1:0"), std::string::npos) << usage;
  EXPECT_EQ(alice.Ask("trywritelock"), "error " + std::to_string(kZrvErrTableLocked));
  EXPECT_EQ(bob.Ask("writeunlock"), "0");
  EXPECT_EQ(alice.Ask("append Dee 4"), "4");

  // The last session to close deletes the lock files.
  EXPECT_EQ(alice.Ask("quit"), "ok");
  EXPECT_EQ(bob.Ask("quit"), "ok");
  EXPECT_EQ(reader.Ask("quit"), "ok");
  EXPECT_NE(access(Net().c_str(), F_OK), 0);
  EXPECT_NE(access((Database() + "/People.mov").c_str(), F_OK), 0);
}

TEST_F(TableSharingProcessTest, AKilledWriterIsClearedAndItsRowsStay) {
  LockSession victim = Child("victim"), survivor = Child("survivor");
  ASSERT_EQ(victim.Ask("open"), "1");
  ASSERT_EQ(survivor.Ask("open"), "1");
  ASSERT_EQ(victim.Ask("append Ada 1"), "1");
  ASSERT_EQ(victim.Ask("append Bob 2"), "2");
  // Killed in the middle of an explicit write lock.
  ASSERT_EQ(victim.Ask("writelock"), "0");
  victim.Kill();

  const auto start = TClock::now();
  EXPECT_EQ(survivor.Ask("names"), "Ada,Bob");
  EXPECT_LT(MillisecondsSince(start), 2000);
  EXPECT_EQ(SlotBytes(0), TBytes(kNetSlotSize, 0)) << "the dead session's slot is cleared";
  // The repair took the write lock, and the survivor keeps it.
  EXPECT_EQ(survivor.Ask("usage").substr(0, 4), "1 -1");
  // The survivor repaired the table (it rebuilt the indexes) and writes on.
  EXPECT_EQ(survivor.Ask("append Cy 3"), "3");
  EXPECT_EQ(survivor.Ask("quit"), "ok");

  // Everything posted is there for the next opener, the indexes agree.
  TZrvLocalSession check(FManager);
  check.Initialise(3);
  ASSERT_EQ(check.OpenDatabase(Database(), {}), 0);
  const int number = check.OpenTable("People", {});
  ASSERT_GT(number, 0) << check.Services().LastErrorMessage();
  EXPECT_EQ(check.Relation(number)->GetRecordCount(), 3);
}

// The survivor's caches date from before the victim's rows: the repair after
// the victim's death must work on the files as they are now. Done on the
// stale block count, it emptied the memo file's free chain below the
// victim's blocks and the next value overwrote the victim's notes.
TEST_F(TableSharingProcessTest, ARepairAfterAKilledWriterWorksOnTheFilesAsTheyAreNow) {
  LockSession victim = Child("victim"), survivor = Child("survivor");
  ASSERT_EQ(survivor.Ask("open"), "1");
  ASSERT_EQ(survivor.Ask("count"), "0");
  ASSERT_EQ(victim.Ask("open"), "1");
  ASSERT_EQ(victim.Ask("appendnote Ada 1"), "1");
  ASSERT_EQ(victim.Ask("appendnote Bob 2"), "2");
  ASSERT_EQ(victim.Ask("writelock"), "0");
  victim.Kill();

  EXPECT_EQ(survivor.Ask("appendnote Cy 3"), "3");
  EXPECT_EQ(survivor.Ask("names"), "Ada,Bob,Cy");
  EXPECT_EQ(survivor.Ask("quit"), "ok");

  TZrvLocalSession check(FManager);
  check.Initialise(3);
  ASSERT_EQ(check.OpenDatabase(Database(), {}), 0);
  const int number = check.OpenTable("People", {});
  ASSERT_GT(number, 0) << check.Services().LastErrorMessage();
  TZrvRelation& table = *check.Relation(number);
  ASSERT_EQ(table.GetRecordCount(), 3);
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  for (int32_t r = 1; r <= 3; ++r) {
    ASSERT_EQ(table.ReadRecord(r, row.data()), 0);
    std::string name;
    table.GetString(row.data(), 2, name);
    int64_t address = 0;
    table.GetInteger(row.data(), 4, address);
    std::string note;
    ASSERT_EQ(table.ReadMemo(4, int32_t(address), note, 0, -1), 0)
        << name << ": " << check.Services().LastErrorMessage();
    std::string expected;
    for (int i = 0; i < 100; ++i)
      expected += name;
    EXPECT_EQ(note, expected) << "the note of " << name;
  }
}

// A reader that finds a writer dead cannot repair the table; it leaves the
// repair flag in the change mark (byte 5). A writer that opens after that
// clean-up, while another writer still holds the mark, must repair before
// its first change, though nothing changed since it read the table.
TEST_F(TableSharingProcessTest, AWriterOpenedAfterAReaderFoundTheDeadRepairsFirst) {
  LockSession victim = Child("victim"), idle = Child("idle"), reader = Child("reader");
  ASSERT_EQ(idle.Ask("open"), "1");
  ASSERT_EQ(idle.Ask("appendnote Ada 1"), "1");
  ASSERT_EQ(victim.Ask("open"), "1");
  ASSERT_EQ(victim.Ask("appendnote Bob 2"), "2");
  ASSERT_EQ(victim.Ask("writelock"), "0");
  victim.Kill();
  ASSERT_EQ(reader.Ask("open read"), "1");
  EXPECT_EQ(reader.Ask("names"), "Ada,Bob");
  const std::string mark = Database() + "/People.jnl";
  ASSERT_EQ(Slice(ReadAll(mark), 5, 1), TBytes{1}) << "the reader flags the repair";

  LockSession late = Child("late");
  ASSERT_EQ(late.Ask("open"), "1");
  EXPECT_EQ(late.Ask("appendnote Cy 3"), "3");
  EXPECT_EQ(Slice(ReadAll(mark), 5, 1), TBytes{0}) << "the late writer repaired first";
  EXPECT_EQ(idle.Ask("names"), "Ada,Bob,Cy");
}

TEST_F(TableSharingProcessTest, ARecordLockIsRefusedAfterTheWaitAndGrantedOnceFree) {
  LockSession holder = Child("holder"), other = Child("other");
  ASSERT_EQ(holder.Ask("open"), "1");
  ASSERT_EQ(other.Ask("open"), "1");
  ASSERT_EQ(holder.Ask("append Ada 1"), "1");
  ASSERT_EQ(holder.Ask("lockrecord 1"), "0");
  EXPECT_EQ(SlotWithoutOwner(0), NetSlot(0, "holder", 2, 0, 1));

  const auto start = TClock::now();
  EXPECT_EQ(other.Ask("lockrecord 1"), "error " + std::to_string(kZrvErrRecordLocked));
  // 99 tries 20 ms apart.
  EXPECT_GE(MillisecondsSince(start), 1900);
  EXPECT_EQ(other.Ask("lockrecord 2"), "0") << "another record is free";
  EXPECT_EQ(other.Ask("unlockrecord 2"), "ok");
  EXPECT_EQ(holder.Ask("unlockrecord 1"), "ok");
  EXPECT_EQ(other.Ask("lockrecord 1"), "0");
}

TEST_F(TableSharingProcessTest, ADenseDeleteRenumbersRowsForTheOtherProcess) {
  LockSession writer = Child("writer"), reader = Child("reader");
  ASSERT_EQ(writer.Ask("open"), "1");
  ASSERT_EQ(reader.Ask("open read"), "1");
  for (const char* name : {"Ada", "Bob", "Cy"})
    ASSERT_GT(std::stoi(writer.Ask(std::string("append ") + name + " 1")), 0);
  EXPECT_EQ(reader.Ask("names"), "Ada,Bob,Cy");
  // Deleting row 1 moves row 3 into it; the journal says so.
  EXPECT_EQ(writer.Ask("delete 1"), "0");
  EXPECT_EQ(reader.Ask("names"), "Cy,Bob");
  TBytes entry;
  Le(entry, 1, 4);
  Le(entry, 3, 4);
  EXPECT_EQ(ReadAll(Database() + "/People.mov"), entry);
}

TEST_F(TableSharingProcessTest, AForeignLockFileIsRefusedAndLeftAsItIs) {
  TBytes foreign(kNetHeaderSize + kNetSlotSize, 0x5A);
  WriteAll(Net(), foreign);
  LockSession child = Child("late");
  EXPECT_EQ(child.Ask("open"), "error " + std::to_string(kZrvErrInvalidLockFile));
  EXPECT_EQ(ReadAll(Net()), foreign);
}

// Two sessions of one process meet exactly as two processes do.
TEST_F(TableSharingProcessTest, TwoSessionsOfOneProcessConflictLikeTwoProcesses) {
  TZrvLocalSession first(FManager), second(FManager);
  first.Initialise(1);
  second.Initialise(2);
  ASSERT_EQ(first.OpenDatabase(Database(), {}), 0);
  ASSERT_EQ(second.OpenDatabase(Database(), {}), 0);
  const int a = first.OpenTable("People", {});
  const int b = second.OpenTable("People", {});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0) << second.Services().LastErrorMessage();
  TZrvRelation& mine = *first.Relation(a);
  TZrvRelation& theirs = *second.Relation(b);

  ASSERT_EQ(mine.WriteLock(), 0);
  EXPECT_EQ(theirs.TryReadLock(), -kZrvErrTableLocked);
  EXPECT_EQ(theirs.TryExclusiveLock(), -kZrvErrTableLocked);
  ASSERT_EQ(mine.WriteUnlock(), 0);
  // The kept write lock goes at the idle release once the other waits.
  ASSERT_EQ(theirs.WriteLock(), 0);
  ASSERT_EQ(theirs.WriteUnlock(), 0);

  ASSERT_EQ(theirs.LockRecord(1, nullptr), 0);
  EXPECT_EQ(mine.LockRecord(1, nullptr), -kZrvErrRecordLocked);
  theirs.UnlockRecord(1);
  EXPECT_EQ(mine.LockRecord(1, nullptr), 0);
  mine.UnlockRecord(1);

  // A process outside sees both sessions.
  LockSession child = Child("outside");
  ASSERT_EQ(child.Ask("open read"), "1");
  EXPECT_EQ(child.Ask("usage").substr(0, 2), "3 ");
}

} // namespace
} // namespace zarvo::test
