// The sort box on a real table: the grid shows the rows in the order of the
// index chosen, back in record order with "(None)", descending indexes, the
// current row kept, and an index the engine refuses shown as a message.
#include "client/ZrvDataSetError.h"
#include "client/ZrvTable.h"
#include "tests/support/TestPaths.h"
#include "tests/viewer/support/ViewerTestApp.h"
#include "viewer/model/ZrvEngineConnection.h"
#include "viewer/model/ZrvGridModel.h"
#include "viewer/model/ZrvViewerController.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

using Texts = std::vector<std::string>;

// The engine connection, with one more index name listed for every table:
// an index the table had when the list was read and that has gone since.
class TStaleIndexConnection : public TZrvViewerConnection {
public:
  class TTable : public TZrvViewerTable {
  public:
    explicit TTable(std::unique_ptr<TZrvViewerTable> table) : FTable(std::move(table)) {}
    client::TZrvRecordSet& RecordSet() override { return FTable->RecordSet(); }
    std::string TableName() const override { return FTable->TableName(); }
    std::string TableFile() const override { return FTable->TableFile(); }
    std::vector<std::string> IndexNames() const override {
      std::vector<std::string> names = FTable->IndexNames();
      names.push_back("Vanished");
      return names;
    }
    std::vector<TZrvViewerIndex> Indexes() const override { return FTable->Indexes(); }
    std::string IndexName() const override { return FTable->IndexName(); }
    void SetIndexName(std::string_view name) override { FTable->SetIndexName(name); }
    TZrvTableUsageView Usage() const override { return FTable->Usage(); }

  private:
    std::unique_ptr<TZrvViewerTable> FTable;
  };

  void Connect(std::string_view location, bool readOnly, bool exclusive) override {
    FEngine.Connect(location, readOnly, exclusive);
  }
  void Disconnect() override { FEngine.Disconnect(); }
  bool Connected() const override { return FEngine.Connected(); }
  std::string Location() const override { return FEngine.Location(); }
  TZrvDatabaseType DatabaseType() const override { return FEngine.DatabaseType(); }
  bool ReadOnly() const override { return FEngine.ReadOnly(); }
  bool Managed() const override { return FEngine.Managed(); }
  std::vector<std::string> TableNames() override { return FEngine.TableNames(); }
  std::unique_ptr<TZrvViewerTable> OpenTable(std::string_view name, bool readOnly) override {
    return std::make_unique<TTable>(FEngine.OpenTable(name, readOnly));
  }

private:
  TZrvEngineConnection FEngine;
};

// "Items" (Id AutoInc, Name String 10, Qty Integer) with the rows, in
// record order, delta/3, alpha/1, charlie/4, bravo/2 and the indexes ByName
// and ByQtyDown (Qty descending).
class SortOrderTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::ViewerApplication();
    client::TZrvDatabase database;
    database.SetLocation(FLocation);
    database.CreateDatabase();
    database.Open();
    client::TZrvTable table(&database);
    table.SetTableName("Items");
    client::TZrvFieldDef id, name, qty;
    id.Name = "Id";
    id.DataTypeZrv = dtAutoInc;
    name.Name = "Name";
    name.DataTypeZrv = dtString;
    name.Size = 10;
    qty.Name = "Qty";
    qty.DataTypeZrv = dtInteger;
    table.CreateTable({id, name, qty});
    table.SetExclusive(true);
    table.Open();
    table.AddIndex("ByName", "Name");
    table.AddIndex("ByQtyDown", "-Qty");
    for (const auto& [text, count] :
         {std::pair{"delta", 3}, {"alpha", 1}, {"charlie", 4}, {"bravo", 2}}) {
      table.Append();
      table.FieldByName("Name").SetAsString(text);
      table.FieldByName("Qty").SetAsInteger(count);
      table.Post();
    }
    table.Close();
    database.Close();

    FController.OpenDatabase(FLocation);
    FController.OpenTable("Items");
    ASSERT_NE(FController.Table(), nullptr);
    FModel.SetDataSource(&FController.DataSource());
  }

  int Entry(const std::string& name) const {
    const Texts& entries = FController.SortEntries();
    const auto found = std::find(entries.begin(), entries.end(), name);
    return found == entries.end() ? -1 : int(found - entries.begin());
  }

  // The Name column as the grid shows it, top to bottom.
  Texts GridNames() const {
    Texts names;
    for (int row = 0; row < FModel.rowCount(); ++row)
      names.push_back(FModel.data(FModel.index(row, 1)).toString().toStdString());
    return names;
  }

  std::string CurrentName() const {
    return FController.Table()->RecordSet().FieldByName("Name").AsString();
  }

  test::TempDir FFolder;
  std::string FLocation = FFolder.File("db");
  TStaleIndexConnection FConnection;
  test::TFakeViewerServices FServices;
  TZrvViewerController FController{FConnection, FServices, ""};
  TZrvGridModel FModel;
};

TEST_F(SortOrderTest, ChosenIndexOrdersTheGridAndNoneGoesBackToRecordOrder) {
  ASSERT_EQ(FController.SortEntries().front(), "(None)");
  ASSERT_GT(Entry("ByName"), 0);
  ASSERT_GT(Entry("ByQtyDown"), 0);
  EXPECT_EQ(FController.SortEntry(), 0);
  EXPECT_TRUE(FController.Actions().Sort);
  const Texts recordOrder{"delta", "alpha", "charlie", "bravo"};
  EXPECT_EQ(GridNames(), recordOrder); // fills the grid's page cache

  // The current row stays current through every change of order; the
  // status bar shows its new position.
  client::TZrvRecordSet& data = FController.Table()->RecordSet();
  data.SetRecNo(3);
  ASSERT_EQ(CurrentName(), "charlie");
  const struct {
    const char* Entry;
    Texts Rows;
    const char* RecNo;
  } cases[] = {
      {"ByName", {"alpha", "bravo", "charlie", "delta"}, "3"},
      {"ByQtyDown", {"charlie", "delta", "bravo", "alpha"}, "1"},
      {"(None)", recordOrder, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry);
    FController.ChooseSortEntry(Entry(c.Entry));
    EXPECT_EQ(FController.SortEntry(), Entry(c.Entry));
    EXPECT_EQ(GridNames(), c.Rows);
    EXPECT_EQ(CurrentName(), "charlie");
    EXPECT_EQ(FController.RecNoText(), c.RecNo);
    EXPECT_EQ(FModel.CurrentRow(), std::stoi(c.RecNo) - 1);
    EXPECT_EQ(FController.RecordCountText(), "4");
  }

  // A pending edit is posted before the order changes, and the edited row
  // takes its place in the new order.
  data.Edit();
  data.FieldByName("Name").SetAsString("aaron");
  FController.ChooseSortEntry(Entry("ByName"));
  EXPECT_EQ(data.State(), client::dsBrowse);
  EXPECT_EQ(GridNames(), (Texts{"aaron", "alpha", "bravo", "delta"}));
  EXPECT_EQ(FController.RecNoText(), "1");
  EXPECT_TRUE(FServices.Shown.empty());

  // Switching the view selects "(None)" again and restores record order;
  // outside table view the box cannot be used.
  FController.SetViewMode(vmTable);
  EXPECT_EQ(FController.SortEntry(), 0);
  EXPECT_EQ(FController.Table()->IndexName(), "");
  EXPECT_EQ(GridNames(), (Texts{"delta", "alpha", "aaron", "bravo"}));
  FController.CloseDataSet();
  EXPECT_FALSE(FController.Actions().Sort);
  EXPECT_EQ(FController.SortEntries(), Texts{"(None)"});
  FController.ChooseSortEntry(1); // ignored
  EXPECT_TRUE(FServices.Shown.empty());
}

TEST_F(SortOrderTest, IndexThatWentAwayIsReportedAndTheOrderStays) {
  FController.ChooseSortEntry(Entry("ByQtyDown"));
  const Texts byQty{"charlie", "delta", "bravo", "alpha"};
  ASSERT_EQ(GridNames(), byQty);
  FController.Table()->RecordSet().SetRecNo(3);

  // The engine refuses the name; the message is shown, and the box, the
  // grid and the current row keep the order that holds.
  ASSERT_GT(Entry("Vanished"), 0);
  FController.ChooseSortEntry(Entry("Vanished"));
  ASSERT_EQ(FServices.Shown.size(), 1u);
  EXPECT_EQ(FServices.Shown[0].Kind, mkError);
  EXPECT_EQ(FServices.Shown[0].Text.rfind("Setting index \"Vanished\": ", 0), 0u)
      << FServices.Shown[0].Text;
  EXPECT_EQ(FController.SortEntry(), Entry("ByQtyDown"));
  EXPECT_EQ(FController.Table()->IndexName(), "ByQtyDown");
  EXPECT_EQ(GridNames(), byQty);
  EXPECT_EQ(CurrentName(), "bravo");
  EXPECT_EQ(FController.RecNoText(), "3");

  FController.ChooseSortEntry(0);
  EXPECT_EQ(GridNames(), (Texts{"delta", "alpha", "charlie", "bravo"}));
  EXPECT_EQ(CurrentName(), "bravo");
}

// A lock another connection holds is refused with the names of who holds
// the table.
TEST_F(SortOrderTest, ARefusedLockNamesWhoHoldsTheTable) {
  client::TZrvDatabase other;
  other.SetLocation(FLocation);
  other.Open();
  client::TZrvTable table(&other);
  table.SetTableName("Items");
  table.Open();
  table.Edit(); // holds the record lock of row 1

  const std::string detail =
      FController.LockRefusalDetail("Record is being edited by another user");
  EXPECT_EQ(detail.rfind("\nUsed by: ", 0), 0u) << detail;
  EXPECT_NE(detail.find("(read lock, editing record 1)"), std::string::npos) << detail;
  EXPECT_EQ(FController.LockRefusalDetail("Cannot open file"), "");
  table.Cancel();
}

} // namespace
} // namespace zarvo

namespace zarvo {
namespace {

// Header clicks: through the index when one orders by that column alone in
// that direction, else a sort of the rows shown; the header's mark follows.
TEST_F(SortOrderTest, HeaderClicksSortThroughAnIndexOrTheRowsShown) {
  FController.SetGridModel(&FModel);
  client::TZrvRecordSet& data = FController.Table()->RecordSet();
  data.SetRecNo(3); // charlie
  const struct {
    int Column;
    const char* SortEntry; // what the sort box shows
    Texts Rows;
    bool Descending;
  } clicks[] = {
      {1, "ByName", {"alpha", "bravo", "charlie", "delta"}, false},
      // No index: the rows of the view (in ByName order) are sorted.
      {1, "ByName", {"delta", "charlie", "bravo", "alpha"}, true},
      {2, "ByName", {"alpha", "bravo", "delta", "charlie"}, false},
      {2, "ByQtyDown", {"charlie", "delta", "bravo", "alpha"}, true},
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(std::to_string(c.Column) + (c.Descending ? " descending" : ""));
    FController.SortByColumn(c.Column);
    EXPECT_EQ(FController.SortEntries()[size_t(FController.SortEntry())], c.SortEntry);
    EXPECT_EQ(GridNames(), c.Rows);
    EXPECT_EQ(FController.SortColumn(), c.Column);
    EXPECT_EQ(FController.SortDescending(), c.Descending);
    // The current row stays current, shown where the order put it.
    EXPECT_EQ(CurrentName(), "charlie");
    EXPECT_EQ(FModel.data(FModel.index(FModel.CurrentRow(), 1)).toString(), "charlie");
  }

  // In a sorted view a new row takes its place once posted, and moving to
  // a row of the grid moves the record set there.
  FController.SortByColumn(1); // Name ascending: through ByName again
  FController.SortByColumn(1); // descending: rows sorted
  data.Append();
  data.FieldByName("Name").SetAsString("echo");
  data.Post();
  EXPECT_EQ(GridNames(), (Texts{"echo", "delta", "charlie", "bravo", "alpha"}));
  ASSERT_TRUE(FModel.MoveTo(3));
  EXPECT_EQ(CurrentName(), "bravo");

  // The sort box ends a header sort.
  FController.ChooseSortEntry(0);
  EXPECT_EQ(FController.SortColumn(), -1);
  EXPECT_EQ(GridNames(), (Texts{"delta", "alpha", "charlie", "bravo", "echo"}));
  EXPECT_TRUE(FServices.Shown.empty());
}

TEST_F(SortOrderTest, ViewSchemaListsColumnsAndIndexes) {
  EXPECT_TRUE(FController.Actions().ViewSchema);
  const TZrvSchemaView schema = FController.Schema();
  EXPECT_EQ(schema.TableName, "Items");
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(schema.Columns, (Rows{{"1", "Id", "AutoInc", "", "yes", ""},
                                  {"2", "Name", "String", "10", "", ""},
                                  {"3", "Qty", "Integer", "", "", ""}}));
  ASSERT_EQ(schema.Indexes.size(), 3u);
  EXPECT_EQ(schema.Indexes[0], (std::vector<std::string>{"sys_Inr", "Id", "system"}));
  EXPECT_EQ(schema.Indexes[1], (std::vector<std::string>{"ByName", "Name", ""}));
  EXPECT_EQ(schema.Indexes[2], (std::vector<std::string>{"ByQtyDown", "-Qty", ""}));
  FController.CloseDataSet();
  EXPECT_FALSE(FController.Actions().ViewSchema);
  EXPECT_TRUE(FController.Schema().TableName.empty());
}

// Another program (the shell) adds rows while the table is shown: a refresh
// tick notices them through the lock file and shows them in place (the
// table is not opened again); an index it adds opens the table again. The
// current row stays.
TEST_F(SortOrderTest, RefreshShowsWhatAnotherProgramChanged) {
  FController.OpenDatabase(FLocation, /*readOnly=*/true);
  FController.OpenTable("Items");
  ASSERT_NE(FController.Table(), nullptr);
  const TZrvViewerTable* shown = FController.Table();
  ASSERT_TRUE(shown->Usage().Shared);
  FModel.SetDataSource(&FController.DataSource());
  FController.SetGridModel(&FModel);
  const std::string insert = std::string(ZARVO_SHELL_PROGRAM) + " " + FLocation +
                             " -c '.insert Items Name=zulu Qty=0' >/dev/null";
  ASSERT_EQ(std::system(insert.c_str()), 0);
  FController.RefreshTick();
  EXPECT_EQ(FController.Table(), shown) << "refreshed in place";
  EXPECT_EQ(GridNames(), (Texts{"delta", "alpha", "charlie", "bravo", "zulu"}));
  FController.Table()->RecordSet().SetRecNo(1);
  const std::string remove =
      std::string(ZARVO_SHELL_PROGRAM) + " " + FLocation + " -c '.delete Items 5' >/dev/null";
  ASSERT_EQ(std::system(remove.c_str()), 0);
  FController.RefreshTick();
  EXPECT_EQ(FController.Table(), shown);
  FModel.SetDataSource(&FController.DataSource());
  FController.SetGridModel(&FModel);
  FController.Table()->RecordSet().SetRecNo(2); // bravo
  ASSERT_EQ(CurrentName(), "alpha");
  FController.RefreshTick(); // nothing changed: nothing happens
  EXPECT_EQ(Entry("ByQty"), -1);

  const std::string command = std::string(ZARVO_SHELL_PROGRAM) + " " + FLocation +
                              " -c '.index create Items ByQty Qty' -c '.insert Items Name=able "
                              "Qty=9' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  FController.RefreshTick();
  EXPECT_GT(Entry("ByQty"), 0);
  EXPECT_EQ(GridNames(), (Texts{"delta", "alpha", "charlie", "bravo", "able"}));
  EXPECT_EQ(CurrentName(), "alpha");
  FController.ChooseSortEntry(Entry("ByQty"));
  EXPECT_EQ(GridNames(), (Texts{"alpha", "bravo", "delta", "charlie", "able"}));
  EXPECT_EQ(FController.RecordCountText(), "5");
  EXPECT_TRUE(FServices.Shown.empty());
}

} // namespace
} // namespace zarvo
