// The in-memory tables and connection behind the demo mode and the viewer's
// tests: generated rows, the engine's delete rule, large values, read-only
// tables, changes seen by a second cursor, and the connection's errors.
#include "tests/viewer/support/ZrvMemoryConnection.h"

#include "client/ZrvDataSetError.h"
#include "tests/viewer/support/MemoryShop.h"

#include <gtest/gtest.h>
#include <optional>

namespace zarvo {
namespace {

using client::EZarvoDBError;
using client::EZrvDataSetError;
using client::TZrvRecordSet;

// A table of 10 generated rows: Id (AutoInc), Name (String 10) "row<n>",
// Notes (Memo).
std::shared_ptr<TZrvMemoryTable> GeneratedTable() {
  auto table = std::make_shared<TZrvMemoryTable>("Gen");
  // Only the Id and Name column numbers are kept, because the row generator below writes just
  // those two columns.
  const int32_t id = table->AddColumn("Id", ZRV_KIND_AUTOINC);
  const int32_t name = table->AddColumn("Name", ZRV_KIND_STRING, 10);
  table->AddColumn("Notes", ZRV_KIND_MEMO);
  const ZrvColumnDescriptor idColumn = table->Column(id), nameColumn = table->Column(name);
  // The generator writes each row straight into its raw record image at the columns' offsets, so
  // rows 1 to 10 exist without ever being stored.
  table->SetGenerated(10, [=](int32_t recordNumber, std::span<uint8_t> image) {
    // Only the lowest byte of Id is written, which holds record numbers 1 to 10; row 4 reads back
    // as Id 4.
    image[idColumn.Offset] = uint8_t(recordNumber);
    const std::string text = "row" + std::to_string(recordNumber);
    // Name is a length byte followed by the characters: row 10 gives the length 5 and then
    // "row10".
    image[nameColumn.Offset] = uint8_t(text.size());
    std::copy(text.begin(), text.end(), image.begin() + nameColumn.Offset + 1);
    image[nameColumn.Offset + nameColumn.Width - 1] = 1;
  });
  return table;
}

// Walks from First until Eof and leaves the cursor past the last row, so callers must position it
// again afterwards.
std::vector<std::string> Names(TZrvRecordSet& data) {
  std::vector<std::string> names;
  data.First();
  while (!data.Eof()) {
    names.push_back(data.FieldByName("Name").AsString());
    data.Next();
  }
  return names;
}

TEST(MemoryTable, GeneratedRowsFollowTheEnginesDeleteAndInsertRules) {
  auto table = GeneratedTable();
  TZrvMemoryRowSource source(table, false);
  TZrvRecordSet data(source);
  data.Open();
  EXPECT_EQ(data.RecordCount(), 10);
  data.SetRecNo(4);
  EXPECT_EQ(data.FieldByName("Name").AsString(), "row4");
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 4);

  // Deleting row 2 moves the last generated row into its place.
  data.SetRecNo(2);
  data.Delete();
  EXPECT_EQ(data.FieldByName("Name").AsString(), "row10");
  EXPECT_EQ(data.RecordCount(), 9);

  // An edit of a generated row is kept; the new row gets the next AutoInc
  // number and a memo.
  data.SetRecNo(5);
  data.Edit();
  data.FieldByName("Name").SetAsString("changed");
  data.Post();
  // The appended row's AutoInc value is 11, not 10, because numbers already handed out are not
  // reused after a delete.
  data.Append();
  data.FieldByName("Name").SetAsString("new");
  data.FieldByName("Notes").SetAsString("first line\nsecond line");
  data.Post();
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), 11);
  // The expected order is a trace of the steps above: row10 sits at position 2, the edited row5
  // reads "changed", and the appended row comes last.
  EXPECT_EQ(Names(data), (std::vector<std::string>{"row1", "row10", "row3", "row4", "changed",
                                                   "row6", "row7", "row8", "row9", "new"}));
  data.Last();
  EXPECT_EQ(data.FieldByName("Notes").AsString(), "first line\nsecond line");

  // Deleting the last row leaves the one before it current; a row
  // re-created under a number once generated is the stored one.
  data.Delete();
  EXPECT_EQ(data.FieldByName("Name").AsString(), "row9");
  data.Append();
  data.FieldByName("Name").SetAsString("again");
  data.Post();
  // The row posted here takes position 10, a number that once belonged to generated row10; the
  // stored "again" must win over the generator, with its Notes left NULL.
  data.SetRecNo(10);
  EXPECT_EQ(data.FieldByName("Name").AsString(), "again");
  EXPECT_TRUE(data.FieldByName("Notes").IsNull());
}

TEST(MemoryTable, ReadOnlyTablesAndSecondCursors) {
  auto table = GeneratedTable();
  // Both cursors share one table; the second is opened read-only.
  TZrvMemoryRowSource first(table, false), reader(table, true);
  TZrvRecordSet data(first), other(reader);
  data.Open();
  other.Open();
  EXPECT_TRUE(data.CanModify());
  EXPECT_FALSE(other.CanModify());
  EXPECT_THROW(other.Edit(), EZrvDataSetError);

  other.SetRecNo(10);
  data.SetRecNo(3);
  // Row 10 moves into position 3 and only 9 rows remain, so the other cursor's position 10 no
  // longer exists.
  data.Delete(); // row 10 moves to 3; the other cursor's row is gone
  other.Refresh();
  EXPECT_EQ(other.RecordCount(), 9);
  EXPECT_EQ(other.RecNo(), 1); // back to the first row

  // The table's read-only flag is checked after the cursor is reopened.
  table->SetReadOnly(true);
  data.Close();
  data.Open();
  EXPECT_FALSE(data.CanModify());
}

TEST(MemoryTable, IndexesOrderTheRowsAndFollowChanges) {
  auto table = std::make_shared<TZrvMemoryTable>("Stock");
  const int32_t name = table->AddColumn("Name", ZRV_KIND_STRING, 10);
  const int32_t qty = table->AddColumn("Qty", ZRV_KIND_INTEGER);
  table->AddIndex("ByName", {name});
  // The third argument makes this index descending; its key is Qty and then Name.
  table->AddIndex("ByQtyDown", {qty, name}, true);
  TZrvMemoryRowSource source(table, false);
  TZrvRecordSet data(source);
  data.Open();
  const auto add = [&](const char* text, std::optional<int64_t> count) {
    data.Append();
    data.FieldByName("Name").SetAsString(text);
    if (count) data.FieldByName("Qty").SetAsInteger(*count);
    data.Post();
  };
  add("pear", 2);
  add("Apple", 5);
  add("fig", std::nullopt);
  add("banana", 2);
  using Texts = std::vector<std::string>;
  // Texts without regard to case, NULL first, descending reverses every
  // column of the key.
  const struct {
    const char* Index;
    Texts Rows;
  } cases[] = {
      {"", {"pear", "Apple", "fig", "banana"}},
      {"ByName", {"Apple", "banana", "fig", "pear"}},
      {"byqtydown", {"Apple", "pear", "banana", "fig"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Index);
    ASSERT_EQ(source.SetIndexName(c.Index), 0);
    EXPECT_EQ(Names(data), c.Rows);
  }

  // Positions, bookmarks and deletes follow the order; a changed row moves.
  ASSERT_EQ(source.SetIndexName("ByName"), 0);
  // Under ByName the order is Apple, banana, fig, pear, so position 3 is fig.
  data.SetRecNo(3);
  EXPECT_EQ(data.FieldByName("Name").AsString(), "fig");
  const client::TZrvBookmark fig = data.GetBookmark();
  data.First();
  EXPECT_EQ(data.CompareBookmarks(data.GetBookmark(), fig), -1);
  // Apple renamed to zucchini sorts last, so the cursor follows it to position 4 and fig moves up
  // to position 2.
  data.Edit();
  data.FieldByName("Name").SetAsString("zucchini");
  data.Post();
  EXPECT_EQ(data.RecNo(), 4);
  data.GotoBookmark(fig);
  EXPECT_EQ(data.RecNo(), 2);
  // Under an index a delete does not move the last row into the gap; the next row in index order,
  // pear, slides into fig's position.
  data.Delete(); // fig: "pear" takes its position
  EXPECT_EQ(data.FieldByName("Name").AsString(), "pear");
  EXPECT_EQ(data.RecNo(), 2);
  EXPECT_EQ(Names(data), (Texts{"banana", "pear", "zucchini"}));

  // A failed switch returns an error code and keeps the index that was set before.
  EXPECT_EQ(source.SetIndexName("Nothing"), ZRV_ERR_NO_INDEX);
  EXPECT_EQ(source.IndexName(), "ByName");
  // While a record is being edited, changing the index is refused, and Cancel leaves the edit
  // state.
  data.Edit();
  EXPECT_EQ(source.SetIndexName(""), ZRV_ERR_WRONG_CONTEXT);
  data.Cancel();
}

TEST(MemoryConnection, ConnectListOpenAndTheirErrors) {
  TZrvMemoryConnection connection;
  // The location is registered with a trailing slash but reported without it, as checked after the
  // Connect below.
  TZrvMemoryDatabase& shop = connection.AddDatabase("/data/shop/");
  shop.AddTable("Customers").AddColumn("Name", ZRV_KIND_STRING, 20);
  shop.AddTable("Orders").AddColumn("Amount", ZRV_KIND_FLOAT);
  // A .zrvd location is a single-file database; this one is read-only and has no tables.
  connection.AddDatabase("/data/archive.zrvd").ReadOnly = true;

  // Listing tables before any connection throws.
  EXPECT_THROW(connection.TableNames(), EZrvDataSetError);
  try {
    // A location that is not registered throws with its code and a message naming the path, and
    // leaves the connection unconnected.
    connection.Connect("/data/missing", false, false);
    FAIL() << "connected";
  } catch (const EZarvoDBError& e) {
    EXPECT_EQ(e.Code(), ZRV_ERR_DATABASE_NOT_FOUND);
    EXPECT_STREQ(e.what(), "Opening database \"/data/missing\": Database not found");
  }
  EXPECT_FALSE(connection.Connected());

  // The stored spelling "/data/shop" is reported, not the case given here.
  connection.Connect("/DATA/Shop", false, false); // file names ignore case
  EXPECT_EQ(connection.Location(), "/data/shop");
  EXPECT_EQ(connection.DatabaseType(), dbtDirectory);
  EXPECT_EQ(connection.TableNames(), (std::vector<std::string>{"Customers", "Orders"}));
  // Table names match without regard to case and may carry the .dat extension; the table reports
  // its stored name and file.
  auto table = connection.OpenTable("orders.DAT", false);
  EXPECT_EQ(table->TableName(), "Orders");
  EXPECT_EQ(table->TableFile(), "/data/shop/Orders.dat");
  EXPECT_TRUE(table->RecordSet().Active());
  EXPECT_TRUE(table->RecordSet().CanModify());
  // Asking for read-only gives a record set that cannot be modified, even in a writable database.
  EXPECT_FALSE(connection.OpenTable("Customers", true)->RecordSet().CanModify());
  try {
    connection.OpenTable("Nope", false);
    FAIL() << "opened";
  } catch (const EZarvoDBError& e) {
    EXPECT_STREQ(e.what(), "Opening dataset: Cannot open table");
  }
  table.reset();

  // Connecting to another location without a Disconnect switches to it.
  connection.Connect("/data/archive.zrvd", false, false);
  EXPECT_EQ(connection.DatabaseType(), dbtSingleFile);
  EXPECT_TRUE(connection.ReadOnly());
  EXPECT_TRUE(connection.TableNames().empty());
  connection.Disconnect();
  EXPECT_EQ(connection.Location(), "");
}

TEST(DemoDatabase, MillionGeneratedRowsReadAnywhere) {
  TZrvMemoryConnection connection;
  AddMemoryShop(connection);
  connection.Connect(kMemoryShopLocation, false, false);
  EXPECT_EQ(connection.TableNames(), (std::vector<std::string>{"Customers", "Orders", "Pictures",
                                                               "Measurements", "Countries"}));
  auto table = connection.OpenTable("Measurements", false);
  TZrvRecordSet& data = table->RecordSet();
  // The demo rows are generated, so every position down to the last can be read.
  EXPECT_EQ(data.RecordCount(), kMeasurementRows);
  data.SetRecNo(kMeasurementRows);
  // Ids follow positions, so the last row's Id equals the row count.
  EXPECT_EQ(data.FieldByName("Id").AsInteger(), kMeasurementRows);
  EXPECT_EQ(data.FieldByName("Taken").AsString(), "25.11.2025_10:39:00.000");
  // Row 97 is one of the rows whose Reading is NULL; row 2 below is not.
  data.SetRecNo(97);
  EXPECT_TRUE(data.FieldByName("Reading").IsNull());
  data.SetRecNo(2);
  EXPECT_EQ(data.FieldByName("Sensor").AsString(), "S-0170");
  EXPECT_FALSE(data.FieldByName("Reading").IsNull());

  auto countries = connection.OpenTable("Countries", false);
  // Countries is opened writable but refuses changes.
  EXPECT_FALSE(countries->RecordSet().CanModify());
  auto pictures = connection.OpenTable("Pictures", false);
  const client::TZrvValue picture = pictures->RecordSet().FieldByName("Picture").AsVariant();
  ASSERT_TRUE(std::holds_alternative<client::TZrvBytes>(picture));
  const client::TZrvBytes& bitmap = std::get<client::TZrvBytes>(picture);
  ASSERT_GE(bitmap.size(), 2u);
  // "BM" is the signature that starts a BMP bitmap.
  EXPECT_EQ(bitmap[0], 'B');
  EXPECT_EQ(bitmap[1], 'M');
}

} // namespace
} // namespace zarvo
