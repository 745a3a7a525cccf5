// Bookmarks across deletes: the table's last row moves into the gap of a
// deleted one; a bookmark on it follows it, a bookmark on the deleted row is
// invalid and never lands on another row. Over a table of a real database.
#include "client/ZrvRecordSet.h"
#include "tests/client/TestDatabase.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace zarvo::test {
namespace {

using client::EZrvDataSetError;
using client::TZrvBookmark;
using client::TZrvRecordSet;

class BookmarkTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDb.CreateTable("Letters", {FieldDef("Name", dtString, 10, /*required=*/true)});
    for (const std::string name : {"a", "b", "c", "d", "e"})
      FDb.AddRow("Letters", {name});
    FData.SetTableName("Letters");
    FData.Open();
  }

  std::string Name() { return FData.Field(0).AsString(); }

  TZrvBookmark MarkOf(const std::string& name) {
    FData.First();
    while (Name() != name)
      FData.Next();
    return FData.GetBookmark();
  }

  void DeleteRow(const std::string& name) {
    MarkOf(name);
    FData.Delete();
  }

  TTestDatabase FDb;
  client::TZrvTable FData{&FDb.Database()};
};

TEST_F(BookmarkTest, ABookmarkReturnsToItsRow) {
  const TZrvBookmark c = MarkOf("c");
  FData.Last();
  FData.GotoBookmark(c);
  EXPECT_EQ(Name(), "c");
  EXPECT_EQ(FData.RecNo(), 3);
}

TEST_F(BookmarkTest, DeletesAreFollowedOrInvalidateWithoutEverLandingElsewhere) {
  std::map<std::string, TZrvBookmark> marks;
  for (const std::string name : {"a", "b", "c", "d", "e"})
    marks[name] = MarkOf(name);
  DeleteRow("b"); // e moves into record 2
  DeleteRow("a"); // d moves into record 1
  DeleteRow("d"); // record 1 again: c moves into it
  for (const auto& [name, mark] : marks) {
    SCOPED_TRACE(name);
    const bool deleted = name == "a" || name == "b" || name == "d";
    EXPECT_EQ(FData.BookmarkValid(mark), !deleted);
    if (deleted) {
      EXPECT_THROW(FData.GotoBookmark(mark), EZrvDataSetError);
    } else {
      FData.GotoBookmark(mark);
      EXPECT_EQ(Name(), name);
    }
  }
  // A row appended later takes a freed record number; old bookmarks of that
  // number must not find it.
  FData.Append();
  FData.Field(0).SetAsString("f");
  FData.Post();
  EXPECT_FALSE(FData.BookmarkValid(marks["d"]));
  FData.GotoBookmark(marks["e"]);
  EXPECT_EQ(Name(), "e");
}

TEST_F(BookmarkTest, CloseAndForeignChangesInvalidateBookmarks) {
  const TZrvBookmark c = MarkOf("c");
  FData.Refresh(); // nothing changed elsewhere
  EXPECT_TRUE(FData.BookmarkValid(c));

  // Another user deletes record 1.
  const auto connection = FDb.Connect();
  client::TZrvTable other(connection.get());
  other.SetTableName("Letters");
  other.Open();
  other.Delete();
  other.Close();
  FData.Refresh();
  EXPECT_FALSE(FData.BookmarkValid(c));

  const TZrvBookmark again = MarkOf("c");
  FData.Close();
  FData.Open();
  EXPECT_FALSE(FData.BookmarkValid(again));
  EXPECT_THROW(FData.GotoBookmark(again), EZrvDataSetError);
}

TEST_F(BookmarkTest, NoRowNoBookmarkAndOldMovesAreForgotten) {
  FData.Append();
  EXPECT_FALSE(FData.BookmarkValid(FData.GetBookmark()));
  FData.Cancel();
  EXPECT_FALSE(FData.BookmarkValid(TZrvBookmark{}));

  // A bookmark older than the move log cannot be followed: it is invalid.
  const TZrvBookmark a = MarkOf("a");
  FData.Last();
  for (size_t i = 0; i < TZrvRecordSet::kMaxMoveLog + 1; ++i) {
    FData.Append();
    FData.Field(0).SetAsString("x");
    FData.Post();
    FData.Delete(); // the last row: nothing moves, but the delete is logged
  }
  EXPECT_FALSE(FData.BookmarkValid(a));
}

TEST_F(BookmarkTest, CompareFollowsTheViewOrder) {
  // View in descending name order.
  FData.AddIndex("Down", "Name", 0, "Name");
  FData.SetIndexName("Down");
  FData.First();
  EXPECT_EQ(Name(), "e");
  const TZrvBookmark b = MarkOf("b"), d = MarkOf("d");
  EXPECT_EQ(FData.CompareBookmarks(b, d), 1);
  EXPECT_EQ(FData.CompareBookmarks(d, b), -1);
  EXPECT_EQ(FData.CompareBookmarks(d, d), 0);
  DeleteRow("e");
  EXPECT_THROW(FData.CompareBookmarks(MarkOf("a"), TZrvBookmark{}), EZrvDataSetError);
}

} // namespace
} // namespace zarvo::test
