// TZrvRelation: the common base of everything that delivers rows of typed
// columns to the engine — stored tables, query result sets and virtual
// relations — and IRelationListener, through which a relation keeps its
// cursors informed.
//
// A relation owns its column definitions, the buffer of its current record,
// up to 51 index slots and the list of its listeners (borrowed). It offers,
// once for every kind of relation, the decoding and encoding of column values
// inside record images, display texts, the evaluation of calculated columns,
// index descriptions checked against its columns, and the notifications that
// keep cursors consistent when rows move.
//
// Record image: the concatenation of the columns in column order, each
// `Width` bytes at `Offset`; all numbers little-endian. A column with flag
// kNullByte ends in its null indicator (1 present, 0 NULL). Per kind:
//   Char                 1 byte, 0 = empty (level 1: code page 850)
//   String               value width 1: one character (0 = empty);
//                        value width up to 256: length byte and characters;
//                        above: 16-bit length and characters (level 1: code
//                        page 850, converted from and to 1252 per character)
//   WideString           16-bit count and UTF-16 units
//   SmallInt             int16       Integer, AutoInc, Link   int32
//   LargeInt             int64       Byte, Boolean, Enumeration   uint8
//   Float                IEEE double; value width 6: 48-bit real (level 1)
//   Date                 packed date, int32 (0 = no date)
//   Time                 value width 2: int16 minutes; 4: int32 milliseconds
//   DateTime             packed date and milliseconds, two int32
//   Memo, Blob, WideMemo int32 address of the first block (0 = none)
//   GUID                 16 bytes in the usual in-memory layout
//   Relation             no bytes
// A column without a null byte whose kind stands for NULL by its zero value
// (Date, Memo, Enumeration, Link, Blob, WideMemo) is NULL when zero; Relation
// columns always read as NULL. A stored string length beyond the column's
// capacity is read as the capacity (a damaged record never causes an
// overread). Writers zero the unused bytes of a column, so equal values have
// equal images.
//
// The virtual operations are what every kind of relation answers; they are
// grouped by concern below (identity and files, index slots, large objects,
// records, full-text search, locks). Operations whose subsystem is not part of
// the base (indexes and their files, memo and blob files, the lock file,
// full-text indexes) record an error and return its negated code unless a
// concrete relation overrides them:
//   117  "The feature is not supported by tables of this level" — the
//        relation has no such facility (memo and blob access, locks, index
//        traversal of an attached index, index checking, synchronisation);
//   6    "Index "%s" not found" — an index operation on an empty slot, a
//        full-text search without full-text index;
//   64   "Table has no record id column" — AutoInc operations without one;
//   98   "Invalid index specification" — a record text without record-id index.
//
// Errors: status-returning operations record the error through the services
// with the relation's or column's name and return the negated code (16-bit);
// the Put*/Calculate building blocks used inside larger algorithms raise
// EZrvEngine instead.
//
// Hot paths (typed reads and writes, display texts) allocate nothing: offsets
// are precomputed in the definitions and no name is looked up per record.
//
// Thread-safety: a relation is used by one thread of its session at a time;
// listeners are called on the calling thread.
#pragma once

#include "engine/ZrvColumnDef.h"
#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvIndexDescription.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zarvo {

class IZrvLinkResolver;
class IZrvObject;
class IZrvRelationServices;
class TqvFileSystem;
class TZrvCheckDef;
class TZrvEncryption;
class TZrvForeignKeyDef;
class TZrvFulltextResult;
class TZrvLargeObjectList;
class TZrvRelation;
class TZrvVariant;

// Access rights of a relation (16-bit word).
constexpr uint16_t kZrvRightInsert = 0x0001;
constexpr uint16_t kZrvRightChange = 0x0002;
constexpr uint16_t kZrvRightDelete = 0x0004;
constexpr uint16_t kZrvRightRestructure = 0x0008; // create and remove indexes, restructure
constexpr uint16_t kZrvRightExclusive = 0x0100;
constexpr uint16_t kZrvRightReleaseCaches = 0x0200; // release the file caches at every flush
constexpr uint16_t kZrvRightNoLockFile = 0x0400;
// None of these: read-only.
constexpr uint16_t kZrvRightsWrite = 0x000F;
// A cursor may modify when one of these is set.
constexpr uint16_t kZrvRightsModify = 0x0007;
// What a table created by the engine itself is opened with.
constexpr uint16_t kZrvRightsEngineTable = 0x010F;

// What a relation tells the accessors and cursors that work on it.
class IRelationListener {
public:
  virtual ~IRelationListener() = default;
  virtual std::string GetListenerName() const = 0;
  // Row `deleted` was deleted and the row that had number `moved` now has
  // number `deleted` (moved == deleted when the deleted row was the last).
  virtual void RecordMoved(int32_t deleted, int32_t moved) = 0;
  virtual void RecordChanged(int32_t record) = 0;
  // The rows may have changed in any way.
  virtual void Refreshed() = 0;
  // All rows were removed.
  virtual void Emptied() = 0;
  // A listener ordered by index `slot` clears `unused`.
  virtual void CheckIndexUse(int slot, bool& unused) = 0;
  // Index `slot` was removed; the slots above it moved down by one.
  virtual void IndexRemoved(int slot) = 0;
  // Whether this listener holds row `record` in edit mode.
  virtual bool IsEditing(int32_t record) = 0;
};

// An index held in a slot of a relation; the index layer implements it.
//
// Accessors walk an index through the relation's IndexFirst/Next/Last/Prior,
// which take the current key image in their key buffer and leave the found
// entry there, so that any number of accessors can walk one index at the same
// time. What an accessor needs beyond that comes from the index itself: the
// layout of its keys, the key of a row, and a search. The defaults describe
// an index that offers no key access (an accessor cannot be ordered by it).
class IZrvIndex {
public:
  virtual ~IZrvIndex() = default;
  virtual const std::string& IndexName() const = 0;
  virtual const std::string& FileName() const = 0;

  // The parts of the key images (KeyLength() bytes each: the record number,
  // then the parts; ZrvIndexDescription.h). An expression index describes
  // its one part with column 0. Null: no key access.
  virtual const TZrvIndexDescription* KeyDescription() const { return nullptr; }
  // The engine error that tells why KeyDescription() is null: 117 for an
  // index without key access; an index file that is missing gives 12, a
  // damaged one 95.
  virtual int UnavailableError() const;
  // Builds the key image of `record`, row `recordNumber` of `relation`, into
  // `key`. The default builds the column parts of KeyDescription(); an
  // expression index evaluates its expression. Raises EZrvEngine on failure
  // (117 without key description).
  virtual void BuildKey(TZrvRelation& relation, const uint8_t* record, int32_t recordNumber,
                        uint8_t* key);
  // Finds the first entry at or after `key` in index order and copies it into
  // `found`. The first `parts` parts of `key` are compared (1..part count);
  // when `parts` is the part count, the record number of `key` orders equal
  // parts too. 0 found, 1 none, negative on error (the default: −117).
  virtual int16_t SeekKey(const uint8_t* key, int parts, uint8_t* found);
  // The number of entries, or a negated code (the default: −117).
  virtual int32_t KeyCount();
  // One step of a key traversal, as the relation's IndexFirst/Next/Last/
  // Prior make it: First and Last write the entry into `key`; Next and Prior
  // start from the entry whose image `key` holds (which need no longer be in
  // the index). 0 done, 1 at an end (`key` unchanged), negative on error
  // (recorded by the index). The default offers no traversal: −117, not
  // recorded.
  enum class TWalk : uint8_t { First, Next, Last, Prior };
  virtual int16_t Walk(TWalk step, uint8_t* key);
};

// Why one class and not a bundle of small interfaces (row codec, index
// slots, large objects, locks, listeners): every caller — accessors,
// cursors, the language, the C interface — holds a TZrvRelation& and may
// ask any relation for any of these; the defaults (file comment) answer for a
// relation that lacks a facility with the error a user expects (117, 6),
// so a caller never has to discover whether a facility exists. Split into
// interfaces, each caller would need that discovery and its own fallback,
// and the row codec (the non-virtual part below) would still be shared by
// all. The two seams that do vary independently are already interfaces:
// IRelationListener and IZrvIndex.
//
// A result set or a virtual relation derives from this class and provides:
// identity and life cycle (IsOpen .. Open, Empty, Flush), its columns
// through SetColumns, and the records in natural order (GetRecordCount ..
// DeleteRecord; a read-only one refuses the writes). It overrides, where it
// has them: index slots (AttachIndex and the Index* walk, for an ordered
// result), large objects (reading through GetColumnOrigin's source table)
// and GetColumnOrigin itself. Locks, AutoInc numbers and full-text search
// keep the defaults.
class TZrvRelation {
public:
  static constexpr int kIndexSlots = 51;
  static constexpr int kIndexSlotsBelowLevel4 = 16;
  static constexpr uint8_t kNoSlot = 255;
  // Calculation classes to pass to Calculate.
  static constexpr int kClassDefault = TZrvColumnDef::kClassDefault;
  static constexpr int kClassOnAccess = TZrvColumnDef::kClassOnAccess;
  static constexpr int kClassCalculated = TZrvColumnDef::kClassCalculated;

  // Session callbacks (phase 1 before, 0 after the change). Each returns a
  // status: 0 or the negated code of an error it has recorded.
  using TIntegrityCallback =
      std::function<int16_t(TZrvRelation&, const TZrvForeignKeyDef&, const uint8_t* record)>;
  using TSessionCallback = std::function<int16_t(TZrvRelation&)>;
  using TUpdateCallback = std::function<int16_t(TZrvRelation&, const uint8_t* newRecord, int phase,
                                                const uint8_t* oldRecord)>;
  using TDeleteCallback = std::function<int16_t(TZrvRelation&, int phase, const uint8_t* record)>;

  TZrvRelation();
  virtual ~TZrvRelation();
  TZrvRelation(const TZrvRelation&) = delete;
  TZrvRelation& operator=(const TZrvRelation&) = delete;

  // ===========================================================================
  // Virtual operations
  // ===========================================================================

  // --- Identity and files ---

  virtual bool IsOpen() const = 0;
  virtual bool IsReadOnly() const = 0;
  virtual bool IsExclusive() const = 0;
  virtual std::string GetFileName() const = 0;
  virtual std::string GetTableName() const = 0;
  virtual int GetLevel() const = 0;
  virtual int32_t GetRecordSize() const = 0;
  virtual int32_t GetCapacity();
  // The directory of the files of `indexKind`; the base has none ("").
  virtual std::string GetDirectory(int indexKind);
  virtual std::string GetDatabaseDirectory();
  // The file system of `indexKind` (from the services; null without).
  virtual TqvFileSystem* GetFileSystem(int indexKind);
  // The relation's encryption object (borrowed); null in the base.
  virtual TZrvEncryption* GetEncryption();
  virtual int32_t GetUserCount();

  // --- Life cycle ---

  // Opens the relation; `ignoreDamage` opens despite damaged parts.
  // A concrete relation installs its columns with SetColumns.
  virtual int16_t Open(bool ignoreDamage) = 0;
  // Computes the calculation classes present, finds the AutoInc
  // column (the last of that kind) and takes its indication from
  // GetAutoIncIndication when that describes existing columns.
  virtual void PrepareColumns();
  virtual int16_t ReloadColumns();
  virtual int16_t Close();
  // Close; on success the columns and the record buffer are freed.
  virtual int16_t CloseAndRelease();
  virtual int16_t Empty() = 0;
  virtual int16_t Flush(bool releaseCaches) = 0;
  virtual void ReleaseCaches();

  // --- Columns and constraints ---

  // The column named `name` (FindColumnByName), 0 when none.
  virtual int FindColumn(std::string_view name);
  // The relation and column a column comes from; the base: its own.
  virtual bool GetColumnOrigin(int column, std::string& relationName, std::string& columnName);
  // Check constraints; the base has none.
  virtual int32_t GetCheckCount();
  // Requires 0 <= index < GetCheckCount(); null in the base.
  virtual const TZrvCheckDef* GetCheck(int index);
  virtual int32_t GetForeignKeyCount();
  virtual const TZrvForeignKeyDef* GetForeignKey(int index);

  // --- Index slots ---

  virtual int FirstIndexSlot();
  virtual int LastIndexSlot();
  // The index in `slot` (borrowed), or null.
  virtual IZrvIndex* GetIndex(int slot);
  // Creates the index object for `indexFileName` and stores it in
  // `slot`. The base has no index layer: −117.
  virtual int16_t AttachIndex(int slot, const std::string& indexFileName);
  // Takes the first free slot (16 below level 4, 51 from level 4;
  // none free: −67), attaches the index (AttachIndex) and raises the last used
  // slot. Returns the slot or the negated code.
  virtual int AddIndex(const std::string& indexFileName);
  // Called after index `slot` was removed (RemoveIndex has already
  // closed the gap and told the listeners); a table saves its index list.
  virtual void IndexRemoved(int slot);
  // Level 4 and above: directory + table name + "!" + index name +
  // ".ind"; below: directory + index name, ".ind" added when the name has
  // no extension. The directory is GetDirectory of the name's index kind.
  virtual std::string GetIndexFileName(const std::string& indexName);
  virtual int16_t SaveIndexList();
  virtual int16_t CheckIndexes(TZrvRelation* report);
  // Key traversal of the index in `slot` into `key`; 0 done,
  // 1 end, negative on error. Next and Prior start from the entry whose key
  // image `key` holds (which need no longer be in the index) and leave `key`
  // unchanged at an end. Base: −6 for an empty slot, otherwise the index's
  // own traversal (IZrvIndex::Walk; −117 when it has none).
  virtual int16_t IndexFirst(int slot, uint8_t* key);
  virtual int16_t IndexNext(int slot, uint8_t* key);
  virtual int16_t IndexLast(int slot, uint8_t* key);
  virtual int16_t IndexPrior(int slot, uint8_t* key);

  // --- Records ---

  virtual int32_t GetRecordCount() = 0;
  // Record numbers in natural order; −19 past either end.
  virtual int32_t FirstRecord() = 0;
  virtual int32_t NextRecord(int32_t record) = 0;
  virtual int32_t PriorRecord(int32_t record) = 0;
  virtual int32_t LastRecord() = 0;
  virtual int16_t ReadRecord(int32_t record, uint8_t* buffer) = 0;
  virtual int16_t InitRecord(uint8_t* buffer) = 0;
  // The new record number, or a negated code.
  virtual int32_t InsertRecord(uint8_t* buffer, TZrvLargeObjectList* largeObjects) = 0;
  virtual int16_t UpdateRecord(uint8_t* buffer, const uint8_t* oldBuffer, int32_t record,
                               TZrvLargeObjectList* largeObjects);
  virtual int16_t DeleteRecord(const uint8_t* buffer, int32_t record) = 0;
  // Evaluates the expressions of the columns of the classes in
  // `classes` into `buffer` until nothing changes, at most ColumnCount()
  // rounds; 0 at once when no column of those classes exists. Errors are
  // recorded and returned negated (compilation: 7 without a compiler; 47 for
  // NULL into a column without NULL; 44 "<source>-><kind>").
  virtual int16_t Calculate(uint8_t* buffer, int classes);
  // The indication text of the row whose record id is `recordId`.
  virtual int16_t GetRecordText(int32_t recordId, std::u16string& text);

  // --- AutoInc numbers ---

  // The key description of the AutoInc indication; empty in the base.
  virtual void GetAutoIncIndication(TZrvIndexDescription& description);
  // Assigns a new AutoInc value in `record`: −64 without AutoInc
  // column; the base keeps no counter (−117).
  virtual int16_t AssignAutoInc(uint8_t* record);
  virtual void RaiseAutoInc(const uint8_t* record);
  virtual void ReleaseAutoInc(int32_t value);
  virtual int32_t GetNextAutoInc();

  // --- Large objects: Memo, Blob and WideMemo values by address ---

  virtual int32_t GetMemoLength(int column, int32_t address);
  virtual int16_t ReadMemo(int column, int32_t address, std::string& text, int32_t start,
                           int32_t length);
  virtual int64_t GetBlobSize(int column, int32_t address);
  // The first two bytes of the blob (0 when shorter), or a negated code.
  virtual int32_t GetBlobSignature(int column, int32_t address);
  virtual int16_t ReadBlob(int column, int32_t address, std::vector<uint8_t>& bytes);
  virtual int16_t ReadWideMemo(int column, int32_t address, std::u16string& text);
  // Store a large object and its new address in `buffer`.
  virtual int16_t WriteMemo(uint8_t* buffer, int column, std::string_view text);
  virtual int16_t WriteBlob(uint8_t* buffer, int column, std::span<const uint8_t> bytes);
  virtual int16_t WriteWideMemo(uint8_t* buffer, int column, std::u16string_view text);

  // --- Full-text search ---

  // The number of the full-text index `name`, 0 when none.
  virtual int FindFulltextIndex(std::string_view name);
  virtual int16_t FulltextSearch(const std::string& indexName, std::u16string_view text, int mode,
                                 TZrvFulltextResult& result);

  // --- Table and record locks, and changes made by other sessions ---

  // Table locks (Try*: without waiting).
  virtual int16_t TryReadLock();
  virtual int16_t TryWriteLock();
  virtual int16_t TryExclusiveLock();
  virtual int16_t ReadLock();
  virtual int16_t WriteLock();
  virtual int16_t ReadUnlock();
  virtual int16_t WriteUnlock();
  virtual int16_t ExclusiveUnlock();
  virtual int32_t GetReadLockDepth();
  virtual int32_t GetWriteLockDepth();
  // Record locks; `listener` is the accessor that holds the lock.
  virtual int16_t LockRecord(int32_t record, IRelationListener* listener);
  virtual void MoveRecordLock(int32_t oldRecord, int32_t newRecord);
  virtual void UnlockRecord(int32_t record);
  virtual bool CheckForeignChanges();
  virtual int16_t Synchronise(int indexCount, int64_t changeCounter);

  // ===========================================================================
  // Identity, services, rights
  // ===========================================================================

  const std::string& DisplayName() const noexcept { return FDisplayName; }
  void SetDisplayName(std::string name) { FDisplayName = std::move(name); }
  int16_t RelationNumber() const noexcept { return FRelationNumber; }
  void SetRelationNumber(int16_t number) noexcept { FRelationNumber = number; }
  uint16_t Rights() const noexcept { return FRights; }
  void SetRights(uint16_t rights) noexcept { FRights = rights; }
  bool HasRight(uint16_t right) const noexcept { return (FRights & right) != 0; }
  bool IsSynchronising() const noexcept { return FSynchronising; }
  void SetSynchronising(bool value) noexcept { FSynchronising = value; }
  // The relation numbers the current statement context refers to.
  std::bitset<256>& ContextRelations() noexcept { return FContextRelations; }

  // Borrowed; may be null.
  IZrvRelationServices* Services() const noexcept { return FServices; }
  void SetServices(IZrvRelationServices* services) noexcept { FServices = services; }
  IZrvLinkResolver* LinkResolver() const noexcept { return FLinkResolver; }
  void SetLinkResolver(IZrvLinkResolver* resolver) noexcept { FLinkResolver = resolver; }
  // Objects that live as long as the relation (owned).
  void AddAuxiliaryObject(std::unique_ptr<IZrvObject> object);

  // Records `code` with `argument` through the services (unless the code is
  // 9999) and returns −code.
  int16_t RecordError(int code, std::u16string_view argument);
  int16_t RecordError(int code, std::string_view argument);
  // RecordError for a caught engine exception.
  int16_t RecordError(const EZrvEngine& error);
  // A failure that has been recorded already (by a callback, a rule or a
  // write), raised to unwind a change so that its undo scopes take it back.
  struct ERecordedStatus {
    int16_t Status;
  };
  // The one boundary between the two error shapes: runs `body`; an
  // EZrvEngine it raises is recorded (RecordError) and its negated code
  // returned, an ERecordedStatus gives its status. A body without result
  // gives 0 on success; a body that returns a status, count or number gives
  // that. Other exceptions pass through.
  template <class Body> auto StatusOf(Body&& body) {
    using TResult = std::invoke_result_t<Body&>;
    if constexpr (std::is_void_v<TResult>) {
      try {
        body();
        return int16_t(0);
      } catch (const EZrvEngine& error) {
        return RecordError(error);
      } catch (const ERecordedStatus& refused) {
        return refused.Status;
      }
    } else {
      try {
        return body();
      } catch (const EZrvEngine& error) {
        return TResult(RecordError(error));
      } catch (const ERecordedStatus& refused) {
        return TResult(refused.Status);
      }
    }
  }

  // Session callbacks. Call* return 0 when no callback is installed.
  void SetIntegrityCallback(TIntegrityCallback callback) {
    FIntegrityCallback = std::move(callback);
  }
  void SetSessionCallback(TSessionCallback callback) { FSessionCallback = std::move(callback); }
  void SetUpdateCallback(TUpdateCallback callback) { FUpdateCallback = std::move(callback); }
  void SetDeleteCallback(TDeleteCallback callback) { FDeleteCallback = std::move(callback); }
  int16_t CallIntegrityCheck(const TZrvForeignKeyDef& key, const uint8_t* record);
  int16_t CallSessionCallback();
  int16_t CallUpdateRule(const uint8_t* newRecord, int phase, const uint8_t* oldRecord);
  int16_t CallDeleteRule(int phase, const uint8_t* record);

  // ===========================================================================
  // Listeners and notifications
  // ===========================================================================

  // Adds `listener` (borrowed, not null) unless present; it must be removed
  // before it is destroyed. A listener may remove itself (or another) while
  // it is being called; the others are still called exactly once.
  void AddListener(IRelationListener* listener);
  void RemoveListener(IRelationListener* listener) noexcept;
  int ListenerCount() const noexcept;

  // Suspension is counted; the resume that brings the count back to 0 sends
  // Refreshed. A resume without suspension does nothing.
  void SuspendNotifications() noexcept { ++FSuspendCount; }
  void ResumeNotifications();
  bool NotificationsSuspended() const noexcept { return FSuspendCount > 0; }

  // Sent to every listener unless notifications are suspended.
  void NotifyRecordMoved(int32_t deleted, int32_t moved);
  void NotifyRecordChanged(int32_t record);
  void NotifyRefreshed();
  void NotifyEmptied();
  // Always sent: a listener must not keep a removed slot while suspended.
  void NotifyIndexRemoved(int slot);
  // Whether a listener is ordered by the index in `slot`.
  bool IsIndexInUse(int slot);
  // Whether a listener holds row `record` in edit mode.
  bool IsRecordBeingEdited(int32_t record);

  // ===========================================================================
  // Columns
  // ===========================================================================

  const TZrvColumnDefs& Columns() const noexcept { return FColumns; }
  int ColumnCount() const noexcept { return FColumns.Count(); }
  // Requires 1 <= column <= ColumnCount() (EqvPreconditionFailed).
  const TZrvColumnDef& Column(int column) const { return FColumns[column]; }
  TZrvColumnKind ColumnKind(int column) const { return FColumns[column].Kind(); }
  const std::string& ColumnName(int column) const { return FColumns[column].Name(); }
  int ColumnWidth(int column) const { return FColumns[column].Width(); }
  int ColumnOffset(int column) const { return FColumns[column].Offset(); }
  bool ColumnHasFlag(int column, uint32_t flag) const { return FColumns[column].HasFlag(flag); }
  // Exact, then case-insensitive, then (when the services allow it) by
  // abbreviation; a leading "$" is ignored. 0 when none.
  int FindColumnByName(std::string_view name) const;
  // The number of the AutoInc column (0 if none) and the calculation classes
  // present; both set by PrepareColumns.
  int AutoIncColumn() const noexcept { return FAutoIncColumn; }
  int CalculationClasses() const noexcept { return FCalculationClasses; }

  // The current-record buffer (RecordBufferSize() bytes; null while closed).
  uint8_t* RecordBuffer() noexcept { return FRecord.get(); }
  int32_t RecordBufferSize() const noexcept { return FRecordSize; }

  // ===========================================================================
  // Typed access to record images. `record` points at a record image of this
  // relation (at least Columns().RecordSize() bytes); `column` is 1-based.
  // Reads return whether the value is present (false for NULL, the value is
  // then zero or empty). A kind the reader does not serve is a precondition
  // failure (EqvPreconditionFailed).
  // ===========================================================================

  bool IsNull(const uint8_t* record, int column) const;
  // Char, String, WideString (wide text without an 8-bit form becomes '?').
  bool GetString(const uint8_t* record, int column, std::string& text) const;
  bool GetWideString(const uint8_t* record, int column, std::u16string& text) const;
  // SmallInt, Byte, Boolean, Enumeration, AutoInc, Link, Integer, LargeInt and
  // the addresses of Memo, Blob, WideMemo.
  bool GetInteger(const uint8_t* record, int column, int64_t& value) const;
  bool GetFloat(const uint8_t* record, int column, double& value) const;
  // Date: the packed date.
  bool GetDate(const uint8_t* record, int column, int32_t& packed) const;
  // Time: 100-ns units since midnight.
  bool GetTime(const uint8_t* record, int column, int64_t& units) const;
  bool GetTimeStamp(const uint8_t* record, int column, TZrvTimeStamp& value) const;
  bool GetGuid(const uint8_t* record, int column, uint8_t (&bytes)[16]) const;
  bool GetBoolean(const uint8_t* record, int column, bool& value) const;
  bool GetEnumOrdinal(const uint8_t* record, int column, int& ordinal) const;
  // The value in its natural value kind (ZrvValueConverter.h): NULL as vkNull;
  // Date as a day number; GUID as braced text.
  bool ReadValue(const uint8_t* record, int column, TZrvVariant& value) const;

  // Writers raise EZrvEngine: 47 NULL into a column without NULL; 43 outside
  // the kind's range (SmallInt −32768..32767; Byte, Boolean 0..255 / 0..1;
  // Enumeration 0..number of values; AutoInc, Link 0..2147483647; Integer
  // 32-bit; a date outside years 1..9999; a time outside the day; a float
  // without 48-bit form at level 1); 81 text longer than the declared length;
  // 44 text without an 8-bit form for an 8-bit column. Nothing is written on
  // failure.
  void PutNull(uint8_t* record, int column);
  void PutString(uint8_t* record, int column, std::string_view text);
  void PutWideString(uint8_t* record, int column, std::u16string_view text);
  void PutInteger(uint8_t* record, int column, int64_t value);
  void PutFloat(uint8_t* record, int column, double value);
  // Date: a packed date (0: the NULL form).
  void PutDate(uint8_t* record, int column, int32_t packed);
  void PutTime(uint8_t* record, int column, int64_t units);
  void PutTimeStamp(uint8_t* record, int column, const TZrvTimeStamp& value);
  void PutGuid(uint8_t* record, int column, const uint8_t (&bytes)[16]);
  void PutBoolean(uint8_t* record, int column, bool value);

  // Writes a value of any kind:
  //  1. NULL into a column without NULL: 47.
  //  2. Memo, Blob, WideMemo: nothing is written (their large-object
  //     operations set the address).
  //  3. Link: an integer is stored; a float is rounded to an integer; a text
  //     is the indication text of a row of the linked table, whose record id
  //     is stored (no row, or no link resolver: 50); empty text stores NULL.
  //  4. Relation: NULL and an unopened relation or linked table add nothing;
  //     a text is a "/"-separated list of indication texts
  //     (SplitRelationText), each row found or created in the linked table
  //     and linked to this row's record id (64 without AutoInc column).
  //  5. Other kinds: the natural value kind is stored; Enumeration text is
  //     the value's ordinal (one character of code 1..15: that ordinal; empty
  //     text: NULL; no value: 50); anything else through the services' value
  //     converter, then stored.
  void PutValue(uint8_t* record, int column, const TZrvVariant& value);
  // PutValue with the error recorded and returned negated.
  int16_t WriteValue(uint8_t* record, int column, const TZrvVariant& value);
  // Stores in `record` the value column `column` holds in the row image
  // `source` (only that column's bytes are read), exactly as WriteValue
  // would store that value: a value the column cannot hold is refused.
  // Text, integers, floats and dates go without a value being made (no
  // allocation).
  int16_t WriteFromImage(uint8_t* record, int column, const uint8_t* source);

  // The entries of a Relation text: leading blanks are dropped; each entry is
  // the text before the next "/" (or the rest), cut to 60 characters and
  // stripped of leading and trailing blanks; an empty entry ends the list.
  static std::vector<std::u16string> SplitRelationText(std::u16string_view text);

  // ===========================================================================
  // Display texts
  // ===========================================================================

  // Boolean: the services' words ("False"/"True"); Memo, WideMemo: "Memo"
  // when an address is present; Blob: "Blob"; Enumeration: the value text;
  // Float: fixed-point with the column's decimals (negative: the general
  // number form); Date "dd.mm.yyyy", Time "hh:nn:ss.zzz", DateTime
  // "dd.mm.yyyy_hh:nn:ss.zzz"; GUID braced; numbers in decimal; NULL and
  // Relation: empty.
  // Writes at most `capacity` units into `out` and returns the length of the
  // whole text (a result above `capacity` means the text was cut).
  // kDisplayTextSize units hold every text but long strings. No allocation.
  static constexpr size_t kDisplayTextSize = 400;
  size_t DisplayText(const uint8_t* record, int column, char16_t* out, size_t capacity) const;
  std::u16string DisplayText(const uint8_t* record, int column) const;

  // ===========================================================================
  // Enumerations (requires an Enumeration column)
  // ===========================================================================

  const std::string& EnumValueText(int column, int ordinal) const;
  // 0 for an unknown text (see TZrvEnumColumnDef::Ordinal).
  int EnumOrdinal(int column, std::u16string_view text) const;
  std::string EnumValues(int column, std::string_view separator) const;

  // ===========================================================================
  // Index slots and descriptions
  // ===========================================================================

  // The index in `slot` (0..50), or null; slots outside give null.
  IZrvIndex* IndexInSlot(int slot) const noexcept;
  // Stores `index` in `slot` (0..50), replacing what was there (null empties
  // the slot); the last used slot follows. Nobody is told.
  void SetIndexSlot(int slot, std::unique_ptr<IZrvIndex> index);
  // Removes the index in `slot`: the slots above move down by one, the last
  // used slot and the special slots follow (a special slot that pointed at
  // `slot` becomes kNoSlot), the listeners are told (NotifyIndexRemoved) and
  // IndexRemoved is called. Returns the removed index (null for an
  // empty or invalid slot, when nothing changes).
  std::unique_ptr<IZrvIndex> RemoveIndexSlot(int slot);
  int LastUsedSlot() const noexcept { return FLastIndexSlot; }
  // Changes whenever a slot is set or removed, so that a list derived from
  // the slots knows when to look again.
  uint64_t IndexSlotGeneration() const noexcept { return FIndexSlotGeneration; }
  // The three special slots (kNoSlot when none).
  uint8_t RecordIdSlot() const noexcept { return FRecordIdSlot; }
  uint8_t IndicationSlot() const noexcept { return FIndicationSlot; }
  uint8_t PrimaryKeySlot() const noexcept { return FPrimaryKeySlot; }
  void SetRecordIdSlot(uint8_t slot) noexcept { FRecordIdSlot = slot; }
  void SetIndicationSlot(uint8_t slot) noexcept { FIndicationSlot = slot; }
  void SetPrimaryKeySlot(uint8_t slot) noexcept { FPrimaryKeySlot = slot; }
  // Index numbers: −1 the record-id slot, −2 the indication slot, −3 the
  // primary-key slot; user index n >= 1 is the slot n after the highest
  // special slot in use (slot n − 1 when there is none). −1 when the number
  // names no slot.
  int SlotOfIndexNumber(int number) const noexcept;

  // The kind of an index file name at `level`: level 4 and above: a name with
  // an extension 0; "sys_" followed by "Id", "Inr" or "In" and one digit 1..9
  // 3; any other "sys_" name 4; "tmp…" 2; others 1. Below level 4 by the
  // extension: ".inr", ".id", ".in1".."in9" 3; ".ind", ".$$i" and a name
  // without extension 1; four characters beginning ".$" 2; others 0.
  // Compared without regard to case.
  static int IndexKindOfName(std::string_view name, int level);

  // The part for `column` (width, kind and null byte of the column; String
  // and WideString parts without null byte). Requires a valid column.
  TZrvIndexPart IndexPartOf(int column, bool descending = false) const;
  // Every part names an existing column of the same kind and, except for
  // String and WideString parts, the same width and null byte (string parts
  // have none), and the description has at least one part.
  bool IsValidIndexDescription(const TZrvIndexDescription& description) const;
  // Raises EZrvEngine kZrvErrInconsistentIndex with `indexName` unless the description is valid.
  void CheckIndexDescription(const TZrvIndexDescription& description,
                             std::string_view indexName) const;
  // Builds the key image of `record` (record number and parts) into `key`
  // (description.KeyLength() bytes): values in their stored form, String
  // parts as a length byte and the characters cut to the part width − 1,
  // WideString parts as a count and the units cut to fit; unused bytes zero.
  // Requires a valid description of column parts.
  void BuildKey(const TZrvIndexDescription& description, const uint8_t* record,
                int32_t recordNumber, uint8_t* key) const;
  // CompareKeyParts / KeyPartsEqual with the relation's level and collation.
  int CompareKeys(const TZrvIndexDescription& description, const uint8_t* a,
                  const uint8_t* b) const;
  bool KeysEqual(const TZrvIndexDescription& description, const uint8_t* a, const uint8_t* b) const;

protected:
  // Installs the column definitions, allocates the current-record buffer and
  // runs PrepareColumns. Called by Open of a concrete relation.
  void SetColumns(TZrvColumnDefs columns);
  // Frees the columns and the record buffer.
  void ReleaseColumns() noexcept;

private:
  const TZrvCollation& SessionCollation() const;
  int CachedLevel() const noexcept { return FLevel; }
  // A Date column from a day number (0: the empty date); 81 beyond year 9999.
  void StoreDay(uint8_t* record, int column, int32_t day);
  void StoreNatural(uint8_t* record, int column, const TZrvVariant& value);
  void PutLink(uint8_t* record, const TZrvAdlColumnDef& def, int column, const TZrvVariant& value);
  void PutRelation(uint8_t* record, const TZrvAdlColumnDef& def, const TZrvVariant& value);
  void CalculateRounds(uint8_t* buffer, int classes);
  template <class Call> void Broadcast(Call call);
  void EndBroadcast() noexcept;
  bool ColumnChanged(const uint8_t* buffer, const uint8_t* copy, int column) const;

  int FSuspendCount = 0;
  std::vector<IRelationListener*> FListeners; // null: removed during a broadcast
  int FBroadcastDepth = 0;
  bool FListenerHoles = false;
  TIntegrityCallback FIntegrityCallback;
  TSessionCallback FSessionCallback;
  TUpdateCallback FUpdateCallback;
  TDeleteCallback FDeleteCallback;
  std::string FDisplayName;
  IZrvRelationServices* FServices = nullptr;
  IZrvLinkResolver* FLinkResolver = nullptr;
  std::vector<std::unique_ptr<IZrvObject>> FAuxiliaryObjects;
  uint16_t FRights = 0;
  TZrvColumnDefs FColumns;
  int FAutoIncColumn = 0;
  int FCalculationClasses = 0;
  int FLevel = 0;
  std::unique_ptr<uint8_t[]> FRecord;
  int32_t FRecordSize = 0;
  std::bitset<256> FContextRelations;
  bool FSynchronising = false;
  std::array<std::unique_ptr<IZrvIndex>, kIndexSlots> FIndexes;
  uint64_t FIndexSlotGeneration = 0;
  uint8_t FRecordIdSlot = kNoSlot;
  uint8_t FIndicationSlot = kNoSlot;
  uint8_t FPrimaryKeySlot = kNoSlot;
  int16_t FLastIndexSlot = -1;
  int16_t FRelationNumber = 0;
  // Calculate's copy of the buffer (kept to avoid an allocation per call).
  std::vector<uint8_t> FCalculationCopy;
};

// Suspends the notifications of a relation for the lifetime of the guard.
class TZrvNotificationSuspension {
public:
  explicit TZrvNotificationSuspension(TZrvRelation& relation) : FRelation(relation) {
    FRelation.SuspendNotifications();
  }
  ~TZrvNotificationSuspension() { FRelation.ResumeNotifications(); }
  TZrvNotificationSuspension(const TZrvNotificationSuspension&) = delete;
  TZrvNotificationSuspension& operator=(const TZrvNotificationSuspension&) = delete;

private:
  TZrvRelation& FRelation;
};

} // namespace zarvo
