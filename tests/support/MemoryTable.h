// TMemoryTable: an in-memory relation that behaves like a stored table in
// what accessors and cursors rely on, for their tests:
//   - table locks (counted; a write lock can be refused on request) and
//     record locks per listener (a row locked by one listener cannot be
//     locked by another or deleted: 105), following rows that move;
//   - the AutoInc counter rules: Assign (InitRecord), Raise (insert),
//     Release (a cancelled new row gives its number back), reset by Empty;
//   - Memo, Blob and WideMemo contents kept by address and written from the
//     pending large objects of an insert or update;
//   - indexes (TMemoryIndex) over column parts, walked statelessly from a key
//     image like a B-tree: every walk step searches the sorted entries;
//   - a full-text search that finds rows whose text column contains a word.
// Record numbers stay dense as in TMemoryRelation: deleting row n moves the
// last row into n and sends RecordMoved.
//
// Header-only; not thread-safe.
#pragma once

#include "engine/ZrvFulltextResult.h"
#include "engine/ZrvLargeObjectList.h"
#include "engine/ZrvTypes.h"
#include "tests/support/MemoryRelation.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zarvo::test {

// Adds to TMemoryRelation what a stored table offers: counted table locks, per-listener record
// locks, an AutoInc counter, large-object contents kept in maps by address, indexes and a
// substring full-text search. Every insert, update, delete and Empty raises FVersion. Each
// TMemoryIndex compares that with the version it last built from and rebuilds its sorted key
// images before a walk or seek whenever the version or the row count changed. Walks keep no
// cursor: Next and Prior find the caller's key again by binary search, so a walk goes on working
// after the rows change. Large objects named in a TZrvLargeObjectList get fresh addresses before
// the row image is stored.
class TMemoryTable;

// An index of a TMemoryTable over the parts of `description`.
class TMemoryIndex : public IZrvIndex {
public:
  // Holds a reference to `table`, which must outlive the index; entries are built from the table's
  // rows only when a walk, seek or count first needs them.
  TMemoryIndex(TMemoryTable& table, std::string name, TZrvIndexDescription description)
      : FTable(table), FName(std::move(name)), FDescription(std::move(description)) {}

  const std::string& IndexName() const override { return FName; }
  // An index held in memory has no file of its own, so its name serves as the file name.
  const std::string& FileName() const override { return FName; }
  const TZrvIndexDescription* KeyDescription() const override { return &FDescription; }
  inline int16_t SeekKey(const uint8_t* key, int parts, uint8_t* found) override;
  inline int32_t KeyCount() override;

  // Walks as the relation's IndexFirst/Next/Last/Prior do: 0 found (into
  // `key`), 1 at an end (`key` unchanged).
  inline int16_t First(uint8_t* key);
  inline int16_t Last(uint8_t* key);
  inline int16_t Next(uint8_t* key);
  inline int16_t Prior(uint8_t* key);

  // Number of searches made (each walk step is one).
  int Searches = 0;

private:
  inline const std::vector<std::vector<uint8_t>>& Entries();
  inline bool Less(const uint8_t* a, const uint8_t* b, const TZrvIndexDescription& d,
                   bool byRecord) const;
  inline int16_t Copy(size_t at, uint8_t* key);

  TMemoryTable& FTable;
  std::string FName;
  TZrvIndexDescription FDescription;
  std::vector<std::vector<uint8_t>> FEntries;
  // Starts at UINT64_MAX while the table's version starts at 0 and only grows, so the first
  // Entries() call always builds.
  uint64_t FBuiltVersion = UINT64_MAX;
};

class TMemoryTable : public TMemoryRelation {
public:
  using TMemoryRelation::TMemoryRelation;

  // Counts every change of the rows; indexes rebuild when it moved on.
  uint64_t Version() const { return FVersion; }

  // The folder the table's database stands for (files linked from blobs);
  // empty: none.
  std::string DatabaseFolder;
  std::string GetDatabaseDirectory() override { return DatabaseFolder; }

  // Adds an index named `name` over `columns` (ascending) and returns its slot.
  int AddColumnIndex(const std::string& name, std::initializer_list<int> columns) {
    TZrvIndexDescription description;
    for (int column : columns)
      description.Parts.push_back(IndexPartOf(column));
    // One past LastUsedSlot(), so indexes added one after another get consecutive slots.
    const int slot = LastUsedSlot() + 1;
    SetIndexSlot(slot, std::make_unique<TMemoryIndex>(*this, name, std::move(description)));
    return slot;
  }
  // The static_cast holds only for slots filled by AddColumnIndex, which are the only ones holding
  // a TMemoryIndex.
  TMemoryIndex& Index(int slot) { return static_cast<TMemoryIndex&>(*IndexInSlot(slot)); }

  // --- index walks ---------------------------------------------------------
  int16_t IndexFirst(int slot, uint8_t* key) override {
    // Slots without an index fall back to the relation's own walk.
    return IndexInSlot(slot) ? Index(slot).First(key) : TMemoryRelation::IndexFirst(slot, key);
  }
  int16_t IndexNext(int slot, uint8_t* key) override {
    return IndexInSlot(slot) ? Index(slot).Next(key) : TMemoryRelation::IndexNext(slot, key);
  }
  int16_t IndexLast(int slot, uint8_t* key) override {
    return IndexInSlot(slot) ? Index(slot).Last(key) : TMemoryRelation::IndexLast(slot, key);
  }
  int16_t IndexPrior(int slot, uint8_t* key) override {
    return IndexInSlot(slot) ? Index(slot).Prior(key) : TMemoryRelation::IndexPrior(slot, key);
  }

  // --- table locks -----------------------------------------------------------
  int16_t TryReadLock() override { return ReadLock(); }
  // Locks only count: nothing blocks, and the depths report the counters.
  int16_t ReadLock() override {
    ++ReadLocks;
    return 0;
  }
  int16_t ReadUnlock() override {
    --ReadLocks;
    return 0;
  }
  int16_t TryWriteLock() override {
    // A refused write lock leaves WriteLocks unchanged and returns what RecordError gives back.
    if (RefuseWriteLock) return RecordError(kZrvErrTableLocked, GetTableName());
    return WriteLock();
  }
  int16_t WriteLock() override {
    ++WriteLocks;
    return 0;
  }
  int16_t WriteUnlock() override {
    --WriteLocks;
    return 0;
  }
  int32_t GetReadLockDepth() override { return ReadLocks; }
  int32_t GetWriteLockDepth() override { return WriteLocks; }

  // --- record locks ----------------------------------------------------------
  int16_t LockRecord(int32_t record, IRelationListener* listener) override {
    if (record < 1 || record > GetRecordCount()) return RecordError(kZrvErrRecordNotFound, "");
    // The same listener may lock a row again; only a different holder is refused.
    auto it = RecordLocks.find(record);
    if (it != RecordLocks.end() && it->second != listener)
      return RecordError(kZrvErrRecordLocked, GetTableName());
    RecordLocks[record] = listener;
    return 0;
  }
  // DeleteRecord calls this before the base class moves the last row into the deleted row's place,
  // so the lock follows the row. It does nothing when oldRecord has no lock.
  void MoveRecordLock(int32_t oldRecord, int32_t newRecord) override {
    auto it = RecordLocks.find(oldRecord);
    if (it == RecordLocks.end()) return;
    IRelationListener* holder = it->second;
    RecordLocks.erase(it);
    RecordLocks[newRecord] = holder;
  }
  void UnlockRecord(int32_t record) override { RecordLocks.erase(record); }

  // --- AutoInc -------------------------------------------------------------------
  int16_t AssignAutoInc(uint8_t* record) override {
    // A column of 0 means the table has no AutoInc column. Example: with NextAutoInc 5, a zeroed
    // row gets 5 and the counter becomes 6; a row already holding 9 keeps 9 and the counter
    // becomes 10.
    const int column = AutoIncColumn();
    if (column == 0) return TMemoryRelation::AssignAutoInc(record);
    int64_t value = 0;
    GetInteger(record, column, value);
    if (value < NextAutoInc) {
      value = NextAutoInc;
      PutInteger(record, column, value);
    }
    NextAutoInc = int32_t(value) + 1;
    return 0;
  }
  void RaiseAutoInc(const uint8_t* record) override {
    const int column = AutoIncColumn();
    if (column == 0) return;
    int64_t value = 0;
    GetInteger(record, column, value);
    // A stored value at or above the counter moves it past that value. Example: writing 12 while
    // the counter is 6 makes it 13, while writing 4 leaves it at 6.
    if (value >= NextAutoInc) NextAutoInc = int32_t(value) + 1;
  }
  void ReleaseAutoInc(int32_t value) override {
    // Only the most recently assigned number is given back. Example: with the counter at 6,
    // releasing 5 sets it to 5, but releasing 3 changes nothing.
    if (NextAutoInc == value + 1) NextAutoInc = value;
  }
  int32_t GetNextAutoInc() override {
    return AutoIncColumn() ? NextAutoInc : TMemoryRelation::GetNextAutoInc();
  }

  // --- rows ------------------------------------------------------------------------
  int16_t InitRecord(uint8_t* buffer) override {
    TMemoryRelation::InitRecord(buffer);
    // The base class zero-fills the buffer first, so AssignAutoInc always sees 0 and hands out the
    // next number.
    return AutoIncColumn() ? AssignAutoInc(buffer) : int16_t(0);
  }
  int32_t InsertRecord(uint8_t* buffer, TZrvLargeObjectList* largeObjects) override {
    // Checked before anything is stored, so a refused insert keeps no large objects and leaves the
    // counter and version alone.
    if (FailInserts) return RecordError(kZrvErrNotUnique, GetTableName());
    const int16_t status = StoreLargeObjects(buffer, largeObjects);
    if (status < 0) return status;
    // Raising from the buffer lets an explicitly given AutoInc value push the counter past itself.
    RaiseAutoInc(buffer);
    ++FVersion;
    return TMemoryRelation::InsertRecord(buffer, largeObjects);
  }
  int16_t UpdateRecord(uint8_t* buffer, const uint8_t* oldBuffer, int32_t record,
                       TZrvLargeObjectList* largeObjects) override {
    // Checked here as well as in the base class so that no large objects are written for a row
    // that does not exist.
    if (record < 1 || record > GetRecordCount()) return RecordError(kZrvErrRecordNotFound, "");
    const int16_t status = StoreLargeObjects(buffer, largeObjects);
    if (status < 0) return status;
    RaiseAutoInc(buffer);
    ++FVersion;
    return TMemoryRelation::UpdateRecord(buffer, oldBuffer, record, largeObjects);
  }
  int16_t DeleteRecord(const uint8_t* buffer, int32_t record) override {
    // A locked row cannot be deleted, whoever holds the lock.
    if (RecordLocks.count(record)) return RecordError(kZrvErrRecordLocked, GetTableName());
    const int32_t last = GetRecordCount();
    ++FVersion;
    ++Deletes;
    // When the last row itself is deleted, nothing moves and no lock needs carrying.
    if (record >= 1 && record < last) MoveRecordLock(last, record);
    return TMemoryRelation::DeleteRecord(buffer, record);
  }
  int16_t Empty() override {
    // The counter goes back to 1, and locks and large-object contents are dropped. FLastAddress is
    // not reset, so later contents still get addresses never used before.
    NextAutoInc = 1;
    RecordLocks.clear();
    Memos.clear();
    WideMemos.clear();
    ++FVersion;
    return TMemoryRelation::Empty();
  }

  // --- large objects ------------------------------------------------------------------
  int32_t GetMemoLength(int, int32_t address) override {
    // Memo and Blob contents share Memos, so a length is a count of bytes.
    auto it = Memos.find(address);
    return it == Memos.end() ? RecordError(kZrvErrMemoDamaged, "") : int32_t(it->second.size());
  }
  int16_t ReadMemo(int, int32_t address, std::string& text, int32_t start,
                   int32_t length) override {
    auto it = Memos.find(address);
    if (it == Memos.end()) return RecordError(kZrvErrMemoDamaged, "");
    // A negative start or length counts as 0. Example: start -3 and length 4 on "abcdef" give
    // "abcd". A start past the end makes std::string::substr throw std::out_of_range.
    text = it->second.substr(size_t(std::max(start, 0)), size_t(std::max(length, 0)));
    return 0;
  }
  int64_t GetBlobSize(int, int32_t address) override {
    auto it = Memos.find(address);
    return it == Memos.end() ? RecordError(kZrvErrBlobDamaged, "") : int64_t(it->second.size());
  }
  int16_t ReadBlob(int, int32_t address, std::vector<uint8_t>& bytes) override {
    auto it = Memos.find(address);
    if (it == Memos.end()) return RecordError(kZrvErrBlobDamaged, "");
    bytes.assign(it->second.begin(), it->second.end());
    return 0;
  }
  int16_t ReadWideMemo(int, int32_t address, std::u16string& text) override {
    auto it = WideMemos.find(address);
    if (it == WideMemos.end()) return RecordError(kZrvErrBlobDamaged, "");
    text = it->second;
    return 0;
  }
  int16_t WriteMemo(uint8_t* buffer, int column, std::string_view text) override {
    // Empty text keeps nothing and stores address 0, which StoreAddress turns into zeros or NULL.
    return StoreAddress(buffer, column, text.empty() ? 0 : Keep(Memos, std::string(text)));
  }
  int16_t WriteBlob(uint8_t* buffer, int column, std::span<const uint8_t> bytes) override {
    return StoreAddress(buffer, column,
                        bytes.empty() ? 0 : Keep(Memos, std::string(bytes.begin(), bytes.end())));
  }
  int16_t WriteWideMemo(uint8_t* buffer, int column, std::u16string_view text) override {
    return StoreAddress(buffer, column, text.empty() ? 0 : Keep(WideMemos, std::u16string(text)));
  }

  // --- full text -------------------------------------------------------------------------
  // The full-text index `FulltextName` finds the rows whose String column
  // `FulltextColumn` contains the search text.
  int FindFulltextIndex(std::string_view name) override { return name == FulltextName ? 1 : 0; }
  int16_t FulltextSearch(const std::string& indexName, std::u16string_view text, int mode,
                         TZrvFulltextResult& result) override {
    // Any other index name, or a FulltextColumn left at 0, goes to the relation's own search.
    if (indexName != FulltextName || FulltextColumn == 0)
      return TMemoryRelation::FulltextSearch(indexName, text, mode, result);
    // A linear scan in record order; `mode` is not used here. A row matches when GetWideString
    // succeeds and the text occurs in it anywhere, so an empty search text matches every such row.
    std::u16string value;
    for (int32_t record = 1; record <= GetRecordCount(); ++record)
      if (GetWideString(Row(record).data(), FulltextColumn, value) &&
          value.find(text) != std::u16string::npos)
        result.Add(record);
    return 0;
  }

  // Public so that tests can preset failures and inspect counters, locks and stored contents
  // directly.
  int ReadLocks = 0;
  int WriteLocks = 0;
  bool RefuseWriteLock = false;
  bool FailInserts = false; // InsertRecord fails with 30 (a unique violation)
  int Deletes = 0;
  int32_t NextAutoInc = 1;
  // Record number to the listener that holds the lock; at most one holder per row.
  std::map<int32_t, IRelationListener*> RecordLocks;
  std::map<int32_t, std::string> Memos; // Memo and Blob contents
  std::map<int32_t, std::u16string> WideMemos;
  std::string FulltextName;
  int FulltextColumn = 0;

private:
  template <class Map, class Value> int32_t Keep(Map& map, Value value) {
    // Addresses start at 1 and grow across both maps, so 0 never names any content.
    map[++FLastAddress] = std::move(value);
    return FLastAddress;
  }
  int16_t StoreAddress(uint8_t* buffer, int column, int32_t address) {
    // Address 0 zero-fills a column that has no null byte and sets NULL on one that has; any other
    // address is stored as an integer.
    if (address == 0 && !ColumnHasFlag(column, TZrvColumnDef::kNullByte)) {
      std::memset(buffer + ColumnOffset(column), 0, size_t(ColumnWidth(column)));
      return 0;
    }
    if (address == 0) {
      PutNull(buffer, column);
      return 0;
    }
    PutInteger(buffer, column, address);
    return 0;
  }
  int16_t StoreLargeObjects(uint8_t* buffer, TZrvLargeObjectList* list) {
    // A null list means no large objects. Items of other column kinds are skipped, and the first
    // failure stops the loop.
    if (list == nullptr) return 0;
    for (const TZrvLargeObject& item : *list) {
      const TZrvColumnKind kind = ColumnKind(item.Column);
      int16_t status = 0;
      if (kind == TZrvColumnKind::Memo)
        status = WriteMemo(buffer, item.Column, item.Text);
      else if (kind == TZrvColumnKind::Blob)
        status = WriteBlob(
            buffer, item.Column,
            std::span(reinterpret_cast<const uint8_t*>(item.Text.data()), item.Text.size()));
      else if (kind == TZrvColumnKind::WideMemo)
        status = WriteWideMemo(buffer, item.Column, item.WideText);
      if (status < 0) return status;
    }
    return 0;
  }

  uint64_t FVersion = 0;
  int32_t FLastAddress = 0;
};

// --- TMemoryIndex ---------------------------------------------------------------------

bool TMemoryIndex::Less(const uint8_t* a, const uint8_t* b, const TZrvIndexDescription& d,
                        bool byRecord) const {
  // Ties on every key part are broken by record number only when `byRecord` is set. That makes the
  // entries of the full index distinct, so their order is total.
  const int parts = FTable.CompareKeys(d, a, b);
  if (parts != 0 || !byRecord) return parts < 0;
  return KeyRecordNumber(a) < KeyRecordNumber(b);
}

const std::vector<std::vector<uint8_t>>& TMemoryIndex::Entries() {
  // Entries are rebuilt when the table's version moved on or the row count no longer matches;
  // every key is built with its record number and the whole list is re-sorted.
  if (FBuiltVersion == FTable.Version() && FEntries.size() == size_t(FTable.GetRecordCount()))
    return FEntries;
  FEntries.clear();
  for (int32_t record = 1; record <= FTable.GetRecordCount(); ++record) {
    std::vector<uint8_t> key(FDescription.KeyLength(), 0);
    FTable.BuildKey(FDescription, FTable.Row(record).data(), record, key.data());
    FEntries.push_back(std::move(key));
  }
  std::sort(FEntries.begin(), FEntries.end(), [&](const auto& a, const auto& b) {
    return Less(a.data(), b.data(), FDescription, true);
  });
  FBuiltVersion = FTable.Version();
  return FEntries;
}

int16_t TMemoryIndex::Copy(size_t at, uint8_t* key) {
  // Copies KeyLength bytes, the whole key image including the part that holds the record number.
  std::memcpy(key, FEntries[at].data(), FDescription.KeyLength());
  return 0;
}

int16_t TMemoryIndex::First(uint8_t* key) {
  ++Searches;
  // Returns 1 on an empty index and leaves `key` unchanged.
  return Entries().empty() ? int16_t(1) : Copy(0, key);
}

int16_t TMemoryIndex::Last(uint8_t* key) {
  ++Searches;
  return Entries().empty() ? int16_t(1) : Copy(FEntries.size() - 1, key);
}

int16_t TMemoryIndex::Next(uint8_t* key) {
  ++Searches;
  // upper_bound gives the first entry strictly after `key`, so the key does not have to be in the
  // index any more. Example: with entries (A,1), (B,3), (C,2), the key (B,3) steps to (C,2), even
  // if row 3 has since been deleted.
  const auto& entries = Entries();
  auto it =
      std::upper_bound(entries.begin(), entries.end(), key, [&](const uint8_t* k, const auto& e) {
        return Less(k, e.data(), FDescription, true);
      });
  return it == entries.end() ? int16_t(1) : Copy(size_t(it - entries.begin()), key);
}

int16_t TMemoryIndex::Prior(uint8_t* key) {
  ++Searches;
  // lower_bound gives the first entry not before `key`; the entry just ahead of it is the greatest
  // one strictly before the key, so the key need not be present.
  const auto& entries = Entries();
  auto it =
      std::lower_bound(entries.begin(), entries.end(), key, [&](const auto& e, const uint8_t* k) {
        return Less(e.data(), k, FDescription, true);
      });
  return it == entries.begin() ? int16_t(1) : Copy(size_t(it - entries.begin()) - 1, key);
}

int16_t TMemoryIndex::SeekKey(const uint8_t* key, int parts, uint8_t* found) {
  ++Searches;
  const int all = int(FDescription.Parts.size());
  // A `parts` of 0 or below, or above the part count, compares every part.
  const int compared = parts <= 0 || parts > all ? all : parts;
  TZrvIndexDescription leading;
  // Only the leading parts are compared, and the record number breaks ties only when all parts
  // are. Example: on an index over (Name, City) with parts 1 and Name "B", the result is the first
  // entry whose Name is at least "B". `found` receives that whole entry, or the call returns 1
  // when none exists.
  leading.Parts.assign(FDescription.Parts.begin(), FDescription.Parts.begin() + compared);
  const auto& entries = Entries();
  auto it =
      std::lower_bound(entries.begin(), entries.end(), key, [&](const auto& e, const uint8_t* k) {
        return Less(e.data(), k, leading, compared == all);
      });
  return it == entries.end() ? int16_t(1) : Copy(size_t(it - entries.begin()), found);
}

int32_t TMemoryIndex::KeyCount() {
  // Can rebuild the entries, just as a walk does.
  return int32_t(Entries().size());
}

} // namespace zarvo::test
