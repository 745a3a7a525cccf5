// The main window's work without its widgets: switching databases for a
// table elsewhere, linked tables that cannot be opened, refusing to reopen a
// table of another single-file database, closing with a pending edit,
// deleting every row, and which commands are enabled.
#include "viewer/model/ZrvViewerController.h"

#include "tests/viewer/support/ViewerTestApp.h"
#include "tests/viewer/support/ZrvMemoryConnection.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

using Texts = std::vector<std::string>;

class ViewerControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    TZrvMemoryDatabase& shop = FConnection.AddDatabase("/db/shop");
    TZrvMemoryTable& orders = shop.AddTable("Orders");
    orders.AddColumn("Customer", ZRV_KIND_LINK, 0, true, "Customers");
    orders.AddColumn("Note", ZRV_KIND_STRING, 10);
    TZrvMemoryDatabase& other = FConnection.AddDatabase("/db/other");
    TZrvMemoryTable& items = other.AddTable("Items");
    const ZrvColumnDescriptor name = items.Column(items.AddColumn("Name", ZRV_KIND_STRING, 10));
    items.SetGenerated(4, [name](int32_t row, std::span<uint8_t> image) {
      image[name.Offset] = 1;
      image[name.Offset + 1] = uint8_t('0' + row);
      image[name.Offset + name.Width - 1] = 1;
    });
    FConnection.AddDatabase("/db/packed.zrvd").AddTable("Inner").AddColumn("X", ZRV_KIND_INTEGER);
    FController.OnChanged = [this](uint32_t changes) { FChanges |= changes; };
  }

  TZrvMemoryConnection FConnection;
  test::TFakeViewerServices FServices;
  TZrvViewerController FController{FConnection, FServices, ""};
  uint32_t FChanges = 0;
};

TEST_F(ViewerControllerTest, ATableElsewhereSwitchesTheDatabaseAfterAsking) {
  FController.OpenDatabase("/db/shop");
  FServices.Files = {"/db/other/Items.dat"};
  FServices.Answers = {true};
  FController.OpenTableCommand();
  EXPECT_EQ(FServices.Texts(),
            Texts{"? Table not part of current database. Switch database to\r\n/db/other ?"});
  EXPECT_EQ(FController.Location(), "/db/other");
  EXPECT_EQ(FController.ViewMode(), vmTable);
  EXPECT_EQ(FController.Caption(), "ZarvoDB Viewer 2 - Items ");
  EXPECT_EQ(FController.SelectedTableEntry(), 0);
  EXPECT_EQ(FController.RecordCountText(), "4");
  EXPECT_EQ(FController.Settings().RecentDatabases.Items(), (Texts{"/db/other", "/db/shop"}));
  EXPECT_EQ(FController.Settings().RecentTables.Items(), Texts{"/db/other/Items.dat"});

  // A table inside another single-file database is not reopened from the
  // list, whatever the user would answer.
  FServices.Clear();
  FController.Reopen({{"", "/db/packed.zrvd|Inner"}, mtkTable});
  EXPECT_EQ(FServices.Texts(), Texts{"Cannot open table without switching database"});
  EXPECT_EQ(FController.Location(), "/db/other");
  // Inside the connected single-file database it opens, remembered as
  // database "|" table.
  FController.OpenDatabase("/db/packed.zrvd");
  FController.OpenTable("Inner");
  EXPECT_EQ(FController.Settings().RecentTables.Items().front(), "/db/packed.zrvd|Inner");
}

TEST_F(ViewerControllerTest, MissingLinkedTableWarnsAndTheTableStillOpens) {
  FController.OpenDatabase("/db/shop");
  FChanges = 0;
  FController.ChooseTablesEntry(0);
  EXPECT_EQ(FServices.Texts(),
            Texts{"Could not open linked table(s)\r\r\nSome columns may appear blank"});
  EXPECT_EQ(FServices.Shown.front().Kind, mkWarning);
  EXPECT_EQ(FController.ViewMode(), vmTable);
  EXPECT_TRUE(FChanges & vcTableOpened);
  // Choosing the open table again only refreshes it: no second warning.
  FController.ChooseTablesEntry(0);
  EXPECT_EQ(FServices.Shown.size(), 1u);
}

TEST_F(ViewerControllerTest, ClosingPostsAPendingEditAndDeleteRecordsAsksFirst) {
  FController.OpenDatabase("/db/other");
  FController.OpenTable("Items");
  client::TZrvRecordSet& data = FController.Table()->RecordSet();
  TZrvActionStates actions = FController.Actions();
  EXPECT_TRUE(actions.Close && actions.Insert && actions.Delete && actions.Navigate);
  EXPECT_FALSE(actions.Post);
  data.SetRecNo(2);
  data.Edit();
  data.FieldByName("Name").SetAsString("edited");
  EXPECT_TRUE(FController.Actions().Post);
  EXPECT_FALSE(FController.Actions().Navigate);
  FController.CloseDataSet();
  EXPECT_EQ(FController.RecordCountText(), "");
  EXPECT_FALSE(FController.Actions().Close);

  FController.OpenTable("Items");
  client::TZrvRecordSet& again = FController.Table()->RecordSet();
  again.SetRecNo(2);
  EXPECT_EQ(again.FieldByName("Name").AsString(), "edited");
  FServices.Answers = {false, true};
  FController.DeleteAllRecords();
  EXPECT_EQ(again.RecordCount(), 4);
  FController.DeleteAllRecords();
  EXPECT_EQ(again.RecordCount(), 0);
  EXPECT_EQ(FController.RecordCountText(), "0");
  EXPECT_EQ(FServices.Texts(),
            Texts(2, "? All records in the current view will be delete. Are you sure?"));
}

} // namespace
} // namespace zarvo
