// B-tree benchmarks beside SQLite.
//
// The same three workloads on a ZarvoDB B-tree of 4-byte integer keys (a
// version 5 tree file, page size from ChoosePageSize) and on an SQLite table
// with an INTEGER key and an index on a second INTEGER column (prepared
// statements, one transaction, synchronous writes off so that neither side
// waits for the disk, and a 40 MB page cache like the page manager's):
//   Insert  10^6 distinct keys in random order into an empty tree or table,
//           then flush (SQLite: commit);
//   Lookup  10^5 point lookups of random present keys;
//   Scan    all 10^6 keys in key order.
// Both files live in one temporary directory. The ratios of each workload
// (ZarvoDB time over SQLite time, wall-clock and CPU) are printed at the
// end, and the tree's
// benchmarks count heap allocations per key (the counter replaces operator
// new below).
//
// Run: build/release/bench/bench_btree
#include "bench/support/AllocationCounter.h"
#include "bench/support/BenchSupport.h"
#include "engine/index/ZrvBTree.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

constexpr int64_t kKeys = 1000000;
constexpr int64_t kLookups = 100000;

// Distinct keys in a scrambled order: i times an odd constant is a
// permutation of the 32-bit numbers.
int32_t KeyOf(int64_t i) {
  return int32_t(uint32_t(i) * 2654435761u);
}

bool IntLess(void*, const uint8_t* a, const uint8_t* b, uint8_t&, void*) {
  int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y;
}

using bench::Fail;

// The page manager of the trees.
TZrvPageManager& Manager() {
  static TZrvPageManager manager;
  return manager;
}

// --- ZarvoDB

std::unique_ptr<TZrvBTree> NewTree() {
  auto tree = std::make_unique<TZrvBTree>(
      std::make_unique<TZrvClientStorage>(Manager(), 1, *bench::BenchFiles().Fs));
  tree->SetFormatVersion(5);
  tree->SetCompare(nullptr, IntLess, nullptr);
  return tree;
}

void FillTree(TZrvBTree& tree) {
  for (int64_t i = 0; i < kKeys; ++i) {
    const int32_t key = KeyOf(i);
    if (tree.Insert(reinterpret_cast<const uint8_t*>(&key)) != btrDone) Fail("insert failed");
  }
  if (tree.Flush() != kZrvBTreeOk) Fail("flush failed");
}

TZrvBTree& FilledTree() {
  static std::unique_ptr<TZrvBTree> tree = [] {
    auto made = NewTree();
    if (made->CreateTree("filled.ind", TZrvBTree::ChoosePageSize(5, 4, kKeys), 0, 4) != kZrvBTreeOk)
      Fail("cannot create the tree");
    FillTree(*made);
    return made;
  }();
  return *tree;
}

void BM_ZarvoInsert(benchmark::State& state) {
  const int32_t pageSize = TZrvBTree::ChoosePageSize(5, 4, kKeys);
  int64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = NewTree();
    if (tree->CreateTree("insert.ind", pageSize, 0, 4) != kZrvBTreeOk) Fail("cannot create");
    const int64_t before = bench::AllocationCount();
    state.ResumeTiming();
    FillTree(*tree);
    state.PauseTiming();
    allocations += bench::AllocationCount() - before;
    tree->Close();
    state.ResumeTiming();
  }
  state.counters["page_size"] = pageSize;
  state.counters["allocations_per_key"] = double(allocations) / double(state.iterations() * kKeys);
}
BENCHMARK(BM_ZarvoInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ZarvoLookup(benchmark::State& state) {
  TZrvBTree& tree = FilledTree();
  const int64_t before = bench::AllocationCount();
  int64_t n = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kLookups; ++i) {
      int32_t key = KeyOf((n++ * 7919) % kKeys);
      if (tree.FindGreaterOrEqual(reinterpret_cast<uint8_t*>(&key)) != btrDone) Fail("lookup");
      benchmark::DoNotOptimize(key);
    }
  }
  state.counters["allocations_per_key"] =
      double(bench::AllocationCount() - before) / double(state.iterations() * kLookups);
}
BENCHMARK(BM_ZarvoLookup)->Unit(benchmark::kMillisecond);

void BM_ZarvoScan(benchmark::State& state) {
  TZrvBTree& tree = FilledTree();
  const int64_t before = bench::AllocationCount();
  for (auto _ : state) {
    int32_t key;
    int64_t count = 0;
    for (TZrvBTreeResult r = tree.GetFirst(reinterpret_cast<uint8_t*>(&key)); r == btrDone;
         r = tree.GetNext(reinterpret_cast<uint8_t*>(&key)))
      ++count;
    if (count != kKeys) Fail("scan");
  }
  state.counters["allocations_per_key"] =
      double(bench::AllocationCount() - before) / double(state.iterations() * kKeys);
}
BENCHMARK(BM_ZarvoScan)->Unit(benchmark::kMillisecond);

// --- SQLite

using bench::TSqlite;

std::unique_ptr<TSqlite> OpenSqlite(const std::string& name) {
  auto db = std::make_unique<TSqlite>(bench::BenchFiles().File(name), true);
  db->Configure("OFF");
  db->Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER NOT NULL)");
  db->Exec("CREATE INDEX t_k ON t(k)");
  return db;
}

void FillSqlite(TSqlite& db) {
  sqlite3_stmt* insert = db.Prepare("INSERT INTO t(id, k) VALUES(?, ?)");
  db.Exec("BEGIN");
  for (int64_t i = 0; i < kKeys; ++i) {
    sqlite3_bind_int64(insert, 1, i + 1);
    sqlite3_bind_int(insert, 2, KeyOf(i));
    if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(db.Db()));
    sqlite3_reset(insert);
  }
  db.Exec("COMMIT");
  sqlite3_finalize(insert);
}

TSqlite& FilledSqlite() {
  static std::unique_ptr<TSqlite> db = [] {
    auto made = OpenSqlite("filled.db");
    FillSqlite(*made);
    return made;
  }();
  return *db;
}

void BM_SqliteInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = OpenSqlite("insert.db");
    state.ResumeTiming();
    FillSqlite(*db);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteLookup(benchmark::State& state) {
  TSqlite& db = FilledSqlite();
  sqlite3_stmt* select = db.Prepare("SELECT id FROM t WHERE k = ?");
  int64_t n = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kLookups; ++i) {
      sqlite3_bind_int(select, 1, KeyOf((n++ * 7919) % kKeys));
      if (sqlite3_step(select) != SQLITE_ROW) Fail("lookup");
      benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
      sqlite3_reset(select);
    }
  }
  sqlite3_finalize(select);
}
BENCHMARK(BM_SqliteLookup)->Unit(benchmark::kMillisecond);

void BM_SqliteScan(benchmark::State& state) {
  TSqlite& db = FilledSqlite();
  sqlite3_stmt* scan = db.Prepare("SELECT k FROM t ORDER BY k");
  for (auto _ : state) {
    int64_t count = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(scan, 0));
      ++count;
    }
    sqlite3_reset(scan);
    if (count != kKeys) Fail("scan");
  }
  sqlite3_finalize(scan);
}
BENCHMARK(BM_SqliteScan)->Unit(benchmark::kMillisecond);

// Each workload's time on ZarvoDB relative to SQLite.
void PrintRatios(const bench::TBenchReporter& reporter) {
  for (const char* workload : {"Insert", "Lookup", "Scan"}) {
    const bench::TRunFigures* a = reporter.Find(std::string("BM_Zarvo") + workload);
    const bench::TRunFigures* b = reporter.Find(std::string("BM_Sqlite") + workload);
    if (a == nullptr || b == nullptr) continue;
    std::printf("%-6s ZarvoDB time / SQLite time = %.2f (CPU time %.2f)\n", workload,
                a->RealTime / b->RealTime, a->CpuTime / b->CpuTime);
  }
}

} // namespace
} // namespace zarvo

int main(int argc, char** argv) {
  zarvo::bench::BenchFiles("zarvo-bench-");
  zarvo::bench::TBenchReporter reporter;
  return zarvo::bench::RunBenchmarks(argc, argv, reporter, [&] { zarvo::PrintRatios(reporter); });
}
