// Data file benchmarks: reading every record of a table of 1,000,000
// records (Id, Name, Price, Day, Qty; 41 bytes a record) from an
// operating-system file through the page cache.
//
// 1. Unencrypted, AES and Blowfish tables: records per second of ReadRecord
//    (plus one integer taken from each record), and heap allocations per
//    record after a first untimed pass (counted by the replaced operator new
//    below; must be 0). The table is larger than the 40 MB page cache, so
//    every pass also reloads tiles.
// 2. libcrypto's own CBC over one record-sized buffer (IV restarted per
//    buffer, whole blocks only) and over one buffer of all records at once:
//    the price of the cipher itself beside the price of a record read.
// 3. SQLite reading the same rows: a full scan of a table with the same
//    columns through a prepared statement, every column fetched.
// Ratios are printed at the end.
//
// Run: build/release/bench/bench_data_file
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "bench/support/AllocationCounter.h"
#include "bench/support/BenchSupport.h"
#include "engine/ZrvDataFile.h"
#include "engine/ZrvDateTime.h"
#include "engine/ZrvRecordFields.h"
#include "engine/ZrvTypes.h"
#include "util/qvCodePage.h"
#include "util/qvOSFileSystem.h"
#include "util/qvTempDirectory.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

constexpr int32_t kRecords = 1000000;
constexpr std::u16string_view kPassword = u"benchmark password";

// The shared temporary directory and what the tables made in it look like.
struct TBenchFiles {
  TqvTempDirectory* Dir = nullptr;
  TqvOSFileSystem* Fs = nullptr;
  int32_t RecordSize = 0;
  int32_t QtyOffset = 0;
};

using bench::Fail;

void MakeTable(TBenchFiles& files, const std::string& name, uint8_t kind) {
  TZrvPageManager manager;
  TZrvClientStorage storage(manager, 1, *files.Fs);
  TZrvDataFile1 file(storage, name);
  file.SetLevel(4);
  file.SetProtectionKind(kind);
  file.SetPassword(kind == 1 ? std::u16string_view() : kPassword);
  file.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
  file.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 20, 0);
  file.AddColumn(u"Price", TZrvColumnKind::Float, u"", u"", 2, 0);
  file.AddColumn(u"Day", TZrvColumnKind::Date, u"", u"", 0, 0);
  file.AddColumn(u"Qty", TZrvColumnKind::Integer, u"", u"", 0, 0);
  TZrvNamedDefs<TZrvCandidateKeyDef> keys;
  TZrvNamedDefs<TZrvForeignKeyDef> foreignKeys;
  if (file.Create(keys, foreignKeys) != 0) Fail("create");
  files.RecordSize = file.RecordSize();
  files.QtyOffset = file.ColumnDefinition(5).Offset;
  std::vector<uint8_t> record(size_t(file.RecordSize()));
  for (int32_t i = 1; i <= kRecords; ++i) {
    std::fill(record.begin(), record.end(), 0);
    const TTableDefinition& c = file.Columns();
    SetFieldValue(c[0], 4, record, TZrvVariant::Integer(i));
    SetFieldValue(c[1], 4, record, TZrvVariant::Text(AnsiToWide("Name " + std::to_string(i))));
    SetFieldValue(c[2], 4, record, TZrvVariant::Float(i * 0.5));
    TZrvVariant day;
    day.SetDate(DateToDayNumber(PackDate(2000 + i % 25, 1 + i % 12, 1 + i % 28)));
    SetFieldValue(c[3], 4, record, day);
    SetFieldValue(c[4], 4, record, TZrvVariant::Integer(i % 1000));
    if (file.AppendRecord(record) != i) Fail("append");
  }
  if (file.Close() != 0) Fail("close");
}

void MakeSqlite(TBenchFiles& files) {
  sqlite3* db = nullptr;
  if (sqlite3_open(files.Dir->File("t.sqlite").c_str(), &db) != SQLITE_OK) Fail("sqlite open");
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE t(Id INTEGER PRIMARY KEY, Name TEXT, Price REAL, Day INTEGER, "
               "Qty INTEGER); BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &insert, nullptr);
  for (int32_t i = 1; i <= kRecords; ++i) {
    const std::string name = "Name " + std::to_string(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, i * 0.5);
    sqlite3_bind_int(insert, 4, PackDate(2000 + i % 25, 1 + i % 12, 1 + i % 28));
    sqlite3_bind_int(insert, 5, i % 1000);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) Fail("sqlite commit");
  sqlite3_close(db);
}

TBenchFiles& Files() {
  static TBenchFiles files = [] {
    TBenchFiles made;
    made.Dir = bench::BenchFiles("zarvo-bench-").Dir.get();
    made.Fs = bench::BenchFiles().Fs.get();
    MakeTable(made, "plain.dat", 1);
    MakeTable(made, "aes.dat", 6);
    MakeTable(made, "blowfish.dat", 5);
    MakeSqlite(made);
    return made;
  }();
  return files;
}

void ReadAll(benchmark::State& state, const char* name, uint8_t kind) {
  TBenchFiles& files = Files();
  TZrvPageManager manager; // the default 40 MB cache, less than the table
  TZrvClientStorage storage(manager, 1, *files.Fs);
  TZrvDataFile1 file(storage, name);
  file.SetPassword(kind == 1 ? std::u16string_view() : kPassword);
  TZrvNamedDefs<TZrvCandidateKeyDef> keys;
  TZrvNamedDefs<TZrvForeignKeyDef> foreignKeys;
  file.Open(false, true, keys, foreignKeys);
  std::vector<uint8_t> record(size_t(file.RecordSize()));
  const int32_t count = file.GetRecordCount();
  const size_t qty = size_t(files.QtyOffset);
  // One untimed pass fills the page cache and its free lists first.
  for (int32_t n = 1; n <= count; ++n)
    file.ReadRecord(n, record);
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = bench::AllocationCount();
    int64_t sum = 0;
    for (int32_t n = 1; n <= count; ++n) {
      if (file.ReadRecord(n, record) != 0) {
        state.SkipWithError("read failed");
        break;
      }
      sum += int32_t(uint32_t(record[qty]) | (uint32_t(record[qty + 1]) << 8) |
                     (uint32_t(record[qty + 2]) << 16) | (uint32_t(record[qty + 3]) << 24));
    }
    benchmark::DoNotOptimize(sum);
    allocations += bench::AllocationCount() - before;
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["allocations_per_record"] =
      double(allocations) / double(state.iterations() * int64_t(count));
  file.Close();
}

void BM_DataFileReadAll_Plain(benchmark::State& s) {
  ReadAll(s, "plain.dat", 1);
}
void BM_DataFileReadAll_Aes(benchmark::State& s) {
  ReadAll(s, "aes.dat", 6);
}
void BM_DataFileReadAll_Blowfish(benchmark::State& s) {
  ReadAll(s, "blowfish.dat", 5);
}
BENCHMARK(BM_DataFileReadAll_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataFileReadAll_Aes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataFileReadAll_Blowfish)->Unit(benchmark::kMillisecond);

// libcrypto CBC decryption. Argument 0: one record-sized buffer per call with
// the IV restarted (whole blocks of it); 1: all records' bytes as one buffer.
void OpenSslCbc(benchmark::State& state, bool aes) {
  const size_t recordSize = size_t(Files().RecordSize);
  const bool whole = state.range(0) == 1;
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const size_t block = aes ? 16 : 8;
  const size_t length = whole ? recordSize * kRecords / block * block : recordSize / block * block;
  std::vector<uint8_t> data(whole ? length : recordSize, 0x5A);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  uint8_t iv[16] = {};
  BF_KEY bf;
  if (aes) {
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  } else {
    BF_set_key(&bf, 16, key);
  }
  for (auto _ : state) {
    const int rounds = whole ? 1 : kRecords;
    for (int r = 0; r < rounds; ++r) {
      if (aes) {
        int written = 0;
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv);
        EVP_DecryptUpdate(ctx.get(), data.data(), &written, data.data(), int(length));
      } else {
        uint8_t chain[8] = {};
        BF_cbc_encrypt(data.data(), data.data(), long(length), &bf, chain, BF_DECRYPT);
      }
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_OpenSslAesCbc(benchmark::State& s) {
  OpenSslCbc(s, true);
}
void BM_OpenSslBlowfishCbc(benchmark::State& s) {
  OpenSslCbc(s, false);
}
BENCHMARK(BM_OpenSslAesCbc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslBlowfishCbc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SqliteScan(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(Files().Dir->File("t.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    state.SkipWithError("sqlite open");
    return;
  }
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT Id, Name, Price, Day, Qty FROM t", -1, &scan, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      sum += sqlite3_column_int(scan, 0);
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(scan, 2));
      sum += sqlite3_column_int(scan, 3) + sqlite3_column_int(scan, 4);
      ++rows;
    }
    sqlite3_reset(scan);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(rows);
  sqlite3_finalize(scan);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteScan)->Unit(benchmark::kMillisecond);

void PrintRatios(const bench::TBenchReporter& reporter) {
  const double plain = reporter.Rate("BM_DataFileReadAll_Plain");
  const double sqlite = reporter.Rate("BM_SqliteScan");
  if (plain > 0) std::printf("unencrypted: %.2f million records/s\n", plain / 1e6);
  if (plain > 0 && sqlite > 0)
    std::printf("data file reads %.2f times as many records per second as the SQLite scan\n",
                plain / sqlite);
  for (const char* cipher : {"Aes", "Blowfish"}) {
    const double table = reporter.Rate(std::string("BM_DataFileReadAll_") + cipher);
    const double single = reporter.Rate(std::string("BM_OpenSsl") + cipher + "Cbc/0");
    if (table > 0 && single > 0)
      std::printf("%s: %.2f million records/s; libcrypto CBC alone over a record: %.2f million/s\n",
                  cipher, table / 1e6, single / 1e6);
  }
}

} // namespace
} // namespace zarvo

int main(int argc, char** argv) {
  zarvo::Files();
  zarvo::bench::TBenchReporter reporter;
  return zarvo::bench::RunBenchmarks(argc, argv, reporter, [&] { zarvo::PrintRatios(reporter); });
}
