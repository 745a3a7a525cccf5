// The record grid over the demo database of the workbench and the shell,
// made afresh for each test: detail windows for memos and
// blobs that follow the current row, the delete question, keys, and the link
// picker with storing a picked id.
#include "viewer/ui/qVDbGrid.h"

#include "client/ZrvDemoData.h"
#include "tests/support/TestPaths.h"
#include "tests/viewer/model/ImageFixtures.h"
#include "tests/viewer/support/ViewerTestApp.h"
#include "viewer/model/ZrvEngineConnection.h"
#include "viewer/model/ZrvViewerController.h"
#include "viewer/model/qvSmallFile.h"
#include "viewer/ui/ADLForm.h"
#include "viewer/ui/BlobForm.h"
#include "viewer/ui/MemoForm.h"
#include "viewer/ui/ZrvDBNavigator.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace zarvo {
namespace {

std::string ToText(const test::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class GridWindowsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(client::CreateDemoDatabase(FLocation), client::TZrvDemoResult::Created);
    FConnection.Connect(FLocation, false, false);
    FGrid.SetServices(&FServices);
  }

  void Show(const char* table, bool readOnly = false) {
    FGrid.SetDataSource(nullptr);
    FDataSource.SetDataSet(nullptr);
    FTable.reset(); // closed first: the session would hand back the same table
    FTable = FConnection.OpenTable(table, readOnly);
    FGrid.SetTableName(FTable->TableName());
    FDataSource.SetDataSet(&FTable->RecordSet());
    FGrid.SetDataSource(&FDataSource);
    FGrid.AdjustForTable();
  }

  int Column(const char* name) {
    for (int i = 0; i < FGrid.Model().columnCount(); ++i)
      if (FGrid.Model().headerData(i, Qt::Horizontal).toString() == name) return i;
    return -1;
  }

  QApplication& FApplication = test::ViewerApplication(); // before any widget
  test::TempDir FFolder;
  const std::string FLocation = FFolder.File("demo");
  TZrvEngineConnection FConnection;
  test::TFakeViewerServices FServices;
  std::unique_ptr<TZrvViewerTable> FTable;
  client::TZrvDataSource FDataSource;
  TqVDbGrid FGrid;
};

TEST_F(GridWindowsTest, MemoWindowFollowsTheRowAndWritesItsTextBack) {
  Show("Customers");
  const int notes = Column("Notes");
  FGrid.ActivateCell(FGrid.Model().index(0, notes));
  TMemoForm* memo = FGrid.MemoWindow(notes);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->windowTitle(), "CUSTOMERS.Notes");
  EXPECT_EQ(memo->Text(), "Pays within 10 days.\nPrefers delivery on Mondays.");
  EXPECT_FALSE(memo->ReadOnly());

  FGrid.Next(); // row 2 has no notes
  EXPECT_EQ(memo->Text(), "");
  memo->Editor().insertPlainText("Call on Fridays."); // as typed
  EXPECT_TRUE(memo->Apply());
  EXPECT_EQ(FTable->RecordSet().State(), client::dsBrowse);
  FGrid.First();
  FGrid.Next();
  EXPECT_EQ(memo->Text(), "Call on Fridays.");
  EXPECT_EQ(FGrid.Model().data(FGrid.Model().index(1, notes)).toString(), "(Memo)");

  // A text the column cannot hold is refused and stays in the window.
  memo->Editor().selectAll();
  memo->Editor().insertPlainText(
      QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac")); // not in code page 1252
  EXPECT_FALSE(memo->Apply());
  EXPECT_EQ(FServices.Shown.size(), 1u);
  EXPECT_EQ(FTable->RecordSet().State(), client::dsBrowse);

  // Closing the record set frees the window.
  FTable->RecordSet().Close();
  EXPECT_EQ(FGrid.MemoWindow(notes), nullptr);
}

// Products 1 and 2 hold a JPEG and a GIF picture; 3, 6 and 9 none.
TEST_F(GridWindowsTest, BlobWindowShowsPicturesAndPlaceholdersAndStoresFiles) {
  Show("Products");
  const int picture = Column("Picture");
  FGrid.ActivateCell(FGrid.Model().index(0, picture));
  TBlobForm* blob = FGrid.BlobWindow(picture);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->windowTitle(), "PRODUCTS.Picture");
  EXPECT_EQ(blob->Image().size(), QSize(96, 72));
  EXPECT_EQ(blob->InfoText().toStdString().rfind("JPEG, 96 x 72, ", 0), 0u);
  FTable->RecordSet().SetRecNo(2);
  EXPECT_EQ(blob->Image().size(), QSize(96, 72));
  EXPECT_EQ(blob->InfoText().toStdString().rfind("Compuserve, 96 x 72, ", 0), 0u);
  FTable->RecordSet().SetRecNo(3);
  EXPECT_TRUE(blob->Image().isNull());
  EXPECT_EQ(blob->InfoText(), "(NULL)");

  // Loading a file stores its bytes: a bitmap is shown, a sound gets a
  // placeholder.
  test::TempDir temp;
  test::TBitmapFixture bitmap;
  bitmap.Width = 160;
  bitmap.Height = 100;
  bitmap.Pixels.assign(480 * 100, 0x80);
  ASSERT_TRUE(ReplaceSmallFile(temp.File("grey.bmp"), ToText(bitmap.Build())));
  const std::string wave("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
  ASSERT_TRUE(ReplaceSmallFile(temp.File("bell.wav"), wave));
  EXPECT_TRUE(blob->LoadFromFile(temp.File("grey.bmp")));
  EXPECT_EQ(blob->Image().size(), QSize(160, 100));
  EXPECT_EQ(blob->InfoText(), "Windows Bitmap, 160 x 100, 48054 bytes");
  FTable->RecordSet().SetRecNo(6);
  EXPECT_TRUE(blob->LoadFromFile(temp.File("bell.wav")));
  EXPECT_EQ(blob->Provider().PlaceholderText(), "[Cannot display Windows Wave]");
  EXPECT_EQ(blob->Image().size(), QSize(120, 50));
  FTable->RecordSet().SetRecNo(3);
  EXPECT_EQ(blob->Image().size(), QSize(160, 100)); // posted, read back from the table

  // Saving offers the format's extension and writes the stored bytes.
  FTable->RecordSet().SetRecNo(2);
  FServices.Files.push_back(temp.File("gloves.gif"));
  blob->SaveCommand();
  std::string saved;
  ASSERT_TRUE(ReadSmallFile(temp.File("gloves.gif"), 1 << 20, saved));
  EXPECT_EQ(saved.substr(0, 4), "GIF8");
  FTable->RecordSet().SetRecNo(9);
  EXPECT_TRUE(blob->LoadFromFile(temp.File("gloves.gif")));
  EXPECT_EQ(blob->Image().size(), QSize(96, 72));
  EXPECT_EQ(FGrid.Model().data(FGrid.Model().index(8, picture)).toString(), "(Blob)");
  EXPECT_TRUE(blob->Clear());
  EXPECT_TRUE(
      FGrid.Model().data(FGrid.Model().index(8, picture), TZrvGridModel::kNullRole).toBool());
  EXPECT_TRUE(FServices.Shown.empty()) << FServices.Texts().front();
}

TEST_F(GridWindowsTest, DeleteAsksFirstAndKeysEditRows) {
  Show("Customers", true); // opened read-only
  EXPECT_FALSE(FGrid.InsertRecord());
  EXPECT_EQ(FServices.Shown.size(), 1u);
  FServices.Clear();

  Show("Customers");
  FServices.Answers = {false, true};
  EXPECT_FALSE(FGrid.DeleteRecord());
  EXPECT_EQ(FGrid.Model().rowCount(), 12);
  EXPECT_TRUE(FGrid.DeleteRecord());
  EXPECT_EQ(FGrid.Model().rowCount(), 11);
  EXPECT_EQ(FServices.Texts(), (std::vector<std::string>{"? Delete record?", "? Delete record?"}));

  // Insert adds a row, Escape drops it; Ctrl+0 stores NULL.
  FGrid.setCurrentIndex(FGrid.Model().index(1, Column("City")));
  QTest::keyClick(&FGrid, Qt::Key_Insert);
  EXPECT_EQ(FGrid.Model().rowCount(), 12);
  EXPECT_EQ(FGrid.currentIndex().row(), 11);
  QTest::keyClick(&FGrid, Qt::Key_Escape);
  EXPECT_EQ(FGrid.Model().rowCount(), 11);
  FGrid.setCurrentIndex(FGrid.Model().index(1, Column("City")));
  QTest::keyClick(&FGrid, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(FGrid.Model().data(FGrid.currentIndex()).toString(), "(NULL)");
  EXPECT_EQ(FServices.Shown.size(), 2u);
}

TEST_F(GridWindowsTest, NoTypedValueIsLostAndNoUntypedValueIsStored) {
  Show("Customers");
  TZrvDBNavigator navigator(FGrid, FDataSource);
  FGrid.show(); // editors need a visible, active view
  FGrid.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&FGrid));
  // Keys go where a user's keys go: to the widget with the focus.
  const auto type = [](const char* text) {
    for (const char* c = text; *c != 0; ++c)
      QTest::keyClick(QApplication::focusWidget(), *c);
  };
  const auto cell = [this](int row, const char* column) {
    return FGrid.Model().data(FGrid.Model().index(row, Column(column))).toString();
  };
  const int city = Column("City");
  FGrid.setCurrentIndex(FGrid.Model().index(0, Column("Company")));
  navigator.InsertAction()->trigger();
  ASSERT_EQ(FGrid.Model().InsertRow(), 12);
  // Tab moves on and opens the next cell's editor: Tab through the contact
  // and the date column stores nothing there; the value typed last is still
  // in its editor when the navigator's Post is pressed (a tool button takes
  // no focus, so nothing else commits it).
  type("Nordic Nets");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  type("Oslo");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  type("Norway");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(FGrid.currentIndex(), FGrid.Model().index(12, Column("CustomerSince")));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  type("500");
  ASSERT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
  navigator.PostAction()->trigger();
  EXPECT_EQ(FTable->RecordSet().State(), client::dsBrowse);
  ASSERT_EQ(FGrid.Model().rowCount(), 13);
  EXPECT_EQ(cell(12, "Company"), "Nordic Nets");
  EXPECT_EQ(cell(12, "Contact"), "(NULL)");
  EXPECT_EQ(cell(12, "City"), "Oslo");
  EXPECT_EQ(cell(12, "Country"), "Norway");
  EXPECT_EQ(cell(12, "CreditLimit"), "500.00");
  EXPECT_EQ(cell(12, "CustomerSince"), "(NULL)");

  // The same in a row that exists: moving to another row with the
  // navigator keeps what is in the editor.
  FGrid.setCurrentIndex(FGrid.Model().index(1, city));
  type("Riga");
  navigator.NextAction()->trigger();
  EXPECT_EQ(cell(1, "City"), "Riga");
  EXPECT_EQ(FTable->RecordSet().State(), client::dsBrowse);
  EXPECT_TRUE(FServices.Shown.empty()) << FServices.Texts().front();
}

TEST_F(GridWindowsTest, LinkPickerStartsOnTheLinkedRecordAndTheIdIsStored) {
  Show("Orders");
  TZrvViewerController controller(FConnection, FServices, "");
  client::TZrvField& customer = FTable->RecordSet().FieldByName("Customer");
  FTable->RecordSet().SetRecNo(2);
  ASSERT_EQ(customer.AsInteger(), 8);
  std::unique_ptr<TZrvViewerTable> linked = controller.OpenLinkedTable(customer);
  ASSERT_NE(linked, nullptr);
  EXPECT_FALSE(linked->RecordSet().CanModify());
  {
    TADLForm picker(*linked, customer.AsInteger(), &FServices);
    EXPECT_EQ(picker.RecordId(), 8);
    picker.Grid().Next();
    EXPECT_EQ(picker.RecordId(), 9);
    EXPECT_TRUE(controller.StoreLink(customer, picker.RecordId()));
  }
  EXPECT_EQ(FTable->RecordSet().State(), client::dsBrowse);
  EXPECT_EQ(FGrid.Model().data(FGrid.Model().index(1, Column("Customer"))).toString(), "9");
  // The same id, or none, changes nothing.
  EXPECT_FALSE(controller.StoreLink(customer, 9));
  EXPECT_FALSE(controller.StoreLink(customer, 0));
  EXPECT_TRUE(FServices.Shown.empty());
}

} // namespace
} // namespace zarvo
