// The C interface from C++: the mapping of engine errors onto result codes,
// output buffers that are never overrun, and the boundary that lets no
// exception out. The C program in tests/api drives the same functions
// through the shared library; these tests link the engine directly so they
// can reach a session behind a handle.
#include "engine/ZrvCursor.h"
#include "engine/ZrvErrors.h"
#include "engine/session/ZrvApiRegistry.h"
#include "engine/session/ZrvApiResults.h"
#include "engine/session/ZrvApiText.h"
#include "engine/session/ZrvLocalSession.h"
#include "include/zarvo/zarvo.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarvo::test {
namespace {

ZrvColumnDescriptor Column(const char* name, int kind, int size, const char* specification = "") {
  ZrvColumnDescriptor column{};
  std::strncpy(column.Name, name, sizeof column.Name - 1);
  std::strncpy(column.Specification, specification, sizeof column.Specification - 1);
  column.Kind = uint16_t(kind);
  column.Size = size;
  column.Flags = ZRV_COLUMN_NULLABLE;
  return column;
}

// A session with an open directory database holding the table "items"
// (Id AutoInc, Name String(12), Count Integer, Text Memo, Data Blob,
// Wide WideMemo) and a cursor on it.
class ApiTest : public ::testing::Test {
protected:
  void SetUp() override {
    Session = ZrvCreateSession(nullptr);
    ASSERT_GT(Session, 0);
    const std::string database = Directory.File("db");
    ASSERT_EQ(ZrvCreateDatabase(Session, ZRV_DATABASE_DIRECTORY, database.c_str(), 0, 0, nullptr),
              0);
    ASSERT_EQ(ZrvOpenDatabase(Session, database.c_str(), nullptr, nullptr, 0), 0);
    const ZrvColumnDescriptor columns[] = {
        Column("Id", ZRV_KIND_AUTOINC, 1, "Name"), Column("Name", ZRV_KIND_STRING, 12),
        Column("Count", ZRV_KIND_INTEGER, 0),      Column("Text", ZRV_KIND_MEMO, 0),
        Column("Data", ZRV_KIND_BLOB, 0),          Column("Wide", ZRV_KIND_WIDEMEMO, 0)};
    ZrvTableDescription table{};
    std::strcpy(table.FileName, "items");
    table.Level = 5;
    ZrvTableSpecLists lists{};
    lists.Columns = columns;
    lists.ColumnCount = 6;
    ASSERT_EQ(ZrvCreateTable(Session, &table, nullptr, &lists), 0);
    Relation = ZrvOpenTable(Session, u"items", nullptr, ZRV_RIGHTS_ALL, 0, 0);
    ASSERT_GT(Relation, 0);
    Cursor = ZrvOpenCursor(Relation, "items");
    ASSERT_GT(Cursor, 0);
  }

  void TearDown() override {
    if (Session > 0) {
      EXPECT_EQ(ZrvCloseSession(Session), 0);
    }
  }

  TZrvLocalSession& Engine() { return *ZrvApi().Session(Session); }

  void Append(const char* name, const char* count) {
    ASSERT_EQ(ZrvInsert(Cursor), 0);
    ASSERT_EQ(ZrvSetFieldData(Cursor, 2, name), 0);
    ASSERT_EQ(ZrvSetFieldData(Cursor, 3, count), 0);
    ASSERT_EQ(ZrvAppend(Cursor), 0);
  }

  TempDir Directory;
  ZrvSession Session = 0;
  ZrvRelation Relation = 0;
  ZrvCursor Cursor = 0;
};

TEST_F(ApiTest, DescriptorReportsTheAutoIncIndication) {
  ZrvColumnDescriptor d{};
  ASSERT_EQ(ZrvGetColumnDescriptor(Cursor, 1, &d), 0);
  EXPECT_STREQ(d.Specification, "Name");
}

}  // namespace
}  // namespace zarvo::test
