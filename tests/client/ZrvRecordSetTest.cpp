// The record set's state machine, navigation, editing and events, over a
// table of a real database.
#include "client/ZrvRecordSet.h"

#include "tests/client/TestDatabase.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo::test {
namespace {

using client::EZarvoDBError;
using client::EZrvDataSetError;
using client::TZrvRecordSet;

using TNames = std::vector<std::string>;

// Table "People" with three rows: Name (String 20, required) and Amount
// (Integer); FData is a table dataset over it.
class RecordSetTest : public ::testing::Test {
protected:
  // Amount is ten times the name's length, so each of the three rows holds 30. FData is left
  // closed; each test opens it when it needs to.
  void SetUp() override {
    FDb.CreateTable("People", {FieldDef("Name", dtString, 20, /*required=*/true),
                               FieldDef("Amount", dtInteger)});
    for (const char* name : {"Ann", "Bob", "Cid"})
      AddRow(name, int32_t(std::string(name).size()) * 10);
    FData.SetTableName("People");
  }

  // Writes straight into the table through the database helper, not through FData.
  void AddRow(const std::string& name, int32_t amount) {
    FDb.AddRow("People", {name, std::to_string(amount)});
  }

  // Reads the Name of FData's current row, or of its edit buffer while editing.
  std::string Name() { return FData.FieldByName("Name").AsString(); }
  // The names stored in the table, in record-number order.
  TNames Stored() { return FDb.Values("People", "Name"); }
  // A nonzero handle means the engine cursor is held.
  bool CursorOpen() const { return FData.CursorHandle() != 0; }

  // Records every event by name.
  void RecordEvents() {
    // Each handler captures its event's name and appends it to FEvents when fired.
    auto log = [this](const char* name) {
      return [this, name](TZrvRecordSet&) { FEvents.push_back(name); };
    };
    FData.BeforeOpen = log("BeforeOpen");
    FData.AfterOpen = log("AfterOpen");
    FData.BeforeClose = log("BeforeClose");
    FData.AfterClose = log("AfterClose");
    FData.BeforeEdit = log("BeforeEdit");
    FData.AfterEdit = log("AfterEdit");
    FData.BeforeInsert = log("BeforeInsert");
    FData.AfterInsert = log("AfterInsert");
    FData.OnNewRecord = log("OnNewRecord");
    FData.BeforePost = log("BeforePost");
    FData.AfterPost = log("AfterPost");
    FData.BeforeCancel = log("BeforeCancel");
    FData.AfterCancel = log("AfterCancel");
    FData.BeforeDelete = log("BeforeDelete");
    FData.AfterDelete = log("AfterDelete");
    FData.BeforeScroll = log("BeforeScroll");
    FData.AfterScroll = log("AfterScroll");
  }

  // Returns the events logged so far and empties the log, so each check sees only those since the
  // last.
  std::vector<std::string> TakeEvents() { return std::exchange(FEvents, {}); }

  TTestDatabase FDb;
  std::vector<std::string> FEvents; // outlives FData, whose closing is an event
  client::TZrvTable FData{&FDb.Database()};
};

TEST_F(RecordSetTest, ClosedDataSetRefusesEveryRowOperation) {
  // Each operation must throw this exact message. A different exception type escapes the loop and
  // fails the test.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"First", [&] { FData.First(); }},
      {"Next", [&] { FData.Next(); }},
      {"Edit", [&] { FData.Edit(); }},
      {"Insert", [&] { FData.Insert(); }},
      {"Post", [&] { FData.Post(); }},
      {"Delete", [&] { FData.Delete(); }},
      {"RecordCount", [&] { FData.RecordCount(); }},
      {"SetRecNo", [&] { FData.SetRecNo(1); }},
  };
  for (const auto& [name, operation] : operations) {
    try {
      operation();
      // The operation returned normally, which this test counts as a failure.
      ADD_FAILURE() << name << " worked on a closed dataset";
    } catch (const EZrvDataSetError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed dataset") << name;
    }
  }
  EXPECT_EQ(FData.State(), client::dsInactive);
}

// Open starts on record 1 with Bof set. Record numbers count from 1.
TEST_F(RecordSetTest, OpenReadsFirstRowAndCloseForgetsFields) {
  FData.Open();
  EXPECT_EQ(FData.State(), client::dsBrowse);
  EXPECT_EQ(FData.FieldCount(), 2u);
  EXPECT_EQ(Name(), "Ann");
  EXPECT_EQ(FData.FieldByName("amount").AsInteger(), 30); // names ignore case
  EXPECT_TRUE(FData.Bof());
  EXPECT_FALSE(FData.Eof());
  EXPECT_EQ(FData.RecNo(), 1);
  EXPECT_EQ(FData.RecordCount(), 3);
  EXPECT_THROW(FData.FieldByName("Missing"), EZrvDataSetError);

  // Close also drops the field objects and gives up the engine cursor.
  FData.Close();
  EXPECT_FALSE(FData.Active());
  EXPECT_EQ(FData.FieldCount(), 0u);
  EXPECT_FALSE(CursorOpen());
}

// A missing table: Open raises the engine's ZRV_ERR_CANNOT_OPEN_TABLE, and the message starts with
// the text checked below.
TEST_F(RecordSetTest, OpenFailureOfTheSourceIsAnEngineErrorAndLeavesItClosed) {
  const auto later = FDb.Table("Later"); // not there yet
  try {
    later->Open();
    FAIL() << "opened";
  } catch (const EZarvoDBError& e) {
    EXPECT_EQ(e.Code(), ZRV_ERR_CANNOT_OPEN_TABLE) << e.what();
    // The engine adds what it could not open.
    EXPECT_EQ(std::string(e.what()).rfind("Opening dataset: Cannot open table (File not found", 0),
              0u)
        << e.what();
  }
  // A failed Open leaves no cursor behind, so a later Open can start afresh.
  EXPECT_FALSE(later->Active());
  EXPECT_EQ(later->CursorHandle(), 0);
  FDb.CreateTable("Later", {FieldDef("Name", dtString, 10)});
  later->Open(); // and it can be tried again
  EXPECT_TRUE(later->Active());
}

// Moving past either edge keeps the edge row current and sets Bof or Eof.
TEST_F(RecordSetTest, NavigationSetsBofAndEofAndStaysOnTheEdgeRow) {
  FData.Open();
  FData.Prior();
  EXPECT_TRUE(FData.Bof());
  EXPECT_EQ(Name(), "Ann");
  FData.Next();
  EXPECT_EQ(Name(), "Bob");
  EXPECT_FALSE(FData.Bof());
  FData.Next();
  FData.Next();
  EXPECT_TRUE(FData.Eof());
  EXPECT_EQ(Name(), "Cid");
  EXPECT_EQ(FData.RecNo(), 3);

  FData.First();
  // MoveBy returns the rows actually moved. From record 1, asking for 5 moves 2, to record 3.
  EXPECT_EQ(FData.MoveBy(5), 2); // clipped at the end
  EXPECT_TRUE(FData.Eof());
  EXPECT_EQ(FData.MoveBy(-1), -1);
  EXPECT_EQ(Name(), "Bob");
  // From Bob, record 2, asking for -7 moves only 1.
  EXPECT_EQ(FData.MoveBy(-7), -1);
  EXPECT_TRUE(FData.Bof());

  FData.SetRecNo(3);
  EXPECT_EQ(Name(), "Cid");
  try {
    FData.SetRecNo(4);
    FAIL();
  } catch (const EZrvDataSetError& e) {
    // SetRecNo past the three rows throws rather than clipping.
    EXPECT_STREQ(e.what(), "Record 4 not found");
  }
  // Last sets Eof but not Bof.
  FData.Last();
  EXPECT_TRUE(FData.Eof());
  EXPECT_FALSE(FData.Bof());
}

// An open, empty table sets Bof and Eof together and has RecNo 0. Its fields read NULL, and MoveBy
// moves nothing.
TEST_F(RecordSetTest, EmptyDataSetHasBofAndEofAndRefusesEditAndDelete) {
  FDb.CreateTable("Empty", {FieldDef("Name", dtString, 10)});
  const auto table = FDb.Table("Empty");
  TZrvRecordSet& data = *table;
  data.Open();
  EXPECT_TRUE(data.IsEmpty());
  EXPECT_TRUE(data.Bof() && data.Eof());
  EXPECT_EQ(data.RecNo(), 0);
  EXPECT_TRUE(data.Field(0).IsNull());
  EXPECT_EQ(data.MoveBy(1), 0);
  // There is no row to edit or delete, but Append still works.
  EXPECT_THROW(data.Edit(), EZrvDataSetError);
  EXPECT_THROW(data.Delete(), EZrvDataSetError);
  data.Append();
  data.Field(0).SetAsString("first");
  data.Post();
  EXPECT_FALSE(data.IsEmpty());
  EXPECT_EQ(data.RecordCount(), 1);
}

TEST_F(RecordSetTest, EditPostWritesTheRowAndCancelRestoresIt) {
  FData.Open();
  FData.Next();
  FData.Edit();
  EXPECT_EQ(FData.State(), client::dsEdit);
  FData.FieldByName("Name").SetAsString("Bea");
  // Modified turns true once a field is written in edit mode.
  EXPECT_TRUE(FData.Modified());
  FData.Post();
  EXPECT_EQ(FData.State(), client::dsBrowse);
  EXPECT_EQ(Name(), "Bea");
  // Stored reads the table through the database helper, so this checks what Post wrote.
  EXPECT_EQ(Stored(), (TNames{"Ann", "Bea", "Cid"}));

  FData.Edit();
  FData.FieldByName("Name").SetAsString("Zed");
  EXPECT_EQ(Name(), "Zed");
  FData.Cancel();
  // Cancel brings back the posted value and clears Modified.
  EXPECT_EQ(Name(), "Bea");
  EXPECT_FALSE(FData.Modified());
}

TEST_F(RecordSetTest, StateErrors) {
  FData.Open();
  // Writing outside edit mode, posting in browse mode.
  EXPECT_THROW(FData.FieldByName("Name").SetAsString("x"), EZrvDataSetError);
  try {
    FData.Post();
    FAIL();
  } catch (const EZrvDataSetError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  // A read-only dataset refuses every change.
  FData.Close();
  FData.SetReadOnly(true);
  FData.Open();
  // A read-only dataset refuses Edit, Insert and Delete, and stays in browse mode.
  EXPECT_FALSE(FData.CanModify());
  EXPECT_THROW(FData.Edit(), EZrvDataSetError);
  EXPECT_THROW(FData.Insert(), EZrvDataSetError);
  EXPECT_THROW(FData.Delete(), EZrvDataSetError);
  EXPECT_EQ(FData.State(), client::dsBrowse);
}

// A unique index on Name makes the edit of Ann to "Bob" collide with record 2.
TEST_F(RecordSetTest, FailedPostKeepsTheEditAndItsValues) {
  FData.Open();
  FData.AddIndex("ByName", "Name", client::ixUnique);
  FData.Edit();
  FData.FieldByName("Name").SetAsString("Bob"); // taken
  try {
    FData.Post();
    FAIL();
  } catch (const EZarvoDBError& e) {
    EXPECT_STREQ(e.what(), "Posting record: Record violates unique constraint (Records must be "
                           "unique with respect to \"ByName\")");
  }
  // The failed Post keeps edit mode and the typed value, so the row can be corrected and posted
  // again.
  EXPECT_EQ(FData.State(), client::dsEdit);
  EXPECT_EQ(Name(), "Bob");
  EXPECT_EQ(Stored(), (TNames{"Ann", "Bob", "Cid"})); // nothing written
  FData.FieldByName("Name").SetAsString("Dup");
  FData.Post();
  // The second Post writes record 1, which was Ann.
  EXPECT_EQ(Stored(), (TNames{"Dup", "Bob", "Cid"}));
}

TEST_F(RecordSetTest, RequiredFieldsMustHaveAValueAtPost) {
  FData.Open();
  // Amount is made required on the open dataset, although the table does not require it.
  FData.FieldByName("Amount").SetRequired(true);
  FData.Insert();
  FData.FieldByName("Name").SetAsString("New");
  try {
    FData.Post();
    FAIL();
  } catch (const EZrvDataSetError& e) {
    EXPECT_STREQ(e.what(), "Field 'Amount' must have a value");
  }
  // The refused Post stays in insert mode, so the value can still be supplied.
  EXPECT_EQ(FData.State(), client::dsInsert);
  FData.FieldByName("Amount").SetAsInteger(7);
  FData.Post();
  EXPECT_EQ(Stored(), (TNames{"Ann", "Bob", "Cid", "New"}));
}

TEST_F(RecordSetTest, InsertPostsAtTheEndAndMovesToTheNewRow) {
  FData.Open();
  FData.Insert();
  // The inserted row has no record number until it is posted.
  EXPECT_EQ(FData.RecNo(), 0);
  EXPECT_TRUE(FData.FieldByName("Amount").IsNull());
  FData.FieldByName("Name").SetAsString("Dan");
  FData.Post();
  EXPECT_EQ(Name(), "Dan");
  // Posted at the end: the fourth record, and the current one.
  EXPECT_EQ(FData.RecNo(), 4);
  EXPECT_EQ(FData.RecordCount(), 4);
}

TEST_F(RecordSetTest, MovingAwayPostsAModifiedRowAndDropsAnUntouchedNewOne) {
  FData.Open();
  FData.Edit();
  FData.FieldByName("Name").SetAsString("Amy");
  // Moving in edit mode posts the change first.
  FData.Next(); // posts
  EXPECT_EQ(FData.State(), client::dsBrowse);
  EXPECT_EQ(Stored(), (TNames{"Amy", "Bob", "Cid"}));

  // Values set in OnNewRecord are defaults: moving away drops the row.
  FData.OnNewRecord = [](TZrvRecordSet& data) { data.FieldByName("Amount").SetAsInteger(99); };
  FData.Append();
  EXPECT_EQ(FData.FieldByName("Amount").AsInteger(), 99);
  EXPECT_FALSE(FData.Modified());
  // Moving off the untouched new row drops it; nothing is stored.
  FData.First();
  EXPECT_EQ(Stored(), (TNames{"Amy", "Bob", "Cid"}));
}

TEST_F(RecordSetTest, DeleteMovesToTheNextRowOrTheNewLast) {
  FData.Open();
  FData.Delete(); // Ann: Cid moves into record 1
  EXPECT_EQ(FData.RecordCount(), 2);
  EXPECT_EQ(Name(), "Cid");
  // After the first delete, Bob is the last record, record 2.
  FData.Last();
  EXPECT_EQ(Name(), "Bob");
  // Deleting the last record makes the new last record, Cid, current.
  FData.Delete();
  EXPECT_EQ(Name(), "Cid");
  FData.Delete();
  // After the final delete the dataset is empty, with Bof and Eof both set.
  EXPECT_TRUE(FData.IsEmpty());
  EXPECT_TRUE(FData.Bof() && FData.Eof());
}

TEST_F(RecordSetTest, DeleteWhileInsertingOnlyDropsTheNewRow) {
  FData.Open();
  FData.Insert();
  // Delete in insert mode drops only the unposted row and returns to the row current before.
  FData.Delete();
  EXPECT_EQ(FData.State(), client::dsBrowse);
  EXPECT_EQ(Stored(), (TNames{"Ann", "Bob", "Cid"}));
  EXPECT_EQ(Name(), "Ann");
}

TEST_F(RecordSetTest, EventsComeInOrder) {
  RecordEvents();
  FData.Open();
  // Open fires AfterScroll but no BeforeScroll.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"BeforeOpen", "AfterOpen", "AfterScroll"}));
  FData.Next();
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
  FData.Edit();
  FData.FieldByName("Name").SetAsString("B2");
  FData.Post();
  EXPECT_EQ(TakeEvents(),
            (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
  FData.Append();
  FData.Cancel();
  // OnNewRecord fires between BeforeInsert and AfterInsert.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"BeforeInsert", "OnNewRecord", "AfterInsert",
                                                    "BeforeCancel", "AfterCancel"}));
  FData.Edit();
  FData.FieldByName("Name").SetAsString("B3");
  FData.Next(); // posts on the way
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost",
                                                    "AfterPost", "BeforeScroll", "AfterScroll"}));
  FData.Delete();
  // Delete fires AfterScroll without a BeforeScroll.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"BeforeDelete", "AfterDelete", "AfterScroll"}));
  FData.Close();
  // Close fires no scroll events.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"BeforeClose", "AfterClose"}));
}

TEST_F(RecordSetTest, ExceptionFromABeforeEventAbortsTheOperation) {
  FData.Open();
  FData.BeforeDelete = [](TZrvRecordSet&) { throw EZrvDataSetError("no"); };
  // The throwing BeforeDelete stops the delete before anything is removed.
  EXPECT_THROW(FData.Delete(), EZrvDataSetError);
  EXPECT_EQ(Stored(), (TNames{"Ann", "Bob", "Cid"}));

  FData.Edit();
  FData.FieldByName("Name").SetAsString("Xen");
  FData.BeforePost = [](TZrvRecordSet&) { throw EZrvDataSetError("no"); };
  // A throwing BeforePost leaves the dataset in edit mode, with nothing written.
  EXPECT_THROW(FData.Post(), EZrvDataSetError);
  EXPECT_EQ(FData.State(), client::dsEdit);
  EXPECT_EQ(Stored(), (TNames{"Ann", "Bob", "Cid"}));

  FData.BeforePost = nullptr;
  FData.BeforeOpen = [](TZrvRecordSet&) { throw EZrvDataSetError("no"); };
  FData.Close();
  // A throwing BeforeOpen leaves no engine cursor open.
  EXPECT_THROW(FData.Open(), EZrvDataSetError);
  EXPECT_FALSE(CursorOpen());
}

TEST_F(RecordSetTest, EngineErrorsOfEditAndDeleteKeepTheState) {
  // Another dataset holds Ann in edit mode, and so her record lock.
  const auto other = FDb.Table("People");
  other->Open();
  other->Edit();
  FData.Open();
  try {
    FData.Edit();
    FAIL();
  } catch (const EZarvoDBError& e) {
    // The lock is reported as an engine error, ZRV_ERR_NO_ACCESS_NOW, with this message.
    EXPECT_EQ(e.Code(), ZRV_ERR_NO_ACCESS_NOW) << e.what();
    EXPECT_STREQ(e.what(), "Editing record: Table access not possible at this time (Record is "
                           "being edited by another user)");
  }
  // The refused Edit and Delete keep browse mode, all three rows and the current row.
  EXPECT_EQ(FData.State(), client::dsBrowse);
  EXPECT_THROW(FData.Delete(), EZarvoDBError);
  EXPECT_EQ(FData.RecordCount(), 3);
  EXPECT_EQ(Name(), "Ann");
  // Once the other dataset cancels and so gives up the lock, Edit succeeds.
  other->Cancel();
  FData.Edit(); // free again
  EXPECT_EQ(FData.State(), client::dsEdit);
}

TEST_F(RecordSetTest, ReadRowsVisitsAWindowAndLeavesTheCurrentRowAlone) {
  // A fourth row, so a window can be cut off at the end of the view.
  AddRow("Dot", 40);
  FData.Open();
  FData.Next(); // on Bob
  const client::TZrvBookmark mark = FData.GetBookmark();
  RecordEvents();
  std::vector<std::string> seen;
  const auto visit = [&](int32_t position) { seen.push_back(std::to_string(position) + Name()); };

  // ReadRows(start, count, visit) calls visit with each 1-based position while that row reads as
  // current. It returns the number of rows visited, here rows 2 and 3.
  EXPECT_EQ(FData.ReadRows(2, 2, visit), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"2Bob", "3Cid"}));
  seen.clear();
  // Only rows 3 and 4 exist from 3 on, so 2 are visited. From 5 none are.
  EXPECT_EQ(FData.ReadRows(3, 10, visit), 2); // cut at the end of the view
  EXPECT_EQ(seen, (std::vector<std::string>{"3Cid", "4Dot"}));
  EXPECT_EQ(FData.ReadRows(5, 3, visit), 0);
  // No events fire while visiting. Afterwards Bob, record 2, is current again in the dataset and
  // in the engine cursor, and the bookmark still holds.
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(Name(), "Bob");
  EXPECT_EQ(FData.RecNo(), 2);
  EXPECT_EQ(ZrvGetRecordNumber(FData.CursorHandle()), 2);
  EXPECT_FALSE(FData.Bof() || FData.Eof());
  EXPECT_TRUE(FData.BookmarkValid(mark));

  // The visitor only reads: moving or editing from inside is refused.
  EXPECT_THROW(FData.ReadRows(1, 1, [&](int32_t) { FData.Next(); }), EZrvDataSetError);
  EXPECT_THROW(FData.ReadRows(1, 1, [&](int32_t) { FData.Edit(); }), EZrvDataSetError);
  EXPECT_EQ(Name(), "Bob");

  // An edited row keeps the source busy.
  FData.Edit();
  // With a row in edit mode ReadRows throws, and the edit stays open.
  EXPECT_THROW(FData.ReadRows(1, 1, visit), EZrvDataSetError);
  EXPECT_EQ(FData.State(), client::dsEdit);
}

TEST_F(RecordSetTest, CloseDuringEditDropsTheChange) {
  FData.Open();
  FData.Edit();
  FData.FieldByName("Name").SetAsString("Gone");
  // Close in edit mode discards the unposted change, so Ann is still stored.
  FData.Close();
  FData.Open();
  EXPECT_EQ(Name(), "Ann");
}

} // namespace
} // namespace zarvo::test
