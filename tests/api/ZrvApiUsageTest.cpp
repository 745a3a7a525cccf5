// ZrvGetTableUsage: who uses a table, read from its lock file, for two
// sessions of the interface on one table.
#include "tests/support/TestPaths.h"
#include "zarvo/zarvo.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace zarvo::test {
namespace {

// Two sessions, with user names Ann and Bert, open one database; only First creates the table
// "items".
class ApiUsageTest : public ::testing::Test {
protected:
  ZrvSession NewSession(const char* user) {
    const ZrvSession session = ZrvCreateSession(nullptr);
    EXPECT_GT(session, 0);
    ZrvSessionInfo info{};
    EXPECT_EQ(ZrvGetSessionInfo(session, &info), 0);
    // Only UserName is changed in the info read back from the session, so its other fields are
    // written back unchanged; strncpy pads these short names with zeros.
    std::strncpy(info.UserName, user, sizeof info.UserName - 1);
    EXPECT_EQ(ZrvSetSessionInfo(session, &info), 0);
    return session;
  }
  uint32_t ConnectionId(ZrvSession session) {
    ZrvSessionInfo info{};
    EXPECT_EQ(ZrvGetSessionInfo(session, &info), 0);
    // Each session's connection id is what the lock file's slots report as OwnerId.
    return uint32_t(info.ConnectionId);
  }

  void SetUp() override {
    First = NewSession("Ann");
    Second = NewSession("Bert");
    ASSERT_EQ(ZrvCreateDatabase(First, ZRV_DATABASE_DIRECTORY, Database.c_str(), 0, 0, nullptr), 0);
    ASSERT_EQ(ZrvOpenDatabase(First, Database.c_str(), nullptr, nullptr, 0), 0);
    // Both sessions open the database so both can open the table in the tests.
    ASSERT_EQ(ZrvOpenDatabase(Second, Database.c_str(), nullptr, nullptr, 0), 0);
    ZrvColumnDescriptor columns[2]{};
    std::strcpy(columns[0].Name, "Id");
    columns[0].Kind = ZRV_KIND_AUTOINC;
    columns[0].Size = 1;
    std::strcpy(columns[1].Name, "Name");
    columns[1].Kind = ZRV_KIND_STRING;
    columns[1].Size = 12;
    ZrvTableDescription table{};
    std::strcpy(table.FileName, "items");
    table.Level = 5;
    ZrvTableSpecLists lists{};
    lists.Columns = columns;
    lists.ColumnCount = 2;
    ASSERT_EQ(ZrvCreateTable(First, &table, nullptr, &lists), 0);
  }
  void TearDown() override {
    EXPECT_EQ(ZrvCloseSession(First), 0);
    EXPECT_EQ(ZrvCloseSession(Second), 0);
  }

  ZrvCursor OpenCursor(ZrvSession session, int32_t rights) {
    const ZrvRelation relation = ZrvOpenTable(session, u"items", nullptr, rights, 0, 0);
    EXPECT_GT(relation, 0);
    // The relation handle is dropped here and never closed in this fixture; TearDown only closes
    // the sessions.
    return ZrvOpenCursor(relation, "c");
  }

  TempDir Directory;
  // Directory is declared before Database, so it is built first and File can be called on it here.
  std::string Database = Directory.File("db");
  ZrvSession First = 0;
  ZrvSession Second = 0;
};

TEST_F(ApiUsageTest, TwoSessionsShowWithTheirNamesAndLocks) {
  const ZrvCursor mine = OpenCursor(First, ZRV_RIGHTS_ALL);
  const ZrvCursor theirs = OpenCursor(Second, ZRV_RIGHTS_ALL);
  ASSERT_GT(mine, 0);
  ASSERT_GT(theirs, 0);

  ZrvTableUsage usage{};
  // A null slot array with capacity 0 fills only the summary.
  ASSERT_EQ(ZrvGetTableUsage(theirs, &usage, nullptr, 0), 0);
  EXPECT_EQ(usage.SlotCount, 2);
  EXPECT_EQ(usage.ActiveSessions, 2);
  EXPECT_EQ(usage.Waiting, 0);

  // Capacity 3 against 2 slots lets the test check that the third entry stays zeroed.
  ZrvTableUsageSlot slots[3]{};
  ASSERT_EQ(ZrvGetTableUsage(theirs, &usage, slots, 3), 0);
  EXPECT_STREQ(slots[0].UserName, "Ann");
  EXPECT_EQ(slots[0].OwnerId, ConnectionId(First));
  EXPECT_EQ(slots[0].Taken, 1);
  EXPECT_STREQ(slots[1].UserName, "Bert");
  EXPECT_EQ(slots[1].OwnerId, ConnectionId(Second));
  // Both opens read the table and keep their read locks.
  EXPECT_EQ(usage.TableLock, 2);
  EXPECT_EQ(slots[0].Lock, 1);
  EXPECT_EQ(slots[1].Lock, 1);
  EXPECT_EQ(slots[2].UserName[0], 0) << "nothing beyond the slots is written";

  // The language's NetUsers counts the same sessions.
  ZrvWideChar count[8]{};
  // ZrvEvaluate returns 1 and writes the result as text; capacity 7 in an 8-char zeroed buffer
  // keeps a terminator.
  ASSERT_EQ(ZrvEvaluate(theirs, u"NetUsers(0)", count, 7), 1);
  EXPECT_EQ(std::u16string(count), u"2");

  // Only the capacity given is filled.
  ZrvTableUsageSlot one[1]{};
  // With capacity 1 only the first slot, Ann's, is written, whichever session's cursor asks.
  ASSERT_EQ(ZrvGetTableUsage(mine, &usage, one, 1), 0);
  EXPECT_STREQ(one[0].UserName, "Ann");

  // A null slot array with nonzero capacity, a null usage pointer and a negative capacity are each
  // refused as wrong context; an unknown cursor handle is reported as invalid.
  EXPECT_EQ(ZrvGetTableUsage(mine, &usage, nullptr, 2), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvGetTableUsage(mine, nullptr, nullptr, 0), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvGetTableUsage(mine, &usage, slots, -1), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvGetTableUsage(9999, &usage, nullptr, 0), ZRV_ERR_INVALID_CURSOR);
}

// An exclusive open creates no lock file, so SlotCount is 0, yet ActiveSessions and NetUsers still
// count the one session.
TEST_F(ApiUsageTest, AnExclusiveOpenHasNoLockFile) {
  const ZrvCursor alone = OpenCursor(First, ZRV_RIGHTS_ALL | ZRV_RIGHT_EXCLUSIVE);
  ASSERT_GT(alone, 0);
  ZrvTableUsage usage{};
  ASSERT_EQ(ZrvGetTableUsage(alone, &usage, nullptr, 0), 0);
  EXPECT_EQ(usage.SlotCount, 0);
  EXPECT_EQ(usage.ActiveSessions, 1);
  ZrvWideChar count[8]{};
  ASSERT_EQ(ZrvEvaluate(alone, u"NetUsers(0)", count, 7), 1);
  EXPECT_EQ(std::u16string(count), u"1");
}

} // namespace
} // namespace zarvo::test
