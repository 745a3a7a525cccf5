// Level-1 text through the C interface, byte for byte: a String value is
// stored in code page 850 exactly once ("Ärger" is 05 8E 72 67 65 72), and a
// level-1 file written by hand from the layout reads back as the text it
// holds. The expected file is built from the level-1 layout: the fixed part,
// one 46-byte column description, the empty protection tag, then the record.
#include "tests/engine/DataFileTestSupport.h"
#include "tests/support/TestPaths.h"
#include "zarvo/zarvo.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace zarvo::test {
namespace {

// The file of a level-1 table "old" with one String(10) column "Name" and
// one record holding `stored` (already in code page 850).
std::vector<uint8_t> Level1File(std::string_view stored) {
  TBytes e;
  e.U32(1).U16(11).U16(1);         // record count, record size, column count
  e.Zeros(67);                     // index-name area: no index names
  e.U8(1).U8(1).Field("Name", 35); // position, column number, name
  e.Zeros(3).U16(0);               // link parameters
  e.U8(10).U8(10).U8(0x01);        // width - 1, precision, kind 1 | flags 0
  e.Field("", 10);                 // protection tag: unprotected
  EXPECT_EQ(e.Size(), 132u);       // record 1 follows the header at once
  e.Field(stored, 10);
  return e.B;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Level1Text : public ::testing::Test {
protected:
  void SetUp() override {
    Session = ZrvCreateSession(nullptr);
    ASSERT_GT(Session, 0);
    ASSERT_EQ(ZrvCreateDatabase(Session, ZRV_DATABASE_DIRECTORY, Database.c_str(), 0, 0, nullptr),
              0);
    ASSERT_EQ(ZrvOpenDatabase(Session, Database.c_str(), nullptr, nullptr, 0), 0);
  }
  void TearDown() override { EXPECT_EQ(ZrvCloseSession(Session), 0); }

  TempDir Directory;
  const std::string Database = Directory.File("db");
  ZrvSession Session = 0;
};

TEST_F(Level1Text, ATextIsWrittenInCodePage850Once) {
  ZrvColumnDescriptor name{};
  std::strcpy(name.Name, "Name");
  name.Kind = ZRV_KIND_STRING;
  name.Size = 10;
  ZrvTableDescription table{};
  std::strcpy(table.FileName, "old");
  table.Level = 1;
  ZrvTableSpecLists lists{};
  lists.Columns = &name;
  lists.ColumnCount = 1;
  ASSERT_EQ(ZrvCreateTable(Session, &table, nullptr, &lists), 0);
  const ZrvRelation relation = ZrvOpenTable(Session, u"old", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  ASSERT_GT(relation, 0);
  const ZrvCursor cursor = ZrvOpenCursor(relation, "c");
  ASSERT_GT(cursor, 0);
  ASSERT_EQ(ZrvInsert(cursor), 0);
  ASSERT_EQ(ZrvSetFieldData(cursor, 1, "\xC3\x84rger"), 0); // "Ärger" in UTF-8
  ASSERT_EQ(ZrvAppend(cursor), 0);
  // The record image at the interface carries the stored bytes.
  std::vector<uint8_t> image(11);
  ASSERT_GE(ZrvGetRecordBuffer(cursor, image.data(), int32_t(image.size())), 0);
  EXPECT_EQ(image, (std::vector<uint8_t>{5, 0x8E, 'r', 'g', 'e', 'r', 0, 0, 0, 0, 0}));
  EXPECT_EQ(ZrvCloseCursor(cursor), 0);
  EXPECT_EQ(ZrvCloseTable(relation), 0);

  // Whole pages of zeros follow the record.
  std::vector<uint8_t> disk = ReadAll(Database + "/old.dat");
  ASSERT_EQ(disk.size() % 4096, 0u);
  std::vector<uint8_t> expected = Level1File("\x8Erger");
  expected.resize(disk.size(), 0);
  EXPECT_EQ(disk, expected);
}

TEST_F(Level1Text, AFileLaidOutByHandReadsBackAsItsText) {
  const std::vector<uint8_t> file = Level1File("\x8Erger \x81\xE1"); // "Ärger üß"
  std::ofstream(Database + "/old.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  const ZrvRelation relation = ZrvOpenTable(Session, u"old", nullptr, 0, 0, 0);
  ASSERT_GT(relation, 0);
  const ZrvCursor cursor = ZrvOpenCursor(relation, "c");
  ASSERT_GT(cursor, 0);
  ASSERT_GE(ZrvFirst(cursor), 0);
  char16_t text[32] = {};
  ASSERT_EQ(ZrvGetFieldData(cursor, 1, 0, text, 32), 8);
  EXPECT_EQ(std::u16string(text), u"\u00C4rger \u00FC\u00DF");
  EXPECT_EQ(ZrvCloseCursor(cursor), 0);
  EXPECT_EQ(ZrvCloseTable(relation), 0);
}

} // namespace
} // namespace zarvo::test
