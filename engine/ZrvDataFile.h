// TZrvDataFile: the data file of a table (".dat"): the table definition in its
// header and the fixed-length records after it. TZrvDataFile1 reads and writes
// all five table levels on a client storage of the page manager; the byte
// layout is written down in engine/ZrvDataFileFormat.h.
//
// Records. Record n (1-based) starts at HeaderSize() + (n - 1) * RecordSize().
// A record is the columns in column order, each Width bytes at its Offset;
// a column with flag 0x08 ends in a null indicator (1 present, 0 NULL).
// Records reach the caller as the stored bytes, decrypted: 8-bit text is
// Windows-1252, and at level 1 code page 850 as the file holds it (the
// relation converts a value when it enters or leaves the record, once; index
// keys and their comparison work on the stored bytes). Writing encrypts in
// the caller's buffer and decrypts it afterwards, so the caller's bytes are
// plain again when the call returns (also when it fails). Header texts (column
// and index names, enumeration values, expressions) are converted from and to
// code page 850 at level 1 when the header is read and written.
//
// Errors. Open raises EZrvEngine after cleaning up: kZrvErrCannotOpenFile, kZrvErrFileNotFound,
// kZrvErrNoWriteAccess (the file cannot be opened), kZrvErrRead (read failure),
// kZrvErrCorruptHeader (level, sizes or any stored length, count or offset out of range),
// kZrvErrOldVersion (old Memo layout), kZrvErrCredentials (password, check block, check letters or
// record 1 implausible), kZrvErrWrite (the corrected record count of a short file cannot be
// stored), kZrvErrNotEnoughMemory (out of memory). The other operations of the interface return 0
// (or a record number or count) on success and a negated engine code on failure, and then also call
// the error reporter; AddColumn, AddConstraint and the AutoInc counter rules raise EZrvEngine.
// Record numbers outside 1..RecordCount give -19 and are not reported. A file opened read-only
// refuses every write with -115.
//
// Derived data. After every load the column offsets and a 128-bucket name
// hash are rebuilt, so a record access is a table lookup. Loading also makes
// an old definition usable: obsolete column kinds (14, 15) are dropped, an
// empty name becomes "Column<n>", blanks in names become "_" below level 4,
// and a name that an earlier column has (without regard to case) becomes
// "name_2", "name_3", ... (cut so that it fits 40 characters).
//
// Lifecycle: created (closed) -> definition built (settings, AddColumn,
// AddConstraint) -> Create -> open; or created -> Open -> open. Close returns
// to the closed state and clears every definition.
//
// Thread-safety: none. A data file belongs to one table, which serialises the
// calls.
#pragma once

#include "engine/ZrvDataFileFormat.h"
#include "engine/ZrvNamedDef.h"
#include "storage/ZrvClientStorage.h"
#include "util/ZrvColumnKind.h"
#include "util/ZrvEncryption.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvHeaderWriter;

// One column of a table, in column order.
struct TColumnDefinition {
  uint8_t Position = 1;
  uint16_t Number = 0; // 1-based
  std::u16string Name;
  // Link and Relation columns: the linked table.
  std::u16string LinkTarget;
  // Bytes in the record (null indicator included); 0 for Relation columns.
  int32_t Width = 0;
  // String and WideString: min(declared length, 40); Float: decimals 0..15;
  // Enumeration: number of values; AutoInc: 10 (0 when created with a
  // negative size); Link 1; Relation 0; Time 1..4; others 2.
  int16_t Precision = 2;
  TZrvColumnKind Kind = TZrvColumnKind::Char;
  uint32_t Flags = 0; // kDfCalculated .. kDfDiskBit3
  // Calculation or default value (not a range: ranges live in the range list).
  std::u16string Expression;
  // Extra text of String, WideString, Memo and WideMemo columns (kept by
  // level 5 files only).
  std::u16string Details;
  // Level 1 link parameters, carried through unchanged.
  std::array<uint8_t, 3> LinkBytes{};
  uint16_t LinkWord = 0;
  // Enumeration values separated by line feeds.
  std::u16string EnumValues;
  // String and WideString: the declared length in characters.
  int32_t Length = 0;
  // Byte offset inside the record.
  int32_t Offset = 0;

  bool HasNullByte() const { return (Flags & kDfNullByte) != 0; }
  // Bytes of the value without the null indicator.
  int32_t ValueBytes() const { return Width - (HasNullByte() ? 1 : 0); }

  friend bool operator==(const TColumnDefinition&, const TColumnDefinition&) = default;
};
using TTableDefinition = std::vector<TColumnDefinition>;

// A stored check constraint.
struct TConstraint {
  std::u16string Name;
  std::u16string Condition;
  std::u16string Description; // kept by level 5 files only
  friend bool operator==(const TConstraint&, const TConstraint&) = default;
};

// A range constraint of a column (flag 0x02).
struct TRangeConstraint {
  uint16_t Column = 0; // column number
  double Minimum = 0;
  double Maximum = 0;
  friend bool operator==(const TRangeConstraint&, const TRangeConstraint&) = default;
};

// One entry of the AutoInc indication (column number 0: unused).
struct TAutoIncEntry {
  uint16_t Column = 0;
  uint16_t Width = 0;
  uint8_t Kind = 0;
  friend bool operator==(const TAutoIncEntry&, const TAutoIncEntry&) = default;
};

// Records an engine error (code, argument text) in the table's services.
using TZrvErrorReporter = std::function<void(int code, std::string_view argument)>;
// Random numbers for the check letters of level 4 and 5 headers.
using TZrvRandomSource = std::function<uint32_t()>;

class TZrvDataFile {
public:
  virtual ~TZrvDataFile() = default;

  virtual TqvFileSystem& GetFileSystem() const = 0;
  virtual bool IsOpen() const = 0;
  // HeaderSize + RecordSize * RecordCount.
  virtual int64_t GetDataSize() const = 0;
  virtual int GetFieldCount() const = 0;
  virtual int32_t GetRecordCount() const = 0;
  // The AutoInc column's value in `record`; -1 (and value 0x80000000) when
  // the table has none.
  virtual int16_t GetAutoIncValue(std::span<const uint8_t> record, int32_t& value) const = 0;
  // Writes `value` into the AutoInc column of `record`; -1 when there is none.
  virtual int16_t SetAutoIncValue(std::span<uint8_t> record, int32_t value) const = 0;
  // Opens the file and loads the header; fills the two lists (replacing
  // their content). Raises EZrvEngine; on failure everything is closed.
  virtual void Open(bool exclusive, bool readOnly, TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                    TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys) = 0;
  // Creates the file from the in-memory definition. On failure no file is
  // left behind and the object is closed.
  virtual int16_t Create(const TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                         const TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys) = 0;
  // Flushes, closes the storage, frees the cipher and clears the
  // definitions; -3 when the final flush failed (the file is closed anyway).
  virtual int16_t Close() = 0;
  // Record count 0, header updated, file shortened.
  virtual int16_t Empty() = 0;
  // Writes pending pages (and makes them durable with `sync`); -3 on failure.
  virtual int16_t Flush(bool sync = false) = 0;
  // Writes pending pages, then drops the cached ones.
  virtual int16_t DiscardCache() = 0;
  // DiscardCache, then re-reads the record count.
  virtual int16_t Refresh() = 0;
  virtual bool CanAppend() const = 0;
  virtual bool IsValidColumnName(std::u16string_view name) const = 0;
  // Appends a column to the in-memory definition; raises EZrvEngine (kZrvErrTooManyColumns,
  // kZrvErrUnknownFieldType, 43 for a String or WideString length outside 0..32767, 117 for what
  // the level does not allow, 73, 76, 173, 71, 70) and then leaves the definition unchanged.
  virtual void AddColumn(std::u16string_view name, TZrvColumnKind kind, std::u16string_view details,
                         std::u16string_view expression, int32_t size, uint32_t flags) = 0;
  // Zeroes `buffer` (at least 1280 bytes) and copies the 50-byte indication.
  virtual void GetAutoIncIndication(std::span<uint8_t> buffer) const = 0;
  // Sets the indication from 50 bytes (ten entries of column number, width
  // and kind).
  virtual void SetAutoIncIndication(std::span<const uint8_t> indication) = 0;
  virtual void AddConstraint(std::u16string_view name, std::u16string_view condition) = 0;
  // Record navigation; -19 when there is no such record.
  virtual int32_t First() const = 0;
  virtual int32_t Next(int32_t n) const = 0;
  virtual int32_t Prior(int32_t n) const = 0;
  virtual int32_t Last() const = 0;
  // `buffer` holds at least RecordSize bytes. -19 for n outside
  // 1..RecordCount, -2 when the transfer fails.
  virtual int16_t ReadRecord(int32_t n, std::span<uint8_t> buffer) = 0;
  virtual int16_t WriteRecord(int32_t n, std::span<uint8_t> buffer) = 0;
  // Writes record count + 1 and stores the new count; returns the new record
  // number, -171 when the count is at its maximum, -2 on failure (the count
  // is then unchanged).
  virtual int32_t AppendRecord(std::span<uint8_t> buffer) = 0;
  // Stores count - 1 and shortens the file; -19 when empty.
  virtual int16_t DeleteLastRecord() = 0;
  // Writes pending pages and trims the storage's cache; failures are only
  // reported.
  virtual void ReleaseCache() = 0;
  // The next AutoInc value from the header (raises EZrvEngine kZrvErrRead when it
  // cannot be read).
  virtual int32_t GetNextAutoInc() = 0;
  virtual int16_t SetNextAutoInc(int32_t value) = 0;
  virtual void SetNextAutoIncInMemory(int32_t value) = 0;
  virtual int16_t ReadIndexNames() = 0;
  // -67 when the list holds more names than the level allows.
  virtual int16_t WriteIndexNames() = 0;
  // Removes entry i (0-based) from the in-memory list; -49 when out of range.
  virtual int16_t DeleteIndexName(int index) = 0;
};

class TZrvDataFile1 final : public TZrvDataFile {
public:
  // The leading header bytes that hold the record count (offset 0, 6 or 10;
  // 7 at level 5) and, at level 5, the next AutoInc value (offset 15). A
  // flush writes them after the records, so a process killed half-way never
  // leaves a count that counts records not yet on disk.
  static constexpr int32_t kHeadBytes = 19;

  // A closed data file for `fileName` of `storage` (borrowed; it must outlive
  // this object and is used by nothing else). Errors of status-returning
  // operations go to `reporter` when one is given.
  TZrvDataFile1(TZrvClientStorage& storage, std::string fileName, TZrvErrorReporter reporter = {});
  ~TZrvDataFile1() override;
  TZrvDataFile1(const TZrvDataFile1&) = delete;
  TZrvDataFile1& operator=(const TZrvDataFile1&) = delete;

  // --- TZrvDataFile -------------------------------------------------------
  TqvFileSystem& GetFileSystem() const override { return FStorage.FileSystem(); }
  bool IsOpen() const override { return FPage != nullptr && FStorage.IsOpen(); }
  int64_t GetDataSize() const override { return FHeaderSize + int64_t(FRecordSize) * FRecordCount; }
  int GetFieldCount() const override { return int(FColumns.size()); }
  int32_t GetRecordCount() const override { return FRecordCount; }
  int16_t GetAutoIncValue(std::span<const uint8_t> record, int32_t& value) const override;
  int16_t SetAutoIncValue(std::span<uint8_t> record, int32_t value) const override;
  void Open(bool exclusive, bool readOnly, TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
            TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys) override;
  int16_t Create(const TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                 const TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys) override;
  int16_t Close() override;
  int16_t Empty() override;
  int16_t Flush(bool sync = false) override;
  int16_t DiscardCache() override;
  int16_t Refresh() override;
  bool CanAppend() const override { return FRecordCount < kDfMaxRecordCount; }
  bool IsValidColumnName(std::u16string_view name) const override;
  void AddColumn(std::u16string_view name, TZrvColumnKind kind, std::u16string_view details,
                 std::u16string_view expression, int32_t size, uint32_t flags) override;
  void GetAutoIncIndication(std::span<uint8_t> buffer) const override;
  void SetAutoIncIndication(std::span<const uint8_t> indication) override;
  void AddConstraint(std::u16string_view name, std::u16string_view condition) override;
  int32_t First() const override;
  int32_t Next(int32_t n) const override;
  int32_t Prior(int32_t n) const override;
  int32_t Last() const override;
  int16_t ReadRecord(int32_t n, std::span<uint8_t> buffer) override;
  int16_t WriteRecord(int32_t n, std::span<uint8_t> buffer) override;
  int32_t AppendRecord(std::span<uint8_t> buffer) override;
  int16_t DeleteLastRecord() override;
  // Whether DeleteLastRecord cuts pages off the file (which writes the page
  // at the new end at once, flushed or not).
  bool DeleteLastCutsPages() const;
  // While set, DeleteLastRecord keeps the file's pages (the count alone
  // goes down): the pages then stay in the cache until the next flush.
  void SetKeepPages(bool keep) noexcept { FKeepPages = keep; }
  void ReleaseCache() override;
  int32_t GetNextAutoInc() override;
  int16_t SetNextAutoInc(int32_t value) override;
  void SetNextAutoIncInMemory(int32_t value) override { FNextAutoInc = value; }
  // The next AutoInc value as this object last read or stored it (no read):
  // the header's value while the caller holds the table's write lock since
  // its last GetNextAutoInc.
  int32_t NextAutoIncHeld() const noexcept { return FNextAutoInc; }
  int16_t ReadIndexNames() override;
  int16_t WriteIndexNames() override;
  int16_t DeleteIndexName(int index) override;

  // --- Settings (before Create; the password also before Open) -------------
  // Requires a level of 1..5 while closed.
  void SetLevel(int level);
  void SetPassword(std::u16string_view password);
  // Kinds 0..6 (0 becomes 1, unprotected, at Create).
  void SetProtectionKind(uint8_t kind);
  // Requires capacity >= 1.
  void SetCapacity(int32_t capacity);
  // At most 3 characters at levels 3 and 4.
  void SetLanguageDriver(std::string_view name) { FLanguageDriver.assign(name); }
  void SetRandomSource(TZrvRandomSource source) { FRandom = std::move(source); }

  int Level() const { return FLevel; }
  uint8_t ProtectionKind() const { return FProtectionKind; }
  int32_t Capacity() const { return FCapacity; }
  const std::string& LanguageDriver() const { return FLanguageDriver; }
  int32_t RecordSize() const { return FRecordSize; }
  int64_t HeaderSize() const { return FHeaderSize; }
  const std::string& FileName() const { return FFileName; }
  // The table's cipher while open (null for unprotected and password-only
  // tables); the memo and blob files encrypt with it.
  TZrvEncryption* Encryption() const { return FCipher; }

  // --- Definition ------------------------------------------------------------
  const TTableDefinition& Columns() const { return FColumns; }
  // A copy of column `number` (1-based); requires 1..GetFieldCount().
  TColumnDefinition ColumnDefinition(int number) const;
  // The 0-based position of the column named `name` (without regard to
  // case), or -1.
  int FindColumn(std::u16string_view name) const;
  const std::vector<TConstraint>& Constraints() const { return FConstraints; }
  const std::vector<TRangeConstraint>& RangeConstraints() const { return FRanges; }
  // The index names; WriteIndexNames stores them.
  std::vector<std::u16string>& IndexNames() { return FIndexNames; }
  bool HasAutoInc() const { return FAutoIncColumn != 0; }
  int AutoIncColumn() const { return FAutoIncColumn; }
  bool HasMemo() const { return FHasMemo; }
  bool HasBlob() const { return FHasBlob; }
  // The file held fewer complete records than its header counted when it
  // was opened: the count was lowered to what is there (the header keeps
  // the stored count until the table is changed). StoredRecordCount is the
  // count the header held.
  bool CountLowered() const { return FCountLowered; }
  int32_t StoredRecordCount() const { return FStoredRecordCount; }
  const std::array<TAutoIncEntry, kDfMaxAutoIncEntries>& AutoIncIndication() const {
    return FIndication;
  }
  // The indication as comma-separated column names, and set from such a list
  // (raises EZrvEngine kZrvErrFieldNotFound for an unknown name, kZrvErrInvalidParameter for more
  // than ten).
  std::u16string AutoIncIndicationNames() const;
  void SetAutoIncIndicationNames(std::u16string_view names);

  // --- AutoInc counter rules (raise EZrvEngine) ------------------------------
  // Gives `record` the next value unless its own value is at least that, and
  // stores the record's value + 1 as the next value.
  void AssignAutoInc(std::span<uint8_t> record);
  // Stores the record's value + 1 when the value is at least the next value.
  void RaiseAutoInc(std::span<const uint8_t> record);
  // Gives `value` back when it was the last one handed out.
  void ReleaseAutoInc(int32_t value);

private:
  // What the header loaders hand on to the common steps of Open.
  struct TLoadState {
    TZrvNamedDefs<TZrvCandidateKeyDef> Keys;
    TZrvNamedDefs<TZrvForeignKeyDef> ForeignKeys;
    int StoredColumnCount = 0;
    std::string StoredTag;                // levels 1-4, scrambled
    std::array<uint8_t, 80> CheckBlock{}; // level 4, encrypted
  };

  // Header reading (ZrvDataFileHeader.cpp, ZrvDataFileHeader5.cpp).
  void LoadHeader(TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                  TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys);
  void LoadLevel1To4(TLoadState& state);
  void LoadLevel5(TLoadState& state);
  // Parses an index-name area (134 when damaged); level 1 also reads the
  // companion file.
  void ReadIndexArea(std::span<const uint8_t> area);
  // Names 6.. of a level 1 table; fewer when the companion cannot be read.
  std::vector<std::u16string> ReadCompanionNames(int wanted);
  void VerifyProtection(const TLoadState& state);
  bool RecordOnePlausible();
  // Checks a loaded column's width against its kind (134) and settles the
  // precision of Time columns.
  static void CheckColumnShape(TColumnDefinition& column, int level);
  // Places the loaded columns in the record (134 when they overrun it),
  // drops the obsolete kinds and takes over the ranges (by file position).
  void FinishColumns(std::vector<TColumnDefinition>& columns,
                     const std::vector<std::pair<size_t, TRangeConstraint>>& ranges);
  // Fills in "@" link targets, names unnamed and duplicate columns.
  void NormaliseColumns();
  void StoreNextAutoInc(int32_t value);
  std::string CompanionName() const;
  // Header writing.
  std::vector<uint8_t> BuildHeader(const TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                                   const TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys);
  void BuildLevel1To4(TZrvHeaderWriter& out, const TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                      const TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys);
  void BuildLevel5(TZrvHeaderWriter& out, const TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                   const TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys);
  std::vector<uint8_t> BuildIndexArea() const;
  void WriteCompanionNames();
  std::string ProtectionTag() const;

  // Byte transfer split at page boundaries; raise EZrvPageManager.
  void ReadBytesAt(int64_t offset, uint8_t* out, size_t length);
  void WriteBytesAt(int64_t offset, const uint8_t* data, size_t length);
  // Encrypted record transfer of the caller's buffer.
  void WriteRecordBytes(int32_t n, uint8_t* record);
  // Stores the record count in the header and sizes the file.
  void StoreRecordCount(bool shorten);

  void ClearDefinitions();
  void CloseQuietly();
  void RebuildLookup();
  void DerivePresence();
  uint32_t Random();
  int16_t Failed(int code, std::string_view argument);
  int16_t Failed(int code) { return Failed(code, FFileName); }

  TZrvClientStorage& FStorage;
  std::string FFileName;
  TZrvErrorReporter FReporter;
  TZrvRandomSource FRandom;
  std::unique_ptr<TZrvClientStoragePage> FPage;
  // The header pages have a handle of their own, so that the record count
  // and AutoInc updates of every append do not move the record handle off
  // its tile (a handle that stays on its tile needs no lookup and no lock).
  std::unique_ptr<TZrvClientStoragePage> FHeaderPage;
  TZrvClientStoragePage& PageFor(int64_t pageNo) {
    return pageNo * kDfPageSize < std::max<int64_t>(FHeaderSize, kDfPageSize) ? *FHeaderPage
                                                                              : *FPage;
  }

  std::unique_ptr<TZrvEncryption> FEncryption;
  TZrvEncryption* FCipher = nullptr; // FEncryption unless it encrypts nothing
  uint8_t FProtectionKind = 1;
  std::u16string FPassword;

  int FLevel = 4;
  int32_t FCapacity = kDfDefaultCapacity;
  int32_t FRecordSize = 0;
  int32_t FRecordCount = 0;
  int32_t FStoredRecordCount = 0;
  bool FCountLowered = false;
  int64_t FHeaderSize = 0;
  bool FReadOnly = false;
  bool FKeepPages = false;
  TTableDefinition FColumns;
  std::vector<std::u16string> FIndexNames;
  std::string FLanguageDriver;
  std::vector<TConstraint> FConstraints;
  std::vector<TRangeConstraint> FRanges;

  int FAutoIncColumn = 0;
  int32_t FNextAutoInc = 0;
  std::array<TAutoIncEntry, kDfMaxAutoIncEntries> FIndication{};
  bool FHasMemo = false;
  bool FHasBlob = false;

  // Name lookup: 128 buckets chained through FHashNext (column positions,
  // -1 ends a chain).
  std::array<int16_t, 128> FHashHead{};
  std::vector<int16_t> FHashNext;
};

// The bucket of a column name: the sum of its upper-cased character codes,
// low 7 bits.
uint8_t ColumnNameBucket(std::u16string_view name);

} // namespace zarvo
