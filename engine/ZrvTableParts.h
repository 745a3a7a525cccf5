// The collaborators of an engine table (engine/ZrvTable.h): its index set,
// its large-object store (memo and blob files), its lock-file entry, the redo
// log of its session's transaction and its full-text indexes.
//
// The table decides the order in which these are touched; each collaborator
// only does its own step. Every operation either succeeds or raises
// EZrvEngine with the code named at it and changes nothing of its own state,
// so that the table can undo the steps already done in reverse order.
//
// The first implementations (NewNull*) keep nothing: an index set without
// indexes, a store that answers every large-object access with 117 ("not
// supported"), a lock that grants everything and publishes nothing, a redo
// log without transaction and a full-text set without indexes. The index
// layer, the memo and blob files, the lock file, the redo log and the
// full-text indexes replace them through TZrvTableParts without any change of
// the table's algorithms.
//
// Numbering: the index set and the full-text set present the indexes in use
// as positions 0 .. Count() - 1 (the index set in slot order). A position is
// valid until the next set-up, attach, remove or close.
//
// Thread-safety: a collaborator belongs to one table and is called from the
// thread that uses the table, inside the table's locks.
#pragma once

#include "engine/ZrvIndexDescription.h"
#include "engine/lock/ZrvLockMode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvEncryption;
class TZrvForeignKeyDef;
class TZrvLargeObjectList;
struct TZrvLockUsage;
class TZrvRelation;
class TZrvTable;
class TZrvTransaction;

// ---------------------------------------------------------------------------
// Index set

// What a system index is for.
enum class TZrvSystemIndexRole : uint8_t {
  sirPrimary,    // the primary key (unique)
  sirCandidate,  // another candidate key (unique)
  sirRecordId,   // the AutoInc column
  sirIndication, // the AutoInc indication columns
  sirLink,       // a Link column without the stored bit 3
  sirForeignKey, // the child columns of a foreign key
};

// One system index as the table defines it from its columns and keys.
struct TZrvSystemIndex {
  TZrvSystemIndexRole Role = TZrvSystemIndexRole::sirRecordId;
  // Level 4 and above: the index name ("sys_Primary", "sys_Inr", ...), kept
  // in the table's own index files (TZrvRelation::GetIndexFileName). Below
  // level 4: the file name (table name + ".inr", ".id", ".in1" .. ".in9").
  std::string Name;
  TZrvIndexDescription Key;
  bool Unique = false;
  // Link indexes: 1..9; foreign keys: the position of the key; else 0.
  int Number = 0;
};

// Progress of a long index operation: (done, total); true cancels it.
using TZrvIndexProgress = std::function<bool(int64_t done, int64_t total)>;

class IZrvTableIndexSet {
public:
  // Result of ForeignKeyIndex when the set keeps no indexes at all.
  static constexpr int kNotKept = -2;

  virtual ~IZrvTableIndexSet() = default;

  // --- set-up (create and open) ----------------------------------------------
  // Takes note of a system index of `table` and returns the slot it will use,
  // or -1 when the set keeps no indexes. Nothing is opened or created yet.
  virtual int DefineSystemIndex(TZrvRelation& table, const TZrvSystemIndex& index) = 0;
  // Creates every defined index empty, sized for `capacity` records. Raises
  // the index layer's error (3 with the file name).
  virtual void CreateIndexes(TZrvRelation& table, int32_t capacity) = 0;
  // Attaches the user or temporary index of the list entry `fileName`
  // (already completed with its extension below level 4); an index that is
  // attached already is left alone.
  virtual void AttachListedIndex(TZrvRelation& table, const std::string& fileName) = 0;
  // Opens the defined system indexes. Raises the error of one that cannot be
  // opened; with `ignoreDamage` a missing indication index is replaced by the
  // record-id index instead.
  virtual void OpenSystemIndexes(TZrvRelation& table, bool ignoreDamage) = 0;
  // The slot of an index over the child columns of `key`; with `create` an
  // index "IR_" + the key's name is created when there is none. -1 when there
  // is none, kNotKept when the set keeps no indexes.
  virtual int ForeignKeyIndex(TZrvRelation& table, const TZrvForeignKeyDef& key, bool create) = 0;
  // Writes the names of the persistent indexes into the data file's list.
  // Returns 0 or a negated code (recorded).
  virtual int16_t SaveIndexList(TZrvRelation& table) = 0;

  // --- rows --------------------------------------------------------------------
  virtual int Count() = 0;
  // For error texts.
  virtual std::string Name(int position) = 0;
  virtual bool IsUnique(int position) = 0;
  // Opens the index at `position` when needed. Raises kZrvErrIndexCorrupt with its name when
  // it cannot be opened (it is then flagged damaged).
  virtual void EnsureOpen(int position) = 0;
  // Unique check: whether the key of `record` is present with a record number
  // other than `recordNumber`.
  virtual bool HasOtherKey(int position, const uint8_t* record, int32_t recordNumber) = 0;
  // Whether the key of the index differs between the two record images.
  virtual bool KeyChanged(int position, const uint8_t* oldRecord, const uint8_t* newRecord) = 0;
  // Raises kZrvErrIndexInsert with the index name; nothing is inserted then.
  virtual void InsertKey(int position, const uint8_t* record, int32_t recordNumber) = 0;
  // Raises kZrvErrIndexDelete with the index name; nothing is deleted then.
  virtual void DeleteKey(int position, const uint8_t* record, int32_t recordNumber) = 0;

  // --- whole table ---------------------------------------------------------------
  // Rebuilds every index empty.
  virtual void Empty() = 0;
  // 0 or a negated code (recorded).
  virtual int16_t Flush() = 0;
  // Bytes of the index files' cached pages holding changes not yet written.
  virtual int64_t ModifiedBytes() { return 0; }
  // Every later Flush also makes the index files durable (fdatasync).
  virtual void SetSyncOnFlush(bool) {}
  // Opens every index and compares its stored entry count with
  // `recordCount`; an index that differs (every index when `all`) is marked
  // damaged. Returns the names of the indexes marked.
  virtual std::vector<std::string> MarkOutOfStep(int32_t recordCount, bool all) { return {}; }
  virtual void ReleaseCaches() = 0;
  // Rereads what another session changed (indexes reopened and attached).
  virtual void Refresh(TZrvRelation& table) = 0;
  // Removes the temporary indexes.
  virtual void DropTemporary(TZrvRelation& table) = 0;
  // Closes every index; never raises.
  virtual void Close() noexcept = 0;

  // --- the relation side and user indexes (the null set: 117) ---------------------
  // Creates the index object for `fileName` and stores it in `slot` of
  // `table` (not opened yet).
  virtual void AttachIndex(TZrvRelation& table, int slot, const std::string& fileName) = 0;
  // Creates the user index `name` from `definition` (a field list or
  // "(" expression ")"), unique when asked, and fills it from every row.
  // Returns its slot. Raises kZrvErrInvalidIndexName (name), kZrvErrNoIndexRight (no right to
  // create indexes), 67 (no free slot), 98, 61, 11 (definition), 23 (an index of that name is
  // open), 22 (its file exists), 30 (unique but two rows share a key value:
  // nothing is left behind), and the errors of reading rows and writing the
  // index.
  virtual int CreateIndex(TZrvRelation& table, const std::string& name, std::string_view definition,
                          bool unique, const TZrvIndexProgress& progress) = 0;
  // Removes the user or temporary index `name`: its file is deleted, the
  // slots above it move down and the listeners are told. Raises kZrvErrIndexNotFound (no such
  // index), 176 (a system index), 66 (no right to restructure).
  virtual void RemoveIndex(TZrvRelation& table, const std::string& name) = 0;
  // Rebuilds the index `name`, or every index when `name` is empty, from
  // the rows (an index whose file is missing or damaged is made anew when
  // its definition is known). Raises kZrvErrIndexNotFound, kZrvErrIndexCorrupt (damaged and its
  // definition unknown), 30 (a unique index over rows that share a key value: left damaged) and the
  // errors of reading and writing.
  virtual void RebuildIndexes(TZrvRelation& table, const std::string& name,
                              const TZrvIndexProgress& progress) = 0;
};

// ---------------------------------------------------------------------------
// Large-object store: the memo file (".mmo") and the blob file (".blb")

enum TZrvLargeObjectFile : uint8_t { lofMemo = 0, lofBlob = 1 };

class IZrvLargeObjectStore {
public:
  virtual ~IZrvLargeObjectStore() = default;

  // Creates the memo file (when `memo`) with the level and cipher and the
  // blob file (when `blob`) with `blobBlockSize` and the cipher, next to
  // `dataFileName`. Raises kZrvErrWrite with the file name.
  virtual void Create(const std::string& dataFileName, int level, TZrvEncryption* cipher, bool memo,
                      bool blob, int32_t blobBlockSize) = 0;
  // Opens the files that exist for the table's columns. Raises kZrvErrMemoFileOpen (memo) or
  // 111 (blob) with the file name unless `ignoreDamage`.
  virtual void Open(const std::string& dataFileName, int level, TZrvEncryption* cipher, bool memo,
                    bool blob, bool readOnly, bool exclusive, bool ignoreDamage) = 0;
  // Never raises.
  virtual void Close() noexcept = 0;
  // 0 or a negated code.
  virtual int16_t Flush() = 0;
  // Bytes of the files' cached pages holding changes not yet written.
  virtual int64_t ModifiedBytes() const { return 0; }
  // Every later Flush also makes the files durable (fdatasync).
  virtual void SetSyncOnFlush(bool) {}
  // After a writer died: the free chains are emptied (their blocks stay
  // unused), since a released block may have been reused by a change whose
  // header never reached the file. Raises the write errors.
  virtual void DropFreeChains() {}
  virtual void ReleaseCaches() = 0;
  // Drops cached pages and rereads the headers (another session wrote).
  virtual void Refresh() = 0;
  // Both files become empty.
  virtual void Empty() = 0;

  // Writes `bytes` (memo text in Windows-1252, blob bytes) as a value of
  // `file`, reusing the chain at `oldAddress` where the file allows (0: a new
  // chain). Returns the new first block, 0 for an empty value. Raises (kZrvErrBlobDamaged,
  // kZrvErrLargeObjectFileFull, kZrvErrWrite; kZrvErrLevelNotSupported when the store keeps no
  // such file).
  virtual int32_t Write(TZrvLargeObjectFile file, int32_t oldAddress,
                        std::span<const uint8_t> bytes) = 0;
  // Frees the chain at `address` (0: nothing). Raises kZrvErrMemoDamaged or kZrvErrBlobDamaged for
  // a damaged file, other codes for other failures.
  virtual void Free(TZrvLargeObjectFile file, int32_t address) = 0;
  // The value at `address`: memo text from character `start` (0-based), at
  // most `length` characters (negative: all).
  virtual void ReadMemo(int32_t address, std::string& text, int32_t start, int32_t length) = 0;
  virtual int32_t MemoLength(int32_t address) = 0;
  virtual void ReadBlob(int32_t address, std::vector<uint8_t>& bytes) = 0;
  virtual int64_t BlobSize(int32_t address) = 0;
  // The first two bytes as a little-endian word, 0 when shorter.
  virtual int32_t BlobSignature(int32_t address) = 0;
};

// ---------------------------------------------------------------------------
// Table lock: this table's entry in the lock file shared by all sessions

class IZrvTableLock {
public:
  virtual ~IZrvTableLock() = default;

  // Registers this session for `dataFileName` (a relation table when
  // `relationTable`). Raises kZrvErrInvalidConnectionId (no connection id), kZrvErrInvalidLockFile
  // (foreign lock file) or 3.
  virtual void Open(const std::string& dataFileName, bool relationTable) = 0;
  virtual void Close() noexcept = 0;
  virtual bool IsOpen() const = 0;

  // Raises the table lock from `held` to `wanted`; false when refused (with
  // `noWait` at once, else after the lock file's waiting).
  virtual bool Acquire(TZrvLockMode held, TZrvLockMode wanted, bool noWait) = 0;
  // Lowers the lock from `held` to `needed` only when another session waits;
  // whether it did.
  virtual bool ReleaseIfWaited(TZrvLockMode held, TZrvLockMode needed) = 0;
  // Lowers unconditionally.
  virtual void Release(TZrvLockMode held, TZrvLockMode needed) = 0;
  virtual bool TryExclusive() = 0;
  virtual void ReleaseExclusive() = 0;

  // Whether another session changed the table since this one last looked;
  // then `changeCounter` and `indexCount` hold the lock file's values.
  virtual bool HasChanged(int64_t& changeCounter, int& indexCount) = 0;
  // The table refreshed itself up to `changeCounter` (as HasChanged gave it).
  virtual void SetSeenChangeCounter(int64_t changeCounter) {}
  virtual void SetIndexCount(int count) = 0;

  // Record locks of this session (one record at a time in the lock file).
  virtual bool LockRecord(int32_t record) = 0;
  virtual void UnlockRecord() = 0;
  virtual void MoveRecordLock(int32_t oldRecord, int32_t newRecord) = 0;
  // The move journal: the row that had `oldRecord` now has `newRecord`.
  virtual void AppendMove(int32_t oldRecord, int32_t newRecord) = 0;
  virtual bool ReadMove(int32_t& newRecord, int32_t& oldRecord) = 0;
  // Who uses the table: false when no lock file is open.
  virtual bool GetUsage(TZrvLockUsage& usage) { return false; }
  // Called when the lock file finds that a session died while it held the
  // write lock (with the lock file's header locked: the handler only takes
  // note; the table repairs at its next lock).
  virtual void SetDeadWriterHandler(std::function<void()> handler) {}
};

// ---------------------------------------------------------------------------
// Redo log of the session's transaction

// What undoing a logged change does to the table (the table implements it,
// running with integrity checks off).
class IZrvUndoTarget {
public:
  virtual ~IZrvUndoTarget() = default;
  virtual void UndoInsert(int32_t record) = 0;
  virtual void UndoChange(int32_t record, const uint8_t* previous,
                          const TZrvLargeObjectList& previousValues) = 0;
  virtual void UndoDelete(int32_t record, const uint8_t* deleted,
                          const TZrvLargeObjectList& deletedValues) = 0;
};

class IZrvRedoLog {
public:
  virtual ~IZrvRedoLog() = default;

  // Whether the session runs a transaction (changes must be logged).
  virtual bool TransactionActive() const = 0;
  // Called when `table` takes write access during a transaction; creates
  // the log file when there is none yet. Raises kZrvErrWrite.
  virtual void Start(TZrvTable& table) = 0;
  // The entries, appended before the change touches any file of the table
  // (raise on a write failure: the change is then not made).
  virtual void LogInsert(int32_t record) = 0;
  virtual void LogChange(int32_t record, const uint8_t* previous,
                         const TZrvLargeObjectList& previousValues) = 0;
  virtual void LogDelete(int32_t record, const uint8_t* deleted,
                         const TZrvLargeObjectList& deletedValues) = 0;
  // Before the table writes its files: with `sync` (the table syncs its
  // files too) the entries appended so far are made durable first. Raises
  // kZrvErrWrite.
  virtual void BeforeFlush(bool sync) {}
  // At open, and whenever the death of the session that owned a log is
  // detected: rolls back the log an interrupted transaction left behind
  // and removes it. Raises the error of a step that fails; the log is then
  // kept for the next attempt.
  virtual void UndoInterrupted(TZrvTable& table) = 0;
  // The table closes while its log is part of a running transaction.
  virtual void Closing(TZrvTable& table) noexcept {}
  // The session's transaction this log belongs to (null: none).
  virtual TZrvTransaction* Transaction() const { return nullptr; }
};

// ---------------------------------------------------------------------------
// Full-text indexes of the table (levels 4 and 5)

class IZrvFulltextSet {
public:
  virtual ~IZrvFulltextSet() = default;

  // Attaches the full-text index of the list entry `fileName` (".ift").
  virtual void Attach(TZrvRelation& table, const std::string& fileName) = 0;
  virtual int Count() = 0;
  virtual std::string Name(int position) = 0;
  // The words of the indexed columns of `record` under `recordNumber`.
  virtual void AddRecord(int position, const uint8_t* record, int32_t recordNumber) = 0;
  virtual void RemoveRecord(int position, const uint8_t* record, int32_t recordNumber) = 0;
  // Rebuilds every index empty.
  virtual void Empty() = 0;
  virtual int16_t Flush() = 0;
  virtual void ReleaseCaches() = 0;
  virtual void Close() noexcept = 0;
};

// ---------------------------------------------------------------------------

// The collaborators a table is given before Create or Open. Missing ones
// are filled with the null implementations.
struct TZrvTableParts {
  std::unique_ptr<IZrvTableIndexSet> Indexes;
  std::unique_ptr<IZrvLargeObjectStore> LargeObjects;
  std::unique_ptr<IZrvTableLock> Lock;
  std::unique_ptr<IZrvRedoLog> RedoLog;
  std::unique_ptr<IZrvFulltextSet> Fulltext;
};

std::unique_ptr<IZrvTableIndexSet> NewNullIndexSet();
std::unique_ptr<IZrvLargeObjectStore> NewNullLargeObjectStore();
std::unique_ptr<IZrvTableLock> NewNullTableLock();
std::unique_ptr<IZrvRedoLog> NewNullRedoLog();
std::unique_ptr<IZrvFulltextSet> NewNullFulltextSet();

} // namespace zarvo
