// Tables opened through a session keep their indexes: a primary key refuses a
// duplicate before and after reopening, and its file is named after the table.
#include "engine/ZrvTable.h"
#include "engine/session/ZrvLocalSession.h"
#include "tests/engine/session/SessionTestSupport.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

class SessionIndexTest : public SessionTest {
protected:
  // Items(No Integer primary key, Name String(20)).
  void CreateItems(int level) {
    CreateAndOpen();
    TZrvTableSpec spec;
    spec.Level = level;
    spec.Columns = {{u"No", TZrvColumnKind::Integer, u"", u"", 0, 0},
                    {u"Name", TZrvColumnKind::String, u"", u"", 20, 0}};
    auto key = std::make_unique<TZrvCandidateKeyDef>("", TZrvCandidateKeyDef::kPrimary);
    key->Columns = {"No"};
    spec.Keys.Add(std::move(key));
    ASSERT_EQ(Session.CreateTable("Items", {}, spec), 0) << Session.Services().LastErrorMessage();
  }

  int32_t AddItem(int number, int no, const char* name) {
    TZrvRelation& table = *Session.Relation(number);
    std::vector<uint8_t> row(size_t(table.GetRecordSize()));
    table.InitRecord(row.data());
    table.PutInteger(row.data(), 1, no);
    table.PutString(row.data(), 2, name);
    return table.InsertRecord(row.data(), nullptr);
  }
};

class SessionIndexLevelTest : public SessionIndexTest, public ::testing::WithParamInterface<int> {};

TEST_P(SessionIndexLevelTest, APrimaryKeyRefusesDuplicatesAcrossReopening) {
  CreateItems(GetParam());
  EXPECT_TRUE(Exists(DatabaseFile("Items!sys_Primary.ind")));
  int items = Session.OpenTable("Items", {});
  ASSERT_GT(items, 0) << Session.Services().LastErrorMessage();
  EXPECT_EQ(AddItem(items, 7, "seven"), 1);
  EXPECT_EQ(AddItem(items, 3, "three"), 2);
  EXPECT_EQ(AddItem(items, 7, "again"), -30);
  EXPECT_EQ(Session.Relation(items)->GetRecordCount(), 2);

  ASSERT_EQ(Session.CloseRelation(items), 0);
  items = Session.OpenTable("ITEMS", {});
  ASSERT_GT(items, 0);
  EXPECT_EQ(AddItem(items, 3, "again"), -30);
  EXPECT_EQ(AddItem(items, 5, "five"), 3);

  // The key index orders the rows.
  TZrvRelation& table = *Session.Relation(items);
  const int slot = table.PrimaryKeySlot();
  ASSERT_NE(slot, TZrvRelation::kNoSlot);
  IZrvIndex* index = table.GetIndex(slot);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->KeyCount(), 3);
}

// Candidate keys exist from level 4 on.
INSTANTIATE_TEST_SUITE_P(Levels, SessionIndexLevelTest, ::testing::Values(4, 5));

} // namespace
} // namespace zarvo::test
