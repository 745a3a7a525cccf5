// The SQLite back end of zbench: libsqlite3 with prepared statements, a
// 40 MB page cache (the size of ZarvoDB's page cache), the default rollback
// journal, and `synchronous` FULL or OFF as the run asks. A load is one
// transaction: row-at-a-time commits would measure the disk, not SQLite.
// The timed part of a read workload is one read transaction: in autocommit
// every statement would take and release the file lock and look for a hot
// journal, about eight system calls per lookup, which an application that
// cares about speed avoids (ZarvoDB keeps its table lock between calls).
#include "bench/zbench/ZBench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace zbench {
namespace {

class TDb {
public:
  // The constructor leaves the connection ready for use or throws. With `fresh`, the file is
  // removed first so the run starts from an empty database; the result of std::remove is ignored,
  // so a file that does not exist is not an error.
  TDb(const std::string& path, bool fullSync, bool fresh) {
    if (fresh) std::remove(path.c_str());
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) Fail("open " + path);
    // Two writer processes may open at once: even the first statements wait.
    sqlite3_busy_timeout(FDb, 60000);
    Exec(fullSync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    // A negative cache_size is read as KiB rather than pages: 40960 KiB is 40 MiB of page cache
    // for this connection only.
    Exec("PRAGMA cache_size=-40960");
  }
  // Statements are finalized before the connection is closed, because sqlite3_close refuses with
  // SQLITE_BUSY while any prepared statement on it is still live.
  ~TDb() {
    for (sqlite3_stmt* statement : FStatements)
      sqlite3_finalize(statement);
    sqlite3_close(FDb);
  }
  TDb(const TDb&) = delete;
  TDb& operator=(const TDb&) = delete;

  // Runs the SQL text with no row callback. Any error throws with the SQL text itself as the
  // message prefix.
  void Exec(const char* sql) {
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  // Each statement is recorded so that the destructor finalizes it; callers must not finalize it
  // themselves, and the pointer is valid only while this TDb lives.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(sql);
    FStatements.push_back(statement);
    return statement;
  }
  // sqlite3_errmsg reports the most recent failure on this connection, so Fail must be called
  // right after the call that failed, before any other SQLite call on FDb.
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("SQLite: " + what + ": " + sqlite3_errmsg(FDb));
  }
  sqlite3* Db() const { return FDb; }

private:
  sqlite3* FDb = nullptr;
  std::vector<sqlite3_stmt*> FStatements;
};

// The column order fixes the indexes that Read uses: 0 id, 1 cust, 2 amount, 3 name, 4 day.
constexpr const char* kColumns = "SELECT id, cust, amount, name, day FROM orders";

// amount is stored as REAL, so cents are recovered by rounding: 12.34 held as 12.33999… gives
// llround(1233.999…) = 1234. The byte count is taken after sqlite3_column_text so it measures the
// text form. Names are cut to kNameCapacity bytes and NUL-terminated, so Name needs kNameCapacity
// + 1 bytes.
void Read(sqlite3_stmt* statement, TRow& row) {
  row.Id = sqlite3_column_int(statement, 0);
  row.Cust = sqlite3_column_int(statement, 1);
  row.Cents = std::llround(sqlite3_column_double(statement, 2) * 100);
  const unsigned char* name = sqlite3_column_text(statement, 3);
  row.NameLength = std::min(sqlite3_column_bytes(statement, 3), kNameCapacity);
  std::memcpy(row.Name, name, size_t(row.NameLength));
  row.Name[row.NameLength] = 0;
  row.Day = sqlite3_column_int(statement, 4);
}

// Accumulates a row count plus sums of cents and ids, which together identify the set of rows a
// workload saw.
void Tally(const TRow& row, TOutcome& outcome) {
  ++outcome.Count;
  outcome.CentsSum += row.Cents;
  outcome.IdSum += row.Id;
}

// Steps `statement` to its end; `visit` sees each row.
template <class TVisit> void Walk(TDb& db, sqlite3_stmt* statement, TVisit visit) {
  TRow row;
  int status;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    Read(statement, row);
    visit(row);
  }
  // A loop that ends on anything but SQLITE_DONE is an error and throws before the reset. The
  // reset keeps the bindings, so the next caller may rebind only what changes.
  if (status != SQLITE_DONE) db.Fail("step");
  sqlite3_reset(statement);
}

// Inserts `row` with a prepared INSERT of cust, amount, name, day and, when
// the statement has a fifth parameter, code.
void InsertRow(TDb& db, sqlite3_stmt* insert, const TRow& row) {
  // id is never bound, so INTEGER PRIMARY KEY takes the next rowid. SQLITE_STATIC makes SQLite use
  // row's buffers in place, so they must stay unchanged until the step below finishes.
  sqlite3_bind_int(insert, 1, row.Cust);
  sqlite3_bind_double(insert, 2, row.Amount());
  sqlite3_bind_text(insert, 3, row.Name, row.NameLength, SQLITE_STATIC);
  sqlite3_bind_int(insert, 4, row.Day);
  if (sqlite3_bind_parameter_count(insert) >= 5)
    sqlite3_bind_text(insert, 5, row.Code, kCodeCapacity, SQLITE_STATIC);
  if (sqlite3_step(insert) != SQLITE_DONE) db.Fail("insert");
  sqlite3_reset(insert);
}

// On the fresh table created here, SQLite assigns rowids 1..Rows in insert order, matching the id
// given to MakeRow. Indexes created before BEGIN are updated on every insert, while the whole load
// shares one commit.
void Load(TDb& db, const TOptions& options, bool cust, bool name) {
  db.Exec("CREATE TABLE orders(id INTEGER PRIMARY KEY, cust INTEGER, amount REAL, name TEXT, "
          "day INTEGER, code TEXT)");
  if (cust) db.Exec("CREATE INDEX by_cust ON orders(cust)");
  if (name) db.Exec("CREATE INDEX by_name ON orders(name)");
  db.Exec("BEGIN");
  sqlite3_stmt* insert =
      db.Prepare("INSERT INTO orders(cust, amount, name, day, code) VALUES(?, ?, ?, ?, ?)");
  TRow row;
  for (int64_t id = 1; id <= options.Rows; ++id) {
    MakeRow(options.Seed, id, row);
    InsertRow(db, insert, row);
  }
  db.Exec("COMMIT");
}

enum class TKey { Id, Name, Code };

// Looks up options.Lookups rows by id, name or code inside one read
// transaction, tallying each row found (a lookup by code reads id, cust and
// amount).
void Lookups(TDb& db, TKey by, const TOptions& options, TOutcome& outcome) {
  // Each temporary std::string lives until the end of the full expression, so its c_str stays
  // valid for the whole Prepare call.
  sqlite3_stmt* select =
      db.Prepare(by == TKey::Id     ? (std::string(kColumns) + " WHERE id = ?").c_str()
                 : by == TKey::Name ? (std::string(kColumns) + " WHERE name = ?").c_str()
                                    : "SELECT id, cust, amount FROM orders WHERE code = ?");
  TRow wanted;
  // BEGIN is deferred: the shared lock is taken at the first step and kept until COMMIT, so the
  // lookups do not reacquire it.
  db.Exec("BEGIN");
  for (int64_t k = 0; k < options.Lookups; ++k) {
    // LookupId picks the id for lookup k from the seed and row count. MakeRow rebuilds that row's
    // name and code from the same seed, so they can be searched without reading the table.
    const int64_t id = LookupId(options.Seed, k, options.Rows);
    if (by == TKey::Id) {
      sqlite3_bind_int64(select, 1, id);
      Walk(db, select, [&](const TRow& found) { Tally(found, outcome); });
      continue;
    }
    MakeRow(options.Seed, id, wanted);
    if (by == TKey::Name) {
      sqlite3_bind_text(select, 1, wanted.Name, wanted.NameLength, SQLITE_STATIC);
      Walk(db, select, [&](const TRow& found) { Tally(found, outcome); });
      continue;
    }
    // This query returns only three columns, so they are decoded here instead of by Read; found's
    // name stays unset, and Tally does not use it.
    sqlite3_bind_text(select, 1, wanted.Code, kCodeCapacity, SQLITE_STATIC);
    int status;
    while ((status = sqlite3_step(select)) == SQLITE_ROW) {
      TRow found;
      found.Id = sqlite3_column_int(select, 0);
      found.Cust = sqlite3_column_int(select, 1);
      found.Cents = std::llround(sqlite3_column_double(select, 2) * 100);
      Tally(found, outcome);
    }
    if (status != SQLITE_DONE) db.Fail("step");
    sqlite3_reset(select);
  }
  db.Exec("COMMIT");
}

// The first pass tallies every row in id order. The second pass, only when a name index exists,
// records the first and last names in name order without tallying again.
void Verify(TDb& db, bool nameIndex, TOutcome& outcome) {
  Walk(db, db.Prepare((std::string(kColumns) + " ORDER BY id").c_str()),
       [&](const TRow& row) { Tally(row, outcome); });
  if (!nameIndex) return;
  Walk(db, db.Prepare((std::string(kColumns) + " ORDER BY name").c_str()), [&](const TRow& row) {
    if (outcome.First.empty()) outcome.First = row.NameView();
    outcome.Last = row.NameView();
  });
}

} // namespace

void RunSqlite(TWorkload workload, const TOptions& options, const std::string& dir, bool fullSync,
               TOutcome& outcome) {
  // Read workloads open this file, built by PrepareSqliteBase, with fresh false so it is kept.
  const std::string base = dir + "/base/orders.sqlite";
  switch (workload) {
  case TWorkload::TransactionOne:
  case TWorkload::TransactionsSmall: {
    const std::string path = dir + "/load/orders.sqlite";
    const bool one = workload == TWorkload::TransactionOne;
    // A run with fewer rows (the check in CI) makes them fewer.
    const int64_t transactions =
        one ? 1 : std::min(kSmallTransactions, std::max<int64_t>(1, options.Rows / 100));
    const int64_t rows = one ? std::min(kTransactionRows, options.Rows) : kSmallTransactionRows;
    // The timed span runs from here to the closing brace, so it includes creating the file and
    // table, preparing, and closing the connection.
    const double start = Now();
    int64_t id = 0;
    {
      TDb db(path, fullSync, true);
      db.Exec("CREATE TABLE orders(id INTEGER PRIMARY KEY, cust INTEGER, amount REAL, name TEXT, "
              "day INTEGER)");
      sqlite3_stmt* insert =
          db.Prepare("INSERT INTO orders(cust, amount, name, day) VALUES(?, ?, ?, ?)");
      TRow row;
      for (int64_t t = 0; t < transactions; ++t) {
        db.Exec("BEGIN");
        for (int64_t r = 0; r < rows; ++r) {
          MakeRow(options.Seed, ++id, row);
          InsertRow(db, insert, row);
        }
        db.Exec("COMMIT");
      }
    }
    outcome.Seconds = Now() - start;
    // id was advanced once per insert, so it equals transactions × rows.
    outcome.Rows = id;
    if (options.Check) {
      TDb db(path, fullSync, false);
      Verify(db, false, outcome);
    }
    return;
  }
  case TWorkload::AppendsShared:
  case TWorkload::AppendsExclusive: {
    // Shared: every append is a statement of its own (autocommit), so that
    // other connections see it at once; exclusive: one transaction.
    const std::string path = dir + "/load/orders.sqlite";
    const bool each = workload == TWorkload::AppendsShared;
    const int64_t rows = std::min(kAppendRows, options.Rows);
    {
      // The table and index are built in their own connection before the clock starts, so only the
      // open and the inserts are timed.
      TDb made(path, fullSync, true);
      made.Exec("CREATE TABLE orders(id INTEGER PRIMARY KEY, cust INTEGER, amount REAL, name TEXT, "
                "day INTEGER, code TEXT)");
      made.Exec("CREATE INDEX by_cust ON orders(cust)");
    }
    const double start = Now();
    {
      TDb db(path, fullSync, false);
      sqlite3_stmt* insert =
          db.Prepare("INSERT INTO orders(cust, amount, name, day, code) VALUES(?, ?, ?, ?, ?)");
      // Without BEGIN, each step commits on its own, so with synchronous FULL every row waits for
      // its own sync.
      if (!each) db.Exec("BEGIN");
      TRow row;
      for (int64_t id = 1; id <= rows; ++id) {
        MakeRow(options.Seed, id, row);
        InsertRow(db, insert, row);
      }
      if (!each) db.Exec("COMMIT");
    }
    outcome.Seconds = Now() - start;
    outcome.Rows = rows;
    if (options.Check) {
      TDb db(path, fullSync, false);
      Verify(db, false, outcome);
    }
    return;
  }
  case TWorkload::AppendOneProcess:
  case TWorkload::AppendTwoProcesses: {
    const std::string path = dir + "/load/orders.sqlite";
    const int processes = workload == TWorkload::AppendTwoProcesses ? 2 : 1;
    const int64_t rows = std::min(kProcessAppendRows, options.Rows);
    // Setup goes through InProcesses with a count of one, outside the timing. journal_mode=WAL is
    // stored in the database file, so the later connections also use WAL.
    InProcesses(1, [&](int) {
      TDb db(path, fullSync, true);
      db.Exec("PRAGMA journal_mode=WAL");
      db.Exec("CREATE TABLE orders(id INTEGER PRIMARY KEY, cust INTEGER, amount REAL, name TEXT, "
              "day INTEGER)");
    });
    const double start = Now();
    InProcesses(processes, [&](int p) {
      TDb db(path, fullSync, false);
      sqlite3_busy_timeout(db.Db(), 60000);
      sqlite3_stmt* insert =
          db.Prepare("INSERT INTO orders(cust, amount, name, day) VALUES(?, ?, ?, ?)");
      TRow row;
      // Process p inserts keys p+1, p+1+processes, and so on; with two processes, 0 takes 1, 3, 5…
      // and 1 takes 2, 4, 6…, so together they cover 1..rows once each. Rowids follow commit
      // order, so a row's id need not equal its k.
      for (int64_t k = 1 + p; k <= rows; k += processes) {
        MakeRow(options.Seed, k, row);
        InsertRow(db, insert, row);
      }
    });
    outcome.Seconds = Now() - start;
    outcome.Rows = rows;
    if (options.Check) {
      TDb db(path, fullSync, false);
      Verify(db, false, outcome);
    }
    return;
  }
  case TWorkload::LoadNoIndex:
  case TWorkload::LoadOneIndex:
  case TWorkload::LoadTwoIndexes:
  case TWorkload::LoadThenIndex: {
    const std::string path = dir + "/load/orders.sqlite";
    // Only LoadTwoIndexes creates by_name during the load. LoadThenIndex builds both indexes after
    // COMMIT, still inside the timed span.
    const bool before =
        workload == TWorkload::LoadOneIndex || workload == TWorkload::LoadTwoIndexes;
    const double start = Now();
    {
      TDb db(path, fullSync, true);
      Load(db, options, before, workload == TWorkload::LoadTwoIndexes);
      if (workload == TWorkload::LoadThenIndex) {
        db.Exec("CREATE INDEX by_cust ON orders(cust)");
        db.Exec("CREATE INDEX by_name ON orders(name)");
      }
    }
    outcome.Seconds = Now() - start;
    outcome.Rows = options.Rows;
    if (options.Check) {
      TDb db(path, fullSync, false);
      // The name-order pass runs only for the workloads that created by_name.
      Verify(db, workload == TWorkload::LoadTwoIndexes || workload == TWorkload::LoadThenIndex,
             outcome);
    }
    return;
  }
  case TWorkload::LookupId:
  case TWorkload::LookupIdExclusive:
  case TWorkload::LookupName:
  case TWorkload::LookupCode: {
    // LookupIdExclusive runs exactly like LookupId here.
    TDb db(base, fullSync, false);
    const double start = Now();
    Lookups(db,
            workload == TWorkload::LookupId || workload == TWorkload::LookupIdExclusive ? TKey::Id
            : workload == TWorkload::LookupName                                         ? TKey::Name
                                                : TKey::Code,
            options, outcome);
    outcome.Seconds = Now() - start;
    outcome.Rows = options.Lookups;
    return;
  }
  case TWorkload::LookupOneThread:
  case TWorkload::LookupTwoThreads: {
    // Each thread has a connection of its own on a database of its own.
    const int threads = workload == TWorkload::LookupTwoThreads ? 2 : 1;
    // TDb cannot be copied, so each connection is held by pointer; all of them are opened before
    // timing. Thread 0 uses base, and the other thread uses the copy that PrepareSqliteBase made.
    std::vector<std::unique_ptr<TDb>> dbs;
    for (int t = 0; t < threads; ++t)
      dbs.push_back(std::make_unique<TDb>(
          t == 0 ? base : dir + "/" + kSecondBase + "/orders.sqlite", fullSync, false));
    std::vector<TOutcome> parts(static_cast<size_t>(threads));
    const double start = Now(), cpu = CpuNow();
    // Each thread tallies on its own stack and hands its part over at the
    // end: parts side by side in one vector share cache lines, and a tally
    // written at every lookup would pass them between the threads.
    OnThreads(threads, [&](int t) {
      TOutcome part;
      Lookups(*dbs[size_t(t)], TKey::Id, options, part);
      parts[size_t(t)] = std::move(part);
    });
    outcome.Seconds = Now() - start;
    outcome.CpuSeconds = CpuNow() - cpu;
    // The parts are merged after OnThreads returns. Their First, Last and Note fields are not
    // carried over.
    for (const TOutcome& part : parts) {
      outcome.Count += part.Count;
      outcome.CentsSum += part.CentsSum;
      outcome.IdSum += part.IdSum;
    }
    outcome.Rows = options.Lookups * threads;
    return;
  }
  case TWorkload::RangeCust: {
    TDb db(base, fullSync, false);
    sqlite3_stmt* select = db.Prepare(
        (std::string(kColumns) + " WHERE cust BETWEEN ? AND ? ORDER BY cust, id").c_str());
    const double start = Now();
    db.Exec("BEGIN");
    for (int64_t k = 0; k < options.Ranges; ++k) {
      // The range covers kRangeWidth consecutive cust values inclusive: a low of 100 with a width
      // of 10 selects 100..109.
      const int32_t low = RangeStart(options.Seed, k);
      sqlite3_bind_int(select, 1, low);
      sqlite3_bind_int(select, 2, low + kRangeWidth - 1);
      Walk(db, select, [&](const TRow& row) { Tally(row, outcome); });
    }
    db.Exec("COMMIT");
    outcome.Seconds = Now() - start;
    // Rows counts the rows returned over all ranges, not the number of ranges.
    outcome.Rows = outcome.Count;
    return;
  }
  case TWorkload::ScanName: {
    TDb db(base, fullSync, false);
    // A lone statement in autocommit is one read transaction, so no BEGIN is needed.
    sqlite3_stmt* select = db.Prepare((std::string(kColumns) + " ORDER BY name").c_str());
    const double start = Now();
    Walk(db, select, [&](const TRow& row) {
      Tally(row, outcome);
      if (outcome.First.empty()) outcome.First = row.NameView();
      outcome.Last = row.NameView();
    });
    outcome.Seconds = Now() - start;
    outcome.Rows = outcome.Count;
    return;
  }
  case TWorkload::ScanSum: {
    // One statement is one transaction.
    TDb db(base, fullSync, false);
    sqlite3_stmt* sum = db.Prepare("SELECT sum(amount), count(*) FROM orders");
    const double start = Now();
    if (sqlite3_step(sum) != SQLITE_ROW) db.Fail("sum");
    const double total = sqlite3_column_double(sum, 0);
    outcome.Count = sqlite3_column_int64(sum, 1);
    outcome.Seconds = Now() - start;
    outcome.Rows = outcome.Count;
    // CentsSum is the total rounded to whole units and then scaled: a total of 1234.56 gives 1235,
    // then 123500.
    outcome.CentsSum = std::llround(total) * 100;
    return;
  }
  case TWorkload::ColdOpen: {
    // The file cache is dropped before the open, and whatever DropFileCache reports goes to Note.
    // BytesRead covers the open, the prepare and the first step.
    outcome.Note = DropFileCache(dir + "/base");
    const int64_t readBefore = BytesReadSoFar();
    const double start = Now();
    TDb db(base, fullSync, false);
    sqlite3_stmt* select = db.Prepare((std::string(kColumns) + " LIMIT 1").c_str());
    if (sqlite3_step(select) != SQLITE_ROW) db.Fail("first row");
    TRow row;
    Read(select, row);
    outcome.Seconds = Now() - start;
    outcome.BytesRead = BytesReadSoFar() - readBefore;
    outcome.Rows = 1;
    Tally(row, outcome);
    return;
  }
  case TWorkload::ColdCount: {
    outcome.Note = DropFileCache(dir + "/base");
    TDb db(base, fullSync, false);
    sqlite3_stmt* count = db.Prepare("SELECT count(*) FROM orders");
    // The read counter starts after Prepare here, so schema reads done by the prepare are left out
    // of BytesRead, unlike in ColdOpen.
    const int64_t readBefore = BytesReadSoFar();
    const double start = Now();
    if (sqlite3_step(count) != SQLITE_ROW) db.Fail("count");
    outcome.Count = sqlite3_column_int64(count, 0);
    outcome.Seconds = Now() - start;
    outcome.BytesRead = BytesReadSoFar() - readBefore;
    outcome.Rows = outcome.Count;
    return;
  }
  case TWorkload::ColdScan: {
    outcome.Note = DropFileCache(dir + "/base");
    TDb db(base, fullSync, false);
    sqlite3_stmt* select = db.Prepare(kColumns);
    const double start = Now();
    Walk(db, select, [&](const TRow& row) { Tally(row, outcome); });
    outcome.Seconds = Now() - start;
    outcome.Rows = outcome.Count;
    return;
  }
  case TWorkload::FilterScan:
  case TWorkload::FilterRange: {
    // Reads inside one read transaction, through prepared statements.
    TDb db(base, fullSync, false);
    const bool range = workload == TWorkload::FilterRange;
    sqlite3_stmt* count = db.Prepare(
        range ? "SELECT count(*) FROM orders WHERE id BETWEEN ? AND ?"
              : (std::string("SELECT count(*) FROM orders WHERE ") + kFilterSql).c_str());
    const int64_t repeats = range ? options.Ranges : 1;
    const double start = Now();
    db.Exec("BEGIN");
    for (int64_t k = 0; k < repeats; ++k) {
      if (range) {
        // low = 1 + (id − 1) mod max(Rows − width, 1), so the range ends by Rows − 1. With Rows
        // 1000, width 100 and id 950: 1 + 949 mod 900 = 50, giving range 50..149.
        const int64_t low = 1 + (LookupId(options.Seed, k, options.Rows) - 1) %
                                    std::max<int64_t>(options.Rows - kFilterRangeWidth, 1);
        sqlite3_bind_int64(count, 1, low);
        sqlite3_bind_int64(count, 2, low + kFilterRangeWidth - 1);
      }
      if (sqlite3_step(count) != SQLITE_ROW) db.Fail("count");
      outcome.Count += sqlite3_column_int64(count, 0);
      sqlite3_reset(count);
    }
    db.Exec("COMMIT");
    outcome.Seconds = Now() - start;
    // The filter scan reports the table size as the number of rows examined.
    outcome.Rows = range ? outcome.Count : options.Rows;
    return;
  }
  }
}

// Builds the shared read database with synchronous OFF, loads it without indexes, then creates the
// three indexes after the commit. by_code is UNIQUE, so two rows from MakeRow with the same code
// would make it throw. The copy is made only after the connection has closed.
void PrepareSqliteBase(const TOptions& options, const std::string& dir) {
  {
    TDb db(dir + "/base/orders.sqlite", false, true);
    Load(db, options, false, false);
    db.Exec("CREATE INDEX by_cust ON orders(cust)");
    db.Exec("CREATE INDEX by_name ON orders(name)");
    db.Exec("CREATE UNIQUE INDEX by_code ON orders(code)");
  }
  CopyTree(dir + "/base", dir + "/" + kSecondBase);
}

} // namespace zbench
