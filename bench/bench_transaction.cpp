// Updates inside a transaction beside SQLite, on operating-system files in a
// temporary directory: a table of kRows rows, each with a Memo and a Blob
// value of a few hundred bytes; one transaction changes the name of every
// row (the Memo and Blob values stay) and is rolled back. Each change first
// logs the row's previous image with its previous Memo and Blob values.
// SQLite: the same rows (TEXT and BLOB columns), BEGIN, a prepared UPDATE of
// the name per row, ROLLBACK, synchronous=FULL.
//
// Heap allocations per change are counted by the replaced operator new
// (bench/support/AllocationCounter.h): the rows' previous values are read
// into storage the table reuses, so what remains is the log's buffer and
// the page cache's tiles at the first read of each page, not a cost per
// change.
//
// Run: build/release/bench/bench_transaction
#include "bench/support/AllocationCounter.h"
#include "bench/support/BenchSupport.h"
#include "engine/ZrvLargeObjectList.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTableTransaction.h"
#include "engine/ZrvTypes.h"
#include "engine/blob/ZrvTableLargeObjects.h"
#include "storage/ZrvPageManager.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

constexpr int32_t kRows = 20000;
constexpr int kName = 2;
constexpr int kNote = 3;
constexpr int kPic = 4;

using bench::Fail;

bench::TBenchFiles& Files() {
  return bench::BenchFiles("zarvo-bench-transaction-");
}

std::string Note(int32_t i) {
  return std::string(size_t(200 + i % 100), char('a' + i % 26));
}

struct TTransactionTable {
  std::shared_ptr<TZrvTransaction> Transaction = std::make_shared<TZrvTransaction>();
  std::unique_ptr<TZrvTable> Table;

  TTransactionTable(TZrvPageManager& manager, bool create) {
    bench::TBenchFiles& files = Files();
    Table = std::make_unique<TZrvTable>(*files.Fs, manager);
    TZrvTableParts parts;
    parts.LargeObjects = std::make_unique<TZrvTableLargeObjects>(*files.Fs, manager, 1);
    parts.RedoLog = NewTableRedoLog(Transaction);
    Table->SetParts(std::move(parts));
    Table->SetPath("update.dat");
    if (create) {
      files.Fs->DeleteFile("update.dat");
      TZrvDataFile1& file = Table->DataFile();
      file.SetLevel(5);
      file.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
      file.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 24, kDfNullable);
      file.AddColumn(u"Note", TZrvColumnKind::Memo, u"", u"", 0, kDfNullable);
      file.AddColumn(u"Pic", TZrvColumnKind::Blob, u"", u"", 0, kDfNullable);
      if (Table->Create({}, {}) != 0) Fail("create");
    }
    Table->SetRights(kZrvRightsEngineTable);
    if (Table->Open(false) != 0) Fail("open");
  }
};

void BM_TableTransactionUpdate(benchmark::State& state) {
  TZrvPageManager manager;
  {
    TTransactionTable t(manager, true);
    std::vector<uint8_t> row(size_t(t.Table->GetRecordSize()));
    for (int32_t i = 1; i <= kRows; ++i) {
      t.Table->InitRecord(row.data());
      t.Table->PutString(row.data(), kName, "Row");
      TZrvLargeObjectList values;
      values.SetText(kNote, Note(i));
      values.SetText(kPic, Note(i + 7));
      if (t.Table->InsertRecord(row.data(), &values) != i) Fail("insert");
    }
    if (t.Table->Close() != 0) Fail("close");
  }
  TTransactionTable t(manager, false);
  std::vector<uint8_t> row(size_t(t.Table->GetRecordSize()));
  int64_t allocations = 0;
  for (auto _ : state) {
    if (!t.Transaction->Start()) Fail("start");
    const int64_t before = bench::AllocationCount();
    for (int32_t r = 1; r <= kRows; ++r) {
      if (t.Table->ReadRecord(r, row.data()) != 0) Fail("read");
      t.Table->PutString(row.data(), kName, r % 2 ? "Odd" : "Even");
      if (t.Table->UpdateRecord(row.data(), nullptr, r, nullptr) != 0) Fail("update");
    }
    allocations += bench::AllocationCount() - before;
    if (t.Transaction->End(false) != 0) Fail("rollback");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["allocations_per_change"] =
      double(allocations) / double(state.iterations() * int64_t(kRows));
}
BENCHMARK(BM_TableTransactionUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteTransactionUpdate(benchmark::State& state) {
  bench::TSqlite db(Files().File("update.sqlite"), true);
  db.Configure("FULL");
  db.Exec("CREATE TABLE t(Id INTEGER PRIMARY KEY, Name TEXT, Note TEXT, Pic BLOB); BEGIN;");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO t(Name, Note, Pic) VALUES('Row', ?, ?)");
  for (int32_t i = 1; i <= kRows; ++i) {
    const std::string note = Note(i), pic = Note(i + 7);
    sqlite3_bind_text(insert, 1, note.data(), int(note.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, pic.data(), int(pic.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  db.Exec("COMMIT;");
  sqlite3_stmt* update = db.Prepare("UPDATE t SET Name = ? WHERE Id = ?");
  for (auto _ : state) {
    db.Exec("BEGIN;");
    for (int32_t r = 1; r <= kRows; ++r) {
      sqlite3_bind_text(update, 1, r % 2 ? "Odd" : "Even", -1, SQLITE_STATIC);
      sqlite3_bind_int(update, 2, r);
      if (sqlite3_step(update) != SQLITE_DONE) Fail("sqlite update");
      sqlite3_reset(update);
    }
    db.Exec("ROLLBACK;");
  }
  sqlite3_finalize(update);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteTransactionUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

void PrintRatios(const bench::TBenchReporter& reporter) {
  const double table = reporter.Rate("BM_TableTransactionUpdate");
  const double sqlite = reporter.Rate("BM_SqliteTransactionUpdate");
  if (table > 0 && sqlite > 0)
    std::printf("Updates in a transaction: table %.0f rows/s, SQLite %.0f rows/s, ratio %.2f\n",
                table, sqlite, table / sqlite);
}

} // namespace
} // namespace zarvo

int main(int argc, char** argv) {
  zarvo::Files();
  zarvo::bench::TBenchReporter reporter;
  return zarvo::bench::RunBenchmarks(argc, argv, reporter, [&] { zarvo::PrintRatios(reporter); });
}
