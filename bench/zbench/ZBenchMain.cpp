// zbench: the driver. Parses the options, prepares the base databases, runs
// every workload of every back end in a child process (three times, the back
// ends in alternating order), and reports medians as an aligned table and,
// with --csv, as CSV. With --check it compares what the back ends found and
// fails when they disagree (never on timings).
//
//   zbench [--rows N] [--reps N] [--lookups N] [--ranges N] [--seed N]
//          [--only TEXT[,TEXT...]] [--backend TEXT] [--csv FILE] [--dir DIR] [--check]
#include "bench/zbench/ZBench.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zbench {
namespace {

// Indexes into kBackendNames, kBackendDirs and each per-back-end array in main; bkZarvo is the
// reference for ratios and --check.
enum TBackend { bkZarvo = 0, bkSqliteFull = 1, bkSqliteOff = 2 };
constexpr int kBackends = 3;
const char* const kBackendNames[kBackends] = {"ZarvoDB", "SQLite FULL", "SQLite OFF"};
const char* const kBackendDirs[kBackends] = {"zarvo", "sqlite-full", "sqlite-off"};

// Load marks workloads that build a fresh database under <back end>/load on each run; the others
// read the base database prepared once.
struct TWorkloadInfo {
  TWorkload Workload;
  const char* Key;   // short name for --only and the CSV
  const char* Label; // table label
  const char* Unit;  // what the rate counts
  bool Load;
};

// This is the run and report order. --only matches Key substrings, so "W1" also picks every W10 to
// W15 entry.
const TWorkloadInfo kWorkloads[] = {
    {TWorkload::LoadNoIndex, "W1-noindex", "W1 bulk insert, no index", "rows", true},
    {TWorkload::LoadOneIndex, "W1-cust", "W1 bulk insert, index cust", "rows", true},
    {TWorkload::LoadTwoIndexes, "W1-cust-name", "W1 bulk insert, indexes cust+name", "rows", true},
    {TWorkload::LoadThenIndex, "W1-after", "W1 insert, then index cust+name", "rows", true},
    {TWorkload::LookupId, "W2-id", "W2 point lookups by id", "lookups", false},
    {TWorkload::LookupName, "W2-name", "W2 point lookups by name", "lookups", false},
    {TWorkload::LookupCode, "W2-code", "W2 lookups by 40-char code, 3 cols", "lookups", false},
    {TWorkload::RangeCust, "W3-range", "W3 range scans ~1% by cust", "rows", false},
    {TWorkload::ScanName, "W3-name-order", "W3 whole table in name order", "rows", false},
    {TWorkload::ScanSum, "W3-sum", "W3 whole table summing amount", "rows", false},
    {TWorkload::ColdOpen, "W10-open", "W10 cold open to first record", "opens", false},
    {TWorkload::ColdCount, "W10-count", "W10 record count (cold)", "rows", false},
    {TWorkload::ColdScan, "W10-scan", "W10 full scan (cold)", "rows", false},
    {TWorkload::FilterScan, "W11-filter", "W11 filtered full scan (count)", "rows", false},
    {TWorkload::FilterRange, "W11-range-filter", "W11 filter on an id range of 1001", "rows",
     false},
    {TWorkload::TransactionOne, "W13-tx-one", "W13 10^5 inserts, one transaction", "rows", true},
    {TWorkload::TransactionsSmall, "W13-tx-small", "W13 1000 transactions of 10 inserts", "rows",
     true},
    {TWorkload::AppendsShared, "W14-append-shared", "W14 appends, shared open", "rows", true},
    {TWorkload::AppendsExclusive, "W14-append-excl", "W14 appends, exclusive open", "rows", true},
    {TWorkload::LookupIdExclusive, "W14-id-excl", "W14 id lookups, exclusive open", "lookups",
     false},
    {TWorkload::AppendOneProcess, "W15-1process", "W15 appends one by one, 1 process", "rows",
     true},
    {TWorkload::AppendTwoProcesses, "W15-2processes", "W15 appends one by one, 2 processes", "rows",
     true},
    {TWorkload::LookupOneThread, "W12-1thread", "W12 id lookups, 1 thread", "lookups", false},
    {TWorkload::LookupTwoThreads, "W12-2threads", "W12 id lookups, 2 sessions/threads", "lookups",
     false},
};

// DiskBytes and PeakOwnBytes come back through the pipe with the outcome; the parent fills
// PeakBytes from wait4.
struct TSample {
  TOutcome Outcome;
  int64_t PeakBytes = 0;    // peak resident size, file pages mapped by the process included
  int64_t PeakOwnBytes = 0; // peak resident memory not backed by a file (RssAnon)
  int64_t DiskBytes = 0;
};

[[noreturn]] void Usage(const char* problem) {
  std::fprintf(stderr,
               "zbench: %s\nusage: zbench [--rows N] [--reps N] [--lookups N] [--ranges N] "
               "[--seed N] [--only TEXT] [--backend TEXT] [--csv FILE] [--dir DIR] [--check]\n",
               problem);
  std::exit(2);
}

// Accepts only a whole non-negative decimal: "12x" stops short of the end, "" fails in from_chars,
// and "-3" parses but is negative, so each ends in Usage.
int64_t ParseNumber(const char* text, const char* option) {
  int64_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, error] = std::from_chars(text, end, value);
  if (error != std::errc() || ptr != end || value < 0) Usage(option);
  return value;
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the value so it is not read as an option; a value-less option in last place
    // ends in Usage.
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(("missing value of " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--rows")
      options.Rows = ParseNumber(value(), "--rows");
    else if (arg == "--reps")
      options.Reps = int(ParseNumber(value(), "--reps"));
    else if (arg == "--lookups")
      options.Lookups = ParseNumber(value(), "--lookups");
    else if (arg == "--ranges")
      options.Ranges = ParseNumber(value(), "--ranges");
    else if (arg == "--seed")
      options.Seed = uint64_t(ParseNumber(value(), "--seed"));
    else if (arg == "--only")
      options.Only = value();
    else if (arg == "--backend")
      options.Backend = value();
    else if (arg == "--csv")
      options.Csv = value();
    else if (arg == "--dir")
      options.WorkDir = value();
    else if (arg == "--check")
      options.Check = true;
    else
      Usage(("unknown option " + arg).c_str());
  }
  // 2^28 is where generated names stop being distinct; Summarise needs at least one sample, hence
  // at least one repetition.
  if (options.Rows < 1 || options.Rows >= (int64_t(1) << 28)) Usage("--rows must be 1 .. 2^28-1");
  if (options.Reps < 1) Usage("--reps must be at least 1");
  return options;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void RemoveTree(const std::string& path) {
  // FTW_DEPTH visits a directory's entries before the directory itself, so remove() meets only
  // empty directories; FTW_PHYS removes symbolic links without following them.
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Outcome lines between child and parent: tab-separated numbers, then the
// names and the note (names hold capital letters only).
std::string Encode(const TSample& s) {
  // Field order must match Decode: nine numbers, each closed by a tab, then First, Last and Note;
  // PeakBytes is not sent.
  const TOutcome& o = s.Outcome;
  char numbers[256];
  std::snprintf(numbers, sizeof numbers, "%.9f\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%.9f\t%lld\t",
                o.Seconds, (long long)o.Rows, (long long)o.Count, (long long)o.CentsSum,
                (long long)o.IdSum, (long long)o.BytesRead, (long long)s.DiskBytes, o.CpuSeconds,
                (long long)s.PeakOwnBytes);
  return numbers + o.First + "\t" + o.Last + "\t" + o.Note + "\n";
}

bool Decode(const std::string& line, TSample& s) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Cuts eleven tab-ended fields; an empty line, as from a child that wrote nothing, fails at the
  // first find.
  for (int i = 0; i < 11; ++i) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string::npos) return false;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  // The note runs to the newline, or to the end when there is none, because find then gives npos
  // and substr clamps.
  fields.push_back(line.substr(start, line.find('\n', start) - start));
  TOutcome& o = s.Outcome;
  // Only the error code is checked, so an empty field fails, while -1 for an unmeasured BytesRead
  // parses like any value.
  const auto integer = [](const std::string& text, int64_t& out) {
    return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc();
  };
  if (std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), o.Seconds).ec !=
      std::errc())
    return false;
  if (!integer(fields[1], o.Rows) || !integer(fields[2], o.Count) ||
      !integer(fields[3], o.CentsSum) || !integer(fields[4], o.IdSum) ||
      !integer(fields[5], o.BytesRead) || !integer(fields[6], s.DiskBytes))
    return false;
  if (std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), o.CpuSeconds).ec !=
      std::errc())
    return false;
  if (!integer(fields[8], s.PeakOwnBytes)) return false;
  o.First = fields[9];
  o.Last = fields[10];
  o.Note = fields[11];
  return true;
}

// Resident memory of this process not backed by a file, from /proc (0 when
// it cannot be read). Pages of mapped table files are the operating system's
// file cache, as the pages a read() copies from are: they count in the peak
// resident size but not here.
int64_t OwnResidentBytes() {
  // The value is in kB: "RssAnon:   5120 kB" gives 5120 * 1024 bytes, because atoll skips the
  // spaces and stops at " kB".
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::atoll(line.c_str() + 8) * 1024;
  return 0;
}

// Samples OwnResidentBytes every 2 ms while it lives and keeps the peak.
// A workload that forks (several processes) must not fork while the
// sampler reads (it allocates): the sampler's lock is held across fork().
class TOwnMemorySampler {
public:
  TOwnMemorySampler()
      : FThread([this] {
          std::unique_lock<std::mutex> lock(FLock);
          do
            FPeak = std::max(FPeak, OwnResidentBytes());
          while (!FStop.wait_for(lock, std::chrono::milliseconds(2), [this] { return FDone; }));
        }) {}
  // Clears Active so the fork handlers stop using this object; if Stop already ran, the second
  // call only takes one more reading.
  ~TOwnMemorySampler() {
    Stop();
    Active() = nullptr;
  }
  // Registered once per process: the active sampler's lock is taken before fork and released in
  // parent and child afterwards, so the child never inherits it held by a thread it lacks.
  static void HoldAcrossFork() {
    static std::once_flag once;
    std::call_once(once, [] {
      pthread_atfork(
          [] {
            if (Active()) Active()->FLock.lock();
          },
          [] {
            if (Active()) Active()->FLock.unlock();
          },
          [] {
            if (Active()) Active()->FLock.unlock();
          });
    });
  }
  // Null until InChild's child sets it and again once that sampler is destroyed, which makes the
  // fork handlers do nothing.
  static TOwnMemorySampler*& Active() {
    static TOwnMemorySampler* active = nullptr;
    return active;
  }
  // FDone is set under the lock so the waiting thread's predicate sees it; the reading after the
  // join catches a peak reached since the last sample.
  int64_t Stop() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FDone = true;
    }
    FStop.notify_one();
    if (FThread.joinable()) FThread.join();
    return std::max(FPeak, OwnResidentBytes());
  }

private:
  std::mutex FLock;
  std::condition_variable FStop;
  bool FDone = false;
  int64_t FPeak = 0;
  std::thread FThread;
};

// Runs `work` in a child process; its outcome comes back through a pipe and
// its peak resident size from wait4. False when the child failed.
template <class TWork> bool InChild(TWork work, TSample& sample) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  // Flushes stdio so text buffered before fork is not written a second time by the child.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(pipeFds[0]);
    int code = 0;
    try {
      TSample result;
      // Registration precedes the sampler thread and Active, so a fork inside the workload goes
      // through the handlers.
      TOwnMemorySampler::HoldAcrossFork();
      TOwnMemorySampler sampler;
      TOwnMemorySampler::Active() = &sampler;
      work(result);
      result.PeakOwnBytes = sampler.Stop();
      const std::string line = Encode(result);
      // A short write exits 1, so the parent rejects the sample rather than decoding part of a
      // line.
      if (write(pipeFds[1], line.data(), line.size()) != ssize_t(line.size())) code = 1;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "zbench: %s\n", error.what());
      code = 1;
    }
    std::fflush(nullptr);
    // _exit skips atexit handlers, static destructors and stdio flushing in the forked copy, hence
    // the fflush; the child never returns into the caller's loop.
    _exit(code);
  }
  // Closing the write end lets read() reach end of file when the child exits; draining before
  // wait4 keeps a child that fills the pipe from blocking forever.
  close(pipeFds[1]);
  std::string line;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
    line.append(buffer, size_t(got));
  close(pipeFds[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return false;
  // A child killed by a signal or exiting nonzero gives no sample.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  // ru_maxrss is counted in kilobytes on Linux.
  sample.PeakBytes = int64_t(usage.ru_maxrss) * 1024;
  return Decode(line, sample);
}

void RunBackend(int backend, TWorkload workload, const TOptions& options, const std::string& dir,
                TOutcome& outcome) {
  if (backend == bkZarvo)
    RunZarvo(workload, options, dir, outcome);
  else
    RunSqlite(workload, options, dir, backend == bkSqliteFull, outcome);
}

// Returns the text two characters past the first colon, e.g. "model name\t: X" gives "X";
// "unknown" when no line matches.
std::string ReadFirstLine(const char* path, const char* prefix) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) {
      const size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  return "unknown";
}

// The first two fields of /proc/loadavg are the 1- and 5-minute averages; an unreadable file
// yields a single space.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

// Decimal megabytes: 1500000 bytes prints "1.5".
std::string Megabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", double(bytes) / 1e6);
  return text;
}

// 2500000 prints "2.50 M", 12340 prints "12.3 k" and 500 prints "500.0".
std::string Rate(double rate) {
  char text[32];
  if (rate >= 1e6)
    std::snprintf(text, sizeof text, "%.2f M", rate / 1e6);
  else if (rate >= 1e3)
    std::snprintf(text, sizeof text, "%.1f k", rate / 1e3);
  else
    std::snprintf(text, sizeof text, "%.1f", rate);
  return text;
}

// 0.0125 s prints "12.50 ms" and 2.5 s prints "2.500 s".
std::string Time(double seconds) {
  char text[32];
  if (seconds < 1)
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// Takes the vector by value so sorting leaves the caller's order; an even count averages the
// middle two, e.g. {3, 1, 4, 2} gives 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// -1 in BytesRead or CpuPerUnit means not measured.
struct TSummary {
  double Seconds = 0;
  double RowsPerSecond = 0;
  int64_t Rows = 0;
  int64_t DiskBytes = 0;
  int64_t PeakBytes = 0;
  int64_t PeakOwnBytes = 0;
  int64_t BytesRead = -1;
  double CpuPerUnit = -1; // median processor seconds per unit, when measured
  std::string Note;
};

TSummary Summarise(const std::vector<TSample>& samples) {
  TSummary summary;
  std::vector<double> seconds, rates, cpu;
  for (const TSample& s : samples) {
    seconds.push_back(s.Outcome.Seconds);
    if (s.Outcome.CpuSeconds >= 0 && s.Outcome.Rows > 0)
      cpu.push_back(s.Outcome.CpuSeconds / double(s.Outcome.Rows));
    // A zero duration counts as rate 0 instead of dividing by zero.
    rates.push_back(s.Outcome.Seconds > 0 ? double(s.Outcome.Rows) / s.Outcome.Seconds : 0);
    summary.PeakBytes = std::max(summary.PeakBytes, s.PeakBytes);
    summary.PeakOwnBytes = std::max(summary.PeakOwnBytes, s.PeakOwnBytes);
    summary.DiskBytes = std::max(summary.DiskBytes, s.DiskBytes);
  }
  summary.Seconds = Median(seconds);
  summary.RowsPerSecond = Median(rates);
  if (!cpu.empty()) summary.CpuPerUnit = Median(cpu);
  summary.Rows = samples.front().Outcome.Rows;
  summary.BytesRead = samples.front().Outcome.BytesRead;
  summary.Note = samples.front().Outcome.Note;
  return summary;
}

// Whether the back end makes the operating system write its files to the
// disk (fsync) during the workload: ZarvoDB's tables are made without sync
// on flush, so its loads leave the writing to the operating system like
// SQLite with synchronous=OFF; SQLite FULL syncs at every commit. Read
// workloads write nothing on either side.
const char* Syncs(int backend, const TWorkloadInfo& info) {
  // Read workloads show "-"; among loads, only SQLite FULL is marked as syncing.
  if (!info.Load) return "-";
  return backend == bkSqliteFull ? "commit" : "no";
}

// What --check compares: everything the back ends found, none of the times.
std::string CheckLine(const TOutcome& o) {
  // Time, rows handled, bytes and note stay out, so only what was found has to match between back
  // ends.
  return "count " + std::to_string(o.Count) + ", cents " + std::to_string(o.CentsSum) + ", ids " +
         std::to_string(o.IdSum) + ", first '" + o.First + "', last '" + o.Last + "'";
}

} // namespace
} // namespace zbench

using namespace zbench;

int main(int argc, char** argv) {
  TOptions options = ParseOptions(argc, argv);
  bool madeDir = false;
  // Without --dir, a fresh directory under $TMPDIR (or /tmp) is made and removed at the end; a
  // given --dir is kept.
  if (options.WorkDir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zbench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Usage("cannot make a temporary directory");
    options.WorkDir = pattern;
    madeDir = true;
  } else {
    mkdir(options.WorkDir.c_str(), 0755);
  }
  const std::string cpu = ReadFirstLine("/proc/cpuinfo", "model name");
  const std::string loadBefore = LoadAverage();
  std::printf("zbench: %lld rows, seed %llu, %d run(s) per back end and workload (median), "
              "back ends in alternating order\n",
              (long long)options.Rows, (unsigned long long)options.Seed, options.Reps);
  std::printf("machine: %s, %ld cores; load average (1, 5 min) at start %s\n", cpu.c_str(),
              sysconf(_SC_NPROCESSORS_ONLN), loadBefore.c_str());
  std::printf("check: %s\n", options.Check ? "on (results of the back ends compared)" : "off");
  std::fflush(stdout);

  // --only takes one text or several separated by commas.
  const auto wanted = [&](const TWorkloadInfo& info) {
    if (options.Only.empty()) return true;
    size_t start = 0;
    while (start <= options.Only.size()) {
      const size_t comma = std::min(options.Only.find(',', start), options.Only.size());
      const std::string part = options.Only.substr(start, comma - start);
      if (!part.empty() && std::string(info.Key).find(part) != std::string::npos) return true;
      start = comma + 1;
    }
    return false;
  };
  bool runs[kBackends];
  // --backend matches the directory names, so "sqlite" picks both SQLite back ends and "off" only
  // SQLite OFF.
  for (int b = 0; b < kBackends; ++b)
    runs[b] = options.Backend.empty() ||
              std::string(kBackendDirs[b]).find(options.Backend) != std::string::npos;
  bool anyRead = false;
  for (const TWorkloadInfo& info : kWorkloads)
    anyRead |= wanted(info) && !info.Load;

  bool failed = false;
  std::string backendDir[kBackends];
  // Only the SQLite back ends get base and load subdirectories here; mkdir errors, such as an
  // existing directory, are ignored.
  for (int b = 0; b < kBackends; ++b) {
    backendDir[b] = options.WorkDir + "/" + kBackendDirs[b];
    mkdir(backendDir[b].c_str(), 0755);
    if (b != bkZarvo) {
      mkdir((backendDir[b] + "/base").c_str(), 0755);
      mkdir((backendDir[b] + "/load").c_str(), 0755);
    }
  }
  if (anyRead) {
    for (int b = 0; b < kBackends; ++b) {
      if (!runs[b]) continue;
      TSample ignored;
      // The base is built in a child too, so the parent never opens a database; a failure exits
      // with 1 before any workload runs.
      const bool ok = InChild(
          [&](TSample&) {
            if (b == bkZarvo)
              PrepareZarvoBase(options, backendDir[b]);
            else
              PrepareSqliteBase(options, backendDir[b]);
          },
          ignored);
      if (!ok) {
        std::fprintf(stderr, "zbench: preparing the base database of %s failed\n",
                     kBackendNames[b]);
        return 1;
      }
    }
  }

  struct TResult {
    const TWorkloadInfo* Info;
    TSummary Summary[kBackends];
    std::string Check[kBackends];
  };
  std::vector<TResult> results;
  for (const TWorkloadInfo& info : kWorkloads) {
    if (!wanted(info)) continue;
    std::vector<TSample> samples[kBackends];
    for (int rep = 0; rep < options.Reps && !failed; ++rep) {
      for (int k = 0; k < kBackends; ++k) {
        // Even repetitions run the back ends as 0, 1, 2 and odd ones as 2, 1, 0, so no back end
        // always runs first.
        const int b = rep % 2 == 0 ? k : kBackends - 1 - k;
        if (!runs[b]) continue;
        const std::string dir = backendDir[b];
        // Load workloads start from an empty load directory each time; only the SQLite ones get it
        // remade here.
        if (info.Load) {
          RemoveTree(dir + "/load");
          if (b != bkZarvo) mkdir((dir + "/load").c_str(), 0755);
        }
        TSample sample;
        const bool ok = InChild(
            [&](TSample& out) {
              RunBackend(b, info.Workload, options, dir, out.Outcome);
              // Measured in the child after the workload: the load directory for loads, otherwise
              // the base.
              out.DiskBytes = DiskBytes(dir + (info.Load ? "/load" : "/base"));
            },
            sample);
        // A failed child stops every later repetition and workload; finished workloads are still
        // reported, and the exit code becomes 1.
        if (!ok) {
          std::fprintf(stderr, "zbench: %s on %s failed\n", info.Label, kBackendNames[b]);
          failed = true;
          break;
        }
        samples[b].push_back(sample);
      }
    }
    if (failed) break;
    TResult result{&info, {}, {}};
    for (int b = 0; b < kBackends; ++b) {
      if (samples[b].empty()) continue;
      result.Summary[b] = Summarise(samples[b]);
      result.Check[b] = CheckLine(samples[b].front().Outcome);
    }
    results.push_back(result);
    std::fprintf(stderr, "zbench: %s done\n", info.Label);
  }

  // The table: one line per back end, the speed ratio on the SQLite lines.
  std::printf("\n%-36s %-12s %11s %12s %9s %8s %7s %6s %9s\n", "workload", "back end", "median",
              "rate/s", "disk MB", "peak MB", "own MB", "syncs", "Zarvo/SQL");
  for (const TResult& r : results) {
    for (int b = 0; b < kBackends; ++b) {
      if (!runs[b]) continue;
      const TSummary& s = r.Summary[b];
      // Shown on SQLite lines only when ZarvoDB ran: 300 k against 100 k prints 3.00.
      std::string ratio = "";
      if (b != bkZarvo && s.RowsPerSecond > 0 && runs[bkZarvo]) {
        char text[16];
        std::snprintf(text, sizeof text, "%.2f",
                      r.Summary[bkZarvo].RowsPerSecond / s.RowsPerSecond);
        ratio = text;
      }
      // The label goes on ZarvoDB's line, or on every line when ZarvoDB did not run; the unit
      // appears only on ZarvoDB's line.
      std::printf("%-36s %-12s %11s %10s %-1s %9s %8s %7s %6s %9s\n",
                  b == 0 || !runs[0] ? r.Info->Label : "", kBackendNames[b],
                  Time(s.Seconds).c_str(), Rate(s.RowsPerSecond).c_str(),
                  b == 0 ? r.Info->Unit : "", Megabytes(s.DiskBytes).c_str(),
                  Megabytes(s.PeakBytes).c_str(), Megabytes(s.PeakOwnBytes).c_str(),
                  Syncs(b, *r.Info), ratio.c_str());
    }
  }
  std::printf("\nrate/s counts the workload's unit (first line of each workload); Zarvo/SQL is "
              "ZarvoDB's rate divided by that SQLite's (>1: ZarvoDB faster); syncs: whether the "
              "back end has the disk written (fsync) during the workload. SQLite reads inside one "
              "read transaction.\n");
  for (const TResult& r : results) {
    const TWorkload w = r.Info->Workload;
    // Only the cold workloads print their notes and, when measured, the bytes their timed part
    // read.
    if (w != TWorkload::ColdOpen && w != TWorkload::ColdCount && w != TWorkload::ColdScan) continue;
    for (int b = 0; b < kBackends; ++b) {
      if (!runs[b]) continue;
      const TSummary& s = r.Summary[b];
      std::printf("%s, %s: %s", r.Info->Key, kBackendNames[b], s.Note.c_str());
      if (s.BytesRead >= 0) std::printf("; %lld bytes read while timed", (long long)s.BytesRead);
      std::printf("\n");
    }
  }
  // Two sessions on two threads against one: how far the work runs side by
  // side (2.00 would be twice the rate). The processor time per lookup tells
  // the same without the machine's other load: equal figures mean that the
  // threads do not slow each other down.
  const TResult* one = nullptr;
  const TResult* two = nullptr;
  for (const TResult& r : results) {
    if (r.Info->Workload == TWorkload::LookupOneThread) one = &r;
    if (r.Info->Workload == TWorkload::LookupTwoThreads) two = &r;
  }
  // Needs both W12 workloads; back ends without a one-thread rate are skipped rather than divided
  // by zero.
  if (one != nullptr && two != nullptr)
    for (int b = 0; b < kBackends; ++b)
      if (runs[b] && one->Summary[b].RowsPerSecond > 0)
        std::printf("W12, %s: 2 threads / 1 thread = %.2f; processor time per lookup %.2f us "
                    "(1 thread), %.2f us (2 threads)\n",
                    kBackendNames[b], two->Summary[b].RowsPerSecond / one->Summary[b].RowsPerSecond,
                    one->Summary[b].CpuPerUnit * 1e6, two->Summary[b].CpuPerUnit * 1e6);
  std::printf("load average (1, 5 min) at the end: %s\n", LoadAverage().c_str());

  if (!options.Csv.empty()) {
    FILE* csv = std::fopen(options.Csv.c_str(), "w");
    if (csv == nullptr) {
      std::fprintf(stderr, "zbench: cannot write %s\n", options.Csv.c_str());
      // An unwritable CSV file makes the exit code 1 but does not stop the check.
      failed = true;
    } else {
      std::fprintf(csv,
                   "workload,backend,unit,units,median_seconds,units_per_second,disk_bytes,"
                   "peak_rss_bytes,peak_own_bytes,bytes_read,syncs,speed_ratio_zarvo_over_this\n");
      for (const TResult& r : results)
        for (int b = 0; b < kBackends; ++b) {
          if (!runs[b]) continue;
          const TSummary& s = r.Summary[b];
          // Unlike the table, the CSV gives 1.000 on ZarvoDB's rows and on rows with no rate.
          const double ratio = b != bkZarvo && s.RowsPerSecond > 0
                                   ? r.Summary[bkZarvo].RowsPerSecond / s.RowsPerSecond
                                   : 1.0;
          std::fprintf(csv, "%s,%s,%s,%lld,%.6f,%.1f,%lld,%lld,%lld,%lld,%s,%.3f\n", r.Info->Key,
                       kBackendNames[b], r.Info->Unit, (long long)s.Rows, s.Seconds,
                       s.RowsPerSecond, (long long)s.DiskBytes, (long long)s.PeakBytes,
                       (long long)s.PeakOwnBytes, (long long)s.BytesRead, Syncs(b, *r.Info), ratio);
        }
      std::fclose(csv);
    }
  }

  // Each SQLite line is compared with ZarvoDB's, so --check fails at once unless all three back
  // ends ran.
  if (options.Check && !(runs[0] && runs[1] && runs[2])) {
    std::printf("check: needs every back end\n");
    failed = true;
  } else if (options.Check) {
    int mismatches = 0, agreed = 0;
    for (const TResult& r : results) {
      // A workload passes only when both SQLite check lines equal ZarvoDB's text exactly.
      bool same =
          r.Check[bkSqliteFull] == r.Check[bkZarvo] && r.Check[bkSqliteOff] == r.Check[bkZarvo];
      // A cold open reads "a" first record; the count is what must agree.
      if (same && r.Summary[bkZarvo].Rows <= 0) same = false;
      if (same) {
        ++agreed;
        continue;
      }
      ++mismatches;
      std::printf("MISMATCH %s\n", r.Info->Key);
      for (int b = 0; b < kBackends; ++b)
        std::printf("  %-12s %s\n", kBackendNames[b], r.Check[b].c_str());
    }
    std::printf("check: %d passed, %d failed\n", agreed, mismatches);
    if (mismatches > 0) failed = true;
  }
  // Only a directory this run made is removed; a --dir keeps its databases.
  if (madeDir) RemoveTree(options.WorkDir);
  // Exits with 1 on any failed run, unwritable CSV or failed check, else 0.
  return failed ? 1 : 0;
}
