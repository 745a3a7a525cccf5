// TZrvTableIndexes: the index set of an engine table (IZrvTableIndexSet of
// engine/ZrvTableParts.h) over index files (engine/index/ZrvIndexFile.h).
//
// Every index lives in an index slot of its table, where accessors find it;
// the set presents the occupied slots in slot order as positions 0..Count()-1
// and keeps, besides, which of them are system indexes (defined by the table
// from its keys and columns, never written into the index list).
//
// Files: level 4 and above "<table>!<index>.ind" in the table's directory;
// below, "<index>" with its extension (".inr", ".id", ".in1".."in9" for the
// system indexes, ".ind" for user indexes) — TZrvRelation::GetIndexFileName.
// The index list of the data file holds the user indexes (".ift" entries of
// full-text indexes are kept as they are); temporary indexes live only as
// long as the table is open.
//
// Row operations are all or nothing: InsertKey leaves the key out and
// DeleteKey leaves it in when they raise (the index file takes back a tree
// change that failed half-way, or marks the index damaged), so the table's
// undo journal can put every index back.
//
// Lifecycle: Define/Attach while the table creates or opens -> rows ->
// Close (every slot emptied; the set may serve the next Open).
//
// Thread-safety: one thread at a time, as the table.
#pragma once

#include "engine/ZrvTableParts.h"
#include "engine/index/ZrvIndexDefinition.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarvo {

class TZrvIndexFile;
class TZrvPageManager;

class TZrvTableIndexes final : public IZrvTableIndexSet {
public:
  // Index files cached by `manager` for session `ownerNo` (borrowed; it
  // must outlive the set). Files are reached through the table's file
  // system of each index kind.
  TZrvTableIndexes(TZrvPageManager& manager, int32_t ownerNo);
  ~TZrvTableIndexes() override;

  // --- IZrvTableIndexSet ---------------------------------------------------------
  int DefineSystemIndex(TZrvRelation& table, const TZrvSystemIndex& index) override;
  void CreateIndexes(TZrvRelation& table, int32_t capacity) override;
  void AttachListedIndex(TZrvRelation& table, const std::string& fileName) override;
  void OpenSystemIndexes(TZrvRelation& table, bool ignoreDamage) override;
  int ForeignKeyIndex(TZrvRelation& table, const TZrvForeignKeyDef& key, bool create) override;
  int16_t SaveIndexList(TZrvRelation& table) override;
  int Count() override;
  std::string Name(int position) override;
  bool IsUnique(int position) override;
  void EnsureOpen(int position) override;
  bool HasOtherKey(int position, const uint8_t* record, int32_t recordNumber) override;
  bool KeyChanged(int position, const uint8_t* oldRecord, const uint8_t* newRecord) override;
  void InsertKey(int position, const uint8_t* record, int32_t recordNumber) override;
  void DeleteKey(int position, const uint8_t* record, int32_t recordNumber) override;
  void Empty() override;
  int16_t Flush() override;
  int64_t ModifiedBytes() override;
  void SetSyncOnFlush(bool sync) override { FSync = sync; }
  std::vector<std::string> MarkOutOfStep(int32_t recordCount, bool all) override;
  void ReleaseCaches() override;
  void Refresh(TZrvRelation& table) override;
  void DropTemporary(TZrvRelation& table) override;
  void Close() noexcept override;
  void AttachIndex(TZrvRelation& table, int slot, const std::string& fileName) override;
  int CreateIndex(TZrvRelation& table, const std::string& name, std::string_view definition,
                  bool unique, const TZrvIndexProgress& progress) override;
  void RemoveIndex(TZrvRelation& table, const std::string& name) override;
  void RebuildIndexes(TZrvRelation& table, const std::string& name,
                      const TZrvIndexProgress& progress) override;

  // --- beyond the interface ----------------------------------------------------------
  // A temporary index ("tmp001".."tmp099" from level 4, "<table>.$01".. below,
  // the first whose file does not exist) over `key`, filled from the rows.
  // Returns its slot. Raises kZrvErrTooManyIndexes when no name or slot is free, and the errors
  // of CreateIndex.
  int CreateTemporaryIndex(TZrvRelation& table, const TZrvIndexDescription& key,
                           const TZrvIndexProgress& progress = {});
  // The slot of the index named `name` (below level 4 also without its
  // ".ind"), or -1.
  int FindIndex(const std::string& name);
  // The index file at `position` (0 .. Count() - 1); raises kZrvErrIndexNotFound beyond.
  TZrvIndexFile& At(int position);
  // Bytes of keys one run of a build may hold (tests use small runs).
  void SetSorterBytes(size_t bytes) { FSorterBytes = bytes; }

private:
  TZrvIndexFile& Make(TZrvRelation& table, int slot, const std::string& name,
                      const std::string& fileName);
  int FreeSlot(TZrvRelation& table) const;
  bool IsSystem(const TZrvIndexFile* file) const;
  int AddIndex(TZrvRelation& table, const std::string& name, TZrvIndexDefinition definition,
               bool unique, bool temporary, const TZrvIndexProgress& progress);
  void Scan();
  void Forget(TZrvIndexFile* file);

  TZrvPageManager& FManager;
  int32_t FOwnerNo;
  TZrvRelation* FTable = nullptr;
  size_t FSorterBytes;
  // Slot contents as last seen, and the index files they are.
  std::array<const void*, 51> FSeen{};
  std::array<TZrvIndexFile*, 51> FFiles{};
  std::vector<TZrvIndexFile*> FOrder; // positions
  // The table and slot generation FOrder was made from.
  const TZrvRelation* FScannedTable = nullptr;
  uint64_t FScannedGeneration = 0;
  std::vector<TZrvIndexFile*> FSystem; // defined by the table
  std::vector<TZrvIndexFile*> FTemporary;
  // The record-id index stands in for a damaged indication index.
  TZrvIndexFile* FIndication = nullptr;
  bool FSync = false;
};

} // namespace zarvo
