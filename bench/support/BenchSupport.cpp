/*
 * Implements the shared benchmark helpers: the failure exit, one lazily made temporary directory
 * with its file system, a SQLite connection whose Exec and Prepare exit on error, and a console
 * reporter that records each run's figures before printing it. ReportRuns fills two maps in the
 * same pass, so Find and Rate can look a benchmark up by full run name or by function name once
 * the runs have been reported.
 */
#include "bench/support/BenchSupport.h"

#include <cstdio>
#include <cstdlib>

namespace zarvo::bench {

void Fail(std::string_view what) {
  std::fprintf(stderr, "benchmark setup failed: %.*s\n", int(what.size()), what.data());
  std::exit(1);
}

TBenchFiles& BenchFiles(std::string_view prefix) {
  // The function-local static means the lambda runs on the first call only, so the prefix of any
  // later call is ignored and the same directory lives until static destruction at program exit.
  static TBenchFiles files = [&] {
    TBenchFiles made;
    made.Dir = TqvTempDirectory::Create(prefix);
    if (!made.Dir) Fail("temporary directory");
    made.Fs = std::make_unique<TqvOSFileSystem>(made.Dir->Path());
    return made;
  }();
  return files;
}

TSqlite::TSqlite(const std::string& path, bool fresh) {
  if (fresh) std::remove(path.c_str());
  if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) Fail("sqlite open " + path);
}

TSqlite::~TSqlite() {
  sqlite3_close(FDb);
}

void TSqlite::Exec(const char* sql) {
  if (sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(FDb));
}

sqlite3_stmt* TSqlite::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(FDb, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(FDb));
  return statement;
}

void TSqlite::Configure(const char* synchronous, const char* journal) {
  Exec((std::string("PRAGMA synchronous=") + synchronous).c_str());
  Exec("PRAGMA cache_size=-40960"); // 40 MB, the page manager's cache
  if (journal != nullptr) Exec((std::string("PRAGMA journal_mode=") + journal).c_str());
}

void TBenchReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    // Only plain single runs and the median aggregate of repetitions are kept; mean and deviation
    // aggregates and the individual repetitions are skipped.
    const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (!single && !median) continue;
    TRunFigures figures;
    figures.RealTime = run.GetAdjustedRealTime();
    figures.CpuTime = run.GetAdjustedCPUTime();
    const auto items = run.counters.find("items_per_second");
    if (items != run.counters.end()) figures.ItemsPerSecond = items->second;
    // An aggregate's name carries "_median"; the figures belong to the run.
    FByRun[run.run_name.str()] = figures;
    // Several runs of one function overwrite each other here, so the last one reported wins.
    FByFunction[run.run_name.function_name] = figures;
  }
  ConsoleReporter::ReportRuns(runs);
}

const TRunFigures* TBenchReporter::Find(std::string_view name) const {
  if (const auto found = FByRun.find(name); found != FByRun.end()) return &found->second;
  if (const auto found = FByFunction.find(name); found != FByFunction.end()) return &found->second;
  return nullptr;
}

double TBenchReporter::Rate(std::string_view name) const {
  const TRunFigures* figures = Find(name);
  return figures == nullptr ? 0.0 : figures->ItemsPerSecond;
}

} // namespace zarvo::bench
