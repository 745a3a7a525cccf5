// Index benchmarks beside SQLite, on operating-system files in a temporary
// directory, same data on both sides: rows of an integer Qty (distinct,
// shuffled) and a 20-character Name.
//
// 1. Inserts: 1,000,000 rows into a new table that has one index (Qty) or
//    two (Qty and Name), closing the table at the end. SQLite: a table with
//    the same indexes, one transaction, a prepared INSERT.
// 2. Point lookups: 100,000 random keys, by Qty and by Name, through the
//    native cursor path (key built from a probe row, TZrvAccessor::FindKey,
//    the row read). SQLite: Qty as INTEGER PRIMARY KEY (the rowid) and Name
//    through its index, prepared SELECTs of the whole row.
// SQLite runs without journal and syncs, with a page cache of 40 MB like the
// page manager's.
// 3. Building an index over 1,000,000 existing rows. SQLite: CREATE INDEX.
// Heap allocations per row while inserting and per lookup are counted by the
// replaced operator new below (must be 0). Ratios are printed at the end.
//
// Run: build/release/bench/bench_index
#include "bench/support/AllocationCounter.h"
#include "bench/support/BenchSupport.h"
#include "engine/ZrvAccessor.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/index/ZrvIndexFile.h"
#include "engine/index/ZrvTableIndexes.h"
#include "storage/ZrvPageManager.h"
#include "util/qvOSFileSystem.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

// One million rows. Quantities holds a permutation of 1..kRows, so every Qty is distinct. Probes
// draws only from 1..kRows, so every probe names an existing row. Fill relies on this count when
// it checks that the n-th insert returns record number n.
constexpr int32_t kRows = 1000000;
// Probes per timed iteration. The lookup benchmarks report iterations × kLookups items.
constexpr int32_t kLookups = 100000;

using bench::Fail;

// main calls this before any benchmark runs, so the temporary directory and its file system exist
// before the first table or SQLite file is made in it.
bench::TBenchFiles& Files() {
  return bench::BenchFiles("zarvo-bench-index-");
}

// The Qty of row i: a fixed permutation of 1..kRows.
const std::vector<int32_t>& Quantities() {
  // Built once, on first use. Both the table fill and SqliteInsert walk this one vector in the
  // same order, so the two engines hold the same rows in the same insertion order.
  static const std::vector<int32_t> values = [] {
    std::vector<int32_t> v(kRows);
    std::iota(v.begin(), v.end(), 1);
    std::shuffle(v.begin(), v.end(), std::mt19937(42));
    return v;
  }();
  return values;
}

// "Customer 000000123 xy": 20 characters.
std::string_view NameOf(int32_t qty, char (&text)[20]) {
  // The digits are right-aligned so that they end at index 17, inside the nine zeros that begin at
  // index 9. The last character comes from qty % 26. Example: qty 123 gives "123" (length 3),
  // copied to indexes 15..17, and 123 % 26 = 19 gives 't', so the result is "Customer 000000123
  // t". Distinct quantities give distinct names. There is no terminating NUL, and the view points
  // into the caller's buffer, so it is overwritten by the next call with that buffer.
  std::memcpy(text, "Customer 000000000 x", 20);
  char digits[16];
  // Sixteen characters hold any int32 in decimal. The largest Qty here has seven digits, which
  // fits the nine-digit field.
  const auto end = std::to_chars(digits, digits + sizeof digits, qty).ptr;
  const size_t length = size_t(end - digits);
  std::memcpy(text + 18 - length, digits, length);
  text[19] = char('a' + qty % 26);
  return {text, 20};
}

// Only builds the table object: the page manager, the path and an index part. It neither creates
// nor opens a file. CreateTable uses it twice: once to create the file and once to open it.
std::unique_ptr<TZrvTable> NewTable(TZrvPageManager& manager, const std::string& name) {
  auto table = std::make_unique<TZrvTable>(*Files().Fs, manager);
  table->SetPath(name);
  TZrvTableParts parts;
  parts.Indexes = std::make_unique<TZrvTableIndexes>(manager, 1);
  table->SetParts(std::move(parts));
  return table;
}

// A new table "<name>" with Qty and Name and the indexes of `definitions`
// (created while the table is empty); returns it open.
std::unique_ptr<TZrvTable> CreateTable(TZrvPageManager& manager, const std::string& name,
                                       const std::vector<const char*>& definitions) {
  // Removes the data file and both possible index files so each run starts with no files. An index
  // file name is the data name minus its last four characters plus "!<index>.ind", e.g.
  // "insert.dat" becomes "insert!ByQty.ind".
  Files().Fs->DeleteFile(name);
  for (const char* index : {"ByQty", "ByName"})
    Files().Fs->DeleteFile(name.substr(0, name.size() - 4) + "!" + index + ".ind");
  {
    auto table = NewTable(manager, name);
    TZrvDataFile1& file = table->DataFile();
    file.SetLevel(4);
    file.SetCapacity(2 * kRows);
    file.AddColumn(u"Qty", TZrvColumnKind::Integer, u"", u"", 0, 0);
    file.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 20, 0);
    if (table->Create({}, {}) != 0) Fail("create");
  }
  // Reopened with kZrvRightsEngineTable rather than the 0 that the scan benchmarks use for
  // read-only opens, because rows and indexes are added afterwards.
  auto table = NewTable(manager, name);
  table->SetRights(kZrvRightsEngineTable);
  if (table->Open(false) != 0) Fail("open");
  // A definition starting with 'Q' becomes index "ByQty" and any other becomes "ByName". The
  // indexes are made while the table is empty, so the timed inserts include index upkeep.
  for (const char* definition : definitions)
    if (table->CreateIndex(definition[0] == 'Q' ? "ByQty" : "ByName", definition, false) != 0)
      Fail("create index");
  return table;
}

// Reuses one row buffer, zeroed before each row so no bytes carry over. Column 1 is Qty and column
// 2 is Name (1-based). The insert must return i + 1, so the table has to be empty when Fill
// starts.
void Fill(TZrvTable& table) {
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  char text[20];
  const std::vector<int32_t>& qty = Quantities();
  for (int32_t i = 0; i < kRows; ++i) {
    std::memset(row.data(), 0, row.size());
    table.PutInteger(row.data(), 1, qty[size_t(i)]);
    table.PutString(row.data(), 2, NameOf(qty[size_t(i)], text));
    if (table.InsertRecord(row.data(), nullptr) != i + 1) Fail("insert");
  }
}

// The page manager lives across iterations. The allocation count covers only Fill, while the
// timing also covers CreateTable and Close. With Iterations(1) each figure comes from one run.
void InsertRows(benchmark::State& state, const std::vector<const char*>& definitions) {
  TZrvPageManager manager;
  int64_t allocations = 0;
  for (auto _ : state) {
    auto table = CreateTable(manager, "insert.dat", definitions);
    const int64_t before = bench::AllocationCount();
    Fill(*table);
    allocations += bench::AllocationCount() - before;
    if (table->Close() != 0) Fail("close");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["allocations_per_record"] =
      double(allocations) / double(state.iterations() * int64_t(kRows));
}
void BM_TableInsertOneIndex(benchmark::State& state) {
  InsertRows(state, {"Qty"});
}
void BM_TableInsertTwoIndexes(benchmark::State& state) {
  InsertRows(state, {"Qty", "Name"});
}
BENCHMARK(BM_TableInsertOneIndex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TableInsertTwoIndexes)->Unit(benchmark::kMillisecond)->Iterations(1);

sqlite3* OpenSqlite(const std::string& path, bool fresh) {
  if (fresh) std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite open");
  // The same cache budget as the page manager's (40 MB).
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-40960;",
               nullptr, nullptr, nullptr);
  return db;
}

// All rows go in under one BEGIN/COMMIT through one prepared statement, which is rebound and reset
// for each row. SQLITE_STATIC is used because the text buffer keeps the bound name until the next
// NameOf call, which comes after the step.
void SqliteInsert(sqlite3* db, const char* table) {
  const std::string sql = std::string("INSERT INTO ") + table + "(Qty, Name) VALUES(?,?)";
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr);
  char text[20];
  for (int32_t qty : Quantities()) {
    const std::string_view name = NameOf(qty, text);
    sqlite3_bind_int(insert, 1, qty);
    sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) Fail("commit");
}

// The index SQL runs right after CREATE TABLE and before any insert, matching the table side,
// which creates its indexes on the empty table.
void SqliteInsertRows(benchmark::State& state, const char* indexes) {
  const std::string path = Files().Dir->File("insert.sqlite");
  for (auto _ : state) {
    sqlite3* db = OpenSqlite(path, true);
    sqlite3_exec(db, "CREATE TABLE t(Qty INTEGER, Name TEXT);", nullptr, nullptr, nullptr);
    sqlite3_exec(db, indexes, nullptr, nullptr, nullptr);
    SqliteInsert(db, "t");
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
void BM_SqliteInsertOneIndex(benchmark::State& state) {
  SqliteInsertRows(state, "CREATE INDEX ByQty ON t(Qty);");
}
void BM_SqliteInsertTwoIndexes(benchmark::State& state) {
  SqliteInsertRows(state, "CREATE INDEX ByQty ON t(Qty); CREATE INDEX ByName ON t(Name);");
}
BENCHMARK(BM_SqliteInsertOneIndex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteInsertTwoIndexes)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- lookups ---------------------------------------------------------------------

std::vector<int32_t> Probes() {
  std::vector<int32_t> probes(kLookups);
  std::mt19937 random(7);
  for (int32_t& p : probes)
    p = int32_t(random() % kRows) + 1;
  return probes;
}

// Holds the lookup table for the whole process. Manager is declared before Table, so Table is
// destroyed first and the page manager outlives it.
struct TLookupTable {
  TZrvPageManager Manager;
  std::unique_ptr<TZrvTable> Table;
};

// On the first call it creates the file with both indexes, fills it and closes it. Then it reopens
// the file for the lookups. Both lookup benchmarks share this one open table.
TLookupTable& LookupTable() {
  static TLookupTable t;
  if (!t.Table) {
    {
      auto table = CreateTable(t.Manager, "lookup.dat", {"Qty", "Name"});
      Fill(*table);
      if (table->Close() != 0) Fail("close");
    }
    t.Table = NewTable(t.Manager, "lookup.dat");
    t.Table->SetRights(kZrvRightsEngineTable);
    if (t.Table->Open(false) != 0) Fail("open for lookups");
  }
  return t;
}

// Scans slots 0..LastIndexSlot inclusive for the index with the wanted name. Empty slots are
// skipped, and if no slot matches, the run fails.
void TableLookup(benchmark::State& state, bool byName) {
  TZrvTable& table = *LookupTable().Table;
  int slot = -1;
  for (int s = 0; s <= table.LastIndexSlot(); ++s)
    if (table.GetIndex(s) && table.GetIndex(s)->IndexName() == (byName ? "ByName" : "ByQty"))
      slot = s;
  if (slot < 0) Fail("index slot");
  IZrvIndex& index = *table.GetIndex(slot);
  TZrvAccessor accessor(table, "lookup");
  // Zeroed once. Each lookup writes only the indexed column, and BuildKey reads the key from this
  // probe record.
  std::vector<uint8_t> probe(size_t(table.GetRecordSize()), 0);
  std::vector<uint8_t> key(index.KeyDescription()->KeyLength());
  const std::vector<int32_t> probes = Probes();
  char text[20];
  int64_t allocations = 0;
  // Allocations are counted only around the probe loop, so setup outside it is not charged per
  // lookup.
  for (auto _ : state) {
    int64_t sum = 0;
    const int64_t before = bench::AllocationCount();
    for (int32_t qty : probes) {
      if (byName)
        table.PutString(probe.data(), 2, NameOf(qty, text));
      else
        table.PutInteger(probe.data(), 1, qty);
      // A result of 0 or less counts as a miss and stops the run. On a hit, Record() gives the
      // row, and its four Qty bytes are copied from the column-1 offset and summed so the read
      // cannot be optimized away.
      index.BuildKey(table, probe.data(), 0, key.data());
      const int32_t found = accessor.FindKey(slot, key.data(), true, 1);
      if (found <= 0) Fail("lookup missed");
      const uint8_t* row = accessor.Record();
      int32_t value;
      std::memcpy(&value, row + table.ColumnOffset(1), 4);
      sum += value;
    }
    allocations += bench::AllocationCount() - before;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  state.counters["allocations_per_lookup"] =
      double(allocations) / double(state.iterations() * int64_t(kLookups));
}
void BM_TableLookupInteger(benchmark::State& state) {
  TableLookup(state, false);
}
void BM_TableLookupString(benchmark::State& state) {
  TableLookup(state, true);
}
// No fixed iteration count, so the benchmark library chooses how many passes over the probes to
// time.
BENCHMARK(BM_TableLookupInteger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableLookupString)->Unit(benchmark::kMillisecond);

// Built once. Here Qty is INTEGER PRIMARY KEY, so it is the rowid, and the Name index is created
// after the rows are in. This handle is never closed.
sqlite3* LookupDatabase() {
  static sqlite3* db = [] {
    sqlite3* made = OpenSqlite(Files().Dir->File("lookup.sqlite"), true);
    sqlite3_exec(made, "CREATE TABLE t(Qty INTEGER PRIMARY KEY, Name TEXT);", nullptr, nullptr,
                 nullptr);
    SqliteInsert(made, "t");
    sqlite3_exec(made, "CREATE INDEX ByName ON t(Name);", nullptr, nullptr, nullptr);
    return made;
  }();
  return db;
}

// Both columns are fetched for each hit, and reading the Name text makes SQLite produce the
// string, as the table side reads the whole row. Resetting after each step lets the statement be
// rebound for the next probe.
void SqliteLookup(benchmark::State& state, bool byName) {
  sqlite3* db = LookupDatabase();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db,
                     byName ? "SELECT Qty, Name FROM t WHERE Name = ?"
                            : "SELECT Qty, Name FROM t WHERE Qty = ?",
                     -1, &select, nullptr);
  const std::vector<int32_t> probes = Probes();
  char text[20];
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t qty : probes) {
      if (byName) {
        const std::string_view name = NameOf(qty, text);
        sqlite3_bind_text(select, 1, name.data(), int(name.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_int(select, 1, qty);
      }
      if (sqlite3_step(select) != SQLITE_ROW) Fail("sqlite lookup missed");
      sum += sqlite3_column_int(select, 0);
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
      sqlite3_reset(select);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kLookups);
}
void BM_SqliteLookupInteger(benchmark::State& state) {
  SqliteLookup(state, false);
}
void BM_SqliteLookupString(benchmark::State& state) {
  SqliteLookup(state, true);
}
BENCHMARK(BM_SqliteLookupInteger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLookupString)->Unit(benchmark::kMillisecond);

// --- building --------------------------------------------------------------------

void BM_TableBuildIndex(benchmark::State& state) {
  TZrvPageManager manager;
  {
    auto table = CreateTable(manager, "build.dat", {});
    Fill(*table);
    if (table->Close() != 0) Fail("close");
  }
  auto table = NewTable(manager, "build.dat");
  table->SetRights(kZrvRightsEngineTable);
  if (table->Open(false) != 0) Fail("open for build");
  for (auto _ : state) {
    if (table->CreateIndex("ByQty", "Qty", false) != 0) Fail("build");
    state.PauseTiming();
    if (table->DeleteIndex("ByQty") != 0) Fail("drop");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TableBuildIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same setup on the SQLite side. This table has no INTEGER PRIMARY KEY, so CREATE INDEX covers
// an ordinary Qty column. The DROP's result is not checked.
void BM_SqliteBuildIndex(benchmark::State& state) {
  sqlite3* db = OpenSqlite(Files().Dir->File("build.sqlite"), true);
  sqlite3_exec(db, "CREATE TABLE t(Qty INTEGER, Name TEXT);", nullptr, nullptr, nullptr);
  SqliteInsert(db, "t");
  for (auto _ : state) {
    if (sqlite3_exec(db, "CREATE INDEX ByQty ON t(Qty);", nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail("sqlite build");
    state.PauseTiming();
    sqlite3_exec(db, "DROP INDEX ByQty;", nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteBuildIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each name is joined to "BM_Table" or "BM_Sqlite" to find the registered benchmarks. A pair
// prints only when both rates are above zero. A ratio above 1 means the table handled more items
// per second.
void PrintRatios(const bench::TBenchReporter& reporter) {
  for (const char* what :
       {"InsertOneIndex", "InsertTwoIndexes", "LookupInteger", "LookupString", "BuildIndex"}) {
    const double table = reporter.Rate(std::string("BM_Table") + what);
    const double sqlite = reporter.Rate(std::string("BM_Sqlite") + what);
    if (table > 0 && sqlite > 0)
      std::printf("%s: table %.3f million/s, SQLite %.3f million/s, ratio %.2f\n", what,
                  table / 1e6, sqlite / 1e6, table / sqlite);
  }
}

} // namespace
} // namespace zarvo

// The files are set up before the run, and the callback prints the ratios once RunBenchmarks has
// gathered the results.
int main(int argc, char** argv) {
  zarvo::Files();
  zarvo::bench::TBenchReporter reporter;
  return zarvo::bench::RunBenchmarks(argc, argv, reporter, [&] { zarvo::PrintRatios(reporter); });
}
