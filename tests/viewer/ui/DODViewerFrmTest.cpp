// The main window over real databases, driven as the user drives it:
// captions, the tables list and its placeholders, the command line, the
// settings file, the recent lists and their menus, the refresh timer.
#include "viewer/ui/DODViewerFrm.h"

#include "tests/client/TestDatabase.h"
#include "tests/support/TestPaths.h"
#include "tests/viewer/support/ViewerTestApp.h"
#include "viewer/model/ZrvEngineConnection.h"
#include "viewer/model/ZrvViewerTexts.h"
#include "viewer/model/qvSmallFile.h"
#include "viewer/ui/qVDbGrid.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace zarvo {
namespace {

using Texts = std::vector<std::string>;

// A database "shop" with the tables T1 .. T6, each with one text column
// Name and the rows "a", "b", "c" (T1 with the index NameDown, descending);
// and an empty database "empty", both in one temporary folder.
class ViewerWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::ViewerApplication();
    client::TZrvDatabase database;
    for (const std::string& location : {FShop, FEmpty}) {
      database.SetLocation(location);
      database.CreateDatabase();
    }
    database.SetLocation(FShop);
    database.Open();
    for (int i = 1; i <= 6; ++i) {
      client::TZrvTable table(&database);
      table.SetTableName("T" + std::to_string(i));
      table.CreateTable({test::FieldDef("Name", dtString, 10)});
      table.SetExclusive(true);
      table.Open();
      if (i == 1) table.AddIndex("NameDown", "-Name");
      for (const char* name : {"a", "b", "c"}) {
        table.Append();
        table.FieldByName("Name").SetAsString(name);
        table.Post();
      }
    }
  }

  std::unique_ptr<DODViewerFrm> NewWindow(std::vector<std::string> arguments = {}) {
    auto window = std::make_unique<DODViewerFrm>(FConnection, FTemp.File("viewer.ini"), &FServices);
    window->SetCommandLine(std::move(arguments), FTemp.Path());
    window->show();
    return window;
  }

  static Texts ListEntries(DODViewerFrm& window) {
    Texts entries;
    QTreeWidget& list = window.TablesListView();
    for (int i = 0; i < list.topLevelItemCount(); ++i)
      entries.push_back(list.topLevelItem(i)->text(0).toStdString());
    return entries;
  }

  // Clicks an entry of the tables list as the user does.
  static void ClickEntry(DODViewerFrm& window, const std::string& text) {
    QTreeWidget& list = window.TablesListView();
    const auto found = list.findItems(QString::fromStdString(text), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text;
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(found[0]).center());
  }

  static Texts MenuTexts(QMenu& menu) {
    Texts texts;
    for (QAction* action : menu.actions())
      texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return texts;
  }

  test::TempDir FTemp;
  const std::string FShop = FTemp.File("shop");
  const std::string FEmpty = FTemp.File("empty");
  TZrvEngineConnection FConnection;
  test::TFakeViewerServices FServices;
};

TEST_F(ViewerWindowTest, CaptionsNameTheTableAndMarkReadOnlyOnes) {
  auto window = NewWindow();
  EXPECT_EQ(window->windowTitle(), "ZarvoDB Viewer 2");
  window->Controller().OpenDatabase(FShop);
  ClickEntry(*window, "T2");
  // The read-only mark's place stays blank for a table that can be changed.
  EXPECT_EQ(window->windowTitle(), "ZarvoDB Viewer 2 - T2 ");
  EXPECT_EQ(window->Grid().Model().rowCount(), 3);
  EXPECT_EQ(window->StatusPanel(1).text(), "Records");
  EXPECT_EQ(window->StatusPanel(2).text(), "3");
  EXPECT_EQ(window->StatusPanel(4).text(), "1");
  // A table that cannot be changed: the database opened read-only.
  window->Controller().OpenDatabase(FShop, true);
  ClickEntry(*window, "T6");
  EXPECT_EQ(window->windowTitle(), "ZarvoDB Viewer 2 - T6 (ReadOnly)");
  EXPECT_FALSE(window->Grid().Model().flags(window->Grid().Model().index(0, 0)) &
               Qt::ItemIsEditable);

  window->MasterPGControl().setCurrentIndex(1);
  EXPECT_EQ(window->windowTitle(), "ZarvoDB Viewer 2 - Query");
  EXPECT_EQ(window->Grid().Model().rowCount(), 0); // no statement result yet
  window->MasterPGControl().setCurrentIndex(0);
  EXPECT_EQ(window->windowTitle(), "ZarvoDB Viewer 2 - T6 (ReadOnly)");
  EXPECT_EQ(window->Grid().Model().rowCount(), 3);
  EXPECT_TRUE(FServices.Shown.empty()) << FServices.Texts().front();
}

TEST_F(ViewerWindowTest, TablesListPlaceholdersAndFailedOpens) {
  auto window = NewWindow();
  EXPECT_EQ(ListEntries(*window), Texts{"<click here to connect to a ZarvoDB database>"});
  // The placeholder starts the open command: a table file picks its folder.
  FServices.Files.push_back(FEmpty + "/Some.dat");
  ClickEntry(*window, "<click here to connect to a ZarvoDB database>");
  EXPECT_EQ(FServices.Asked, Texts{"Open Database"});
  EXPECT_EQ(window->DBLocationComboBox().currentText().toStdString(), FEmpty);
  EXPECT_EQ(ListEntries(*window), Texts{"<no entry found>"});
  ClickEntry(*window, "<no entry found>"); // nothing happens
  EXPECT_EQ(window->Controller().ViewMode(), vmNone);
  EXPECT_TRUE(FServices.Shown.empty());

  // Typing a location into the box opens it; a missing one warns once and
  // leaves the window disconnected.
  window->DBLocationComboBox().setEditText(QString::fromStdString(FShop + "/"));
  emit window->DBLocationComboBox().lineEdit()->editingFinished();
  EXPECT_EQ(ListEntries(*window), (Texts{"T1", "T2", "T3", "T4", "T5", "T6"}));
  window->Controller().OpenDatabase(FTemp.File("gone"));
  EXPECT_EQ(FServices.Texts(), Texts{"Cannot open database in read/write mode"});
  EXPECT_EQ(FServices.Shown.front().Kind, mkWarning);
  EXPECT_EQ(ListEntries(*window), Texts{"<click here to connect to a ZarvoDB database>"});
  EXPECT_EQ(window->DBLocationComboBox().currentText(), "");
}

TEST_F(ViewerWindowTest, CommandLineOpensAQueryFileWithItsDatabase) {
  const std::string file = FTemp.File("report.sql");
  ASSERT_TRUE(ReplaceSmallFile(file, "DBNAME=" + FShop + "\nSELECT Name\nFROM T1\n"));
  auto window = NewWindow({"report.sql"}); // relative to the current folder
  EXPECT_EQ(window->MasterPGControl().currentIndex(), 1);
  EXPECT_EQ(window->SQLData().toPlainText(), "SELECT Name\nFROM T1");
  EXPECT_EQ(window->windowTitle(), "ZarvoDB Viewer 2 - Query");
  EXPECT_EQ(window->DBLocationComboBox().currentText().toStdString(), FShop);
  EXPECT_EQ(window->Controller().Settings().RecentQueries.Items(), Texts{file});
  EXPECT_EQ(MenuTexts(window->DataSetReopenMenu()),
            Texts{"report.sql: [Location:" + FTemp.Path() + "]"});

  // Saving writes the database line first.
  window->SQLData().setPlainText("SELECT * FROM T2");
  FServices.Files.push_back(FTemp.File("saved.sql"));
  window->Controller().SaveQueryCommand();
  std::string saved;
  ASSERT_TRUE(ReadSmallFile(FTemp.File("saved.sql"), 1000, saved));
  EXPECT_EQ(saved, "DBNAME=" + FShop + "\nSELECT * FROM T2\n");
}

TEST_F(ViewerWindowTest, CommandLineOpensATableFileOrADatabaseAndIgnoresFailures) {
  auto table = NewWindow({FShop + "/T3.dat"});
  EXPECT_EQ(table->windowTitle(), "ZarvoDB Viewer 2 - T3 ");
  EXPECT_EQ(table->TablesListView().currentItem()->text(0), "T3");
  table.reset();

  auto database = NewWindow({FShop});
  EXPECT_EQ(ListEntries(*database), (Texts{"T1", "T2", "T3", "T4", "T5", "T6"}));
  EXPECT_EQ(database->Controller().Location(), FShop);
  database.reset();
  // A folder name with a blank may arrive split into two arguments.
  client::TZrvDatabase spaced;
  spaced.SetLocation(FTemp.File("my shop"));
  spaced.CreateDatabase();
  auto split = NewWindow({FTemp.File("my"), "shop"});
  EXPECT_EQ(split->Controller().Location(), FTemp.File("my shop"));
  split.reset();
  for (const auto& entry : std::filesystem::directory_iterator(FTemp.Path()))
    EXPECT_NE(entry.path().extension(), ".zrvd") << "written beside the database: " << entry.path();

  // A single-file database is not served by the engine yet: the window
  // warns that it could not open it and stays disconnected.
  const std::string packed = FTemp.File("one.zrvd");
  std::ofstream(packed, std::ios::binary)
      << std::string("\x81\x75\xE4\x39", 4) << std::string(8188, '\0');
  auto single = NewWindow({packed});
  EXPECT_EQ(FServices.Texts(), Texts{"Cannot open database in read/write mode"});
  EXPECT_EQ(ListEntries(*single), Texts{"<click here to connect to a ZarvoDB database>"});
  EXPECT_EQ(single->Controller().Location(), "");
  single.reset();
  FServices.Clear();

  auto missing = NewWindow({FShop + "/Nothing.dat"});
  EXPECT_EQ(missing->Controller().ViewMode(), vmNone);
  EXPECT_EQ(missing->windowTitle(), "ZarvoDB Viewer 2");
  EXPECT_TRUE(FServices.Shown.empty()); // the failed table open stays silent
}

TEST_F(ViewerWindowTest, SettingsRoundTripThroughTheWindow) {
  auto window = NewWindow();
  window->Controller().OpenDatabase(FShop);
  window->resize(640, 480);
  window->move(40, 30);
  window->MainSplitter().setSizes({200, 280});
  window->close();
  window.reset();

  std::string text;
  ASSERT_TRUE(ReadSmallFile(FTemp.File("viewer.ini"), 10000, text));
  EXPECT_NE(text.find("[Recent Databases]\nItem1=" + FShop + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[TableRefresh]\nSeconds=5\n"), std::string::npos) << text;

  auto again = NewWindow();
  EXPECT_EQ(again->pos(), QPoint(40, 30));
  EXPECT_EQ(again->size(), QSize(640, 480));
  EXPECT_EQ(again->MainSplitter().sizes().value(0), 200);
  EXPECT_EQ(again->DBLocationComboBox().count(), 1);
  EXPECT_EQ(MenuTexts(again->DatabaseReopenMenu()), Texts{FShop});
  EXPECT_FALSE(again->DataSetReopenMenu().menuAction()->isVisible());
  EXPECT_EQ(again->RefreshTimer().interval(), 5000);
  EXPECT_TRUE(again->RefreshTimer().isActive());
}

TEST_F(ViewerWindowTest, SixOpenedTablesLeaveFiveRecentNewestFirst) {
  auto window = NewWindow();
  window->Controller().OpenDatabase(FShop);
  for (const char* name : {"T1", "T2", "T3", "T4", "T5", "T6"})
    ClickEntry(*window, name);
  const auto entry = [this](const char* name) {
    return std::string(name) + ".dat: [Location:" + FShop + "]";
  };
  EXPECT_EQ(MenuTexts(window->DataSetReopenMenu()),
            (Texts{entry("T6"), entry("T5"), entry("T4"), entry("T3"), entry("T2")}));
  EXPECT_EQ(window->Controller().Settings().RecentTables.Items().front(), FShop + "/T6.dat");

  // Reopening the third entry opens it and moves it to the front.
  window->DataSetReopenMenu().actions()[2]->trigger();
  EXPECT_EQ(window->windowTitle(), "ZarvoDB Viewer 2 - T4 ");
  EXPECT_EQ(MenuTexts(window->DataSetReopenMenu()),
            (Texts{entry("T4"), entry("T6"), entry("T5"), entry("T3"), entry("T2")}));

  // A table of another folder asks before switching; "no" keeps the
  // database and finds no such table here.
  window->Controller().Settings().RecentTables.Add(FEmpty + "/Gone.dat");
  FServices.Answers.push_back(false);
  window->Controller().Reopen({{"", FEmpty + "/Gone.dat"}, mtkTable});
  EXPECT_EQ(FServices.Texts().front(),
            "? Table not part of current database. Switch database to\r\n" + FEmpty + " ?");
  EXPECT_EQ(window->Controller().Location(), FShop);
  EXPECT_EQ(FServices.Texts().back(),
            "Opening dataset: Cannot open table (File not found or access denied: \"" + FShop +
                "/Gone.dat\")");
}

TEST_F(ViewerWindowTest, SortBoxOrdersTheGridInTableViewOnly) {
  auto window = NewWindow();
  QComboBox& box = window->IndexBox();
  QAction* sortBy = window->findChild<QAction*>(QStringLiteral("SortByAct"));
  ASSERT_NE(sortBy, nullptr);
  EXPECT_FALSE(box.isEnabled());
  EXPECT_FALSE(sortBy->isEnabled());
  window->Controller().OpenDatabase(FShop);
  ClickEntry(*window, "T1");
  ASSERT_EQ(box.count(), 2);
  EXPECT_EQ(box.itemText(0), "(None)");
  EXPECT_EQ(box.itemText(1), "NameDown");
  EXPECT_TRUE(box.isEnabled());
  EXPECT_TRUE(sortBy->isEnabled());
  TZrvGridModel& model = window->Grid().Model();
  box.setCurrentIndex(1);
  emit box.activated(1); // as the user's choice does
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "c");
  EXPECT_EQ(model.data(model.index(2, 0)).toString(), "a");
  EXPECT_EQ(window->StatusPanel(4).text(), "3"); // row "a" stays current
  box.setCurrentIndex(0);
  emit box.activated(0);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "a");

  // Opening another table refills the box with "(None)" selected.
  box.setCurrentIndex(1);
  emit box.activated(1);
  ClickEntry(*window, "T2");
  EXPECT_EQ(box.count(), 1);
  EXPECT_EQ(box.currentIndex(), 0);
  window->MasterPGControl().setCurrentIndex(1); // the SQL page: no table view
  window->Controller().CloseDataSet();
  EXPECT_FALSE(box.isEnabled());
  EXPECT_FALSE(sortBy->isEnabled());
  EXPECT_TRUE(FServices.Shown.empty()) << FServices.Texts().front();
}

TEST_F(ViewerWindowTest, RefreshTimerShowsRowsDeletedByAnotherCursor) {
  auto window = NewWindow();
  window->Controller().OpenDatabase(FShop);
  ClickEntry(*window, "T1");
  EXPECT_EQ(window->StatusPanel(2).text(), "3");
  auto other = FConnection.OpenTable("T1", false);
  other->RecordSet().Delete();
  window->Controller().RefreshTick();
  EXPECT_EQ(window->StatusPanel(2).text(), "2");
  EXPECT_EQ(window->Grid().Model().rowCount(), 2);

  // A row being edited is never posted by the timer. The row itself is
  // locked against the other cursor; another row can go.
  client::TZrvRecordSet& shown = *window->Grid().Model().RecordSet();
  shown.First();
  shown.Edit();
  shown.FieldByName("Name").SetAsString("x");
  other->RecordSet().First();
  EXPECT_THROW(other->RecordSet().Delete(), client::EZrvDataSetError);
  other->RecordSet().Last();
  other->RecordSet().Delete();
  window->Controller().RefreshTick();
  EXPECT_EQ(shown.State(), client::dsEdit);
  EXPECT_EQ(shown.FieldByName("Name").AsString(), "x");
  shown.Post();
  EXPECT_EQ(window->StatusPanel(2).text(), "1");
  other->RecordSet().Refresh();
  EXPECT_EQ(other->RecordSet().FieldByName("Name").AsString(), "x");
}

} // namespace
} // namespace zarvo
