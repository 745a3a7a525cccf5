// Cursors over an in-memory table: marking and locating, filters and the
// re-evaluation of posted rows, full-text selection, DeleteView, the result
// codes of the edit operations and the master/detail link.
#include "engine/ZrvCursor.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvVariant.h"
#include "tests/engine/CursorTestTable.h"

#include <algorithm>
#include <charconv>
#include <gtest/gtest.h>
#include <set>

namespace zarvo {
namespace {

using TMarkMode = TZrvCursor::TMarkMode;
// A marking flag word: `mode` with the comparison bits `comparison`.
int MarkFlags(TMarkMode mode, int comparison = 0) {
  // WithMarkMode takes the comparison bits first and the mode second. This wrapper puts the mode
  // first and defaults the comparison bits to 0, so each call in the tests names its mode up
  // front.
  return TZrvCursor::WithMarkMode(comparison, mode);
}

using namespace zarvo::test;
using Keys = std::vector<int64_t>;
// NextMarked and PriorMarked answer this negated not-found code when no marked row lies further in
// the asked direction. The cursor then stays where it was.
constexpr int16_t kEnd = -kZrvErrRecordNotFound;

// Compiles a decimal number N into "Value >= N"; anything else is a syntax error.
class TAtLeastFactory : public IZrvExpressionFactory {
public:
  // Raises for every text, because the tests here compile only conditions, never calculations.
  std::unique_ptr<TZrvCalculation> CreateCalculation(TZrvRelation&, std::u16string_view) override {
    ZrvRaise(kZrvErrSyntax, "calculations");
  }
  // The text is narrowed to one byte per character and must be a whole decimal number. With a
  // filled table, "75" gives a condition that holds for values 75 and up, which are keys 8, 9 and
  // 10. "fifty" or "7 5" raise a syntax error, which the cursor turns into
  // kZrvResultInvalidCondition.
  std::unique_ptr<TZrvCondition> CreateCondition(TZrvRelation&, std::u16string_view text) override {
    int64_t low = 0;
    const std::string digits(text.begin(), text.end());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), low);
    // from_chars stops at the first non-digit and does not skip leading spaces. Comparing end
    // against the end of the string therefore rejects trailing text that a bare error check would
    // accept.
    if (error != std::errc() || end != digits.data() + digits.size())
      ZrvRaise(kZrvErrSyntax, digits);
    // The key argument is ignored; only the value column decides.
    return Where([low](int64_t, int64_t value) { return value >= low; });
  }
};

// Keeps every comparison mode the cursor asks for, in order, so a test can check that a walk sets
// its mode and then sets the old one back.
class TRecordingSession : public TZrvCursorSession {
public:
  int SetComparisonMode(int mode) override {
    Modes.push_back(mode);
    // Answers the mode it replaces, which a caller can pass back later to restore it. Because
    // FMode starts at 1, the restoring call after the first walk passes 1.
    const int previous = FMode;
    FMode = mode;
    return previous;
  }
  std::vector<int> Modes;

private:
  int FMode = 1;
};

class CursorTest : public ::testing::Test {
protected:
  // The table reports its error codes through Services, and the tests read them back with
  // LastCode.
  CursorTest() { Table.SetServices(&Services); }
  // Rows with keys 1..count and values key * 10.
  void Fill(int count) {
    // Values of key * 10 let value thresholds map to keys: after Fill(10), "value >= 50" holds for
    // keys 5 to 10, six rows.
    for (int key = 1; key <= count; ++key)
      AddRow(Table, key, key * 10L);
  }
  // Walks the bookmark list by slot until NextSlot gives a negative slot, and turns each stored
  // record number into its key. Using a set makes the comparison independent of slot order.
  std::set<int64_t> ListKeys(TZrvCursor& cursor) {
    std::set<int64_t> keys;
    const TZrvBookmarkList& list = cursor.Accessor().Bookmarks();
    for (int32_t slot = list.FirstSlot(); slot >= 0; slot = list.NextSlot(slot))
      keys.insert(KeyOfRow(Table, list[slot]));
    return keys;
  }
  // Record numbers run from 1 to GetRecordCount, so after deletes this lists the keys of the rows
  // that remain.
  std::set<int64_t> TableKeys() {
    std::set<int64_t> keys;
    for (int32_t record = 1; record <= Table.GetRecordCount(); ++record)
      keys.insert(KeyOfRow(Table, record));
    return keys;
  }
  TRecordingServices Services;
  TMemoryTable Table{"T", 4, CursorColumns()};
};

// --- marking and locating ------------------------------------------------------------------

TEST_F(CursorTest, MarkModesChangeTheActiveList) {
  Fill(10);
  TRecordingSession session;
  TZrvCursor cursor(Table, 1, "c", 0, 0, &session);
  auto atLeast = [](int64_t low) { return Where([low](int64_t, int64_t v) { return v >= low; }); };

  // Values 50 to 100 match: keys 5 to 10, six rows.
  EXPECT_EQ(cursor.Mark(*atLeast(50), MarkFlags(TMarkMode::Add)), 6);
  // The result counts matching rows, not newly set marks, so it is 6 again while the list below
  // still holds six.
  EXPECT_EQ(cursor.Mark(*atLeast(50), MarkFlags(TMarkMode::Add)), 6); // nothing twice
  EXPECT_EQ(cursor.Accessor().Bookmarks().Count(), 6);
  auto atMost60 = Where([](int64_t, int64_t v) { return v <= 60; });
  // Keys 1 to 6 match, so the result is again 6. Their union with keys 5 to 10 fills the list to
  // all ten rows.
  EXPECT_EQ(cursor.Mark(*atMost60, MarkFlags(TMarkMode::Add)), 6);
  EXPECT_EQ(cursor.Accessor().Bookmarks().Count(), 10);
  // Keys 9 and 10 match and are already marked, so toggling removes them and leaves keys 1 to 8.
  EXPECT_EQ(cursor.Mark(*atLeast(90), MarkFlags(TMarkMode::Toggle)), 2);
  auto small = Where([](int64_t key, int64_t) { return key <= 2 || key == 9; });
  // Keys 1, 2 and 9 match, so the result is 3 even though only 1 and 2 were marked; 9 was already
  // out.
  EXPECT_EQ(cursor.Mark(*small, MarkFlags(TMarkMode::Remove)), 3);
  EXPECT_EQ(ListKeys(cursor), (std::set<int64_t>{3, 4, 5, 6, 7, 8}));
  // The same three rows are all unmarked now, so toggling brings them back in and gives keys 1 to
  // 9.
  EXPECT_EQ(cursor.Mark(*small, MarkFlags(TMarkMode::Toggle, 0x20)), 3); // toggled back in
  EXPECT_EQ(ListKeys(cursor), (std::set<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // The comparison mode of the flags holds for the walk and is restored after.
  EXPECT_EQ(session.Modes.back(), 1);
  // The last Mark passed comparison bits 0x20, which reached the session as mode 3. The call after
  // the walk handed back the mode 1 that was set before it.
  EXPECT_EQ(session.Modes[session.Modes.size() - 2], 3);
}

TEST_F(CursorTest, MarkReportsProgressAndStopsOnCancelOrError) {
  Fill(250);
  TZrvCursor cursor(Table, 1);
  auto all = Where([](int64_t, int64_t) { return true; });
  std::vector<std::pair<int32_t, int32_t>> calls;
  EXPECT_EQ(cursor.Mark(*all, MarkFlags(TMarkMode::Add),
                        [&](int32_t done, int32_t total) {
                          calls.emplace_back(done, total);
                          return 0;
                        }),
            250);
  // 250 rows give a report every 2 rows: 125 reports, from (2, 250) to (250, 250).
  ASSERT_EQ(calls.size(), 125u); // every 250 / 100 = 2 rows
  EXPECT_EQ(calls.front(), std::make_pair(2, 250));
  EXPECT_EQ(calls.back(), std::make_pair(250, 250));

  // Cleared so that the cancelled walk below counts only its own marks.
  cursor.Accessor().Bookmarks().Clear();
  int answered = 0;
  // The third report comes at done = 6 and answers nonzero. The walk stops with the unspecified
  // result, reports the cancel through the services, and keeps the five marks it had already set.
  EXPECT_EQ(cursor.Mark(*all, MarkFlags(TMarkMode::Add),
                        [&](int32_t, int32_t) { return ++answered == 3; }),
            kZrvResultUnspecified);
  EXPECT_EQ(Services.LastCode(), kZrvErrCanceled);
  EXPECT_EQ(cursor.Accessor().Bookmarks().Count(), 5); // rows before the answer
  auto failing = Where([](int64_t, int64_t) { return true; });
  // The condition raises an error when it is evaluated on key 7. Mark answers the unspecified
  // result, and the services see the division-by-zero code.
  failing->FailOnKey = 7;
  EXPECT_EQ(cursor.Mark(*failing, MarkFlags(TMarkMode::Add)), kZrvResultUnspecified);
  EXPECT_EQ(Services.LastCode(), kZrvErrDivisionByZero);
  // The cancel flag was cleared: the next walk runs through.
  EXPECT_EQ(cursor.Mark(*all, MarkFlags(TMarkMode::Remove)), 250);
}

TEST_F(CursorTest, LocateFindsTheFirstAndTheNextMatch) {
  Fill(10);
  TZrvCursor cursor(Table, 1);
  auto third = Where([](int64_t key, int64_t) { return key % 3 == 0; });
  // Starting at row 8 shows that LocateFirst searches from the beginning, while LocateNext
  // searches from the current row.
  cursor.GoTo(8);
  EXPECT_EQ(cursor.Locate(*third, MarkFlags(TMarkMode::LocateFirst)), 1);
  EXPECT_EQ(CurrentKey(cursor.Accessor()), 3);
  // Searches past the current key 3 and stops at the next multiple of 3, which is 6.
  EXPECT_EQ(cursor.Locate(*third, MarkFlags(TMarkMode::LocateNext)), 1);
  EXPECT_EQ(CurrentKey(cursor.Accessor()), 6);
  cursor.Locate(*third, MarkFlags(TMarkMode::LocateNext));
  // After key 9 no multiple of 3 is left among keys 1 to 10.
  EXPECT_EQ(cursor.Locate(*third, MarkFlags(TMarkMode::LocateNext)), 0);
  EXPECT_EQ(CurrentKey(cursor.Accessor()), 9);         // not found: unmoved
  EXPECT_EQ(cursor.Accessor().Bookmarks().Count(), 0); // locating marks nothing

  EXPECT_EQ(cursor.Locate(u"30", 4), kZrvResultInvalidCondition); // no language registered
  TAtLeastFactory factory;
  // The registration lasts until the end of the test, so only Locate calls after this line can
  // compile text.
  TZrvExpressionFactoryRegistration registration(kZrvLanguageNative, factory);
  // Key 8 (value 80) is the first row with value 75 or more, so the cursor moves back to it from
  // key 9.
  EXPECT_EQ(cursor.Locate(u"75", 4), 1);
  EXPECT_EQ(CurrentKey(cursor.Accessor()), 8);
}

TEST_F(CursorTest, NextAndPriorMarkedRow) {
  Fill(10);
  TZrvCursor cursor(Table, 1);
  // The marks are added out of order. NextMarked and PriorMarked follow record numbers, not the
  // order in which marks were added.
  cursor.Accessor().Bookmarks().Add(7);
  cursor.Accessor().Bookmarks().Add(3);
  cursor.First();
  // From record 1 the next marked record is 3, then 7. Past 7 the not-found code leaves the cursor
  // where it is.
  EXPECT_EQ(cursor.NextMarked(), 0);
  EXPECT_EQ(cursor.Accessor().RecordNumber(), 3);
  EXPECT_EQ(cursor.NextMarked(), 0);
  EXPECT_EQ(cursor.Accessor().RecordNumber(), 7);
  EXPECT_EQ(cursor.NextMarked(), kEnd);
  EXPECT_EQ(cursor.Accessor().RecordNumber(), 7);
  // Going backwards from 7 gives record 3, then the not-found code.
  EXPECT_EQ(cursor.PriorMarked(), 0);
  EXPECT_EQ(cursor.Accessor().RecordNumber(), 3);
  EXPECT_EQ(cursor.PriorMarked(), kEnd);
  EXPECT_EQ(cursor.Accessor().RecordNumber(), 3);
}

// --- filters ---------------------------------------------------------------------------------

TEST_F(CursorTest, FiltersCompileThroughTheLanguageAndKeepTheMarksAside) {
  Fill(10);
  TZrvCursor cursor(Table, 1);
  // Without a registered factory the text cannot be compiled, and the services see code 7.
  EXPECT_EQ(cursor.SetFilter(u"50", 1), kZrvResultInvalidCondition);
  EXPECT_EQ(Services.LastCode(), 7);
  TAtLeastFactory factory;
  TZrvExpressionFactoryRegistration registration(kZrvLanguageNative, factory);
  // The factory rejects "fifty", and its syntax error is the code the services see.
  EXPECT_EQ(cursor.SetFilter(u"fifty", 1), kZrvResultInvalidCondition);
  EXPECT_EQ(Services.LastCode(), kZrvErrSyntax);

  // This mark is set aside while the filter is active and comes back when the filter is switched
  // off.
  cursor.Accessor().Bookmarks().Add(2); // a mark
  // SetFilter only compiles the condition; the view keeps all ten rows until ActivateFilter.
  ASSERT_EQ(cursor.SetFilter(u"70", 1), 0);
  EXPECT_EQ(cursor.RecordCount(), 10); // filtering is off
  ASSERT_EQ(cursor.ActivateFilter(true), 0);
  // Values 70 to 100 pass: keys 7 to 10.
  EXPECT_EQ(cursor.RecordCount(), 4);
  EXPECT_EQ(ViewKeys(cursor.Accessor()), (Keys{7, 8, 9, 10}));

  Table.AddColumnIndex("ByValue", {cValue});
  // An unknown index name leaves the order unchanged.
  EXPECT_EQ(cursor.SetOrder("NoSuchIndex"), kZrvResultNoIndex);
  // A second accessor works on the same table. Posting through it raises key 7 to value 200, above
  // 80, 90 and 100, so key 7 sorts last by value.
  TZrvAccessor writer(Table, "w"); // key 7 sorts last by value now
  writer.GoTo(7);
  writer.Edit();
  writer.SetField(cValue, TZrvVariant::Integer(200));
  ASSERT_EQ(writer.Post(), 0);
  // Index names are matched without regard to case, so "byvalue" selects "ByValue".
  ASSERT_EQ(cursor.SetOrder("byvalue"), 0);
  // The filtered view is read in index order.
  EXPECT_EQ(ViewKeys(cursor.Accessor()), (Keys{8, 9, 10, 7}));

  // Switching the filter off restores the full count and the marks, and keeps the index order.
  ASSERT_EQ(cursor.ActivateFilter(false), 0);
  EXPECT_EQ(cursor.RecordCount(), 10);
  EXPECT_EQ(ListKeys(cursor), (std::set<int64_t>{2})); // the marks are back
  EXPECT_EQ(cursor.Accessor().OrderMode(), TZrvAccessor::omIndex);
}

TEST_F(CursorTest, TheOrderIsKeptByIndexNameWhenSlotsMove) {
  // Values 30, 10 and 20 go to keys 1, 2 and 3, so by value the order is keys 2, 3, 1.
  AddRows(Table, {30, 10, 20});
  Table.AddColumnIndex("ByKey", {cKey});
  Table.AddColumnIndex("ByValue", {cValue});
  TZrvCursor cursor(Table, 1);
  ASSERT_EQ(cursor.SetOrder("ByValue"), 0);
  // Removing slot 0 drops ByKey and shifts ByValue into slot 0. The cursor still finds its order
  // by name, as the views below show.
  Table.RemoveIndexSlot(0);
  // Key 1 fails the filter, leaving 2 and 3 in value order.
  cursor.SetFilterCondition(Where([](int64_t key, int64_t) { return key != 1; }), 1);
  ASSERT_EQ(cursor.ActivateFilter(true), 0);
  EXPECT_EQ(ViewKeys(cursor.Accessor()), (Keys{2, 3}));
  ASSERT_EQ(cursor.ActivateFilter(false), 0);
  EXPECT_EQ(ViewKeys(cursor.Accessor()), (Keys{2, 3, 1}));
  // Now ByValue itself is removed, so the next Activate can no longer find the order's name.
  Table.RemoveIndexSlot(0);
  cursor.Activate(); // the index is gone: record order
  EXPECT_EQ(cursor.OrderName(), "");
  EXPECT_EQ(ViewKeys(cursor.Accessor()), (Keys{1, 2, 3}));
}

TEST_F(CursorTest, PostedRowsJoinOrLeaveTheFilteredView) {
  Fill(10);
  TZrvCursor cursor(Table, 1);
  // Keys 5 to 10 pass, six rows.
  cursor.SetFilterCondition(Where([](int64_t, int64_t v) { return v >= 50; }), 1);
  cursor.ActivateFilter(true);
  ASSERT_EQ(cursor.RecordCount(), 6);

  cursor.First();
  // First is key 5, and Next reaches key 6.
  cursor.Next(); // key 6
  ASSERT_EQ(cursor.Edit(), 0);
  cursor.Accessor().SetField(cValue, TZrvVariant::Integer(1));
  // PostEdit tests the filter again on the posted row; value 1 no longer passes.
  ASSERT_EQ(cursor.PostEdit(), 0);
  EXPECT_EQ(cursor.RecordCount(), 5); // gone at once
  EXPECT_EQ(ViewKeys(cursor.Accessor()), (Keys{5, 7, 8, 9, 10}));
  // The row can still be reached with GoTo, but the accessor reports that it lies outside the
  // view.
  cursor.GoTo(6);
  EXPECT_FALSE(cursor.Accessor().IsInView());

  // Value 70 passes and joins the view. Value 5 fails, so the new row with key 5 stays out; the 5
  // shown in the view is still the old row with value 50.
  for (int64_t value : {70, 5}) {
    ASSERT_EQ(cursor.New(), 0);
    cursor.Accessor().SetField(cKey, TZrvVariant::Integer(value));
    cursor.Accessor().SetField(cValue, TZrvVariant::Integer(value));
    ASSERT_EQ(cursor.PostNew(), 0);
  }
  EXPECT_EQ(ViewKeys(cursor.Accessor()), (Keys{5, 7, 8, 9, 10, 70}));

  // Filtering again from scratch agrees with the view kept up to date.
  cursor.Activate();
  EXPECT_EQ(ViewKeys(cursor.Accessor()), (Keys{5, 7, 8, 9, 10, 70}));
}

TEST_F(CursorTest, FulltextSelectionBecomesTheView) {
  // The names get keys 1 to 5 in this order, each with value 0.
  for (const char* name : {"Anna", "Bert", "Hanna", "Jan", "Otto"})
    AddRow(Table, Table.GetRecordCount() + 1, 0, name);
  Table.FulltextName = "Words";
  Table.FulltextColumn = cName;
  TZrvCursor cursor(Table, 1);
  // No fulltext index has this name.
  EXPECT_EQ(cursor.FulltextSelect("Nothing", u"an", 1), kZrvResultNoIndex);
  // "nn" occurs in Anna and Hanna, keys 1 and 3.
  ASSERT_EQ(cursor.FulltextSelect("Words", u"nn", 1), 0);
  EXPECT_EQ(ViewKeys(cursor.Accessor()), (Keys{1, 3}));
  // Matching is case-sensitive here: Hanna and Jan contain "an", but Anna only has "An". Toggling
  // therefore removes Hanna, adds Jan and leaves Anna in place.
  ASSERT_EQ(cursor.FulltextSelect("Words", u"an", int(TZrvMarkMode::Toggle)),
            0); // Hanna out, Jan in
  EXPECT_EQ(ViewKeys(cursor.Accessor()), (Keys{1, 4}));
  // Only Anna contains a capital A, so removing it leaves Jan.
  ASSERT_EQ(cursor.FulltextSelect("Words", u"A", int(TZrvMarkMode::Remove)), 0);
  EXPECT_EQ(ViewKeys(cursor.Accessor()), (Keys{4}));
  cursor.Activate(); // a selection stays until filtering is switched off
  EXPECT_EQ(cursor.RecordCount(), 1);
  cursor.ActivateFilter(false);
  EXPECT_EQ(cursor.RecordCount(), 5);
}

// --- DeleteView
// -----------------------------------------------------------------------------------

TEST_F(CursorTest, DeleteViewDeletesExactlyTheFilteredRows) {
  Fill(100);
  // The second cursor on the same table checks that a cursor follows its row while records are
  // deleted under it.
  TZrvCursor cursor(Table, 1), watcher(Table, 2);
  watcher.GoTo(100); // key 100 is kept; it will move while others are deleted
  // The multiples of 3 among 1 to 100 are 3 to 99: 33 rows.
  cursor.SetFilterCondition(Where([](int64_t key, int64_t) { return key % 3 == 0; }), 1);
  cursor.ActivateFilter(true);
  ASSERT_EQ(cursor.RecordCount(), 33);

  // Without the write lock nothing is deleted, and the table keeps its 100 rows.
  Table.RefuseWriteLock = true;
  EXPECT_EQ(cursor.DeleteView(), kZrvResultAccessNotPossible);
  EXPECT_EQ(Table.GetRecordCount(), 100);
  Table.RefuseWriteLock = false;

  std::vector<std::pair<int32_t, int32_t>> calls;
  // Progress is reported once with done 0 before the first delete and once after each of the 33
  // deletes: 34 calls.
  ASSERT_EQ(cursor.DeleteView([&](int32_t done, int32_t total) {
    calls.emplace_back(done, total);
    return 0;
  }),
            33);
  std::set<int64_t> expected;
  for (int64_t key = 1; key <= 100; ++key)
    if (key % 3 != 0) expected.insert(key);
  EXPECT_EQ(TableKeys(), expected);
  // Each filtered row is deleted exactly once.
  EXPECT_EQ(Table.Deletes, 33);
  ASSERT_EQ(calls.size(), 34u);
  EXPECT_EQ(calls.front(), std::make_pair(0, 33));
  EXPECT_EQ(calls.back(), std::make_pair(33, 33));
  EXPECT_EQ(cursor.RecordCount(), 0);
  // The watcher is still on key 100, although the deletes changed where its record sits.
  EXPECT_EQ(CurrentKey(watcher.Accessor()), 100);
  // All read and write locks are given back after the walk.
  EXPECT_EQ(Table.ReadLocks + Table.WriteLocks, 0);
}

TEST_F(CursorTest, DeleteViewStopsWhenTheProgressSaysSo) {
  Fill(20);
  TZrvCursor cursor(Table, 1);
  // Keys 11 to 20 pass, ten rows.
  cursor.SetFilterCondition(Where([](int64_t key, int64_t) { return key > 10; }), 1);
  cursor.ActivateFilter(true);
  // Answering 1 at done = 5 stops the walk with 4 rows deleted: 20 - 4 = 16 remain in the table
  // and 10 - 4 = 6 stay in the view.
  EXPECT_EQ(cursor.DeleteView([](int32_t done, int32_t) { return done == 5 ? 1 : 0; }), 4);
  EXPECT_EQ(Table.GetRecordCount(), 16);
  EXPECT_EQ(cursor.RecordCount(), 6);
  // With every write right except delete, DeleteView is refused.
  Table.SetRights(kZrvRightsWrite & ~kZrvRightDelete);
  EXPECT_EQ(cursor.DeleteView(), kZrvResultCannotDelete);
}

TEST_F(CursorTest, DeleteViewWithoutFilterOrMarksDeletesTheWholeViewInItsRange) {
  Fill(20);
  TZrvCursor cursor(Table, 1);
  // Marked rows of an unfiltered view are the view to delete.
  ASSERT_EQ(cursor.Mark(*Where([](int64_t key, int64_t) { return key == 3 || key == 7; }),
                        MarkFlags(TMarkMode::Add)),
            2);
  // Only the two marked rows go, so 20 - 2 = 18 remain.
  EXPECT_EQ(cursor.DeleteView(), 2);
  EXPECT_EQ(Table.GetRecordCount(), 18);
  // Without marks: every row in the range of the view, and only those.
  cursor.Accessor().SetRecordRange(5, 9);
  // Record numbers 5 to 9 are five rows, so 18 - 5 = 13 remain.
  EXPECT_EQ(cursor.DeleteView(), 5);
  EXPECT_EQ(Table.GetRecordCount(), 13);
  cursor.Accessor().ClearRange();
  // With the range cleared, the whole table is the view.
  EXPECT_EQ(cursor.DeleteView(), 13);
  EXPECT_EQ(Table.GetRecordCount(), 0);
}

// --- editing codes ------------------------------------------------------------------------------

TEST_F(CursorTest, EditOperationsAnswerWithInterfaceCodes) {
  Fill(3);
  TZrvCursor cursor(Table, 1), other(Table, 2);
  cursor.GoTo(1);
  // Nothing is being inserted or edited yet, so each post or cancel is refused.
  EXPECT_EQ(cursor.PostNew(), kZrvResultNotInEditMode);
  EXPECT_EQ(cursor.CancelNew(), kZrvResultNotInEditMode);
  EXPECT_EQ(cursor.PostEdit(), kZrvResultNotInEditMode);

  ASSERT_EQ(cursor.Edit(), 0);
  other.GoTo(1);
  // The first cursor is editing row 1, so the second cursor can neither edit nor delete it.
  EXPECT_EQ(other.Edit(), kZrvResultAccessNotPossible);
  EXPECT_EQ(other.Delete(), kZrvResultCannotDelete);
  // The cursor is editing, not inserting, so posting a new row is refused.
  EXPECT_EQ(cursor.PostNew(), kZrvResultNotInEditMode);
  ASSERT_EQ(cursor.New(), 0); // cancels the edit
  // After New, only PostNew or CancelNew applies.
  EXPECT_EQ(cursor.PostEdit(), kZrvResultNotInEditMode);
  Table.FailInserts = true;
  // A refused insert answers not-unique and leaves the accessor in insert state, so the row can
  // still be cancelled.
  EXPECT_EQ(cursor.PostNew(), kZrvResultNotUnique);
  EXPECT_EQ(cursor.Accessor().EditState(), TZrvAccessor::esInsert);
  Table.FailInserts = false;
  EXPECT_EQ(cursor.CancelNew(), 0);
  EXPECT_EQ(Table.GetNextAutoInc(), 4); // the cancelled row's number is free again
  // Calling New ended the edit, which released row 1 for the second cursor.
  EXPECT_EQ(other.Edit(), 0);

  // The change right alone allows no new rows, whether by New or by Duplicate.
  Table.SetRights(kZrvRightChange);
  EXPECT_EQ(cursor.New(), kZrvResultReadOnly);
  EXPECT_EQ(cursor.Duplicate(), kZrvResultReadOnly);
}

TEST_F(CursorTest, NewRowsLinkedToTheMasterOrFilledFromIndication) {
  TMemoryTable master("M", 4, CursorColumns());
  AddRows(master, {0, 0, 0});
  TZrvCursor masters(master, 1), details(Table, 2);
  // Without a master the link has no context.
  EXPECT_EQ(details.NewLinked(), kZrvResultNotInContext);
  details.SetMaster(&masters);
  EXPECT_EQ(details.SetLinkField("Nope"), kZrvResultUnknownColumn);
  // Column names are matched without regard to case.
  ASSERT_EQ(details.SetLinkField("value"), 0);
  masters.GoTo(2);
  // NewLinked writes the master's current record id into the link column. With the master on
  // record 2, the posted row holds 2.
  ASSERT_EQ(details.NewLinked(), 0);
  ASSERT_EQ(details.PostNew(), 0);
  TZrvVariant link;
  details.Accessor().FieldValue(cValue, link);
  EXPECT_EQ(link.IntegerValue(), 2); // the master row's record id

  // This table's record id column has no indication, so the text has nowhere to go.
  EXPECT_EQ(details.NewWithIndication(u"x"), kZrvResultNoRecordId);
  TZrvColumnDefs defs = CursorColumns();
  // The indication names the fields Name, then Key. The text is split at the comma, and " 7" still
  // lands in Key as 7.
  static_cast<TZrvRecordIdColumnDef&>(defs[cId]).SetIndication("Name,Key");
  TMemoryTable people("P", 4, std::move(defs));
  TZrvCursor cursor(people, 3);
  ASSERT_EQ(cursor.NewWithIndication(u"Anna, 7"), 0);
  ASSERT_EQ(cursor.PostNew(), 0);
  std::u16string name;
  cursor.Accessor().FieldWideText(cName, name);
  EXPECT_EQ(name, u"Anna");
  EXPECT_EQ(CurrentKey(cursor.Accessor()), 7);
}

} // namespace
} // namespace zarvo
