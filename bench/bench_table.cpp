// Engine table benchmarks beside SQLite, on operating-system files in a
// temporary directory, same columns on both sides: an AutoInc (SQLite: INTEGER
// PRIMARY KEY) id, an integer, a float, a 24-character string and a date.
//
// 1. Appends: 1,000,000 rows into a new table in a row (InitRecord, four
//    values, InsertRecord), closing the table at the end so that everything
//    reaches the file. SQLite: one transaction, a prepared INSERT, COMMIT.
// 2. Full forward scan of the 1,000,000 rows through the table's
//    FirstRecord/NextRecord/ReadRecord, one integer taken from each row.
//    SQLite: a prepared SELECT of every column.
// 3. The same scan through a cursor (First/Next, the record in effect, one
//    integer column read through the relation), as every client walks a table.
// Heap allocations per record on the table's paths are counted by the
// replaced operator new below (must be 0). Ratios are printed at the end.
//
// Run: build/release/bench/bench_table
#include "bench/support/AllocationCounter.h"
#include "bench/support/BenchSupport.h"
#include "engine/ZrvCursor.h"
#include "engine/ZrvDateTime.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "storage/ZrvPageManager.h"

#include <benchmark/benchmark.h>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

// One million rows. FillTable requires the n-th insert to return record number n.
constexpr int32_t kRows = 1000000;

using bench::Fail;

bench::TBenchFiles& Files() {
  return bench::BenchFiles("zarvo-bench-table-");
}

// "Name 0000000123 ........." : 24 characters without allocating.
std::string_view NameOf(int32_t i, char (&text)[24]) {
  std::memcpy(text, "Name 0000000000 ........", 24);
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, i).ptr;
  const size_t length = size_t(end - digits);
  std::memcpy(text + 15 - length, digits, length);
  return {text, 24};
}

// Appends kRows rows to a new table "<name>.dat"; returns the allocations
// counted while appending.
int64_t FillTable(const std::string& name, TZrvPageManager& manager) {
  // Deletes only the data file, then creates and opens the table on one object. The Id column is
  // never written: InitRecord prepares each row and only columns 2–5 are set. Allocations are
  // counted around the insert loop only, not around Close.
  bench::TBenchFiles& files = Files();
  files.Fs->DeleteFile(name);
  TZrvTable table(*files.Fs, manager);
  table.SetPath(name);
  TZrvDataFile1& file = table.DataFile();
  file.SetLevel(4);
  file.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
  file.AddColumn(u"Qty", TZrvColumnKind::Integer, u"", u"", 0, 0);
  file.AddColumn(u"Price", TZrvColumnKind::Float, u"", u"", 2, 0);
  file.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 24, 0);
  file.AddColumn(u"Day", TZrvColumnKind::Date, u"", u"", 0, 0);
  if (table.Create({}, {}) != 0) Fail("create");
  table.SetRights(kZrvRightsEngineTable);
  if (table.Open(false) != 0) Fail("open");
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  char text[24];
  const int64_t before = bench::AllocationCount();
  for (int32_t i = 1; i <= kRows; ++i) {
    table.InitRecord(row.data());
    // Example, i = 1: Qty 1, Price 0.5, Day 2001-02-02.
    table.PutInteger(row.data(), 2, i % 1000);
    table.PutFloat(row.data(), 3, i * 0.5);
    table.PutString(row.data(), 4, NameOf(i, text));
    table.PutDate(row.data(), 5, PackDate(2000 + i % 25, 1 + i % 12, 1 + i % 28));
    if (table.InsertRecord(row.data(), nullptr) != i) Fail("insert");
  }
  const int64_t allocations = bench::AllocationCount() - before;
  if (table.Close() != 0) Fail("close");
  return allocations;
}

// Each of the three iterations recreates "append.dat" through FillTable, with the page manager
// shared across them.
void BM_TableAppend(benchmark::State& state) {
  TZrvPageManager manager;
  int64_t allocations = 0;
  for (auto _ : state)
    allocations += FillTable("append.dat", manager);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["allocations_per_record"] =
      double(allocations) / double(state.iterations() * int64_t(kRows));
}
BENCHMARK(BM_TableAppend)->Unit(benchmark::kMillisecond)->Iterations(3);

// SQLite gets the same Qty, Price, Name and Day values. Day is stored as the PackDate integer, and
// Id is left out of the INSERT.
void BM_SqliteAppend(benchmark::State& state) {
  const std::string path = Files().Dir->File("append.sqlite");
  char text[24];
  for (auto _ : state) {
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite open");
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE t(Id INTEGER PRIMARY KEY, Qty INTEGER, Price REAL, Name TEXT, "
                 "Day INTEGER); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(Qty, Price, Name, Day) VALUES(?,?,?,?)", -1, &insert,
                       nullptr);
    for (int32_t i = 1; i <= kRows; ++i) {
      const std::string_view name = NameOf(i, text);
      sqlite3_bind_int(insert, 1, i % 1000);
      sqlite3_bind_double(insert, 2, i * 0.5);
      sqlite3_bind_text(insert, 3, name.data(), int(name.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 4, PackDate(2000 + i % 25, 1 + i % 12, 1 + i % 28));
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) Fail("commit");
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteAppend)->Unit(benchmark::kMillisecond)->Iterations(3);

// The table is filled outside the timed loop and reopened read-only. One untimed pass reads every
// record first, so the timed passes start with those pages already loaded.
void BM_TableScan(benchmark::State& state) {
  TZrvPageManager manager;
  FillTable("scan.dat", manager);
  TZrvTable table(*Files().Fs, manager);
  table.SetPath("scan.dat");
  table.SetRights(0); // read-only
  if (table.Open(false) != 0) Fail("open for scan");
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  const int qty = table.ColumnOffset(2);
  for (int32_t r = table.FirstRecord(); r > 0; r = table.NextRecord(r))
    table.ReadRecord(r, row.data());
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = bench::AllocationCount();
    int64_t sum = 0;
    for (int32_t r = table.FirstRecord(); r > 0; r = table.NextRecord(r)) {
      if (table.ReadRecord(r, row.data()) != 0) {
        state.SkipWithError("read failed");
        break;
      }
      // Assembles the 4-byte Qty at ColumnOffset(2) low byte first, taking the integer straight
      // from the raw row.
      sum += int32_t(uint32_t(row[size_t(qty)]) | uint32_t(row[size_t(qty) + 1]) << 8 |
                     uint32_t(row[size_t(qty) + 2]) << 16 | uint32_t(row[size_t(qty) + 3]) << 24);
    }
    benchmark::DoNotOptimize(sum);
    allocations += bench::AllocationCount() - before;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["allocations_per_record"] =
      double(allocations) / double(state.iterations() * int64_t(kRows));
  table.Close();
}
BENCHMARK(BM_TableScan)->Unit(benchmark::kMillisecond);

// Uses TZrvPageManager::Instance() rather than a local manager, refills scan.dat and has no
// untimed warm-up pass. The loop goes on while First or Next returns 0.
void BM_TableCursorScan(benchmark::State& state) {
  TZrvPageManager& manager = TZrvPageManager::Instance();
  FillTable("scan.dat", manager);
  TZrvTable table(*Files().Fs, manager);
  table.SetPath("scan.dat");
  table.SetRights(0); // read-only
  if (table.Open(false) != 0) Fail("open for cursor scan");
  TZrvCursor cursor(table, 1);
  TZrvAccessor& accessor = cursor.Accessor();
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = bench::AllocationCount();
    int64_t sum = 0, value = 0;
    for (int16_t status = cursor.First(); status == 0; status = cursor.Next()) {
      table.GetInteger(accessor.Record(), 2, value);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
    allocations += bench::AllocationCount() - before;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["allocations_per_record"] =
      double(allocations) / double(state.iterations() * int64_t(kRows));
  table.Close();
}
BENCHMARK(BM_TableCursorScan)->Unit(benchmark::kMillisecond);

// Reads the file written by BM_SqliteAppend, so that benchmark must run first in the same
// directory. It opens read-only and fails otherwise.
void BM_SqliteScan(benchmark::State& state) {
  const std::string path = Files().Dir->File("append.sqlite");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    Fail("sqlite open for scan (run the append benchmark first)");
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT Id, Qty, Price, Name, Day FROM t", -1, &scan, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      sum += sqlite3_column_int(scan, 0) + sqlite3_column_int(scan, 1);
      benchmark::DoNotOptimize(sqlite3_column_double(scan, 2));
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 3));
      sum += sqlite3_column_int(scan, 4);
    }
    sqlite3_reset(scan);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  sqlite3_finalize(scan);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteScan)->Unit(benchmark::kMillisecond);

// CursorScan has no SQLite twin of its own; the test on what[0] == 'C' pairs it with
// BM_SqliteScan.
void PrintRatios(const bench::TBenchReporter& reporter) {
  for (const char* what : {"Append", "Scan", "CursorScan"}) {
    const double table = reporter.Rate(std::string("BM_Table") + what);
    const double sqlite =
        reporter.Rate(std::string("BM_Sqlite") + (what[0] == 'C' ? "Scan" : what));
    if (table > 0 && sqlite > 0)
      std::printf("%s: table %.2f million rows/s, SQLite %.2f million rows/s, ratio %.2f\n", what,
                  table / 1e6, sqlite / 1e6, table / sqlite);
  }
}

} // namespace
} // namespace zarvo

// Files() runs first so the temporary directory exists. RunBenchmarks receives the callback that
// prints the ratios.
int main(int argc, char** argv) {
  zarvo::Files();
  zarvo::bench::TBenchReporter reporter;
  return zarvo::bench::RunBenchmarks(argc, argv, reporter, [&] { zarvo::PrintRatios(reporter); });
}
