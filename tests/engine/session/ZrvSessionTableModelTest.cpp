// Stored tables opened through a session and driven through cursors: random
// inserts, updates, deletes, cancelled inserts and navigation of two cursors,
// checked against a vector after every step (record numbers stay dense; each
// cursor stays on its row when the other's delete moves the last row into a
// gap), and a whole program flow per table level, from create to reopen.
#include "engine/ZrvCursor.h"
#include "engine/ZrvVariant.h"
#include "tests/engine/session/SessionTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace zarvo::test {
namespace {

// The status every navigation returns when there is no row to move to.
constexpr int16_t kEnd = -kZrvErrRecordNotFound;
// Column numbers are 1-based and follow the column order of ModelSpec.
enum : int { cId = 1, cKey = 2, cValue = 3, cName = 4, cNote = 5 };

TZrvTableSpec ModelSpec(int level) {
  TZrvTableSpec spec;
  spec.Level = level;
  // Levels below 3 store Key and Value as SmallInt, all other levels as Integer.
  const TZrvColumnKind integer = level >= 3 ? TZrvColumnKind::Integer : TZrvColumnKind::SmallInt;
  spec.Columns = {{u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0},
                  {u"Key", integer, u"", u"", 0, kDfNullable},
                  {u"Value", integer, u"", u"", 0, kDfNullable},
                  {u"Name", TZrvColumnKind::String, u"", u"", 20, kDfNullable},
                  {u"Note", TZrvColumnKind::Memo, u"", u"", 0, kDfNullable}};
  return spec;
}

// Any value that is not an integer, such as a null field, gives -1, which no model key ever
// equals.
int64_t IntegerOf(TZrvAccessor& accessor, int column) {
  TZrvVariant value;
  accessor.FieldValue(column, value);
  return value.Kind() == vkInteger ? value.IntegerValue() : -1;
}

// The model holds one row per record: Rows[n - 1] is record n.
struct TModelRow {
  int64_t Key, Value;
};

enum class TPlace { BeforeFirst, OnRow, AfterEnd };

// The expected place of one cursor. A row is tracked by its Key column, not its record number,
// because a delete renumbers the last row.
struct TSide {
  const char* Name;
  TZrvCursor* Cursor;
  TPlace Place = TPlace::AfterEnd;
  int64_t Key = 0;
};

class SessionTableModel : public SessionTest, public ::testing::WithParamInterface<unsigned> {
protected:
  // Both cursors work on the same table under distinct numbers and names; the seed comes from the
  // test parameter, so a failing run can be repeated exactly.
  void SetUp() override {
    CreateAndOpen();
    ASSERT_EQ(Session.CreateTable("Model", {}, ModelSpec(5)), 0);
    Number = Session.OpenTable("Model", {});
    ASSERT_GT(Number, 0);
    Table = Session.Table(Number);
    First = std::make_unique<TZrvCursor>(*Table, 1, "first", 1, Number, &Session);
    Second = std::make_unique<TZrvCursor>(*Table, 2, "second", 1, Number, &Session);
    Sides = {TSide{"first", First.get()}, TSide{"second", Second.get()}};
    Random.seed(GetParam());
  }
  // The cursors are destroyed before the fixture's own teardown runs.
  void TearDown() override {
    First.reset();
    Second.reset();
  }

  // A linear search over the model; it returns -1 when the key is absent.
  int IndexOf(int64_t key) const {
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Key == key) return int(i);
    return -1;
  }

  void Set(TSide& side, TPlace place, int64_t key = 0) {
    side.Place = place;
    side.Key = key;
  }

  // The status and place of a navigation in record order, in the model.
  int16_t Navigate(TSide& side, int what) {
    const int size = int(Rows.size());
    const int at = side.Place == TPlace::OnRow ? IndexOf(side.Key) : -1;
    switch (what) {
    // what 0 is First: on an empty table it places the cursor before the first row and returns
    // kEnd.
    case 0:
      if (size == 0) return Set(side, TPlace::BeforeFirst), kEnd;
      return Set(side, TPlace::OnRow, Rows.front().Key), 0;
    // what 1 is Last: on an empty table it places the cursor after the end.
    case 1:
      if (size == 0) return Set(side, TPlace::AfterEnd), kEnd;
      return Set(side, TPlace::OnRow, Rows.back().Key), 0;
    // what 2 is Next: from before the first row it acts as First. From the last row it returns
    // kEnd and leaves the place unchanged; for example, with 3 rows on index 2, at + 1 = 3 >= 3.
    case 2:
      if (side.Place == TPlace::AfterEnd) return kEnd;
      if (side.Place == TPlace::BeforeFirst) return size ? Navigate(side, 0) : kEnd;
      if (at + 1 >= size) return kEnd;
      return Set(side, TPlace::OnRow, Rows[size_t(at) + 1].Key), 0;
    // Any other value is Prior, the mirror of Next: from after the end it acts as Last, and on the
    // first row it returns kEnd.
    default:
      if (side.Place == TPlace::BeforeFirst) return kEnd;
      if (side.Place == TPlace::AfterEnd) return size ? Navigate(side, 1) : kEnd;
      if (at == 0) return kEnd;
      return Set(side, TPlace::OnRow, Rows[size_t(at) - 1].Key), 0;
    }
  }

  void Step(int step) {
    // Each step picks one of the two cursors at random.
    TSide& side = Sides[std::uniform_int_distribution<int>(0, 1)(Random)];
    TZrvCursor& cursor = *side.Cursor;
    const int size = int(Rows.size());
    // Inserts are favoured below 20 rows and deletes above 60, which keeps the table near that
    // range. For example, at 70 rows the roll runs from 0 to 120: 10 values insert, 50 delete, and
    // 61 fall through to the other actions.
    const int insertWeight = size < 20 ? 50 : size > 60 ? 10 : 25;
    const int deleteWeight = size > 60 ? 50 : 20;
    const int roll =
        std::uniform_int_distribution<int>(0, insertWeight + deleteWeight + 60)(Random);
    Trace = std::string(side.Name) + " step " + std::to_string(step);

    if (roll < insertWeight) {
      // Keys only grow, so each key is unique and can stand for its row.
      const int64_t key = ++LastKey;
      const int64_t value = std::uniform_int_distribution<int64_t>(0, 99999)(Random);
      Trace += " insert " + std::to_string(key);
      ASSERT_EQ(cursor.New(), 0);
      ASSERT_EQ(cursor.Accessor().SetField(cKey, TZrvVariant::Integer(key)), 0);
      ASSERT_EQ(cursor.Accessor().SetField(cValue, TZrvVariant::Integer(value)), 0);
      ASSERT_EQ(cursor.PostNew(), 0) << Session.Services().LastErrorMessage();
      // A new row is appended as the highest record number, and the inserting cursor stands on it.
      Rows.push_back({key, value});
      Set(side, TPlace::OnRow, key);
      return;
    }
    if (roll < insertWeight + deleteWeight) {
      // A delete needs a current row; otherwise the step does nothing.
      if (side.Place != TPlace::OnRow) return;
      const int64_t deleted = side.Key;
      Trace += " delete " + std::to_string(deleted);
      const int at = IndexOf(deleted);
      ASSERT_EQ(cursor.Delete(), 0) << Session.Services().LastErrorMessage();
      // The model mirrors the table's dense numbering: the last row takes the deleted number. For
      // example, deleting record 2 of 5 makes row 5 record 2 and leaves 4 records.
      Rows[size_t(at)] = Rows.back();
      Rows.pop_back();
      const int remaining = int(Rows.size());
      // Only cursors on the deleted row move. A cursor on the moved last row keeps its key, so
      // IndexOf yields its new number.
      for (TSide& s : Sides) {
        if (s.Place != TPlace::OnRow || s.Key != deleted) continue;
        // The row that took the number, else the prior one, else the end.
        if (at < remaining)
          Set(s, TPlace::OnRow, Rows[size_t(at)].Key);
        else if (remaining > 0)
          Set(s, TPlace::OnRow, Rows.back().Key);
        else
          Set(s, TPlace::AfterEnd);
      }
      return;
    }
    // 0 is a cancelled insert, 1 and 2 update when a row is current, and 3 is a GoTo when rows
    // exist. Every other case navigates with what % 4, so 1 and 2 without a row become Last and
    // Next.
    const int what = std::uniform_int_distribution<int>(0, 9)(Random);
    if (what == 0) {
      const int32_t next = Table->GetNextAutoInc();
      Trace += " cancelled insert";
      ASSERT_EQ(cursor.New(), 0);
      ASSERT_EQ(cursor.CancelNew(), 0);
      // A cancelled insert must not use up an autoinc number.
      EXPECT_EQ(Table->GetNextAutoInc(), next);
      return;
    }
    if (what <= 2 && side.Place == TPlace::OnRow) {
      const int64_t value = std::uniform_int_distribution<int64_t>(0, 99999)(Random);
      Trace += " update " + std::to_string(side.Key);
      ASSERT_EQ(cursor.Edit(), 0);
      ASSERT_EQ(cursor.Accessor().SetField(cValue, TZrvVariant::Integer(value)), 0);
      ASSERT_EQ(cursor.PostEdit(), 0) << Session.Services().LastErrorMessage();
      Rows[size_t(IndexOf(side.Key))].Value = value;
      return;
    }
    if (what == 3 && size > 0) {
      const int32_t record = std::uniform_int_distribution<int32_t>(1, size)(Random);
      Trace += " goto " + std::to_string(record);
      // The model row at record - 1 is the one GoTo must land on.
      ASSERT_EQ(cursor.GoTo(record), 0);
      Set(side, TPlace::OnRow, Rows[size_t(record) - 1].Key);
      return;
    }
    const int move = what % 4;
    static const char* const names[] = {"first", "last", "next", "prior"};
    Trace += std::string(" ") + names[move];
    const int16_t expected = Navigate(side, move);
    const int16_t status = move == 0   ? cursor.First()
                           : move == 1 ? cursor.Last()
                           : move == 2 ? cursor.Next()
                                       : cursor.Prior();
    // Only the status is compared here; Check then compares the place that Navigate recorded.
    ASSERT_EQ(status, expected);
  }

  // The table must match the model record by record, and each cursor must stand where the model
  // says.
  void Check() {
    ASSERT_EQ(Table->GetRecordCount(), int32_t(Rows.size()));
    std::vector<uint8_t> row(size_t(Table->GetRecordSize()));
    for (int32_t record = 1; record <= Table->GetRecordCount(); ++record) {
      ASSERT_EQ(Table->ReadRecord(record, row.data()), 0);
      int64_t key = 0, value = 0;
      Table->GetInteger(row.data(), cKey, key);
      Table->GetInteger(row.data(), cValue, value);
      ASSERT_EQ(key, Rows[size_t(record) - 1].Key) << "record " << record;
      ASSERT_EQ(value, Rows[size_t(record) - 1].Value) << "record " << record;
    }
    for (TSide& side : Sides) {
      SCOPED_TRACE(side.Name);
      TZrvAccessor& accessor = side.Cursor->Accessor();
      switch (side.Place) {
      case TPlace::BeforeFirst:
        ASSERT_EQ(accessor.RecordNumber(), TZrvAccessor::kBeforeFirst);
        break;
      case TPlace::AfterEnd:
        ASSERT_EQ(accessor.RecordNumber(), TZrvAccessor::kAfterEnd);
        break;
      case TPlace::OnRow:
        ASSERT_EQ(accessor.RecordNumber(), IndexOf(side.Key) + 1) << "key " << side.Key;
        ASSERT_EQ(IntegerOf(accessor, cKey), side.Key);
        ASSERT_EQ(side.Cursor->Position(), IndexOf(side.Key) + 1);
        break;
      }
    }
    // No step may leave a read or write lock held on the table.
    ASSERT_EQ(Table->GetReadLockDepth() + Table->GetWriteLockDepth(), 0);
  }

  int Number = 0;
  TZrvTable* Table = nullptr;
  std::unique_ptr<TZrvCursor> First, Second;
  std::vector<TSide> Sides;
  std::vector<TModelRow> Rows; // row n at n - 1
  int64_t LastKey = 0;
  std::mt19937 Random;
  std::string Trace;
};

TEST_P(SessionTableModel, TwoCursorsOnAStoredTableFollowRandomChanges) {
  // An ASSERT inside Step or Check only returns from that helper, so HasFatalFailure stops the
  // loop and reports the trace of the failing step.
  for (int step = 0; step < 1200; ++step) {
    Step(step);
    ASSERT_FALSE(HasFatalFailure()) << Trace;
    Check();
    ASSERT_FALSE(HasFatalFailure()) << Trace;
  }
}

// Each seed drives a different random sequence of the 1200 steps.
INSTANTIATE_TEST_SUITE_P(Seeds, SessionTableModel, ::testing::Values(11u, 12u, 13u));

// --- a program flow per level --------------------------------------------------------------------

class ProgramFlow : public SessionTest, public ::testing::WithParamInterface<int> {};

// The same flow runs at every table level; levels below 3 use SmallInt for Key and Value.
TEST_P(ProgramFlow, CreateFillWalkEditDeleteAndReopen) {
  const int level = GetParam();
  CreateAndOpen();
  ASSERT_EQ(Session.CreateTable("Flow", {}, ModelSpec(level)), 0)
      << Session.Services().LastErrorMessage();
  int number = Session.OpenTable("Flow", {});
  ASSERT_GT(number, 0);
  constexpr int kRows = 30;
  {
    TZrvCursor cursor(*Session.Relation(number), 1, "flow", 1, number, &Session);
    for (int n = 1; n <= kRows; ++n) {
      ASSERT_EQ(cursor.New(), 0);
      TZrvAccessor& accessor = cursor.Accessor();
      ASSERT_EQ(accessor.SetField(cKey, TZrvVariant::Integer(n)), 0);
      ASSERT_EQ(accessor.SetField(cValue, TZrvVariant::Integer(n * 10)), 0);
      ASSERT_EQ(accessor.SetField(cName, TZrvVariant::Text(u"row" + Utf8ToWide(std::to_string(n)))),
                0);
      ASSERT_EQ(
          accessor.SetField(cNote, TZrvVariant::Text(u"note " + Utf8ToWide(std::to_string(n)))), 0);
      ASSERT_EQ(cursor.PostNew(), 0) << Session.Services().LastErrorMessage();
    }
    // Both ways through a second cursor.
    TZrvCursor walker(*Session.Relation(number), 2, "walker", 1, number, &Session);
    std::vector<int64_t> forward, backward;
    // Each walk stops at the first nonzero status, which is kEnd past the last row.
    for (int16_t s = walker.First(); s == 0; s = walker.Next())
      forward.push_back(IntegerOf(walker.Accessor(), cKey));
    for (int16_t s = walker.Last(); s == 0; s = walker.Prior())
      backward.push_back(IntegerOf(walker.Accessor(), cKey));
    std::vector<int64_t> expected(kRows);
    for (int i = 0; i < kRows; ++i)
      expected[size_t(i)] = i + 1;
    EXPECT_EQ(forward, expected);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backward, expected);

    // Edit through the accessor, then delete row 3: row 30 takes its number
    // and the walker, standing on it, follows.
    TZrvAccessor& accessor = cursor.Accessor();
    // Row 5's name is edited through the accessor; the reopened table must still hold it, with its
    // value 50 untouched.
    ASSERT_EQ(accessor.GoTo(5), 0);
    ASSERT_EQ(accessor.Edit(), 0);
    ASSERT_EQ(accessor.SetField(cName, TZrvVariant::Text(u"edited")), 0);
    ASSERT_EQ(accessor.Post(), 0);
    // The walker stands on row 30, which the delete of record 3 moves into position 3.
    ASSERT_EQ(walker.Last(), 0);
    ASSERT_EQ(accessor.GoTo(3), 0);
    ASSERT_EQ(cursor.Delete(), 0);
    EXPECT_EQ(walker.Accessor().RecordNumber(), 3);
    EXPECT_EQ(IntegerOf(walker.Accessor(), cKey), kRows);
  }

  // Everything is in place after the database was closed and opened again.
  ASSERT_EQ(Session.CloseDatabase(), 0);
  ASSERT_EQ(Session.OpenDatabase(DatabasePath(), {}), 0);
  // The table is opened again under a lowercase name.
  number = Session.OpenTable("flow", {});
  ASSERT_GT(number, 0);
  TZrvCursor cursor(*Session.Relation(number), 1, "again", 1, number, &Session);
  EXPECT_EQ(cursor.RecordCount(), kRows - 1);
  ASSERT_EQ(cursor.GoTo(3), 0);
  EXPECT_EQ(IntegerOf(cursor.Accessor(), cKey), kRows);
  std::string note;
  ASSERT_EQ(cursor.Accessor().ReadMemo(cNote, note), 0);
  // The memo of row 30 moved with the row to record 3.
  EXPECT_EQ(note, "note 30");
  ASSERT_EQ(cursor.GoTo(5), 0);
  std::u16string name;
  ASSERT_EQ(cursor.Accessor().FieldWideText(cName, name), 0);
  EXPECT_EQ(name, u"edited");
  EXPECT_EQ(IntegerOf(cursor.Accessor(), cValue), 50);
  // Thirty inserts leave the next autoinc at 31; deleting a row does not lower it.
  EXPECT_EQ(Session.Table(number)->GetNextAutoInc(), kRows + 1);
}

// Every level from 1 to 5 runs the flow.
INSTANTIATE_TEST_SUITE_P(Levels, ProgramFlow, ::testing::Values(1, 2, 3, 4, 5));

} // namespace
} // namespace zarvo::test
