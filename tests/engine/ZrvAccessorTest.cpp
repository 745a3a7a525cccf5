// Accessors over an in-memory table: the three orders with their ranges and
// positions, following deletions, the edit state machine with AutoInc and
// large objects, saved states and the listener operations.
#include "engine/ZrvAccessor.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvFulltextResult.h"
#include "engine/ZrvVariant.h"
#include "tests/engine/CursorTestTable.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

using namespace zarvo::test;
using Keys = std::vector<int64_t>;
// The negated not-found code returned whenever a move cannot go on, such as past either end of a
// view. The fixture records no error for it (see the first test), so these tests treat it as an
// ordinary result.
constexpr int16_t kEnd = -kZrvErrRecordNotFound;

// Each test gets a fresh in-memory table "T" with the cursor test columns. The recording services
// are attached in the constructor so tests can read back reported errors and codes through
// Services.Errors and LastCode.
class AccessorTest : public ::testing::Test {
protected:
  AccessorTest() { Table.SetServices(&Services); }
  TRecordingServices Services;
  // Declared after Services, so the table is built after the services it points to and destroyed
  // before them.
  TMemoryTable Table{"T", 4, CursorColumns()};
};

// --- record order ------------------------------------------------------------------------

TEST_F(AccessorTest, EmptyViewLeavesDefinedPlaces) {
  // A fresh accessor starts after the end. First on an empty view ends before the first row and
  // Last ends after the end, so each direction leaves a distinct defined place.
  TZrvAccessor a(Table, "a");
  EXPECT_EQ(a.RecordNumber(), TZrvAccessor::kAfterEnd); // fresh
  EXPECT_EQ(a.First(), kEnd);
  EXPECT_EQ(a.RecordNumber(), TZrvAccessor::kBeforeFirst);
  EXPECT_EQ(a.Last(), kEnd);
  EXPECT_EQ(a.RecordNumber(), TZrvAccessor::kAfterEnd);
  EXPECT_EQ(a.Next(), kEnd);
  EXPECT_EQ(a.ViewCount(), 0);
  EXPECT_EQ(a.CurrentPosition(), TZrvAccessor::kPositionNone);
  EXPECT_TRUE(Services.Errors.empty()); // the end of a view is not an error
}

TEST_F(AccessorTest, RecordOrderWithAndWithoutRange) {
  // Record order ignores the column values: the descending values 50..10 still come out as keys
  // 1..5.
  AddRows(Table, {50, 40, 30, 20, 10});
  TZrvAccessor a(Table, "a");
  EXPECT_EQ(ViewKeys(a), (Keys{1, 2, 3, 4, 5}));
  EXPECT_EQ(a.Next(), kEnd); // at the end: stays
  EXPECT_EQ(a.RecordNumber(), 5);
  a.First();
  EXPECT_EQ(a.Prior(), kEnd);
  EXPECT_EQ(a.RecordNumber(), 1);
  // GoTo(kAfterEnd) is accepted as a parking place, and Prior from there lands on the last row, 5.
  EXPECT_EQ(a.GoTo(TZrvAccessor::kAfterEnd), 0);
  EXPECT_EQ(a.Prior(), 0); // from after the end: the last row
  EXPECT_EQ(a.RecordNumber(), 5);
  EXPECT_EQ(a.GoTo(0), kEnd); // before the first row only while inserting
  EXPECT_EQ(a.GoTo(6), kEnd);
  EXPECT_EQ(a.RecordNumber(), 5);

  // Skip moves by record count, so from 5, Skip(-2) lands on 3. An overlong Skip returns kEnd but
  // still moves as far as the view allows: to 5, or to 1.
  EXPECT_EQ(a.Skip(-2), 0);
  EXPECT_EQ(a.RecordNumber(), 3);
  EXPECT_EQ(a.Skip(10), kEnd); // as far as it goes
  EXPECT_EQ(a.RecordNumber(), 5);
  EXPECT_EQ(a.Skip(-10), kEnd);
  EXPECT_EQ(a.RecordNumber(), 1);

  // The record range 2..4 is inclusive, and positions count from 1 within it. Row 4 is position 3,
  // MoveTo(2) is row 3, and MoveTo(4) lies past the three rows.
  a.SetRecordRange(2, 4);
  EXPECT_EQ(ViewKeys(a), (Keys{2, 3, 4}));
  EXPECT_EQ(a.ViewCount(), 3);
  EXPECT_EQ(a.Last(), 0);
  EXPECT_EQ(a.RecordNumber(), 4);
  EXPECT_EQ(a.CurrentPosition(), 3);
  EXPECT_EQ(a.MoveTo(2), 0);
  EXPECT_EQ(a.RecordNumber(), 3);
  EXPECT_EQ(a.MoveTo(4), kEnd);
  EXPECT_EQ(a.Skip(5), kEnd);
  EXPECT_EQ(a.RecordNumber(), 4);
  // GoTo may leave the range. The accessor stands on row 5 but is out of view and has no position,
  // and Prior re-enters at the top of the range.
  a.GoTo(5);
  EXPECT_FALSE(a.IsInView());
  EXPECT_EQ(a.CurrentPosition(), TZrvAccessor::kPositionNone);
  EXPECT_EQ(a.Prior(), 0); // from outside the range back into it
  EXPECT_EQ(a.RecordNumber(), 4);

  // With order 0 and column 0 the text sets a record-number range. The empty upper bound leaves it
  // open, so "4" keeps rows 4 and 5, and text that is not a number is an invalid parameter.
  EXPECT_EQ(a.SetRangeFromText(0, 0, u"4", u""), 0);
  EXPECT_EQ(ViewKeys(a), (Keys{4, 5}));
  EXPECT_EQ(a.SetRangeFromText(0, 0, u"x", u""), -kZrvErrInvalidParameter);
}

// --- bookmark order ------------------------------------------------------------------------

TEST_F(AccessorTest, BookmarkOrderSkipsHolesAndCountsOrdinals) {
  // Bookmark order walks the list in the order rows were added, 4, 2, 5, 1, not by number.
  // Removing 5 leaves a hole that the walk skips, giving 4, 2, 1.
  AddRows(Table, {1, 2, 3, 4, 5});
  TZrvAccessor a(Table, "a");
  for (int32_t record : {4, 2, 5, 1})
    a.Bookmarks().Add(record);
  a.Bookmarks().Remove(5); // a hole inside
  a.GoTo(3);
  a.SetOrder(TZrvAccessor::omBookmarks, TZrvAccessor::kNoSlot);
  EXPECT_EQ(a.RecordNumber(), 4); // row 3 is not listed: the first listed row
  EXPECT_EQ(ViewKeys(a), (Keys{4, 2, 1}));
  EXPECT_EQ(a.ViewCount(), 3);
  // Ordinals count only live list entries. Row 1 is third, Prior from it gives row 2 at position
  // 2, MoveTo(1) gives row 4, and MoveTo(4) exceeds the three entries.
  a.GoTo(1);
  EXPECT_EQ(a.CurrentPosition(), 3);
  EXPECT_EQ(a.Prior(), 0);
  EXPECT_EQ(a.RecordNumber(), 2);
  EXPECT_EQ(a.CurrentPosition(), 2);
  EXPECT_EQ(a.MoveTo(1), 0);
  EXPECT_EQ(a.RecordNumber(), 4);
  EXPECT_EQ(a.MoveTo(4), kEnd);

  // Going through record order and back to bookmark order by slot keeps row 2 current because it
  // is listed.
  a.GoTo(2);
  a.SetOrder(TZrvAccessor::omRecordNumber, TZrvAccessor::kNoSlot);
  a.SetOrder(0, TZrvAccessor::kBookmarkSlot); // slot 254 also means bookmark order
  EXPECT_EQ(a.RecordNumber(), 2);             // a listed row stays current

  // A row removed from the list under the accessor still anchors Next.
  a.Bookmarks().Remove(2);
  // Row 2 is out of view once unlisted. Next still continues from where it stood in the list,
  // between 2 and 1, so it reaches row 1.
  EXPECT_FALSE(a.IsInView());
  EXPECT_EQ(a.Next(), 0);
  EXPECT_EQ(a.RecordNumber(), 1);
}

// --- index order ---------------------------------------------------------------------------

class IndexedAccessorTest : public AccessorTest {
protected:
  IndexedAccessorTest() {
    // Keys 1..6; the index on Value orders them 2, 4, 1, 3, 5, 6.
    AddRows(Table, {30, 10, 40, 20, 40, 50});
    // Slot holds the slot number returned for the new index; Range and the tests select index
    // order with it.
    Slot = Table.AddColumnIndex("ByValue", {cValue});
  }
  // Builds index keys for two Value numbers and sets them as an inclusive key range. ASSERT_EQ
  // here only returns from this helper on failure.
  void Range(TZrvAccessor& a, int64_t low, int64_t high) {
    const auto lower = ValueKey(Table, Slot, low), upper = ValueKey(Table, Slot, high);
    ASSERT_EQ(a.SetKeyRange(lower.data(), upper.data(), 1), 0);
  }
  int Slot = 0;
};

TEST_F(IndexedAccessorTest, WalksInKeyOrderWithinRange) {
  TZrvAccessor a(Table, "a");
  // Switching order keeps row 3 (value 40) current and keys the walk to it. Next therefore reaches
  // row 5, the equal value 40 that follows it in the index.
  a.GoTo(3);
  ASSERT_EQ(a.SetOrder(TZrvAccessor::omIndex, Slot), 0);
  EXPECT_EQ(a.RecordNumber(), 3); // keyed to the current row
  EXPECT_EQ(a.Next(), 0);
  EXPECT_EQ(CurrentKey(a), 5);
  EXPECT_EQ(ViewKeys(a), (Keys{2, 4, 1, 3, 5, 6}));
  EXPECT_EQ(a.ViewCount(), 6);
  EXPECT_EQ(a.Last(), 0);
  EXPECT_EQ(CurrentKey(a), 6);
  EXPECT_EQ(a.CurrentPosition(), 6);

  // Values 20 through 40 cover keys 4 (20), 1 (30), 3 (40) and 5 (40). Next from key 5 hits the
  // top of the range, returns kEnd and stays on 5.
  Range(a, 20, 40);
  EXPECT_EQ(ViewKeys(a), (Keys{4, 1, 3, 5}));
  EXPECT_EQ(a.Next(), kEnd);
  EXPECT_EQ(CurrentKey(a), 5);
  EXPECT_EQ(a.Last(), 0); // the last of the equal keys at the upper bound
  EXPECT_EQ(CurrentKey(a), 5);
  EXPECT_EQ(a.ViewCount(), 4);
  // Row 1 holds value 30, the second value in the range, so its position is 2.
  a.GoTo(1);
  EXPECT_EQ(a.CurrentPosition(), 2);
  EXPECT_EQ(a.MoveTo(3), 0);
  EXPECT_EQ(CurrentKey(a), 3);
  EXPECT_EQ(a.MoveTo(5), kEnd);

  // From a row above the range, Prior enters at its last row. From a row below, Next enters at its
  // first, key 4 (value 20).
  a.GoTo(6); // value 50: outside the range
  EXPECT_FALSE(a.IsInView());
  EXPECT_EQ(a.Prior(), 0);
  EXPECT_EQ(CurrentKey(a), 5);
  a.GoTo(2); // value 10: below it
  EXPECT_EQ(a.Next(), 0);
  EXPECT_EQ(CurrentKey(a), 4);

  // Index slot 2 with column Value gives a lower bound of 35 and an open top. That leaves values
  // 40, 40 and 50: keys 3, 5 and 6.
  EXPECT_EQ(a.SetRangeFromText(2, cValue, u"35", u""), 0);
  EXPECT_EQ(ViewKeys(a), (Keys{3, 5, 6}));
  EXPECT_EQ(a.SetRangeFromText(2, cKey, u"1", u"2"),
            -kZrvErrInvalidParameter); // not the first part
  // No row has a value from 60 to 70, so the view is empty and First fails.
  Range(a, 60, 70);
  EXPECT_EQ(a.First(), kEnd);
  EXPECT_EQ(a.ViewCount(), 0);
}

TEST_F(IndexedAccessorTest, ARowChangedUnderTheAccessorIsWalkedFromItsNewPlace) {
  // The writer posts row 2's change from 10 to 45. The index order becomes 4, 1, 3, 5, 2, 6, and
  // a, still on row 2, walks from the new value: Next gives 6 (position 6) and Prior brings back 2
  // (position 5).
  TZrvAccessor a(Table, "a"), writer(Table, "w");
  a.SetOrder(TZrvAccessor::omIndex, Slot);
  a.First(); // key 2, value 10
  EXPECT_EQ(a.CurrentPosition(), 1);
  writer.GoTo(2);
  writer.Edit();
  writer.SetField(cValue, TZrvVariant::Integer(45));
  ASSERT_EQ(writer.Post(), 0);
  EXPECT_EQ(a.Next(), 0); // from value 45, not from 10
  EXPECT_EQ(CurrentKey(a), 6);
  EXPECT_EQ(a.CurrentPosition(), 6);
  EXPECT_EQ(a.Prior(), 0);
  EXPECT_EQ(CurrentKey(a), 2);
  EXPECT_EQ(a.CurrentPosition(), 5);
}

// FindKey with true wants an exact match and returns the record it lands on. The first value 40 is
// row 3, and the search also keys the walk, so Next continues to row 5.
TEST_F(IndexedAccessorTest, FindKeyStaysInTheView) {
  TZrvAccessor a(Table, "a");
  a.SetOrder(TZrvAccessor::omIndex, Slot);
  a.GoTo(2);
  const auto forty = ValueKey(Table, Slot, 40), between = ValueKey(Table, Slot, 35);
  EXPECT_EQ(a.FindKey(Slot, forty.data(), true, 1), 3);
  EXPECT_EQ(a.RecordNumber(), 3);
  EXPECT_EQ(a.Next(), 0); // the key buffer came from the search
  EXPECT_EQ(CurrentKey(a), 5);
  // With false, value 35 settles on the next key, row 3 with value 40. With true it is not found,
  // returns 0 and leaves the accessor on row 2.
  EXPECT_EQ(a.FindKey(Slot, between.data(), false, 1), 3);
  a.GoTo(2);
  EXPECT_EQ(a.FindKey(Slot, between.data(), true, 1), 0);
  EXPECT_EQ(a.RecordNumber(), 2); // not found: unmoved

  // In bookmark order only listed rows count: the second 40 is found.
  a.Bookmarks().Add(5);
  // Only row 5 is listed, so the exact search for 40 skips row 3 and returns 5. Row 2 with value
  // 10 is unlisted and gives 0, and slot 9 names no index.
  a.SetOrder(TZrvAccessor::omBookmarks, TZrvAccessor::kNoSlot);
  EXPECT_EQ(a.FindKey(Slot, forty.data(), true, 1), 5);
  EXPECT_EQ(a.FindKey(Slot, ValueKey(Table, Slot, 10).data(), true, 1), 0);
  EXPECT_EQ(a.FindKey(9, forty.data(), true, 1), -kZrvErrIndexNotFound);
}

TEST_F(IndexedAccessorTest, OrderFollowsIndexRemoval) {
  // ByKey gets the next slot after ByValue, so removing ByValue shifts it down by one.
  const int second = Table.AddColumnIndex("ByKey", {cKey});
  TZrvAccessor byValue(Table, "v"), byKey(Table, "k");
  byValue.SetOrder(TZrvAccessor::omIndex, Slot);
  byKey.SetOrder(TZrvAccessor::omIndex, second);
  bool unused = true;
  // CheckIndexUse clears the flag when this accessor's order uses the given index, unless the
  // accessor is marked as the session's main accessor.
  byKey.CheckIndexUse(second, unused);
  EXPECT_FALSE(unused);
  byKey.SetMainAccessor(true); // the session's main accessor never blocks
  unused = true;
  byKey.CheckIndexUse(second, unused);
  EXPECT_TRUE(unused);

  // Removing the index an accessor is ordered by sends it back to record order. Accessors on later
  // slots follow the renumbering.
  Table.RemoveIndexSlot(Slot);
  EXPECT_EQ(byValue.OrderMode(), TZrvAccessor::omRecordNumber);
  EXPECT_EQ(byKey.IndexSlot(), second - 1);
  EXPECT_EQ(ViewKeys(byKey), (Keys{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(byValue.SetOrder(TZrvAccessor::omIndex, 7), -kZrvErrIndexNotFound);
}

TEST_F(IndexedAccessorTest, ChooseIndexForFilterTakesTheIndexThatNarrowsMost) {
  Table.AddColumnIndex("ByKey", {cKey});
  TZrvAccessor a(Table, "a");
  // Values 20 to 30 match keys 4 and 1. The chosen index becomes the accessor's order, with the
  // filter as its key range, so the view holds just those two rows in value order.
  TValueBetween filter(20, 30);
  EXPECT_EQ(a.ChooseIndexForFilter(&filter), 1);
  EXPECT_EQ(a.IndexSlot(), Slot);
  EXPECT_EQ(ViewKeys(a), (Keys{4, 1}));

  TZrvAccessor other(Table, "b");
  // A null filter chooses nothing and returns 0. An existing record range also blocks the choice,
  // and the order stays as it was.
  EXPECT_EQ(other.ChooseIndexForFilter(nullptr), 0);
  other.SetRecordRange(1, 2); // a range is already active: nothing changes
  EXPECT_EQ(other.ChooseIndexForFilter(&filter), 0);
  EXPECT_EQ(other.OrderMode(), TZrvAccessor::omRecordNumber);
}

// --- following deletions ---------------------------------------------------------------------

// Keys 1..5 with values 30, 10, 50, 20, 40; the index orders them 2, 4, 1, 5, 3.
TEST_F(AccessorTest, AfterDeletingTheCurrentRowTheNextInViewTakesItsPlace) {
  // Values 30, 10, 50, 20, 40 give index order 2, 4, 1, 5, 3. Deleting a row moves the last row
  // (key 5) into its record number, so "next" can be that moved row.
  struct Case {
    const char* Name;
    int Mode;
    std::vector<int32_t> List; // bookmark order
    int32_t Row;               // deleted (current) row
    int64_t ExpectedKey;       // key of the row the accessor then stands on; 0: after the end
  } cases[] = {
      {"record order: the last row moves in", TZrvAccessor::omRecordNumber, {}, 2, 5},
      {"record order: the last row itself", TZrvAccessor::omRecordNumber, {}, 5, 4},
      {"list: next listed row", TZrvAccessor::omBookmarks, {3, 1, 4}, 1, 4},
      {"list: next is the moved row", TZrvAccessor::omBookmarks, {3, 1, 5}, 1, 5},
      {"list: the prior row at the end", TZrvAccessor::omBookmarks, {3, 1}, 1, 3},
      {"list: nothing else", TZrvAccessor::omBookmarks, {1}, 1, 0},
      {"index: the next key is the moved row", TZrvAccessor::omIndex, {}, 1, 5},
      {"index: the prior key at the end", TZrvAccessor::omIndex, {}, 3, 5},
  };
  // Each case builds its own table because Delete renumbers rows. The list and the index order are
  // set before moving to the row, so the deleted row is current in the chosen order.
  for (const Case& c : cases) {
    TMemoryTable table("T", 4, CursorColumns());
    AddRows(table, {30, 10, 50, 20, 40});
    const int slot = table.AddColumnIndex("ByValue", {cValue});
    TZrvAccessor a(table, "a");
    for (int32_t record : c.List)
      a.Bookmarks().Add(record);
    a.SetOrder(c.Mode, c.Mode == TZrvAccessor::omIndex ? slot : TZrvAccessor::kNoSlot);
    ASSERT_EQ(a.GoTo(c.Row), 0) << c.Name;
    ASSERT_EQ(a.Delete(), 0) << c.Name;
    EXPECT_EQ(table.GetRecordCount(), 4) << c.Name;
    EXPECT_EQ(CurrentKey(a), c.ExpectedKey) << c.Name;
    if (c.ExpectedKey == 0) {
      EXPECT_EQ(a.RecordNumber(), TZrvAccessor::kAfterEnd) << c.Name;
    } else {
      EXPECT_TRUE(a.IsInView()) << c.Name;
    }
  }

  // Deleting the only row leaves nothing to stand on, so the accessor goes after the end.
  TMemoryTable single("S", 4, CursorColumns());
  AddRows(single, {1});
  TZrvAccessor a(single, "a");
  a.First();
  EXPECT_EQ(a.Delete(), 0);
  EXPECT_EQ(a.RecordNumber(), TZrvAccessor::kAfterEnd);
}

// Three accessors stand on row 5 in different orders while a fourth deletes row 2. Row 5 then
// moves into record 2, and each must follow it.
TEST_F(AccessorTest, RowsMovedByAnotherAccessorAreFollowedInEveryOrder) {
  AddRows(Table, {30, 10, 50, 20, 40});
  const int slot = Table.AddColumnIndex("ByValue", {cValue});
  TZrvAccessor deleter(Table, "d"), byRecord(Table, "r"), byList(Table, "l"), byIndex(Table, "i");
  for (int32_t record : {5, 2, 1})
    byList.Bookmarks().Add(record);
  byList.SetOrder(TZrvAccessor::omBookmarks, TZrvAccessor::kNoSlot);
  byIndex.SetOrder(TZrvAccessor::omIndex, slot);
  std::vector<std::pair<int32_t, int32_t>> moves;
  // Only byRecord has a move callback, so exactly one (now, was) pair is recorded: (2, 5).
  byRecord.SetRowMovedCallback(
      [&](TZrvAccessor&, int32_t now, int32_t was) { moves.emplace_back(now, was); });
  for (TZrvAccessor* a : {&byRecord, &byList, &byIndex})
    a->GoTo(5);

  deleter.GoTo(2);
  deleter.Delete(); // row 5 moves into 2
  for (TZrvAccessor* a : {&byRecord, &byList, &byIndex}) {
    EXPECT_EQ(a->RecordNumber(), 2) << a->Name();
    EXPECT_EQ(CurrentKey(*a), 5) << a->Name();
  }
  EXPECT_EQ(moves, (std::vector<std::pair<int32_t, int32_t>>{{2, 5}}));
  EXPECT_EQ(ViewKeys(byList), (Keys{5, 1})); // row 2 left the list, 5 renumbered in place
  // After the move the index order is 4, 1, key 5 (now record 2), 3. Next from record 2 therefore
  // yields key 3, which needs the key buffer to hold the new record number.
  byIndex.GoTo(2);
  EXPECT_EQ(byIndex.Next(), 0); // the key buffer took the new number
  EXPECT_EQ(CurrentKey(byIndex), 3);
}

// --- editing -------------------------------------------------------------------------------------

TEST_F(AccessorTest, EditStatesAndTheirErrors) {
  AddRows(Table, {10, 20});
  TZrvAccessor a(Table, "a"), other(Table, "b");
  a.GoTo(1);
  // In browse state, Post and SetField are refused, but Cancel succeeds with nothing to undo.
  EXPECT_EQ(a.Post(), -kZrvErrNotInEditMode);
  EXPECT_EQ(a.Cancel(), 0);
  EXPECT_EQ(a.SetField(cValue, TZrvVariant::Integer(1)), -kZrvErrNotInEditMode);

  // Edit locks row 1 in the table. Another accessor's Edit and Delete on that row both fail with
  // the lock code.
  ASSERT_EQ(a.Edit(), 0);
  EXPECT_EQ(a.EditState(), TZrvAccessor::esEdit);
  EXPECT_TRUE(Table.IsRecordBeingEdited(1));
  other.GoTo(1);
  EXPECT_EQ(other.Edit(), -kZrvErrRecordLocked); // a failed Edit leaves browse state
  EXPECT_EQ(other.EditState(), TZrvAccessor::esBrowse);
  EXPECT_EQ(other.Delete(), -kZrvErrRecordLocked);

  // SetField writes only the edit buffer: FieldValue shows 11 while the stored row keeps 10. New
  // then discards that buffer and releases the lock.
  a.SetField(cValue, TZrvVariant::Integer(11));
  TZrvVariant value;
  a.FieldValue(cValue, value);
  EXPECT_EQ(value.IntegerValue(), 11); // the edit buffer is in effect
  ASSERT_EQ(a.New(), 0);               // cancels the edit first
  EXPECT_FALSE(Table.IsRecordBeingEdited(1));
  EXPECT_EQ(Column(Table.Row(1).data(), Table, cValue), 10);
  EXPECT_EQ(a.EditState(), TZrvAccessor::esInsert);
  // A row being inserted has record number 0 until posted. Cancel returns to the row that was
  // current before New.
  EXPECT_EQ(a.RecordNumber(), 0);
  EXPECT_EQ(a.Cancel(), 0);
  EXPECT_EQ(a.RecordNumber(), 1); // back on the row current before New

  a.Edit();
  a.SetField(cValue, TZrvVariant::Integer(12));
  // A successful Post writes 12 into the stored row and releases every record lock.
  ASSERT_EQ(a.Post(), 0);
  EXPECT_EQ(Column(Table.Row(1).data(), Table, cValue), 12);
  EXPECT_TRUE(Table.RecordLocks.empty());

  // A failed post keeps the state so that it can be corrected and posted again.
  a.New();
  a.SetField(cKey, TZrvVariant::Integer(3));
  Table.FailInserts = true;
  EXPECT_EQ(a.Post(), -kZrvErrNotUnique);
  EXPECT_EQ(a.EditState(), TZrvAccessor::esInsert);
  Table.FailInserts = false;
  ASSERT_EQ(a.Post(), 0);
  EXPECT_EQ(a.RecordNumber(), 3);
  EXPECT_EQ(CurrentKey(a), 3);

  // Each entry removes one right from the write rights and expects the matching call to fail with
  // its code. The result is negative, the services record it as positive, and the accessor stays
  // in browse state.
  struct Rights {
    uint16_t Rights;
    std::function<int16_t()> Call;
    int Code;
  } refused[] = {
      {kZrvRightsWrite & ~kZrvRightInsert, [&] { return a.New(); }, kZrvErrNoPermission},
      {kZrvRightsWrite & ~kZrvRightChange, [&] { return a.Edit(); }, 160},
      {kZrvRightsWrite & ~kZrvRightDelete, [&] { return a.Delete(); }, kZrvErrNoPermission},
  };
  for (const Rights& r : refused) {
    Table.SetRights(r.Rights);
    EXPECT_EQ(r.Call(), -r.Code);
    EXPECT_EQ(Services.LastCode(), r.Code);
    EXPECT_EQ(a.EditState(), TZrvAccessor::esBrowse);
  }
  // None of the refused calls inserted or deleted a row.
  EXPECT_EQ(Table.GetRecordCount(), 3);
}

TEST_F(AccessorTest, CancelledNewRowGivesItsAutoIncBack) {
  AddRows(Table, {1}); // Id 1
  TZrvAccessor a(Table, "a"), b(Table, "b");
  // Reads the AutoInc column from the accessor's current buffer, which during New is the unsaved
  // row.
  auto id = [&](TZrvAccessor& x) {
    TZrvVariant v;
    x.FieldValue(cId, v);
    return v.IntegerValue();
  };
  // Cancelling gives the number back only while no later number was used. After b posts 3, a's 2
  // is lost and the next number is 4. a's 4 is then given back by Delete, which cancels the
  // unsaved row.
  a.New();
  EXPECT_EQ(id(a), 2);
  a.Cancel();
  EXPECT_EQ(Table.GetNextAutoInc(), 2);
  a.New();
  EXPECT_EQ(id(a), 2); // the same number again
  b.New();
  EXPECT_EQ(id(b), 3);
  b.Post();
  a.Cancel(); // another insert followed: 2 stays used up
  EXPECT_EQ(Table.GetNextAutoInc(), 4);
  a.New();
  EXPECT_EQ(id(a), 4);
  a.Delete(); // deleting an unsaved row cancels it
  EXPECT_EQ(a.EditState(), TZrvAccessor::esBrowse);
  EXPECT_EQ(Table.GetNextAutoInc(), 4);
}

// Memo text set during insert is held with the accessor and readable before Post. After Post it
// comes from the table, and an edit's text is dropped by Cancel.
TEST_F(AccessorTest, LargeObjectsWaitAsPendingContentUntilPost) {
  TZrvAccessor a(Table, "a");
  a.New();
  a.SetField(cKey, TZrvVariant::Integer(1));
  a.SetFieldText(cNote, u"first note");
  std::string text;
  EXPECT_EQ(a.ReadMemo(cNote, text), 0);
  EXPECT_EQ(text, "first note");
  ASSERT_EQ(a.Post(), 0);
  EXPECT_EQ(a.ReadMemo(cNote, text), 0);
  EXPECT_EQ(text, "first note"); // now read from the table

  a.Edit();
  a.SetFieldText(cNote, u"changed");
  a.ReadMemo(cNote, text);
  EXPECT_EQ(text, "changed");
  a.Cancel();
  a.ReadMemo(cNote, text);
  EXPECT_EQ(text, "first note");
  std::vector<uint8_t> bytes;
  EXPECT_EQ(a.ReadBlob(cNote, bytes), -kZrvErrTypeMismatch); // not a Blob column

  // Duplicate copies every column but the AutoInc one, large objects included.
  ASSERT_EQ(a.Duplicate(), 0);
  a.SetField(cKey, TZrvVariant::Integer(2));
  a.ReadMemo(cNote, text);
  EXPECT_EQ(text, "first note");
  ASSERT_EQ(a.Post(), 0);
  EXPECT_EQ(a.RecordNumber(), 2);
  TZrvVariant id;
  a.FieldValue(cId, id);
  EXPECT_EQ(id.IntegerValue(), 2);
  a.ReadMemo(cNote, text);
  EXPECT_EQ(text, "first note");
  EXPECT_NE(Column(Table.Row(1).data(), Table, cNote), Column(Table.Row(2).data(), Table, cNote));
}

// An expression factory for one test: every calculation evaluates to 7 whatever the text, and no
// condition is ever created.
class TConstantFactory : public IZrvExpressionFactory {
public:
  class TConstant : public TZrvCalculation {
  public:
    void Evaluate(TZrvRelation&, const uint8_t*, TZrvVariant& result) override {
      result = TZrvVariant::Integer(7);
    }
  };
  std::unique_ptr<TZrvCalculation> CreateCalculation(TZrvRelation&, std::u16string_view) override {
    return std::make_unique<TConstant>();
  }
  std::unique_ptr<TZrvCondition> CreateCondition(TZrvRelation&, std::u16string_view) override {
    return nullptr;
  }
};

TEST(AccessorDefaults, NewEvaluatesDefaultValues) {
  TConstantFactory factory;
  // The registration connects the factory to the native language for this scope. New evaluates the
  // Value column's expression through it, and TConstant supplies the 7.
  TZrvExpressionFactoryRegistration registration(kZrvLanguageNative, factory);
  TZrvColumnDefs defs = CursorColumns();
  defs[cValue].SetExpression(u"7"); // a default value (class 1)
  TMemoryTable table("T", 4, std::move(defs));
  TZrvAccessor a(table, "a");
  ASSERT_EQ(a.New(), 0);
  TZrvVariant value;
  a.FieldValue(cValue, value);
  EXPECT_EQ(value.IntegerValue(), 7);
}

// --- states and notifications -------------------------------------------------------------

TEST_F(IndexedAccessorTest, SavedStatesComeBackWithOrderRangeAndKey) {
  // The state is saved on key 1 in index order within the 20..40 range. Order and row then change
  // and ReadCurrent refills the buffer, so the restore must bring back order, range and row.
  TZrvAccessor a(Table, "a");
  a.SetOrder(TZrvAccessor::omIndex, Slot);
  Range(a, 20, 40);
  a.First();
  a.Next(); // key 1
  a.SaveState();
  a.SetOrder(TZrvAccessor::omRecordNumber, TZrvAccessor::kNoSlot);
  a.Last();
  a.ReadCurrent();
  // One saved state is taken back once; a second restore finds none and returns false.
  ASSERT_TRUE(a.RestoreState());
  EXPECT_FALSE(a.RestoreState());
  EXPECT_EQ(a.OrderMode(), TZrvAccessor::omIndex);
  EXPECT_EQ(CurrentKey(a), 1); // the buffer was used meanwhile and is read again
  EXPECT_EQ(a.Next(), 0);
  EXPECT_EQ(CurrentKey(a), 3);
  EXPECT_EQ(a.ViewCount(), 4); // the range came back too

  TZrvAccessor copy(Table, "c");
  // With true, CopyState takes order, range and key, so the copy continues 5 and then ends. With
  // false only the row comes over, record 3, under record order.
  copy.CopyState(a, true);
  EXPECT_EQ(copy.Next(), 0);
  EXPECT_EQ(CurrentKey(copy), 5);
  EXPECT_EQ(copy.Next(), kEnd);
  TZrvAccessor rowOnly(Table, "r");
  rowOnly.CopyState(a, false);
  EXPECT_EQ(rowOnly.OrderMode(), TZrvAccessor::omRecordNumber);
  EXPECT_EQ(rowOnly.RecordNumber(), 3);
}

TEST_F(AccessorTest, NotificationsReachTheOwner) {
  AddRows(Table, {1, 2, 3});
  TZrvAccessor a(Table, "a");
  int changed = 0, reset = 0;
  // The callbacks count how often the table's rows-changed and reset notifications reach the
  // accessor.
  a.SetRowsChangedCallback([&](TZrvAccessor&) { ++changed; });
  a.SetTableResetCallback([&](TZrvAccessor&) { ++reset; });
  a.Bookmarks().Add(2);
  a.AttachFulltextResult(std::make_unique<TZrvFulltextResult>(3));
  a.GoTo(2);
  a.ReadCurrent();
  // The stored row is changed directly, so only the notification tells the accessor. Its buffer is
  // marked invalid, and Record() shows the new 9.
  Table.Row(2)[Table.ColumnOffset(cValue)] = 9; // changed behind the accessor's back
  Table.NotifyRecordChanged(2);
  EXPECT_FALSE(a.IsBufferValid());
  EXPECT_EQ(Column(a.Record(), Table, cValue), 9);
  Table.NotifyRefreshed();
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(a.IsBufferValid());
  // Emptying the table resets the accessor: it goes after the end, its bookmarks are cleared and
  // the fulltext result is released.
  Table.Empty();
  EXPECT_EQ(reset, 1);
  EXPECT_EQ(a.RecordNumber(), TZrvAccessor::kAfterEnd);
  EXPECT_EQ(a.Bookmarks().Count(), 0);
  EXPECT_EQ(a.FulltextResult(), nullptr);
}

} // namespace
} // namespace zarvo
