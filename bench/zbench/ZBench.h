// zbench: ZarvoDB against SQLite on the same machine, in the same run.
//
// Both back ends get the same rows from one seeded generator: table
// `orders` (id AutoInc / INTEGER PRIMARY KEY, cust Integer, amount Float,
// name String(24), day Date, code String(40)) with indexes on cust and on
// name, and in the base database of the read workloads a unique index on
// code. ZarvoDB is driven through the public C interface only
// (include/zarvo/zarvo.h), SQLite through libsqlite3 with prepared
// statements and a 40 MB cache. SQLite reads inside one read transaction, as
// an application that cares about speed uses it (in autocommit every
// statement would lock, unlock and look for a hot journal), while ZarvoDB
// keeps its table lock between calls.
//
// Every workload of every back end runs in a child process of its own, so
// that its peak resident size (ru_maxrss of the child) is its own and one
// workload's caches cannot help the next. The parent never opens a database.
//
// Thread-safety: single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zbench {

// Customers are 0..kCustomers-1; a range scan covers kRangeWidth of them,
// about 1 % of the rows.
constexpr int32_t kCustomers = 10000;
constexpr int32_t kRangeWidth = 100;
constexpr int kNameCapacity = 24;
// The code: a unique 40-character text key.
constexpr int kCodeCapacity = 40;

struct TOptions {
  int64_t Rows = 1000000;
  int Reps = 3;
  int64_t Lookups = 100000;
  int64_t Ranges = 1000;
  uint64_t Seed = 20240611;
  bool Check = false;
  std::string Csv;  // CSV output file, empty for none
  std::string Only; // run only workloads whose key contains this text
  std::string
      Backend; // run only back ends whose key (zarvo, sqlite-full, sqlite-off) contains this
  std::string WorkDir; // where the databases live (made and removed by the run)
};

// One generated row. Row `id` (1..Rows) is a function of the seed and the id
// alone, so any row can be made again without keeping the data.
struct TRow {
  int32_t Id = 0;
  int32_t Cust = 0;
  int64_t Cents = 0; // amount = Cents / 100
  char Name[kNameCapacity + 1] = {};
  int NameLength = 0;
  int32_t Day = 0; // year * 512 + month * 32 + day
  char Code[kCodeCapacity + 1] = {};
  double Amount() const { return double(Cents) / 100.0; }
  std::string_view NameView() const { return {Name, size_t(NameLength)}; }
  std::string_view CodeView() const { return {Code, size_t(kCodeCapacity)}; }
};

uint64_t Mix(uint64_t x);
// Names are distinct for ids below 2^28: six capital letters from a
// permutation of the id, then 0 to 9 more. Capital letters only, so byte
// order and the engine's case-insensitive text order agree. Codes are
// "K", the six letters, the id in ten digits and 23 more letters: distinct
// for every id.
void MakeRow(uint64_t seed, int64_t id, TRow& row);
// The id sought by lookup `k` (1..rows).
int64_t LookupId(uint64_t seed, int64_t k, int64_t rows);
// The lowest customer of range scan `k`.
int32_t RangeStart(uint64_t seed, int64_t k);

enum class TWorkload {
  LoadNoIndex,
  LoadOneIndex,
  LoadTwoIndexes,
  LoadThenIndex,
  LookupId,
  LookupName,
  RangeCust,
  ScanName,
  ColdOpen,
  ColdCount,
  ColdScan,
  FilterScan,
  FilterRange,
  // The whole table in record order summing one Float column (amount).
  ScanSum,
  // Point lookups by the unique code, reading id, cust and amount.
  LookupCode,
  // Lookups by id in one session on one thread, and in two sessions on two
  // threads on two copies of the base table (the second named kSecondBase).
  LookupOneThread,
  LookupTwoThreads,
  // Durable transactions: kTransactionRows inserts in one transaction, and
  // kSmallTransactions transactions of kSmallTransactionRows inserts each
  // (fewer with fewer --rows: at most --rows, and --rows / 100 transactions).
  TransactionOne,
  TransactionsSmall,
  // kAppendRows single-row appends to a new table with the index on cust,
  // opened shared (each append in the files before it returns; SQLite: one
  // statement, one transaction) and exclusively (changes kept in the cache
  // until the close; SQLite: one transaction), and the id lookups of
  // LookupId (a shared open) on the base table opened exclusively.
  AppendsShared,
  AppendsExclusive,
  LookupIdExclusive,
  // Appends to one table by separate processes, each append a change of
  // its own (ZarvoDB: the table opened shared, through its lock file, each
  // append in the files before the call returns; SQLite: WAL journal,
  // autocommit, a busy timeout): up to kProcessAppendRows rows by one
  // process, and the same rows by two processes at once.
  AppendOneProcess,
  AppendTwoProcesses,
};

constexpr int64_t kAppendRows = 20000;

constexpr int64_t kTransactionRows = 100000;
constexpr int64_t kSmallTransactions = 1000;
constexpr int64_t kSmallTransactionRows = 10;
constexpr int64_t kProcessAppendRows = 10000;

// The copy of the base database that the second thread of
// LookupTwoThreads reads, beside "base".
constexpr const char* kSecondBase = "base2";

// The condition of the filtered full scan, in both languages: an unindexed
// test of every row.
constexpr const char* kFilterNative = "amount > 500 and name like 'A*'";
constexpr const char* kFilterSql = "amount > 500 AND name LIKE 'A%'";
// The indexed range filter covers kFilterRangeWidth ids from a start.
constexpr int32_t kFilterRangeWidth = 1001;

// What a workload run reports. Seconds and Rows give the speed; the other
// figures are compared between back ends with --check (never the times).
struct TOutcome {
  double Seconds = 0;
  int64_t Rows = 0;        // rows handled in the timed part (the rate's unit)
  int64_t Count = 0;       // rows found, read or counted
  int64_t CentsSum = 0;    // sum of the amounts found, in cents
  int64_t IdSum = 0;       // sum of the ids found
  std::string First, Last; // first and last name in name order, when read
  int64_t BytesRead = -1;  // bytes read from files by the timed part (-1: not measured)
  double CpuSeconds = -1;  // processor time of every thread in the timed part (-1: not measured)
  std::string Note;
};

// Runs one workload of a back end on the databases under `dir`: the load
// workloads make `dir`/<back end> anew; the others read the base database
// made by PrepareBase. Throws std::runtime_error on any failure.
void RunZarvo(TWorkload workload, const TOptions& options, const std::string& dir,
              TOutcome& outcome);
void RunSqlite(TWorkload workload, const TOptions& options, const std::string& dir, bool fullSync,
               TOutcome& outcome);

// Make the base database of the read workloads under `dir`: every row,
// both indexes.
void PrepareZarvoBase(const TOptions& options, const std::string& dir);
void PrepareSqliteBase(const TOptions& options, const std::string& dir);

// Drops the operating system's cache of every file under `dir` (sync, then
// posix_fadvise DONTNEED) and says whether it took effect, measured with
// mincore: the share of pages still resident afterwards.
std::string DropFileCache(const std::string& dir);
// Copies the directory or file `from` to `to` (made anew).
void CopyTree(const std::string& from, const std::string& to);
// Runs `work(t)` on `threads` threads at once (t = 0..threads-1) and waits
// for them; the first exception of a thread is thrown again here.
void OnThreads(int threads, const std::function<void(int)>& work);
// Runs `work(p)` in `processes` child processes at once (p =
// 0..processes-1) and waits for them; throws when one of them failed. A
// child never returns into the caller: engines that run threads are
// started only in the children.
void InProcesses(int processes, const std::function<void(int)>& work);
// Bytes of the files under `dir`.
int64_t DiskBytes(const std::string& dir);
// Bytes this process has read through read calls so far (/proc/self/io
// rchar), -1 when unknown.
int64_t BytesReadSoFar();
double Now();
// Processor time (user and system) the process has used so far, in seconds.
double CpuNow();

} // namespace zbench
