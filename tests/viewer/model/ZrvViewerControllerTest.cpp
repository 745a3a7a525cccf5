// The main window's work without its widgets, on real databases: switching
// databases for a table elsewhere, linked tables that cannot be opened,
// refusing to reopen a table of another single-file database, what a
// single-file database gets today, closing with a pending edit, deleting
// every row, and which commands are enabled.
#include "viewer/model/ZrvViewerController.h"

#include "tests/client/TestDatabase.h"
#include "tests/viewer/support/ViewerTestApp.h"
#include "viewer/model/ZrvEngineConnection.h"

#include <fstream>
#include <gtest/gtest.h>

namespace zarvo {
namespace {

using Texts = std::vector<std::string>;

// "shop": Orders (Customer Link to Customers, a table it does not have;
// Note String 10). "other": Items (Name String 10) with the rows "1" to "4".
// "packed.zrvd": a file that starts as a single-file database does.
class ViewerControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    client::TZrvFieldDef customer = test::FieldDef("Customer", dtLink);
    customer.Details = "Customers";
    FShop.CreateTable("Orders", {customer, test::FieldDef("Note", dtString, 10)});
    FOther.CreateTable("Items", {test::FieldDef("Name", dtString, 10)});
    for (const char* name : {"1", "2", "3", "4"})
      FOther.AddRow("Items", {name});
    std::ofstream(FPacked, std::ios::binary)
        << std::string("\x81\x75\xE4\x39", 4) << std::string(8188, '\0');
    FController.OnChanged = [this](uint32_t changes) { FChanges |= changes; };
  }

  test::TTestDatabase FShop;
  test::TTestDatabase FOther;
  const std::string FShopLocation = FShop.Database().Location();
  const std::string FOtherLocation = FOther.Database().Location();
  const std::string FPacked = FOtherLocation + ".zrvd";
  TZrvEngineConnection FConnection;
  test::TFakeViewerServices FServices;
  TZrvViewerController FController{FConnection, FServices, ""};
  uint32_t FChanges = 0;
};

TEST_F(ViewerControllerTest, ATableElsewhereSwitchesTheDatabaseAfterAsking) {
  FController.OpenDatabase(FShopLocation);
  FServices.Files = {FOtherLocation + "/Items.dat"};
  FServices.Answers = {true};
  FController.OpenTableCommand();
  EXPECT_EQ(FServices.Texts(),
            Texts{"? Table not part of current database. Switch database to\r\n" + FOtherLocation +
                  " ?"});
  EXPECT_EQ(FController.Location(), FOtherLocation);
  EXPECT_EQ(FController.ViewMode(), vmTable);
  EXPECT_EQ(FController.Caption(), "ZarvoDB Viewer 2 - Items ");
  EXPECT_EQ(FController.SelectedTableEntry(), 0);
  EXPECT_EQ(FController.RecordCountText(), "4");
  EXPECT_EQ(FController.Settings().RecentDatabases.Items(), (Texts{FOtherLocation, FShopLocation}));
  EXPECT_EQ(FController.Settings().RecentTables.Items(), Texts{FOtherLocation + "/Items.dat"});

  // A table inside another single-file database is not reopened from the
  // list, whatever the user would answer.
  FServices.Clear();
  FController.Reopen({{"", FPacked + "|Inner"}, mtkTable});
  EXPECT_EQ(FServices.Texts(), Texts{"Cannot open table without switching database"});
  EXPECT_EQ(FController.Location(), FOtherLocation);
  EXPECT_EQ(FController.ViewMode(), vmTable);
}

// The engine does not serve single-file databases yet: connecting to one
// fails with the engine's message, and the window shows its one warning of
// a failed open and stays disconnected.
TEST_F(ViewerControllerTest, ASingleFileDatabaseIsRefusedWithTheWarningOfAFailedOpen) {
  try {
    FConnection.Connect(FPacked, false, false);
    ADD_FAILURE() << "connected to a single-file database";
  } catch (const client::EZarvoDBError& error) {
    EXPECT_EQ(error.Code(), ZRV_ERR_WRONG_CONTEXT);
    EXPECT_EQ(std::string(error.what())
                  .rfind("Opening database \"" + FPacked +
                             "\": Function can not be called in this context",
                         0),
              0u)
        << error.what();
  }
  FController.OpenDatabase(FShopLocation);
  FController.OpenDatabase(FPacked);
  EXPECT_EQ(FServices.Texts(), Texts{"Cannot open database in read/write mode"});
  EXPECT_FALSE(FController.Connected());
  EXPECT_EQ(FController.Location(), "");
  EXPECT_EQ(FController.Settings().RecentDatabases.Items(), Texts{FShopLocation});
}

TEST_F(ViewerControllerTest, MissingLinkedTableWarnsAndTheTableStillOpens) {
  FController.OpenDatabase(FShopLocation);
  FChanges = 0;
  FController.ChooseTablesEntry(0);
  EXPECT_EQ(FServices.Texts(),
            Texts{"Could not open linked table(s)\r\r\nSome columns may appear blank"});
  EXPECT_EQ(FServices.Shown.front().Kind, mkWarning);
  EXPECT_EQ(FController.ViewMode(), vmTable);
  EXPECT_EQ(FController.TableName(), "Orders");
  EXPECT_TRUE(FChanges & vcTableOpened);
  // Choosing the open table again only refreshes it: no second warning.
  FController.ChooseTablesEntry(0);
  EXPECT_EQ(FServices.Shown.size(), 1u);
}

TEST_F(ViewerControllerTest, ClosingPostsAPendingEditAndDeleteRecordsAsksFirst) {
  FController.OpenDatabase(FOtherLocation);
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
  EXPECT_EQ(FOther.Values("Items", "Name"), (Texts{"1", "edited", "3", "4"}));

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
  EXPECT_EQ(FOther.Values("Items", "Name"), Texts{});
}

} // namespace
} // namespace zarvo
