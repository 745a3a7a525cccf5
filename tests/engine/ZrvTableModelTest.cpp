// The engine table against a model: random inserts, updates, deletes and
// navigation of two positions that follow the table's notifications, checked
// against a std::vector after every step; and a whole program flow from
// create to reopen. Both work on the relation interface directly.
#include "engine/ZrvVariant.h"
#include "tests/engine/TableTestSupport.h"

#include <gtest/gtest.h>
#include <random>

namespace zarvo::test {
namespace {

// A position on a row that follows RecordMoved as a cursor does: it knows
// which row (by its N value) it stands on.
class TPosition final : public IRelationListener {
public:
  std::string GetListenerName() const override { return "position"; }
  void RecordMoved(int32_t deleted, int32_t moved) override {
    if (Record == deleted) {
      Record = 0; // its row is gone
    } else if (Record == moved) {
      Record = deleted;
    }
  }
  void RecordChanged(int32_t) override {}
  void Refreshed() override {}
  void Emptied() override { Record = 0; }
  void CheckIndexUse(int, bool&) override {}
  void IndexRemoved(int) override {}
  bool IsEditing(int32_t) override { return false; }

  int32_t Record = 0;
  int64_t Row = 0; // N of the row it stands on
};

TEST_F(TableTest, RandomChangesAgreeWithAModelAndPositionsFollowMovedRows) {
  CreateTable(5);
  Open();
  TPosition a, b;
  Table->AddListener(&a);
  Table->AddListener(&b);
  std::vector<int64_t> model; // N of every row in record order
  std::mt19937 random(20261212);
  int64_t nextN = 1;
  std::vector<uint8_t> row(size_t(Table->GetRecordSize()));

  for (int step = 0; step < 3000; ++step) {
    const int count = int(model.size());
    const int choice = int(random() % 10);
    if (choice < 4 || count == 0) {
      ASSERT_EQ(Append(int(nextN)), count + 1);
      model.push_back(nextN++);
    } else if (choice < 6) {
      const int32_t r = int32_t(random() % uint32_t(count)) + 1;
      ASSERT_EQ(Table->ReadRecord(r, row.data()), 0);
      Table->PutInteger(row.data(), kN, nextN);
      Table->PutString(row.data(), kS, "upd" + std::to_string(nextN));
      ASSERT_EQ(Table->UpdateRecord(row.data(), nullptr, r, nullptr), 0);
      for (TPosition* p : {&a, &b})
        if (p->Record == r) p->Row = nextN;
      model[size_t(r - 1)] = nextN++;
    } else if (choice < 8) {
      const int32_t r = int32_t(random() % uint32_t(count)) + 1;
      ASSERT_EQ(Table->DeleteRecord(nullptr, r), 0);
      model[size_t(r - 1)] = model.back();
      model.pop_back();
    } else {
      // Navigation: a position steps forward or back, or jumps to an end.
      TPosition& p = choice == 8 ? a : b;
      const int how = int(random() % 4);
      int32_t r = how == 0   ? Table->FirstRecord()
                  : how == 1 ? Table->LastRecord()
                  : how == 2 ? (p.Record > 0 ? Table->NextRecord(p.Record) : Table->FirstRecord())
                             : (p.Record > 0 ? Table->PriorRecord(p.Record) : Table->LastRecord());
      if (r > 0) {
        p.Record = r;
        p.Row = model[size_t(r - 1)];
      }
    }
    ASSERT_EQ(Table->GetRecordCount(), int32_t(model.size())) << "step " << step;
    for (TPosition* p : {&a, &b}) {
      if (p->Record == 0) continue;
      ASSERT_LE(p->Record, Table->GetRecordCount());
      ASSERT_EQ(N(p->Record), p->Row) << "step " << step;
    }
    if (step % 100 == 0) {
      ASSERT_EQ(Ns(), model) << "step " << step;
    }
  }
  Table->RemoveListener(&a);
  Table->RemoveListener(&b);
  ASSERT_EQ(Table->Close(), 0);
  Open();
  EXPECT_EQ(Ns(), model);
}

TEST_F(TableTest, ProgramFlowFromCreateToReopen) {
  for (int level : {1, 3, 4, 5}) {
    SCOPED_TRACE(level);
    Table.reset();
    Fs.DeleteFile(kPath);
    CreateTable(level);
    Open();
    for (int n = 1; n <= 50; ++n)
      ASSERT_EQ(Append(n), n);

    // Both ways through the rows.
    std::vector<int64_t> forward, backward;
    for (int32_t r = Table->FirstRecord(); r > 0; r = Table->NextRecord(r))
      forward.push_back(N(r));
    for (int32_t r = Table->LastRecord(); r > 0; r = Table->PriorRecord(r))
      backward.push_back(N(r));
    ASSERT_EQ(forward.size(), 50u);
    EXPECT_EQ(std::vector<int64_t>(backward.rbegin(), backward.rend()), forward);

    // Edit row 10 the way an accessor does: read, change values, post.
    auto row = Read(10);
    ASSERT_EQ(Table->WriteValue(row.data(), kS, TZrvVariant::Text(u"edited")), 0);
    ASSERT_EQ(Table->WriteValue(row.data(), kN, TZrvVariant::Integer(1000)), 0);
    ASSERT_EQ(Table->UpdateRecord(row.data(), nullptr, 10, nullptr), 0);
    // Delete the first and the last row.
    ASSERT_EQ(Table->DeleteRecord(nullptr, 1), 0);
    ASSERT_EQ(Table->DeleteRecord(nullptr, Table->LastRecord()), 0);
    ASSERT_EQ(Table->Close(), 0);

    Open();
    EXPECT_EQ(Table->GetRecordCount(), 48);
    EXPECT_EQ(N(1), 50) << "row 50 moved into the first place";
    std::string text;
    Table->GetString(Read(10).data(), kS, text);
    EXPECT_EQ(text, "edited");
    EXPECT_EQ(N(10), 1000);
    EXPECT_EQ(Table->GetNextAutoInc(), 51);
  }
}

} // namespace
} // namespace zarvo::test
