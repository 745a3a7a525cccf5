/*
 * Runs TZrvTable, on the in-memory file system of the TableTest fixture, through each of its main
 * flows and checks what lands on disk and in its collaborators. Rows, the definition and the
 * AutoInc counter are checked across Close and Open, and so are renames with companion files,
 * rights, defaults, range and not-null rules, callbacks and system index names. One group fails
 * reads or writes on purpose through TqvFaultFileSystem and checks that the table after reopening
 * is as it was. TableRollback swaps in fake index, large object and full-text sets that fail on a
 * chosen call, and compares a full snapshot before and after each refused change.
 */
#include "engine/ZrvTable.h"

#include "engine/ZrvCalculation.h"
#include "engine/ZrvLargeObjectList.h"
#include "tests/engine/TableTestSupport.h"
#include "tests/support/FaultFileSystem.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

// Records every RecordMoved pair and RecordChanged record in call order and counts Emptied;
// IsEditing answers true only for the record number set in Editing, so a test can make the table
// see one row as being edited.
class TMoveListener final : public IRelationListener {
public:
  std::string GetListenerName() const override { return "moves"; }
  void RecordMoved(int32_t deleted, int32_t moved) override { Moves.push_back({deleted, moved}); }
  void RecordChanged(int32_t record) override { Changed.push_back(record); }
  void Refreshed() override {}
  void Emptied() override { ++EmptiedCount; }
  void CheckIndexUse(int, bool&) override {}
  void IndexRemoved(int) override {}
  // With Editing at 0 no row counts as edited, since record numbers start at 1 (the first Append
  // returns 1).
  bool IsEditing(int32_t record) override { return record == Editing; }

  // Each pair is (slot that was deleted, record that was moved into it).
  std::vector<std::pair<int32_t, int32_t>> Moves;
  std::vector<int32_t> Changed;
  int EmptiedCount = 0;
  int32_t Editing = 0;
};

TEST_F(TableTest, DeletingARowMovesTheLastRowIntoTheGap) {
  CreateTable(4);
  Open();
  for (int n = 1; n <= 10; ++n)
    ASSERT_EQ(Append(n), n);
  TMoveListener listener;
  Table->AddListener(&listener);

  // Of 10 rows, deleting record 3 fills slot 3 with record 10, so the one notification is {3, 10}
  // and the count drops to 9.
  ASSERT_EQ(Table->DeleteRecord(nullptr, 3), 0);
  EXPECT_EQ(listener.Moves, (std::vector<std::pair<int32_t, int32_t>>{{3, 10}}));
  // The last row is deleted without moving anything.
  ASSERT_EQ(Table->DeleteRecord(nullptr, 9), 0);
  // Record 9 is now the last, so deleted and moved are the same number.
  EXPECT_EQ(listener.Moves.back(), (std::pair<int32_t, int32_t>{9, 9}));
  // Only 8 records remain, so record 9 no longer exists and a second delete is refused.
  EXPECT_EQ(Table->DeleteRecord(nullptr, 9), -kZrvErrRecordNotFound);
  Table->RemoveListener(&listener);

  Open();
  // Slot 3 holds the row with N 10 and the old row 9 is gone; every other row keeps its place.
  EXPECT_EQ(Ns(), (std::vector<int64_t>{1, 2, 10, 4, 5, 6, 7, 8}));
  int64_t id = 0;
  // The Id column holds the AutoInc value that Append gave the tenth row, and the move does not
  // renumber it.
  Table->GetInteger(Read(3).data(), kId, id);
  EXPECT_EQ(id, 10) << "the moved row keeps its record id";
}

TEST_F(TableTest, EveryLevelKeepsItsRowsAndDefinitionAcrossReopen) {
  for (int level = 1; level <= 5; ++level) {
    SCOPED_TRACE(level);
    // Each level starts from no file, because CreateTable is called again on the same path.
    Fs.DeleteFile(kPath);
    CreateTable(level);
    Open();
    for (int n = 1; n <= 300; ++n)
      ASSERT_EQ(Append(n), n);
    const auto rows = Rows();
    ASSERT_EQ(Table->Close(), 0);
    Open();
    EXPECT_EQ(Table->GetLevel(), level);
    EXPECT_EQ(Table->ColumnCount(), 5);
    EXPECT_EQ(Table->ColumnName(kS), "S");
    EXPECT_EQ(Rows(), rows);
    // The 300 appends took 1 to 300, and the counter is kept in the file, so it reads 301 after
    // reopening.
    EXPECT_EQ(Table->GetNextAutoInc(), 301);
    std::string text;
    Table->GetString(Read(300).data(), kS, text);
    EXPECT_EQ(text, "row300");
    // The table is destroyed before the next pass deletes its file.
    Table.reset();
  }
}

TEST_F(TableTest, RenameMovesTheDataFileAndItsCompanions) {
  CreateTable(4);
  Open();
  Append(1);
  Table->Close();
  // Companions named after table t (memo, blob, index and full-text files) plus an index of
  // another table, which a rename of t must leave alone.
  for (const char* name :
       {"/db/t.mmo", "/db/t.blb", "/db/t!sys_Inr.ind", "/db/t!words.ift", "/db/other!x.ind"})
    Fs.SetContents(name, {1, 2, 3});

  TZrvTable table(Fs, Manager);
  table.SetPath(kPath);
  Fs.SetContents("/db/u.dat", {9});
  // An existing data file under the new name refuses the rename before anything moves.
  EXPECT_EQ(table.Rename("u"), -kZrvErrTableExists);
  EXPECT_TRUE(Fs.FileExists("/db/t.dat"));
  Fs.DeleteFile("/db/u.dat");
  Fs.SetContents("/db/u.blb", {9});
  EXPECT_EQ(table.Rename("u"), -kOsErrAlreadyExists) << "a companion in the way stops everything";
  EXPECT_TRUE(Fs.FileExists("/db/t.dat"));
  EXPECT_TRUE(Fs.FileExists("/db/t.mmo"));
  Fs.DeleteFile("/db/u.blb");

  // With the way clear, every file starting with t moves to u; other!x.ind keeps its name.
  ASSERT_EQ(table.Rename("u"), 0);
  for (const char* name : {"/db/u.dat", "/db/u.mmo", "/db/u.blb", "/db/u!sys_Inr.ind",
                           "/db/u!words.ift", "/db/other!x.ind"})
    EXPECT_TRUE(Fs.FileExists(name)) << name;
  for (const char* name : {"/db/t.dat", "/db/t.mmo", "/db/t.blb", "/db/t!sys_Inr.ind"})
    EXPECT_FALSE(Fs.FileExists(name)) << name;
  // The table's own file name follows the rename, and opening under it finds the one appended row.
  EXPECT_EQ(table.GetFileName(), "/db/u.dat");
  EXPECT_EQ(table.Open(false), 0);
  EXPECT_EQ(table.GetRecordCount(), 1);
}

TEST_F(TableTest, OpenReportsMissingUnknownAndProtectedFiles) {
  TZrvTable table(Fs, Manager);
  table.SetPath(kPath);
  // Before any file exists, Open reports file not found.
  EXPECT_EQ(table.Open(false), -kZrvErrFileNotFound);
  Fs.SetContents(kPath, {0x64, 0xAA, 0x57, 0xFF, 9, 0, 0, 0});
  // These bytes give the old-version error, not file not found.
  EXPECT_EQ(table.Open(false), -kZrvErrOldVersion);
  Fs.SetContents(kPath, {1, 2, 3});
  EXPECT_EQ(table.Open(false), -kZrvErrFileNotFound) << "too short to tell the level";
  Fs.DeleteFile(kPath);

  // A level 4 table created with a protection kind and a password cannot be opened until the same
  // password is given, and a refused open leaves it closed.
  TZrvTable secret(Fs, Manager);
  secret.SetPath(kPath);
  secret.DataFile().SetLevel(4);
  secret.DataFile().SetProtectionKind(2);
  secret.DataFile().SetPassword(u"opensesame");
  secret.DataFile().AddColumn(u"A", TZrvColumnKind::Integer, u"", u"", 0, 0);
  ASSERT_EQ(secret.Create({}, {}), 0);
  EXPECT_EQ(secret.Open(false), -kZrvErrCredentials);
  EXPECT_FALSE(secret.IsOpen());
  secret.SetPassword(u"opensesame");
  EXPECT_EQ(secret.Open(false), 0);
}

TEST_F(TableTest, ACreateThatFailsLeavesNoFileBehind) {
  TZrvTable table(Fs, Manager);
  table.SetPath(kPath);
  table.DataFile().SetLevel(4);
  table.DataFile().AddColumn(u"A", TZrvColumnKind::Integer, u"", u"", 0, 0);
  TZrvNamedDefs<TZrvCandidateKeyDef> keys;
  // The primary key names a column the definition lacks, so Create must fail and remove what it
  // began to write.
  auto key = std::make_unique<TZrvCandidateKeyDef>("", TZrvCandidateKeyDef::kPrimary);
  key->Columns = {"Missing"};
  keys.Add(std::move(key));
  EXPECT_EQ(table.Create(keys, {}), -kZrvErrFieldNotFound);
  EXPECT_FALSE(Fs.FileExists(kPath));
}

TEST_F(TableTest, RightsAreCheckedBeforeAnythingChanges) {
  // Level 3 table whose index list holds a name that lacks the ".ind" extension.
  CreateTable(3, [](TZrvDataFile1& file) { file.IndexNames().push_back(u"byname"); });
  Open();
  for (int n = 1; n <= 3; ++n)
    Append(n);
  Table->Close();
  // Snapshot of the file bytes, used to prove that a read-only open writes nothing, not even the
  // corrected index list.
  const std::vector<uint8_t> before = Fs.Contents(kPath);

  // Read-only: no change, and the index list (whose entry lacks ".ind") is
  // not corrected on disk.
  Open(0);
  auto row = Read(1);
  Table->PutInteger(row.data(), kN, 99);
  EXPECT_EQ(Table->UpdateRecord(row.data(), nullptr, 1, nullptr), -160);
  EXPECT_EQ(Table->InsertRecord(row.data(), nullptr), -160);
  Table->Close();
  EXPECT_EQ(Fs.Contents(kPath), before);

  // Insert and change rights without delete: both delete and Empty are refused, and the rows stay
  // as they were.
  Open(kZrvRightInsert | kZrvRightChange);
  EXPECT_EQ(Table->DeleteRecord(nullptr, 1), -kZrvErrNoPermission);
  EXPECT_EQ(Table->Empty(), -66);
  EXPECT_EQ(Ns(), (std::vector<int64_t>{1, 2, 3}));

  Open();
  TMoveListener listener;
  Table->AddListener(&listener);
  // The listener claims row 2 is being edited, so the table refuses to delete it as locked.
  listener.Editing = 2;
  EXPECT_EQ(Table->DeleteRecord(nullptr, 2), -kZrvErrRecordLocked);
  listener.Editing = 0;
  // With full rights Empty succeeds, notifies each listener once, and resets the AutoInc counter
  // to 1.
  ASSERT_EQ(Table->Empty(), 0);
  EXPECT_EQ(listener.EmptiedCount, 1);
  EXPECT_EQ(Table->GetRecordCount(), 0);
  EXPECT_EQ(Table->GetNextAutoInc(), 1);
  Table->RemoveListener(&listener);
}

TEST_F(TableTest, AutoIncNumbersAreAssignedRaisedAndGivenBack) {
  CreateTable(4);
  Open();
  std::vector<uint8_t> buffer(size_t(Table->GetRecordSize()));
  auto id = [&](int32_t record) {
    int64_t value = 0;
    Table->GetInteger(Read(record).data(), kId, value);
    return value;
  };
  ASSERT_EQ(Append(1), 1);
  ASSERT_EQ(Append(2), 2);
  EXPECT_EQ(id(1), 1);
  EXPECT_EQ(id(2), 2);

  // An explicit larger value raises the counter.
  ASSERT_EQ(Table->InitRecord(buffer.data()), 0);
  Table->PutInteger(buffer.data(), kId, 100);
  ASSERT_EQ(Table->InsertRecord(buffer.data(), nullptr), 3);
  EXPECT_EQ(Table->GetNextAutoInc(), 101);

  // A cancelled new row gives its number back ...
  ASSERT_EQ(Table->InitRecord(buffer.data()), 0);
  int64_t taken = 0;
  Table->GetInteger(buffer.data(), kId, taken);
  EXPECT_EQ(taken, 101);
  Table->ReleaseAutoInc(int32_t(taken));
  EXPECT_EQ(Table->GetNextAutoInc(), 101);
  // ... unless another insert came in between.
  ASSERT_EQ(Table->InitRecord(buffer.data()), 0);
  Table->GetInteger(buffer.data(), kId, taken);
  ASSERT_EQ(Append(4), 4);
  Table->ReleaseAutoInc(int32_t(taken));
  EXPECT_EQ(Table->GetNextAutoInc(), 103);
  EXPECT_EQ(id(4), 102);

  // A failed insert gives back the number it took.
  ASSERT_EQ(Table->InitRecord(buffer.data()), 0);
  Table->GetInteger(buffer.data(), kId, taken);
  Table->ReleaseAutoInc(int32_t(taken));
  Table->PutInteger(buffer.data(), kId, 0);
  Table->SetRights(kZrvRightsEngineTable);
  std::vector<TFakeIndexSet::TIndex> indexes{{"byN", kN, true, {}}};
  // Reopen with a fake index set holding one unique index on N, so an index insert can be made to
  // fail.
  Table.reset();
  TZrvTableParts parts;
  auto set = std::make_unique<TFakeIndexSet>(indexes, TablePointer);
  TFakeIndexSet* fake = set.get();
  parts.Indexes = std::move(set);
  Open(kZrvRightsEngineTable, std::move(parts));
  fake->FailInsert.Arm(1);
  ASSERT_EQ(Table->InitRecord(buffer.data()), 0);
  Table->GetInteger(buffer.data(), kId, taken);
  Table->PutInteger(buffer.data(), kId, 0);
  // After the release the id in the buffer is 0, so InsertRecord takes the number it assigns; next
  // records the counter before the insert.
  Table->ReleaseAutoInc(int32_t(taken));
  const int32_t next = Table->GetNextAutoInc();
  // The failing index insert must give back the number it took and leave the caller's buffer as it
  // was.
  EXPECT_EQ(Table->InsertRecord(buffer.data(), nullptr), -kZrvErrIndexInsert);
  EXPECT_EQ(Table->GetNextAutoInc(), next);
  int64_t after = -1;
  Table->GetInteger(buffer.data(), kId, after);
  EXPECT_EQ(after, 0) << "the caller's image comes back unchanged";

  // A table that was never opened refuses to assign a number, with the status shown.
  EXPECT_EQ(TZrvTable(Fs, Manager).AssignAutoInc(buffer.data()), -64);
}

TEST_F(TableTest, NullabilityRangesAndConstantDefaults) {
  // Due is a date with no NULL flag, Pct is nullable and limited to 0..100, Kind has the quoted
  // default 'new' and Qty the default 12.
  CreateTable(4, [](TZrvDataFile1& file) {
    file.AddColumn(u"Due", TZrvColumnKind::Date, u"", u"", 0, 0); // no NULL
    file.AddColumn(u"Pct", TZrvColumnKind::Integer, u"", u"0;100", 0, kDfNullable | kDfRange);
    file.AddColumn(u"Kind", TZrvColumnKind::String, u"", u"'new'", 10, kDfNullable);
    file.AddColumn(u"Qty", TZrvColumnKind::Integer, u"", u"12", 0, kDfNullable);
  });
  Open();
  const int due = Table->FindColumn("Due"), pct = Table->FindColumn("Pct");
  std::vector<uint8_t> buffer(size_t(Table->GetRecordSize()));
  ASSERT_EQ(Table->InitRecord(buffer.data()), 0);
  int32_t packed = 0;
  // A non-nullable date gets a value from InitRecord: 1 January of year 1.
  EXPECT_TRUE(Table->GetDate(buffer.data(), due, packed));
  EXPECT_EQ(packed, PackDate(1, 1, 1));
  std::string kind;
  Table->GetString(buffer.data(), Table->FindColumn("Kind"), kind);
  // The quotes around the default are removed, giving "new".
  EXPECT_EQ(kind, "new");
  int64_t qty = 0;
  Table->GetInteger(buffer.data(), Table->FindColumn("Qty"), qty);
  EXPECT_EQ(qty, 12);

  // The range is inclusive: 0 and 100 insert as records 2 and 3, while 101 and -1 are refused;
  // zeroing the 4 bytes of Due breaks the not-null rule.
  struct Case {
    int Pct;
    bool NoDate;
    int Expected;
  } cases[] = {{50, false, 1},
               {0, false, 2},
               {100, false, 3},
               {101, false, -kZrvErrOutOfRange},
               {-1, false, -kZrvErrOutOfRange},
               {10, true, -kZrvErrNotNull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pct);
    ASSERT_EQ(Table->InitRecord(buffer.data()), 0);
    Table->PutInteger(buffer.data(), pct, c.Pct);
    if (c.NoDate) std::memset(buffer.data() + Table->ColumnOffset(due), 0, 4);
    EXPECT_EQ(Table->InsertRecord(buffer.data(), nullptr), c.Expected);
    // A refused insert leaves the number that InitRecord took at the counter minus one; releasing
    // it keeps the ids of the next rows in step.
    if (c.Expected < 0) Table->ReleaseAutoInc(Table->GetNextAutoInc() - 1);
  }
  // Only the three valid cases, 50, 0 and 100, became rows.
  EXPECT_EQ(Table->GetRecordCount(), 3);
}

// Inside a change the data file reaches its file only to load pages that
// are not cached (writes stay in the page cache until the next flush). With
// the cache emptied first, the k-th read fails for k = 1, 2, ... until the
// change gets through: every failure is reported and leaves the table, its
// AutoInc counter included, as it was after reopening.
TEST(TableFaults, AFailingTransferInsideAChangeLeavesTheTableAsItWas) {
  enum Op { opInsert, opUpdate, opDelete };
  for (Op op : {opInsert, opUpdate, opDelete}) {
    SCOPED_TRACE(op);
    int failures = 0;
    // Each k builds a new file system and table, so no fault and no partial write carries over to
    // the next pass.
    for (int k = 1; k < 200; ++k) {
      TqvMemoryFileSystem inner(4096);
      TqvFaultFileSystem fs(inner);
      TZrvPageManager manager;
      std::vector<std::vector<uint8_t>> before;
      int32_t nextBefore = 0;
      {
        TZrvTable table(fs, manager);
        table.SetPath("/t.dat");
        table.DataFile().SetLevel(4);
        table.DataFile().AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
        table.DataFile().AddColumn(u"Text", TZrvColumnKind::String, u"", u"", 1000, kDfNullable);
        ASSERT_EQ(table.Create({}, {}), 0);
        table.SetRights(kZrvRightsEngineTable);
        ASSERT_EQ(table.Open(false), 0);
        std::vector<uint8_t> row(size_t(table.GetRecordSize()));
        // Twelve rows of 900 characters each, so the rows are spread over more than one page of
        // the file.
        for (int n = 1; n <= 12; ++n) {
          ASSERT_EQ(table.InitRecord(row.data()), 0);
          table.PutString(row.data(), 2, std::string(900, char('a' + n)));
          ASSERT_GT(table.InsertRecord(row.data(), nullptr), 0);
        }
        for (int32_t r = 1; r <= 12; ++r) {
          ASSERT_EQ(table.ReadRecord(r, row.data()), 0);
          before.push_back(row);
        }
        // The counter after the twelve inserts is the value a failed change must leave in place.
        nextBefore = table.GetNextAutoInc();
        ASSERT_EQ(table.Close(), 0);
      }
      TZrvTable table(fs, manager);
      table.SetPath("/t.dat");
      table.SetRights(kZrvRightsEngineTable);
      ASSERT_EQ(table.Open(false), 0);
      std::vector<uint8_t> row(size_t(table.GetRecordSize()));
      // Row 5 is the image for the update; for the insert its id is cleared so that InsertRecord
      // assigns a new number.
      ASSERT_EQ(table.ReadRecord(5, row.data()), 0);
      table.PutString(row.data(), 2, "changed");
      if (op == opInsert) table.PutInteger(row.data(), 1, 0);
      // A one-page cache limit and emptied caches make the change read its pages from the file,
      // where the k-th read is made to fail.
      manager.SetCacheLimit(1);
      table.ReleaseCaches();
      fs.FailRead(k);
      int status = 0;
      switch (op) {
      case opInsert:
        status = table.InsertRecord(row.data(), nullptr);
        break;
      case opUpdate:
        status = table.UpdateRecord(row.data(), nullptr, 5, nullptr);
        break;
      case opDelete:
        status = table.DeleteRecord(nullptr, 2);
        break;
      }
      // Faults are turned off and the normal cache limit is restored before the close, so that
      // Close and the reopen do not fail themselves.
      fs.Disarm();
      manager.SetCacheLimit(kZrvCacheLimit);
      ASSERT_EQ(table.Close(), 0);
      ASSERT_EQ(table.Open(false), 0);
      std::vector<std::vector<uint8_t>> after;
      for (int32_t r = 1; r <= table.GetRecordCount(); ++r) {
        ASSERT_EQ(table.ReadRecord(r, row.data()), 0);
        after.push_back(row);
      }
      // A failed change must return a read or write error, with every row and the counter matching
      // the snapshot taken before it.
      if (status < 0) {
        ++failures;
        EXPECT_TRUE(status == -kZrvErrRead || status == -kZrvErrWrite) << status;
        EXPECT_EQ(after, before) << "k = " << k;
        EXPECT_EQ(table.GetNextAutoInc(), nextBefore) << "k = " << k;
        continue;
      }
      // The change got through: it is complete.
      if (op == opInsert) {
        EXPECT_EQ(after.size(), 13u);
        EXPECT_EQ(table.GetNextAutoInc(), nextBefore + 1);
      } else if (op == opUpdate) {
        EXPECT_NE(after[4], before[4]);
      } else {
        ASSERT_EQ(after.size(), 11u);
        // Deleting record 2 of 12 moves row 12 into slot 2.
        EXPECT_EQ(after[1], before[11]);
      }
      break;
    }
    // If no k failed, the change never read the file, and the test would prove nothing.
    EXPECT_GT(failures, 0) << "no transfer failed inside the change";
  }
}

// Writes of an exclusive open reach the file at flush time: a failing write
// is reported there and loses nothing, the next flush writes the change.
TEST(TableFaults, AFailingFlushIsReportedAndTheChangeIsWrittenLater) {
  TqvMemoryFileSystem inner(4096);
  TqvFaultFileSystem fs(inner);
  TZrvPageManager manager;
  TZrvTable table(fs, manager);
  table.SetPath("/t.dat");
  table.DataFile().SetLevel(5);
  table.DataFile().AddColumn(u"A", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable);
  ASSERT_EQ(table.Create({}, {}), 0);
  table.SetRights(kZrvRightsEngineTable);
  ASSERT_EQ(table.Open(false), 0);
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  ASSERT_EQ(table.InitRecord(row.data()), 0);
  table.PutInteger(row.data(), 1, 42);
  if (kZrvFlushAfterEveryWrite) {
    // The stress build writes every change through: the failing write meets
    // the insert, which is reported and taken back.
    fs.FailWrite(1);
    EXPECT_EQ(table.InsertRecord(row.data(), nullptr), -kZrvErrWrite);
    ASSERT_EQ(table.Close(), 0);
    ASSERT_EQ(table.Open(false), 0);
    EXPECT_EQ(table.GetRecordCount(), 0);
    return;
  }
  // Without the stress build the insert stays in the cache and succeeds, and only the flush meets
  // the failing write.
  ASSERT_EQ(table.InsertRecord(row.data(), nullptr), 1);
  fs.FailWrite(1);
  EXPECT_EQ(table.Flush(false), -kZrvErrWrite);
  // Close succeeds after the failed flush, and the reopened file holds 42, so the change was
  // written after the failure.
  ASSERT_EQ(table.Close(), 0);
  ASSERT_EQ(table.Open(false), 0);
  ASSERT_EQ(table.ReadRecord(1, row.data()), 0);
  int64_t value = 0;
  table.GetInteger(row.data(), 1, value);
  EXPECT_EQ(value, 42);
}

// Collaborators that fail at a chosen call: what was done is undone in
// reverse order, and nothing stays behind.
class TableRollback : public TableTest {
public:
  void SetUp() override {
    // Column 6 is the Memo column Note, whose value in a row is the number of its large object.
    CreateTable(4, [](TZrvDataFile1& file) {
      file.AddColumn(u"Note", TZrvColumnKind::Memo, u"", u"", 0, kDfNullable);
    });
    TZrvTableParts parts;
    // The fakes work on the fixture's Indexes, Live and Words, so tests can inspect them; the raw
    // pointers are kept to arm failures after the parts pass to the table.
    auto indexes = std::make_unique<TFakeIndexSet>(Indexes, TablePointer);
    auto objects = std::make_unique<TFakeLargeObjectStore>(Live);
    auto fulltext = std::make_unique<TFakeFulltextSet>(Words);
    FakeIndexes = indexes.get();
    FakeObjects = objects.get();
    FakeFulltext = fulltext.get();
    parts.Indexes = std::move(indexes);
    parts.LargeObjects = std::move(objects);
    parts.Fulltext = std::move(fulltext);
    Open(kZrvRightsEngineTable, std::move(parts));
    // Five rows, each with its own note, give every fake something to undo.
    for (int n = 1; n <= 5; ++n) {
      TZrvLargeObjectList notes;
      notes.SetText(6, "note " + std::to_string(n));
      ASSERT_EQ(Append(n, &notes), n);
    }
  }

  // Full snapshot of one moment: rows, the keys of each index, live large objects, full-text
  // entries and the counter; the defaulted == compares them all.
  struct TState {
    std::vector<std::vector<uint8_t>> Rows;
    std::vector<std::multiset<std::pair<std::string, int32_t>>> Keys;
    std::map<int32_t, std::vector<uint8_t>> Live;
    std::multiset<int32_t> Words;
    int32_t NextAutoInc;
    friend bool operator==(const TState&, const TState&) = default;
  };
  TState State() {
    TState state{Rows(), {}, Live, Words, Table->GetNextAutoInc()};
    for (const auto& index : Indexes)
      state.Keys.push_back(index.Keys);
    return state;
  }

  // byN is unique on N, so appending an N already present is refused; byS allows duplicates.
  std::vector<TFakeIndexSet::TIndex> Indexes{{"byN", kN, true, {}}, {"byS", kS, false, {}}};
  std::map<int32_t, std::vector<uint8_t>> Live;
  std::multiset<int32_t> Words;
  TFakeIndexSet* FakeIndexes = nullptr;
  TFakeLargeObjectStore* FakeObjects = nullptr;
  TFakeFulltextSet* FakeFulltext = nullptr;
};

TEST_F(TableRollback, AFailedChangeLeavesRowsKeysWordsAndLargeObjectsAsTheyWere) {
  struct Case {
    const char* Name;
    std::function<void(TableRollback&)> Arm;
    std::function<int(TableRollback&)> Change;
    int Expected;
  };
  auto insert = [](TableRollback& t) {
    TZrvLargeObjectList notes;
    notes.SetText(6, "new note");
    return t.Append(99, &notes);
  };
  auto update = [](TableRollback& t) {
    auto row = t.Read(2);
    t.Table->PutInteger(row.data(), kN, 77);
    t.Table->PutString(row.data(), kS, "renamed");
    TZrvLargeObjectList notes;
    notes.SetText(6, "changed note");
    return int(t.Table->UpdateRecord(row.data(), nullptr, 2, &notes));
  };
  auto erase = [](TableRollback& t) { return int(t.Table->DeleteRecord(nullptr, 2)); };
  const Case cases[] = {
      {"insert: second index refuses", [](auto& t) { t.FakeIndexes->FailInsert.Arm(2); }, insert,
       -kZrvErrIndexInsert},
      {"insert: large object cannot be written", [](auto& t) { t.FakeObjects->FailWrite.Arm(1); },
       insert, -kZrvErrWrite},
      {"insert: full-text index refuses", [](auto& t) { t.FakeFulltext->FailAdd.Arm(1); }, insert,
       -kZrvErrWrite},
      {"insert: duplicate key", [](auto&) {}, [](TableRollback& t) { return t.Append(3); },
       -kZrvErrNotUnique},
      {"update: new key refused", [](auto& t) { t.FakeIndexes->FailInsert.Arm(2); }, update,
       -kZrvErrIndexInsert},
      {"update: full-text index refuses", [](auto& t) { t.FakeFulltext->FailAdd.Arm(1); }, update,
       -kZrvErrWrite},
      {"update: large object cannot be written", [](auto& t) { t.FakeObjects->FailWrite.Arm(1); },
       update, -kZrvErrWrite},
      {"delete: a key of the row cannot be deleted",
       [](auto& t) { t.FakeIndexes->FailDelete.Arm(2); }, erase, -kZrvErrIndexDelete},
      {"delete: the moved row's key cannot be inserted",
       [](auto& t) { t.FakeIndexes->FailInsert.Arm(2); }, erase, -kZrvErrIndexInsert},
      {"delete: the moved row's words cannot be added",
       [](auto& t) { t.FakeFulltext->FailAdd.Arm(1); }, erase, -kZrvErrWrite},
  };
  // Each case snapshots, arms one failure, runs the change and compares; Arm(0) disarms every fake
  // so the next case starts clean.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TState before = State();
    c.Arm(*this);
    EXPECT_EQ(c.Change(*this), c.Expected);
    EXPECT_TRUE(State() == before);
    FakeIndexes->FailInsert.Arm(0);
    FakeIndexes->FailDelete.Arm(0);
    FakeObjects->FailWrite.Arm(0);
    FakeFulltext->FailAdd.Arm(0);
  }
}

TEST_F(TableRollback, ChangesKeepCompanionsInStepAndFreeReplacedLargeObjects) {
  // Update: the replaced note is freed only after the new image is written.
  auto row = Read(2);
  int64_t oldNote = 0;
  Table->GetInteger(row.data(), 6, oldNote);
  TZrvLargeObjectList notes;
  notes.SetText(6, "changed");
  Table->PutInteger(row.data(), kN, 20);
  ASSERT_EQ(Table->UpdateRecord(row.data(), nullptr, 2, &notes), 0);
  // After a successful update the note it replaced is no longer in Live.
  EXPECT_EQ(Live.count(int32_t(oldNote)), 0u);
  int64_t newNote = 0;
  Table->GetInteger(Read(2).data(), 6, newNote);
  std::string text;
  ASSERT_EQ(Table->ReadMemo(6, int32_t(newNote), text, 0, -1), 0);
  EXPECT_EQ(text, "changed");

  // Delete of row 2: row 5 moves into the gap with its keys and words; the
  // deleted row's note is freed.
  ASSERT_EQ(Table->DeleteRecord(nullptr, 2), 0);
  EXPECT_EQ(Live.count(int32_t(newNote)), 0u);
  EXPECT_EQ(Live.size(), 4u);
  // Slot 2 now holds the row with N 5, moved from the last slot with its key; the key of the
  // deleted row (N 20) is gone.
  EXPECT_EQ(Indexes[0].Keys, (std::multiset<std::pair<std::string, int32_t>>{
                                 {"1", 1}, {"5", 2}, {"3", 3}, {"4", 4}}));
  // Full-text entries are kept per record number, so after the move they cover records 1 to 4.
  EXPECT_EQ(Words, (std::multiset<int32_t>{1, 2, 3, 4}));

  // The slot operation writes through the column's current chain.
  row = Read(1);
  int64_t first = 0;
  Table->GetInteger(row.data(), 6, first);
  ASSERT_EQ(Table->WriteMemo(row.data(), 6, "rewritten"), 0);
  int64_t again = 0;
  Table->GetInteger(row.data(), 6, again);
  // Rewriting keeps the large object number in the row, and reading that number gives the new
  // text.
  EXPECT_EQ(again, first);
  ASSERT_EQ(Table->ReadMemo(6, int32_t(first), text, 0, -1), 0);
  EXPECT_EQ(text, "rewritten");
}

TEST_F(TableTest, SessionCallbacksRunInTheirPhasesUnlessIntegrityChecksAreOff) {
  CreateTable(4);
  Open();
  std::vector<std::string> calls;
  int16_t refuse = 0;
  // Phase 1 runs before the change and may refuse it; phase 0 runs after it, and its result is
  // ignored here.
  Table->SetUpdateCallback([&](TZrvRelation&, const uint8_t*, int phase, const uint8_t*) {
    calls.push_back("update" + std::to_string(phase));
    return phase == 1 ? refuse : int16_t(0);
  });
  Table->SetDeleteCallback([&](TZrvRelation&, int phase, const uint8_t*) {
    calls.push_back("delete" + std::to_string(phase));
    return phase == 1 ? refuse : int16_t(0);
  });
  for (int n = 1; n <= 3; ++n)
    Append(n);
  auto row = Read(1);
  Table->PutInteger(row.data(), kN, 10);
  ASSERT_EQ(Table->UpdateRecord(row.data(), nullptr, 1, nullptr), 0);
  ASSERT_EQ(Table->DeleteRecord(nullptr, 3), 0);
  // Each change calls phase 1 then phase 0.
  EXPECT_EQ(calls, (std::vector<std::string>{"update1", "update0", "delete1", "delete0"}));

  calls.clear();
  // A phase 1 refusal stops the change before phase 0, and the callback's own status is returned.
  refuse = -180;
  Table->PutInteger(row.data(), kN, 11);
  EXPECT_EQ(Table->UpdateRecord(row.data(), nullptr, 1, nullptr), -180);
  EXPECT_EQ(Table->DeleteRecord(nullptr, 1), -180);
  EXPECT_EQ(calls, (std::vector<std::string>{"update1", "delete1"}));
  // Neither refused change took effect: row 1 still holds 10, and row 3 was deleted earlier.
  EXPECT_EQ(Ns(), (std::vector<int64_t>{10, 2}));

  calls.clear();
  // With integrity checks off the callbacks are skipped, so the update to 11 and the delete of row
  // 2 both go through.
  Table->SetIntegrityChecks(false);
  ASSERT_EQ(Table->UpdateRecord(row.data(), nullptr, 1, nullptr), 0);
  ASSERT_EQ(Table->DeleteRecord(nullptr, 2), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Ns(), (std::vector<int64_t>{11}));
}

TEST_F(TableTest, ForeignKeysAskTheIntegrityCallbackAndConstraintsTheirCondition) {
  TZrvTable table(Fs, Manager);
  table.SetPath(kPath);
  table.DataFile().SetLevel(4);
  table.DataFile().AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
  table.DataFile().AddColumn(u"N", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable);
  // A table constraint N > 0 and a foreign key from N to Id of table parent.
  table.DataFile().AddConstraint(u"positive", u"N > 0");
  TZrvNamedDefs<TZrvForeignKeyDef> keys;
  auto key = std::make_unique<TZrvForeignKeyDef>("toParent");
  key->ChildColumns = {"N"};
  key->ParentTable = "parent";
  key->ParentColumns = {"Id"};
  keys.Add(std::move(key));
  ASSERT_EQ(table.Create({}, keys), 0);

  // N > 0 without a language: a condition that reads column N.
  struct TPositive final : TZrvCondition {
    // Column 2 is N; this stands in for the parsed condition "N > 0".
    TZrvTruth Evaluate(TZrvRelation& relation, const uint8_t* record) override {
      int64_t n = 0;
      relation.GetInteger(record, 2, n);
      return n > 0 ? TZrvTruth::tvTrue : TZrvTruth::tvFalse;
    }
  };
  struct TFactory final : IZrvExpressionFactory {
    std::unique_ptr<TZrvCalculation> CreateCalculation(TZrvRelation&,
                                                       std::u16string_view) override {
      // Only conditions are expected from this factory, so a request for a calculation raises.
      ZrvRaise(7);
    }
    std::unique_ptr<TZrvCondition> CreateCondition(TZrvRelation&, std::u16string_view) override {
      return std::make_unique<TPositive>();
    }
  } factory;
  // The factory serves the native language while this registration is in scope, which covers the
  // open and the inserts.
  TZrvExpressionFactoryRegistration native(kZrvLanguageNative, factory);

  Open();
  ASSERT_EQ(Table->GetForeignKeyCount(), 1);
  std::vector<std::string> asked;
  Table->SetIntegrityCallback([&](TZrvRelation&, const TZrvForeignKeyDef& fk, const uint8_t* r) {
    asked.push_back(fk.Name());
    int64_t n = 0;
    Table->GetInteger(r, 2, n);
    // Refuses N equal to 13 with its own status; every other row passes.
    return n == 13 ? int16_t(-179) : int16_t(0);
  });
  std::vector<uint8_t> row(size_t(Table->GetRecordSize()));
  struct Case {
    int N;
    int Expected;
  } cases[] = {{5, 1}, {13, -179}, {-1, -kZrvErrConstraintViolated}, {6, 2}};
  for (const Case& c : cases) {
    ASSERT_EQ(Table->InitRecord(row.data()), 0);
    Table->PutInteger(row.data(), 2, c.N);
    EXPECT_EQ(Table->InsertRecord(row.data(), nullptr), c.Expected) << c.N;
  }
  // Only three calls: the -1 row is refused by the constraint without the callback being asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"toParent", "toParent", "toParent"}));
}

TEST_F(TableTest, OnlyEveryThousandAndFirstFlushReleasesTheCaches) {
  CreateTable(4);
  std::vector<TFakeIndexSet::TIndex> none;
  TZrvTableParts parts;
  auto set = std::make_unique<TFakeIndexSet>(none, TablePointer);
  TFakeIndexSet* fake = set.get();
  parts.Indexes = std::move(set);
  Open(kZrvRightsEngineTable, std::move(parts));
  // Flushes 1 to 1000 only count up.
  for (int i = 1; i <= 1000; ++i)
    ASSERT_EQ(Table->Flush(false), 0);
  EXPECT_EQ(Table->FlushCounter(), 1000);
  EXPECT_EQ(fake->CacheReleases, 0);
  // Flush 1001 releases the index caches once and resets the counter to 0.
  ASSERT_EQ(Table->Flush(false), 0);
  EXPECT_EQ(fake->CacheReleases, 1);
  EXPECT_EQ(Table->FlushCounter(), 0);
  // With the release right every flush releases, so two more flushes bring the count to 3.
  Table->SetRights(kZrvRightsEngineTable | kZrvRightReleaseCaches);
  ASSERT_EQ(Table->Flush(false), 0);
  ASSERT_EQ(Table->Flush(false), 0);
  EXPECT_EQ(fake->CacheReleases, 3);
}

TEST_F(TableTest, SystemIndexesAreNamedPerLevel) {
  struct Case {
    int Level;
    std::vector<std::string> Expected;
  } cases[] = {
      {4, {"sys_Primary", "sys_Unique0", "sys_Inr", "sys_Id", "sys_In1"}},
      {3, {"t.inr", "t.id", "t.in1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Level);
    Fs.DeleteFile(kPath);
    TZrvTable table(Fs, Manager);
    table.SetPath(kPath);
    TZrvDataFile1& file = table.DataFile();
    file.SetLevel(c.Level);
    file.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
    file.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 20, 0);
    file.AddColumn(u"Code", TZrvColumnKind::Integer, u"", u"", 0, 0);
    file.AddColumn(u"Owner", TZrvColumnKind::Link, u"people", u"", 0, 0);
    file.SetAutoIncIndicationNames(u"Name");
    // Candidate keys exist from level 4.
    TZrvNamedDefs<TZrvCandidateKeyDef> keys;
    // Candidate keys are passed only at level 4, so the level 3 list has no key indexes.
    if (c.Level >= 4) {
      auto primary = std::make_unique<TZrvCandidateKeyDef>("", TZrvCandidateKeyDef::kPrimary);
      primary->Columns = {"Code"};
      keys.Add(std::move(primary));
      auto unique = std::make_unique<TZrvCandidateKeyDef>("", 0);
      unique->Columns = {"Name"};
      keys.Add(std::move(unique));
    }
    std::vector<TFakeIndexSet::TIndex> none;
    TZrvTableParts parts;
    auto set = std::make_unique<TFakeIndexSet>(none, TablePointer);
    TFakeIndexSet* fake = set.get();
    parts.Indexes = std::move(set);
    table.SetParts(std::move(parts));
    ASSERT_EQ(table.Create(keys, {}), 0);
    EXPECT_EQ(fake->Defined, c.Expected);
    // Create saves the index set once, after all indexes are defined.
    EXPECT_EQ(fake->Saves, 1);
  }
}

} // namespace
} // namespace zarvo::test
