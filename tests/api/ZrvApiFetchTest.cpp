// Reading rows with few calls: ZrvFetchRecord, ZrvFetchRecords, key ranges
// given as record images, lookups of an id answered by record number while
// ids and record numbers agree, and the size of the page cache.
#include "api/ZrvApiRegistry.h"
#include "engine/ZrvCursor.h"
#include "tests/api/ApiColumn.h"
#include "tests/support/TestPaths.h"
#include "zarvo/zarvo.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo::test {
namespace {

// "items" (level 5): Id AutoInc, Name String(12), Qty Integer; indexes
// ByName (Name;Qty) and the table's own record-id index.
class ApiFetchTest : public ::testing::Test {
protected:
  void SetUp() override {
    Session = ZrvCreateSession(nullptr);
    ASSERT_GT(Session, 0);
    const std::string database = Directory.File("db");
    ASSERT_EQ(ZrvCreateDatabase(Session, ZRV_DATABASE_DIRECTORY, database.c_str(), 0, 0, nullptr),
              0);
    ASSERT_EQ(ZrvOpenDatabase(Session, database.c_str(), nullptr, nullptr, 0), 0);
    const ZrvColumnDescriptor columns[] = {ApiColumn("Id", ZRV_KIND_AUTOINC, 1),
                                           ApiColumn("Name", ZRV_KIND_STRING, 12),
                                           ApiColumn("Qty", ZRV_KIND_INTEGER, 0)};
    ZrvTableDescription table{};
    std::strcpy(table.FileName, "items");
    table.Level = 5;
    ZrvTableSpecLists lists{};
    lists.Columns = columns;
    lists.ColumnCount = 3;
    ASSERT_EQ(ZrvCreateTable(Session, &table, nullptr, &lists), 0);
    Relation = ZrvOpenTable(Session, u"items", nullptr, ZRV_RIGHTS_ALL, 0, 0);
    ASSERT_GT(Relation, 0);
    ASSERT_EQ(ZrvCreateIndex(Relation, "ByName", "Name;Qty", nullptr, 0, nullptr, nullptr), 0);
    Cursor = ZrvOpenCursor(Relation, "items");
    ASSERT_GT(Cursor, 0);
    Size = ZrvGetRecordSize(Cursor);
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(ZrvGetColumnDescriptor(Cursor, c + 1, &Layout[c]), 0);
  }
  void TearDown() override {
    if (Session > 0) {
      EXPECT_EQ(ZrvCloseSession(Session), 0);
    }
  }

  // Appends a row; `id` 0 lets the table number it.
  void Add(const char* name, int qty, int id = 0) {
    ASSERT_EQ(ZrvInsert(Cursor), 0);
    if (id != 0) {
      ASSERT_EQ(ZrvSetFieldData(Cursor, 1, std::to_string(id).c_str()), 0);
    }
    ASSERT_EQ(ZrvSetFieldData(Cursor, 2, name), 0);
    ASSERT_EQ(ZrvSetFieldData(Cursor, 3, std::to_string(qty).c_str()), 0);
    ASSERT_EQ(ZrvAppend(Cursor), 0);
  }
  // The name of the index over `fields` (as ZrvGetIndexInfo lists them).
  std::string IndexOver(const std::u16string& fields) {
    for (int32_t n = 1; n <= ZrvGetIndexCount(Relation); ++n) {
      ZrvIndexDescription index{};
      EXPECT_EQ(ZrvGetIndexInfo(Relation, n, &index), 0);
      if (std::u16string(index.Text) == fields) return index.Name;
    }
    ADD_FAILURE() << "no index over the fields";
    return {};
  }
  int32_t Id(const uint8_t* image) const {
    int32_t id = 0;
    std::memcpy(&id, image + Layout[0].Offset, 4);
    return id;
  }
  int32_t Qty(const uint8_t* image) const {
    int32_t qty = 0;
    std::memcpy(&qty, image + Layout[2].Offset, 4);
    return qty;
  }
  // A record image holding `id` in the id column and name and qty.
  std::vector<uint8_t> Image(int32_t id, const char* name, int32_t qty) {
    std::vector<uint8_t> image(size_t(Size), 0);
    std::memcpy(image.data() + Layout[0].Offset, &id, 4);
    const ZrvColumnDescriptor& text = Layout[1];
    image[text.Offset] = uint8_t(std::strlen(name));
    std::memcpy(image.data() + text.Offset + 1, name, std::strlen(name));
    if (text.Flags & ZRV_COLUMN_NULL_BYTE) image[size_t(text.Offset + text.Width - 1)] = 1;
    std::memcpy(image.data() + Layout[2].Offset, &qty, 4);
    if (Layout[2].Flags & ZRV_COLUMN_NULL_BYTE)
      image[size_t(Layout[2].Offset + Layout[2].Width - 1)] = 1;
    return image;
  }
  // The rows of the view read the two-call way: GetRecord, GetRecordBuffer.
  std::vector<uint8_t> WalkTwoCalls() {
    std::vector<uint8_t> all, image(static_cast<size_t>(Size));
    EXPECT_EQ(ZrvSetPosition(Cursor, 0), 0);
    while (ZrvGetRecord(Cursor, ZRV_RECORD_NEXT) >= 1) {
      EXPECT_EQ(ZrvGetRecordBuffer(Cursor, image.data(), Size), Size);
      all.insert(all.end(), image.begin(), image.end());
    }
    return all;
  }
  // The ids of the rows a key image finds in the cursor's order.
  std::vector<int32_t> Seek(const std::vector<uint8_t>& key) {
    EXPECT_EQ(ZrvSetKeyRangeFromRecord(Cursor, key.data(), key.data(), Size), 0);
    std::vector<int32_t> ids;
    std::vector<uint8_t> image(static_cast<size_t>(Size));
    while (ZrvFetchRecord(Cursor, ZRV_RECORD_NEXT, image.data(), Size) >= 1)
      ids.push_back(Id(image.data()));
    return ids;
  }
  int64_t DirectIdSeeks() { return ZrvApi().CursorObject(Cursor)->Accessor().DirectIdSeeks(); }

  TempDir Directory;
  ZrvSession Session = 0;
  ZrvRelation Relation = 0;
  ZrvCursor Cursor = 0;
  int32_t Size = 0;
  ZrvColumnDescriptor Layout[3];
};

TEST_F(ApiFetchTest, FetchRecordMovesAndReturnsTheImageInOneCall) {
  const char* names[] = {"pear", "apple", "fig", "plum"};
  for (int i = 0; i < 4; ++i)
    Add(names[i], 10 + i);
  ASSERT_EQ(ZrvSetIndex(Cursor, "ByName"), 0);
  const std::vector<uint8_t> expected = WalkTwoCalls();
  ASSERT_EQ(expected.size(), size_t(4 * Size));

  ASSERT_EQ(ZrvSetPosition(Cursor, 0), 0);
  std::vector<uint8_t> image(static_cast<size_t>(Size));
  for (int32_t position = 1; position <= 4; ++position) {
    ASSERT_EQ(ZrvFetchRecord(Cursor, ZRV_RECORD_NEXT, image.data(), Size), position);
    EXPECT_EQ(0, std::memcmp(image.data(), expected.data() + (position - 1) * Size, size_t(Size)));
  }
  // At the end nothing moves and nothing is written.
  std::vector<uint8_t> untouched(size_t(Size), 0xAB);
  EXPECT_EQ(ZrvFetchRecord(Cursor, ZRV_RECORD_NEXT, untouched.data(), Size), ZRV_ERR_NO_RECORD);
  EXPECT_EQ(untouched, std::vector<uint8_t>(size_t(Size), 0xAB));
  EXPECT_EQ(ZrvGetPosition(Cursor), 4);
  ASSERT_EQ(ZrvFetchRecord(Cursor, ZRV_RECORD_PRIOR, image.data(), Size), 3);
  EXPECT_EQ(0, std::memcmp(image.data(), expected.data() + 2 * Size, size_t(Size)));
  ASSERT_EQ(ZrvFetchRecord(Cursor, ZRV_RECORD_CURRENT, image.data(), Size), 3);
  // A short buffer gets the first bytes only.
  std::vector<uint8_t> part(4, 0xCD);
  EXPECT_EQ(ZrvFetchRecord(Cursor, ZRV_RECORD_CURRENT, part.data(), 2), 3);
  EXPECT_EQ(0, std::memcmp(part.data(), expected.data() + 2 * Size, 2));
  EXPECT_EQ(part[2], 0xCD);

  EXPECT_EQ(ZrvFetchRecord(Cursor, 7, image.data(), Size), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvFetchRecord(Cursor, ZRV_RECORD_NEXT, nullptr, Size), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvFetchRecord(0, ZRV_RECORD_NEXT, image.data(), Size), ZRV_ERR_INVALID_CURSOR);
}

TEST_F(ApiFetchTest, FetchRecordsReadsBatchesThatJoinUpToTheWholeView) {
  for (int i = 0; i < 11; ++i)
    Add(("n" + std::to_string((i * 7) % 11)).c_str(), i);
  ASSERT_EQ(ZrvSetIndex(Cursor, "ByName"), 0);
  const std::vector<uint8_t> expected = WalkTwoCalls();
  ASSERT_EQ(expected.size(), size_t(11 * Size));

  struct TCase {
    int32_t MaxRecords;
    int32_t Capacity; // in bytes
  };
  // Batches limited by the count, by the buffer (with a partial image's
  // room to spare), and one batch larger than the view.
  for (const TCase& c :
       {TCase{3, 8 * Size}, TCase{50, 4 * Size + Size / 2}, TCase{50, 20 * Size}}) {
    SCOPED_TRACE(c.MaxRecords);
    ASSERT_EQ(ZrvSetPosition(Cursor, 0), 0);
    std::vector<uint8_t> all, batch(size_t(c.Capacity));
    int32_t read = 0;
    while ((read = ZrvFetchRecords(Cursor, batch.data(), c.Capacity, c.MaxRecords)) > 0) {
      EXPECT_LE(read, std::min(c.MaxRecords, c.Capacity / Size));
      all.insert(all.end(), batch.begin(), batch.begin() + read * Size);
      // The cursor stands on the last row read.
      EXPECT_EQ(ZrvGetPosition(Cursor), int32_t(all.size()) / Size);
    }
    EXPECT_EQ(read, 0);
    EXPECT_EQ(all, expected);
  }

  // A key range limits the batch to the view.
  const std::vector<uint8_t> low = Image(0, "n3", 0), high = Image(0, "n5", 1000);
  ASSERT_EQ(ZrvSetKeyRangeFromRecord(Cursor, low.data(), high.data(), Size), 0);
  std::vector<uint8_t> batch(size_t(20 * Size));
  EXPECT_EQ(ZrvFetchRecords(Cursor, batch.data(), 20 * Size, 20), 3);
  EXPECT_EQ(ZrvFetchRecords(Cursor, batch.data(), 20 * Size, 20), 0);

  std::vector<uint8_t> small(size_t(Size - 1));
  EXPECT_EQ(ZrvFetchRecords(Cursor, small.data(), Size - 1, 5), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvFetchRecords(Cursor, batch.data(), 20 * Size, 0), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvFetchRecords(Cursor, nullptr, 20 * Size, 5), ZRV_ERR_WRONG_CONTEXT);
  ASSERT_EQ(ZrvInsert(Cursor), 0);
  EXPECT_EQ(ZrvFetchRecords(Cursor, batch.data(), 20 * Size, 5), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvCancelInsert(Cursor), 0);
}

TEST_F(ApiFetchTest, KeyRangeFromRecordImagesUsesEveryPartOfTheIndex) {
  Add("fig", 3);
  Add("fig", 1);
  Add("apple", 2);
  Add("fig", 2);
  ASSERT_EQ(ZrvSetIndex(Cursor, "ByName"), 0);
  // Both parts decide: one row of the three figs.
  EXPECT_EQ(Seek(Image(0, "fig", 2)), std::vector<int32_t>({4}));
  EXPECT_EQ(Seek(Image(0, "FIG", 1)), std::vector<int32_t>({2})); // the index ignores case
  EXPECT_TRUE(Seek(Image(0, "fig", 7)).empty());
  // A range from (fig, 2) upwards, unbounded above.
  const std::vector<uint8_t> low = Image(0, "fig", 2);
  ASSERT_EQ(ZrvSetKeyRangeFromRecord(Cursor, low.data(), nullptr, Size), 0);
  std::vector<uint8_t> batch(size_t(10 * Size));
  ASSERT_EQ(ZrvFetchRecords(Cursor, batch.data(), 10 * Size, 10), 2);
  EXPECT_EQ(Qty(batch.data()), 2);
  EXPECT_EQ(Qty(batch.data() + Size), 3);
  // No bounds: the whole index again.
  ASSERT_EQ(ZrvSetKeyRangeFromRecord(Cursor, nullptr, nullptr, Size), 0);
  EXPECT_EQ(ZrvFetchRecords(Cursor, batch.data(), 10 * Size, 10), 4);

  EXPECT_EQ(ZrvSetKeyRangeFromRecord(Cursor, low.data(), low.data(), Size - 1),
            ZRV_ERR_WRONG_CONTEXT);
  ASSERT_EQ(ZrvSetIndex(Cursor, nullptr), 0);
  EXPECT_EQ(ZrvSetKeyRangeFromRecord(Cursor, low.data(), low.data(), Size), ZRV_ERR_WRONG_CONTEXT);
}

TEST_F(ApiFetchTest, IdLookupsGoByRecordNumberOnlyWhileIdsAreTheRecordNumbers) {
  for (int i = 1; i <= 8; ++i)
    Add(("r" + std::to_string(i)).c_str(), i * 10);
  ASSERT_EQ(ZrvSetIndex(Cursor, IndexOver(u"Id").c_str()), 0);
  const auto qtyOf = [&](int32_t id) {
    const std::vector<uint8_t> key = Image(id, "", 0);
    EXPECT_EQ(ZrvSetKeyRangeFromRecord(Cursor, key.data(), key.data(), Size), 0);
    std::vector<uint8_t> image(static_cast<size_t>(Size));
    const int32_t at = ZrvFetchRecord(Cursor, ZRV_RECORD_NEXT, image.data(), Size);
    if (at < 0) return at;
    EXPECT_EQ(Id(image.data()), id);
    // One id is one row: the view ends after it.
    EXPECT_EQ(ZrvGetRecord(Cursor, ZRV_RECORD_NEXT), ZRV_ERR_NO_RECORD);
    return Qty(image.data());
  };
  for (int32_t id = 1; id <= 8; ++id)
    EXPECT_EQ(qtyOf(id), id * 10);
  EXPECT_EQ(qtyOf(9), ZRV_ERR_NO_RECORD);
  EXPECT_EQ(DirectIdSeeks(), 9);

  // Deleting row 3 moves row 8 (id 8) into record 3: ids and record
  // numbers part ways, and the index answers from then on.
  ASSERT_EQ(ZrvSetIndex(Cursor, nullptr), 0);
  ASSERT_EQ(ZrvSetRecordNumber(Cursor, 3), 3);
  ASSERT_EQ(ZrvDelete(Cursor), 8);
  ASSERT_EQ(ZrvSetIndex(Cursor, IndexOver(u"Id").c_str()), 0);
  EXPECT_EQ(qtyOf(8), 80);
  EXPECT_EQ(ZrvGetRecordNumber(Cursor), 3);
  EXPECT_EQ(qtyOf(3), ZRV_ERR_NO_RECORD);
  EXPECT_EQ(qtyOf(7), 70);
  EXPECT_EQ(DirectIdSeeks(), 9);
  // An appended row gets id 9 at record 8: still not every row's number.
  Add("r9", 90);
  EXPECT_EQ(qtyOf(9), 90);
  EXPECT_EQ(DirectIdSeeks(), 9);
}

TEST_F(ApiFetchTest, AnIdGivenTwiceKeepsLookupsOnTheIndex) {
  Add("a", 1);
  Add("b", 2);
  Add("c", 3);
  Add("d", 4, 2); // record 4 holds id 2 as well
  ASSERT_EQ(ZrvSetIndex(Cursor, IndexOver(u"Id").c_str()), 0);
  std::vector<int32_t> records;
  const std::vector<uint8_t> key = Image(2, "", 0);
  ASSERT_EQ(ZrvSetKeyRangeFromRecord(Cursor, key.data(), key.data(), Size), 0);
  std::vector<uint8_t> image(static_cast<size_t>(Size));
  while (ZrvFetchRecord(Cursor, ZRV_RECORD_NEXT, image.data(), Size) >= 1)
    records.push_back(ZrvGetRecordNumber(Cursor));
  EXPECT_EQ(records, std::vector<int32_t>({2, 4}));
  EXPECT_EQ(Seek(Image(3, "", 0)), std::vector<int32_t>({3}));
  EXPECT_EQ(DirectIdSeeks(), 0);
}

TEST_F(ApiFetchTest, CacheSizeIsSetAndReadInKilobytes) {
  const int32_t before = ZrvSetCacheSize(Session, 0);
  ASSERT_GE(before, 64);
  EXPECT_EQ(ZrvSetCacheSize(Session, 2048), 2048);
  EXPECT_EQ(ZrvSetCacheSize(Session, -1), 2048);
  EXPECT_EQ(ZrvSetCacheSize(Session, 63), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvSetCacheSize(Session, 0), 2048);
  // A small cache still serves every row.
  EXPECT_EQ(ZrvSetCacheSize(Session, 64), 64);
  for (int i = 0; i < 40; ++i)
    Add(("row" + std::to_string(i)).c_str(), i);
  ASSERT_EQ(ZrvSetIndex(Cursor, "ByName"), 0);
  EXPECT_EQ(WalkTwoCalls().size(), size_t(40 * Size));
  EXPECT_EQ(ZrvSetCacheSize(Session, before), before);
  EXPECT_EQ(ZrvSetCacheSize(0, 0), ZRV_ERR_INVALID_SESSION);
}

} // namespace
} // namespace zarvo::test
