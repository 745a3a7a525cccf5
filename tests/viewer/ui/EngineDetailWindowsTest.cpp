// The grid's memo and blob windows on a real table: JPEG and GIF pictures
// stored through the engine are shown, saved, copied and replaced, memo
// texts are shown and written back, and every change reads back through a
// second connection.
#include "client/ZrvTable.h"
#include "tests/support/TestPaths.h"
#include "tests/viewer/model/ImageFixtures.h"
#include "tests/viewer/support/ViewerTestApp.h"
#include "viewer/model/ZrvEngineConnection.h"
#include "viewer/model/qvSmallFile.h"
#include "viewer/ui/BlobForm.h"
#include "viewer/ui/MemoForm.h"
#include "viewer/ui/qVDbGrid.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace zarvo {
namespace {

using test::Bytes;

uint32_t Stripes(int x, int) {
  return x < 8 ? 0xC02010 : 0x1040E0;
}

Bytes Jpeg() {
  return test::EncodeJpeg(24, 16, 3, false, Stripes);
}

Bytes Gif() {
  test::TGifFixture gif;
  gif.ScreenWidth = gif.Width = 10;
  gif.ScreenHeight = gif.Height = 6;
  gif.Colours = {0xFF0000, 0x00FF00};
  for (int i = 0; i < 60; ++i)
    gif.Indices.push_back(uint8_t(i % 10 < 5 ? 0 : 1));
  return gif.Encode();
}

// "Products" (ProductNo AutoInc, Name String 20, Picture Blob, Description
// Memo): "hammer" with a JPEG and a two-line description, "gloves" with a
// GIF and no description, "tent" with neither.
class EngineDetailWindowsTest : public ::testing::Test {
protected:
  void SetUp() override {
    client::TZrvDatabase database;
    database.SetLocation(FLocation);
    database.CreateDatabase();
    database.Open();
    client::TZrvTable table(&database);
    table.SetTableName("Products");
    std::vector<client::TZrvFieldDef> defs(4);
    const std::pair<const char*, TZrvDataType> columns[] = {
        {"ProductNo", dtAutoInc}, {"Name", dtString}, {"Picture", dtBlob}, {"Description", dtMemo}};
    for (size_t i = 0; i < defs.size(); ++i) {
      defs[i].Name = columns[i].first;
      defs[i].DataTypeZrv = columns[i].second;
    }
    defs[1].Size = 20;
    table.CreateTable(defs);
    table.Open();
    const auto add = [&](const char* name, const Bytes& picture, const char* description) {
      table.Append();
      table.FieldByName("Name").SetAsString(name);
      if (!picture.empty()) table.FieldByName("Picture").SetAsVariant(client::TZrvBytes(picture));
      if (*description) table.FieldByName("Description").SetAsString(description);
      table.Post();
    };
    add("hammer", FJpeg, "16 oz.\nFibreglass handle.");
    add("gloves", FGif, "");
    add("tent", {}, "");
    table.Close();
    database.Close();

    FConnection.Connect(FLocation, false, false);
    FTable = FConnection.OpenTable("Products", false);
    FDataSource.SetDataSet(&FTable->RecordSet());
    FGrid.SetServices(&FServices);
    FGrid.SetTableName(FTable->TableName());
    FGrid.SetDataSource(&FDataSource);
  }

  // The stored value of `column` in row `recNo`, read from the engine
  // through a second cursor of the connection. With `closeFirst` the shown
  // table is closed and a connection of its own reads the table files.
  client::TZrvValue StoredValue(int32_t recNo, const char* column, bool closeFirst = false) {
    TZrvEngineConnection other;
    TZrvViewerConnection* connection = &FConnection;
    if (closeFirst) {
      FGrid.SetDataSource(nullptr);
      FDataSource.SetDataSet(nullptr);
      FTable.reset();
      FConnection.Disconnect();
      other.Connect(FLocation, true, false);
      connection = &other;
    }
    auto table = connection->OpenTable("Products", true);
    table->RecordSet().SetRecNo(recNo);
    return table->RecordSet().FieldByName(column).AsVariant();
  }

  QApplication& FApplication = test::ViewerApplication(); // before any widget
  const Bytes FJpeg = Jpeg();
  const Bytes FGif = Gif();
  test::TempDir FFolder;
  std::string FLocation = FFolder.File("shop");
  TZrvEngineConnection FConnection;
  std::unique_ptr<TZrvViewerTable> FTable;
  client::TZrvDataSource FDataSource;
  test::TFakeViewerServices FServices;
  TqVDbGrid FGrid;
};

TEST_F(EngineDetailWindowsTest, BlobWindowShowsJpegAndGifAndStoresChanges) {
  FGrid.ActivateCell(FGrid.Model().index(0, 2));
  TBlobForm* blob = FGrid.BlobWindow(2);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->windowTitle(), "PRODUCTS.Picture");
  EXPECT_EQ(blob->InfoText().toStdString(),
            "JPEG, 24 x 16, " + std::to_string(FJpeg.size()) + " bytes");
  ASSERT_EQ(blob->Image().size(), QSize(24, 16));
  // Lossy, but the stripes keep their colours.
  EXPECT_GT(qRed(blob->Image().pixel(2, 8)), 150);
  EXPECT_GT(qBlue(blob->Image().pixel(20, 8)), 150);

  FTable->RecordSet().Next();
  EXPECT_EQ(blob->InfoText().toStdString(),
            "Compuserve, 10 x 6, " + std::to_string(FGif.size()) + " bytes");
  EXPECT_EQ(blob->Image().pixel(1, 1), 0xFFFF0000u);
  EXPECT_EQ(blob->Image().pixel(8, 4), 0xFF00FF00u);

  // Save writes the stored bytes unchanged, with the format's extension.
  FServices.Files.push_back(FFolder.File("gloves.gif"));
  blob->SaveCommand();
  std::string saved;
  ASSERT_TRUE(ReadSmallFile(FFolder.File("gloves.gif"), 1 << 20, saved));
  EXPECT_EQ(Bytes(saved.begin(), saved.end()), FGif);

  // Loading that file into the empty row posts it to the engine.
  FTable->RecordSet().Next();
  EXPECT_EQ(blob->InfoText(), "(NULL)");
  ASSERT_TRUE(blob->LoadFromFile(FFolder.File("gloves.gif")));
  EXPECT_EQ(FTable->RecordSet().State(), client::dsBrowse);
  EXPECT_EQ(blob->Image().size(), QSize(10, 6));
  EXPECT_EQ(StoredValue(3, "Picture"), client::TZrvValue(client::TZrvBytes(FGif)));

  // Copy puts the picture on the clipboard; pasting it into the first row
  // stores it as a bitmap.
  blob->Copy();
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(10, 6));
  FTable->RecordSet().First();
  ASSERT_TRUE(blob->Paste());
  EXPECT_EQ(blob->Provider().FormatExtension(), "bmp");
  EXPECT_EQ(blob->Image().pixel(8, 4), 0xFF00FF00u);
  const client::TZrvValue pasted = StoredValue(1, "Picture");
  const auto* bytes = std::get_if<client::TZrvBytes>(&pasted);
  ASSERT_NE(bytes, nullptr);
  ASSERT_GT(bytes->size(), 2u);
  EXPECT_EQ((*bytes)[0], 'B');
  EXPECT_EQ((*bytes)[1], 'M');

  EXPECT_TRUE(blob->Clear());
  EXPECT_EQ(StoredValue(1, "Picture"), client::TZrvValue(std::monostate()));
  EXPECT_TRUE(FServices.Shown.empty()) << FServices.Texts().front();

  // Closed, the table files hold the pictures as the window left them.
  EXPECT_EQ(StoredValue(3, "Picture", true), client::TZrvValue(client::TZrvBytes(FGif)));
  EXPECT_EQ(StoredValue(1, "Picture", true), client::TZrvValue(std::monostate()));
}

TEST_F(EngineDetailWindowsTest, MemoWindowShowsAndWritesBackTheText) {
  FGrid.ActivateCell(FGrid.Model().index(0, 3));
  TMemoForm* memo = FGrid.MemoWindow(3);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->windowTitle(), "PRODUCTS.Description");
  EXPECT_EQ(memo->Text(), "16 oz.\nFibreglass handle.");
  EXPECT_FALSE(memo->ReadOnly());

  FTable->RecordSet().Next();
  EXPECT_EQ(memo->Text(), "");
  memo->Editor().insertPlainText(QString::fromUtf8("Leather, sizes S to XL. Größe 9."));
  ASSERT_TRUE(memo->Apply());
  EXPECT_EQ(FTable->RecordSet().State(), client::dsBrowse);
  EXPECT_EQ(StoredValue(2, "Description"),
            client::TZrvValue(std::string("Leather, sizes S to XL. Größe 9.")));

  // A text file loaded into the memo is posted at once; saving writes it.
  ASSERT_TRUE(ReplaceSmallFile(FFolder.File("in.txt"), "line one\nline two"));
  FTable->RecordSet().Next();
  ASSERT_TRUE(memo->LoadFromFile(FFolder.File("in.txt")));
  // The engine hands memo line breaks out as CR LF; the window shows lines.
  EXPECT_EQ(StoredValue(3, "Description"), client::TZrvValue(std::string("line one\r\nline two")));
  EXPECT_EQ(memo->Text(), "line one\nline two");
  ASSERT_TRUE(memo->SaveToFile(FFolder.File("out.txt")));
  std::string saved;
  ASSERT_TRUE(ReadSmallFile(FFolder.File("out.txt"), 1 << 20, saved));
  EXPECT_EQ(saved, "line one\nline two");
  EXPECT_TRUE(FServices.Shown.empty()) << FServices.Texts().front();
  EXPECT_EQ(StoredValue(2, "Description", true),
            client::TZrvValue(std::string("Leather, sizes S to XL. Größe 9.")));
}

} // namespace
} // namespace zarvo
