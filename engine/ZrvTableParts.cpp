/*
 * Supplies do-nothing versions of the five collaborators a table is given in TZrvTableParts, each
 * made by a NewNull* factory that returns a fresh object the caller owns. The index set and
 * full-text set report no indexes, so the table's per-index loops run zero times. The large-object
 * store succeeds only for empty values and address 0, and raises kZrvErrLevelNotSupported for any
 * real content. The lock grants every request, and the redo log reports no transaction, so the
 * table never logs its changes.
 */
#include "engine/ZrvTableParts.h"

#include "engine/ZrvErrors.h"

namespace zarvo {
namespace {

// No index is kept: every row operation has nothing to do.
class TNullIndexSet final : public IZrvTableIndexSet {
public:
  // -1 means no slot: nothing is noted, so CreateIndexes and OpenSystemIndexes have nothing to do
  // later.
  int DefineSystemIndex(TZrvRelation&, const TZrvSystemIndex&) override { return -1; }
  void CreateIndexes(TZrvRelation&, int32_t) override {}
  void AttachListedIndex(TZrvRelation&, const std::string&) override {}
  void OpenSystemIndexes(TZrvRelation&, bool) override {}
  // kNotKept (-2) rather than -1: -1 would mean only that no index covers these child columns,
  // while this set keeps no indexes at all.
  int ForeignKeyIndex(TZrvRelation&, const TZrvForeignKeyDef&, bool) override { return kNotKept; }
  int16_t SaveIndexList(TZrvRelation&) override { return 0; }
  // With a count of 0, the position-taking methods below are never given a valid position, so they
  // can safely ignore it.
  int Count() override { return 0; }
  std::string Name(int) override { return {}; }
  bool IsUnique(int) override { return false; }
  void EnsureOpen(int) override {}
  bool HasOtherKey(int, const uint8_t*, int32_t) override { return false; }
  bool KeyChanged(int, const uint8_t*, const uint8_t*) override { return false; }
  void InsertKey(int, const uint8_t*, int32_t) override {}
  void DeleteKey(int, const uint8_t*, int32_t) override {}
  void Empty() override {}
  int16_t Flush() override { return 0; }
  void ReleaseCaches() override {}
  void Refresh(TZrvRelation&) override {}
  void DropTemporary(TZrvRelation&) override {}
  void Close() noexcept override {}
  void AttachIndex(TZrvRelation&, int, const std::string& fileName) override {
    // A named index file cannot be honoured without an index layer, so the file name goes into the
    // error.
    ZrvRaise(kZrvErrLevelNotSupported, fileName);
  }
  int CreateIndex(TZrvRelation&, const std::string& name, std::string_view, bool,
                  const TZrvIndexProgress&) override {
    ZrvRaise(kZrvErrLevelNotSupported, name);
  }
  void RemoveIndex(TZrvRelation&, const std::string& name) override {
    // No index exists here, so any name is not found.
    ZrvRaise(kZrvErrIndexNotFound, name);
  }
  void RebuildIndexes(TZrvRelation&, const std::string& name, const TZrvIndexProgress&) override {
    // An empty name asks for every index, which with none is already done; any named index cannot
    // exist.
    if (!name.empty()) ZrvRaise(kZrvErrIndexNotFound, name);
  }
};

// No memo or blob file: the table opens and reads its records, and every
// access to a large object's content reports that the feature is missing.
class TNullLargeObjectStore final : public IZrvLargeObjectStore {
public:
  void Create(const std::string&, int, TZrvEncryption*, bool, bool, int32_t) override {}
  void Open(const std::string&, int, TZrvEncryption*, bool, bool, bool, bool, bool) override {}
  void Close() noexcept override {}
  int16_t Flush() override { return 0; }
  void ReleaseCaches() override {}
  void Refresh() override {}
  void Empty() override {}
  int32_t Write(TZrvLargeObjectFile file, int32_t, std::span<const uint8_t> bytes) override {
    // 0 is the address of an empty value, so storing an empty memo or blob succeeds; Missing never
    // returns, so no return follows it.
    if (bytes.empty()) return 0;
    Missing(file);
  }
  void Free(TZrvLargeObjectFile file, int32_t address) override {
    // Address 0 names no chain, so freeing it is a no-op; any real address would need the missing
    // file.
    if (address != 0) Missing(file);
  }
  void ReadMemo(int32_t address, std::string& text, int32_t, int32_t) override {
    // The text is cleared before the check, so a caller reading address 0 gets empty text, not
    // stale content.
    text.clear();
    if (address != 0) Missing(lofMemo);
  }
  int32_t MemoLength(int32_t address) override {
    if (address != 0) Missing(lofMemo);
    return 0;
  }
  void ReadBlob(int32_t address, std::vector<uint8_t>& bytes) override {
    bytes.clear();
    if (address != 0) Missing(lofBlob);
  }
  int64_t BlobSize(int32_t address) override {
    if (address != 0) Missing(lofBlob);
    return 0;
  }
  int32_t BlobSignature(int32_t address) override {
    if (address != 0) Missing(lofBlob);
    return 0;
  }

private:
  // Being [[noreturn]] lets Write end without a return, and the message names which file kind is
  // absent.
  [[noreturn]] static void Missing(TZrvLargeObjectFile file) {
    ZrvRaise(kZrvErrLevelNotSupported, file == lofMemo ? "memo file" : "blob file");
  }
};

// Without lock file: a single session that is granted everything.
class TNullTableLock final : public IZrvTableLock {
public:
  void Open(const std::string&, bool) override {}
  void Close() noexcept override {}
  // No lock file is ever opened, even after Open.
  bool IsOpen() const override { return false; }
  // With no lock file, no other session can hold or want the table, so every request is granted at
  // once.
  bool Acquire(TZrvLockMode, TZrvLockMode, bool) override { return true; }
  // No session ever waits, so the lock is never lowered here.
  bool ReleaseIfWaited(TZrvLockMode, TZrvLockMode) override { return false; }
  void Release(TZrvLockMode, TZrvLockMode) override {}
  bool TryExclusive() override { return true; }
  void ReleaseExclusive() override {}
  // Nothing can change the table behind this session; the out-parameters are left untouched.
  bool HasChanged(int64_t&, int&) override { return false; }
  void SetIndexCount(int) override {}
  bool LockRecord(int32_t) override { return true; }
  void UnlockRecord() override {}
  void MoveRecordLock(int32_t, int32_t) override {}
  void AppendMove(int32_t, int32_t) override {}
  // The move journal is always empty.
  bool ReadMove(int32_t&, int32_t&) override { return false; }
};

// TransactionActive is false, so the table never needs log entries, and the logging calls do
// nothing.
class TNullRedoLog final : public IZrvRedoLog {
public:
  bool TransactionActive() const override { return false; }
  void Start(TZrvTable&) override {}
  void LogInsert(int32_t) override {}
  void LogChange(int32_t, const uint8_t*, const TZrvLargeObjectList&) override {}
  void LogDelete(int32_t, const uint8_t*, const TZrvLargeObjectList&) override {}
  void UndoInterrupted(TZrvTable&) override {}
};

// A full-text set with no indexes: Count is 0, so AddRecord and RemoveRecord are never given a
// real position.
class TNullFulltextSet final : public IZrvFulltextSet {
public:
  void Attach(TZrvRelation&, const std::string&) override {}
  int Count() override { return 0; }
  std::string Name(int) override { return {}; }
  void AddRecord(int, const uint8_t*, int32_t) override {}
  void RemoveRecord(int, const uint8_t*, int32_t) override {}
  void Empty() override {}
  int16_t Flush() override { return 0; }
  void ReleaseCaches() override {}
  void Close() noexcept override {}
};

} // namespace

std::unique_ptr<IZrvTableIndexSet> NewNullIndexSet() {
  return std::make_unique<TNullIndexSet>();
}
std::unique_ptr<IZrvLargeObjectStore> NewNullLargeObjectStore() {
  return std::make_unique<TNullLargeObjectStore>();
}
std::unique_ptr<IZrvTableLock> NewNullTableLock() {
  return std::make_unique<TNullTableLock>();
}
std::unique_ptr<IZrvRedoLog> NewNullRedoLog() {
  return std::make_unique<TNullRedoLog>();
}
std::unique_ptr<IZrvFulltextSet> NewNullFulltextSet() {
  return std::make_unique<TNullFulltextSet>();
}

} // namespace zarvo
