// The grid's inner loop: turning the cells of stored rows into display text.
// ZarvoDB renders 1000 record images of eight columns (Integer, String(30),
// Float(2), Date, DateTime, Boolean, LargeInt, WideString(20)) with the
// caller-buffer display text; SQLite steps through the same rows of an
// in-memory table and asks for every cell as UTF-16 text. A second pair reads
// the same cells as typed values (GetInteger / sqlite3_column_int64, ...).
// Items are cells.
#include "engine/ZrvRelation.h"
#include "engine/ZrvTypes.h"
#include "tests/support/MemoryRelation.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using namespace zarvo;

// With 1000 rows and 8 columns, each iteration handles 8000 cells, the figure that SetRate
// reports.
constexpr int kRows = 1000;
constexpr int kColumns = 8;

// One row's values in plain C++ types. SampleRow makes it and both engines are filled from it, so
// their cells match.
struct TSample {
  int32_t Number;
  std::string Name;
  double Price;
  int Year, Month, Day;
  int32_t Milliseconds;
  bool Flag;
  int64_t Large;
  std::u16string Wide;
};

// Example, i = 5: Number -2965, Name "Customer number 5", Price 6.255, date 1995-06-06, 39595 ms,
// Flag false (5 % 3 = 2), Large 5,000,000,035, Wide "Straße F". The millisecond value stays below
// 86,400,000, one day. Large exceeds the int32 range from i = 3 onward.
TSample SampleRow(int i) {
  return {i * 7 - 3000,
          "Customer number " + std::to_string(i),
          i * 1.25 + 0.005,
          1990 + i % 30,
          1 + i % 12,
          1 + i % 28,
          (i * 7919) % 86'400'000,
          i % 3 == 0,
          int64_t(i) * 1'000'000'007,
          u"Stra\u00DFe " + std::u16string(1, char16_t(u'A' + i % 26))};
}

class TRows {
public:
  // The record buffer is reused, with InitRecord before each row. The Put column numbers 1..8
  // follow the order of Columns(). The insert's return value is not checked.
  TRows() : FTable("Bench", 4, Columns()) {
    std::vector<uint8_t> record(size_t(FTable.GetRecordSize()));
    for (int i = 0; i < kRows; ++i) {
      const TSample s = SampleRow(i);
      FTable.InitRecord(record.data());
      FTable.PutInteger(record.data(), 1, s.Number);
      FTable.PutString(record.data(), 2, s.Name);
      FTable.PutFloat(record.data(), 3, s.Price);
      FTable.PutDate(record.data(), 4, PackDate(s.Year, s.Month, s.Day));
      FTable.PutTimeStamp(record.data(), 5, {PackDate(s.Year, s.Month, s.Day), s.Milliseconds});
      FTable.PutBoolean(record.data(), 6, s.Flag);
      FTable.PutInteger(record.data(), 7, s.Large);
      FTable.PutWideString(record.data(), 8, s.Wide);
      FTable.InsertRecord(record.data(), nullptr);
    }
  }

  test::TMemoryRelation& Table() { return FTable; }
  // Maps a 0-based row index to 1-based record number i + 1.
  const uint8_t* Row(int i) { return FTable.Row(i + 1).data(); }

private:
  // The order here sets the column numbers that the Put and Get calls use, and it matches the
  // column order of the SQLite table.
  static TZrvColumnDefs Columns() {
    TZrvColumnDefs defs;
    defs.Add(MakeColumnDef("Number", TZrvColumnKind::Integer, 0, 4));
    defs.Add(MakeColumnDef("Name", TZrvColumnKind::String, 30, 4));
    defs.Add(MakeColumnDef("Price", TZrvColumnKind::Float, 2, 4));
    defs.Add(MakeColumnDef("Day", TZrvColumnKind::Date, 0, 4));
    defs.Add(MakeColumnDef("Stamp", TZrvColumnKind::DateTime, 0, 4));
    defs.Add(MakeColumnDef("Flag", TZrvColumnKind::Boolean, 0, 4));
    defs.Add(MakeColumnDef("Large", TZrvColumnKind::LargeInt, 0, 4));
    defs.Add(MakeColumnDef("Wide", TZrvColumnKind::WideString, 20, 4));
    return defs;
  }

  test::TMemoryRelation FTable;
};

// Built on first use and shared by both relation benchmarks. They call it before their timed
// loops, so filling is not timed.
TRows& Rows() {
  static TRows rows;
  return rows;
}

// An in-memory database, built once. The dates and time stamps are stored as text from the session
// formatting, joined by a space. SQLITE_TRANSIENT makes SQLite copy the strings, which are locals
// of each loop pass. The wide name is bound as UTF-16. No return codes are checked.
sqlite3* SqliteRows() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_exec(d,
                 "CREATE TABLE t(number INTEGER, name TEXT, price REAL, day TEXT, stamp TEXT, "
                 "flag INTEGER, large INTEGER, wide TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
      const TSample s = SampleRow(i);
      const std::string day = SessionDateText(PackDate(s.Year, s.Month, s.Day));
      const std::string stamp =
          day + " " + SessionTimeText(MillisecondsToTimeUnits(s.Milliseconds), 4);
      sqlite3_bind_int(insert, 1, s.Number);
      sqlite3_bind_text(insert, 2, s.Name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, s.Price);
      sqlite3_bind_text(insert, 4, day.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, stamp.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 6, s.Flag);
      sqlite3_bind_int64(insert, 7, s.Large);
      sqlite3_bind_text16(insert, 8, s.Wide.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    return d;
  }();
  return db;
}

void SetRate(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows * kColumns);
}

// The text buffer is on the stack and is reused for every cell. The returned sizes are summed into
// total so the calls cannot be dropped. Columns run 1..8.
void BM_ZrvDisplayText(benchmark::State& state) {
  TRows& rows = Rows();
  char16_t text[TZrvRelation::kDisplayTextSize];
  for (auto _ : state) {
    size_t total = 0;
    for (int r = 0; r < kRows; ++r)
      for (int c = 1; c <= kColumns; ++c)
        total += rows.Table().DisplayText(rows.Row(r), c, text, TZrvRelation::kDisplayTextSize);
    benchmark::DoNotOptimize(total);
  }
  SetRate(state);
}
BENCHMARK(BM_ZrvDisplayText);

// SQLite columns are 0-based. Calling column_text16 first makes SQLite produce the UTF-16 text,
// which column_bytes16 then measures. The reset after a full pass lets the next iteration start
// from the first row.
void BM_SqliteColumnText16(benchmark::State& state) {
  sqlite3* db = SqliteRows();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &select, nullptr);
  for (auto _ : state) {
    size_t total = 0;
    while (sqlite3_step(select) == SQLITE_ROW)
      for (int c = 0; c < kColumns; ++c) {
        benchmark::DoNotOptimize(sqlite3_column_text16(select, c));
        total += size_t(sqlite3_column_bytes16(select, c));
      }
    sqlite3_reset(select);
    benchmark::DoNotOptimize(total);
  }
  sqlite3_finalize(select);
  SetRate(state);
}
BENCHMARK(BM_SqliteColumnText16);

// The name and wide strings are declared outside the loops, so their buffers are reused from row
// to row. Every value feeds sum to keep the reads.
void BM_ZrvTypedRead(benchmark::State& state) {
  TRows& rows = Rows();
  TZrvRelation& table = rows.Table();
  std::u16string wide;
  std::string name;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int r = 0; r < kRows; ++r) {
      const uint8_t* row = rows.Row(r);
      int64_t i = 0, large = 0;
      double price = 0;
      int32_t day = 0;
      TZrvTimeStamp stamp;
      bool flag = false;
      table.GetInteger(row, 1, i);
      table.GetString(row, 2, name);
      table.GetFloat(row, 3, price);
      table.GetDate(row, 4, day);
      table.GetTimeStamp(row, 5, stamp);
      table.GetBoolean(row, 6, flag);
      table.GetInteger(row, 7, large);
      table.GetWideString(row, 8, wide);
      sum +=
          i + int64_t(price) + day + stamp.Time + flag + large + int64_t(name.size() + wide.size());
    }
    benchmark::DoNotOptimize(sum);
  }
  SetRate(state);
}
BENCHMARK(BM_ZrvTypedRead);

// The text columns are touched only through their byte counts, and the wide column through
// column_bytes16.
void BM_SqliteTypedRead(benchmark::State& state) {
  sqlite3* db = SqliteRows();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &select, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int64(select, 0);
      sum += sqlite3_column_bytes(select, 1);
      sum += int64_t(sqlite3_column_double(select, 2));
      sum += sqlite3_column_bytes(select, 3);
      sum += sqlite3_column_bytes(select, 4);
      sum += sqlite3_column_int(select, 5);
      sum += sqlite3_column_int64(select, 6);
      sum += sqlite3_column_bytes16(select, 7);
    }
    sqlite3_reset(select);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
  SetRate(state);
}
BENCHMARK(BM_SqliteTypedRead);

} // namespace

BENCHMARK_MAIN();
