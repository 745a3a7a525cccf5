// TZrvTable: the relation of a stored table. It ties together the data file
// (".dat", engine/ZrvDataFile.h) and the collaborators of engine/
// ZrvTableParts.h — index set, memo and blob files, lock-file entry, redo
// log, full-text indexes — and decides the order in which they are touched.
//
// Invariants
//  1. Record numbers run from 1 to the record count without gaps. Deleting
//     row n of c moves row c to n (keys, full-text entries and the record
//     image), shrinks the data file and tells the listeners RecordMoved(n, c)
//     and the lock file that the record lock moved.
//  2. A change that fails leaves the table as it was: the steps already done
//     (large objects written, keys inserted or deleted, full-text entries,
//     record images, the appended record, an AutoInc number handed out) are
//     undone in reverse order before the error is returned. Only the undo
//     itself failing can leave a trace, and then only in a companion file
//     (an unused large object or index key that check and repair remove); the
//     data file is never left with a row that lost its number or a gap.
//  3. Large objects of a changed row are written to new chains; the old
//     chains are freed only after the new record image is in place, and the
//     large objects of a deleted row only after the data file has shrunk, so
//     a failure can never leave a row pointing at freed blocks.
//  4. Every change checks the rights word first: insert bit 0 and change bit
//     1 (160 with the table name), delete bit 2 (34), Empty bit 3 (66).
//  5. Lock depths nest; only a change of the held lock state reaches the
//     lock file, and the held state stays after an unlock (the next access
//     of the same session costs nothing) until it is lowered: by the
//     1-in-1000 unlock, the idle release, the end of exclusive access or
//     Close.
//
// Sharing: an exclusive open (rights bit 8) succeeds only while nobody else
// has the data file open, and keeps every other open away (error 32 with the
// file name, a sharing violation). Every other open registers in the table's
// lock file (engine/lock/ZrvLockFile.h) unless it is read-only without one
// (rights bit 10): readers and writers of any number of sessions and
// processes then share the table through its table and record locks, and
// each notices the others' changes through the change counter and the move
// journal. A file that is not a regular file (a FIFO, a device) gives error
// 1 at once.
//
// Errors: status-returning operations record the error through the services
// with the table, index or column name and return the negated code (16-bit;
// InsertRecord returns the new record number or the negated code).
//
// Hot paths: ReadRecord, InsertRecord and the lock nesting allocate nothing;
// the undo journal is sized when the table opens.
//
// Thread-safety: a table object is used by one thread at a time; its
// critical section guards only the changes of the lock state, which the
// idle scheduler may make through IdleRelease. IdleRelease never
// waits and never lowers the lock state while an operation of the client
// thread holds table locks (a handshake of two atomic flags, see
// EnterOperation); the client's changes before its last unlock happen before
// the flush an idle release makes.
#pragma once

#include "engine/ZrvDataFile.h"
#include "engine/ZrvLargeObjectList.h"
#include "engine/ZrvNamedDef.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvTableParts.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

// Whether every change is written to the files before the call returns in
// every open mode. Only shared opens do that in the ordinary build; the
// stress build does it for exclusive opens too (a transaction still keeps
// its changes until it commits), so the write paths of every test run as
// often as there are changes.
#ifdef ZARVO_STRESS
inline constexpr bool kZrvFlushAfterEveryWrite = true;
#else
inline constexpr bool kZrvFlushAfterEveryWrite = false;
#endif

class TZrvCondition;
class TZrvRedoLog;
class TZrvPageManager;

class TZrvTable final : public TZrvRelation, private IZrvUndoTarget {
public:
  static constexpr int32_t kDefaultBlobBlockSize = 512;
  // Flushes between two releases of the file caches.
  static constexpr int kFlushesPerCacheRelease = 1000;
  // One unlock in this many lowers the held lock state at once.
  static constexpr int kUnlockLowerChance = 1000;
  static constexpr int kLockSleepMs = 5;
  static constexpr int kRecordLockTries = 99;
  // Idle time after which the idle scheduler offers the table lock back.
  static constexpr int64_t kIdleReleaseMs = 50;

  // A closed table on `fileSystem` whose pages go through `manager` (both
  // borrowed; they must outlive the table). `sessionNo` selects the page
  // pool and marks this session's changes.
  TZrvTable(TqvFileSystem& fileSystem, TZrvPageManager& manager, int32_t sessionNo = 1);
  // Closes the table first when it is open.
  ~TZrvTable() override;

  // --- Before Create or Open --------------------------------------------------
  // The data file's path (UTF-8, "/" delimited, with ".dat"). Requires a
  // closed table.
  void SetPath(std::string path);
  const std::string& Path() const noexcept { return FPath; }
  void SetPassword(std::u16string password) { FPassword = std::move(password); }
  // Installs the collaborators; missing ones become null implementations.
  // Requires a closed table.
  void SetParts(TZrvTableParts parts);
  void SetBlobBlockSize(int32_t size) { FBlobBlockSize = size; }
  // The data file object: before Create its level, protection, capacity and
  // columns are set on it (TZrvDataFile1 settings and AddColumn).
  TZrvDataFile1& DataFile() noexcept { return *FData; }
  // The parent table of a foreign key, found or opened by the session with
  // the given rights; null when it cannot be had.
  using TParentLookup =
      std::function<TZrvRelation*(const std::string& parentTable, uint16_t rights)>;
  void SetParentLookup(TParentLookup lookup) { FParentLookup = std::move(lookup); }

  // Creates the data file from the definition set on DataFile(), the memo
  // and blob files its columns need and the system indexes, then closes
  // everything (the session opens the table afterwards). Rights become
  // 0x10F. Returns 0 or the negated code (72 when the file exists).
  int16_t Create(const TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                 const TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys);

  // Renames the closed table's data file and every companion that exists
  // (level 1 name list, memo, blob, system index files, and at level 4 and
  // above every "table!..." file) to `newTableName` in the same directory.
  // Nothing moves when a target exists (72 for the data file, 183 for a
  // companion) or when a file cannot be renamed (the files already moved go
  // back). Returns 0 or the negated code.
  int16_t Rename(std::string_view newTableName);

  // User indexes, as the session creates, removes and rebuilds them through
  // the index set. CreateIndex: `definition` is a field list ("+"/"-"
  // direction, column name, ":" length) or "(" expression ")"; 0 or the
  // negated code (176 for a name that may not name a user index, 30 when a
  // unique index meets two rows with one key value: the index is removed
  // again). DeleteIndex: 0 or the negated code (6 when there is no such
  // index). RebuildIndexes: `name` empty rebuilds every index.
  int16_t CreateIndex(const std::string& name, std::string_view definition, bool unique,
                      const TZrvIndexProgress& progress = {});
  int16_t DeleteIndex(const std::string& name);
  int16_t RebuildIndexes(const std::string& name, const TZrvIndexProgress& progress = {});

  // The session's "flush on write": every flush also makes the table's files
  // durable (fdatasync), and creating, renaming or removing files syncs
  // their directory. Set before Create, Open or Rename.
  void SetSyncOnFlush(bool sync) noexcept { FSyncOnFlush = sync; }
  bool SyncOnFlush() const noexcept { return FSyncOnFlush; }
  // The change mark of a data file: "<table>.jnl". It exists while a writer
  // has changes of the table in its files that were not closed cleanly,
  // and names the row move of a delete while that is being written; an open
  // that finds it left behind by a writer that died rebuilds the indexes.
  static std::string ChangeMarkName(const std::string& dataFileName);

  // Integrity checks (unique keys, check constraints, foreign keys, session
  // callbacks) are on unless switched off while a redo log is undone.
  void SetIntegrityChecks(bool on) noexcept { FIntegrityChecks = on; }
  bool IntegrityChecks() const noexcept { return FIntegrityChecks; }

  // Flushes since the caches were last released (0..1000).
  int FlushCounter() const noexcept { return FFlushCounter; }
  // The table lock held in the lock file.
  TZrvLockMode LockState() const noexcept { return FLockState; }
  // Called by the idle scheduler (every 25 ms) with the current tick count (ms):
  // lowers the held lock state when the table has been idle for 50 ms. Never
  // waits: when the table's critical section is held it does nothing.
  void IdleRelease(int64_t tick);
  // The session's transaction ended: the write lock kept for it is given up.
  void TransactionEnded();
  // Who uses the table (from its lock file). Without a lock file: no slots,
  // this session as the only active one with its own lock state. 0 or the
  // negated code.
  int16_t GetUsage(TZrvLockUsage& usage);

  // Transactions (ZrvTableTransaction.cpp). While the session's transaction
  // runs, every change is entered in the table's redo log before any file
  // of the table changes; the changes stay in the cache until commit (or
  // until the cache writes them back), and the log can undo whatever state
  // a flush leaves (engine/ZrvTableTransaction.h). Chains of large objects
  // that a change gives up are freed only once the log is gone.
  //
  // Rolls back a log left behind by a session that died (the entry point
  // for the lock file's clean-up too): 0 when there was none or it was
  // undone, else the negated code of the failing step (the log is kept).
  int16_t RecoverLog();
  // The transaction of the table's session (null when the table has none).
  TZrvTransaction* SessionTransaction() const { return FParts.RedoLog->Transaction(); }
  // Commit of the table's part: the log is synced, the table's files are
  // written and synced, the log is made unusable and deleted, and the
  // directory synced; then the chains given up are freed. Raises.
  void CommitLog(TZrvRedoLog& log);
  // The parts of a commit over several tables: the log synced and the files
  // written and synced (raises); after the decision, the chains given up
  // freed.
  void PrepareCommit(TZrvRedoLog& log);
  void CommittedLog() noexcept;
  // Undoes `log` newest entry first and deletes it. Each entry is checked
  // against the table before it is applied, so that an entry whose change
  // never reached the files (a crash) is skipped: an insertion of n is
  // undone only when n is the last record, a deletion of n only when n is
  // one beyond the last record, a change of n only when n exists. Raises the
  // error of a step that fails; the log is kept then.
  void RollBackLog(TZrvRedoLog& log);
  // Before DeleteLastRecord: cutting the data file short writes the page at
  // its new end at once, so the log is made durable first. Raises.
  void BeforeCuttingData();

  // --- TZrvRelation ----------------------------------------------------------------
  std::string GetDirectory(int indexKind) override;
  TZrvEncryption* GetEncryption() override;
  int16_t AttachIndex(int slot, const std::string& indexFileName) override;
  bool IsOpen() const override;
  bool IsReadOnly() const override { return (Rights() & kZrvRightsWrite) == 0; }
  bool IsExclusive() const override { return HasRight(kZrvRightExclusive); }
  std::string GetFileName() const override { return FPath; }
  std::string GetTableName() const override;
  int GetLevel() const override { return FData->Level(); }
  int32_t GetRecordSize() const override { return FData->RecordSize(); }
  int32_t GetRecordCount() override { return FData->GetRecordCount(); }
  int32_t GetCheckCount() override { return int32_t(FChecks.Count()); }
  const TZrvCheckDef* GetCheck(int index) override;
  int32_t GetForeignKeyCount() override { return int32_t(FForeignKeys.Count()); }
  const TZrvForeignKeyDef* GetForeignKey(int index) override;
  void IndexRemoved(int slot) override;
  int16_t Open(bool ignoreDamage) override;
  int16_t Close() override;
  int16_t SaveIndexList() override;
  TqvFileSystem* GetFileSystem(int indexKind) override { return &FFileSystem; }
  int64_t GetBlobSize(int column, int32_t address) override;
  int32_t GetMemoLength(int column, int32_t address) override;
  int16_t ReadMemo(int column, int32_t address, std::string& text, int32_t start,
                   int32_t length) override;
  int32_t GetBlobSignature(int column, int32_t address) override;
  int16_t ReadBlob(int column, int32_t address, std::vector<uint8_t>& bytes) override;
  int16_t ReadWideMemo(int column, int32_t address, std::u16string& text) override;
  int16_t ReloadColumns() override;
  int16_t Empty() override;
  int16_t Flush(bool releaseCaches) override;
  void ReleaseCaches() override;
  std::string GetDatabaseDirectory() override { return GetDirectory(0); }
  int32_t GetCapacity() override { return FData->Capacity(); }
  void GetAutoIncIndication(TZrvIndexDescription& description) override;
  int32_t FirstRecord() override { return FData->First(); }
  int32_t NextRecord(int32_t record) override { return FData->Next(record); }
  int32_t PriorRecord(int32_t record) override { return FData->Prior(record); }
  int32_t LastRecord() override { return FData->Last(); }
  int16_t AssignAutoInc(uint8_t* record) override;
  void RaiseAutoInc(const uint8_t* record) override;
  void ReleaseAutoInc(int32_t value) override;
  // -19 for a number outside 1..count, -2 when the read fails.
  int16_t ReadRecord(int32_t record, uint8_t* buffer) override;
  // Zeroes the buffer, gives Date and DateTime columns without NULL the date
  // 1.1.0001, stores the constant default values (numbers, quoted texts,
  // TRUE and FALSE), evaluates the other defaults through Calculate and
  // assigns a new AutoInc value.
  int16_t InitRecord(uint8_t* buffer) override;
  int32_t InsertRecord(uint8_t* buffer, TZrvLargeObjectList* largeObjects) override;
  int16_t UpdateRecord(uint8_t* buffer, const uint8_t* oldBuffer, int32_t record,
                       TZrvLargeObjectList* largeObjects) override;
  int16_t DeleteRecord(const uint8_t* buffer, int32_t record) override;
  int32_t GetNextAutoInc() override;
  int16_t WriteMemo(uint8_t* buffer, int column, std::string_view text) override;
  int16_t WriteBlob(uint8_t* buffer, int column, std::span<const uint8_t> bytes) override;
  int16_t WriteWideMemo(uint8_t* buffer, int column, std::u16string_view text) override;
  // The sessions using the table: the taken slots of its lock file (1 when
  // the table has none, as when opened exclusively), or the negated code.
  int32_t GetUserCount() override;
  int32_t GetReadLockDepth() override { return FReadDepth; }
  int32_t GetWriteLockDepth() override { return FWriteDepth; }
  bool CheckForeignChanges() override;
  int16_t TryReadLock() override { return LockStatus(TZrvLockMode::Read, true); }
  int16_t TryWriteLock() override { return LockStatus(TZrvLockMode::Write, true); }
  int16_t TryExclusiveLock() override;
  int16_t ReadLock() override { return LockStatus(TZrvLockMode::Read, false); }
  int16_t WriteLock() override { return LockStatus(TZrvLockMode::Write, false); }
  int16_t ReadUnlock() override;
  int16_t WriteUnlock() override;
  int16_t ExclusiveUnlock() override;
  int16_t LockRecord(int32_t record, IRelationListener* listener) override;
  void MoveRecordLock(int32_t oldRecord, int32_t newRecord) override;
  void UnlockRecord(int32_t record) override;
  int16_t Synchronise(int indexCount, int64_t changeCounter) override;

private:
  // One step of a change, undone in reverse order when a later step fails.
  enum class TStepKind : uint8_t {
    skKeyInserted,
    skKeyDeleted,
    skFulltextAdded,
    skFulltextRemoved,
    skLargeObjectWritten,
    skRecordWritten, // Record holds the image that was there before
    skAppended,
    skShrunk,       // Record holds the image the removed last position had
    skAutoIncTaken, // Number holds the value handed out
  };
  struct TStep {
    TStepKind Kind;
    int Position;   // index or full-text position; large-object file
    int32_t Number; // record number; AutoInc value; large-object address
    const uint8_t* Record;
  };
  class TWriteLockScope;
  class TReadLockScope;
  class TUndoScope;

  // Lock nesting (raise 104).
  void Lock(TZrvLockMode wanted, bool noWait);
  // The outermost Lock and Unlock of an operation mark it active, so that
  // IdleRelease (on the idle scheduler's thread) never lowers the lock state under it.
  // Only a table registered in a lock file has anything to release; the
  // others skip the marks (they cost about 10 ns per outermost lock).
  void EnterOperation();
  void LeaveOperation() noexcept;
  void Unlock(TZrvLockMode held);
  int16_t LockStatus(TZrvLockMode wanted, bool noWait);
  void LowerLockState();
  // Refreshes when another session changed the table; whether it did.
  bool SynchroniseIfChanged();
  // The repair flag of the change mark (see RecoverDeadWriter).
  void FlagRepair(bool needed) noexcept;
  bool RepairFlagged();

  // Steps of the algorithms (raise EZrvEngine).
  void OpenSteps(bool ignoreDamage);
  void BuildColumns();
  void DefineSystemIndexes();
  void AttachListedIndexes();
  void ConnectForeignKeys();
  void CheckValues(const uint8_t* record);
  void CheckUnique(const uint8_t* record, int32_t recordNumber);
  void CheckConstraints(const uint8_t* record);
  void CheckForeignKeys(const uint8_t* record);
  void InsertKeys(const uint8_t* record, int32_t recordNumber);
  void DeleteKeys(const uint8_t* record, int32_t recordNumber);
  void AddFulltext(const uint8_t* record, int32_t recordNumber);
  void RemoveFulltext(const uint8_t* record, int32_t recordNumber);
  void WriteLargeObjects(uint8_t* buffer, const TZrvLargeObjectList* list);
  void CollectLargeObjects(const uint8_t* record, TZrvLargeObjectList& values);
  void FreeLargeObjects(const uint8_t* record) noexcept;
  void WriteImage(int32_t record, const uint8_t* image, const uint8_t* previous);
  void Rollback() noexcept;
  void ApplyConstantDefaults(uint8_t* buffer, bool& needsCalculation);
  static TZrvLargeObjectFile FileOfKind(TZrvColumnKind kind);
  int32_t WriteLargeObject(uint8_t* buffer, int column, std::span<const uint8_t> bytes);
  void CheckStatus(int status);
  void CheckStatus(int status, std::string_view argument);
  void CloseFiles() noexcept;
  // Writing changes to the files (ZrvTable.cpp, "durability").
  // A change is complete in the cache: a shared open (or `mustWrite`: the
  // change frees large objects or moves a row) writes it to the files now,
  // in the order of FlushFiles. A failure is recorded and raised as
  // ERecordedStatus, so that the change is taken back.
  void FlushChange(bool mustWrite);
  // After a written change freed chains: written too in a shared open; a
  // failure is reported by the next call.
  void FlushFreed();
  bool HasLargeObjects(const uint8_t* record);
  // Whether a change must be flushed before its call returns.
  bool FlushesEachChange() const noexcept;
  bool DefersToCommit() const noexcept;
  // Whether the table's modified cached pages passed the page manager's
  // write-back limit (a few counters, no walk).
  bool OverWriteBackLimit();
  // The ordered flush; 0 or the negated code of the first failure (recorded).
  int16_t FlushFiles();
  void OpenChangeMark();
  // Records the move of row `from` to `to` by a delete in the change mark
  // (0, 0: none). Raises kZrvErrWrite.
  void SetPendingMove(int32_t to, int32_t from);
  void RemoveChangeMark() noexcept;
  void CloseChangeMark() noexcept;
  // At open: a change mark left behind by a writer that died, or indexes
  // whose entry count differs from the record count.
  void CheckInterruptedChanges();
  // Completes the move `moveTo` <- `moveFrom` a delete had not finished,
  // empties the free chains and rebuilds every index; false when the
  // indexes could not be rebuilt (they stay damaged; recorded and logged).
  bool RepairInterruptedChange(int32_t moveTo, int32_t moveFrom);
  // Another session died holding the write lock: repairs under the write
  // lock what its change may have left half-written.
  void RecoverDeadWriter();
  void Warn(std::string_view message);
  int16_t TakePendingWriteError();
  std::vector<std::string> CompanionNames(const std::string& path) const;
  int64_t Tick() const;

  // Frees a chain now, or once the transaction's log is gone.
  void FreeChain(TZrvLargeObjectFile file, int32_t address) noexcept;
  void FreeDeferredChains() noexcept;
  // Flushes and syncs every file of the table. Raises.
  void SyncFiles();
  // Clears the large-object references of a record image.
  void ClearLargeObjectReferences(uint8_t* record);

  // IZrvUndoTarget
  void UndoInsert(int32_t record) override;
  void UndoChange(int32_t record, const uint8_t* previous,
                  const TZrvLargeObjectList& previousValues) override;
  void UndoDelete(int32_t record, const uint8_t* deleted,
                  const TZrvLargeObjectList& deletedValues) override;

  TqvFileSystem& FFileSystem;
  TZrvPageManager& FManager;
  int32_t FSessionNo;
  std::string FPath;
  std::u16string FPassword;
  int32_t FBlobBlockSize = kDefaultBlobBlockSize;
  std::unique_ptr<TZrvClientStorage> FStorage;
  std::unique_ptr<TZrvDataFile1> FData;
  TZrvTableParts FParts;
  TParentLookup FParentLookup;

  TZrvNamedDefs<TZrvCandidateKeyDef> FKeys;
  TZrvNamedDefs<TZrvForeignKeyDef> FForeignKeys;
  TZrvNamedDefs<TZrvCheckDef> FChecks;
  std::vector<std::u16string> FCheckTexts;
  std::vector<std::unique_ptr<TZrvCondition>> FConditions; // compiled on first use
  bool FIntegrityChecks = true;

  // Lock state.
  std::recursive_mutex FCriticalSection;
  int FReadDepth = 0;
  int FWriteDepth = 0;
  int FExclusiveDepth = 0;
  int FRecordLockDepth = 0;
  TZrvLockMode FLockState = TZrvLockMode::None;
  bool FIdleRelease = false;
  bool FTransactionHold = false;
  int64_t FLastUnlock = 0;
  // An operation holds table locks (client thread); an idle release runs
  // (idle scheduler). See EnterOperation.
  std::atomic<bool> FActive{false};
  bool FSharedLocks = false; // registered in the lock file (set at open)
  // A session that died while it held the write lock was found: its change
  // may be half-written (set by the lock file's clean-up, see
  // RecoverDeadWriter).
  bool FDeadWriter = false;
  bool FOpening = false; // OpenSteps runs: no repair before the table is whole
  // Operations announce themselves to the idle scheduler (EnterOperation).
  bool Tracked() const noexcept { return FSharedLocks; }
  std::atomic<bool> FReleasing{false};
  int64_t FChangeCounter = 0;
  std::minstd_rand FRandom;
  int FFlushCounter = 0;

  // Durability (see FlushChange).
  bool FSyncOnFlush = false;
  bool FChanged = false;     // changed since the last successful flush
  bool FMovePending = false; // the change mark names a row move
  TqvHandle FMark = -1;      // the change mark while this table holds it
  bool FMarkDurable = false; // its name and content are synced
  // A write error of a flush made by the idle scheduler, reported by the
  // next call on the table.
  std::atomic<int16_t> FPendingWriteError{0};

  // Work buffers of the changes (record size each, sized at open) and the
  // undo journal (capacity reserved at open).
  std::vector<uint8_t> FOldImage;
  std::vector<uint8_t> FMovedImage;
  // The previous large values of a logged change (of the row moved by a
  // delete), and the bytes of one value on their way there: reused from
  // change to change, consumed by the log before anything else runs.
  TZrvLargeObjectList FPreviousValues;
  TZrvLargeObjectList FMovedValues;
  std::vector<uint8_t> FValueBytes;
  std::vector<uint8_t> FScratchImage;
  std::vector<TStep> FSteps;
  std::vector<int> FLargeObjectColumns;
  // Transactions: a log is being undone; chains to free once the log is gone.
  bool FReplaying = false;
  // An undo of log entries that never reached the log file: the changes stay
  // in the cache (the files must not get ahead of the log).
  bool FHoldWrites = false;
  std::vector<std::pair<TZrvLargeObjectFile, int32_t>> FDeferredFrees;
};

// Lock nesting for the length of a scope (the constructor raises 104).

class TZrvTable::TReadLockScope {
public:
  explicit TReadLockScope(TZrvTable& table) : FTable(table) {
    FTable.Lock(TZrvLockMode::Read, false);
  }
  ~TReadLockScope() { FTable.Unlock(TZrvLockMode::Read); }
  TReadLockScope(const TReadLockScope&) = delete;
  TReadLockScope& operator=(const TReadLockScope&) = delete;

private:
  TZrvTable& FTable;
};

class TZrvTable::TWriteLockScope {
public:
  explicit TWriteLockScope(TZrvTable& table) : FTable(table) {
    FTable.Lock(TZrvLockMode::Write, false);
  }
  ~TWriteLockScope() { FTable.Unlock(TZrvLockMode::Write); }
  TWriteLockScope(const TWriteLockScope&) = delete;
  TWriteLockScope& operator=(const TWriteLockScope&) = delete;

private:
  TZrvTable& FTable;
};

} // namespace zarvo
