// Model test of the indexes of a real table: random inserts, updates and
// deletes (the last row moving into the gap) until a million keys have been
// inserted across five indexes — integers with NULLs, national-collation
// strings, a descending float, a composite and a unique one — checked after
// every batch against ordered multisets of the row values and against the
// tree's structural rules.
#include "engine/ZrvCollation.h"
#include "tests/engine/index/IndexTestSupport.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace zarvo::test {
namespace {

// Column numbers of I, S, D and U, in the order the columns are added in SetUp.
constexpr int kI = 1, kS = 2, kD = 3, kU = 4;

// Model of one row. Rows holds it through unique_ptr, so the pointers that TEntry keeps stay valid
// while the vector grows or rows move.
struct TValues {
  std::optional<int32_t> I;
  std::string S; // NULL is stored as no text: the key holds ""
  std::optional<double> D;
  int32_t U = 0;
};

int Compare(const std::optional<int32_t>& a, const std::optional<int32_t>& b) {
  // A NULL sorts before any value: NULL vs 5 gives 0 - 1 = -1, and two NULLs give 0.
  if (!a || !b) return int(bool(a)) - int(bool(b)); // NULL first
  return *a < *b ? -1 : *a > *b;
}
int Compare(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return int(bool(a)) - int(bool(b));
  return *a < *b ? -1 : *a > *b;
}
int Compare(const std::string& a, const std::string& b) {
  return CompareNational(a, b);
}

// Index orders of the model, each over (values, record number).
using TEntry = std::pair<const TValues*, int32_t>;
// Multiset comparator. Equal key values are ordered by record number, so the model gives one exact
// entry sequence to match against the index walk.
struct TOrder {
  int (*Parts)(const TValues&, const TValues&);
  bool operator()(const TEntry& a, const TEntry& b) const {
    if (const int c = Parts(*a.first, *b.first)) return c < 0;
    return a.second < b.second;
  }
};
int ByI(const TValues& a, const TValues& b) {
  return Compare(a.I, b.I);
}
int ByS(const TValues& a, const TValues& b) {
  return Compare(a.S, b.S);
}
// Negating the result also puts NULL last: NULL vs 1.0 compares -1, which becomes 1.
int ByDDesc(const TValues& a, const TValues& b) {
  return -Compare(a.D, b.D);
}
int BySIDesc(const TValues& a, const TValues& b) {
  if (const int c = Compare(a.S, b.S)) return c;
  return -Compare(a.I, b.I);
}
// UTaken keeps every U distinct among the rows, so the record-number tie-break never decides this
// order.
int ByU(const TValues& a, const TValues& b) {
  return a.U < b.U ? -1 : a.U > b.U;
}

struct TModelIndex {
  const char* Name;
  const char* Definition;
  bool Unique;
  TOrder Order;
};
// A leading "-" in a definition marks a descending part. Name both creates the index and finds its
// file in Check.
const TModelIndex kIndexes[] = {
    {"ByI", "I", false, {ByI}},          {"ByS", "S", false, {ByS}},
    {"ByDDesc", "-D", false, {ByDDesc}}, {"BySIDesc", "S, -I", false, {BySIDesc}},
    {"ByU", "U", true, {ByU}},
};

class IndexModel : public IndexedTableTest {
public:
  void SetUp() override {
    Create(4, [](TZrvDataFile1& file) {
      file.AddColumn(u"I", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable);
      file.AddColumn(u"S", TZrvColumnKind::String, u"", u"", 16, kDfNullable);
      file.AddColumn(u"D", TZrvColumnKind::Float, u"", u"", 2, kDfNullable);
      file.AddColumn(u"U", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable);
    });
    Open();
    for (const TModelIndex& index : kIndexes)
      ASSERT_EQ(Table->CreateIndex(index.Name, index.Definition, index.Unique), 0) << LastError();
  }

  TValues RandomValues() {
    // Case, accent and ß variants of the same words exercise the national collation.
    static const char* const kWords[] = {"Müller", "MULLER", "muller", "Straße", "STRASSE",
                                         "zebra",  "Ärger",  "apfel",  "Apfel",  "",
                                         "éclair", "Eclair", "x",      "X1",     "x10"};
    TValues v;
    if (Random() % 8 != 0) v.I = int32_t(Random() % 2000) - 1000;
    v.S = kWords[Random() % std::size(kWords)];
    if (Random() % 3 == 0) v.S += std::to_string(Random() % 100);
    if (Random() % 10 != 0) v.D = double(int(Random() % 400)) / 8 - 25;
    v.U = int32_t(Random() % 5000000);
    return v;
  }

  void Write(std::vector<uint8_t>& row, const TValues& v) {
    if (v.I)
      Table->PutInteger(row.data(), kI, *v.I);
    else
      Table->PutNull(row.data(), kI);
    // An empty S is written as NULL, matching how TValues stores NULL text.
    if (v.S.empty())
      Table->PutNull(row.data(), kS);
    else
      Table->PutString(row.data(), kS, v.S);
    if (v.D)
      Table->PutFloat(row.data(), kD, *v.D);
    else
      Table->PutNull(row.data(), kD);
    Table->PutInteger(row.data(), kU, v.U);
  }

  // Whether another row than `except` has U = u.
  bool UTaken(int32_t u, int32_t except) {
    const auto at = UCount.find(u);
    if (at == UCount.end()) return false;
    // With except 0 (an insert), any holder of u counts. On an update of row r, r's own value does
    // not count: if UCount[u] is 1 and row r holds u, it is free.
    return except == 0 || Rows[size_t(except - 1)]->U != u || at->second > 1;
  }
  void CountU(int32_t u, int delta) {
    // Zero counts are erased, so a find in UTaken means at least one row holds the value.
    if ((UCount[u] += delta) == 0) UCount.erase(u);
  }

  void Insert() {
    auto values = std::make_unique<TValues>(RandomValues());
    auto row = Blank();
    Write(row, *values);
    const int32_t result = Table->InsertRecord(row.data(), nullptr);
    // The outcome is predicted from the model before the model changes. On a violation both the
    // table and the model keep their rows.
    if (UTaken(values->U, 0)) {
      ASSERT_EQ(result, -kZrvErrNotUnique);
      return;
    }
    // Record numbers are dense and 1-based, so a new row becomes record size + 1.
    ASSERT_EQ(result, int32_t(Rows.size()) + 1) << LastError();
    CountU(values->U, 1);
    Rows.push_back(std::move(values));
    KeysInserted += std::size(kIndexes);
  }

  void Update() {
    const int32_t r = int32_t(Random() % Rows.size()) + 1;
    auto values = std::make_unique<TValues>(RandomValues());
    // Half the updates keep the row's own U, so an update that repeats its own unique key must
    // succeed.
    if (Random() % 2) values->U = Rows[size_t(r - 1)]->U;
    auto row = Read(r);
    Write(row, *values);
    const int16_t result = Table->UpdateRecord(row.data(), nullptr, r, nullptr);
    if (UTaken(values->U, r)) {
      ASSERT_EQ(result, -kZrvErrNotUnique);
      return;
    }
    ASSERT_EQ(result, 0) << LastError();
    CountU(Rows[size_t(r - 1)]->U, -1);
    CountU(values->U, 1);
    Rows[size_t(r - 1)] = std::move(values);
    KeysInserted += std::size(kIndexes);
  }

  void Delete() {
    const int32_t r = int32_t(Random() % Rows.size()) + 1;
    ASSERT_EQ(Table->DeleteRecord(nullptr, r), 0) << LastError();
    CountU(Rows[size_t(r - 1)]->U, -1);
    // The table moves its last row into the gap; the model moves Rows.back() the same way.
    // Deleting the last row moves nothing.
    if (size_t(r) < Rows.size()) {
      Rows[size_t(r - 1)] = std::move(Rows.back());
      KeysInserted += std::size(kIndexes); // the moved row's keys
    }
    Rows.pop_back();
  }

  // Only the record numbers of the walked entries are compared. Values are checked through their
  // order, then entry counts and tree rules are checked.
  void Check() {
    ASSERT_EQ(Table->GetRecordCount(), int32_t(Rows.size()));
    for (const TModelIndex& index : kIndexes) {
      std::multiset<TEntry, TOrder> model(index.Order);
      for (size_t r = 0; r < Rows.size(); ++r)
        model.emplace(Rows[r].get(), int32_t(r + 1));
      TZrvIndexFile& file = File(index.Name);
      std::vector<uint8_t> key(size_t(file.ItemLength()));
      auto expected = model.begin();
      size_t walked = 0;
      // Status 0 means a key was read. walked counts the entries read so far.
      for (int16_t s = file.FirstKey(key.data()); s == 0; s = file.NextKey(key.data()), ++walked) {
        ASSERT_NE(expected, model.end()) << index.Name << ": more entries than rows";
        ASSERT_EQ(KeyRecordNumber(key.data()), expected->second)
            << index.Name << " entry " << walked;
        ++expected;
      }
      ASSERT_EQ(walked, Rows.size()) << index.Name;
      ASSERT_EQ(file.EntryCount(), int32_t(Rows.size())) << index.Name;
      const TZrvBTreeCheck check = file.Tree().CheckStructure();
      ASSERT_TRUE(check.Ok) << index.Name << ": " << check.Problem;
      ASSERT_EQ(check.Keys, int64_t(Rows.size())) << index.Name;
    }
  }

  // A fixed seed makes every run draw the same operations.
  std::mt19937 Random{20261212};
  // Rows[i] models record i + 1.
  std::vector<std::unique_ptr<TValues>> Rows;
  std::map<int32_t, int> UCount;
  size_t KeysInserted = 0;
};

TEST_F(IndexModel, RandomChangesKeepEveryIndexInOrderAndInShape) {
  constexpr size_t kKeys = 1000000;
  constexpr int kBatch = 4000;
  while (KeysInserted < kKeys) {
    for (int i = 0; i < kBatch; ++i) {
      const unsigned dice = Random() % 10;
      // Dice 0..4 insert, 5..6 update and 7..9 delete. An empty table always inserts, because
      // Update and Delete take Random() % Rows.size().
      if (Rows.empty() || dice < 5)
        Insert();
      else if (dice < 7)
        Update();
      else
        Delete();
      // An ASSERT inside a helper returns only from that helper, so the loop stops here.
      if (HasFatalFailure()) return;
    }
    Check();
    if (HasFatalFailure()) return;
  }
  // The files hold the same after the table is closed and opened again.
  ASSERT_EQ(Table->Close(), 0);
  // Reopening reads the indexes back from their files, so the final Check compares the stored
  // state.
  Open();
  Check();
}

} // namespace
} // namespace zarvo::test
