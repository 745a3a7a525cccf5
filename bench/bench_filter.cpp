// The evaluation machine per record: a compiled condition (a filter) and a
// calculation (a calculated column) evaluated over every row of a table
// (the comparison with SQLite's WHERE clause is zbench's filtered scan).
// Reports the heap allocations per record, which must be 0: the machine
// reads fields straight from the record image into values that keep their
// buffers.
//
//   build/release/bench_filter
#include "api/ZrvApiRegistry.h"
#include "bench/support/AllocationCounter.h"
#include "bench/support/BenchSupport.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvVariant.h"
#include "lang/ZrvZplExpressions.h"
#include "zarvo/zarvo.h"

#include <cstring>
#include <string>
#include <vector>

namespace zarvo {
namespace {

// Rows in the table. Each benchmark iteration evaluates its expression once per row, so items per
// iteration equal this count.
constexpr int kRows = 100000;

// Built once by Table() and shared by all three benchmarks. The session and relation stay open for
// the whole process, and Images holds every record read back as its raw record image.
struct TTable {
  ZrvSession Session = 0;
  ZrvRelation Relation = 0;
  std::vector<std::vector<uint8_t>> Images;
};

// Every column is made nullable. The name is copied by strncpy with a bound one short of the
// array, and the zero-initialised descriptor keeps the last byte as the terminator.
ZrvColumnDescriptor Column(const char* name, int kind, int size) {
  ZrvColumnDescriptor column{};
  std::strncpy(column.Name, name, sizeof column.Name - 1);
  column.Kind = uint16_t(kind);
  column.Size = size;
  column.Flags = ZRV_COLUMN_NULLABLE;
  return column;
}

// The first letter cycles through A..Z by i % 26, so one row in 26 starts with A and can satisfy
// the like 'A*' part of the condition. For example, i = 27 gives "B" plus 27*7919 % 100003 =
// 13807, which is "B13807".
std::string NameOf(int i) {
  std::string name(1, char('A' + i % 26));
  name += std::to_string(i * 7919 % 100003);
  return name;
}

// The static initialiser creates, fills and reads back the table only on the first call. A failure
// at any step goes to bench::Fail.
TTable& Table() {
  static TTable table = [] {
    TTable t;
    t.Session = ZrvCreateSession(nullptr);
    const std::string path = bench::BenchFiles().File("filter");
    if (ZrvCreateDatabase(t.Session, ZRV_DATABASE_DIRECTORY, path.c_str(), 0, 0, nullptr) < 0 ||
        ZrvOpenDatabase(t.Session, path.c_str(), nullptr, nullptr, 0) < 0)
      bench::Fail("database");
    const ZrvColumnDescriptor columns[] = {Column("Amount", ZRV_KIND_FLOAT, 2),
                                           Column("Name", ZRV_KIND_STRING, 24),
                                           Column("Qty", ZRV_KIND_INTEGER, 0)};
    ZrvTableDescription description{};
    std::strcpy(description.FileName, "orders");
    description.Level = 5;
    ZrvTableSpecLists lists{};
    lists.Columns = columns;
    lists.ColumnCount = 3;
    if (ZrvCreateTable(t.Session, &description, nullptr, &lists) < 0) bench::Fail("table");
    t.Relation = ZrvOpenTable(t.Session, u"orders", nullptr, ZRV_RIGHTS_ALL, 0, 0);
    const ZrvCursor cursor = ZrvOpenCursor(t.Relation, "orders");
    // Field values are passed as text. Amount takes i % 1000 (0..999), and Qty takes i % 17
    // (0..16).
    for (int i = 0; i < kRows; ++i) {
      ZrvInsert(cursor);
      ZrvSetFieldData(cursor, 1, std::to_string(i % 1000).c_str());
      ZrvSetFieldData(cursor, 2, NameOf(i).c_str());
      ZrvSetFieldData(cursor, 3, std::to_string(i % 17).c_str());
      if (ZrvAppend(cursor) < 0) bench::Fail("append");
    }
    // Records are numbered from 1 and read through the relation object. Each goes into an image
    // sized RecordBufferSize and stored at index n - 1.
    TZrvRelation& relation = *ZrvApi().RelationObject(t.Relation);
    t.Images.resize(kRows);
    for (int n = 1; n <= kRows; ++n) {
      t.Images[size_t(n - 1)].resize(size_t(relation.RecordBufferSize()));
      if (relation.ReadRecord(n, t.Images[size_t(n - 1)].data()) < 0) bench::Fail("read");
    }
    return t;
  }();
  return table;
}

void BM_ZarvoCondition(benchmark::State& state) {
  TTable& t = Table();
  TZrvRelation& relation = *ZrvApi().RelationObject(t.Relation);
  TZrvZplCondition condition(relation, u"Amount > 500 and Name like 'A*'");
  int64_t matches = 0, rows = 0;
  // This evaluation runs before the allocation count is taken. Any allocations the machine makes
  // on first use are therefore not charged to the per-record figure.
  condition.Evaluate(relation, t.Images[0].data()); // the machine's first values
  const int64_t before = bench::AllocationCount();
  for (auto _ : state)
    for (const auto& image : t.Images) {
      // Only tvTrue counts as a match, and any other truth value counts as no match.
      matches += condition.Evaluate(relation, image.data()) == TZrvTruth::tvTrue;
      ++rows;
    }
  state.counters["allocations_per_record"] =
      double(bench::AllocationCount() - before) / double(rows);
  // matches is summed over all iterations, so dividing by the iteration count gives the matches in
  // one pass over the rows.
  state.counters["matches"] = double(matches) / double(state.iterations());
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ZarvoCondition)->Unit(benchmark::kMillisecond);

void BM_ZarvoCalculation(benchmark::State& state) {
  TTable& t = Table();
  TZrvRelation& relation = *ZrvApi().RelationObject(t.Relation);
  TZrvZplCalculation calculation(relation, u"Name + ' x' + (Amount * Qty as String)");
  TZrvVariant value;
  int64_t rows = 0;
  // A full untimed pass lets the result value grow to its longest text before counting starts, so
  // later evaluations can reuse its buffer.
  for (const auto& image : t.Images) // values reach their longest text once
    calculation.Evaluate(relation, image.data(), value);
  const int64_t before = bench::AllocationCount();
  for (auto _ : state)
    for (const auto& image : t.Images) {
      calculation.Evaluate(relation, image.data(), value);
      ++rows;
    }
  state.counters["allocations_per_record"] =
      double(bench::AllocationCount() - before) / double(rows);
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ZarvoCalculation)->Unit(benchmark::kMillisecond);

void BM_ZarvoArithmetic(benchmark::State& state) {
  TTable& t = Table();
  TZrvRelation& relation = *ZrvApi().RelationObject(t.Relation);
  // The expression is pure arithmetic with no text, so a single warm-up evaluation comes before
  // counting.
  TZrvZplCalculation calculation(relation, u"Amount * Qty + 1.5");
  TZrvVariant value;
  int64_t rows = 0;
  calculation.Evaluate(relation, t.Images[0].data(), value);
  const int64_t before = bench::AllocationCount();
  for (auto _ : state)
    for (const auto& image : t.Images) {
      calculation.Evaluate(relation, image.data(), value);
      ++rows;
    }
  state.counters["allocations_per_record"] =
      double(bench::AllocationCount() - before) / double(rows);
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ZarvoArithmetic)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zarvo

BENCHMARK_MAIN();
