// Transactions of a table: rollback gives back inserts, changes (with their
// memo values) and deletes with the record numbers they had; commit keeps
// them and leaves no log; a writer killed at any write inside the
// transaction, its commit or its rollback, and a machine crash that loses
// every write since the last sync, leave the table either as it was before
// the transaction or with the whole transaction (only once commit returned:
// always the latter), with its indexes in step and every memo chain whole.
#include "engine/ZrvTableTransaction.h"

#include "engine/ZrvLargeObjectList.h"
#include "engine/blob/ZrvTableLargeObjects.h"
#include "engine/lock/ZrvCommitRecord.h"
#include "engine/lock/ZrvRedoLog.h"
#include "tests/engine/index/IndexTestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo::test {
namespace {

constexpr int kId = 1;
constexpr int kName = 2;
constexpr int kNote = 3;
constexpr uint16_t kShared = kZrvRightsWrite;
constexpr uint16_t kReadOnly = 0;
constexpr const char* kLogPath = "/db/t.tra";

struct TRow {
  int64_t Id;
  std::string Name;
  std::string Note;
  friend bool operator==(const TRow&, const TRow&) = default;
};

std::ostream& operator<<(std::ostream& out, const TRow& row) {
  return out << "{" << row.Id << ", " << row.Name << ", " << row.Note.size() << " note bytes}";
}

std::string Note(int n) {
  return std::string(size_t(200 + 131 * n), char('a' + n % 26));
}

class TableTransaction : public IndexedTableTest {
public:
  std::shared_ptr<TZrvTransaction> Transaction = std::make_shared<TZrvTransaction>();

  TZrvTableParts AllParts() {
    TZrvTableParts parts = Parts();
    parts.LargeObjects = std::make_unique<TZrvTableLargeObjects>(Fs, Manager, 1);
    parts.RedoLog = NewTableRedoLog(Transaction);
    return parts;
  }

  // Everything is synced when `sync` is set.
  void CreatePeople(uint16_t rights, bool sync = false) {
    {
      TZrvTable table(Fs, Manager);
      table.SetSyncOnFlush(sync);
      table.SetPath(Path);
      table.SetServices(&Services);
      table.SetParts(AllParts());
      TZrvDataFile1& file = table.DataFile();
      file.SetLevel(5);
      file.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
      file.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 20, kDfNullable);
      file.AddColumn(u"Note", TZrvColumnKind::Memo, u"", u"", 0, kDfNullable);
      ASSERT_EQ(table.Create({}, {}), 0) << LastError();
    }
    ASSERT_EQ(OpenPeople(kZrvRightsEngineTable, sync), 0);
    ASSERT_EQ(Table->CreateIndex("byName", "Name", false), 0) << LastError();
    ASSERT_EQ(OpenPeople(rights, sync), 0);
    for (int n = 1; n <= 5; ++n)
      ASSERT_GT(Insert("Person" + std::to_string(n), Note(n + 10)), 0);
    ASSERT_EQ(Table->Flush(false), 0);
  }

  // `fresh`: with a new transaction object (else the one of the other table).
  int16_t OpenPeople(uint16_t rights = kShared, bool sync = false, bool fresh = true) {
    Table.reset();
    if (fresh) Transaction = std::make_shared<TZrvTransaction>();
    Table = std::make_unique<TZrvTable>(Fs, Manager);
    Table->SetPath(Path);
    Table->SetRights(rights);
    Table->SetServices(&Services);
    Table->SetParts(AllParts());
    Table->SetSyncOnFlush(sync);
    return Table->Open(false);
  }

  int32_t Insert(const std::string& name, const std::string& note) {
    std::vector<uint8_t> row(size_t(Table->GetRecordSize()));
    // Fails while the file system is dead (the AutoInc counter is written).
    if (const int16_t status = Table->InitRecord(row.data()); status < 0) return status;
    Table->PutString(row.data(), kName, name);
    TZrvLargeObjectList values;
    values.SetText(kNote, note);
    return Table->InsertRecord(row.data(), &values);
  }

  int16_t Update(int32_t record, const std::string& name, const std::string& note) {
    std::vector<uint8_t> row = Read(record);
    Table->PutString(row.data(), kName, name);
    TZrvLargeObjectList values;
    values.SetText(kNote, note);
    return Table->UpdateRecord(row.data(), nullptr, record, &values);
  }

  std::vector<TRow> Rows() {
    std::vector<TRow> rows;
    for (int32_t r = 1; r <= Table->GetRecordCount(); ++r) {
      const std::vector<uint8_t> row = Read(r);
      TRow out{};
      Table->GetInteger(row.data(), kId, out.Id);
      Table->GetString(row.data(), kName, out.Name);
      int64_t address = 0;
      Table->GetInteger(row.data(), kNote, address);
      if (address != 0) {
        EXPECT_EQ(Table->ReadMemo(kNote, int32_t(address), out.Note, 0, -1), 0)
            << "record " << r << ": its memo chain is broken";
      }
      rows.push_back(out);
    }
    return rows;
  }

  void Wipe() {
    Table.reset();
    Other.reset();
    DeleteFilesIn("/db");
  }

  void DeleteFilesIn(const std::string& dir) {
    std::vector<std::string> names;
    TqvSearchRec rec;
    if (Memory.FindFirst(dir + "/*", 0, rec)) {
      do
        names.push_back(dir + "/" + rec.Name);
      while (Memory.FindNext(rec));
    }
    Memory.FindClose(rec);
    for (const std::string& name : names)
      Memory.DeleteFile(name);
  }

  // The process dies: nothing it still holds reaches the files.
  void Die() {
    Fs.DieAfter(0);
    Table.reset();
    Other.reset();
    Fs.Revive();
  }

  // A second table "/db/u.dat" of the same shape: the helpers act on it
  // inside OnOther.
  std::unique_ptr<TZrvTable> Other;
  TZrvTableIndexes* OtherIndexes = nullptr;
  std::string Path = kPath;
  std::string OtherPath = "/db/u.dat";

  template <typename Body> auto OnOther(Body body) {
    struct TSwap {
      TableTransaction& T;
      explicit TSwap(TableTransaction& t) : T(t) { Swap(); }
      ~TSwap() { Swap(); }
      void Swap() {
        std::swap(T.Table, T.Other);
        std::swap(T.Indexes, T.OtherIndexes);
        std::swap(T.Path, T.OtherPath);
      }
    } swap(*this);
    return body();
  }

  std::vector<std::string> Files(const std::string& pattern, const std::string& dir = "/db") {
    std::vector<std::string> names;
    TqvSearchRec rec;
    if (Memory.FindFirst(dir + "/" + pattern, 0, rec)) {
      do
        names.push_back(rec.Name);
      while (Memory.FindNext(rec));
    }
    Memory.FindClose(rec);
    return names;
  }

  // Inserts, changes with new memo values, a delete that moves the last row
  // into the gap, a delete of the last row, a change of a row inserted in
  // the transaction and one of the moved row.
  int Workload() {
    if (Insert("Walter", Note(1)) <= 0) return -1;
    if (Update(2, "Bea", Note(2)) != 0) return -2;
    if (Table->DeleteRecord(nullptr, 2) != 0) return -3; // row 6 moves to 2
    if (Insert("Xaver", Note(3)) <= 0) return -4;
    if (Table->DeleteRecord(nullptr, Table->GetRecordCount()) != 0) return -5;
    if (Update(2, "Aaron", Note(4)) != 0) return -6;
    if (Table->DeleteRecord(nullptr, 1) != 0) return -7;
    return 0;
  }
  // A delete that moves the last row into the gap, and nothing after it
  // that overwrites the last row's place.
  int MoveThenChange() {
    if (Table->DeleteRecord(nullptr, 2) != 0) return -1;
    if (Update(3, "Cleo", Note(5)) != 0) return -2;
    return 0;
  }
};

TEST_F(TableTransaction, RollbackGivesBackEveryChangeWithItsRecordNumberAndMemo) {
  for (const uint16_t rights : {kShared, kZrvRightsEngineTable}) {
    SCOPED_TRACE(rights == kShared ? "shared" : "exclusive");
    Wipe();
    CreatePeople(rights);
    const std::vector<TRow> before = Rows();
    ASSERT_TRUE(Transaction->Start());
    EXPECT_FALSE(Transaction->Start()) << "one transaction at a time";
    ASSERT_EQ(Workload(), 0) << LastError();
    EXPECT_TRUE(Memory.FileExists(kLogPath));
    EXPECT_NE(Rows(), before);
    ASSERT_EQ(Transaction->End(false), 0) << LastError();
    EXPECT_EQ(Rows(), before);
    EXPECT_FALSE(Memory.FileExists(kLogPath));
    EXPECT_TRUE(InStep("sys_Inr"));
    EXPECT_TRUE(InStep("byName"));
    // The table works on and keeps what it is told afterwards.
    ASSERT_EQ(Insert("After", Note(9)), 6);
    ASSERT_EQ(OpenPeople(rights), 0);
    EXPECT_EQ(Rows().size(), 6u);
  }
}

TEST_F(TableTransaction, DeletingRecordTwoOfFiveAndRollingBackRestoresBothPlaces) {
  CreatePeople(kShared);
  const std::vector<TRow> before = Rows();
  ASSERT_TRUE(Transaction->Start());
  ASSERT_EQ(Table->DeleteRecord(nullptr, 2), 0);
  EXPECT_EQ(Rows()[1].Name, "Person5");
  ASSERT_EQ(Transaction->End(false), 0);
  EXPECT_EQ(Rows(), before);
}

// The previous values of each change are gathered in storage the table
// reuses: a row without a memo logged after one with a memo gets none back.
TEST_F(TableTransaction, RollbackGivesARowWithoutAMemoNoneOfAnotherRowsMemo) {
  CreatePeople(kShared);
  ASSERT_EQ(Update(3, "Blank", ""), 0) << LastError();
  const std::vector<TRow> before = Rows();
  ASSERT_TRUE(before[2].Note.empty());
  ASSERT_TRUE(Transaction->Start());
  ASSERT_EQ(Update(2, "Bea", Note(2)), 0) << LastError();
  ASSERT_EQ(Update(3, "Cleo", Note(3)), 0) << LastError();
  ASSERT_EQ(Table->DeleteRecord(nullptr, 1), 0) << LastError(); // row 5 moves to 1
  ASSERT_EQ(Transaction->End(false), 0) << LastError();
  EXPECT_EQ(Rows(), before);
}

TEST_F(TableTransaction, CommitKeepsTheChangesLeavesNoLogAndSurvivesAMachineCrash) {
  CreatePeople(kShared);
  ASSERT_TRUE(Transaction->Start());
  ASSERT_EQ(Workload(), 0) << LastError();
  const std::vector<TRow> after = Rows();
  ASSERT_EQ(Transaction->End(true), 0) << LastError();
  EXPECT_FALSE(Memory.FileExists(kLogPath));
  EXPECT_FALSE(Transaction->Running());
  Fs.Crash(); // every write since the last sync is lost
  Table.reset();
  ASSERT_EQ(OpenPeople(), 0) << LastError();
  EXPECT_EQ(Rows(), after);
  EXPECT_TRUE(InStep("sys_Inr"));
  EXPECT_TRUE(InStep("byName"));
}

TEST_F(TableTransaction, EmptyingIsRefusedInsideATransaction) {
  CreatePeople(kZrvRightsEngineTable);
  ASSERT_TRUE(Transaction->Start());
  EXPECT_EQ(Table->Empty(), -kZrvErrTransactionRunning);
  ASSERT_EQ(Transaction->End(true), 0);
  EXPECT_EQ(Rows().size(), 5u);
}

// A writer killed at each of its file writes in turn (kill -9: the
// operating system keeps what was written): inside the transaction, inside
// commit and inside rollback. The next open rolls back whatever log is left.
TEST_F(TableTransaction, AWriterKilledAtAnyWriteLeavesAllOrNothing) {
  for (const bool moveOnly : {false, true})
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(std::string(commit ? "commit" : "rollback") + (moveOnly ? ", a move" : ""));
      const auto work = [&] { return moveOnly ? MoveThenChange() : Workload(); };
      const auto prepare = [&] {
        Wipe();
        CreatePeople(kShared);
        // With the move: enough rows that the last one lies in another page
        // of the data file than row 2 and the header.
        for (int i = 0; moveOnly && i < 400; ++i)
          ASSERT_GT(Insert("Pad" + std::to_string(i), "p" + std::to_string(i)), 0);
      };
      prepare();
      const std::vector<TRow> before = Rows();
      const int start = Fs.Changes();
      ASSERT_TRUE(Transaction->Start());
      ASSERT_EQ(work(), 0);
      const std::vector<TRow> after = Rows();
      ASSERT_EQ(Transaction->End(commit), 0);
      const int writes = Fs.Changes() - start;
      ASSERT_GT(writes, 20);

      for (int lives = 0; lives <= writes; ++lives) {
        SCOPED_TRACE("killed after " + std::to_string(lives) + " writes");
        prepare();
        Fs.DieAfter(lives);
        ASSERT_TRUE(Transaction->Start());
        const bool worked = work() == 0;
        const bool ended = worked && Transaction->End(commit) == 0;
        Die();
        Services.Errors.clear();
        ASSERT_EQ(OpenPeople(), 0) << LastError();
        const std::vector<TRow> rows = Rows();
        if (ended && commit)
          EXPECT_EQ(rows, after);
        else if (!commit)
          EXPECT_EQ(rows, before);
        else
          EXPECT_TRUE(rows == before || rows == after) << ::testing::PrintToString(rows);
        EXPECT_FALSE(Memory.FileExists(kLogPath));
        EXPECT_TRUE(InStep("sys_Inr"));
        EXPECT_TRUE(InStep("byName"));
        ASSERT_GT(Insert("Later", Note(8)), 0) << LastError();
        EXPECT_TRUE(InStep("byName"));
        // The blocks the new memo took were free: no row kept by the recovery
        // still used them.
        std::vector<TRow> later = Rows();
        later.pop_back();
        EXPECT_EQ(later, rows);
      }
    }
}

// A machine crash (every write since the last sync lost) at each write of a
// transaction and its commit: what commit reported stays; nothing else of
// the transaction is ever seen.
TEST_F(TableTransaction, AMachineCrashAtAnyWriteKeepsWhatCommitReported) {
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "flush on write" : "plain");
    const auto prepare = [&] {
      Wipe();
      CreatePeople(kShared, true);
      ASSERT_EQ(Table->Close(), 0);
      Fs.Crash(); // keeps only what was synced
      ASSERT_EQ(OpenPeople(kShared, sync), 0) << LastError();
    };
    prepare();
    const std::vector<TRow> before = Rows();
    const int start = Fs.Changes();
    ASSERT_TRUE(Transaction->Start());
    ASSERT_EQ(Workload(), 0);
    const std::vector<TRow> after = Rows();
    ASSERT_EQ(Transaction->End(true), 0);
    const int writes = Fs.Changes() - start;

    for (int lives = 0; lives <= writes; ++lives) {
      SCOPED_TRACE("crashed after " + std::to_string(lives) + " writes");
      prepare();
      Fs.DieAfter(lives);
      ASSERT_TRUE(Transaction->Start());
      const bool committed = Workload() == 0 && Transaction->End(true) == 0;
      Fs.Crash();
      Die();
      Services.Errors.clear();
      ASSERT_EQ(OpenPeople(kShared, sync), 0) << LastError();
      const std::vector<TRow> rows = Rows();
      if (committed)
        EXPECT_EQ(rows, after);
      else
        EXPECT_TRUE(rows == before || rows == after) << ::testing::PrintToString(rows);
      EXPECT_TRUE(InStep("sys_Inr"));
      EXPECT_TRUE(InStep("byName"));
    }
  }
}

// A transaction over two tables, in one directory or in two, its process
// killed (or the machine crashed) at each of its writes in turn, and the
// tables opened again in either order: both tables keep it or neither
// does, and once commit returned both keep it. Nothing is left behind.
TEST_F(TableTransaction, ACommitOverTwoTablesIsKeptInBothOrInNeither) {
  Memory.CreateDir("/db2");
  struct TCase {
    const char* What;
    const char* OtherPath;
    bool OtherFirst; // the other table is opened first after the crash
  };
  const TCase cases[] = {
      {"one directory", "/db/u.dat", false},
      {"two directories", "/db2/u.dat", false},
      {"two directories, the other opened first", "/db2/u.dat", true},
  };
  const auto state = [&] { return std::make_pair(Rows(), OnOther([&] { return Rows(); })); };
  const auto work = [&] { return Workload() == 0 && OnOther([&] { return Workload(); }) == 0; };
  for (const TCase& c : cases)
    for (const bool machine : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (machine ? ", machine crash" : ", process killed"));
      OtherPath = c.OtherPath;
      const auto open = [&](bool otherFirst) {
        if (otherFirst) {
          ASSERT_EQ(OnOther([&] { return OpenPeople(); }), 0) << LastError();
          ASSERT_EQ(OpenPeople(kShared, false, false), 0) << LastError();
        } else {
          ASSERT_EQ(OpenPeople(), 0) << LastError();
          ASSERT_EQ(OnOther([&] { return OpenPeople(kShared, false, false); }), 0) << LastError();
        }
      };
      const auto prepare = [&] {
        Wipe();
        DeleteFilesIn("/db2");
        CreatePeople(kShared, true);
        OnOther([&] { CreatePeople(kShared, true); });
        Table.reset();
        Other.reset();
        Fs.Crash(); // keeps only what was synced
        open(false);
      };
      prepare();
      const auto before = state();
      const int start = Fs.Changes();
      ASSERT_TRUE(Transaction->Start());
      ASSERT_TRUE(work()) << LastError();
      const auto after = state();
      ASSERT_EQ(Transaction->End(true), 0) << LastError();
      const int writes = Fs.Changes() - start;
      EXPECT_TRUE(Files("*.cm*").empty());
      EXPECT_TRUE(Files("*.cm*", "/db2").empty());

      for (int lives = 0; lives <= writes; ++lives) {
        SCOPED_TRACE("stopped after " + std::to_string(lives) + " writes");
        prepare();
        Fs.DieAfter(lives);
        ASSERT_TRUE(Transaction->Start());
        const bool committed = work() && Transaction->End(true) == 0;
        if (machine) Fs.Crash();
        Die();
        Services.Errors.clear();
        open(c.OtherFirst);
        const auto found = state();
        if (committed)
          EXPECT_EQ(found, after);
        else
          EXPECT_TRUE(found == before || found == after)
              << ::testing::PrintToString(found.first) << ::testing::PrintToString(found.second);
        for (const std::string dir : {"/db", "/db2"}) {
          EXPECT_TRUE(Files("*.tra", dir).empty()) << dir;
          EXPECT_TRUE(Files("*.cm?", dir).empty()) << ::testing::PrintToString(Files("*", dir));
        }
        EXPECT_TRUE(InStep("byName"));
        EXPECT_TRUE(OnOther([&] { return bool(InStep("byName")); }));
      }
    }
}

// A log that cannot be written (a full disk) fails the call that needed it
// and the transaction: no commit, and the rollback gives back every change,
// also those whose entries never left memory (when even the rollback cannot
// write them), in this process and after a reopen.
TEST_F(TableTransaction, AFailedLogWriteFailsTheTransactionAndTheRollbackStillWorks) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit attempted" : "rollback, its write-out failing too");
    Wipe();
    CreatePeople(kShared);
    const std::vector<TRow> before = Rows();
    ASSERT_TRUE(Transaction->Start());
    ASSERT_EQ(Workload(), 0) << LastError(); // its last delete moves a row: log synced
    ASSERT_GT(Insert("Yves", Note(6)), 0);
    ASSERT_EQ(Update(2, "Zora", Note(7)), 0);
    ASSERT_EQ(Table->DeleteRecord(nullptr, Table->GetRecordCount()), 0);
    const std::vector<TRow> inside = Rows();
    // The delete that moves a row needs its entries in the file first.
    Fs.FailWrite(1, "*.tra");
    EXPECT_EQ(Table->DeleteRecord(nullptr, 1), -kZrvErrWrite);
    EXPECT_EQ(Rows(), inside);
    EXPECT_EQ(Insert("Refused", Note(9)), -kZrvErrWrite);
    if (commit) {
      EXPECT_EQ(Transaction->End(true), -kZrvErrWrite);
    } else {
      Fs.FailWrite(1, "*.tra");
      EXPECT_EQ(Transaction->End(false), 0) << LastError();
    }
    Fs.Disarm();
    EXPECT_FALSE(Transaction->Running());
    EXPECT_EQ(Rows(), before);
    EXPECT_FALSE(Memory.FileExists(kLogPath));
    ASSERT_EQ(OpenPeople(), 0) << LastError();
    EXPECT_EQ(Rows(), before);
    EXPECT_TRUE(InStep("byName"));
  }
}

// A transaction larger than the cache's write-back limit: its pages reach
// the files inside the transaction, each time after the log. A process
// killed, or a machine crashing, at any write keeps all or nothing.
TEST_F(TableTransaction, WriteBacksOfABigTransactionFollowTheLog) {
  Manager.SetCacheLimit(64 * 1024);
  const auto work = [&] {
    for (int i = 0; i < 120; ++i) {
      if (Insert("Bulk" + std::to_string(i), Note(i % 5)) <= 0) return false;
      if (i % 10 == 9 && Update(i / 10 + 1, "Upd" + std::to_string(i), Note(i % 3)) != 0)
        return false;
      if (i % 25 == 24 && Table->DeleteRecord(nullptr, Table->GetRecordCount()) != 0) return false;
    }
    return true;
  };
  for (const bool machine : {false, true}) {
    SCOPED_TRACE(machine ? "machine crash" : "process killed");
    const auto prepare = [&] {
      Wipe();
      CreatePeople(kShared, true);
      Table.reset();
      Fs.Crash(); // keeps only what was synced
      ASSERT_EQ(OpenPeople(), 0) << LastError();
    };
    prepare();
    const std::vector<TRow> before = Rows();
    const std::vector<uint8_t> file = Memory.Contents(Path);
    const int start = Fs.Changes();
    ASSERT_TRUE(Transaction->Start());
    ASSERT_TRUE(work()) << LastError();
    EXPECT_NE(Memory.Contents(Path), file) << "nothing was written back";
    const std::vector<TRow> after = Rows();
    ASSERT_EQ(Transaction->End(true), 0) << LastError();
    const int writes = Fs.Changes() - start;
    for (int lives = 0; lives <= writes; lives += 1 + writes / 40) {
      SCOPED_TRACE("stopped after " + std::to_string(lives) + " writes");
      prepare();
      Fs.DieAfter(lives);
      ASSERT_TRUE(Transaction->Start());
      const bool committed = work() && Transaction->End(true) == 0;
      if (machine) Fs.Crash();
      Die();
      Services.Errors.clear();
      ASSERT_EQ(OpenPeople(), 0) << LastError();
      const std::vector<TRow> rows = Rows();
      if (committed)
        EXPECT_EQ(rows, after);
      else
        EXPECT_TRUE(rows == before || rows == after) << ::testing::PrintToString(rows);
      EXPECT_FALSE(Memory.FileExists(kLogPath));
      EXPECT_TRUE(InStep("byName"));
    }
  }
  Manager.SetCacheLimit(kZrvDefaultCacheLimit);
}

// Tables of one transaction in two directories, a write of the commit
// failing (the other table's log, the link beside it, the deciding record):
// a failure before the decision fails the commit and neither table keeps
// the transaction; one after it leaves the other table's log, which the
// next open removes as committed. Commit never reports success for a
// transaction that is not whole, nor failure for one that stands.
TEST_F(TableTransaction, ACommitOverTwoDirectoriesIsWholeWhicheverWriteFails) {
  Memory.CreateDir("/db2");
  OtherPath = "/db2/u.dat";
  const auto state = [&] { return std::make_pair(Rows(), OnOther([&] { return Rows(); })); };
  const auto open = [&] {
    ASSERT_EQ(OpenPeople(), 0) << LastError();
    ASSERT_EQ(OnOther([&] { return OpenPeople(kShared, false, false); }), 0) << LastError();
  };
  bool leftOver = false;
  for (const char* mask : {"*u.tra", "*.cml*", "*.cmt*"})
    for (int n = 1; n <= 5; ++n) {
      SCOPED_TRACE(std::string("failing write ") + std::to_string(n) + " of " + mask);
      Wipe();
      DeleteFilesIn("/db2");
      CreatePeople(kShared);
      OnOther([&] { CreatePeople(kShared); });
      open();
      const auto before = state();
      ASSERT_TRUE(Transaction->Start());
      ASSERT_EQ(Workload(), 0) << LastError();
      ASSERT_EQ(OnOther([&] { return Workload(); }), 0) << LastError();
      const auto after = state();
      Fs.FailWrite(n, mask);
      const int16_t status = Transaction->End(true);
      Fs.Disarm();
      Table.reset();
      Other.reset();
      if (status == 0 && Memory.FileExists("/db2/u.tra")) leftOver = true;
      open();
      EXPECT_EQ(state(), status == 0 ? after : before) << "status " << status;
      EXPECT_TRUE(Files("*.tra", "/db2").empty());
      EXPECT_TRUE(Files("*.cm?").empty());
      EXPECT_TRUE(Files("*.cm?", "/db2").empty());
    }
  EXPECT_TRUE(leftOver) << "no failing write came after the decision";
}

// A deciding record (or a link) that cannot be read is never taken as an
// answer: each table whose log it may decide refuses to open with error 2
// naming it, and keeps its log; once the record reads again, both tables
// keep the transaction.
TEST_F(TableTransaction, ADamagedDecidingRecordKeepsTheLogsAndReportsError2) {
  Memory.CreateDir("/db2");
  OtherPath = "/db2/u.dat";
  const auto state = [&] { return std::make_pair(Rows(), OnOther([&] { return Rows(); })); };
  // Killed right after the decision: the record and both logs are there.
  std::string record;
  std::pair<std::vector<TRow>, std::vector<TRow>> after;
  for (int lives = 0; record.empty(); ++lives) {
    ASSERT_LT(lives, 1000) << "never decided";
    Wipe();
    DeleteFilesIn("/db2");
    CreatePeople(kShared);
    OnOther([&] { CreatePeople(kShared); });
    ASSERT_EQ(OpenPeople(), 0) << LastError();
    ASSERT_EQ(OnOther([&] { return OpenPeople(kShared, false, false); }), 0) << LastError();
    ASSERT_TRUE(Transaction->Start());
    ASSERT_EQ(Workload(), 0) << LastError();
    ASSERT_EQ(OnOther([&] { return Workload(); }), 0) << LastError();
    after = state();
    Fs.DieAfter(lives);
    Transaction->End(true);
    Die();
    if (Files("*.cmt").size() == 1 && Memory.FileExists("/db2/u.tra") &&
        Memory.FileExists(kLogPath))
      record = "/db/" + Files("*.cmt").front();
  }
  ASSERT_EQ(Files("*.cml", "/db2").size(), 1u);
  const std::string link = "/db2/" + Files("*.cml", "/db2").front();
  for (const std::string& damaged : {record, link}) {
    SCOPED_TRACE(damaged);
    const std::vector<uint8_t> good = Memory.Contents(damaged);
    std::vector<uint8_t> bad = good;
    bad[bad.size() / 2] ^= 0x10;
    const auto put = [&](const std::vector<uint8_t>& bytes) {
      Memory.DeleteFile(damaged);
      const TqvHandle handle = Memory.FileCreate(damaged);
      Memory.FileWrite(handle, bytes.data(), int64_t(bytes.size()), 0);
      Memory.FileClose(handle);
    };
    put(bad);
    const bool recordDamaged = damaged == record;
    for (const bool other : {true, false}) {
      if (!other && !recordDamaged) continue; // the first table never reads the link
      Services.Errors.clear();
      const int16_t status = other ? OnOther([&] { return OpenPeople(); }) : OpenPeople();
      EXPECT_EQ(status, -kZrvErrRead) << (other ? "other table" : "first table");
      ASSERT_FALSE(Services.Errors.empty());
      EXPECT_EQ(Services.Errors.back().Code, kZrvErrRead);
      EXPECT_EQ(Services.Errors.back().Argument, Utf8ToWide(damaged));
    }
    EXPECT_TRUE(Memory.FileExists(kLogPath));
    EXPECT_TRUE(Memory.FileExists("/db2/u.tra"));
    put(good);
  }
  Table.reset();
  Other.reset();
  ASSERT_EQ(OnOther([&] { return OpenPeople(); }), 0) << LastError();
  ASSERT_EQ(OpenPeople(kShared, false, false), 0) << LastError();
  EXPECT_EQ(state(), after);
  EXPECT_TRUE(Files("*.tra").empty());
  EXPECT_TRUE(Files("*.tra", "/db2").empty());
  EXPECT_TRUE(Files("*.cm?").empty());
  EXPECT_TRUE(Files("*.cm?", "/db2").empty());
}

// Another session of the process, with the same table open, flushes the
// files the two share while a transaction runs: the transaction's log
// reaches its file before its pages do, so a kill right after the flush
// still rolls the transaction back.
TEST_F(TableTransaction, AnotherSessionsFlushOfTheSharedFilesWritesTheLogFirst) {
  CreatePeople(kShared);
  const std::vector<TRow> before = Rows();
  TZrvTable reader(Fs, Manager);
  reader.SetPath(Path);
  reader.SetRights(kShared);
  reader.SetServices(&Services);
  TZrvTableParts parts = AllParts();
  parts.RedoLog = NewTableRedoLog(std::make_shared<TZrvTransaction>());
  reader.SetParts(std::move(parts));
  ASSERT_EQ(reader.Open(false), 0) << LastError();
  ASSERT_TRUE(Transaction->Start());
  for (int n = 0; n < 3; ++n)
    ASSERT_GT(Insert("Uncommitted" + std::to_string(n), Note(n)), 0);
  ASSERT_EQ(Update(2, "Changed", Note(9)), 0);
  const std::vector<uint8_t> data = Memory.Contents(Path);
  EXPECT_EQ(reader.Flush(false), 0) << LastError();
  EXPECT_NE(Memory.Contents(Path), data) << "the flush wrote nothing of the transaction";
  Fs.DieAfter(0);
  reader.Close();
  Die();
  ASSERT_EQ(OpenPeople(), 0) << LastError();
  EXPECT_EQ(Rows(), before);
  EXPECT_FALSE(Memory.FileExists(kLogPath));
}

// A commit record left behind names a log by its name and tag; a later
// transaction's log of the same name is not committed by it but rolled
// back, and the stale record goes.
TEST_F(TableTransaction, AStaleCommitRecordNeverCommitsALaterLogOfTheSameName) {
  CreatePeople(kShared);
  const std::vector<TRow> before = Rows();
  WriteCommitRecord(Memory, kLogPath, {{"t.tra", NewCommitTag()}, {"u.tra", NewCommitTag()}});
  ASSERT_EQ(Files("*.cmt").size(), 1u);
  ASSERT_TRUE(Transaction->Start());
  ASSERT_EQ(Workload(), 0) << LastError();
  Die();
  ASSERT_EQ(OpenPeople(), 0) << LastError();
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(Files("*.tra").empty());
  EXPECT_TRUE(Files("*.cmt").empty());
}

// A read-only open cannot roll back: it refuses a table with an undecided
// log (naming it) rather than show half a transaction, and opens once a
// writer has rolled the log back.
TEST_F(TableTransaction, AReadOnlyOpenRefusesATableWithAnUndecidedLog) {
  CreatePeople(kShared);
  const std::vector<TRow> before = Rows();
  ASSERT_TRUE(Transaction->Start());
  ASSERT_EQ(Workload(), 0) << LastError();
  Die();
  Services.Errors.clear();
  EXPECT_EQ(OpenPeople(kReadOnly), -kZrvErrNoWriteAccess);
  ASSERT_FALSE(Services.Errors.empty());
  EXPECT_EQ(Services.Errors.back().Code, kZrvErrNoWriteAccess);
  ASSERT_EQ(OpenPeople(), 0) << LastError();
  ASSERT_EQ(OpenPeople(kReadOnly), 0) << LastError();
  EXPECT_EQ(Rows(), before);
}

} // namespace
} // namespace zarvo::test
