// TZrvIndexFile: the bytes of a small index file, key order and the distinct
// flag, the locking wrapper, damaged files, bulk builds against insertions,
// expression indexes with and without a compiler.
#include "engine/ZrvCalculation.h"
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvVariant.h"
#include "tests/engine/index/IndexTestSupport.h"

#include <gtest/gtest.h>
#include <random>

namespace zarvo::test {
namespace {

constexpr uint32_t kNullable = TZrvColumnDef::kNullable;

// A relation with N (Integer with null byte) and S (String 10).
std::unique_ptr<TMemoryRelation> SmallRelation(int level) {
  const TZrvStoredColumn columns[] = {
      {TZrvColumnKind::Integer, "N", 5, kNullable | TZrvColumnDef::kNullByte, 0, "", {}, u""},
      {TZrvColumnKind::String, "S", 11, kNullable, 10, "", {}, u""},
  };
  return std::make_unique<TMemoryRelation>("t", level, BuildColumnDefs(columns));
}

struct TIndexFileTest : ::testing::Test {
  TIndexFileTest() { Memory.CreateDir("/db"); }
  std::unique_ptr<TZrvIndexFile> NewIndex(TZrvRelation& relation, const std::string& definition,
                                          const std::string& file = "/db/i.ind") {
    auto index = std::make_unique<TZrvIndexFile>(
        relation, std::make_unique<TZrvClientStorage>(Manager, 1, Memory), "i", file);
    index->SetDefinition(
        TZrvIndexDefinition::FromDescription(ParseIndexFields(relation, definition)), false);
    index->SetCallbacks(
        [this](bool write) {
          Locks.push_back(write ? 'W' : 'R');
          return LockResult;
        },
        [this](bool write) { Locks.push_back(write ? 'w' : 'r'); },
        [this](int code, std::string_view) { Errors.push_back(code); });
    return index;
  }
  std::vector<uint8_t> Key(TZrvIndexFile& index, TMemoryRelation& relation, int32_t number, int n) {
    std::vector<uint8_t> row(size_t(relation.GetRecordSize()), 0);
    relation.PutInteger(row.data(), 1, n);
    std::vector<uint8_t> key(size_t(index.ItemLength()));
    index.BuildKey(relation, row.data(), number, key.data());
    return key;
  }
  std::vector<uint8_t> FileBytes(const std::string& name, int64_t from, int64_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    const TqvHandle handle = Memory.FileOpen(name, omRead);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(Memory.FileRead(handle, bytes.data(), count, from), count);
    Memory.FileClose(handle);
    return bytes;
  }

  TqvMemoryFileSystem Memory{4096};
  TZrvPageManager Manager;
  std::string Locks;
  int16_t LockResult = 0;
  std::vector<int> Errors;
};

// A level-4 index over N of three rows on 512-byte pages, byte by byte.
TEST_F(TIndexFileTest, GoldenBytesOfASmallIndexFile) {
  auto relation = SmallRelation(4);
  auto index = NewIndex(*relation, "N");
  index->CreateIndexFile(512);
  for (auto [number, n] : std::vector<std::pair<int, int>>{{1, 30}, {2, 10}, {3, 20}})
    ASSERT_EQ(index->InsertKey(Key(*index, *relation, number, n).data()), 0);
  ASSERT_EQ(index->CloseIndexFile(), 0);

  const std::vector<uint8_t> header = FileBytes("/db/i.ind", 0, 46);
  const std::vector<uint8_t> expectedHeader = {
      0xAF, 0x37, 0xE5, 0x00, // magic
      4,    0,                // format version: the table level
      0x00, 0x02, 0x00, 0x00, // page size 512
      9,    0,                // key length: record number + Integer with null byte
      13,   0,                // item size
      1,    0,                // height
      1,    0,    0,    0,    // page count
      19,   0,    38,   0,    // N = ((512 - 6) div 13) div 2, 2N
      0,    0,    0,    0,    // free chain
      16,   0,                // user word: 5 * 1 + 11
      3,    0,    0,    0,    // entry count
      1,    0,    0,          // distinct, expression, unique
      1,    0,                // one entry
      1,    0,    5,    0,    KindCode(TZrvColumnKind::Integer), // column 1, 5 bytes, Integer
      9,    0,                                                   // item length
  };
  EXPECT_EQ(header, expectedHeader);

  const std::vector<uint8_t> root = FileBytes("/db/i.ind", 512, 6 + 3 * 13);
  const std::vector<uint8_t> expectedRoot = {
      0, 0, 0, 0, // leaf: no p0
      3, 0,       // three items in key order, each a reference and a key
      0, 0, 0, 0, 2, 0, 0, 0, 10, 0, 0, 0, 1, //
      0, 0, 0, 0, 3, 0, 0, 0, 20, 0, 0, 0, 1, //
      0, 0, 0, 0, 1, 0, 0, 0, 30, 0, 0, 0, 1, //
  };
  EXPECT_EQ(root, expectedRoot);

  // Opened again, the index reads its header back.
  auto reopened = std::make_unique<TZrvIndexFile>(
      *relation, std::make_unique<TZrvClientStorage>(Manager, 1, Memory), "i", "/db/i.ind");
  ASSERT_EQ(reopened->OpenIndexFile(), 0);
  EXPECT_EQ(reopened->EntryCount(), 3);
  EXPECT_EQ(reopened->ItemLength(), 9);
  EXPECT_EQ(reopened->Definition(), index->Definition());
}

TEST_F(TIndexFileTest, EqualKeysFollowRecordNumbersUnderDescendingParts) {
  auto relation = SmallRelation(4);
  auto index = NewIndex(*relation, "-N");
  index->CreateIndexFile(0, 10);
  EXPECT_TRUE(index->Distinct());
  for (auto [number, n] : std::vector<std::pair<int, int>>{{1, 5}, {2, 7}, {4, 7}, {3, 5}})
    ASSERT_EQ(index->InsertKey(Key(*index, *relation, number, n).data()), 0);
  EXPECT_FALSE(index->Distinct());
  // Inserting an entry that is there already changes nothing.
  EXPECT_EQ(index->InsertKey(Key(*index, *relation, 4, 7).data()), 1);
  EXPECT_EQ(index->EntryCount(), 4);
  std::vector<int32_t> order;
  std::vector<uint8_t> key(size_t(index->ItemLength()));
  for (int16_t s = index->FirstKey(key.data()); s == 0; s = index->NextKey(key.data()))
    order.push_back(KeyRecordNumber(key.data()));
  EXPECT_EQ(order, (std::vector<int32_t>{2, 4, 1, 3}));
  // FindKey with record number 0 finds the first entry of a key value.
  key = Key(*index, *relation, 0, 5);
  ASSERT_EQ(index->FindKey(key.data()), 0);
  EXPECT_EQ(KeyRecordNumber(key.data()), 1);
  // Deleting an absent entry answers 1.
  EXPECT_EQ(index->DeleteKey(Key(*index, *relation, 9, 5).data()), 1);
  EXPECT_EQ(index->DeleteKey(Key(*index, *relation, 3, 5).data()), 0);
  EXPECT_EQ(index->EntryCount(), 3);
}

TEST_F(TIndexFileTest, EveryTreeOperationIsLockedAndAlwaysUnlocked) {
  auto relation = SmallRelation(4);
  auto index = NewIndex(*relation, "N");
  index->CreateIndexFile(0, 10);
  std::vector<uint8_t> key(size_t(index->ItemLength()));
  // An empty index answers reads without locking.
  EXPECT_EQ(index->FirstKey(key.data()), 1);
  EXPECT_EQ(index->FindKey(key.data()), 1);
  EXPECT_EQ(Locks, "");
  ASSERT_EQ(index->InsertKey(Key(*index, *relation, 1, 1).data()), 0);
  EXPECT_EQ(index->FirstKey(key.data()), 0);
  EXPECT_EQ(Locks, "WwRr");
  // A refused lock is returned as it is, and nothing else happens.
  LockResult = -104;
  EXPECT_EQ(index->InsertKey(Key(*index, *relation, 2, 2).data()), -104);
  LockResult = 0;
  EXPECT_EQ(index->EntryCount(), 1);
  // A damaged index fails at once, without locking, and says so.
  Locks.clear();
  index->MarkDamaged();
  EXPECT_EQ(index->FirstKey(key.data()), -kZrvErrIndexCorrupt);
  EXPECT_EQ(Locks, "");
  EXPECT_EQ(Errors.back(), kZrvErrIndexCorrupt);
}

TEST_F(TIndexFileTest, DamagedFilesAreReportedNeverTrusted) {
  auto relation = SmallRelation(4);
  {
    auto index = NewIndex(*relation, "N");
    index->CreateIndexFile(512);
    for (int i = 1; i <= 200; ++i)
      ASSERT_EQ(index->InsertKey(Key(*index, *relation, i, i * 7 % 101).data()), 0);
    ASSERT_EQ(index->CloseIndexFile(), 0);
  }
  const auto pristine = FileBytes("/db/i.ind", 0, Memory.FileExists("/db/i.ind") ? 512 * 9 : 0);
  struct TCase {
    const char* What;
    int64_t Offset;
    std::vector<uint8_t> Bytes;
    bool OpenFails;
  };
  const TCase cases[] = {
      {"magic", 0, {0}, true},
      {"user word", 28, {200, 0}, true},
      {"entry count of parts", 37, {9, 0}, true},
      {"kind of the part", 43, {KindCode(TZrvColumnKind::Blob)}, true},
      {"item length", 44, {10, 0}, true},
      {"root item count", 512 + 4, {0xFF, 0x7F}, false},
      {"child reference beyond the pages", 512, {0x00, 0x00, 0x01, 0x00}, false},
      {"root pointing at itself", 512, {1, 0, 0, 0}, false},
  };
  for (const TCase& c : cases) {
    const TqvHandle handle = Memory.FileOpen("/db/i.ind", omReadWrite);
    ASSERT_EQ(Memory.FileWrite(handle, pristine.data(), int64_t(pristine.size()), 0),
              int64_t(pristine.size()));
    ASSERT_EQ(Memory.FileWrite(handle, c.Bytes.data(), int64_t(c.Bytes.size()), c.Offset),
              int64_t(c.Bytes.size()));
    Memory.FileClose(handle);
    auto index = std::make_unique<TZrvIndexFile>(
        *relation, std::make_unique<TZrvClientStorage>(Manager, 1, Memory), "i", "/db/i.ind");
    index->SetCallbacks({}, {}, [this](int code, std::string_view) { Errors.push_back(code); });
    EXPECT_EQ(index->OpenIndexFile() < 0, c.OpenFails) << c.What;
    std::vector<uint8_t> key(9);
    int16_t status = index->FirstKey(key.data());
    for (int steps = 0; status == 0 && steps < 1000; ++steps)
      status = index->NextKey(key.data());
    EXPECT_LT(status, 0) << c.What;
    EXPECT_TRUE(status == -kZrvErrIndexCorrupt || status == -kZrvErrIndexReadError) << c.What;
    EXPECT_TRUE(index->IsDamaged() || status == -kZrvErrIndexReadError) << c.What;
  }
}

// A fake compiler: "Len(S)" is the length of S, "Text(S)" S itself.
class TLengthFactory final : public IZrvExpressionFactory {
public:
  class TCalculation final : public TZrvCalculation {
  public:
    explicit TCalculation(bool text) : FText(text) {}
    void Evaluate(TZrvRelation& relation, const uint8_t* record, TZrvVariant& result) override {
      std::string s;
      relation.GetString(record, relation.FindColumnByName("S"), s);
      if (FText)
        result.SetAnsiText(s);
      else
        result.SetInteger(int64_t(s.size()));
    }

  private:
    bool FText;
  };
  std::unique_ptr<TZrvCalculation> CreateCalculation(TZrvRelation&,
                                                     std::u16string_view text) override {
    if (text != u"Len(S)" && text != u"Text(S)") ZrvRaise(7, "unknown");
    return std::make_unique<TCalculation>(text == u"Text(S)");
  }
  std::unique_ptr<TZrvCondition> CreateCondition(TZrvRelation&, std::u16string_view) override {
    ZrvRaise(7, "conditions");
  }
};

class ExpressionIndexes : public IndexedTableTest {
public:
  void SetUp() override {
    Create(4, [](TZrvDataFile1& file) {
      file.AddColumn(u"S", TZrvColumnKind::String, u"", u"", 20, kDfNullable);
    });
    Open();
    for (const char* s : {"ccc", "a", "bbbb", "dd"}) {
      auto row = Blank();
      Table->PutString(row.data(), 1, s);
      ASSERT_GT(Table->InsertRecord(row.data(), nullptr), 0);
    }
  }
};

TEST_F(ExpressionIndexes, WithoutACompilerOnlyKeysCannotBeComputed) {
  EXPECT_EQ(Table->CreateIndex("ByLength", "(Len(S))", false), -7);
  EXPECT_FALSE(Memory.FileExists("/db/t!ByLength.ind"));
  {
    TLengthFactory factory;
    TZrvExpressionFactoryRegistration registration(kZrvLanguageNative, factory);
    ASSERT_EQ(Table->CreateIndex("ByLength", "(Len(S))", false), 0) << LastError();
    EXPECT_EQ(File("ByLength").Definition().Entries[0].Kind, KindCode(TZrvColumnKind::LargeInt));
    EXPECT_EQ(Order("ByLength"), (std::vector<int32_t>{2, 4, 1, 3}));
    ASSERT_EQ(Table->CreateIndex("ByText", "(Text(S))", true), 0) << LastError();
    EXPECT_EQ(Order("ByText"), (std::vector<int32_t>{2, 3, 1, 4}));
    auto row = Blank();
    Table->PutString(row.data(), 1, "eeeee");
    ASSERT_EQ(Table->InsertRecord(row.data(), nullptr), 5);
    Table->PutString(row.data(), 1, "A"); // equal to "a" in the unique text index
    EXPECT_EQ(Table->InsertRecord(row.data(), nullptr), -kZrvErrNotUnique);
    EXPECT_TRUE(InStep("ByLength"));
    ASSERT_EQ(Table->Close(), 0);
  }
  // Without the compiler the index still opens and is walked in its order;
  // a change that needs its key fails and leaves everything as it was.
  Open();
  EXPECT_EQ(Order("ByLength"), (std::vector<int32_t>{2, 4, 1, 3, 5}));
  auto row = Blank();
  Table->PutString(row.data(), 1, "ffffff");
  EXPECT_EQ(Table->InsertRecord(row.data(), nullptr), -7);
  EXPECT_EQ(Table->GetRecordCount(), 5);
  EXPECT_EQ(Keys("ByLength").size(), 5u);
}

// Bulk builds from several runs hold the same entries, in the same order,
// as an index that grew by insertions; their pages are fuller.
TEST_F(IndexedTableTest, BulkBuildsEqualIndexesGrownByInsertions) {
  Create(4, [](TZrvDataFile1& file) {
    file.AddColumn(u"N", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable);
    file.AddColumn(u"S", TZrvColumnKind::String, u"", u"", 12, kDfNullable);
  });
  Open();
  ASSERT_EQ(Table->CreateIndex("GrownN", "N, -S", false), 0);
  ASSERT_EQ(Table->CreateIndex("GrownS", "S", false), 0);
  std::mt19937 random(7);
  for (int i = 0; i < 6000; ++i) {
    auto row = Blank();
    if (random() % 10 != 0) Table->PutInteger(row.data(), 1, int(random() % 1000));
    Table->PutString(row.data(), 2, "k" + std::to_string(random() % 3000));
    ASSERT_GT(Table->InsertRecord(row.data(), nullptr), 0);
  }
  Indexes->SetSorterBytes(4096); // runs of a few hundred keys
  std::vector<std::pair<int64_t, int64_t>> progress;
  ASSERT_EQ(Table->CreateIndex("BulkN", "N, -S", false,
                               [&](int64_t done, int64_t total) {
                                 progress.emplace_back(done, total);
                                 return false;
                               }),
            0);
  ASSERT_EQ(Table->CreateIndex("BulkS", "S", false), 0);
  EXPECT_EQ(Keys("BulkN"), Keys("GrownN"));
  EXPECT_EQ(Keys("BulkS"), Keys("GrownS"));
  EXPECT_TRUE(InStep("BulkN"));
  for (const char* name : {"BulkN", "BulkS", "GrownN"}) {
    const TZrvBTreeCheck check = File(name).Tree().CheckStructure();
    EXPECT_TRUE(check.Ok) << name << ": " << check.Problem;
  }
  EXPECT_LT(File("BulkS").Tree().PageCount(), File("GrownS").Tree().PageCount());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(int64_t(0), int64_t(12000)));
  EXPECT_EQ(progress.back(), std::make_pair(int64_t(12000), int64_t(12000)));
  // Duplicates in different runs are found as well; nothing is left behind.
  EXPECT_EQ(Table->CreateIndex("UniqueS", "S", true), -kZrvErrNotUnique);
  EXPECT_FALSE(Memory.FileExists("/db/t!UniqueS.ind"));
  // A cancelled build leaves nothing either.
  EXPECT_EQ(
      Table->CreateIndex("Cancelled", "N", false, [](int64_t done, int64_t) { return done > 100; }),
      -kZrvErrCanceled);
  EXPECT_FALSE(Memory.FileExists("/db/t!Cancelled.ind"));
  EXPECT_EQ(Indexes->FindIndex("Cancelled"), -1);
}

} // namespace
} // namespace zarvo::test
