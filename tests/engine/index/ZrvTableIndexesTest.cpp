// The index set of an engine table: system indexes, keys kept in step with
// inserts, updates and deletes, unique checks, rollback of failing steps,
// user indexes, and cursors walking a real table in index order.
#include "engine/ZrvAccessor.h"
#include "engine/ZrvNamedDef.h"
#include "engine/index/ZrvParentKey.h"
#include "tests/engine/index/IndexTestSupport.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

// Id AutoInc, N Integer (primary key), S String 20, F Float.
class TableIndexes : public IndexedTableTest {
public:
  static constexpr int kId = 1, kN = 2, kS = 3, kF = 4;

  void SetUp() override {
    TZrvNamedDefs<TZrvCandidateKeyDef> keys;
    auto primary = std::make_unique<TZrvCandidateKeyDef>("", TZrvCandidateKeyDef::kPrimary);
    primary->Columns = {"N"};
    keys.Add(std::move(primary));
    Create(
        4,
        [](TZrvDataFile1& file) {
          file.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
          file.AddColumn(u"N", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable);
          file.AddColumn(u"S", TZrvColumnKind::String, u"", u"", 20, kDfNullable);
          file.AddColumn(u"F", TZrvColumnKind::Float, u"", u"", 2, kDfNullable);
        },
        keys);
    Open();
    ASSERT_EQ(Table->CreateIndex("byS", "S", false), 0) << LastError();
    ASSERT_EQ(Table->CreateIndex("byFdesc", "-F, S", false), 0) << LastError();
  }

  int32_t Insert(int n, const std::string& s, double f) {
    auto row = Blank();
    Table->PutInteger(row.data(), kN, n);
    Table->PutString(row.data(), kS, s);
    Table->PutFloat(row.data(), kF, f);
    return Table->InsertRecord(row.data(), nullptr);
  }

  // Every index holds exactly the keys of the rows.
  // Every lock an index operation took is given back.
  void ExpectNoLocksHeld() {
    EXPECT_EQ(Table->GetReadLockDepth(), 0);
    EXPECT_EQ(Table->GetWriteLockDepth(), 0);
  }

  void ExpectIndexesInStep() {
    for (int slot = 0; slot <= Table->LastIndexSlot(); ++slot)
      if (IZrvIndex* index = Table->GetIndex(slot)) {
        EXPECT_TRUE(InStep(index->IndexName()));
      }
  }

  std::vector<std::string> Texts(const std::vector<int32_t>& numbers) {
    std::vector<std::string> texts;
    for (int32_t r : numbers) {
      std::string text;
      Table->GetString(Read(r).data(), kS, text);
      texts.push_back(text);
    }
    return texts;
  }
};

TEST_F(TableIndexes, SystemAndUserIndexesLiveInTheirFilesAndStayInStep) {
  for (const char* file : {"/db/t!sys_Primary.ind", "/db/t!sys_Inr.ind", "/db/t!byS.ind"})
    EXPECT_TRUE(Memory.FileExists(file)) << file;
  EXPECT_EQ(Insert(3, "cherry", 1.5), 1);
  EXPECT_EQ(Insert(1, "Apple", 2.5), 2);
  EXPECT_EQ(Insert(2, "banana", 2.5), 3);
  EXPECT_EQ(Order("sys_Primary"), (std::vector<int32_t>{2, 3, 1}));
  // National order, case-insensitive.
  EXPECT_EQ(Texts(Order("byS")), (std::vector<std::string>{"Apple", "banana", "cherry"}));
  // Descending float, then ascending text.
  EXPECT_EQ(Texts(Order("byFdesc")), (std::vector<std::string>{"Apple", "banana", "cherry"}));
  ExpectIndexesInStep();
  EXPECT_TRUE(Table->GetIndex(Slot("sys_Primary")) != nullptr);
  EXPECT_TRUE(File("sys_Primary").IsUnique());
  EXPECT_TRUE(File("sys_Primary").Distinct());
  // Two rows share F = 2.5 but differ in S: no two keys are equal.
  EXPECT_TRUE(File("byFdesc").Distinct());
}

TEST_F(TableIndexes, UniqueViolationLeavesEveryIndexUnchanged) {
  for (int n = 1; n <= 20; ++n)
    ASSERT_GT(Insert(n, "row" + std::to_string(n), n), 0);
  std::vector<std::vector<std::vector<uint8_t>>> before;
  for (const char* name : {"sys_Primary", "sys_Inr", "byS", "byFdesc"})
    before.push_back(Keys(name));

  EXPECT_EQ(Insert(7, "another", 99), -kZrvErrNotUnique);
  EXPECT_EQ(Services.LastCode(), kZrvErrNotUnique);
  // An update onto another row's key fails the same way.
  auto row = Read(5);
  Table->PutInteger(row.data(), kN, 6);
  EXPECT_EQ(Table->UpdateRecord(row.data(), nullptr, 5, nullptr), -kZrvErrNotUnique);
  // An update that keeps its own key is no violation.
  row = Read(5);
  Table->PutString(row.data(), kS, "five");
  EXPECT_EQ(Table->UpdateRecord(row.data(), nullptr, 5, nullptr), 0);
  row = Read(5);
  Table->PutString(row.data(), kS, "row5");
  EXPECT_EQ(Table->UpdateRecord(row.data(), nullptr, 5, nullptr), 0);

  EXPECT_EQ(Table->GetRecordCount(), 20);
  size_t i = 0;
  for (const char* name : {"sys_Primary", "sys_Inr", "byS", "byFdesc"})
    EXPECT_EQ(Keys(name), before[i++]) << name;
}

TEST_F(TableIndexes, DeleteRenumbersTheMovedRowAndUpdateMovesChangedKeys) {
  for (int n = 1; n <= 10; ++n)
    ASSERT_GT(Insert(n, "row" + std::to_string(n), n * 0.5), 0);
  ASSERT_EQ(Table->DeleteRecord(nullptr, 3), 0); // row 10 becomes row 3
  ASSERT_EQ(Table->DeleteRecord(nullptr, 9), 0); // the last row: nothing moves
  EXPECT_EQ(Table->GetRecordCount(), 8);
  int64_t n = 0;
  Table->GetInteger(Read(3).data(), kN, n);
  EXPECT_EQ(n, 10);
  // In the primary index the key of N = 10 now carries record number 3.
  EXPECT_EQ(Order("sys_Primary"), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8, 3}));
  ExpectIndexesInStep();

  auto row = Read(4);
  Table->PutString(row.data(), kS, "AAA first");
  ASSERT_EQ(Table->UpdateRecord(row.data(), nullptr, 4, nullptr), 0);
  EXPECT_EQ(Order("byS").front(), 4);
  ExpectIndexesInStep();
  EXPECT_EQ(File("byS").EntryCount(), 8);
}

TEST_F(TableIndexes, NullsSortFirstAndEqualKeysFollowRecordNumbers) {
  ASSERT_GT(Insert(1, "same", 1), 0);
  auto row = Blank();
  Table->PutInteger(row.data(), kN, 2);
  Table->PutNull(row.data(), kS);
  ASSERT_GT(Table->InsertRecord(row.data(), nullptr), 0);
  ASSERT_GT(Insert(3, "SAME", 1), 0);
  ASSERT_GT(Insert(4, "same", 1), 0);
  EXPECT_EQ(Order("byS"), (std::vector<int32_t>{2, 1, 3, 4}));
  EXPECT_FALSE(File("byS").Distinct());
}

TEST_F(TableIndexes, EmptyLeavesEveryIndexEmptyAndUsable) {
  for (int n = 1; n <= 5; ++n)
    ASSERT_GT(Insert(n, "x", n), 0);
  ASSERT_EQ(Table->Empty(), 0);
  for (const char* name : {"sys_Primary", "sys_Inr", "byS", "byFdesc"})
    EXPECT_TRUE(Keys(name).empty()) << name;
  ASSERT_EQ(Insert(5, "again", 1), 1);
  ExpectIndexesInStep();
}

// The second user index fails while a row is inserted: the keys already
// inserted into the other indexes are taken out again, and a later insert
// works once the cause is gone.
TEST_F(TableIndexes, AFailingIndexStepRollsTheRowBack) {
  for (int n = 1; n <= 30; ++n)
    ASSERT_GT(Insert(n, "row" + std::to_string(n), n), 0);
  ASSERT_EQ(Table->Close(), 0);
  Open();
  // Open every index (headers read), then let the first page read of
  // "byFdesc" fail.
  for (int i = 0; i < Indexes->Count(); ++i)
    Indexes->EnsureOpen(i);
  Fs.FailRead(1, "*byFdesc*");
  EXPECT_EQ(Insert(100, "late", 100), -kZrvErrIndexReadError);
  EXPECT_EQ(Table->GetRecordCount(), 30);
  ExpectIndexesInStep();
  // A delete whose index step fails keeps the row and every key.
  ASSERT_EQ(Table->Close(), 0);
  Open();
  for (int i = 0; i < Indexes->Count(); ++i)
    Indexes->EnsureOpen(i);
  Fs.FailRead(1, "*byFdesc*");
  EXPECT_EQ(Table->DeleteRecord(nullptr, 4), -kZrvErrIndexReadError);
  EXPECT_EQ(Table->GetRecordCount(), 30);
  ExpectIndexesInStep();
  EXPECT_EQ(Insert(100, "late", 100), 31);
  EXPECT_EQ(Table->DeleteRecord(nullptr, 4), 0);
  ExpectIndexesInStep();
  ExpectNoLocksHeld();
}

TEST_F(TableIndexes, ADamagedIndexIsReportedAndNeverWritten) {
  for (int n = 1; n <= 30; ++n)
    ASSERT_GT(Insert(n, "row" + std::to_string(n), n), 0);
  const int32_t pageSize = File("byS").Tree().PageSize();
  ASSERT_EQ(Table->Close(), 0);
  // The root page's item count beyond 2N.
  const TqvHandle handle = Memory.FileOpen("/db/t!byS.ind", omReadWrite);
  ASSERT_GE(handle, 0);
  const uint8_t count[2] = {0xFF, 0x7F};
  ASSERT_EQ(Memory.FileWrite(handle, count, 2, pageSize + 4), 2);
  Memory.FileClose(handle);

  Open();
  EXPECT_EQ(Insert(100, "late", 100), -kZrvErrIndexCorrupt);
  EXPECT_EQ(Table->GetRecordCount(), 30);
  for (const char* name : {"sys_Primary", "sys_Inr", "byFdesc"})
    EXPECT_TRUE(InStep(name));
  // Reads report it too, and so does every later change.
  std::vector<uint8_t> key(size_t(File("byS").ItemLength()));
  EXPECT_EQ(Table->IndexFirst(Slot("byS"), key.data()), -kZrvErrIndexCorrupt);
  EXPECT_EQ(Insert(101, "later", 101), -kZrvErrIndexCorrupt);
  // Rebuilding makes it whole again.
  ASSERT_EQ(Table->RebuildIndexes("byS"), 0) << LastError();
  EXPECT_EQ(Insert(100, "late", 100), 31);
  ExpectIndexesInStep();
  ExpectNoLocksHeld();
}

TEST_F(TableIndexes, AMissingIndexFileIsDamagedOnFirstUse) {
  ASSERT_EQ(Table->Close(), 0);
  ASSERT_TRUE(Memory.DeleteFile("/db/t!byS.ind"));
  Open();
  EXPECT_EQ(Insert(1, "x", 1), -kZrvErrIndexCorrupt);
  EXPECT_EQ(Table->GetRecordCount(), 0);
  ASSERT_EQ(Table->Close(), 0);
  // A system index that cannot be opened makes the table unopenable.
  ASSERT_TRUE(Memory.DeleteFile("/db/t!sys_Primary.ind"));
  Table = std::make_unique<TZrvTable>(Fs, Manager);
  Table->SetPath(kPath);
  Table->SetRights(kZrvRightsEngineTable);
  Table->SetServices(&Services);
  Table->SetParts(Parts());
  EXPECT_EQ(Table->Open(false), -kZrvErrIndexCorrupt);
}

struct TNameCase {
  int Level;
  const char* Name;
  int Status; // 0 or the negated code
  const char* Created;
};

TEST(IndexNames, NewUserIndexesFollowTheNameRules) {
  const TNameCase cases[] = {
      {4, "ByName", 0, "/db/t!ByName.ind"},
      {4, "with blank", 0, "/db/t!with blank.ind"},
      {4, "sys_Mine", -176, nullptr},
      {4, "SYSTEM", -176, nullptr},
      {4, "tmpIdx1", -176, nullptr},
      {4, "tmp5", -176, nullptr},
      {4, "name.ext", -176, nullptr},
      {3, "ByName", 0, "/db/ByName.ind"},
      {3, "other.ind", 0, "/db/other.ind"},
      {3, "with blank", -176, nullptr},
      {3, "t.inr", -176, nullptr},
      {1, "LongerThanEight", 0, "/db/LongerTh.ind"},
      // 8-bit names become UTF-8 file names.
      {5,
       "Gr\xF6\xDF"
       "e",
       0,
       "/db/t!Gr\xC3\xB6\xC3\x9F"
       "e.ind"},
      {3, "\xC4rger", 0, "/db/\xC3\x84rger.ind"},
  };
  for (const TNameCase& c : cases) {
    struct TCase : IndexedTableTest {
      void TestBody() override {}
    } t;
    t.Create(c.Level, [&](TZrvDataFile1& file) {
      file.AddColumn(u"N", c.Level >= 3 ? TZrvColumnKind::Integer : TZrvColumnKind::SmallInt, u"",
                     u"", 0, 0);
    });
    t.Open();
    EXPECT_EQ(t.Table->CreateIndex(c.Name, "N", false), c.Status) << c.Name << " " << c.Level;
    if (c.Created) {
      EXPECT_TRUE(t.Memory.FileExists(c.Created)) << c.Created;
    }
    const std::string name(c.Name);
    if (c.Created && std::any_of(name.begin(), name.end(), [](char ch) { return ch & 0x80; })) {
      // Opened again, the table finds the index under its 8-bit name.
      t.Open();
      const std::string listed = c.Level >= 4 ? name : name + ".ind";
      EXPECT_GE(t.Slot(listed), 0);
    }
    t.TearDown();
  }
}

TEST(IndexParts, ASingleCharacterPartIsTheColumnsStoredWidth) {
  for (const int level : {3, 4, 5}) {
    SCOPED_TRACE(level);
    struct TCase : IndexedTableTest {
      void TestBody() override {}
    } t;
    t.Create(level, [](TZrvDataFile1& file) {
      file.AddColumn(u"C", TZrvColumnKind::Char, u"", u"", 0, kDfNullable);
    });
    t.Open();
    ASSERT_EQ(t.Table->CreateIndex("byC", "C", false), 0) << t.LastError();
    const std::string index = level >= 4 ? "byC" : "byC.ind";
    // Levels 4 and 5 give the column a null byte: the part is both bytes.
    const int width = level >= 4 ? 2 : 1;
    const TZrvIndexDescription& description = *t.File(index).KeyDescription();
    ASSERT_EQ(description.Parts.size(), 1u);
    EXPECT_EQ(description.Parts[0].Width, width);
    for (const char* value : {"b", "", "a"}) {
      auto row = t.Blank();
      if (*value) t.Table->PutString(row.data(), 1, value);
      ASSERT_GT(t.Table->InsertRecord(row.data(), nullptr), 0) << t.LastError();
    }
    EXPECT_EQ(t.Order(index), (std::vector<int32_t>{2, 3, 1})) << "empty or NULL first";
    EXPECT_TRUE(t.InStep(index));
    ASSERT_EQ(t.Table->Close(), 0);
    if (level < 4) continue;
    // The index header as laid out for levels 4 and 5: entry count 3,
    // distinct, no expression, not unique, one entry (column 1, part
    // length 2, kind 0), item length 4 + 2.
    const std::vector<uint8_t> header = {3, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 6, 0};
    const std::vector<uint8_t> file = t.Memory.Contents("/db/t!byC.ind");
    EXPECT_NE(std::search(file.begin(), file.end(), header.begin(), header.end()), file.end());
    t.TearDown();
  }
}

TEST_F(TableIndexes, CreatingIndexesChecksDefinitionRightsAndUniqueness) {
  ASSERT_GT(Insert(1, "one", 1), 0);
  ASSERT_GT(Insert(2, "ONE", 2), 0);
  ASSERT_GT(Insert(3, "two", 2), 0);
  struct TCreate {
    const char* Name;
    const char* Definition;
    bool Unique;
    int Status;
  };
  const TCreate cases[] = {
      {"byS", "S", false, -23}, // an index of that name is open
      {"u1", "S", true, -30},   // "one" and "ONE" are one key value
      {"u2", "F", true, -30},
      {"u3", "N, -F", true, 0},
      {"u4", "Nope", false, -kZrvErrFieldNotFound},
      {"u5", "S:30", false, -kZrvErrValueExceedsRange},
      {"u6", "", false, -98},
      {"u7", "+S:3, -N", false, 0},
  };
  for (const TCreate& c : cases) {
    EXPECT_EQ(Table->CreateIndex(c.Name, c.Definition, c.Unique), c.Status) << c.Name;
    const bool exists = Memory.FileExists(std::string("/db/t!") + c.Name + ".ind");
    EXPECT_EQ(exists, c.Status == 0 || c.Status == -23) << c.Name;
  }
  // A file that exists already is refused.
  ASSERT_TRUE(Memory.FileCreate("/db/t!stale.ind") >= 0);
  EXPECT_EQ(Table->CreateIndex("stale", "S", false), -22);
  // Without the right to restructure no index is made.
  ASSERT_EQ(Table->Close(), 0);
  Open(kZrvRightInsert | kZrvRightChange | kZrvRightDelete);
  EXPECT_EQ(Table->CreateIndex("u8", "S", false), -149);
  // A prefix index of three characters orders by them, then by N descending.
  Open();
  EXPECT_EQ(Order("u7"), (std::vector<int32_t>{2, 1, 3}));
}

TEST_F(TableIndexes, RemovingAnIndexClosesTheGapAndTellsTheListeners) {
  ASSERT_GT(Insert(1, "one", 1), 0);
  ASSERT_EQ(Table->CreateIndex("third", "S", false), 0);
  {
    TZrvAccessor accessor(*Table, "A");
    ASSERT_EQ(accessor.SetOrder(2, Slot("third")), 0);
    const int removed = Slot("byS");
    const int thirdBefore = Slot("third");
    EXPECT_EQ(Table->DeleteIndex("sys_Primary"), -176);
    EXPECT_EQ(Table->DeleteIndex("nothing"), -6);
    ASSERT_EQ(Table->DeleteIndex("byS"), 0);
    EXPECT_FALSE(Memory.FileExists("/db/t!byS.ind"));
    EXPECT_EQ(Slot("third"), thirdBefore - 1);
    EXPECT_GT(thirdBefore, removed);
    EXPECT_EQ(accessor.IndexSlot(), thirdBefore - 1);
  }
  // The list written to the data file no longer has it.
  ASSERT_EQ(Table->Close(), 0);
  Open();
  std::vector<std::string> names;
  for (int slot = 0; slot <= Table->LastIndexSlot(); ++slot)
    if (IZrvIndex* index = Table->GetIndex(slot)) names.push_back(index->IndexName());
  EXPECT_EQ(names, (std::vector<std::string>{"sys_Primary", "sys_Inr", "byFdesc", "third"}));
  ExpectIndexesInStep();
}

TEST_F(TableIndexes, CursorsWalkInIndexOrderFindKeysAndHonourRanges) {
  const char* texts[] = {"pear", "Apple", "fig", "banana", "Cherry", "date", "elder", "grape"};
  for (int i = 0; i < 8; ++i)
    ASSERT_GT(Insert(i + 1, texts[i], i), 0);
  TZrvAccessor accessor(*Table, "A");
  const int slot = Slot("byS");
  ASSERT_EQ(accessor.SetOrder(2, slot), 0);
  std::vector<std::string> forward, backward;
  std::string text;
  for (int16_t s = accessor.First(); s == 0; s = accessor.Next()) {
    Table->GetString(accessor.Record(), kS, text);
    forward.push_back(text);
  }
  for (int16_t s = accessor.Last(); s == 0; s = accessor.Prior()) {
    Table->GetString(accessor.Record(), kS, text);
    backward.insert(backward.begin(), text);
  }
  const std::vector<std::string> sorted = {"Apple", "banana", "Cherry", "date",
                                           "elder", "fig",    "grape",  "pear"};
  EXPECT_EQ(forward, sorted);
  EXPECT_EQ(backward, sorted);

  // FindKey: the first row at or after "d", exact finds only equal keys.
  TZrvIndexFile& file = File("byS");
  std::vector<uint8_t> key(size_t(file.ItemLength()));
  auto probe = Blank();
  Table->PutString(probe.data(), kS, "d");
  file.BuildKey(*Table, probe.data(), 0, key.data());
  EXPECT_EQ(accessor.FindKey(slot, key.data(), false, 1), 6); // "date" is row 6
  EXPECT_EQ(accessor.FindKey(slot, key.data(), true, 1), 0);
  Table->PutString(probe.data(), kS, "FIG");
  file.BuildKey(*Table, probe.data(), 0, key.data());
  EXPECT_EQ(accessor.FindKey(slot, key.data(), true, 1), 3);

  // A range "banana" .. "elder".
  std::vector<uint8_t> lower(key.size()), upper(key.size());
  Table->PutString(probe.data(), kS, "banana");
  file.BuildKey(*Table, probe.data(), 0, lower.data());
  Table->PutString(probe.data(), kS, "elder");
  file.BuildKey(*Table, probe.data(), 0, upper.data());
  ASSERT_EQ(accessor.SetKeyRange(lower.data(), upper.data(), 1), 0);
  EXPECT_EQ(accessor.ViewCount(), 4);
  std::vector<std::string> inRange;
  for (int16_t s = accessor.Last(); s == 0; s = accessor.Prior()) {
    Table->GetString(accessor.Record(), kS, text);
    inRange.push_back(text);
  }
  EXPECT_EQ(inRange, (std::vector<std::string>{"elder", "date", "Cherry", "banana"}));

  // Deleting the current row moves the accessor on in index order.
  accessor.ClearRange();
  ASSERT_EQ(accessor.First(), 0);
  ASSERT_EQ(accessor.Next(), 0); // banana
  ASSERT_EQ(accessor.Delete(), 0);
  Table->GetString(accessor.Record(), kS, text);
  EXPECT_EQ(text, "Cherry");
  ExpectIndexesInStep();
  ExpectNoLocksHeld();
}

TEST_F(TableIndexes, ListedIndexesAreAttachedAgainWhenTheTableOpens) {
  for (int n = 1; n <= 5; ++n)
    ASSERT_GT(Insert(n, "row" + std::to_string(6 - n), n), 0);
  ASSERT_EQ(Table->Close(), 0);
  Open();
  EXPECT_EQ(Order("byS"), (std::vector<int32_t>{5, 4, 3, 2, 1}));
  ASSERT_GT(Insert(6, "row0", 6), 0);
  EXPECT_EQ(Order("byS").front(), 6);
  ExpectIndexesInStep();
  EXPECT_EQ(File("byS").EntryCount(), 6);
}

TEST_F(TableIndexes, ParentLookupFindsRowsByTheirKeyValues) {
  for (int n = 1; n <= 5; ++n)
    ASSERT_GT(Insert(n * 10, "parent" + std::to_string(n), n), 0);
  TZrvForeignKeyDef key("toParent");
  key.ChildColumns = {"N"};
  key.ParentTable = "t";
  key.ParentColumns = {"N"};
  // The table is its own parent here: a child row with N = 30 has a parent.
  TZrvParentKeyLookup lookup(*Table, key, *Table);
  EXPECT_EQ(lookup.ParentSlot(), Slot("sys_Primary"));
  auto row = Blank();
  for (const auto& [n, expected] :
       std::vector<std::pair<int, bool>>{{30, true}, {35, false}, {50, true}, {0, false}}) {
    Table->PutInteger(row.data(), kN, n);
    EXPECT_EQ(lookup.HasParent(row.data()), expected) << n;
  }
  Table->PutNull(row.data(), kN);
  EXPECT_TRUE(lookup.HasParent(row.data()));
  // By a text column through the index over S (case-insensitive).
  key.ChildColumns = {"S"};
  key.ParentColumns = {"S"};
  TZrvParentKeyLookup byText(*Table, key, *Table);
  Table->PutString(row.data(), kS, "PARENT3");
  EXPECT_TRUE(byText.HasParent(row.data()));
  Table->PutString(row.data(), kS, "parent");
  EXPECT_FALSE(byText.HasParent(row.data()));
  // No index leads with F alone... byFdesc does: F is its first part.
  key.ChildColumns = {"Id"};
  key.ParentColumns = {"Id"};
  EXPECT_NO_THROW(TZrvParentKeyLookup(*Table, key, *Table));
  key.ChildColumns = {"S", "N"};
  key.ParentColumns = {"S", "N"};
  try {
    TZrvParentKeyLookup none(*Table, key, *Table);
    ADD_FAILURE() << "no index leads with S, N";
  } catch (const EZrvEngine& error) {
    EXPECT_EQ(error.Code(), kZrvErrIndexNotFound);
  }
}

// Below level 4 the system indexes are files named after the table.
TEST(LevelThreeIndexes, SystemIndexFilesAndListedNames) {
  struct TCase : IndexedTableTest {
    void TestBody() override {}
  } t;
  t.Create(3, [](TZrvDataFile1& file) {
    file.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
    file.AddColumn(u"Other", TZrvColumnKind::Link, u"", u"", 1, 0);
    file.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 10, 0);
  });
  EXPECT_TRUE(t.Memory.FileExists("/db/t.inr"));
  EXPECT_TRUE(t.Memory.FileExists("/db/t.in1"));
  TZrvTable& table = t.Open();
  ASSERT_EQ(table.CreateIndex("names", "Name", false), 0) << t.LastError();
  EXPECT_TRUE(t.Memory.FileExists("/db/names.ind"));
  auto row = t.Blank();
  table.PutString(row.data(), 3, "zeta");
  ASSERT_EQ(table.InsertRecord(row.data(), nullptr), 1);
  row = t.Blank();
  table.PutString(row.data(), 3, "alpha");
  ASSERT_EQ(table.InsertRecord(row.data(), nullptr), 2);
  ASSERT_EQ(table.Close(), 0);
  TZrvTable& again = t.Open();
  EXPECT_EQ(t.Order("names.ind"), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(t.Order("t.inr"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(again.DataFile().IndexNames(), (std::vector<std::u16string>{u"names.ind"}));
  t.TearDown();
}

} // namespace
} // namespace zarvo::test

namespace zarvo::test {
namespace {

// Id AutoInc with the indication "Name", Name, Ref (the child column of a
// foreign key); level 4.
class SystemIndexes : public IndexedTableTest {
public:
  void SetUp() override {
    TZrvTable table(Fs, Manager);
    table.SetPath(kPath);
    table.SetServices(&Services);
    table.SetParts(Parts());
    TZrvDataFile1& file = table.DataFile();
    file.SetLevel(4);
    file.SetCapacity(1000);
    file.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
    file.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 12, kDfNullable);
    file.AddColumn(u"Ref", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable);
    file.SetAutoIncIndicationNames(u"Name");
    TZrvNamedDefs<TZrvForeignKeyDef> foreign;
    auto key = std::make_unique<TZrvForeignKeyDef>("ToParent");
    key->ChildColumns = {"Ref"};
    key->ParentTable = "parent";
    key->ParentColumns = {"N"};
    foreign.Add(std::move(key));
    ASSERT_EQ(table.Create({}, foreign), 0) << LastError();
  }

  void Add(const std::string& name, int ref) {
    auto row = Blank();
    Table->PutString(row.data(), 2, name);
    Table->PutInteger(row.data(), 3, ref);
    ASSERT_GT(Table->InsertRecord(row.data(), nullptr), 0) << LastError();
  }
};

TEST_F(SystemIndexes, RecordIdIndicationAndForeignKeyIndexes) {
  for (const char* file : {"/db/t!sys_Inr.ind", "/db/t!sys_Id.ind", "/db/t!sys_FKToParent.ind"})
    EXPECT_TRUE(Memory.FileExists(file)) << file;
  TZrvTable& table = Open();
  Add("b", 2);
  Add("a", 1);
  Add("c", 1);
  EXPECT_EQ(Order("sys_Id"), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(Order("sys_FKToParent"), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(table.IndicationSlot(), Slot("sys_Id"));
  EXPECT_EQ(table.RecordIdSlot(), Slot("sys_Inr"));
  // The foreign key's index is the one the index set reports for it.
  TZrvForeignKeyDef key("ToParent");
  key.ChildColumns = {"Ref"};
  EXPECT_EQ(Indexes->ForeignKeyIndex(table, key, false), Slot("sys_FKToParent"));
  key.ChildColumns = {"Name", "Ref"};
  EXPECT_EQ(Indexes->ForeignKeyIndex(table, key, false), -1);
  // Without one, "IR_" + the key's name is made from the rows.
  key = TZrvForeignKeyDef("Other");
  key.ChildColumns = {"Name", "Ref"};
  const int made = Indexes->ForeignKeyIndex(table, key, true);
  EXPECT_EQ(made, Slot("IR_Other"));
  EXPECT_TRUE(InStep("IR_Other"));
}

TEST_F(SystemIndexes, ADamagedIndicationGivesWayToTheRecordIdWhenDamageIsIgnored) {
  Open();
  Add("x", 1);
  ASSERT_EQ(Table->Close(), 0);
  ASSERT_TRUE(Memory.DeleteFile("/db/t!sys_Id.ind"));
  Table = std::make_unique<TZrvTable>(Fs, Manager);
  Table->SetPath(kPath);
  Table->SetRights(kZrvRightsEngineTable);
  Table->SetServices(&Services);
  Table->SetParts(Parts());
  EXPECT_EQ(Table->Open(false), -kZrvErrIndexCorrupt);
  ASSERT_EQ(Table->Open(true), 0);
  EXPECT_EQ(Table->IndicationSlot(), Table->RecordIdSlot());
  EXPECT_NE(Table->RecordIdSlot(), TZrvRelation::kNoSlot);
  Add("y", 2);
  EXPECT_TRUE(InStep("sys_Inr"));
}

TEST_F(SystemIndexes, TemporaryIndexesLiveAsLongAsTheTableIsOpen) {
  Open();
  Add("b", 2);
  Add("a", 1);
  TZrvIndexDescription key;
  key.Parts.push_back(Table->IndexPartOf(2, true));
  const int slot = Indexes->CreateTemporaryIndex(*Table, key);
  EXPECT_EQ(Table->GetIndex(slot)->IndexName(), "tmp001");
  EXPECT_TRUE(Memory.FileExists("/db/t!tmp001.ind"));
  EXPECT_EQ(Order("tmp001"), (std::vector<int32_t>{1, 2}));
  Add("c", 3);
  EXPECT_TRUE(InStep("tmp001"));
  // Never listed, gone when the table closes.
  EXPECT_TRUE(Table->DataFile().IndexNames().empty());
  ASSERT_EQ(Table->Close(), 0);
  EXPECT_FALSE(Memory.FileExists("/db/t!tmp001.ind"));
}

} // namespace
} // namespace zarvo::test
