// Two cursors on one table — one in record order, one in the order of an
// index on Value — doing random inserts, updates, deletes, cancelled inserts
// and navigation, checked after every step against a vector of rows: record
// numbers stay dense (a delete moves the last row into the gap), and each
// cursor stands on the row the model says, also when the other cursor's
// delete moved that row or deleted it.
#include "engine/ZrvCursor.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvVariant.h"
#include "tests/engine/CursorTestTable.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace zarvo {
namespace {

using namespace zarvo::test;
// Status of a navigation that runs off either end. Navigate returns it in the same cases the
// cursor should.
constexpr int16_t kEnd = -kZrvErrRecordNotFound;

// Key comes from LastKey and Value from NewValue, so both are unique and sorting by Value gives
// one fixed index order.
struct TModelRow {
  int64_t Key, Value;
};

enum class TPlace { BeforeFirst, OnRow, AfterEnd };

// Where the model expects a cursor to stand; Key matters only when Place is OnRow. The default
// AfterEnd is what Check requires of a cursor that has not moved yet.
struct TSide {
  const char* Name;
  TZrvCursor* Cursor;
  bool ByValue;
  TPlace Place = TPlace::AfterEnd;
  int64_t Key = 0;
};

class TModel {
public:
  std::vector<TModelRow> Rows; // row n at n - 1

  // Linear search giving the 0-based row, so +1 is the record number, or -1 once the key is gone.
  int IndexOf(int64_t key) const {
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Key == key) return int(i);
    return -1;
  }
  // The keys in the order of a side's view.
  std::vector<int64_t> Order(bool byValue) const {
    // Sorts a copy so Rows keeps record order. std::sort need not be stable, which does no harm
    // since values never repeat.
    std::vector<TModelRow> rows = Rows;
    if (byValue)
      std::sort(rows.begin(), rows.end(),
                [](const TModelRow& a, const TModelRow& b) { return a.Value < b.Value; });
    std::vector<int64_t> keys;
    for (const TModelRow& row : rows)
      keys.push_back(row.Key);
    return keys;
  }
};

class CursorModel : public ::testing::TestWithParam<unsigned> {
protected:
  // Seeding with the test parameter makes each seed replay the same run. The index must exist in
  // the table before ByValue can switch to it.
  CursorModel() : Random(GetParam()) {
    Slot = Table.AddColumnIndex("ByValue", {cValue});
    EXPECT_EQ(ByValue.SetOrder("ByValue"), 0);
    Sides = {TSide{"record order", &ByRecord, false}, TSide{"index order", &ByValue, true}};
  }

  int64_t NewValue() {
    // Redraws while the value is taken. Step erases replaced and deleted values from Values, so
    // the set holds just the live ones.
    std::uniform_int_distribution<int64_t> pick(0, 999'999);
    int64_t value = pick(Random);
    while (!Values.insert(value).second)
      value = pick(Random);
    return value;
  }

  void Set(TPlace place, TSide& side, int64_t key = 0) {
    side.Place = place;
    side.Key = key;
  }

  // Expected status and place of a navigation, in the model.
  int16_t Navigate(TSide& side, int what) {
    // A failed Next or Prior returns kEnd without Set, so the side keeps its place. Next from
    // before the first row acts as First, and Prior after the end acts as Last.
    const std::vector<int64_t> order = Model.Order(side.ByValue);
    const int size = int(order.size());
    // at is -1 unless the side is on a row. An OnRow key is always in the order, because deletes
    // move sides off deleted keys.
    const int at = side.Place == TPlace::OnRow
                       ? int(std::find(order.begin(), order.end(), side.Key) - order.begin())
                       : -1;
    switch (what) {
    case 0: // First
      if (size == 0) return Set(TPlace::BeforeFirst, side), kEnd;
      return Set(TPlace::OnRow, side, order.front()), 0;
    case 1: // Last
      if (size == 0) return Set(TPlace::AfterEnd, side), kEnd;
      return Set(TPlace::OnRow, side, order.back()), 0;
    case 2: // Next
      if (side.Place == TPlace::AfterEnd) return kEnd;
      if (side.Place == TPlace::BeforeFirst) return size ? Navigate(side, 0) : kEnd;
      if (at + 1 >= size) return kEnd;
      return Set(TPlace::OnRow, side, order[size_t(at) + 1]), 0;
    default: // Prior
      if (side.Place == TPlace::BeforeFirst) return kEnd;
      if (side.Place == TPlace::AfterEnd) return size ? Navigate(side, 1) : kEnd;
      if (at == 0) return kEnd;
      return Set(TPlace::OnRow, side, order[size_t(at) - 1]), 0;
    }
  }

  // Weights steer the row count: below 20 rows inserts weigh 50 against 20 for deletes, and above
  // 80 it is 10 against 50. The roll range is inclusive, so with 10 rows it is 0–130: 0–49 insert,
  // 50–69 delete, 70–130 other actions.
  void Step(int step) {
    TSide& side = Sides[std::uniform_int_distribution<int>(0, 1)(Random)];
    TZrvCursor& cursor = *side.Cursor;
    const int size = int(Model.Rows.size());
    const int insertWeight = size < 20 ? 50 : size > 80 ? 10 : 25;
    const int deleteWeight = size > 80 ? 50 : 20;
    const int roll =
        std::uniform_int_distribution<int>(0, insertWeight + deleteWeight + 60)(Random);
    Trace = std::string(side.Name) + " step " + std::to_string(step);

    if (roll < insertWeight) {
      const int64_t key = ++LastKey, value = NewValue();
      Trace += " insert key " + std::to_string(key);
      ASSERT_EQ(cursor.New(), 0);
      cursor.Accessor().SetField(cKey, TZrvVariant::Integer(key));
      cursor.Accessor().SetField(cValue, TZrvVariant::Integer(value));
      ASSERT_EQ(cursor.PostNew(), 0);
      // PostNew appends, so the row takes the next record number and the cursor stays on it.
      Model.Rows.push_back({key, value});
      Set(TPlace::OnRow, side, key);
      return;
    }
    if (roll < insertWeight + deleteWeight) {
      if (side.Place != TPlace::OnRow) return;
      Trace += " delete key " + std::to_string(side.Key);
      const int64_t deleted = side.Key;
      const int at = Model.IndexOf(deleted);
      // Index order is taken before the delete, while it still holds the deleted key and both its
      // neighbours.
      const std::vector<int64_t> before = Model.Order(true);
      ASSERT_EQ(cursor.Delete(), 0);
      Values.erase(Model.Rows[size_t(at)].Value);
      // Record numbers stay dense because the last row moves into the gap: with keys [A, B, C, D],
      // deleting B gives [A, D, C].
      Model.Rows[size_t(at)] = Model.Rows.back();
      Model.Rows.pop_back();
      const int remaining = int(Model.Rows.size());
      // Only sides on the deleted key move. A side on the row that moved keeps its key, and Check
      // then expects that row's new record number.
      for (TSide& s : Sides) {
        if (s.Place != TPlace::OnRow || s.Key != deleted) continue;
        if (!s.ByValue) {
          // The row that took the number, else the prior one, else the end.
          if (at < remaining)
            Set(TPlace::OnRow, s, Model.Rows[size_t(at)].Key);
          else if (remaining > 0)
            Set(TPlace::OnRow, s, Model.Rows.back().Key);
          else
            Set(TPlace::AfterEnd, s);
        } else {
          const size_t p =
              size_t(std::find(before.begin(), before.end(), deleted) - before.begin());
          if (p + 1 < before.size())
            Set(TPlace::OnRow, s, before[p + 1]);
          else if (p > 0)
            Set(TPlace::OnRow, s, before[p - 1]);
          else
            Set(TPlace::AfterEnd, s);
        }
      }
      return;
    }
    // Picks among the remaining actions. When an action's condition fails, control falls through
    // to navigation below.
    const int what = std::uniform_int_distribution<int>(0, 9)(Random);
    if (what == 0) {
      // A new row that is given up again leaves everything as it was.
      const int32_t next = Table.GetNextAutoInc();
      Trace += " cancelled insert";
      ASSERT_EQ(cursor.New(), 0);
      ASSERT_EQ(cursor.CancelNew(), 0);
      EXPECT_EQ(Table.GetNextAutoInc(), next);
      return;
    }
    if (what <= 2 && side.Place == TPlace::OnRow) {
      // Drawn while the old value is still in Values, so the new one differs. The row may change
      // its index position while the cursor stays on its key.
      const int64_t value = NewValue();
      Trace += " update key " + std::to_string(side.Key);
      ASSERT_EQ(cursor.Edit(), 0);
      cursor.Accessor().SetField(cValue, TZrvVariant::Integer(value));
      ASSERT_EQ(cursor.PostEdit(), 0);
      TModelRow& row = Model.Rows[size_t(Model.IndexOf(side.Key))];
      Values.erase(row.Value);
      row.Value = value;
      return;
    }
    if (what == 3 && size > 0) {
      // GoTo takes a record number, so the side lands on that row of record order whichever order
      // it views.
      const int32_t record = std::uniform_int_distribution<int32_t>(1, size)(Random);
      Trace += " goto " + std::to_string(record);
      ASSERT_EQ(cursor.GoTo(record), 0);
      Set(TPlace::OnRow, side, Model.Rows[size_t(record) - 1].Key);
      return;
    }
    if (what == 4 && size > 0) {
      // MoveTo takes a 1-based position in the side's own order.
      const int32_t position = std::uniform_int_distribution<int32_t>(1, size)(Random);
      Trace += " move to " + std::to_string(position);
      ASSERT_EQ(cursor.MoveTo(position), 0);
      Set(TPlace::OnRow, side, Model.Order(side.ByValue)[size_t(position) - 1]);
      return;
    }
    // what 5 to 9, and 1 to 4 whose condition failed, become a move by what % 4.
    const int move = what % 4;
    static const char* const names[] = {"first", "last", "next", "prior"};
    Trace += std::string(" ") + names[move];
    // The expectation is computed before the cursor call, and Navigate also updates the side's
    // place.
    const int16_t expected = Navigate(side, move);
    const int16_t status = move == 0   ? cursor.First()
                           : move == 1 ? cursor.Last()
                           : move == 2 ? cursor.Next()
                                       : cursor.Prior();
    ASSERT_EQ(status, expected);
  }

  // Compares the table row by row with the model. Then checks each cursor's record number, key,
  // visibility and 1-based position in its order, and that no lock remains after the step.
  void Check() {
    ASSERT_EQ(Table.GetRecordCount(), int32_t(Model.Rows.size()));
    for (int32_t record = 1; record <= Table.GetRecordCount(); ++record) {
      ASSERT_EQ(KeyOfRow(Table, record), Model.Rows[size_t(record) - 1].Key) << record;
      ASSERT_EQ(Column(Table.Row(record).data(), Table, cValue),
                Model.Rows[size_t(record) - 1].Value);
    }
    for (TSide& side : Sides) {
      TZrvAccessor& accessor = side.Cursor->Accessor();
      SCOPED_TRACE(side.Name);
      switch (side.Place) {
      case TPlace::BeforeFirst:
        ASSERT_EQ(accessor.RecordNumber(), TZrvAccessor::kBeforeFirst);
        break;
      case TPlace::AfterEnd:
        ASSERT_EQ(accessor.RecordNumber(), TZrvAccessor::kAfterEnd);
        break;
      case TPlace::OnRow: {
        ASSERT_EQ(accessor.RecordNumber(), Model.IndexOf(side.Key) + 1) << "key " << side.Key;
        ASSERT_EQ(CurrentKey(accessor), side.Key);
        ASSERT_TRUE(accessor.IsInView());
        const std::vector<int64_t> order = Model.Order(side.ByValue);
        ASSERT_EQ(side.Cursor->Position(),
                  int32_t(std::find(order.begin(), order.end(), side.Key) - order.begin()) + 1);
        break;
      }
      }
    }
    ASSERT_TRUE(Table.RecordLocks.empty());
    ASSERT_EQ(Table.ReadLocks + Table.WriteLocks, 0);
  }

  std::mt19937 Random;
  TRecordingServices Services;
  TMemoryTable Table{"T", 4, CursorColumns()};
  int Slot = 0;
  TZrvCursor ByRecord{Table, 1}, ByValue{Table, 2};
  std::vector<TSide> Sides;
  TModel Model;
  std::set<int64_t> Values;
  int64_t LastKey = 0;
  std::string Trace;
};

// An ASSERT in Step or Check returns only from that helper, so HasFatalFailure stops the loop, and
// Trace names the failing side and step.
TEST_P(CursorModel, TwoCursorsFollowRandomChanges) {
  for (int step = 0; step < 1500; ++step) {
    Step(step);
    ASSERT_FALSE(HasFatalFailure()) << Trace;
    Check();
    ASSERT_FALSE(HasFatalFailure()) << Trace;
  }
}

// Four seeds, each a reproducible 1500-step run.
INSTANTIATE_TEST_SUITE_P(Seeds, CursorModel, ::testing::Values(1u, 2u, 3u, 4u));

} // namespace
} // namespace zarvo
