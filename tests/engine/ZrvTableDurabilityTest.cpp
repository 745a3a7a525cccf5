// What reaches the files, and when: a posted change is in the files before
// its call returns in a shared open; a writer killed at any moment leaves
// no posted change lost and no damage that the next open does not find;
// "flush on write" syncs; a full disk is reported by the call that met it;
// a data file cut short is reported and its indexes marked for a rebuild.
#include "engine/ZrvLargeObjectList.h"
#include "engine/blob/ZrvBlockedBinaryFile.h"
#include "engine/blob/ZrvTableLargeObjects.h"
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
constexpr int kIndexWriteError = 90; // "Error while writing to index"

// One row as the test sees it.
struct TRow {
  int64_t Id;
  std::string Name;
  std::string Note;
  friend bool operator==(const TRow&, const TRow&) = default;
};

std::ostream& operator<<(std::ostream& out, const TRow& row) {
  return out << "{" << row.Id << ", " << row.Name << ", " << row.Note.size() << " note bytes}";
}

// People: Id (AutoInc, the record-id index), Name (String 20, the user index
// "byName"), Note (Memo); level 5.
class TableDurability : public IndexedTableTest {
public:
  TZrvTableParts AllParts() {
    TZrvTableParts parts = Parts();
    parts.LargeObjects = std::make_unique<TZrvTableLargeObjects>(Fs, Manager, 1);
    return parts;
  }

  void CreatePeople(bool sync = false) {
    {
      TZrvTable table(Fs, Manager);
      table.SetPath(kPath);
      table.SetServices(&Services);
      table.SetParts(AllParts());
      table.SetSyncOnFlush(sync);
      TZrvDataFile1& file = table.DataFile();
      file.SetLevel(5);
      file.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
      file.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 20, kDfNullable);
      file.AddColumn(u"Note", TZrvColumnKind::Memo, u"", u"", 0, kDfNullable);
      ASSERT_EQ(table.Create({}, {}), 0) << LastError();
    }
    OpenPeople(kZrvRightsEngineTable, sync);
    ASSERT_EQ(Table->CreateIndex("byName", "Name", false), 0) << LastError();
    ASSERT_EQ(Table->Close(), 0);
    Table.reset();
  }

  // Opens a fresh table object (returns the open status).
  int16_t OpenPeople(uint16_t rights = kShared, bool sync = false) {
    Table.reset();
    Table = std::make_unique<TZrvTable>(Fs, Manager);
    Table->SetPath(kPath);
    Table->SetRights(rights);
    Table->SetServices(&Services);
    Table->SetParts(AllParts());
    Table->SetSyncOnFlush(sync);
    return Table->Open(false);
  }

  int32_t Insert(const std::string& name, const std::string& note) {
    std::vector<uint8_t> row = Blank();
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

  // Removes every file of the database folder.
  void Wipe() {
    Table.reset();
    std::vector<std::string> names;
    TqvSearchRec rec;
    if (Memory.FindFirst("/db/*", 0, rec)) {
      do
        names.push_back("/db/" + rec.Name);
      while (Memory.FindNext(rec));
    }
    Memory.FindClose(rec);
    for (const std::string& name : names)
      Memory.DeleteFile(name);
  }

  // The writer's process dies: nothing it still holds reaches the files.
  void Die() {
    Fs.DieAfter(0);
    Table.reset();
    Fs.Revive();
  }

  bool HasError(int code) {
    for (const auto& error : Services.Errors)
      if (error.Code == code) return true;
    return false;
  }
};

std::string Note(int n) {
  return std::string(size_t(300 + 97 * n), char('a' + n % 26));
}

// The workload the killed writer runs: each step is one posted change; the
// rows after each step are what the model below predicts.
struct TStep {
  const char* What;
  std::function<int(TableDurability&)> Run;
};

// Kills the writer at each of its file changes in turn (the operating
// system keeps what was written, as with kill -9): a reopened table holds
// every change whose call had returned, and possibly the change in flight,
// never anything else; its indexes agree with its rows and every memo chain
// reads whole.
TEST_F(TableDurability, AWriterKilledAtAnyWriteLosesNothingPostedAndLeavesNoSilentDamage) {
  const std::vector<TStep> steps = {
      {"insert", [](TableDurability& t) { return t.Insert("Walter", Note(1)) > 0 ? 0 : -1; }},
      {"update with a new memo", [](TableDurability& t) { return t.Update(2, "Bea", Note(2)); }},
      {"delete moving the last row",
       [](TableDurability& t) { return t.Table->DeleteRecord(nullptr, 1); }},
      {"insert", [](TableDurability& t) { return t.Insert("Xaver", Note(3)) > 0 ? 0 : -1; }},
      {"delete the last row",
       [](TableDurability& t) {
         return t.Table->DeleteRecord(nullptr, t.Table->GetRecordCount());
       }},
      {"update the indexed name", [](TableDurability& t) { return t.Update(3, "Aaron", Note(4)); }},
  };

  // The rows after each step, from an undisturbed run.
  std::vector<std::vector<TRow>> expected;
  const auto prepare = [&] {
    Wipe();
    CreatePeople();
    ASSERT_EQ(OpenPeople(), 0);
    for (int n = 1; n <= 5; ++n)
      ASSERT_GT(Insert("Person" + std::to_string(n), Note(n + 10)), 0);
  };
  prepare();
  expected.push_back(Rows());
  const int before = Fs.Changes();
  for (const TStep& step : steps) {
    ASSERT_EQ(step.Run(*this), 0) << step.What;
    expected.push_back(Rows());
  }
  const int workload = Fs.Changes() - before;
  ASSERT_GT(workload, 12);

  for (int lives = 0; lives <= workload; ++lives) {
    SCOPED_TRACE("killed after " + std::to_string(lives) + " writes");
    prepare();
    Fs.DieAfter(lives);
    size_t done = 0;
    while (done < steps.size() && steps[done].Run(*this) == 0)
      ++done;
    // The process is gone: what it had in memory never reaches the files.
    Die();
    Services.Errors.clear();

    ASSERT_EQ(OpenPeople(), 0) << LastError();
    const std::vector<TRow> rows = Rows();
    if (done == steps.size()) {
      EXPECT_EQ(rows, expected[done]);
    } else {
      EXPECT_TRUE(rows == expected[done] || rows == expected[done + 1])
          << "after " << done << " posted steps (then " << steps[done].What << ") the table has "
          << ::testing::PrintToString(rows);
    }
    EXPECT_TRUE(InStep("sys_Inr"));
    EXPECT_TRUE(InStep("byName"));
    // The table goes on working and closes clean: no mark is left.
    ASSERT_GT(Insert("After", Note(9)), 0) << LastError();
    EXPECT_TRUE(InStep("byName"));
    ASSERT_EQ(Table->Close(), 0);
    EXPECT_FALSE(Memory.FileExists(TZrvTable::ChangeMarkName(kPath)));
  }
}

// A shared open writes each posted change before the call returns; an
// exclusive one keeps it in the cache until flush or close, except in the
// stress build, which writes every change through.
TEST_F(TableDurability, ASharedOpenWritesEachPostedChangeAtOnce) {
  CreatePeople();
  ASSERT_EQ(OpenPeople(kShared), 0);
  const int before = Fs.Changes();
  ASSERT_EQ(Insert("Ann", Note(1)), 1);
  EXPECT_GT(Fs.Changes(), before);
  Die();
  ASSERT_EQ(OpenPeople(kZrvRightsEngineTable), 0);
  EXPECT_EQ(Rows().size(), 1u);
  const int exclusive = Fs.Changes();
  ASSERT_EQ(Insert("Bob", Note(2)), 2);
  if (kZrvFlushAfterEveryWrite) {
    EXPECT_GT(Fs.Changes(), exclusive);
    Die();
    ASSERT_EQ(OpenPeople(kShared), 0);
    EXPECT_EQ(Rows().size(), 2u) << "written before the insert returned";
  } else {
    EXPECT_EQ(Fs.Changes(), exclusive);
    ASSERT_EQ(Table->Close(), 0);
    EXPECT_GT(Fs.Changes(), exclusive);
  }
}

// With "flush on write" every flush syncs the data, memo and index files,
// and creating files syncs their directory: a machine crash (every write
// since the last sync lost) keeps every posted change.
TEST_F(TableDurability, FlushOnWriteSyncsSoAMachineCrashKeepsPostedChanges) {
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "flush on write" : "plain");
    Wipe();
    const int directorySyncs = Fs.DirectorySyncs();
    CreatePeople(sync);
    EXPECT_EQ(Fs.DirectorySyncs() > directorySyncs, sync);
    Fs.Crash(); // what Create wrote is durable with sync, not without
    if (!sync) {
      EXPECT_FALSE(Memory.FileExists(kPath));
      continue;
    }
    ASSERT_EQ(OpenPeople(kShared, sync), 0) << LastError();
    for (int n = 1; n <= 20; ++n)
      ASSERT_EQ(Insert("P" + std::to_string(n), Note(n)), n);
    ASSERT_EQ(Table->DeleteRecord(nullptr, 3), 0);
    ASSERT_EQ(Update(5, "Changed", Note(30)), 0);
    const std::vector<TRow> posted = Rows();
    Fs.Crash();
    Table.reset();
    ASSERT_EQ(OpenPeople(kShared, sync), 0) << LastError();
    EXPECT_EQ(Rows(), posted);
    EXPECT_TRUE(InStep("sys_Inr"));
    EXPECT_TRUE(InStep("byName"));
  }
  // Renaming syncs the directory as well.
  ASSERT_EQ(Table->Close(), 0);
  Table.reset();
  const int before = Fs.DirectorySyncs();
  TZrvTable renamed(Fs, Manager);
  renamed.SetPath(kPath);
  renamed.SetSyncOnFlush(true);
  ASSERT_EQ(renamed.Rename("u"), 0) << LastError();
  EXPECT_GT(Fs.DirectorySyncs(), before);
  EXPECT_TRUE(Memory.FileExists("/db/u.dat"));
}

// A full disk: the call whose write failed reports the write error and is
// taken back; what was posted before and after stays.
TEST_F(TableDurability, AFullDiskIsReportedByTheCallThatMetItAndLosesNothingPosted) {
  for (const int failingWrite : {1, 2, 3, 5, 8, 13}) {
    SCOPED_TRACE(failingWrite);
    Wipe();
    CreatePeople();
    ASSERT_EQ(OpenPeople(), 0);
    for (int n = 1; n <= 10; ++n)
      ASSERT_GT(Insert("P" + std::to_string(n), Note(n)), 0);
    std::vector<std::string> posted;
    for (const TRow& row : Rows())
      posted.push_back(row.Name);
    Fs.FailWrite(failingWrite, "", kOsErrDiskFull);
    int failures = 0;
    for (int n = 11; n <= 16; ++n) {
      const std::string name = "P" + std::to_string(n);
      const int32_t result = Insert(name, Note(n));
      if (result > 0) {
        posted.push_back(name);
      } else {
        ++failures;
        // The write error of the file that met the full disk.
        EXPECT_TRUE(result == -kZrvErrWrite || result == -kZrvErrMemoWrite ||
                    result == -kIndexWriteError)
            << result;
      }
    }
    EXPECT_EQ(failures, 1);
    ASSERT_EQ(Table->Close(), 0) << LastError();
    ASSERT_EQ(OpenPeople(), 0);
    std::vector<std::string> names;
    for (const TRow& row : Rows())
      names.push_back(row.Name);
    EXPECT_EQ(names, posted);
    EXPECT_TRUE(InStep("byName"));
  }

  // A disk that stays full: every later change fails, none is reported as
  // done, and nothing posted before is lost.
  Wipe();
  CreatePeople();
  ASSERT_EQ(OpenPeople(), 0);
  for (int n = 1; n <= 5; ++n)
    ASSERT_GT(Insert("P" + std::to_string(n), Note(n)), 0);
  const std::vector<TRow> posted = Rows();
  Fs.DieAfter(0);
  for (int n = 6; n <= 30; ++n)
    EXPECT_LT(Insert("Q", Note(n)), 0) << n;
  EXPECT_LT(Update(1, "Q", Note(1)), 0);
  EXPECT_LT(Table->DeleteRecord(nullptr, 2), 0);
  EXPECT_LT(Table->Close(), 0);
  Table.reset();
  Fs.Revive();
  ASSERT_EQ(OpenPeople(), 0);
  EXPECT_EQ(Rows(), posted);
  EXPECT_TRUE(InStep("byName"));
}

// A data file cut short keeps the records it holds: the open reports it,
// rewrites nothing, and marks the indexes (which still lead to the lost
// records) for a rebuild.
TEST_F(TableDurability, ADataFileCutShortIsReportedAndItsIndexesMustBeRebuilt) {
  CreatePeople();
  ASSERT_EQ(OpenPeople(), 0);
  for (int n = 1; n <= 300; ++n)
    ASSERT_EQ(Insert("P" + std::to_string(n), ""), n);
  const int64_t header = Table->DataFile().HeaderSize();
  const int32_t size = Table->GetRecordSize();
  ASSERT_EQ(Table->Close(), 0);
  Table.reset();
  const int64_t cut = header + 100 * int64_t(size) + size / 2;
  ASSERT_TRUE(Fs.CutFile(kPath, cut));
  const std::vector<uint8_t> bytes = Memory.Contents(kPath);

  for (const uint16_t rights : {uint16_t(0), kShared}) {
    SCOPED_TRACE(rights);
    Services.Errors.clear();
    ASSERT_EQ(OpenPeople(rights), 0);
    EXPECT_EQ(Table->GetRecordCount(), 100);
    EXPECT_TRUE(HasError(kZrvErrRead)) << "the loss is reported";
    EXPECT_TRUE(HasError(kZrvErrIndexCorrupt)) << "the indexes are reported";
    std::vector<uint8_t> key(size_t(File("byName").ItemLength()));
    EXPECT_EQ(Table->IndexFirst(Slot("byName"), key.data()), -kZrvErrIndexCorrupt)
        << "an index walk must not lead to the lost records";
    ASSERT_EQ(Table->Close(), 0);
    EXPECT_EQ(Memory.Contents(kPath), bytes) << "opening rewrote the file";
  }

  ASSERT_EQ(OpenPeople(kZrvRightsEngineTable), 0);
  ASSERT_EQ(Table->RebuildIndexes(""), 0) << LastError();
  EXPECT_TRUE(InStep("byName"));
  EXPECT_TRUE(InStep("sys_Inr"));
  ASSERT_EQ(Insert("New", ""), 101);
  ASSERT_EQ(Table->Close(), 0);
  Services.Errors.clear();
  ASSERT_EQ(OpenPeople(), 0);
  EXPECT_EQ(Table->GetRecordCount(), 101);
  EXPECT_TRUE(Services.Errors.empty()) << LastError();
  EXPECT_TRUE(InStep("byName"));
}

// The change mark of a live writer is not taken for one left behind; a
// reader that finds one left behind cannot rebuild and marks the indexes.
TEST_F(TableDurability, OnlyAMarkLeftBehindMakesAnOpenDistrustTheIndexes) {
  CreatePeople();
  ASSERT_EQ(OpenPeople(), 0);
  ASSERT_EQ(Insert("Ann", Note(1)), 1);
  ASSERT_TRUE(Memory.FileExists(TZrvTable::ChangeMarkName(kPath)));
  std::unique_ptr<TZrvTable> writer = std::move(Table);

  Services.Errors.clear();
  ASSERT_EQ(OpenPeople(0), 0);
  EXPECT_TRUE(Services.Errors.empty()) << LastError();
  EXPECT_TRUE(InStep("byName"));
  Table.reset();

  Fs.DieAfter(0); // the writer dies without closing: the mark stays
  writer.reset();
  Fs.Revive();
  ASSERT_TRUE(Memory.FileExists(TZrvTable::ChangeMarkName(kPath)));
  ASSERT_EQ(OpenPeople(0), 0);
  EXPECT_TRUE(HasError(kZrvErrIndexCorrupt));
  std::vector<uint8_t> key(size_t(File("byName").ItemLength()));
  EXPECT_EQ(Table->IndexFirst(Slot("byName"), key.data()), -kZrvErrIndexCorrupt);
  Table.reset();
  // A writer rebuilds them and removes the mark.
  ASSERT_EQ(OpenPeople(), 0);
  EXPECT_TRUE(InStep("byName"));
  ASSERT_EQ(Table->Close(), 0);
  EXPECT_FALSE(Memory.FileExists(TZrvTable::ChangeMarkName(kPath)));
}

// Lookups and scans, through the record-id and user indexes and the memo
// file, write nothing to any file, in an exclusive and in a shared open.
TEST_F(TableDurability, AReadOnlyWorkloadWritesNothing) {
  CreatePeople();
  ASSERT_EQ(OpenPeople(kZrvRightsEngineTable), 0);
  for (int n = 1; n <= 200; ++n)
    ASSERT_EQ(Insert("Name" + std::to_string(n), Note(n % 10)), n) << LastError();
  ASSERT_EQ(Table->Close(), 0);
  for (uint16_t rights : {kZrvRightsEngineTable, kShared}) {
    SCOPED_TRACE(rights);
    const int before = Fs.Changes();
    ASSERT_EQ(OpenPeople(rights), 0);
    EXPECT_EQ(Rows().size(), 200u);
    EXPECT_EQ(Keys("byName").size(), 200u);
    ASSERT_EQ(Table->Close(), 0);
    Table.reset();
    EXPECT_EQ(Fs.Changes(), before);
  }
}

// The cache trims only pages that are written: a long load into a table
// opened exclusively writes its changes back once they pass the write-back
// limit, so the modified pages stay within it plus about one change's pages,
// and nothing is lost on the way.
TEST_F(TableDurability, ALongExclusiveLoadKeepsItsModifiedPagesWithinTheLimit) {
  CreatePeople();
  Manager.SetCacheLimit(1024 * 1024);
  const int64_t limit = Manager.WriteBackLimit();
  ASSERT_EQ(limit, 768 * 1024);
  ASSERT_EQ(OpenPeople(kZrvRightsEngineTable), 0);
  constexpr int kRows = 3000;
  int64_t peak = 0;
  for (int n = 1; n <= kRows; ++n) {
    ASSERT_EQ(Insert("Name" + std::to_string(n), Note(n % 10)), n) << LastError();
    peak = std::max(peak, Manager.ModifiedBytes());
  }
  // About 2 MB of memo blocks went through the cache.
  EXPECT_GT(peak, limit / 2);
  EXPECT_LE(peak, limit + 64 * 1024);
  Die(); // whatever was written back is whole: the reopened table checks it
  ASSERT_EQ(OpenPeople(kZrvRightsEngineTable), 0);
  const std::vector<TRow> rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].Id, int64_t(i + 1));
    ASSERT_EQ(rows[i].Note, Note(int(i + 1) % 10));
  }
  EXPECT_GT(rows.size(), size_t(kRows) / 2) << "most of the load was written back";
}

} // namespace
} // namespace zarvo::test
