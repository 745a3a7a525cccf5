// Page manager benchmarks.
//
// 1. The cost of a page-cache hit: a page handle loading a page whose tile is
//    in the pool (another tile than the one it holds, or the same tile), in
//    time and in heap allocations (counted by the replaced operator new
//    below; must be 0).
// 2. Sequential reads of an operating-system file four times the cache size
//    through the page manager, against plain pread of the same pages. Both
//    read from the operating system's cache after the first pass, so the
//    ratio shows the page manager's own cost. The ratio is printed at the end.
//
// Run: build/release/bench/bench_page_manager
#include "bench/support/AllocationCounter.h"
#include "bench/support/BenchSupport.h"
#include "storage/ZrvClientStorage.h"
#include "util/qvOSFileSystem.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace zarvo {
namespace {

constexpr int64_t kBigFileSize = 4 * kZrvCacheLimit;
constexpr int64_t kSmallFileTiles = 64;

bool WriteFile(TqvFileSystem& fs, const std::string& name, int64_t size) {
  const TqvHandle handle = fs.FileCreate(name);
  if (handle < 0) return false;
  std::vector<uint8_t> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = uint8_t(i * 31 + 7);
  bool ok = true;
  for (int64_t at = 0; at < size && ok; at += int64_t(chunk.size())) {
    const int64_t count = std::min<int64_t>(int64_t(chunk.size()), size - at);
    ok = fs.FileWrite(handle, chunk.data(), count, at) == count;
  }
  fs.FileClose(handle);
  return ok;
}

bench::TBenchFiles& Files() {
  static bench::TBenchFiles& files = [&]() -> bench::TBenchFiles& {
    bench::TBenchFiles& made = bench::BenchFiles("zarvo-bench-");
    if (!WriteFile(*made.Fs, "small.dat", kSmallFileTiles * TqvOSFileSystem::kPageSize) ||
        !WriteFile(*made.Fs, "big.dat", kBigFileSize))
      bench::Fail("cannot write the benchmark files");
    return made;
  }();
  return files;
}

// A handle moving between resident tiles: one lookup in the pool per load.
void BM_CacheHitOtherTile(benchmark::State& state) {
  TZrvPageManager manager;
  TZrvClientStorage client(manager, 1, *Files().Fs);
  client.SetPageSize(1024);
  client.OpenStorage("small.dat", false, true);
  auto page = client.NewPage();
  const int64_t pages = client.PageCount();
  for (int64_t n = 0; n < pages; n += 8)
    page->Load(n); // every tile resident
  const int64_t reads = manager.TileReads();
  int64_t n = 0;
  const int64_t allocations = bench::AllocationCount();
  for (auto _ : state) {
    page->Load(n);
    benchmark::DoNotOptimize(page->Data());
    n = (n + 9) % pages; // always another tile
  }
  state.counters["allocations_per_hit"] =
      double(bench::AllocationCount() - allocations) / double(state.iterations());
  state.counters["tile_reads"] = double(manager.TileReads() - reads);
}
BENCHMARK(BM_CacheHitOtherTile);

// A handle staying on its tile: no lookup, no lock.
void BM_CacheHitSameTile(benchmark::State& state) {
  TZrvPageManager manager;
  TZrvClientStorage client(manager, 1, *Files().Fs);
  client.SetPageSize(1024);
  client.OpenStorage("small.dat", false, true);
  auto page = client.NewPage();
  page->Load(0);
  int64_t n = 0;
  const int64_t allocations = bench::AllocationCount();
  for (auto _ : state) {
    page->Load(n);
    benchmark::DoNotOptimize(page->Data());
    n = (n + 1) & 7;
  }
  state.counters["allocations_per_hit"] =
      double(bench::AllocationCount() - allocations) / double(state.iterations());
}
BENCHMARK(BM_CacheHitSameTile);

void BM_SequentialPageManager(benchmark::State& state) {
  const int32_t pageSize = int32_t(state.range(0));
  TZrvPageManager manager; // the default 40 MB cache
  TZrvClientStorage client(manager, 1, *Files().Fs);
  client.SetPageSize(pageSize);
  client.OpenStorage("big.dat", false, true);
  auto page = client.NewPage();
  std::vector<uint8_t> buffer(static_cast<size_t>(pageSize));
  const int64_t pages = client.PageCount();
  for (auto _ : state) {
    for (int64_t n = 0; n < pages; ++n) {
      page->Load(n);
      page->ReadBytes(0, buffer.data(), pageSize);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * pages * pageSize);
  state.counters["cache_MB"] = double(manager.CacheSize()) / (1 << 20);
}
BENCHMARK(BM_SequentialPageManager)
    ->Arg(4096)
    ->Arg(8192)
    ->Arg(32768)
    ->Unit(benchmark::kMillisecond);

void BM_SequentialPread(benchmark::State& state) {
  const int32_t pageSize = int32_t(state.range(0));
  const int fd = ::open(Files().Dir->File("big.dat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open the file");
    return;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(pageSize));
  const int64_t pages = kBigFileSize / pageSize;
  for (auto _ : state) {
    for (int64_t n = 0; n < pages; ++n) {
      if (::pread(fd, buffer.data(), size_t(pageSize), off_t(n * pageSize)) != pageSize) {
        state.SkipWithError("short read");
        break;
      }
    }
    benchmark::ClobberMemory();
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * pages * pageSize);
}
BENCHMARK(BM_SequentialPread)->Arg(4096)->Arg(8192)->Arg(32768)->Unit(benchmark::kMillisecond);

// The throughput ratio of each page size.
void PrintRatios(const bench::TBenchReporter& reporter) {
  for (const char* size : {"4096", "8192", "32768"}) {
    const bench::TRunFigures* pager =
        reporter.Find(std::string("BM_SequentialPageManager/") + size);
    const bench::TRunFigures* plain = reporter.Find(std::string("BM_SequentialPread/") + size);
    if (pager == nullptr || plain == nullptr) continue;
    std::printf("sequential read, %5s-byte pages: page manager at %.2f of pread throughput\n", size,
                plain->RealTime / pager->RealTime);
  }
}

} // namespace
} // namespace zarvo

int main(int argc, char** argv) {
  zarvo::Files();
  zarvo::bench::TBenchReporter reporter;
  return zarvo::bench::RunBenchmarks(argc, argv, reporter, [&] { zarvo::PrintRatios(reporter); });
}
