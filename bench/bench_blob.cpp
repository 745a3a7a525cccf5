// Blob file benchmarks: one 50 MB value written and read back.
//
// 1. The blob file (block sizes 512 and 4096; unencrypted, fast cipher, AES)
//    writing the value from the caller's buffer and flushing it to the
//    operating system, and reading it back into the caller's buffer.
// 2. The same bytes with plain pwrite / pread, in block-sized pieces and in
//    1 MB pieces.
// 3. SQLite storing the same bytes as a BLOB in one row (one transaction,
//    synchronous=OFF, like the others nothing is synced) and reading it back
//    with SELECT.
// Everything writes to files in one temporary directory and reads from the
// operating system's cache. Memory: the blob file itself holds two block
// buffers whatever the value's size; cache_MB is its page cache at the end
// of the operation, which keeps the changed pages until the flush and
// otherwise trims itself to 40 MB. SQLite's heap_MB is the heap in use at the
// end of the operation beyond what was in use before it. The last line gives
// the peak resident size of the whole run. At the end the blob
// file's throughput is printed as a fraction of plain 1 MB pread/pwrite.
//
// Run: build/release/bench/bench_blob
#include "bench/support/BenchSupport.h"
#include "engine/blob/ZrvBlobFile.h"
#include "storage/ZrvDCPEncryption.h"
#include "storage/ZrvFastEncryption.h"
#include "storage/ZrvNoEncryption.h"
#include "util/qvOSFileSystem.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace zarvo {
namespace {

constexpr int64_t kValueSize = 50 << 20;

struct TBenchState {
  TqvTempDirectory* Dir = nullptr;
  TqvOSFileSystem* Fs = nullptr;
  std::vector<uint8_t> Value;
  std::vector<uint8_t> Target;
};

TBenchState& State() {
  static TBenchState state = [] {
    TBenchState made;
    made.Dir = bench::BenchFiles("zarvo-bench-blob-").Dir.get();
    made.Fs = bench::BenchFiles().Fs.get();
    made.Value.resize(size_t(kValueSize));
    uint32_t x = 12345;
    for (uint8_t& b : made.Value) {
      x = x * 1103515245u + 12345u;
      b = uint8_t(x >> 16);
    }
    made.Target.resize(size_t(kValueSize));
    return made;
  }();
  return state;
}

int64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return int64_t(info.uordblks + info.hblkhd);
}

std::unique_ptr<TZrvEncryption> Cipher(int64_t kind) {
  switch (kind) {
  case 1:
    return std::make_unique<TZrvFastEncryption>(PasswordHash(u"bench"));
  case 2:
    return std::make_unique<TZrvRijndaelEncryption>(u"bench");
  default:
    return std::make_unique<TZrvNoEncryption>();
  }
}

const char* CipherLabel(int64_t kind) {
  return kind == 1 ? "fast" : kind == 2 ? "AES" : "plain";
}

// Args: block size, cipher (0 none, 1 fast, 2 AES).
void BM_BlobWrite(benchmark::State& state) {
  TBenchState& s = State();
  const auto encryption = Cipher(state.range(1));
  TZrvPageManager manager;
  TZrvBlobFile file(manager, 1, *s.Fs, "bench.blb", *encryption, 5);
  file.SetBlockSize(int32_t(state.range(0)));
  file.CreateBlockFile();
  int64_t cache = 0;
  for (auto _ : state) {
    state.PauseTiming();
    file.ResetBlockFile();
    file.FlushBlockFile();
    state.ResumeTiming();
    benchmark::DoNotOptimize(file.WriteValue(0, s.Value));
    cache = manager.CacheSize();
    file.FlushBlockFile();
  }
  file.CloseBlockFile();
  state.SetBytesProcessed(state.iterations() * kValueSize);
  state.counters["cache_MB"] = double(cache) / (1 << 20);
  state.SetLabel(CipherLabel(state.range(1)));
}
BENCHMARK(BM_BlobWrite)
    ->Args({512, 0})
    ->Args({4096, 0})
    ->Args({512, 1})
    ->Args({512, 2})
    ->Unit(benchmark::kMillisecond);

void BM_BlobRead(benchmark::State& state) {
  TBenchState& s = State();
  const auto encryption = Cipher(state.range(1));
  TZrvPageManager manager;
  TZrvBlobFile file(manager, 1, *s.Fs, "bench.blb", *encryption, 5);
  file.SetBlockSize(int32_t(state.range(0)));
  file.CreateBlockFile();
  const int32_t address = file.WriteValue(0, s.Value);
  file.CloseBlockFile();
  file.OpenBlockFile(true, true);
  for (auto _ : state) {
    const int32_t length = file.ValueLength(address);
    const size_t read = file.ReadRange(address, 0, std::span(s.Target.data(), size_t(length)));
    if (read != size_t(kValueSize)) state.SkipWithError("short read");
    benchmark::ClobberMemory();
  }
  if (s.Target != s.Value) state.SkipWithError("the value read differs");
  state.SetBytesProcessed(state.iterations() * kValueSize);
  state.counters["cache_MB"] = double(manager.CacheSize()) / (1 << 20);
  file.CloseBlockFile();
  state.SetLabel(CipherLabel(state.range(1)));
}
BENCHMARK(BM_BlobRead)
    ->Args({512, 0})
    ->Args({4096, 0})
    ->Args({512, 1})
    ->Args({512, 2})
    ->Unit(benchmark::kMillisecond);

// Arg: piece size.
void BM_PlainWrite(benchmark::State& state) {
  TBenchState& s = State();
  const size_t piece = size_t(state.range(0));
  const std::string path = s.Dir->File("plain.dat");
  for (auto _ : state) {
    // Cutting the old file off is not timed, as for the blob file.
    state.PauseTiming();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    state.ResumeTiming();
    for (size_t at = 0; at < s.Value.size(); at += piece) {
      const size_t count = std::min(piece, s.Value.size() - at);
      if (::pwrite(fd, s.Value.data() + at, count, off_t(at)) != ssize_t(count)) {
        state.SkipWithError("short write");
        break;
      }
    }
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kValueSize);
}
BENCHMARK(BM_PlainWrite)->Arg(512)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  TBenchState& s = State();
  const size_t piece = size_t(state.range(0));
  const std::string path = s.Dir->File("plain.dat");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    for (size_t at = 0; at < s.Target.size(); at += piece) {
      const size_t count = std::min(piece, s.Target.size() - at);
      if (::pread(fd, s.Target.data() + at, count, off_t(at)) != ssize_t(count)) {
        state.SkipWithError("short read");
        break;
      }
    }
    benchmark::ClobberMemory();
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * kValueSize);
}
BENCHMARK(BM_PlainRead)->Arg(512)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA synchronous=OFF;"
               "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, b BLOB);",
               nullptr, nullptr, nullptr);
  return db;
}

void BM_SqliteWrite(benchmark::State& state) {
  TBenchState& s = State();
  sqlite3* db = OpenSqlite(s.Dir->File("bench.sqlite"));
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t(id, b) VALUES(1, ?)", -1, &insert, nullptr);
  int64_t heap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_exec(db, "DELETE FROM t; VACUUM;", nullptr, nullptr, nullptr);
    const int64_t before = HeapInUse();
    state.ResumeTiming();
    sqlite3_bind_blob64(insert, 1, s.Value.data(), sqlite3_uint64(s.Value.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    heap = HeapInUse() - before;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetBytesProcessed(state.iterations() * kValueSize);
  state.counters["heap_MB"] = double(heap) / (1 << 20);
}
BENCHMARK(BM_SqliteWrite)->Unit(benchmark::kMillisecond);

void BM_SqliteRead(benchmark::State& state) {
  TBenchState& s = State();
  sqlite3* db = OpenSqlite(s.Dir->File("bench.sqlite"));
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT b FROM t WHERE id = 1", -1, &select, nullptr);
  int64_t heap = 0;
  for (auto _ : state) {
    const int64_t before = HeapInUse();
    if (sqlite3_step(select) != SQLITE_ROW) {
      state.SkipWithError("no row (run BM_SqliteWrite first)");
      break;
    }
    const void* blob = sqlite3_column_blob(select, 0);
    const size_t length = size_t(sqlite3_column_bytes(select, 0));
    std::memcpy(s.Target.data(), blob, std::min(length, s.Target.size()));
    heap = HeapInUse() - before;
    sqlite3_reset(select);
    benchmark::ClobberMemory();
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  if (s.Target != s.Value) state.SkipWithError("the value read differs");
  state.SetBytesProcessed(state.iterations() * kValueSize);
  state.counters["heap_MB"] = double(heap) / (1 << 20);
}
BENCHMARK(BM_SqliteRead)->Unit(benchmark::kMillisecond);

void PrintRatios(const bench::TBenchReporter& reporter) {
  const char* pairs[][2] = {
      {"BM_BlobWrite/512/0", "BM_PlainWrite/1048576"},
      {"BM_BlobWrite/4096/0", "BM_PlainWrite/1048576"},
      {"BM_SqliteWrite", "BM_PlainWrite/1048576"},
      {"BM_BlobRead/512/0", "BM_PlainRead/1048576"},
      {"BM_BlobRead/4096/0", "BM_PlainRead/1048576"},
      {"BM_SqliteRead", "BM_PlainRead/1048576"},
  };
  for (const auto& [subject, plain] : pairs) {
    const bench::TRunFigures* a = reporter.Find(subject);
    const bench::TRunFigures* b = reporter.Find(plain);
    if (a == nullptr || b == nullptr) continue;
    std::printf("%-22s at %.2f of the throughput of %s\n", subject, b->RealTime / a->RealTime,
                plain);
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident size of the run: %.1f MB (the value and the read buffer: %.1f MB)\n",
              double(usage.ru_maxrss) / 1024, 2.0 * double(kValueSize) / (1 << 20));
}

} // namespace
} // namespace zarvo

int main(int argc, char** argv) {
  zarvo::State();
  zarvo::bench::TBenchReporter reporter;
  return zarvo::bench::RunBenchmarks(argc, argv, reporter, [&] { zarvo::PrintRatios(reporter); });
}
