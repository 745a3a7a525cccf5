// The hot path of every table: a forward scan through a cursor. ZarvoDB walks
// 200000 rows of four columns (AutoInc, Integer, Integer, String(20)) of an
// in-memory relation with First/Next, reads each row into the cursor's buffer
// and sums one Integer column; once in record order and once in bookmark
// order over a list of every row. SQLite steps through the same rows of an
// in-memory table with a prepared SELECT and reads the same column. The
// in-memory relation costs a copy per row, as a cached page does, so the
// figure is the accessor's own cost plus that copy. Items are rows.
#include "engine/ZrvCursor.h"
#include "engine/ZrvTypes.h"
#include "tests/support/MemoryRelation.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using namespace zarvo;

constexpr int kRows = 200'000;

TZrvColumnDefs Columns() {
  TZrvColumnDefs defs;
  defs.Add(MakeColumnDef("Id", TZrvColumnKind::AutoInc, 0, 4));
  defs.Add(MakeColumnDef("Key", TZrvColumnKind::Integer, 0, 4));
  defs.Add(MakeColumnDef("Value", TZrvColumnKind::Integer, 0, 4));
  defs.Add(MakeColumnDef("Name", TZrvColumnKind::String, 20, 4));
  return defs;
}

test::TMemoryRelation& Table() {
  static const std::unique_ptr<test::TMemoryRelation> table = [] {
    auto t = std::make_unique<test::TMemoryRelation>("Bench", 4, Columns());
    std::vector<uint8_t> record(size_t(t->GetRecordSize()));
    for (int i = 1; i <= kRows; ++i) {
      t->InitRecord(record.data());
      t->PutInteger(record.data(), 1, i);
      t->PutInteger(record.data(), 2, i);
      t->PutInteger(record.data(), 3, (i * 7919) % 100'000);
      t->PutString(record.data(), 4, "Customer " + std::to_string(i));
      t->InsertRecord(record.data(), nullptr);
    }
    return t;
  }();
  return *table;
}

void Scan(benchmark::State& state, bool bookmarks) {
  TZrvRelation& table = Table();
  TZrvCursor cursor(table, 1);
  if (bookmarks) {
    for (int32_t record = 1; record <= kRows; ++record)
      cursor.Accessor().Bookmarks().Add(record);
    cursor.Accessor().SetOrder(TZrvAccessor::omBookmarks, TZrvAccessor::kNoSlot);
  }
  TZrvAccessor& accessor = cursor.Accessor();
  for (auto _ : state) {
    int64_t sum = 0, value = 0;
    for (int16_t status = cursor.First(); status == 0; status = cursor.Next()) {
      table.GetInteger(accessor.Record(), 3, value);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_ZarvoCursorScan(benchmark::State& state) {
  Scan(state, false);
}
void BM_ZarvoCursorScanBookmarks(benchmark::State& state) {
  Scan(state, true);
}

void BM_SqliteScan(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, key INTEGER, value INTEGER, name TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
  for (int i = 1; i <= kRows; ++i) {
    const std::string name = "Customer " + std::to_string(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, i);
    sqlite3_bind_int(insert, 3, (i * 7919) % 100'000);
    sqlite3_bind_text(insert, 4, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, key, value, name FROM t", -1, &select, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW)
      sum += sqlite3_column_int64(select, 2);
    sqlite3_reset(select);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
  sqlite3_finalize(select);
  sqlite3_close(db);
}

BENCHMARK(BM_ZarvoCursorScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZarvoCursorScanBookmarks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScan)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
