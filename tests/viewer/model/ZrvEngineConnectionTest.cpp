// The workbench's connection to real databases: tables listed and opened
// through the engine, their files and indexes, read-only opens and the
// errors the windows show.
#include "viewer/model/ZrvEngineConnection.h"

#include "client/ZrvDataSetError.h"
#include "client/ZrvTable.h"
#include "tests/support/TestPaths.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace zarvo {
namespace {

using client::EZarvoDBError;
using client::EZrvDataSetError;

// A database with the table "Items" (Id AutoInc, Name String 10) holding
// "alpha" and "beta", and an index ByName.
class EngineConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    client::TZrvDatabase database;
    database.SetLocation(FLocation);
    database.CreateDatabase();
    database.Open();
    client::TZrvTable table(&database);
    table.SetTableName("Items");
    client::TZrvFieldDef id, name;
    id.Name = "Id";
    id.DataTypeZrv = dtAutoInc;
    name.Name = "Name";
    name.DataTypeZrv = dtString;
    name.Size = 10;
    table.CreateTable({id, name});
    table.SetExclusive(true);
    table.Open();
    table.AddIndex("ByName", "Name");
    for (const char* value : {"alpha", "beta"}) {
      table.Append();
      table.FieldByName("Name").SetAsString(value);
      table.Post();
    }
  }

  test::TempDir FFolder;
  std::string FLocation = FFolder.File("db");
  TZrvEngineConnection FConnection;
};

TEST_F(EngineConnectionTest, OpensTablesWithTheirFileAndIndexes) {
  FConnection.Connect(FLocation, false, false);
  ASSERT_TRUE(FConnection.Connected());
  EXPECT_EQ(FConnection.Location(), FLocation);
  EXPECT_EQ(FConnection.DatabaseType(), dbtDirectory);
  EXPECT_FALSE(FConnection.ReadOnly());
  EXPECT_EQ(FConnection.TableNames(), std::vector<std::string>{"Items"});

  auto table = FConnection.OpenTable("Items.dat", false);
  EXPECT_EQ(table->TableName(), "Items");
  EXPECT_EQ(table->TableFile(), FLocation + "/Items.dat");
  const std::vector<std::string> indexes = table->IndexNames();
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), "ByName"), indexes.end());
  client::TZrvRecordSet& data = table->RecordSet();
  EXPECT_EQ(data.RecordCount(), 2);
  EXPECT_EQ(data.FieldByName("Name").AsString(), "alpha");
  EXPECT_TRUE(data.CanModify());

  // A second table of the same name, as the link picker opens one, sees the
  // first one's rows.
  data.Edit();
  data.FieldByName("Name").SetAsString("gamma");
  data.Post();
  auto second = FConnection.OpenTable("items", true);
  EXPECT_EQ(second->RecordSet().FieldByName("Name").AsString(), "gamma");
  EXPECT_FALSE(second->RecordSet().CanModify());
}

TEST_F(EngineConnectionTest, ReadOnlyConnectionsOpenReadOnlyTables) {
  FConnection.Connect(FLocation, true, false);
  EXPECT_TRUE(FConnection.ReadOnly());
  auto table = FConnection.OpenTable("Items", false);
  EXPECT_FALSE(table->RecordSet().CanModify());
  EXPECT_THROW(table->RecordSet().Edit(), EZrvDataSetError);
}

TEST_F(EngineConnectionTest, FailuresAreTheMessagesTheWindowsShow) {
  // Locations that are no database are refused before the engine is asked,
  // and nothing is written beside them.
  std::ofstream(FFolder.File("hammer.jpg")) << "\xFF\xD8\xFF not a database";
  const struct {
    std::string Location;
    std::string Message;
  } refused[] = {
      {FFolder.File("missing"), "Opening database \"" + FFolder.File("missing") +
                                    "\": database folder \"" + FFolder.File("missing") +
                                    "\" not found"},
      {FFolder.File("hammer.jpg"),
       "Opening database \"" + FFolder.File("hammer.jpg") + "\": \"" + FFolder.File("hammer.jpg") +
           "\" is a file, not a database: give its folder, or a single-file database (.zrvd)"},
  };
  for (const auto& c : refused) {
    try {
      FConnection.Connect(c.Location, false, false);
      ADD_FAILURE() << "connected to " << c.Location;
    } catch (const EZrvDataSetError& error) {
      EXPECT_EQ(error.what(), c.Message);
    }
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(FFolder.Path()))
    ++files;
  EXPECT_EQ(files, 2u); // the database folder and the picture
  EXPECT_FALSE(FConnection.Connected());
  EXPECT_EQ(FConnection.Location(), "");
  EXPECT_THROW(FConnection.TableNames(), EZrvDataSetError);
  EXPECT_THROW(FConnection.OpenTable("Items", false), EZrvDataSetError);

  FConnection.Connect(FLocation, false, false);
  try {
    FConnection.OpenTable("Nothing", false);
    FAIL() << "opened a missing table";
  } catch (const EZarvoDBError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Opening dataset: ", 0), 0u) << error.what();
  }
  // Disconnecting with a table still open closes its record set first.
  auto table = FConnection.OpenTable("Items", false);
  FConnection.Disconnect();
  EXPECT_FALSE(table->RecordSet().Active());
}

} // namespace
} // namespace zarvo

// The filter box of the Tables page over the engine: a condition narrows the
// grid's rows, a refused one is shown with its place and leaves the table
// open with every row.
#include "tests/viewer/support/ViewerTestApp.h"
#include "viewer/model/ZrvViewerController.h"

namespace zarvo {
namespace {

TEST_F(EngineConnectionTest, TheFilterBoxShowsTheRowsOfACondition) {
  test::TFakeViewerServices services;
  TZrvViewerController controller(FConnection, services, "");
  controller.OpenDatabase(FLocation);
  controller.OpenTable("Items");
  ASSERT_NE(controller.Table(), nullptr);
  EXPECT_TRUE(controller.Actions().Filter);
  EXPECT_TRUE(controller.ApplyFilter("Name like 'b*'", true));
  EXPECT_EQ(controller.RecordCountText(), "1");
  EXPECT_EQ(controller.Table()->RecordSet().FieldByName("Name").AsString(), "beta");
  EXPECT_EQ(controller.FilterHistory(), std::vector<std::string>{"Name like 'b*'"});
  EXPECT_TRUE(services.Shown.empty());
  // A refused condition: the compiler's message and place, every row again.
  EXPECT_FALSE(controller.ApplyFilter("Name like 'b*' and Size > 2", true));
  ASSERT_EQ(services.Shown.size(), 1u);
  EXPECT_EQ(services.Shown[0].Text,
            "Setting filter: Search-condition is invalid (Unknown identifier \"Size\") "
            "(at character 20)");
  EXPECT_FALSE(controller.Filtered());
  ASSERT_NE(controller.Table(), nullptr);
  EXPECT_EQ(controller.RecordCountText(), "2");
  EXPECT_EQ(controller.FilterText(), "Name like 'b*' and Size > 2");
  // Toggled off: every row.
  EXPECT_TRUE(controller.ApplyFilter("Name = 'alpha'", true));
  EXPECT_EQ(controller.RecordCountText(), "1");
  EXPECT_FALSE(controller.ApplyFilter("Name = 'alpha'", false));
  EXPECT_EQ(controller.RecordCountText(), "2");
}

} // namespace
} // namespace zarvo
