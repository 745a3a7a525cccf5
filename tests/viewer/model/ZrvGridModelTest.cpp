// The record grid's model over real tables: Qt's model checks through
// a whole editing session, cell texts and NULL, the page cache on a million
// rows, editing, inserting and deleting, and failures.
#include "viewer/model/ZrvGridModel.h"

#include "tests/client/TestDatabase.h"
#include "tests/support/TestPaths.h"
#include "tests/viewer/support/MeasurementsTable.h"
#include "tests/viewer/support/ViewerTestApp.h"
#include "viewer/model/ZrvEngineConnection.h"

#include <QAbstractItemModelTester>
#include <QDate>
#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace zarvo {
namespace {

using client::TZrvRecordSet;

// Collects the warnings of Qt's model tester.
class TWarningCatcher {
public:
  TWarningCatcher() {
    Caught().clear();
    FPrevious =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
          if (type != QtDebugMsg && type != QtInfoMsg) Caught().push_back(text.toStdString());
        });
  }
  ~TWarningCatcher() { qInstallMessageHandler(FPrevious); }
  static std::vector<std::string>& Caught() {
    static std::vector<std::string> caught;
    return caught;
  }

private:
  QtMessageHandler FPrevious;
};

// A real table "People": Id AutoInc, Name String 10, Code String 4 (NOT
// NULL), Amount Float(2), Born Date, Active Boolean, Notes Memo, Picture
// Blob. Rows "Ann", "Bob" (Name NULL, Code ""), "Cid", shown through the
// workbench's engine connection.
class GridModelTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::ViewerApplication();
    std::vector<client::TZrvFieldDef> fields = {test::FieldDef("Id", dtAutoInc),
                                                test::FieldDef("Name", dtString, 10),
                                                test::FieldDef("Code", dtString, 4, true),
                                                test::FieldDef("Amount", dtFloat),
                                                test::FieldDef("Born", dtDate),
                                                test::FieldDef("Active", dtBoolean),
                                                test::FieldDef("Notes", dtMemo),
                                                test::FieldDef("Picture", dtBlob)};
    fields[3].Precision = 2;
    FDatabase.CreateTable("People", fields);
    FDatabase.AddRow("People", {{}, "Ann", "A1", "12.5", "01.02.1990", "True", "note"});
    FDatabase.AddRow("People", {{}, {}, "", "0", "01.02.1990", "True"});
    FDatabase.AddRow("People", {{}, "Cid", "C3", "1234.567", "01.02.1990", "True", "note"});
    FConnection.Connect(FDatabase.Database().Location(), false, false);
    Show(false);
  }

  void Show(bool readOnly) {
    FDataSource.SetDataSet(nullptr);
    FTable.reset(); // closed first: the session would hand back the same table
    FTable = FConnection.OpenTable("People", readOnly);
    FModel.OnError = [this](const std::string& message) { FErrors.push_back(message); };
    FDataSource.SetDataSet(&Data());
    FModel.SetDataSource(&FDataSource);
  }

  TZrvRecordSet& Data() { return FTable->RecordSet(); }
  // The rows stored, read by a dataset of the test's own.
  size_t StoredRows() { return FDatabase.Values("People", "Id").size(); }

  QString Text(int row, int column) { return FModel.data(FModel.index(row, column)).toString(); }
  bool Null(int row, int column) {
    return FModel.data(FModel.index(row, column), TZrvGridModel::kNullRole).toBool();
  }

  test::TTestDatabase FDatabase;
  TZrvEngineConnection FConnection;
  std::unique_ptr<TZrvViewerTable> FTable;
  client::TZrvDataSource FDataSource;
  TZrvGridModel FModel;
  std::vector<std::string> FErrors;
};

TEST_F(GridModelTest, QtModelChecksHoldThroughAWholeSession) {
  TWarningCatcher warnings;
  QAbstractItemModelTester tester(&FModel, QAbstractItemModelTester::FailureReportingMode::Warning);
  FModel.setData(FModel.index(0, 1), QString("Anna"));
  FModel.AppendRecord();
  FModel.setData(FModel.index(3, 2), QString("D4"));
  FModel.PostRecord();
  FModel.AppendRecord();
  FModel.CancelRecord();
  FModel.DeleteRecord(1);
  FModel.SetFloatDecimals(3, 1);
  Data().Refresh();
  FDataSource.SetDataSet(nullptr);
  FDataSource.SetDataSet(&Data());
  Data().Close();
  Data().Open();
  EXPECT_EQ(TWarningCatcher::Caught(), std::vector<std::string>());
  EXPECT_EQ(FModel.rowCount(), 3);
}

TEST_F(GridModelTest, NullIsShownApartFromEmptyTextAndLargeValuesByMarkers) {
  ASSERT_EQ(FModel.rowCount(), 3);
  ASSERT_EQ(FModel.columnCount(), 8);
  EXPECT_EQ(FModel.headerData(1, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(FModel.headerData(2, Qt::Vertical).toString(), "3");
  struct TCase {
    int Row, Column;
    const char* Text;
    bool Null;
  };
  const TCase cases[] = {
      {0, 0, "1", false},          {0, 1, "Ann", false},    {1, 1, kNullText, true},
      {1, 2, "", false},           {0, 3, "12.5", false},   {2, 3, "1234.567", false},
      {0, 4, "01.02.1990", false}, {0, 5, "True", false},   {0, 6, "(Memo)", false},
      {1, 6, kNullText, true},     {0, 7, kNullText, true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Text(c.Row, c.Column).toStdString(), c.Text) << c.Row << "," << c.Column;
    EXPECT_EQ(Null(c.Row, c.Column), c.Null) << c.Row << "," << c.Column;
  }
  // NULL gives no value to an editor; the empty text does.
  EXPECT_FALSE(FModel.data(FModel.index(1, 1), Qt::EditRole).isValid());
  EXPECT_EQ(FModel.data(FModel.index(1, 2), Qt::EditRole), QVariant(QString("")));
  EXPECT_EQ(FModel.data(FModel.index(0, 4), Qt::EditRole), QVariant(QDate(1990, 2, 1)));

  FModel.SetFloatDecimals(3, 2);
  EXPECT_EQ(Text(0, 3), "12.50");
  EXPECT_EQ(Text(2, 3), "1234.57");

  // Only columns whose value fits a cell are edited there.
  EXPECT_TRUE(FModel.flags(FModel.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(FModel.flags(FModel.index(0, 0)) & Qt::ItemIsEditable); // AutoInc
  EXPECT_FALSE(FModel.flags(FModel.index(0, 6)) & Qt::ItemIsEditable); // Memo
}

TEST_F(GridModelTest, EditingPostsEachCellAndReportsFailures) {
  QSignalSpy current(&FModel, &TZrvGridModel::CurrentRowChanged);
  EXPECT_TRUE(FModel.setData(FModel.index(2, 1), QString("Cyd")));
  EXPECT_EQ(Data().State(), client::dsBrowse);
  EXPECT_EQ(Data().RecNo(), 3);
  EXPECT_EQ(current.size(), 1);
  EXPECT_EQ(Text(2, 1), "Cyd");
  // NULL and back; the empty text stays text.
  EXPECT_TRUE(FModel.ClearCell(FModel.index(2, 1)));
  EXPECT_TRUE(Null(2, 1));
  EXPECT_TRUE(FModel.setData(FModel.index(2, 1), QString("")));
  EXPECT_FALSE(Null(2, 1));
  EXPECT_TRUE(FModel.setData(FModel.index(0, 4), QDate(2001, 12, 24)));
  EXPECT_EQ(Text(0, 4), "24.12.2001");

  // Failures are reported, the edit is cancelled and the row unchanged.
  EXPECT_FALSE(FModel.setData(FModel.index(0, 1), QString("far too long a name")));
  EXPECT_FALSE(FModel.setData(FModel.index(0, 5), QString("perhaps")));
  EXPECT_EQ(FErrors.size(), 2u);
  EXPECT_EQ(Data().State(), client::dsBrowse);
  EXPECT_EQ(Text(0, 1), "Ann");
}

TEST_F(GridModelTest, InsertShowsANewLastRowUntilPostedAndDeleteFollowsTheMove) {
  EXPECT_EQ(Text(0, 1), "Ann"); // painted before the insert
  EXPECT_TRUE(FModel.AppendRecord());
  ASSERT_EQ(FModel.rowCount(), 4);
  EXPECT_EQ(FModel.InsertRow(), 3);
  EXPECT_EQ(FModel.CurrentRow(), 3);
  EXPECT_EQ(FModel.headerData(3, Qt::Vertical).toString(), "*");
  EXPECT_EQ(Text(0, 1), "Ann"); // rows read before stay readable
  EXPECT_TRUE(FModel.setData(FModel.index(3, 1), QString("Dan")));
  EXPECT_TRUE(FModel.setData(FModel.index(3, 2), QString("D4")));
  EXPECT_EQ(Data().State(), client::dsInsert);
  EXPECT_EQ(Text(3, 1), "Dan");
  // Moving to another row posts the new one.
  EXPECT_TRUE(FModel.MoveTo(0));
  EXPECT_EQ(StoredRows(), 4u);
  EXPECT_EQ(FModel.rowCount(), 4);
  EXPECT_EQ(FModel.headerData(3, Qt::Vertical).toString(), "4");
  EXPECT_EQ(Text(3, 0), "4");

  // An untouched new row is dropped on cancel.
  FModel.AppendRecord();
  FModel.CancelRecord();
  EXPECT_EQ(FModel.rowCount(), 4);

  // Deleting row 1 moves the last row into its place.
  EXPECT_TRUE(FModel.DeleteRecord(1));
  EXPECT_EQ(FModel.rowCount(), 3);
  EXPECT_EQ(Text(1, 1), "Dan");
  EXPECT_EQ(FModel.CurrentRow(), 1);
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(GridModelTest, ReadOnlyRecordSetRefusesEditsWithAMessage) {
  Show(true); // the table opened read-only
  EXPECT_FALSE(FModel.flags(FModel.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(FModel.setData(FModel.index(0, 1), QString("x")));
  EXPECT_FALSE(FModel.AppendRecord());
  EXPECT_FALSE(FModel.DeleteRecord(0));
  EXPECT_EQ(FErrors.size(), 3u);
  EXPECT_EQ(StoredRows(), 3u);
}

// The table of many rows, built once for the test program (a million
// rows take about 18 s in the sanitizer build; the timing tool uses them).
class GridModelManyRowsTest : public ::testing::Test {
protected:
  static constexpr int32_t kRows = 100'000;

  static void SetUpTestSuite() {
    FFolder = new test::TempDir;
    test::CreateMeasurementsDatabase(FFolder->File("measurements"), kRows);
  }
  static void TearDownTestSuite() {
    delete FFolder;
    FFolder = nullptr;
  }

  void SetUp() override {
    test::ViewerApplication();
    FConnection.Connect(FFolder->File("measurements"), false, false);
    FTable = FConnection.OpenTable(test::kMeasurementsTable, true);
    FDataSource.SetDataSet(&FTable->RecordSet());
    FModel.OnError = [this](const std::string& message) { FErrors.push_back(message); };
    FModel.SetDataSource(&FDataSource);
  }

  static test::TempDir* FFolder;
  TZrvEngineConnection FConnection;
  std::unique_ptr<TZrvViewerTable> FTable;
  client::TZrvDataSource FDataSource;
  TZrvGridModel FModel;
  std::vector<std::string> FErrors;
};

test::TempDir* GridModelManyRowsTest::FFolder = nullptr;

TEST_F(GridModelManyRowsTest, RowsAreReadAPageAtATimeAndOldPagesDropped) {
  TZrvGridModel& model = FModel;
  EXPECT_EQ(model.rowCount(), kRows);
  EXPECT_EQ(model.PagesRead(), 0);
  EXPECT_EQ(model.data(model.index(65'432, 0)).toString(), "65433");
  EXPECT_EQ(model.data(model.index(65'440, 1)).toString().toStdString(),
            test::MeasurementSensor(65'441));
  EXPECT_EQ(model.PagesRead(), 1);
  EXPECT_EQ(FTable->RecordSet().RecNo(), 1); // the current row stays where it was
  EXPECT_EQ(model.data(model.index(kRows - 1, 0)).toString(), QString::number(kRows));
  EXPECT_EQ(model.PagesRead(), 2);
  // Every 97th reading is NULL.
  EXPECT_TRUE(model.data(model.index(96, 3), TZrvGridModel::kNullRole).toBool());
  EXPECT_EQ(model.data(model.index(95, 3)).toString(), "24.067"); // row 96: 20 + 5 sin(0.95)

  // Older pages are dropped once kMaxPages are held.
  for (int page = 0; page < int(TZrvGridModel::kMaxPages); ++page)
    model.data(model.index(page * TZrvGridModel::kPageRows, 0));
  const int64_t read = model.PagesRead();
  model.data(model.index(65'432, 0));
  EXPECT_EQ(model.PagesRead(), read + 1);
  EXPECT_TRUE(FErrors.empty());
}

// A data file cut short behind the table's back (another program, a full
// disk elsewhere): the rows beyond the cut cannot be read. The grid shows
// them empty, reports the engine's error once for the page, and reads them
// again once the file is whole and the rows refreshed.
TEST(GridModel, ARowThatCannotBeReadIsReportedOnceAndReadAgainAfterARefresh) {
  test::ViewerApplication();
  test::TempDir folder;
  const std::string location = folder.File("measurements");
  constexpr int32_t kRows = 5'000;
  test::CreateMeasurementsDatabase(location, kRows);
  TZrvEngineConnection connection;
  connection.Connect(location, false, false);
  auto table = connection.OpenTable(test::kMeasurementsTable, true);
  client::TZrvDataSource dataSource(&table->RecordSet());
  TZrvGridModel model;
  std::vector<std::string> errors;
  model.OnError = [&](const std::string& message) { errors.push_back(message); };
  model.SetDataSource(&dataSource);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "1");

  const std::string file = location + "/Measurements.dat";
  std::string whole;
  {
    std::ifstream in(file, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(whole.size(), 65'536u);
  std::filesystem::resize_file(file, 16'384); // the first two tiles of the page cache stay
  const int far = 4'000;
  EXPECT_EQ(model.data(model.index(far, 0)).toString(), "");
  EXPECT_EQ(model.data(model.index(far + 1, 0)).toString(), ""); // same page, not read again
  QCoreApplication::processEvents();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Reading record: Error while reading from table (Error while reading from "
                       "file \"" +
                           file + "\")");
  EXPECT_EQ(model.data(model.index(1, 0)).toString(), "2"); // the page read before the cut

  std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
  table->RecordSet().Refresh(); // the rows changed: the cache is emptied and read again
  EXPECT_EQ(model.data(model.index(far, 0)).toString(), "4001");
  EXPECT_EQ(errors.size(), 1u);
}

} // namespace
} // namespace zarvo
