// Helpers shared by the benchmark programs in bench/: a temporary directory
// with an operating-system file system on it, a small SQLite wrapper with the
// settings every comparison uses, a console reporter that keeps each run's
// figures for the ratios a program prints at the end, and the exit path for a
// setup that failed.
//
// Heap allocations are counted by a separate object (AllocationCounter.h),
// linked only into the programs that report allocations, so that the others
// keep the library's own operator new.
//
// Thread-safety: none; benchmark programs set up and report on one thread.
#pragma once

#include "util/qvOSFileSystem.h"
#include "util/qvTempDirectory.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::bench {

// Prints "benchmark setup failed: <what>" to standard error and exits with 1.
[[noreturn]] void Fail(std::string_view what);

// A fresh temporary directory (removed with its files at exit of scope) and
// an operating-system file system rooted in it.
struct TBenchFiles {
  std::unique_ptr<TqvTempDirectory> Dir;
  std::unique_ptr<TqvOSFileSystem> Fs;
  std::string File(std::string_view name) const { return Dir->File(name); }
};

// The program's directory, made on the first call with `prefix` (later
// prefixes are ignored). Fails the program when it cannot be made.
TBenchFiles& BenchFiles(std::string_view prefix = "zarvo-bench-");

// One SQLite connection. Every failure of Exec or Prepare fails the program
// with SQLite's message; the connection closes with the object.
class TSqlite {
public:
  // Opens (with `fresh`: first deletes) the database file at `path`.
  TSqlite(const std::string& path, bool fresh);
  ~TSqlite();
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  sqlite3* Db() const noexcept { return FDb; }
  void Exec(const char* sql);
  // A prepared statement the caller finalizes.
  sqlite3_stmt* Prepare(const char* sql);
  // The page-manager-sized cache (40 MB) and `synchronous` as given ("OFF",
  // "FULL"); `journal` is the journal mode ("OFF", "DELETE", ...).
  void Configure(const char* synchronous, const char* journal = nullptr);

private:
  sqlite3* FDb = nullptr;
};

// Figures of one benchmark: the median of repetitions when the program ran
// several, else the single run.
struct TRunFigures {
  double RealTime = 0;       // per iteration, in the benchmark's unit
  double CpuTime = 0;        // per iteration, in the benchmark's unit
  double ItemsPerSecond = 0; // 0 when the benchmark sets no items
};

// The console reporter plus a table of figures by run name, for the ratios
// a program prints after the runs.
class TBenchReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override;
  // By full run name ("BM_X/512/iterations:3") or, failing that, by function
  // name ("BM_X"); nullptr when the benchmark did not run.
  const TRunFigures* Find(std::string_view name) const;
  // Items per second of `name`, 0 when absent.
  double Rate(std::string_view name) const;

private:
  std::map<std::string, TRunFigures, std::less<>> FByRun;
  std::map<std::string, TRunFigures, std::less<>> FByFunction;
};

// Initialises Google Benchmark, runs the selected benchmarks with `reporter`
// and calls `printRatios` afterwards. Returns the program's exit code.
template <class TPrint>
int RunBenchmarks(int argc, char** argv, TBenchReporter& reporter, TPrint printRatios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios();
  benchmark::Shutdown();
  return 0;
}

} // namespace zarvo::bench
