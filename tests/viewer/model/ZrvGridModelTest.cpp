// The record grid's model over in-memory tables: Qt's model checks through
// a whole editing session, cell texts and NULL, the page cache on a million
// rows, editing, inserting and deleting, and failures.
#include "viewer/model/ZrvGridModel.h"

#include "tests/viewer/support/MemoryShop.h"
#include "tests/viewer/support/ViewerTestApp.h"
#include "tests/viewer/support/ZrvMemoryTable.h"

#include <QAbstractItemModelTester>
#include <QDate>
#include <QSignalSpy>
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

// Columns: Id AutoInc, Name String 10 (nullable), Code String 4 (no NULL),
// Amount Float (2 decimals), Born Date, Active Boolean, Notes Memo,
// Picture Blob. Rows "Ann", "Bob" (Name NULL, Code ""), "Cid".
class GridModelTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::ViewerApplication();
    FTable->AddColumn("Id", ZRV_KIND_AUTOINC);
    FTable->AddColumn("Name", ZRV_KIND_STRING, 10);
    FTable->AddColumn("Code", ZRV_KIND_STRING, 4, false);
    FTable->AddColumn("Amount", ZRV_KIND_FLOAT, 2);
    FTable->AddColumn("Born", ZRV_KIND_DATE);
    FTable->AddColumn("Active", ZRV_KIND_BOOLEAN);
    FTable->AddColumn("Notes", ZRV_KIND_MEMO);
    FTable->AddColumn("Picture", ZRV_KIND_BLOB);
    FData.Open();
    AddRow("Ann", "A1", 12.5, true);
    AddRow("", "", 0, false);
    AddRow("Cid", "C3", 1234.567, true);
    FData.SetRecNo(2);
    FData.Edit();
    FData.FieldByName("Name").Clear();
    FData.Post();
    FData.First();
    FModel.OnError = [this](const std::string& message) { FErrors.push_back(message); };
    FDataSource.SetDataSet(&FData);
    FModel.SetDataSource(&FDataSource);
  }

  void AddRow(const std::string& name, const std::string& code, double amount, bool notes) {
    FData.Append();
    FData.FieldByName("Name").SetAsString(name);
    FData.FieldByName("Code").SetAsString(code);
    FData.FieldByName("Amount").SetAsFloat(amount);
    FData.FieldByName("Born").SetAsString("01.02.1990");
    FData.FieldByName("Active").SetAsBoolean(true);
    if (notes) FData.FieldByName("Notes").SetAsString("note");
    FData.Post();
  }

  QString Text(int row, int column) { return FModel.data(FModel.index(row, column)).toString(); }
  bool Null(int row, int column) {
    return FModel.data(FModel.index(row, column), TZrvGridModel::kNullRole).toBool();
  }

  std::shared_ptr<TZrvMemoryTable> FTable = std::make_shared<TZrvMemoryTable>("People");
  TZrvMemoryRowSource FSource{FTable, false};
  TZrvRecordSet FData{FSource};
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
  FData.Refresh();
  FDataSource.SetDataSet(nullptr);
  FDataSource.SetDataSet(&FData);
  FData.Close();
  FData.Open();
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
  EXPECT_EQ(FData.State(), client::dsBrowse);
  EXPECT_EQ(FData.RecNo(), 3);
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
  EXPECT_EQ(FData.State(), client::dsBrowse);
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
  EXPECT_EQ(FData.State(), client::dsInsert);
  EXPECT_EQ(Text(3, 1), "Dan");
  // Moving to another row posts the new one.
  EXPECT_TRUE(FModel.MoveTo(0));
  EXPECT_EQ(FTable->RowCount(), 4);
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
  FData.Close();
  FTable->SetReadOnly(true);
  FData.Open();
  EXPECT_FALSE(FModel.flags(FModel.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(FModel.setData(FModel.index(0, 1), QString("x")));
  EXPECT_FALSE(FModel.AppendRecord());
  EXPECT_FALSE(FModel.DeleteRecord(0));
  EXPECT_EQ(FErrors.size(), 3u);
  EXPECT_EQ(FTable->RowCount(), 3);
}

// A source whose reads fail on demand.
class TFailingSource : public TZrvMemoryRowSource {
public:
  using TZrvMemoryRowSource::TZrvMemoryRowSource;
  bool Fail = false;
  int32_t ReadRecord(std::span<uint8_t> image) override {
    return Fail ? ZRV_ERR_NO_ACCESS_NOW : TZrvMemoryRowSource::ReadRecord(image);
  }
  std::string ErrorMessage(int32_t code) override {
    return code == ZRV_ERR_NO_ACCESS_NOW ? "Table access not possible at this time"
                                         : TZrvMemoryRowSource::ErrorMessage(code);
  }
};

TEST(GridModel, AMillionRowsAreReadAPageAtATimeAndAFailingReadIsReportedOnce) {
  test::ViewerApplication();
  TZrvMemoryDatabase database;
  AddMeasurementsTable(database, kMeasurementRows);
  TFailingSource source(database.Tables.back(), false);
  TZrvRecordSet data(source);
  data.Open();
  client::TZrvDataSource dataSource(&data);
  TZrvGridModel model;
  std::vector<std::string> errors;
  model.OnError = [&](const std::string& message) { errors.push_back(message); };
  model.SetDataSource(&dataSource);

  EXPECT_EQ(model.rowCount(), kMeasurementRows);
  EXPECT_EQ(model.PagesRead(), 0);
  EXPECT_EQ(model.data(model.index(654'321, 0)).toString(), "654322");
  EXPECT_EQ(model.data(model.index(654'330, 1)).toString(), "S-0021");
  EXPECT_EQ(model.PagesRead(), 1);
  EXPECT_EQ(data.RecNo(), 1); // the current row stays where it was
  EXPECT_EQ(model.data(model.index(kMeasurementRows - 1, 0)).toString(), "1000000");
  EXPECT_EQ(model.PagesRead(), 2);

  // Older pages are dropped once kMaxPages are held.
  for (int page = 0; page < int(TZrvGridModel::kMaxPages); ++page)
    model.data(model.index(page * TZrvGridModel::kPageRows, 0));
  const int64_t read = model.PagesRead();
  model.data(model.index(654'321, 0));
  EXPECT_EQ(model.PagesRead(), read + 1);

  source.Fail = true;
  const int far = 200'000;
  EXPECT_EQ(model.data(model.index(far, 0)).toString(), "");
  EXPECT_EQ(model.data(model.index(far + 1, 0)).toString(), ""); // same page, not read again
  QCoreApplication::processEvents();
  EXPECT_EQ(errors,
            std::vector<std::string>{"Reading record: Table access not possible at this time"});
  source.Fail = false;
  data.Refresh(); // the rows changed: the cache is emptied and read again
  EXPECT_EQ(model.data(model.index(far, 0)).toString(), "200001");
}

} // namespace
} // namespace zarvo
