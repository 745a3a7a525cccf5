/*
 * Manages the index files of one table at a time: it attaches, creates, rebuilds and drops them,
 * and keeps their keys in step with row changes. Scan caches each slot's index (FSeen), its
 * TZrvIndexFile (FFiles) and the ordered list of files (FOrder). Scan rebuilds these only when the
 * table or its slot generation changed, so each entry point that takes a table first clears
 * FScannedTable when the table differs. Make ties every file's lock requests to the table's lock
 * depth. FSystem, FTemporary and FIndication mark files by role; Forget must drop a file from them
 * before its slot is emptied. Position arguments index FOrder, not slots.
 */
#include "engine/index/ZrvTableIndexes.h"

#include "engine/ZrvCalculation.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvNamedDef.h"
#include "engine/ZrvRelationServices.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvVariant.h"
#include "engine/index/ZrvIndexDefinition.h"
#include "engine/index/ZrvIndexFile.h"
#include "storage/ZrvClientStorage.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zarvo {
namespace {

// Failures of the index file are raised by the set, not reported by the file.
class TQuiet {
public:
  // The destructor turns quiet off again, also when the scope is left by an exception.
  explicit TQuiet(TZrvIndexFile& file) : FFile(file) { FFile.SetQuiet(true); }
  ~TQuiet() { FFile.SetQuiet(false); }
  TQuiet(const TQuiet&) = delete;
  TQuiet& operator=(const TQuiet&) = delete;

private:
  TZrvIndexFile& FFile;
};

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && SameText(text.substr(text.size() - tail.size()), tail);
}

} // namespace

TZrvTableIndexes::TZrvTableIndexes(TZrvPageManager& manager, int32_t ownerNo)
    : FManager(manager), FOwnerNo(ownerNo), FSorterBytes(TZrvIndexFile::kDefaultSorterBytes) {
  FOrder.reserve(TZrvRelation::kIndexSlots);
}

TZrvTableIndexes::~TZrvTableIndexes() {
  Close();
}

// --- slots -----------------------------------------------------------------------------

void TZrvTableIndexes::Scan() {
  // Every row change asks for the list: it is made again only when the
  // table's slots changed since.
  if (FTable != nullptr && FTable == FScannedTable &&
      FTable->IndexSlotGeneration() == FScannedGeneration)
    return;
  FOrder.clear();
  FScannedTable = FTable;
  if (FTable == nullptr) return;
  FScannedGeneration = FTable->IndexSlotGeneration();
  for (int slot = 0; slot < TZrvRelation::kIndexSlots; ++slot) {
    IZrvIndex* index = FTable->IndexInSlot(slot);
    // The dynamic_cast runs only when a slot's index changes. An index that is not a TZrvIndexFile
    // stays in FSeen but never enters FOrder.
    if (index != FSeen[size_t(slot)]) {
      FSeen[size_t(slot)] = index;
      FFiles[size_t(slot)] = dynamic_cast<TZrvIndexFile*>(index);
    }
    if (index != nullptr && FFiles[size_t(slot)] != nullptr) FOrder.push_back(FFiles[size_t(slot)]);
  }
}

int TZrvTableIndexes::FreeSlot(TZrvRelation& table) const {
  // The usable slot count depends on the table's level and can be lower than kIndexSlots; the
  // lowest empty slot is returned.
  const int slots = IndexLimitsOf(table.GetLevel()).MaxSlots;
  for (int slot = 0; slot < slots; ++slot)
    if (table.IndexInSlot(slot) == nullptr) return slot;
  ZrvRaise(kZrvErrTooManyIndexes, table.DisplayName());
}

bool TZrvTableIndexes::IsSystem(const TZrvIndexFile* file) const {
  for (const TZrvIndexFile* system : FSystem)
    if (system == file) return true;
  return false;
}

void TZrvTableIndexes::Forget(TZrvIndexFile* file) {
  // A file can be in both lists or neither; std::erase drops every occurrence.
  std::erase(FSystem, file);
  std::erase(FTemporary, file);
  if (FIndication == file) FIndication = nullptr;
}

TZrvIndexFile& TZrvTableIndexes::Make(TZrvRelation& table, int slot, const std::string& name,
                                      const std::string& fileName) {
  // The next Scan then cannot reuse a list made for the previous table.
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  TqvFileSystem* fileSystem =
      table.GetFileSystem(TZrvRelation::IndexKindOfName(name, table.GetLevel()));
  if (fileSystem == nullptr) ZrvRaise(kZrvErrCannotOpenFile, fileName);
  auto file = std::make_unique<TZrvIndexFile>(
      table, std::make_unique<TZrvClientStorage>(FManager, FOwnerNo, *fileSystem), name, fileName);
  TZrvIndexFile& made = *file;
  made.SetOpenMode(table.IsReadOnly(), table.IsExclusive());
  if (table.Services() != nullptr) made.SetCollation(table.Services()->Collation());
  made.SetSorterBytes(FSorterBytes);
  TZrvRelation* owner = &table;
  // A tree operation inside a change of the table finds the table locked
  // already: taking the lock again would only count a level deeper (and an
  // unlock of a nested write lock may flush the whole table). Locks and
  // unlocks of one index file nest, so a stack of bits tells each unlock
  // whether its lock was taken.
  struct TTaken {
    // Bit n records whether the lock at nesting depth n was taken by the callback; only the first
    // 64 depths are recorded.
    uint64_t Bits = 0;
    int Depth = 0;
  };
  auto taken = std::make_shared<TTaken>();
  made.SetCallbacks(
      [owner, taken](bool write) -> int16_t {
        // A held write lock covers any request, and a held read lock covers only reads. So a write
        // asked under only a read lock takes the write lock. Example: a row change holds the write
        // lock, the index asks to write, bit 0 is cleared and Depth becomes 1. The unlock brings
        // Depth back to 0, finds bit 0 clear and leaves the table locked.
        const bool held =
            owner->GetWriteLockDepth() > 0 || (!write && owner->GetReadLockDepth() > 0);
        int16_t status = 0;
        if (!held) status = write ? owner->WriteLock() : owner->ReadLock();
        if (status != 0) return status; // refused: no unlock follows
        if (taken->Depth < 64) {
          const uint64_t bit = uint64_t(1) << taken->Depth;
          taken->Bits = held ? taken->Bits & ~bit : taken->Bits | bit;
        }
        ++taken->Depth;
        return 0;
      },
      [owner, taken](bool write) {
        // An unlock without a recorded lock is ignored.
        if (taken->Depth == 0) return;
        --taken->Depth;
        if (taken->Depth < 64 && ((taken->Bits >> taken->Depth) & 1) == 0) return;
        write ? owner->WriteUnlock() : owner->ReadUnlock();
      },
      [owner](int code, std::string_view indexName) { owner->RecordError(code, indexName); });
  // The table now owns the file; `made` stays a reference to it for the caller.
  table.SetIndexSlot(slot, std::move(file));
  Scan();
  return made;
}

TZrvIndexFile& TZrvTableIndexes::At(int position) {
  // The error carries the position, written as a number.
  if (position < 0 || size_t(position) >= FOrder.size())
    ZrvRaise(kZrvErrIndexNotFound, std::to_string(position));
  return *FOrder[size_t(position)];
}

int TZrvTableIndexes::FindIndex(const std::string& name) {
  Scan();
  if (FTable == nullptr) return -1;
  // Below level 4 a name given without ".ind" also matches a file named with it; "ByName" finds
  // "ByName.ind".
  const bool below4 = FTable->GetLevel() < 4;
  for (int slot = 0; slot < TZrvRelation::kIndexSlots; ++slot) {
    const TZrvIndexFile* file = FFiles[size_t(slot)];
    if (file == nullptr || FSeen[size_t(slot)] == nullptr) continue;
    if (SameText(file->IndexName(), name) || (below4 && SameText(file->IndexName(), name + ".ind")))
      return slot;
  }
  return -1;
}

// --- set-up ------------------------------------------------------------------------------

int TZrvTableIndexes::DefineSystemIndex(TZrvRelation& table, const TZrvSystemIndex& index) {
  const int slot = FreeSlot(table);
  TZrvIndexFile& file = Make(table, slot, index.Name, table.GetIndexFileName(index.Name));
  // If setting the definition fails, the slot is emptied again and the error rethrown, so the
  // table keeps no half-defined file.
  try {
    const bool primary = index.Role == TZrvSystemIndexRole::sirPrimary;
    file.SetDefinition(TZrvIndexDefinition::FromDescription(index.Key),
                       index.Unique || primary || index.Role == TZrvSystemIndexRole::sirCandidate,
                       primary);
  } catch (...) {
    table.SetIndexSlot(slot, nullptr);
    Scan();
    throw;
  }
  // The file is marked as a system index only after it was defined.
  FSystem.push_back(&file);
  if (index.Role == TZrvSystemIndexRole::sirIndication) FIndication = &file;
  return slot;
}

void TZrvTableIndexes::CreateIndexes(TZrvRelation& table, int32_t capacity) {
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  Scan();
  // On a failure only the files this call created are deleted again, and the error is rethrown.
  std::vector<TZrvIndexFile*> created;
  try {
    for (TZrvIndexFile* file : FOrder) {
      file->CreateIndexFile(0, capacity);
      created.push_back(file);
    }
  } catch (...) {
    for (TZrvIndexFile* file : created)
      file->DeleteIndexFile();
    throw;
  }
}

// The index name of an index file name: the directory goes, and from level
// 4 the "<table>!" in front and the ".ind" behind; the UTF-8 of the
// operating system becomes the engine's 8-bit text (kept as it is when it has
// no 8-bit form).
static std::string IndexNameOfFile(TZrvRelation& table, const std::string& fileName) {
  // rfind gives npos when there is no '/', and npos + 1 wraps to 0, so a bare file name is kept
  // whole.
  std::string name = fileName.substr(fileName.rfind('/') + 1);
  if (table.GetLevel() >= 4) {
    // Example at level 4 for table "Orders": "dir/ORDERS!ByDate.ind" becomes "ByDate". A name that
    // is only the prefix is left as it is.
    const std::string prefix = table.GetTableName() + "!";
    if (name.size() > prefix.size() && SameText(name.substr(0, prefix.size()), prefix))
      name.erase(0, prefix.size());
    if (EndsWithNoCase(name, ".ind")) name.resize(name.size() - 4);
  }
  std::string ansi;
  return Utf8ToAnsi(name, ansi) ? ansi : name;
}

void TZrvTableIndexes::AttachListedIndex(TZrvRelation& table, const std::string& fileName) {
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  Scan();
  // A file already attached under this file name, compared without regard to case, is left alone.
  for (const TZrvIndexFile* file : FOrder)
    if (SameText(file->FileName(), fileName)) return;
  Make(table, FreeSlot(table), IndexNameOfFile(table, fileName), fileName);
}

void TZrvTableIndexes::AttachIndex(TZrvRelation& table, int slot, const std::string& fileName) {
  const std::string name = IndexNameOfFile(table, fileName);
  Make(table, slot, name, table.GetIndexFileName(name));
}

void TZrvTableIndexes::OpenSystemIndexes(TZrvRelation& table, bool ignoreDamage) {
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  // A copy, because Forget removes entries from FSystem inside the loop.
  const std::vector<TZrvIndexFile*> systems = FSystem;
  for (TZrvIndexFile* file : systems) {
    if (file->OpenIndexFile() == 0) continue;
    // Only with ignoreDamage, only for the indication index and only when the table has a
    // record-id slot is a failed open forgiven. The index is dropped and the record-id index takes
    // over its role; every other failure raises kZrvErrIndexCorrupt.
    if (ignoreDamage && file == FIndication && table.RecordIdSlot() != TZrvRelation::kNoSlot) {
      Scan();
      for (int slot = 0; slot < TZrvRelation::kIndexSlots; ++slot)
        if (FFiles[size_t(slot)] == file && FSeen[size_t(slot)] != nullptr) {
          Forget(file);
          table.SetIndexSlot(slot, nullptr);
          break;
        }
      table.SetIndicationSlot(table.RecordIdSlot());
      Scan();
      continue;
    }
    ZrvRaise(kZrvErrIndexCorrupt, file->IndexName());
  }
}

int TZrvTableIndexes::ForeignKeyIndex(TZrvRelation& table, const TZrvForeignKeyDef& key,
                                      bool create) {
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  TZrvIndexDescription wanted;
  for (const std::string& name : key.ChildColumns) {
    const int column = table.FindColumnByName(name);
    if (column == 0) ZrvRaise(kZrvErrFieldNotFound, name);
    // The wanted parts follow the order of the child columns.
    wanted.Parts.push_back(table.IndexPartOf(column));
  }
  Scan();
  for (int slot = 0; slot < TZrvRelation::kIndexSlots; ++slot) {
    TZrvIndexFile* file = FFiles[size_t(slot)];
    if (file == nullptr || FSeen[size_t(slot)] == nullptr) continue;
    // A file not yet opened is opened to learn its key; one that cannot be opened is skipped.
    if (file->KeyDescription() == nullptr && file->OpenIndexFile() < 0) continue;
    const TZrvIndexDescription* have = file->KeyDescription();
    // As for the parent lookup, an index matches when its leading parts are the wanted columns in
    // order.
    if (have == nullptr || have->Parts.size() < wanted.Parts.size()) continue;
    bool match = true;
    for (size_t i = 0; i < wanted.Parts.size() && match; ++i)
      match = have->Parts[i].Column == wanted.Parts[i].Column;
    if (match) return slot;
  }
  if (!create) return -1;
  // The new index is named "IR_" plus the key's name; it is neither unique nor temporary and
  // reports no progress.
  return AddIndex(table, "IR_" + key.Name(), TZrvIndexDefinition::FromDescription(wanted), false,
                  false, {});
}

int16_t TZrvTableIndexes::SaveIndexList(TZrvRelation& table) {
  auto* engineTable = dynamic_cast<TZrvTable*>(&table);
  // A relation that is not a TZrvTable has no stored index list, so nothing is written.
  if (engineTable == nullptr) return 0;
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  Scan();
  std::vector<std::u16string>& names = engineTable->DataFile().IndexNames();
  std::vector<std::u16string> list;
  // Entries ending in ".ift" are kept first as they were. Then every open index that is neither a
  // system nor a temporary index is appended by name in FOrder order, and the list is written.
  for (const std::u16string& entry : names)
    if (entry.size() >= 4 && SameText(std::u16string_view(entry).substr(entry.size() - 4), u".ift"))
      list.push_back(entry);
  for (const TZrvIndexFile* file : FOrder) {
    if (IsSystem(file)) continue;
    if (std::find(FTemporary.begin(), FTemporary.end(), file) != FTemporary.end()) continue;
    list.push_back(AnsiToWide(file->IndexName()));
  }
  names = std::move(list);
  const int16_t status = engineTable->DataFile().WriteIndexNames();
  if (status < 0) return table.RecordError(-status, table.GetFileName());
  return 0;
}

// --- rows ------------------------------------------------------------------------------------

int TZrvTableIndexes::Count() {
  Scan();
  return int(FOrder.size());
}

std::string TZrvTableIndexes::Name(int position) {
  return At(position).IndexName();
}

bool TZrvTableIndexes::IsUnique(int position) {
  return At(position).IsUnique();
}

void TZrvTableIndexes::EnsureOpen(int position) {
  TZrvIndexFile& file = At(position);
  if (file.OpenIndexFile() < 0) ZrvRaise(kZrvErrIndexCorrupt, file.IndexName());
}

// The key is built with record number 0 and copied into `found`, where FindKey puts the entry it
// lands on. The result is true at the first entry of the same value that belongs to another
// record.
bool TZrvTableIndexes::HasOtherKey(int position, const uint8_t* record, int32_t recordNumber) {
  EnsureOpen(position);
  TZrvIndexFile& file = At(position);
  TQuiet quiet(file);
  uint8_t* key = file.KeyBuffer(0);
  uint8_t* found = file.KeyBuffer(1);
  file.BuildKey(*FTable, record, 0, key);
  std::memcpy(found, key, size_t(file.ItemLength()));
  int16_t status = file.FindKey(found);
  // Entries of one key value follow each other in record-number order.
  while (status == 0 && file.SameParts(found, key)) {
    if (KeyRecordNumber(found) != recordNumber) return true;
    status = file.NextKey(found);
  }
  if (status < 0) ZrvRaise(-status, file.IndexName());
  return false;
}

bool TZrvTableIndexes::KeyChanged(int position, const uint8_t* oldRecord,
                                  const uint8_t* newRecord) {
  EnsureOpen(position);
  TZrvIndexFile& file = At(position);
  // Buffers 3 and 4 are separate from those of the other key operations. Both keys are built with
  // record number 0, so only the column values decide.
  uint8_t* before = file.KeyBuffer(3);
  uint8_t* after = file.KeyBuffer(4);
  file.BuildKey(*FTable, oldRecord, 0, before);
  file.BuildKey(*FTable, newRecord, 0, after);
  return std::memcmp(before, after, size_t(file.ItemLength())) != 0;
}

void TZrvTableIndexes::InsertKey(int position, const uint8_t* record, int32_t recordNumber) {
  EnsureOpen(position);
  TZrvIndexFile& file = At(position);
  TQuiet quiet(file);
  uint8_t* key = file.KeyBuffer(2);
  file.BuildKey(*FTable, record, recordNumber, key);
  const int16_t status = file.InsertKey(key);
  // Status 1 is the file's refusal and becomes kZrvErrIndexInsert; a negative status is an error
  // code raised negated.
  if (status == 1) ZrvRaise(kZrvErrIndexInsert, file.IndexName());
  if (status < 0) ZrvRaise(-status, file.IndexName());
}

void TZrvTableIndexes::DeleteKey(int position, const uint8_t* record, int32_t recordNumber) {
  EnsureOpen(position);
  TZrvIndexFile& file = At(position);
  TQuiet quiet(file);
  uint8_t* key = file.KeyBuffer(2);
  file.BuildKey(*FTable, record, recordNumber, key);
  const int16_t status = file.DeleteKey(key);
  // As for inserting, status 1 becomes kZrvErrIndexDelete and a negative status is raised negated.
  if (status == 1) ZrvRaise(kZrvErrIndexDelete, file.IndexName());
  if (status < 0) ZrvRaise(-status, file.IndexName());
}

// --- whole table -------------------------------------------------------------------------------

void TZrvTableIndexes::Empty() {
  Scan();
  // The table is empty by now: a rebuild makes every index empty, also one
  // whose file was damaged.
  const std::vector<TZrvIndexFile*> files = FOrder;
  for (TZrvIndexFile* file : files) {
    TQuiet quiet(*file);
    file->BuildIndex(0, {}, true);
  }
}

int16_t TZrvTableIndexes::Flush() {
  Scan();
  int16_t status = 0;
  for (TZrvIndexFile* file : FOrder) {
    // The set's sync setting is applied to each file's storage before it is flushed.
    file->Tree().Storage().SetSyncOnFlush(FSync);
    const int16_t flushed = file->FlushIndexFile(true);
    // Every file is flushed even after a failure; the first negative status is returned.
    if (status == 0 && flushed < 0) status = flushed;
  }
  return status;
}

int64_t TZrvTableIndexes::ModifiedBytes() {
  Scan();
  int64_t bytes = 0;
  for (TZrvIndexFile* file : FOrder)
    bytes += file->Tree().Storage().ModifiedBytes();
  return bytes;
}

std::vector<std::string> TZrvTableIndexes::MarkOutOfStep(int32_t recordCount, bool all) {
  Scan();
  std::vector<std::string> marked;
  for (TZrvIndexFile* file : FOrder) {
    // Files already damaged are neither opened nor reported again.
    if (file->IsDamaged()) continue;
    // An index that cannot be opened is flagged damaged by the attempt.
    if (file->OpenIndexFile() < 0) continue;
    // Unless `all` is set, only files whose entry count differs from recordCount are marked. With
    // recordCount 100, a file of 98 entries is marked and one of 100 is not.
    if (!all && file->EntryCount() == recordCount) continue;
    file->MarkDamaged();
    marked.push_back(file->IndexName());
  }
  return marked;
}

void TZrvTableIndexes::ReleaseCaches() {
  Scan();
  for (TZrvIndexFile* file : FOrder)
    file->ReleaseCache();
}

void TZrvTableIndexes::Refresh(TZrvRelation& table) {
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  Scan();
  for (TZrvIndexFile* file : FOrder)
    file->RefreshIndexFile();
  // Indexes another session created meanwhile.
  auto* engineTable = dynamic_cast<TZrvTable*>(&table);
  if (engineTable == nullptr) return;
  const int level = table.GetLevel();
  for (const std::u16string& entry : engineTable->DataFile().IndexNames()) {
    std::string name = WideToAnsiLossy(entry);
    // Only names of kind 1 are attached. Below level 4 a name without an extension gets ".ind",
    // and AttachListedIndex skips files already open.
    if (TZrvRelation::IndexKindOfName(name, level) != 1) continue;
    if (level < 4 && name.find('.') == std::string::npos) name += ".ind";
    AttachListedIndex(table, table.GetIndexFileName(name));
  }
}

void TZrvTableIndexes::DropTemporary(TZrvRelation& table) {
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  // A copy, because Forget edits FTemporary inside the loop.
  const std::vector<TZrvIndexFile*> temporary = FTemporary;
  for (TZrvIndexFile* file : temporary) {
    // Scan is repeated each turn because RemoveIndexSlot changes the slots.
    Scan();
    int slot = -1;
    for (int s = 0; s < TZrvRelation::kIndexSlots && slot < 0; ++s)
      if (FFiles[size_t(s)] == file && FSeen[size_t(s)] != nullptr) slot = s;
    Forget(file);
    // A temporary file no longer in any slot is only forgotten; its file is not deleted.
    if (slot < 0) continue;
    file->DeleteIndexFile();
    table.RemoveIndexSlot(slot);
  }
  Scan();
}

void TZrvTableIndexes::Close() noexcept {
  if (FTable == nullptr) return;
  Scan();
  for (TZrvIndexFile* file : FOrder)
    file->CloseIndexFile();
  // Only slots still holding the very index this set saw are emptied, so an index the table put
  // there since is left.
  for (int slot = 0; slot < TZrvRelation::kIndexSlots; ++slot)
    if (FFiles[size_t(slot)] != nullptr && FTable->IndexInSlot(slot) == FSeen[size_t(slot)] &&
        FSeen[size_t(slot)] != nullptr)
      FTable->SetIndexSlot(slot, nullptr);
  FSeen.fill(nullptr);
  FFiles.fill(nullptr);
  FOrder.clear();
  FSystem.clear();
  FTemporary.clear();
  FIndication = nullptr;
}

// --- user indexes ------------------------------------------------------------------------------

int TZrvTableIndexes::AddIndex(TZrvRelation& table, const std::string& name,
                               TZrvIndexDefinition definition, bool unique, bool temporary,
                               const TZrvIndexProgress& progress) {
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  const int level = table.GetLevel();
  if (definition.IsExpression()) {
    // The result kind comes from evaluating the expression once.
    const auto calculation = CompileCalculation(table, definition.Expression, level);
    std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0);
    TZrvVariant value;
    calculation->Evaluate(table, record.data(), value);
    int kind = IndexKindOfValue(value.Kind());
    if (kind == 0) kind = IndexKindOfValue(calculation->ResultKind()); // NULL in an empty row
    if (kind == 0) ZrvRaise(kZrvErrInvalidIndexSpec, name);
    definition.Entries[0].Kind = uint8_t(kind);
  }
  CheckIndexLimits(definition, level, unique);
  CheckIndexDefinition(definition, table, name);
  // An index of this name already open, or a file of its name already on disk, stops the creation
  // before a slot is taken.
  if (FindIndex(name) >= 0) ZrvRaise(kZrvErrIndexAlreadyOpen, name);
  const std::string fileName = table.GetIndexFileName(name);
  TqvFileSystem* fileSystem = table.GetFileSystem(TZrvRelation::IndexKindOfName(name, level));
  if (fileSystem != nullptr && fileSystem->FileExists(fileName))
    ZrvRaise(kZrvErrIndexFileExists, fileName);
  const int slot = FreeSlot(table);
  TZrvIndexFile& file = Make(table, slot, name, fileName);
  // Undoes Make: deletes the file, forgets it, empties the slot and rescans. It runs when the
  // build fails and when the index list cannot be saved.
  const auto giveUp = [&] {
    file.DeleteIndexFile();
    Forget(&file);
    table.SetIndexSlot(slot, nullptr);
    Scan();
  };
  try {
    TQuiet quiet(file);
    file.SetDefinition(definition, unique);
    file.BuildIndex(0, progress, false);
    // Uniqueness is checked after the build, from what the build reports through Distinct.
    if (unique && !file.Distinct()) ZrvRaise(kZrvErrNotUnique, name);
    if (file.FlushIndexFile(true) < 0) ZrvRaise(kZrvErrIndexWrite, name);
  } catch (...) {
    giveUp();
    throw;
  }
  // A temporary index is not written to the table's index list.
  if (temporary) {
    FTemporary.push_back(&file);
    return slot;
  }
  const int16_t saved = table.SaveIndexList();
  if (saved < 0) {
    giveUp();
    ZrvRaise(-saved, name);
  }
  return slot;
}

int TZrvTableIndexes::CreateIndex(TZrvRelation& table, const std::string& name,
                                  std::string_view definition, bool unique,
                                  const TZrvIndexProgress& progress) {
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  const std::string indexName = CheckNewIndexName(name, table.GetLevel(), false);
  if (!table.HasRight(kZrvRightRestructure)) ZrvRaise(kZrvErrNoIndexRight, indexName);
  return AddIndex(table, indexName, ParseIndexDefinition(table, definition), unique, false,
                  progress);
}

int TZrvTableIndexes::CreateTemporaryIndex(TZrvRelation& table, const TZrvIndexDescription& key,
                                           const TZrvIndexProgress& progress) {
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  const int level = table.GetLevel();
  // Names of temporary indexes are checked for existence on the file system of kind 2.
  TqvFileSystem* fileSystem = table.GetFileSystem(2);
  for (int number = 1; number <= 99; ++number) {
    char suffix[8];
    // Number 7 gives "tmp007" from level 4, and "Orders.$07" below it for table "Orders". Numbers
    // 1 to 99 are tried, and a name already open or already on disk is skipped.
    std::snprintf(suffix, sizeof suffix, level >= 4 ? "tmp%.3d" : ".$%.2d", number);
    const std::string name = level >= 4 ? std::string(suffix) : table.GetTableName() + suffix;
    if (FindIndex(name) >= 0) continue;
    if (fileSystem != nullptr && fileSystem->FileExists(table.GetIndexFileName(name))) continue;
    return AddIndex(table, name, TZrvIndexDefinition::FromDescription(key), false, true, progress);
  }
  ZrvRaise(kZrvErrTooManyIndexes, table.DisplayName());
}

void TZrvTableIndexes::RemoveIndex(TZrvRelation& table, const std::string& name) {
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  const int slot = FindIndex(name);
  if (slot < 0) ZrvRaise(kZrvErrIndexNotFound, name);
  TZrvIndexFile* file = FFiles[size_t(slot)];
  // System indexes cannot be removed by name. Temporary indexes need no restructure right.
  if (IsSystem(file)) ZrvRaise(kZrvErrInvalidIndexName, name);
  const bool temporary = std::find(FTemporary.begin(), FTemporary.end(), file) != FTemporary.end();
  if (!temporary && !table.HasRight(kZrvRightRestructure))
    ZrvRaise(kZrvErrNoRestructureRight, table.DisplayName());
  const std::string fileName = file->FileName();
  // The slot is freed even when the file could not be deleted; that failure is raised afterwards.
  const bool deleted = file->DeleteIndexFile();
  Forget(file);
  table.RemoveIndexSlot(slot);
  Scan();
  if (!deleted) ZrvRaise(kZrvErrDeleteFailed, fileName);
}

void TZrvTableIndexes::RebuildIndexes(TZrvRelation& table, const std::string& name,
                                      const TZrvIndexProgress& progress) {
  if (FTable != &table) FScannedTable = nullptr; // another table: look at its slots
  FTable = &table;
  std::vector<TZrvIndexFile*> targets;
  // An empty name rebuilds every index in FOrder.
  if (name.empty()) {
    Scan();
    targets = FOrder;
  } else {
    const int slot = FindIndex(name);
    if (slot < 0) ZrvRaise(kZrvErrIndexNotFound, name);
    targets.push_back(FFiles[size_t(slot)]);
  }
  for (TZrvIndexFile* file : targets) {
    TQuiet quiet(*file);
    file->BuildIndex(0, progress, true);
    // A unique index that holds duplicates after its rebuild is marked damaged and raised. Indexes
    // rebuilt before it stay rebuilt, and the ones after it are not rebuilt.
    if (file->IsUnique() && !file->Distinct()) {
      file->MarkDamaged();
      ZrvRaise(kZrvErrNotUnique, file->IndexName());
    }
  }
}

} // namespace zarvo
