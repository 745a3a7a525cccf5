// TZrvIndexFile: one index of a relation — a B-tree (engine/index/ZrvBTree.h)
// of key images, the index definition, the index header kept in the tree's
// user area (engine/index/ZrvIndexDefinition.h has the layouts), the key
// buffers, and the callbacks through which the owning relation locks the
// table around every tree operation and records errors. It sits in an index
// slot of its relation (IZrvIndex), so accessors walk it, seek in it and
// build its keys.
//
// Keys are (record number, parts): see ZrvIndexDefinition.h. The ordering
// installed on the tree compares the parts with the typed comparison of the
// session's collation and, for equal parts, the record numbers; whenever it
// meets two entries with equal parts during an insertion it clears the
// distinct flag, so the flag tells whether two rows ever shared a key value.
//
// Tree-operation wrapper (every keyed operation):
//  1. A damaged index fails at once with 95. An index not yet open is opened
//     (lazily: files are opened on first use); failure marks it damaged: 95.
//  2. A read or a deletion on an empty tree answers 1 without locking.
//  3. The lock callback runs (write for insertions and deletions); a nonzero
//     result is returned as it is.
//  4. The tree operation runs; the unlock callback always runs afterwards,
//     also when the operation failed.
//  5. Tree statuses become engine errors: 1 (pages that do not hold
//     together) 95 and the index is marked damaged; 2 (a page could not be
//     read) 91; any other failure of an insertion 4, of a deletion 5, of a
//     read 91. An insertion whose key is present, and a deletion whose key
//     is absent, answer 1 and change nothing.
//  6. A successful insertion adds 1 to the entry count, a deletion takes 1.
// A change that failed inside the tree is taken back: the index makes sure
// the key is as present (or absent) as before the call; when it cannot, it is
// marked damaged. So InsertKey and DeleteKey either do all or nothing.
//
// Results: 0 done, 1 not found / at an end / already present, negative: the
// negated engine code, which the error callback has been told (with the
// index name). Operations documented to raise throw EZrvEngine instead.
//
// Expression indexes keep their text; their keys are computed through the
// expression language (engine/ZrvCalculation.h). Until a compiler is
// registered, an existing expression index opens, is read and walked in its
// order like any other, and everything that must compute a key (building,
// inserting a row, placing a cursor on a row) fails with error 7 ("no
// compiler for language ..."). Parts taken from variables of the language
// are treated the same way (error 117).
//
// Thread-safety: one thread at a time, as its relation.
#pragma once

#include "engine/ZrvRelation.h"
#include "engine/ZrvTableParts.h"
#include "engine/index/ZrvBTree.h"
#include "engine/index/ZrvIndexDefinition.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvCalculation;
class TZrvClientStorage;

class TZrvIndexFile final : public IZrvIndex {
public:
  static constexpr int kKeyBuffers = 5;
  // The sorter of a build holds at most this many bytes of keys per run.
  static constexpr size_t kDefaultSorterBytes = size_t(16) << 20;

  // Called before every tree operation; 0 to go on, else a negated code
  // (already recorded) that the operation returns.
  using TLockCallback = std::function<int16_t(bool write)>;
  // Called after every tree operation that was locked.
  using TUnlockCallback = std::function<void(bool write)>;
  // Records an engine error with the index name.
  using TErrorCallback = std::function<void(int code, std::string_view indexName)>;
  // Progress of a build: (done, total); true cancels (error 114).
  using TProgress = TZrvIndexProgress;

  // An index of `relation` (borrowed; it must outlive the index) named
  // `indexName` in the file `fileName`, on `storage` (owned). The format
  // version of the tree is the relation's level. Nothing is opened.
  TZrvIndexFile(TZrvRelation& relation, std::unique_ptr<TZrvClientStorage> storage,
                std::string indexName, std::string fileName);
  ~TZrvIndexFile() override;
  TZrvIndexFile(const TZrvIndexFile&) = delete;
  TZrvIndexFile& operator=(const TZrvIndexFile&) = delete;

  // --- set-up --------------------------------------------------------------------
  // Takes the definition of a new index: raises kZrvErrTooManyIndexLevels or
  // kZrvErrIndexDataTooLarge (limits of the level), 98 (it does not describe columns of the
  // relation). For an expression index the entry's kind must be the result kind.
  void SetDefinition(const TZrvIndexDefinition& definition, bool unique, bool primary = false);
  void SetCallbacks(TLockCallback lock, TUnlockCallback unlock, TErrorCallback error);
  // How the file is opened (before it is opened).
  void SetOpenMode(bool readOnly, bool exclusive);
  // The string comparison of keys (borrowed; the national one by default).
  void SetCollation(const TZrvCollation& collation) { FCollation = &collation; }
  // Bytes of keys one run of a build may hold (tests use small runs).
  void SetSorterBytes(size_t bytes) { FSorterBytes = bytes; }
  // While quiet, failures are returned without telling the error callback
  // (the caller raises them itself).
  void SetQuiet(bool quiet) { FQuiet = quiet; }

  // --- the file ------------------------------------------------------------------
  // Creates the file with an empty tree of `pageSize` bytes per page (0: the
  // size ChoosePageSize gives for `expectedKeys`) and writes the header; the
  // index is open and its distinct flag 1 afterwards. Raises kZrvErrWrite with the file
  // name when the file cannot be created, 98 for an unusable page size.
  void CreateIndexFile(int32_t pageSize, int64_t expectedKeys = 0);
  // Opens the file and reads the header; done by the first tree operation.
  // 0, or -12 when the file is missing, -95 when it is damaged or its
  // definition does not fit the relation (the index is then marked damaged; nothing is reported,
  // the operation that needed the index reports). Locks like a read.
  int16_t OpenIndexFile();
  // Writes the header (unless read-only), frees the key buffers and closes
  // the tree. 0 or -10 ("Error while closing file") when the tree reports a
  // failure. The index may be opened again afterwards.
  int16_t CloseIndexFile() noexcept;
  // Nothing for a read-only or unopened index; otherwise writes the header
  // when asked, then flushes the tree. 0 or -90.
  int16_t FlushIndexFile(bool writeHeader);
  // Rereads the tree header and the index header (another process changed
  // the file). 0, or -95 (marked damaged).
  int16_t RefreshIndexFile();
  // Empties the tree: distinct flag 1, entry count 0. Raises kZrvErrIndexCorrupt or
  // kZrvErrIndexWrite.
  void ClearIndex();
  // Drops every change of the file not yet flushed and rereads the headers.
  void DiscardChanges() noexcept;
  // Gives cached pages back (flushes first). 0 or -90.
  int16_t ReleaseCache();
  // Closes the tree (writing nothing) and deletes the file. Used when a new
  // index is given up. True when the file is gone.
  bool DeleteIndexFile() noexcept;
  bool IsOpen() const { return FOpen; }
  bool IsDamaged() const { return FDamaged; }
  void MarkDamaged() { FDamaged = true; }

  // --- keys (results as in the file comment; keys are ItemLength() bytes) ---------
  int16_t InsertKey(const uint8_t* key);
  int16_t DeleteKey(const uint8_t* key);
  int16_t FirstKey(uint8_t* key);
  int16_t LastKey(uint8_t* key);
  // The entry after (before) `key`, which need not be present any more.
  int16_t NextKey(uint8_t* key);
  int16_t PriorKey(uint8_t* key);
  // The first entry at or after `key` (record number 0: the first entry of
  // a key value), written over `key`.
  int16_t FindKey(uint8_t* key);
  // Key buffer i (0..4) of ItemLength() bytes, allocated on first use.
  uint8_t* KeyBuffer(int i);
  // Whether the parts of two key images are equal (record numbers ignored).
  bool SameParts(const uint8_t* a, const uint8_t* b) const;

  // --- building -------------------------------------------------------------------
  // Fills the index from every row of its relation: creates the file (pages
  // sized for `expectedRecords`, the record count when 0) or, with
  // `rebuild`, clears it (an index that cannot be opened is created anew when
  // its definition is known, else 95 is raised); then reads rows 1..count under a write lock, sorts
  // their keys in runs of bounded size and loads each run in the order N
  // keys, N onto a stack, N + 1 keys, the stack (last pushed first), and so
  // on, flushing the tree after each run. `progress` gets (0, 2 × count) at
  // the start, steps, and (total, total) at the end. Raises: kZrvErrRead for a row that
  // cannot be read, 114 when cancelled, 7 / 117 for keys that need the
  // expression language, the tree's errors (95, 91, 4); the changes of the
  // failed build are dropped and the index is left damaged.
  void BuildIndex(int64_t expectedRecords, const TProgress& progress, bool rebuild);

  // --- properties -----------------------------------------------------------------
  const TZrvIndexDefinition& Definition() const { return FDefinition; }
  bool IsUnique() const { return FUnique; }
  bool IsPrimary() const { return FPrimary; }
  bool Distinct() const { return FDistinct; }
  int32_t EntryCount() const { return FEntryCount; }
  // The key length (an index attached from the list is opened to learn it;
  // 0 when it cannot be).
  int32_t ItemLength() const;
  int Level() const { return FLevel; }
  bool IsExpression() const { return FDefinition.IsExpression(); }
  TZrvBTree& Tree() { return *FTree; }

  // --- IZrvIndex ---------------------------------------------------------------------
  const std::string& IndexName() const override { return FIndexName; }
  const std::string& FileName() const override { return FFileName; }
  // An index attached from the list is opened to read its definition; null
  // when that fails.
  const TZrvIndexDescription* KeyDescription() const override;
  // 12 (the file is missing) or 95 (it holds no index or is damaged).
  int UnavailableError() const override;
  // Column indexes: the relation's key of the columns. Expression indexes:
  // the expression's value, converted to the result kind. Raises kZrvErrInvalidCondition /
  // kZrvErrLevelNotSupported when the expression language is missing.
  void BuildKey(TZrvRelation& relation, const uint8_t* record, int32_t recordNumber,
                uint8_t* key) override;
  int16_t SeekKey(const uint8_t* key, int parts, uint8_t* found) override;
  // The entry count of the header (-95 for a damaged index).
  int32_t KeyCount() override;
  int16_t Walk(TWalk step, uint8_t* key) override;

private:
  enum class TOp : uint8_t { opFirst, opLast, opNext, opPrior, opFind, opInsert, opDelete };

  int16_t Operate(TOp op, uint8_t* key);
  int16_t Report(int16_t status);
  void ApplyHeader(const TZrvIndexHeader& header);
  TZrvIndexHeader CurrentHeader() const;
  int HeaderLength() const;
  bool WriteIndexHeader();
  bool ReadIndexHeader();
  void InstallCompare();
  void PrepareBuffers();
  // Sets FIntegerKey and FIntegerKeyNull from the description.
  void ClassifyKey() noexcept;
  bool TakeBack(TOp op, const uint8_t* key);
  static bool Less(void* self, const uint8_t* a, const uint8_t* b, uint8_t& distinct, void*);
  int CompareParts(const uint8_t* a, const uint8_t* b, size_t parts) const;
  void BuildExpressionKey(TZrvRelation& relation, const uint8_t* record, uint8_t* key);
  void SortRun(std::vector<uint32_t>& order, const uint8_t* keys);
  void LoadRun(const std::vector<uint32_t>& order, const uint8_t* keys,
               std::vector<uint32_t>& stack);
  void InsertDuringBuild(const uint8_t* key);

  TZrvRelation& FRelation;
  std::unique_ptr<TZrvBTree> FTree;
  std::string FIndexName;
  std::string FFileName;
  int FLevel;
  const TZrvCollation* FCollation;

  TZrvIndexDefinition FDefinition;
  TZrvIndexDescription FDescription;
  bool FHaveDefinition = false;
  bool FUnique = false;
  bool FPrimary = false;
  bool FDistinct = true;
  int32_t FEntryCount = 0;
  int32_t FItemLength = 0;

  bool FReadOnly = false;
  bool FExclusive = false;
  bool FOpen = false;
  bool FDamaged = false;
  // Why the last open failed (12 or 95); 0 when it did not.
  int16_t FOpenError = 0;
  bool FQuiet = false;
  // Parts compared by the ordering (SeekKey compares fewer); 0: all.
  size_t FComparedParts = 0;
  // The key is one ascending part stored as a 4-byte integer (record ids,
  // Integer, Date and Link columns): Less compares it without the general
  // per-kind comparison. FIntegerKeyNull: the part carries a null byte.
  bool FIntegerKey = false;
  bool FIntegerKeyNull = false;

  TLockCallback FLock;
  TUnlockCallback FUnlock;
  TErrorCallback FError;

  std::array<std::vector<uint8_t>, kKeyBuffers> FKeyBuffers;
  std::vector<uint8_t> FWork; // one key image for internal searches
  std::unique_ptr<TZrvCalculation> FCalculation;
  size_t FSorterBytes = kDefaultSorterBytes;
};

// The column kind an expression result of variant kind `valueKind` is kept
// in within an expression index key (String, LargeInt, Float, Date, Time,
// DateTime, Boolean); 0 when such a value cannot be a key.
int IndexKindOfValue(int valueKind) noexcept;

} // namespace zarvo
