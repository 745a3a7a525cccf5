// Helpers of the engine table tests: a table of five columns on an in-memory
// file system, and collaborators that keep their state in memory and fail
// on purpose at a chosen call.
#pragma once

#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTableParts.h"
#include "engine/ZrvTypes.h"
#include "storage/ZrvPageManager.h"
#include "tests/support/MemoryFileSystem.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zarvo::test {

// Counts down to a failure: Trip() is true on the n-th call after Arm(n).
struct TFailAt {
  // Counts the calls left before the failure; 0 means nothing is armed, and Trip then always
  // returns false.
  int Remaining = 0;
  void Arm(int n) { Remaining = n; }
  // After Arm(2), the first call lowers Remaining to 1 and returns false, and the second lowers it
  // to 0 and returns true. Later calls see 0 and stay false, so each Arm fires at most once.
  bool Trip() { return Remaining > 0 && --Remaining == 0; }
};

// Indexes over single Integer or String columns: sets of (key text, record
// number) per index.
class TFakeIndexSet final : public IZrvTableIndexSet {
public:
  // Keys pairs the key text with the record number. It is a multiset, so equal keys of a
  // non-unique index each keep their own entry.
  struct TIndex {
    std::string Name;
    int Column;
    bool Unique;
    std::multiset<std::pair<std::string, int32_t>> Keys;
  };

  // The table is held as a reference to a pointer, so Key reads whatever the pointer holds at call
  // time. The pointer may be set after construction but must be non-null before any method that
  // builds a key runs.
  TFakeIndexSet(std::vector<TIndex>& indexes, TZrvRelation*& table)
      : FIndexes(indexes), FTable(table) {}

  TFailAt FailInsert, FailDelete;

  // Only records the name for the test to check and returns -1.
  int DefineSystemIndex(TZrvRelation&, const TZrvSystemIndex& index) override {
    Defined.push_back(index.Name);
    return -1;
  }
  void CreateIndexes(TZrvRelation&, int32_t) override {}
  void AttachListedIndex(TZrvRelation&, const std::string& name) override {
    Attached.push_back(name);
  }
  void OpenSystemIndexes(TZrvRelation&, bool) override {}
  int ForeignKeyIndex(TZrvRelation&, const TZrvForeignKeyDef&, bool) override { return kNotKept; }
  int16_t SaveIndexList(TZrvRelation&) override {
    ++Saves;
    return 0;
  }
  int Count() override { return int(FIndexes.size()); }
  std::string Name(int i) override { return FIndexes[size_t(i)].Name; }
  bool IsUnique(int i) override { return FIndexes[size_t(i)].Unique; }
  void EnsureOpen(int) override {}
  // True only when some entry has the same key text but a different record number, so a row never
  // clashes with its own entry. For example, record 3 with key "7" clashes only if another record
  // also holds "7".
  bool HasOtherKey(int i, const uint8_t* record, int32_t n) override {
    const std::string key = Key(i, record);
    for (const auto& entry : FIndexes[size_t(i)].Keys)
      if (entry.first == key && entry.second != n) return true;
    return false;
  }
  // Compares only the text of this index's column, so a change in any other column gives false.
  bool KeyChanged(int i, const uint8_t* a, const uint8_t* b) override {
    return Key(i, a) != Key(i, b);
  }
  // Trip is checked before the insert, so a failing call leaves the index unchanged.
  void InsertKey(int i, const uint8_t* record, int32_t n) override {
    if (FailInsert.Trip()) ZrvRaise(kZrvErrIndexInsert, Name(i));
    FIndexes[size_t(i)].Keys.insert({Key(i, record), n});
  }
  // Erases exactly one entry matching both key text and record number. A missing entry raises, so
  // a delete with the wrong old image, or a second delete, shows as an error.
  void DeleteKey(int i, const uint8_t* record, int32_t n) override {
    if (FailDelete.Trip()) ZrvRaise(kZrvErrIndexDelete, Name(i));
    auto& keys = FIndexes[size_t(i)].Keys;
    auto at = keys.find({Key(i, record), n});
    if (at == keys.end()) ZrvRaise(kZrvErrIndexDelete, Name(i));
    keys.erase(at);
  }
  void Empty() override {
    for (TIndex& index : FIndexes)
      index.Keys.clear();
  }
  int16_t Flush() override { return 0; }
  void ReleaseCaches() override { ++CacheReleases; }
  void Refresh(TZrvRelation&) override {}
  void DropTemporary(TZrvRelation&) override {}
  void Close() noexcept override {}
  // Adding indexes by name is not supported here, and removing one always reports it as not found.
  void AttachIndex(TZrvRelation&, int, const std::string& name) override {
    ZrvRaise(kZrvErrLevelNotSupported, name);
  }
  int CreateIndex(TZrvRelation&, const std::string& name, std::string_view, bool,
                  const TZrvIndexProgress&) override {
    ZrvRaise(kZrvErrLevelNotSupported, name);
  }
  void RemoveIndex(TZrvRelation&, const std::string& name) override {
    ZrvRaise(kZrvErrIndexNotFound, name);
  }
  void RebuildIndexes(TZrvRelation&, const std::string&, const TZrvIndexProgress&) override {}

  std::vector<std::string> Defined;
  std::vector<std::string> Attached;
  int Saves = 0;
  int CacheReleases = 0;

private:
  // String columns give their text and every other column gives the decimal text of its integer
  // value. Equality therefore works, but the multiset orders numbers as text, so "10" comes before
  // "9".
  std::string Key(int i, const uint8_t* record) {
    const int column = FIndexes[size_t(i)].Column;
    if (FTable->ColumnKind(column) == TZrvColumnKind::String) {
      std::string text;
      FTable->GetString(record, column, text);
      return text;
    }
    int64_t value = 0;
    FTable->GetInteger(record, column, value);
    return std::to_string(value);
  }

  std::vector<TIndex>& FIndexes;
  TZrvRelation*& FTable;
};

// Large objects in a map from address to bytes; freeing an address that is
// not live is an error, so double frees show.
class TFakeLargeObjectStore final : public IZrvLargeObjectStore {
public:
  // The live map belongs to the test, which can inspect or pre-fill it.
  explicit TFakeLargeObjectStore(std::map<int32_t, std::vector<uint8_t>>& live) : FLive(live) {}

  TFailAt FailWrite, FailFree;

  void Create(const std::string&, int, TZrvEncryption*, bool, bool, int32_t) override {}
  void Open(const std::string&, int, TZrvEncryption*, bool, bool, bool, bool, bool) override {}
  void Close() noexcept override {}
  int16_t Flush() override { return 0; }
  void ReleaseCaches() override {}
  void Refresh() override {}
  void Empty() override { FLive.clear(); }
  // Empty bytes store nothing and return address 0, which Free ignores. A rewrite keeps its old
  // address while that address is live. Otherwise FNext hands out 1, 2, 3 and so on, and never
  // reuses a freed address.
  int32_t Write(TZrvLargeObjectFile, int32_t old, std::span<const uint8_t> bytes) override {
    if (FailWrite.Trip()) ZrvRaise(kZrvErrWrite, "blob");
    if (bytes.empty()) return 0;
    const int32_t address = old != 0 && FLive.count(old) ? old : FNext++;
    FLive[address].assign(bytes.begin(), bytes.end());
    return address;
  }
  // Address 0 returns before Trip, so freeing it does not count toward an armed failure.
  void Free(TZrvLargeObjectFile, int32_t address) override {
    if (address == 0) return;
    if (FailFree.Trip()) ZrvRaise(kZrvErrBlobDamaged);
    if (FLive.erase(address) == 0) ZrvRaise(kZrvErrBlobDamaged, "double free");
  }
  void ReadMemo(int32_t address, std::string& text, int32_t, int32_t) override {
    const auto& bytes = Value(address);
    text.assign(bytes.begin(), bytes.end());
  }
  int32_t MemoLength(int32_t address) override { return int32_t(Value(address).size()); }
  void ReadBlob(int32_t address, std::vector<uint8_t>& bytes) override { bytes = Value(address); }
  int64_t BlobSize(int32_t address) override { return int64_t(Value(address).size()); }
  // Reads the first two bytes little-endian: 0x34 then 0x12 gives 0x1234. Fewer than two bytes
  // gives 0.
  int32_t BlobSignature(int32_t address) override {
    const auto& bytes = Value(address);
    return bytes.size() < 2 ? 0 : bytes[0] | bytes[1] << 8;
  }

private:
  // Raises on an unknown address, so reading a freed or never-written object shows as damage
  // instead of returning empty bytes.
  const std::vector<uint8_t>& Value(int32_t address) {
    auto at = FLive.find(address);
    if (at == FLive.end()) ZrvRaise(kZrvErrBlobDamaged, "no such address");
    return at->second;
  }

  std::map<int32_t, std::vector<uint8_t>>& FLive;
  int32_t FNext = 1;
};

// One full-text index: the record numbers it holds.
class TFakeFulltextSet final : public IZrvFulltextSet {
public:
  explicit TFakeFulltextSet(std::multiset<int32_t>& entries) : FEntries(entries) {}
  TFailAt FailAdd;

  void Attach(TZrvRelation&, const std::string&) override {}
  int Count() override { return 1; }
  std::string Name(int) override { return "words.ift"; }
  // Trip is checked before the insert, so a failed add leaves no entry behind.
  void AddRecord(int, const uint8_t*, int32_t n) override {
    if (FailAdd.Trip()) ZrvRaise(kZrvErrWrite, "words.ift");
    FEntries.insert(n);
  }
  // Removes one occurrence only. A record that was never added raises instead of passing silently.
  void RemoveRecord(int, const uint8_t*, int32_t n) override {
    auto at = FEntries.find(n);
    if (at == FEntries.end()) ZrvRaise(kZrvErrWrite, "words.ift: no entry");
    FEntries.erase(at);
  }
  void Empty() override { FEntries.clear(); }
  int16_t Flush() override { return 0; }
  void ReleaseCaches() override {}
  void Close() noexcept override {}

private:
  std::multiset<int32_t>& FEntries;
};

// A table "/db/t.dat" with the columns Id (AutoInc), N (Integer), F (Float),
// S (String 24) and D (Date, NULL allowed), and helpers to fill and read it.
class TableTest : public ::testing::Test {
public:
  // These are the column numbers in the order CreateTable adds them.
  static constexpr int kId = 1, kN = 2, kF = 3, kS = 4, kD = 5;
  static constexpr const char* kPath = "/db/t.dat";

  // Creates the table at `level`; `extra` adds columns after the five.
  void CreateTable(int level, const std::function<void(TZrvDataFile1&)>& extra = {},
                   TZrvTableParts parts = {}) {
    // The table object here is local to CreateTable, so a test must call Open afterwards to get
    // Table.
    TZrvTable table(Fs, Manager);
    table.SetPath(kPath);
    table.SetParts(std::move(parts));
    TZrvDataFile1& file = table.DataFile();
    file.SetLevel(level);
    file.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
    // N is an Integer at level 3 and above and a SmallInt below it.
    file.AddColumn(u"N", level >= 3 ? TZrvColumnKind::Integer : TZrvColumnKind::SmallInt, u"", u"",
                   0, kDfNullable);
    file.AddColumn(u"F", TZrvColumnKind::Float, u"", u"", 2, kDfNullable);
    file.AddColumn(u"S", TZrvColumnKind::String, u"", u"", 24, kDfNullable);
    file.AddColumn(u"D", TZrvColumnKind::Date, u"", u"", 0, kDfNullable);
    if (extra) extra(file);
    // ASSERT_EQ in a void helper only returns from CreateTable; the test body goes on unless it
    // checks for a fatal failure.
    ASSERT_EQ(table.Create({}, {}), 0);
  }

  // Opens a fresh table object on the file with `rights`.
  TZrvTable& Open(uint16_t rights = kZrvRightsEngineTable, TZrvTableParts parts = {}) {
    // The previous table object is destroyed before the new one is built on the same path.
    Table.reset();
    Table = std::make_unique<TZrvTable>(Fs, Manager);
    Table->SetPath(kPath);
    Table->SetRights(rights);
    Table->SetParts(std::move(parts));
    // Updated before Open so that fakes holding a reference to this pointer see the table being
    // opened.
    TablePointer = Table.get();
    // EXPECT rather than ASSERT, so a failed open still returns the table for the test to inspect.
    EXPECT_EQ(Table->Open(false), 0);
    return *Table;
  }

  // Appends a row with N = n, S = "row<n>", F = n / 4, D = 2024-01-(n % 28 + 1).
  // A row that cannot be inserted gives its AutoInc number back, as an
  // accessor does when it cancels.
  int32_t Append(int n, TZrvLargeObjectList* objects = nullptr) {
    std::vector<uint8_t> buffer(size_t(Table->GetRecordSize()));
    EXPECT_EQ(Table->InitRecord(buffer.data()), 0);
    Fill(buffer.data(), n);
    const int32_t result = Table->InsertRecord(buffer.data(), objects);
    // A negative result is returned unchanged. The AutoInc value is read back from the buffer the
    // insert worked on before it is released.
    if (result < 0) {
      int64_t id = 0;
      Table->GetInteger(buffer.data(), kId, id);
      Table->ReleaseAutoInc(int32_t(id));
    }
    return result;
  }

  void Fill(uint8_t* buffer, int n) {
    Table->PutInteger(buffer, kN, n);
    Table->PutFloat(buffer, kF, n / 4.0);
    Table->PutString(buffer, kS, "row" + std::to_string(n));
    // For n = 30: F = 7.5, S = "row30", and the day is 30 % 28 + 1 = 3.
    Table->PutDate(buffer, kD, PackDate(2024, 1, n % 28 + 1));
  }

  std::vector<uint8_t> Read(int32_t record) {
    std::vector<uint8_t> buffer(size_t(Table->GetRecordSize()));
    EXPECT_EQ(Table->ReadRecord(record, buffer.data()), 0) << "record " << record;
    return buffer;
  }

  int64_t N(int32_t record) {
    int64_t value = 0;
    Table->GetInteger(Read(record).data(), kN, value);
    return value;
  }

  // The N column of every row in record order.
  std::vector<int64_t> Ns() {
    std::vector<int64_t> values;
    // Follows the table's record chain and stops at the first number that is not positive.
    for (int32_t r = Table->FirstRecord(); r > 0; r = Table->NextRecord(r))
      values.push_back(N(r));
    return values;
  }

  // Every record image in order.
  std::vector<std::vector<uint8_t>> Rows() {
    std::vector<std::vector<uint8_t>> rows;
    // Reads every number from 1 to the record count, and each read must return status 0.
    for (int32_t r = 1; r <= Table->GetRecordCount(); ++r)
      rows.push_back(Read(r));
    return rows;
  }

  void TearDown() override { Table.reset(); }

  // Creates the directory before any test makes the table file, since kPath lies inside it.
  TableTest() { Fs.CreateDir("/db"); }

  // Tiles of 4096 bytes.
  TqvMemoryFileSystem Fs{4096};
  TZrvPageManager Manager;
  std::unique_ptr<TZrvTable> Table;
  TZrvRelation* TablePointer = nullptr;
};

} // namespace zarvo::test
