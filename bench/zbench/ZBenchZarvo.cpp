// The ZarvoDB back end of zbench: the public C interface and nothing else.
//
// Rows go in through the record buffer (ZrvInsert, ZrvGetRecordBuffer for
// the new row's image, the four values written at their columns' offsets,
// ZrvSetRecordBuffer, ZrvAppend). Lookups and range scans order a cursor by
// an index and narrow it with ZrvSetKeyRangeFromRecord, the key written into
// a record image as a typed value, and read the row found with
// ZrvFetchRecord (two calls per lookup); scans read batches of record images
// with ZrvFetchRecords. Ids are found through the table's record-id index,
// as for any id (the engine answers by record number while every row's id
// is its record number).
#include "bench/zbench/ZBench.h"
#include "zarvo/zarvo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zbench {
namespace {

// The open modes of the table: shared (other processes may open it; each
// posted change is in the files before the call returns) and exclusive
// (changes stay in the page cache until a flush, the close or the
// write-back limit). Bulk loads use the exclusive open, as an application
// that loads in bulk would.
constexpr int32_t kShared = ZRV_RIGHTS_ALL;
constexpr int32_t kExclusive = ZRV_RIGHTS_ALL | ZRV_RIGHT_EXCLUSIVE;

[[noreturn]] void Fail(const std::string& what, int32_t code, ZrvSession session = 0) {
  char message[512] = {};
  ZrvGetErrorMessage(code, message, sizeof message);
  std::string text = "ZarvoDB: " + what + " -> " + std::to_string(code) + " " + message;
  if (session > 0) {
    char last[512] = {};
    if (ZrvGetLastError(session, last, sizeof last) > 0) text += std::string(" (") + last + ")";
  }
  throw std::runtime_error(text);
}

int32_t Must(int32_t result, const char* what, ZrvSession session = 0) {
  if (result < 0) Fail(what, result, session);
  return result;
}

ZrvColumnDescriptor Column(const char* name, int kind, int size) {
  ZrvColumnDescriptor column{};
  std::strncpy(column.Name, name, sizeof column.Name - 1);
  column.Kind = uint16_t(kind);
  column.Size = size;
  column.Flags = ZRV_COLUMN_NULLABLE;
  return column;
}

// Where the columns of `orders` lie in its record image.
struct TLayout {
  int Size = 0;
  ZrvColumnDescriptor Columns[6];
  int NullByte[6] = {-1, -1, -1, -1, -1, -1}; // offset of the null indicator, -1 for none
};

// An open database with the table and one cursor on it.
class TDatabase {
public:
  // `rights` is the open mode of the table.
  TDatabase(const std::string& path, bool create, int32_t rights = kShared) {
    Session = Must(ZrvCreateSession(""), "create session");
    if (create)
      Must(ZrvCreateDatabase(Session, ZRV_DATABASE_DIRECTORY, path.c_str(), 0, 0, nullptr),
           "create database", Session);
    Must(ZrvOpenDatabase(Session, path.c_str(), nullptr, nullptr, 0), "open database", Session);
    if (create) {
      const ZrvColumnDescriptor columns[] = {
          Column("id", ZRV_KIND_AUTOINC, 1),   Column("cust", ZRV_KIND_INTEGER, 0),
          Column("amount", ZRV_KIND_FLOAT, 2), Column("name", ZRV_KIND_STRING, kNameCapacity),
          Column("day", ZRV_KIND_DATE, 0),     Column("code", ZRV_KIND_STRING, kCodeCapacity)};
      ZrvTableDescription table{};
      std::strcpy(table.FileName, "orders");
      table.Level = 5;
      ZrvTableSpecLists lists{};
      lists.Columns = columns;
      lists.ColumnCount = 6;
      Must(ZrvCreateTable(Session, &table, nullptr, &lists), "create table", Session);
    }
    Relation = Must(ZrvOpenTable(Session, u"orders", nullptr, rights, 0, 0), "open table", Session);
    Cursor = Must(ZrvOpenCursor(Relation, "orders"), "open cursor", Session);
    Layout.Size = Must(ZrvGetRecordSize(Cursor), "record size", Session);
    for (int c = 0; c < 6; ++c) {
      Must(ZrvGetColumnDescriptor(Cursor, c + 1, &Layout.Columns[c]), "descriptor", Session);
      if (Layout.Columns[c].Flags & ZRV_COLUMN_NULL_BYTE)
        Layout.NullByte[c] = Layout.Columns[c].Offset + Layout.Columns[c].Width - 1;
    }
    Image.resize(size_t(Layout.Size));
  }
  ~TDatabase() { Close(); }

  void Close() {
    if (Session <= 0) return;
    if (Cursor > 0) Must(ZrvCloseCursor(Cursor), "close cursor", Session);
    if (Relation > 0) Must(ZrvCloseTable(Relation), "close table", Session);
    Must(ZrvCloseDatabase(Session), "close database", Session);
    Must(ZrvCloseSession(Session), "close session");
    Session = Cursor = Relation = 0;
  }

  void CreateIndex(const char* name, const char* column, int32_t options = 0) {
    Must(ZrvCreateIndex(Relation, name, column, nullptr, options, nullptr, nullptr), "create index",
         Session);
  }

  // The name of the index over `fields` (as ZrvGetIndexInfo lists them).
  std::string IndexOver(const char* fields) {
    const int32_t count = Must(ZrvGetIndexCount(Relation), "index count", Session);
    for (int32_t n = 1; n <= count; ++n) {
      ZrvIndexDescription index{};
      Must(ZrvGetIndexInfo(Relation, n, &index), "index info", Session);
      std::string text;
      for (ZrvWideChar unit : index.Text) {
        if (unit == 0) break;
        text.push_back(char(unit));
      }
      if (text == fields) return index.Name;
    }
    Fail(std::string("no index over ") + fields, ZRV_ERR_NO_INDEX);
  }

  void Append(const TRow& row) {
    Must(ZrvInsert(Cursor), "insert", Session);
    Must(ZrvGetRecordBuffer(Cursor, Image.data(), Layout.Size), "new record image", Session);
    uint8_t* image = Image.data();
    Put(1, &row.Cust, 4);
    const double amount = row.Amount();
    Put(2, &amount, 8);
    PutText(3, row.NameView());
    Put(4, &row.Day, 4);
    PutText(5, row.CodeView());
    Must(ZrvSetRecordBuffer(Cursor, image, Layout.Size), "set record image", Session);
    Must(ZrvAppend(Cursor), "append", Session);
  }

  // Reads the current record into `row` (id, cust, cents, name, day).
  void Read(TRow& row) {
    Must(ZrvGetRecordBuffer(Cursor, Image.data(), Layout.Size), "record image", Session);
    Decode(Image.data(), row);
  }
  // The row of record image `image`.
  void Decode(const uint8_t* image, TRow& row) const {
    int32_t id = 0;
    std::memcpy(&id, image + Layout.Columns[0].Offset, 4);
    row.Id = id;
    std::memcpy(&row.Cust, image + Layout.Columns[1].Offset, 4);
    double amount = 0;
    std::memcpy(&amount, image + Layout.Columns[2].Offset, 8);
    row.Cents = std::llround(amount * 100);
    const ZrvColumnDescriptor& name = Layout.Columns[3];
    row.NameLength = std::min<int>(image[name.Offset], kNameCapacity);
    std::memcpy(row.Name, image + name.Offset + 1, size_t(row.NameLength));
    row.Name[row.NameLength] = 0;
    std::memcpy(&row.Day, image + Layout.Columns[4].Offset, 4);
  }

  // Id, cust and amount of record image `image`.
  void DecodeThree(const uint8_t* image, TRow& row) const {
    std::memcpy(&row.Id, image + Layout.Columns[0].Offset, 4);
    std::memcpy(&row.Cust, image + Layout.Columns[1].Offset, 4);
    double amount = 0;
    std::memcpy(&amount, image + Layout.Columns[2].Offset, 8);
    row.Cents = std::llround(amount * 100);
  }
  // The amount of record image `image`.
  double Amount(const uint8_t* image) const {
    double amount = 0;
    std::memcpy(&amount, image + Layout.Columns[2].Offset, 8);
    return amount;
  }

  // Key images: a record image with one column set, for
  // ZrvSetKeyRangeFromRecord on an index over that column.
  void KeyInteger(std::vector<uint8_t>& key, int column, int32_t value) const {
    key.assign(size_t(Layout.Size), 0);
    std::memcpy(key.data() + Layout.Columns[column].Offset, &value, 4);
    if (Layout.NullByte[column] >= 0) key[size_t(Layout.NullByte[column])] = 1;
  }
  void KeyText(std::vector<uint8_t>& key, int column, std::string_view text) const {
    key.assign(size_t(Layout.Size), 0);
    const ZrvColumnDescriptor& field = Layout.Columns[column];
    key[field.Offset] = uint8_t(text.size());
    std::memcpy(key.data() + field.Offset + 1, text.data(), text.size());
    if (Layout.NullByte[column] >= 0) key[size_t(Layout.NullByte[column])] = 1;
  }

  ZrvSession Session = 0;
  ZrvRelation Relation = 0;
  ZrvCursor Cursor = 0;
  TLayout Layout;

private:
  void Put(int column, const void* value, size_t bytes) {
    std::memcpy(Image.data() + Layout.Columns[column].Offset, value, bytes);
    if (Layout.NullByte[column] >= 0) Image[size_t(Layout.NullByte[column])] = 1;
  }
  // A short string: its length in the first byte, then the characters.
  void PutText(int column, std::string_view text) {
    const ZrvColumnDescriptor& field = Layout.Columns[column];
    uint8_t* image = Image.data();
    std::memset(image + field.Offset, 0, size_t(field.Width));
    image[field.Offset] = uint8_t(text.size());
    std::memcpy(image + field.Offset + 1, text.data(), text.size());
    if (Layout.NullByte[column] >= 0) image[Layout.NullByte[column]] = 1;
  }

  std::vector<uint8_t> Image;
};

void Tally(const TRow& row, TOutcome& outcome) {
  ++outcome.Count;
  outcome.CentsSum += row.Cents;
  outcome.IdSum += row.Id;
}

// The page cache of one session, as SQLite's cache_size of each connection.
constexpr int32_t kCacheKilobytes = 40 * 1024;

// Rows a scan reads per call.
constexpr int32_t kBatchRows = 256;

// Reads the cursor's view from its first record in batches; `visit` sees
// each record image.
template <class TVisit> void WalkImages(TDatabase& db, TVisit visit) {
  thread_local std::vector<uint8_t> batch;
  const int32_t size = db.Layout.Size;
  batch.resize(size_t(size) * kBatchRows);
  Must(ZrvSetPosition(db.Cursor, 0), "before first", db.Session);
  for (;;) {
    const int32_t read =
        Must(ZrvFetchRecords(db.Cursor, batch.data(), int32_t(batch.size()), kBatchRows), "fetch",
             db.Session);
    if (read == 0) return;
    for (int32_t i = 0; i < read; ++i)
      visit(batch.data() + size_t(i) * size_t(size));
  }
}

// Walks the cursor's view from the first record; `visit` sees each row.
template <class TVisit> void Walk(TDatabase& db, TVisit visit) {
  TRow row;
  WalkImages(db, [&](const uint8_t* image) {
    db.Decode(image, row);
    visit(row);
  });
}

// What a check compares after a load: count and amounts in record order,
// first and last name in name order when the name index exists.
std::string Number(int64_t value) {
  char text[24];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

enum class TKey { Id, Name, Code };

// Looks up options.Lookups rows by id, name or code through the cursor of
// `db` (ordered by that index), tallying each row found.
void Lookups(TDatabase& db, TKey by, const TOptions& options, TOutcome& outcome) {
  TRow wanted, row;
  std::vector<uint8_t> key, image(size_t(db.Layout.Size));
  for (int64_t k = 0; k < options.Lookups; ++k) {
    const int64_t id = LookupId(options.Seed, k, options.Rows);
    if (by == TKey::Id) {
      db.KeyInteger(key, 0, int32_t(id));
    } else {
      MakeRow(options.Seed, id, wanted);
      if (by == TKey::Name)
        db.KeyText(key, 3, wanted.NameView());
      else
        db.KeyText(key, 5, wanted.CodeView());
    }
    Must(ZrvSetKeyRangeFromRecord(db.Cursor, key.data(), key.data(), db.Layout.Size), "key range",
         db.Session);
    const int32_t at = ZrvFetchRecord(db.Cursor, ZRV_RECORD_NEXT, image.data(), db.Layout.Size);
    if (at == ZRV_ERR_NO_RECORD) continue;
    Must(at, "fetch", db.Session);
    if (by == TKey::Code)
      db.DecodeThree(image.data(), row);
    else
      db.Decode(image.data(), row);
    Tally(row, outcome);
  }
}

void Verify(TDatabase& db, bool nameIndex, TOutcome& outcome) {
  Must(ZrvSetIndex(db.Cursor, nullptr), "record order", db.Session);
  Walk(db, [&](const TRow& row) { Tally(row, outcome); });
  if (!nameIndex) return;
  Must(ZrvSetIndex(db.Cursor, db.IndexOver("name").c_str()), "name order", db.Session);
  Walk(db, [&](const TRow& row) {
    if (outcome.First.empty()) outcome.First = row.NameView();
    outcome.Last = row.NameView();
  });
}

} // namespace

void RunZarvo(TWorkload workload, const TOptions& options, const std::string& dir,
              TOutcome& outcome) {
  const std::string base = dir + "/base";
  switch (workload) {
  case TWorkload::TransactionOne:
  case TWorkload::TransactionsSmall: {
    const std::string path = dir + "/load";
    const double start = Now();
    TDatabase db(path, true);
    const bool one = workload == TWorkload::TransactionOne;
    // A run with fewer rows (the check in CI) makes them fewer.
    const int64_t transactions =
        one ? 1 : std::min(kSmallTransactions, std::max<int64_t>(1, options.Rows / 100));
    const int64_t rows = one ? std::min(kTransactionRows, options.Rows) : kSmallTransactionRows;
    TRow row;
    int64_t id = 0;
    for (int64_t t = 0; t < transactions; ++t) {
      Must(ZrvStartTransaction(db.Session), "start transaction", db.Session);
      for (int64_t r = 0; r < rows; ++r) {
        MakeRow(options.Seed, ++id, row);
        db.Append(row);
      }
      Must(ZrvCommitTransaction(db.Session), "commit", db.Session);
    }
    db.Close();
    outcome.Seconds = Now() - start;
    outcome.Rows = id;
    if (options.Check) {
      TDatabase again(path, false);
      Verify(again, false, outcome);
    }
    return;
  }
  case TWorkload::AppendsShared:
  case TWorkload::AppendsExclusive: {
    const std::string path = dir + "/load";
    {
      TDatabase made(path, true);
      made.CreateIndex("ByCust", "cust");
    }
    const int32_t rights = workload == TWorkload::AppendsShared ? kShared : kExclusive;
    const int64_t rows = std::min(kAppendRows, options.Rows);
    const double start = Now();
    TDatabase db(path, false, rights);
    TRow row;
    for (int64_t id = 1; id <= rows; ++id) {
      MakeRow(options.Seed, id, row);
      db.Append(row);
    }
    db.Close();
    outcome.Seconds = Now() - start;
    outcome.Rows = rows;
    if (options.Check) {
      TDatabase again(path, false);
      Verify(again, false, outcome);
    }
    return;
  }
  case TWorkload::AppendOneProcess:
  case TWorkload::AppendTwoProcesses: {
    const std::string path = dir + "/load";
    const int processes = workload == TWorkload::AppendTwoProcesses ? 2 : 1;
    const int64_t rows = std::min(kProcessAppendRows, options.Rows);
    InProcesses(1, [&](int) { TDatabase made(path, true); });
    const double start = Now();
    InProcesses(processes, [&](int p) {
      TDatabase db(path, false);
      TRow row;
      for (int64_t k = 1 + p; k <= rows; k += processes) {
        MakeRow(options.Seed, k, row);
        db.Append(row);
      }
    });
    outcome.Seconds = Now() - start;
    outcome.Rows = rows;
    if (options.Check) {
      TDatabase again(path, false);
      Verify(again, false, outcome);
    }
    return;
  }
  case TWorkload::LoadNoIndex:
  case TWorkload::LoadOneIndex:
  case TWorkload::LoadTwoIndexes:
  case TWorkload::LoadThenIndex: {
    const std::string path = dir + "/load";
    const double start = Now();
    TDatabase db(path, true, kExclusive);
    if (workload == TWorkload::LoadOneIndex || workload == TWorkload::LoadTwoIndexes)
      db.CreateIndex("ByCust", "cust");
    if (workload == TWorkload::LoadTwoIndexes) db.CreateIndex("ByName", "name");
    TRow row;
    for (int64_t id = 1; id <= options.Rows; ++id) {
      MakeRow(options.Seed, id, row);
      db.Append(row);
    }
    if (workload == TWorkload::LoadThenIndex) {
      db.CreateIndex("ByCust", "cust");
      db.CreateIndex("ByName", "name");
    }
    db.Close();
    outcome.Seconds = Now() - start;
    outcome.Rows = options.Rows;
    if (options.Check) {
      TDatabase again(path, false);
      Verify(again, workload != TWorkload::LoadNoIndex && workload != TWorkload::LoadOneIndex,
             outcome);
    }
    return;
  }
  case TWorkload::LookupId:
  case TWorkload::LookupIdExclusive:
  case TWorkload::LookupName:
  case TWorkload::LookupCode: {
    TDatabase db(base, false, workload == TWorkload::LookupIdExclusive ? kExclusive : kShared);
    const TKey by = workload == TWorkload::LookupId || workload == TWorkload::LookupIdExclusive
                        ? TKey::Id
                    : workload == TWorkload::LookupName ? TKey::Name
                    : workload == TWorkload::LookupName ? TKey::Name
                                                        : TKey::Code;
    const char* fields[] = {"id", "name", "code"};
    Must(ZrvSetIndex(db.Cursor, db.IndexOver(fields[int(by)]).c_str()), "order", db.Session);
    const double start = Now();
    Lookups(db, by, options, outcome);
    outcome.Seconds = Now() - start;
    outcome.Rows = options.Lookups;
    return;
  }
  case TWorkload::LookupOneThread:
  case TWorkload::LookupTwoThreads: {
    // Each thread has a session of its own on a table of its own.
    const int threads = workload == TWorkload::LookupTwoThreads ? 2 : 1;
    std::vector<std::unique_ptr<TDatabase>> dbs;
    for (int t = 0; t < threads; ++t) {
      dbs.push_back(std::make_unique<TDatabase>(t == 0 ? base : dir + "/" + kSecondBase, false));
      Must(ZrvSetIndex(dbs.back()->Cursor, dbs.back()->IndexOver("id").c_str()), "order",
           dbs.back()->Session);
    }
    // SQLite gives each connection a cache of its own (40 MB); the one page
    // cache of this process gets as much for each session.
    Must(ZrvSetCacheSize(dbs[0]->Session, kCacheKilobytes * threads), "cache size",
         dbs[0]->Session);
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
    for (const TOutcome& part : parts) {
      outcome.Count += part.Count;
      outcome.CentsSum += part.CentsSum;
      outcome.IdSum += part.IdSum;
    }
    outcome.Rows = options.Lookups * threads;
    return;
  }
  case TWorkload::RangeCust: {
    TDatabase db(base, false);
    Must(ZrvSetIndex(db.Cursor, db.IndexOver("cust").c_str()), "order", db.Session);
    std::vector<uint8_t> lower, upper;
    const double start = Now();
    for (int64_t k = 0; k < options.Ranges; ++k) {
      const int32_t low = RangeStart(options.Seed, k);
      db.KeyInteger(lower, 1, low);
      db.KeyInteger(upper, 1, low + kRangeWidth - 1);
      Must(ZrvSetKeyRangeFromRecord(db.Cursor, lower.data(), upper.data(), db.Layout.Size),
           "key range", db.Session);
      Walk(db, [&](const TRow& row) { Tally(row, outcome); });
    }
    outcome.Seconds = Now() - start;
    outcome.Rows = outcome.Count;
    return;
  }
  case TWorkload::ScanName: {
    TDatabase db(base, false);
    Must(ZrvSetIndex(db.Cursor, db.IndexOver("name").c_str()), "order", db.Session);
    const double start = Now();
    Walk(db, [&](const TRow& row) {
      Tally(row, outcome);
      if (outcome.First.empty()) outcome.First = row.NameView();
      outcome.Last = row.NameView();
    });
    outcome.Seconds = Now() - start;
    outcome.Rows = outcome.Count;
    return;
  }
  case TWorkload::ColdOpen: {
    outcome.Note = DropFileCache(base);
    const int64_t readBefore = BytesReadSoFar();
    const double start = Now();
    TDatabase db(base, false);
    Must(ZrvFirst(db.Cursor), "first", db.Session);
    TRow row;
    db.Read(row);
    outcome.Seconds = Now() - start;
    outcome.BytesRead = BytesReadSoFar() - readBefore;
    outcome.Rows = 1;
    Tally(row, outcome);
    return;
  }
  case TWorkload::ColdCount: {
    outcome.Note = DropFileCache(base);
    TDatabase db(base, false);
    const int64_t readBefore = BytesReadSoFar();
    const double start = Now();
    outcome.Count = Must(ZrvGetRecordCount(db.Cursor), "record count", db.Session);
    outcome.Seconds = Now() - start;
    outcome.BytesRead = BytesReadSoFar() - readBefore;
    outcome.Rows = outcome.Count;
    return;
  }
  case TWorkload::ScanSum: {
    // Record order, one column read per row; summed with compensation, so
    // that the total is the exact one to far below a cent.
    TDatabase db(base, false);
    const double start = Now();
    double sum = 0, lost = 0;
    WalkImages(db, [&](const uint8_t* image) {
      const double amount = db.Amount(image);
      const double next = sum + amount;
      lost += std::fabs(sum) >= std::fabs(amount) ? (sum - next) + amount : (amount - next) + sum;
      sum = next;
      ++outcome.Count;
    });
    outcome.Seconds = Now() - start;
    outcome.Rows = outcome.Count;
    outcome.CentsSum = std::llround(sum + lost) * 100;
    return;
  }
  case TWorkload::ColdScan: {
    outcome.Note = DropFileCache(base);
    TDatabase db(base, false);
    const double start = Now();
    Walk(db, [&](const TRow& row) { Tally(row, outcome); });
    outcome.Seconds = Now() - start;
    outcome.Rows = outcome.Count;
    return;
  }
  case TWorkload::FilterScan:
  case TWorkload::FilterRange: {
    // The cursor is in record order: a filter on an indexed column walks
    // only the range of that index; the other filter tests every row.
    TDatabase db(base, false);
    const bool range = workload == TWorkload::FilterRange;
    const int64_t repeats = range ? options.Ranges : 1;
    std::u16string text;
    const double start = Now();
    for (int64_t k = 0; k < repeats; ++k) {
      std::string condition = kFilterNative;
      if (range) {
        const int64_t low = 1 + (LookupId(options.Seed, k, options.Rows) - 1) %
                                    std::max<int64_t>(options.Rows - kFilterRangeWidth, 1);
        condition = "id from " + Number(low) + " upto " + Number(low + kFilterRangeWidth - 1);
      }
      text.assign(condition.begin(), condition.end());
      Must(ZrvSetFilter(db.Cursor, text.c_str(), 1 + 16), "filter", db.Session);
      Must(ZrvActivateFilter(db.Cursor, 1), "activate filter", db.Session);
      outcome.Count += Must(ZrvGetRecordCount(db.Cursor), "record count", db.Session);
    }
    outcome.Seconds = Now() - start;
    outcome.Rows = range ? outcome.Count : options.Rows;
    return;
  }
  }
}

// Makes the base database of the read workloads: all rows, both indexes.
void PrepareZarvoBase(const TOptions& options, const std::string& dir) {
  {
    TDatabase db(dir + "/base", true);
    db.CreateIndex("ByCust", "cust");
    db.CreateIndex("ByName", "name");
    db.CreateIndex("ByCode", "code", ZRV_INDEX_UNIQUE);
    TRow row;
    for (int64_t id = 1; id <= options.Rows; ++id) {
      MakeRow(options.Seed, id, row);
      db.Append(row);
    }
  }
  CopyTree(dir + "/base", dir + "/" + kSecondBase);
}

} // namespace zbench
