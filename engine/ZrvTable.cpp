// TZrvTable: create, open, close, rename, flush, locks and large objects.
// The row changes live in ZrvTableChange.cpp.
#include "engine/ZrvTable.h"

#include "engine/ZrvCalculation.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvLargeObjectList.h"
#include "engine/ZrvRelationServices.h"
#include "engine/ZrvTypes.h"
#include "engine/lock/ZrvLockFile.h"
#include "storage/ZrvPageManager.h"
#include "util/qvClock.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zarvo {
namespace {

constexpr uint32_t kSignature = 0xFF57AA64;
constexpr int kMaxLinkIndexes = 9;

// The change mark: "ZRVJ", a version byte and three zero bytes, then the
// row move a delete is writing (the row's new number and its old one, the
// record count before the delete; 0 and 0 when none).
constexpr uint8_t kMarkMagic[4] = {'Z', 'R', 'V', 'J'};
constexpr int kMarkBytes = 16;
constexpr int kMarkMoveOffset = 8;
// Set by a session that found a writer dead in the lock file: the next
// session to take the write lock repairs, whoever found it.
constexpr int kMarkRepairOffset = 5;

void PutLittle32(uint8_t* bytes, int32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = uint8_t(uint32_t(value) >> (8 * i));
}

int32_t Little32(const uint8_t* bytes) {
  return int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                 uint32_t(bytes[3]) << 24);
}

// The row move a writer had begun when it stopped, as its change mark
// (open as `handle`) records it; 0 and 0 when the mark holds none or is not
// a mark.
void ReadPendingMove(TqvFileSystem& fileSystem, TqvHandle handle, int32_t& moveTo,
                     int32_t& moveFrom) {
  uint8_t bytes[kMarkBytes] = {};
  if (fileSystem.FileRead(handle, bytes, kMarkBytes, 0) == kMarkBytes &&
      std::memcmp(bytes, kMarkMagic, sizeof kMarkMagic) == 0) {
    moveTo = Little32(bytes + kMarkMoveOffset);
    moveFrom = Little32(bytes + kMarkMoveOffset + 4);
  }
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

std::string WithExtension(const std::string& path, std::string_view extension) {
  return DirectoryOf(path) + BaseNameOf(path) + std::string(extension);
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && SameText(text.substr(text.size() - tail.size()), tail);
}

TZrvStoredColumn StoredColumnOf(const TColumnDefinition& column) {
  TZrvStoredColumn stored;
  stored.Kind = column.Kind;
  stored.Name = WideToAnsiLossy(column.Name);
  stored.Width = column.Width;
  stored.Flags = column.Flags;
  stored.Precision = column.Precision;
  stored.LinkTarget = WideToAnsiLossy(column.LinkTarget);
  stored.EnumValues = SplitEnumValues(column.EnumValues);
  stored.Expression = column.Expression;
  return stored;
}

} // namespace

// --- construction --------------------------------------------------------------------

TZrvTable::TZrvTable(TqvFileSystem& fileSystem, TZrvPageManager& manager, int32_t sessionNo)
    : FFileSystem(fileSystem), FManager(manager), FSessionNo(sessionNo),
      FStorage(std::make_unique<TZrvClientStorage>(manager, sessionNo, fileSystem)),
      FData(std::make_unique<TZrvDataFile1>(*FStorage, std::string())),
      FRandom(uint32_t(reinterpret_cast<uintptr_t>(this) >> 4) | 1u) {
  SetParts({});
}

TZrvTable::~TZrvTable() {
  if (IsOpen()) Close();
  CloseFiles();
  CloseChangeMark();
}

void TZrvTable::SetPath(std::string path) {
  CheckPrecondition(!IsOpen(), "TZrvTable::SetPath: table is open");
  FPath = std::move(path);
  FData = std::make_unique<TZrvDataFile1>(*FStorage, FPath);
  SetDisplayName(BaseNameOf(FPath));
}

void TZrvTable::SetParts(TZrvTableParts parts) {
  CheckPrecondition(!IsOpen(), "TZrvTable::SetParts: table is open");
  FParts = std::move(parts);
  if (!FParts.Indexes) FParts.Indexes = NewNullIndexSet();
  if (!FParts.LargeObjects) FParts.LargeObjects = NewNullLargeObjectStore();
  if (!FParts.Lock) FParts.Lock = NewNullTableLock();
  if (!FParts.RedoLog) FParts.RedoLog = NewNullRedoLog();
  if (!FParts.Fulltext) FParts.Fulltext = NewNullFulltextSet();
}

// --- identity ------------------------------------------------------------------------

std::string TZrvTable::GetDirectory(int) {
  return DirectoryOf(FPath);
}
TZrvEncryption* TZrvTable::GetEncryption() {
  return FData->Encryption();
}
bool TZrvTable::IsOpen() const {
  return FData->IsOpen();
}
std::string TZrvTable::GetTableName() const {
  return BaseNameOf(FPath);
}

const TZrvCheckDef* TZrvTable::GetCheck(int index) {
  return index >= 0 && size_t(index) < FChecks.Count() ? &FChecks[size_t(index)] : nullptr;
}

const TZrvForeignKeyDef* TZrvTable::GetForeignKey(int index) {
  return index >= 0 && size_t(index) < FForeignKeys.Count() ? &FForeignKeys[size_t(index)]
                                                            : nullptr;
}

void TZrvTable::CheckStatus(int status) {
  CheckStatus(status, {});
}

void TZrvTable::CheckStatus(int status, std::string_view argument) {
  if (status >= 0) return;
  if (argument.empty()) ZrvRaiseW(-status, Utf8ToWide(FPath));
  ZrvRaise(-status, argument);
}

int64_t TZrvTable::Tick() const {
  return TqvClock::CoarseMilliseconds();
}

// --- create --------------------------------------------------------------------------

int16_t TZrvTable::Create(const TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                          const TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys) {
  SetRights(kZrvRightsEngineTable);
  FParts.LargeObjects->SetSyncOnFlush(FSyncOnFlush);
  FParts.Indexes->SetSyncOnFlush(FSyncOnFlush);
  const int16_t created = FData->Create(keys, foreignKeys);
  if (created < 0) return RecordError(-created, Utf8ToWide(FPath));
  int16_t status = 0;
  try {
    FParts.LargeObjects->Create(FPath, FData->Level(), FData->Encryption(), FData->HasMemo(),
                                FData->HasBlob(), FBlobBlockSize);
    FKeys = keys;
    FForeignKeys = foreignKeys;
    BuildColumns();
    DefineSystemIndexes();
    FParts.Indexes->CreateIndexes(*this, FData->Capacity());
    CheckStatus(SaveIndexList());
  } catch (const EZrvEngine& error) {
    status = RecordError(error);
  }
  if (status == 0)
    status = Flush(false);
  else
    ReleaseCaches();
  if (status == 0 && FSyncOnFlush) {
    // The new files' entries in the directory are durable, not only their bytes.
    if (!FFileSystem.SyncDirectory(FPath)) status = RecordError(kZrvErrWrite, Utf8ToWide(FPath));
  }
  CloseFiles();
  ReleaseColumns();
  // A table that could not be set up completely leaves no file behind that
  // would make the next attempt fail with 72.
  if (status < 0)
    for (const std::string& name : CompanionNames(FPath))
      FFileSystem.DeleteFile(name);
  return status;
}

// --- open ----------------------------------------------------------------------------

int16_t TZrvTable::Open(bool ignoreDamage) {
  if (IsOpen()) Close();
  try {
    OpenSteps(ignoreDamage);
    return 0;
  } catch (const EZrvEngine& error) {
    FReadDepth = FWriteDepth = 0;
    CloseFiles();
    ReleaseColumns();
    return RecordError(error);
  } catch (const std::bad_alloc&) {
    FReadDepth = FWriteDepth = 0;
    CloseFiles();
    ReleaseColumns();
    return RecordError(kZrvErrNotEnoughMemory, Utf8ToWide(FPath));
  }
}

void TZrvTable::OpenSteps(bool ignoreDamage) {
  FOpening = true;
  // 1. The level from the first six bytes, read directly. An exclusive open
  // reads them through an exclusive handle, so that any other open of the
  // file — also by another session of this process, which shares the page
  // cache's handle — shows as a sharing violation before anything is read.
  uint8_t head[6] = {};
  const uint8_t probeMode = omRead | (IsExclusive() ? omExclusive : omDenyNone);
  const TqvHandle handle = FFileSystem.FileOpen(FPath, probeMode);
  if (handle < 0) {
    const int32_t error = FFileSystem.GetLastError();
    ZrvRaiseW(error == kOsErrSharingViolation ? kZrvErrSharingViolation
              : error == kOsErrOpenFailed     ? kZrvErrCannotOpenFile
                                              : kZrvErrFileNotFound,
              Utf8ToWide(FPath));
  }
  const int64_t got = FFileSystem.FileRead(handle, head, sizeof head, 0);
  FFileSystem.FileClose(handle);
  if (got != int64_t(sizeof head)) ZrvRaiseW(kZrvErrFileNotFound, Utf8ToWide(FPath));
  const uint32_t first = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                         uint32_t(head[3]) << 24;
  const int level = first == kSignature ? int(head[4] | head[5] << 8) : 1;
  if (level < 1 || level > 5) ZrvRaiseW(kZrvErrOldVersion, Utf8ToWide(FPath));

  // 2.-3. A fresh data file object; the lock file unless the table is used
  // exclusively or without one.
  FData = std::make_unique<TZrvDataFile1>(*FStorage, FPath);
  FDeadWriter = false;
  FParts.Lock->SetDeadWriterHandler([this] {
    FDeadWriter = true;
    FlagRepair(true);
  });
  if (!IsExclusive() && !HasRight(kZrvRightNoLockFile)) FParts.Lock->Open(FPath, false);
  FSharedLocks = FParts.Lock->IsOpen();

  // 4. Read lock, then the data file with the password.
  FLockState = TZrvLockMode::None;
  FReadDepth = FWriteDepth = FExclusiveDepth = FRecordLockDepth = 0;
  {
    TReadLockScope lock(*this);
    FData->SetPassword(FPassword);
    FData->Open(IsExclusive(), IsReadOnly(), FKeys, FForeignKeys);

    // 6. Memo and blob files.
    FParts.LargeObjects->Open(FPath, FData->Level(), FData->Encryption(), FData->HasMemo(),
                              FData->HasBlob(), IsReadOnly(), IsExclusive(), ignoreDamage);
    // 5., 7. Columns and the current-record buffer.
    BuildColumns();
    // 8. System indexes, then the listed ones.
    DefineSystemIndexes();
    AttachListedIndexes();
    FParts.Indexes->OpenSystemIndexes(*this, ignoreDamage);
    if (FSharedLocks) FParts.Lock->SetIndexCount(FParts.Indexes->Count());
  } // 9.
  FParts.LargeObjects->SetSyncOnFlush(FSyncOnFlush);
  FParts.Indexes->SetSyncOnFlush(FSyncOnFlush);
  FChanged = false;
  FMovePending = false;
  FPendingWriteError.store(0);
  // A writer that died while changing the table, a file cut short, indexes
  // out of step with the records.
  CheckInterruptedChanges();

  // 10. Check constraints (compiled on first use: a table whose language is
  // not installed still opens and reads).
  FChecks.Clear();
  FCheckTexts.clear();
  FConditions.clear();
  for (const TConstraint& constraint : FData->Constraints()) {
    FChecks.Add(std::make_unique<TZrvCheckDef>(WideToAnsiLossy(constraint.Name)));
    FCheckTexts.push_back(constraint.Condition);
    FConditions.emplace_back();
  }
  // 11. Foreign keys.
  if (!ignoreDamage) ConnectForeignKeys();
  // 12. A session found dead in the lock file while it held the write lock:
  // its interrupted change is completed first, so that the transaction it
  // may have left (13) is undone on a whole table.
  FOpening = false;
  if (FDeadWriter) RecoverDeadWriter();
  // 13. An interrupted transaction is undone (a live one's log is locked by
  // its session and left alone).
  FParts.RedoLog->UndoInterrupted(*this);
  FIdleRelease = true;
  FLastUnlock = Tick();
  FFlushCounter = 0;
}

void TZrvTable::BuildColumns() {
  std::vector<TZrvStoredColumn> stored;
  stored.reserve(FData->Columns().size());
  for (const TColumnDefinition& column : FData->Columns())
    stored.push_back(StoredColumnOf(column));
  SetColumns(BuildColumnDefs(stored));
  const size_t size = size_t(FData->RecordSize());
  FOldImage.assign(size, 0);
  FMovedImage.assign(size, 0);
  FScratchImage.assign(size, 0);
  FLargeObjectColumns.clear();
  for (int column = 1; column <= ColumnCount(); ++column) {
    const TZrvColumnKind kind = ColumnKind(column);
    if (kind == TZrvColumnKind::Memo || kind == TZrvColumnKind::Blob ||
        kind == TZrvColumnKind::WideMemo)
      FLargeObjectColumns.push_back(column);
  }
  // Every step a change can take: keys of two rows in every slot, full-text
  // entries of two rows, large objects, images, the append and the counter.
  FSteps.clear();
  FSteps.reserve(size_t(4 * kIndexSlots + 64 + 2 * FLargeObjectColumns.size() + 8));
}

void TZrvTable::DefineSystemIndexes() {
  const int level = FData->Level();
  const bool named = level >= 4;
  const std::string table = GetTableName();
  IZrvTableIndexSet& indexes = *FParts.Indexes;
  auto key = [&](const std::vector<std::string>& columns) {
    TZrvIndexDescription description;
    for (const std::string& name : columns) {
      const int column = FindColumnByName(name);
      if (column == 0) ZrvRaise(kZrvErrFieldNotFound, name);
      description.Parts.push_back(IndexPartOf(column));
    }
    return description;
  };
  SetPrimaryKeySlot(kNoSlot);
  SetRecordIdSlot(kNoSlot);
  SetIndicationSlot(kNoSlot);

  // Candidate keys: the primary key and the other unique keys.
  int uniquePosition = 0;
  for (size_t i = 0; i < FKeys.Count(); ++i) {
    const TZrvCandidateKeyDef& candidate = FKeys[i];
    TZrvSystemIndex index;
    index.Unique = true;
    index.Key = key(candidate.Columns);
    if (candidate.Kind == TZrvCandidateKeyDef::kPrimary) {
      index.Role = TZrvSystemIndexRole::sirPrimary;
      index.Name = candidate.Name().empty() ? "sys_Primary" : candidate.Name();
    } else {
      index.Role = TZrvSystemIndexRole::sirCandidate;
      index.Name = candidate.Name().empty() ? "sys_Unique" + std::to_string(uniquePosition)
                                            : candidate.Name();
      index.Number = uniquePosition++;
    }
    const int slot = indexes.DefineSystemIndex(*this, index);
    if (slot >= 0 && index.Role == TZrvSystemIndexRole::sirPrimary)
      SetPrimaryKeySlot(uint8_t(slot));
  }

  // Record id, unless the primary key is exactly the AutoInc column.
  const int autoInc = FData->AutoIncColumn();
  if (autoInc != 0) {
    const bool primaryIsAutoInc = [&] {
      for (size_t i = 0; i < FKeys.Count(); ++i)
        if (FKeys[i].Kind == TZrvCandidateKeyDef::kPrimary)
          return FKeys[i].Columns.size() == 1 && FindColumnByName(FKeys[i].Columns[0]) == autoInc;
      return false;
    }();
    if (primaryIsAutoInc) {
      SetRecordIdSlot(PrimaryKeySlot());
    } else {
      TZrvSystemIndex index;
      index.Role = TZrvSystemIndexRole::sirRecordId;
      index.Name = named ? "sys_Inr" : table + ".inr";
      index.Key.Parts.push_back(IndexPartOf(autoInc));
      const int slot = indexes.DefineSystemIndex(*this, index);
      if (slot >= 0) SetRecordIdSlot(uint8_t(slot));
    }
    // Indication.
    TZrvIndexDescription indication;
    GetAutoIncIndication(indication);
    if (!indication.Parts.empty()) {
      TZrvSystemIndex index;
      index.Role = TZrvSystemIndexRole::sirIndication;
      index.Name = named ? "sys_Id" : table + ".id";
      index.Key = indication;
      const int slot = indexes.DefineSystemIndex(*this, index);
      if (slot >= 0) SetIndicationSlot(uint8_t(slot));
    } else {
      SetIndicationSlot(PrimaryKeySlot() != kNoSlot ? PrimaryKeySlot() : RecordIdSlot());
    }
  }

  // Link columns without the stored bit 3, numbered 1 to 9.
  int link = 0;
  for (int column = 1; column <= ColumnCount() && link < kMaxLinkIndexes; ++column) {
    if (ColumnKind(column) != TZrvColumnKind::Link ||
        ColumnHasFlag(column, TZrvColumnDef::kStoredBit3))
      continue;
    ++link;
    TZrvSystemIndex index;
    index.Role = TZrvSystemIndexRole::sirLink;
    index.Number = link;
    index.Name = named ? "sys_In" + std::to_string(link) : table + ".in" + std::to_string(link);
    index.Key.Parts.push_back(IndexPartOf(column));
    indexes.DefineSystemIndex(*this, index);
  }

  // Foreign keys.
  for (size_t i = 0; i < FForeignKeys.Count(); ++i) {
    TZrvSystemIndex index;
    index.Role = TZrvSystemIndexRole::sirForeignKey;
    index.Number = int(i);
    index.Name = "sys_FK" + FForeignKeys[i].Name();
    index.Key = key(FForeignKeys[i].ChildColumns);
    indexes.DefineSystemIndex(*this, index);
  }
}

void TZrvTable::AttachListedIndexes() {
  std::vector<std::u16string>& names = FData->IndexNames();
  const int level = FData->Level();
  bool corrected = false;
  for (std::u16string& entry : names) {
    std::string name = WideToAnsiLossy(entry);
    if (EndsWithNoCase(name, ".ift")) {
      FParts.Fulltext->Attach(*this, GetDirectory(0) + name);
      continue;
    }
    const int kind = IndexKindOfName(name, level);
    if (kind != 1 && kind != 2) continue;
    if (level < 4 && ExtensionOf(name).empty()) {
      name += ".ind";
      entry = AnsiToWide(name);
      corrected = true;
    }
    FParts.Indexes->AttachListedIndex(*this, GetIndexFileName(name));
  }
  // A read-only table never rewrites its list.
  if (corrected && !IsReadOnly()) CheckStatus(FData->WriteIndexNames());
}

void TZrvTable::ConnectForeignKeys() {
  for (size_t i = 0; i < FForeignKeys.Count(); ++i) {
    const TZrvForeignKeyDef& key = FForeignKeys[i];
    const int slot = FParts.Indexes->ForeignKeyIndex(*this, key, !IsReadOnly());
    if (slot == -1) ZrvRaise(kZrvErrIndexNotFound, "IR_" + key.Name());
    if (!FParentLookup) continue; // no session to reach the parent through
    TZrvRelation* parent = FParentLookup(key.ParentTable, Rights());
    if (parent == nullptr) ZrvRaise(kZrvErrParentTableNotFound, key.ParentTable);
  }
}

// --- close -----------------------------------------------------------------------------

int16_t TZrvTable::Close() {
  if (!IsOpen()) {
    CloseFiles();
    return 0;
  }
  // A transaction's changes of a table that closes are given back.
  FParts.RedoLog->Closing(*this);
  int16_t status = 0;
  try {
    if (IsReadOnly() || TryExclusiveLock() == 0) {
      FParts.Indexes->DropTemporary(*this);
      if (!IsReadOnly() && FExclusiveDepth > 0) ExclusiveUnlock();
    }
    FReadDepth = FWriteDepth = 0;
    FTransactionHold = false;
    FDeferredFrees.clear();
    LowerLockState();
    if (FLockState != TZrvLockMode::None) FParts.Lock->Release(FLockState, TZrvLockMode::None);
    FLockState = TZrvLockMode::None;
  } catch (const EZrvEngine& error) {
    status = RecordError(error);
  }
  FIdleRelease = false;
  if (const int16_t pending = TakePendingWriteError(); status == 0 && pending < 0) status = pending;
  const int16_t flushed = IsReadOnly() ? int16_t(0) : FlushFiles();
  // A flush that stopped half-way must not be completed out of order by
  // closing: records would reach the file before what they rely on.
  if (flushed < 0) FStorage->DiscardChanges();
  const int16_t data = FData->Close();
  CloseFiles();
  if (status == 0 && flushed < 0) status = flushed;
  if (status == 0 && data < 0) status = RecordError(-data, Utf8ToWide(FPath));
  // Everything reached the files: the table is whole without its mark.
  if (status == 0) RemoveChangeMark();
  CloseChangeMark();
  return status;
}

void TZrvTable::CloseFiles() noexcept {
  FParts.LargeObjects->Close();
  FParts.Indexes->Close();
  FParts.Fulltext->Close();
  if (FData->IsOpen()) FData->Close();
  FParts.Lock->Close();
  FReadDepth = FWriteDepth = FExclusiveDepth = FRecordLockDepth = 0;
  FLockState = TZrvLockMode::None;
  FIdleRelease = false;
  FSharedLocks = false;
  FDeadWriter = false;
  FOpening = false;
  FActive.store(false, std::memory_order_seq_cst);
}

int16_t TZrvTable::ReloadColumns() {
  return StatusOf([&] { BuildColumns(); });
}

// --- index list ------------------------------------------------------------------------

int16_t TZrvTable::SaveIndexList() {
  if (IsReadOnly()) return 0;
  return FParts.Indexes->SaveIndexList(*this);
}

void TZrvTable::IndexRemoved(int) {
  SaveIndexList();
}

int16_t TZrvTable::AttachIndex(int slot, const std::string& indexFileName) {
  return StatusOf([&] { FParts.Indexes->AttachIndex(*this, slot, indexFileName); });
}

int16_t TZrvTable::CreateIndex(const std::string& name, std::string_view definition, bool unique,
                               const TZrvIndexProgress& progress) {
  if (!IsOpen()) return RecordError(kZrvErrCannotOpenFile, Utf8ToWide(FPath));
  return StatusOf([&]() -> int16_t {
    FParts.Indexes->CreateIndex(*this, name, definition, unique, progress);
    // Other sessions open the new index at their next refresh.
    if (FParts.Lock->IsOpen()) FParts.Lock->SetIndexCount(FParts.Indexes->Count());
    if (FSyncOnFlush) {
      // The new file, its bytes and its entry in the directory, is durable.
      if (const int16_t flushed = FlushFiles(); flushed < 0) return flushed;
      if (!FFileSystem.SyncDirectory(FPath)) ZrvRaiseW(kZrvErrWrite, Utf8ToWide(FPath));
    }
    return 0;
  });
}

int16_t TZrvTable::DeleteIndex(const std::string& name) {
  if (!IsOpen()) return RecordError(kZrvErrCannotOpenFile, Utf8ToWide(FPath));
  return StatusOf([&] {
    FParts.Indexes->RemoveIndex(*this, name);
    if (FParts.Lock->IsOpen()) FParts.Lock->SetIndexCount(FParts.Indexes->Count());
    if (FSyncOnFlush && !FFileSystem.SyncDirectory(FPath))
      ZrvRaiseW(kZrvErrWrite, Utf8ToWide(FPath));
  });
}

int16_t TZrvTable::RebuildIndexes(const std::string& name, const TZrvIndexProgress& progress) {
  if (!IsOpen()) return RecordError(kZrvErrCannotOpenFile, Utf8ToWide(FPath));
  return StatusOf([&] { FParts.Indexes->RebuildIndexes(*this, name, progress); });
}

void TZrvTable::GetAutoIncIndication(TZrvIndexDescription& description) {
  description.Parts.clear();
  for (const TAutoIncEntry& entry : FData->AutoIncIndication()) {
    if (entry.Column == 0) break;
    if (entry.Column > ColumnCount()) continue;
    description.Parts.push_back(IndexPartOf(entry.Column));
  }
}

// --- rename ----------------------------------------------------------------------------

std::vector<std::string> TZrvTable::CompanionNames(const std::string& path) const {
  std::vector<std::string> names{path};
  for (const char* extension : {".cin", ".mmo", ".blb", ".inr", ".id", ".jnl"})
    names.push_back(WithExtension(path, extension));
  for (int link = 1; link <= kMaxLinkIndexes; ++link)
    names.push_back(WithExtension(path, ".in" + std::to_string(link)));
  return names;
}

int16_t TZrvTable::Rename(std::string_view newTableName) {
  if (IsOpen()) return RecordError(kZrvErrTableInUse, Utf8ToWide(FPath));
  const std::string directory = DirectoryOf(FPath);
  const std::string target = directory + std::string(newTableName) + ExtensionOf(FPath);
  if (!FFileSystem.FileExists(FPath)) return RecordError(kZrvErrFileNotFound, Utf8ToWide(FPath));
  if (FFileSystem.FileExists(target)) return RecordError(kZrvErrTableExists, Utf8ToWide(target));

  // Pairs (from, to) of every companion that exists.
  std::vector<std::pair<std::string, std::string>> moves;
  const std::vector<std::string> from = CompanionNames(FPath);
  const std::vector<std::string> to = CompanionNames(target);
  for (size_t i = 0; i < from.size(); ++i)
    if (FFileSystem.FileExists(from[i])) moves.emplace_back(from[i], to[i]);
  // Index and full-text files of levels 4 and 5: "<table>!<index>.<ext>".
  const std::string oldPrefix = BaseNameOf(FPath) + "!";
  TqvSearchRec rec;
  if (FFileSystem.FindFirst(directory + oldPrefix + "*", 0, rec)) {
    do {
      if (rec.Name.size() > oldPrefix.size() &&
          SameText(rec.Name.substr(0, oldPrefix.size()), oldPrefix))
        moves.emplace_back(directory + rec.Name, directory + std::string(newTableName) + "!" +
                                                     rec.Name.substr(oldPrefix.size()));
    } while (FFileSystem.FindNext(rec));
  }
  FFileSystem.FindClose(rec);

  for (const auto& move : moves)
    if (FFileSystem.FileExists(move.second))
      return RecordError(kOsErrAlreadyExists, Utf8ToWide(move.second));
  for (size_t i = 0; i < moves.size(); ++i) {
    if (FFileSystem.RenameFile(moves[i].first, moves[i].second)) continue;
    const int32_t error = FFileSystem.GetLastError();
    const std::string failed = moves[i].first;
    while (i-- > 0)
      FFileSystem.RenameFile(moves[i].second, moves[i].first);
    return RecordError(error == kOsErrAlreadyExists ? int(kOsErrAlreadyExists) : int(kZrvErrWrite),
                       Utf8ToWide(failed));
  }
  if (FSyncOnFlush) FFileSystem.SyncDirectory(target);
  SetPath(target);
  return 0;
}

// --- flush -----------------------------------------------------------------------------

int16_t TZrvTable::Flush(bool) {
  if (!IsOpen()) return 0;
  int16_t status = TakePendingWriteError();
  if (const int16_t flushed = FlushFiles(); status == 0) status = flushed;
  if (!HasRight(kZrvRightReleaseCaches) && FFlushCounter < kFlushesPerCacheRelease) {
    ++FFlushCounter;
    return status;
  }
  ReleaseCaches();
  FFlushCounter = 0;
  return status;
}

// --- durability ------------------------------------------------------------------------
//
// A shared open, and any open while a redo log is undone, writes every
// posted change (insert, update, delete) to the files before the call
// returns; an exclusive open keeps changes in the page cache until Flush
// or Close, or until its modified pages pass the page manager's write-back
// limit, except that a change which frees large objects or moves a row is
// written at once (the order below needs that). Inside a transaction every
// open keeps its changes until commit (DefersToCommit) or the write-back
// limit. Every flush writes in an order that a process killed at any moment
// cannot turn into silent damage:
//  1. the change mark "<table>.jnl" exists (made by the first flush of a
//     change, removed when the table closes with everything written);
//  2. memo and blob blocks, their header last;
//  3. the data file: records first, the count that makes them visible last;
//  4. indexes and full-text indexes;
//  5. only then are the chains a change replaced freed (and written).
// A failure stops the sequence, so no step is written before the steps it
// relies on. A delete that moves the last row into the gap names the move
// in the mark while it is written. An open that finds a mark nobody holds
// knows that a writer died: it completes a half-written move and rebuilds
// every index (a read-only open marks them damaged). An index whose entry
// count differs from the record count is marked damaged at open (error 95
// on use until it is rebuilt).

std::string TZrvTable::ChangeMarkName(const std::string& dataFileName) {
  return WithExtension(dataFileName, ".jnl");
}

bool TZrvTable::FlushesEachChange() const noexcept {
  if (DefersToCommit()) return false;
  return (kZrvFlushAfterEveryWrite || !IsExclusive() || FReplaying) && !IsReadOnly();
}

// Inside a transaction changes stay in the cache until commit (or until the
// cache writes them back): the log can undo any state a flush leaves (see
// engine/ZrvTableTransaction.h). A rollback still writes step by step.
bool TZrvTable::DefersToCommit() const noexcept {
  if (FHoldWrites) return true;
  return !kZrvFlushAfterEveryWrite && !FReplaying && FParts.RedoLog->TransactionActive();
}

int16_t TZrvTable::FlushFiles() {
  if (!IsOpen()) return 0;
  if (const int16_t status = StatusOf([&] {
        FParts.RedoLog->BeforeFlush(FSyncOnFlush);
        if (FChanged && !IsReadOnly()) OpenChangeMark();
      });
      status < 0)
    return status;
  if (const int16_t status = FParts.LargeObjects->Flush(); status < 0)
    return RecordError(-status, Utf8ToWide(FPath));
  if (const int16_t status = FData->Flush(FSyncOnFlush); status < 0)
    return RecordError(-status, Utf8ToWide(FPath));
  if (const int16_t status = FParts.Indexes->Flush(); status < 0) return status;
  if (const int16_t status = FParts.Fulltext->Flush(); status < 0) return status;
  if (FMovePending) {
    if (const int16_t status = StatusOf([&] { SetPendingMove(0, 0); }); status < 0) return status;
  }
  FChanged = false;
  return 0;
}

void TZrvTable::OpenChangeMark() {
  if (FMark >= 0) return;
  const std::string name = ChangeMarkName(FPath);
  // Held (shared) for as long as the table is open, so that another opener
  // tells a live writer's mark from one left behind. Writers of other
  // sessions may hold it already: it is then used as it is (never
  // truncated), since only the write lock's holder writes its move field.
  TqvHandle handle = -1;
  bool created = false;
  for (int attempt = 0; attempt < 3 && handle < 0; ++attempt) {
    handle = FFileSystem.FileOpen(name, omReadWrite | omDenyNone);
    if (handle < 0) created = (handle = FFileSystem.FileCreateNew(name)) >= 0;
  }
  if (handle < 0) ZrvRaiseW(kZrvErrWrite, Utf8ToWide(name));
  uint8_t bytes[kMarkBytes] = {};
  std::memcpy(bytes, kMarkMagic, sizeof kMarkMagic);
  bytes[4] = 1;
  // Inside a transaction the mark is durable before any page reaches the
  // files, as the log is (a machine crash then rebuilds the indexes).
  const bool syncMark = FSyncOnFlush || DefersToCommit();
  // A mark another writer holds keeps its repair flag and move field.
  const int length = created ? kMarkBytes : kMarkRepairOffset;
  if (FFileSystem.FileWrite(handle, bytes, length, 0) != length ||
      (syncMark && (!FFileSystem.FileSync(handle) || !FFileSystem.SyncDirectory(name)))) {
    FFileSystem.FileClose(handle);
    FFileSystem.DeleteFile(name);
    ZrvRaiseW(kZrvErrWrite, Utf8ToWide(name));
  }
  FMark = handle;
  FMarkDurable = syncMark;
  FMovePending = false;
}

void TZrvTable::SetPendingMove(int32_t to, int32_t from) {
  OpenChangeMark();
  uint8_t bytes[8];
  PutLittle32(bytes, to);
  PutLittle32(bytes + 4, from);
  if (FFileSystem.FileWrite(FMark, bytes, sizeof bytes, kMarkMoveOffset) != int64_t(sizeof bytes) ||
      (FSyncOnFlush && !FFileSystem.FileSync(FMark)))
    ZrvRaiseW(kZrvErrWrite, Utf8ToWide(ChangeMarkName(FPath)));
  FMovePending = to != 0;
  FMarkDurable = FMarkDurable && FSyncOnFlush;
}

void TZrvTable::CloseChangeMark() noexcept {
  if (FMark < 0) return;
  FFileSystem.FileClose(FMark);
  FMark = -1;
  FMovePending = false;
}

void TZrvTable::RemoveChangeMark() noexcept {
  if (FMark < 0) return;
  const std::string name = ChangeMarkName(FPath);
  CloseChangeMark();
  if (FFileSystem.DeleteFile(name) && FSyncOnFlush) FFileSystem.SyncDirectory(name);
}

void TZrvTable::Warn(std::string_view message) {
  if (IZrvRelationServices* services = Services()) services->LogWarning("Table", message);
}

int16_t TZrvTable::TakePendingWriteError() {
  // Every change asks: a plain load keeps the usual case free of a locked
  // exchange. An error stored after the load is taken by the next call, as
  // it would be had it been stored after the exchange.
  if (FPendingWriteError.load(std::memory_order_acquire) == 0) return 0;
  const int16_t pending = FPendingWriteError.exchange(0);
  if (pending >= 0) return 0;
  return RecordError(-pending, Utf8ToWide(FPath));
}

void TZrvTable::CheckInterruptedChanges() {
  const std::string markName = ChangeMarkName(FPath);
  bool leftBehind = false;
  bool liveWriter = false;
  int32_t moveTo = 0;
  int32_t moveFrom = 0;
  if (FFileSystem.FileExists(markName)) {
    // A mark that someone holds belongs to a live writer (of this process
    // or another); only a mark nobody holds was left behind.
    const TqvHandle handle = FFileSystem.FileOpen(markName, omRead | omExclusive);
    liveWriter = handle < 0;
    if (handle >= 0) {
      leftBehind = true;
      ReadPendingMove(FFileSystem, handle, moveTo, moveFrom);
      FFileSystem.FileClose(handle);
    }
  }
  const std::string table = GetTableName();
  if (FData->CountLowered()) {
    RecordError(kZrvErrRead, Utf8ToWide(FPath));
    Warn("The data file \"" + FPath + "\" holds " + std::to_string(FData->GetRecordCount()) +
         " complete records of the " + std::to_string(FData->StoredRecordCount()) +
         " its header counts: the table is read with " + std::to_string(FData->GetRecordCount()) +
         " records, and its indexes must be rebuilt");
  }

  if (leftBehind && !IsReadOnly()) {
    TWriteLockScope lock(*this);
    // This repair covers a dead writer the lock file found at open as well.
    FDeadWriter = false;
    if (RepairInterruptedChange(moveTo, moveFrom) && FFileSystem.DeleteFile(markName) &&
        FSyncOnFlush)
      FFileSystem.SyncDirectory(markName);
    return;
  }
  // While a live writer changes the files, an index may lag behind the
  // record count for a moment: its counts prove nothing then.
  if (liveWriter) return;
  const std::vector<std::string> marked =
      FParts.Indexes->MarkOutOfStep(FData->GetRecordCount(), leftBehind);
  std::string names;
  for (const std::string& name : marked) {
    RecordError(kZrvErrIndexCorrupt, name);
    names += (names.empty() ? "" : ", ") + name;
  }
  if (!marked.empty())
    Warn("Indexes of \"" + table +
         "\" do not agree with its records and must be rebuilt: " + names);
}

bool TZrvTable::RepairInterruptedChange(int32_t moveTo, int32_t moveFrom) {
  const std::string table = GetTableName();
  {
    // A delete that moved the last row into the gap had not stored its
    // count: its record count is still the old one, and the row at the end
    // is whole. The move is completed (the deleted row was on its way out).
    const int32_t count = FData->GetRecordCount();
    if (moveTo >= 1 && moveTo < moveFrom && moveFrom == count) {
      CheckStatus(FData->ReadRecord(count, FMovedImage));
      CheckStatus(FData->WriteRecord(moveTo, FMovedImage));
      CheckStatus(FData->DeleteLastRecord());
      CheckStatus(FData->Flush(FSyncOnFlush));
    }
    FParts.LargeObjects->DropFreeChains();
    CheckStatus(FParts.LargeObjects->Flush());
    FParts.Indexes->MarkOutOfStep(FData->GetRecordCount(), true);
    try {
      FParts.Indexes->RebuildIndexes(*this, "", {});
    } catch (const EZrvEngine& error) {
      // The indexes stay damaged (error 95 on use) and the mark stays, so
      // that the next open tries again.
      RecordError(error);
      Warn("The table \"" + table +
           "\" was being changed by a writer that stopped; its indexes "
           "could not be rebuilt: " +
           error.DescriptionAnsi());
      return false;
    }
    if (FParts.Indexes->Flush() < 0) return false;
    Warn("The table \"" + table +
         "\" was being changed by a writer that stopped; its indexes "
         "were rebuilt");
    return true;
  }
}

void TZrvTable::RecoverDeadWriter() {
  // The lock file's clean-up raised the change counter for the dead
  // writer's lock, so the caller refreshes from the files before it comes
  // here. The read lock that the refresh itself takes arrives here too,
  // before anything is reread: a repair then would empty the free chains
  // below a stale block count (handing out blocks that rows written since
  // still use) and rebuild the indexes from a stale record count. The
  // caller repairs once the refresh is done.
  if (IsSynchronising()) return;
  FDeadWriter = false;
  if (IsReadOnly()) {
    // Nothing can be repaired here: the repair flag in the change mark
    // makes the next writer repair. The indexes are checked against the
    // record count meanwhile.
    const std::vector<std::string> marked =
        FParts.Indexes->MarkOutOfStep(FData->GetRecordCount(), false);
    for (const std::string& name : marked)
      RecordError(kZrvErrIndexCorrupt, name);
    return;
  }
  // The move field of the change mark names a row move the dead writer had
  // not finished (the mark is shared by every writer; only the write lock's
  // holder writes the field, so it is the dead writer's).
  int32_t moveTo = 0;
  int32_t moveFrom = 0;
  const std::string markName = ChangeMarkName(FPath);
  if (const TqvHandle handle = FFileSystem.FileOpen(markName, omRead | omDenyNone); handle >= 0) {
    ReadPendingMove(FFileSystem, handle, moveTo, moveFrom);
    FFileSystem.FileClose(handle);
  }
  // Keeps the nested write lock from ending the caller's operation.
  ++FReadDepth;
  try {
    TWriteLockScope lock(*this);
    if (RepairInterruptedChange(moveTo, moveFrom)) {
      if (moveTo != 0 || moveFrom != 0) SetPendingMove(0, 0);
      FlagRepair(false);
    }
    // The dead session's transaction on this table, if it left one, is
    // given back now, on the repaired table.
    FParts.RedoLog->UndoInterrupted(*this);
  } catch (...) {
    --FReadDepth;
    FDeadWriter = true; // tried again at the next lock
    throw;
  }
  --FReadDepth;
}

void TZrvTable::ReleaseCaches() {
  if (!IsOpen()) return;
  FData->ReleaseCache();
  FParts.Indexes->ReleaseCaches();
  FParts.Fulltext->ReleaseCaches();
  FParts.LargeObjects->ReleaseCaches();
}

// --- locks -----------------------------------------------------------------------------

void TZrvTable::Lock(TZrvLockMode wanted, bool noWait) {
  // Inside another lock of this table the lock state has been held since
  // that lock synchronised: no other session can have written meanwhile, so
  // a nested lock reads no lock file (a batch of row reads under one lock
  // checks for changes once).
  const bool nested = FReadDepth > 0 || FWriteDepth > 0;
  const bool outermost = !nested && Tracked();
  if (outermost) EnterOperation();
  try {
    if (FLockState < wanted) {
      std::lock_guard guard(FCriticalSection);
      if (FLockState < wanted) {
        // A read lock kept only after use protects nothing. When it cannot
        // become the write lock at once it is given back before waiting:
        // two sessions that both kept a read lock would otherwise wait for
        // each other's until the wait ends in 104.
        if (FLockState == TZrvLockMode::Read && wanted == TZrvLockMode::Write && FReadDepth == 0 &&
            FWriteDepth == 0 && FParts.Lock->IsOpen()) {
          if (FParts.Lock->Acquire(FLockState, wanted, true)) {
            FLockState = wanted;
          } else {
            FParts.Lock->Release(FLockState, TZrvLockMode::None);
            FLockState = TZrvLockMode::None;
          }
        }
        if (FLockState < wanted && !FParts.Lock->Acquire(FLockState, wanted, noWait))
          ZrvRaise(kZrvErrTableLocked);
        FLockState = wanted;
      }
      SynchroniseIfChanged();
      // A dead writer found by another session (a reader cannot repair)
      // leaves the repair flag in the change mark; every writer looks at it
      // when it takes the write lock, also one that opened after the
      // clean-up and so saw no change since.
      if (FLockState == TZrvLockMode::Write && !IsReadOnly() && RepairFlagged()) FDeadWriter = true;
      if (FDeadWriter && !FOpening) RecoverDeadWriter();
    } else if (!nested && FParts.Lock->IsOpen()) {
      // The lock state needed is still held from earlier use: no other
      // session can have written since the change counter was last compared
      // (a writer needs this session to give its state up first, and taking
      // it again compares the counter), so the lock file is not asked.
      if (FDeadWriter && !FOpening) {
        std::lock_guard guard(FCriticalSection);
        RecoverDeadWriter();
      }
    }
  } catch (...) {
    if (outermost) LeaveOperation();
    throw;
  }
  if (wanted == TZrvLockMode::Write) {
    if (FWriteDepth == 0 && FParts.RedoLog->TransactionActive()) {
      // Changes made before the transaction reach the files first: the
      // files then hold nothing the log does not account for.
      if (FChanged) CheckStatus(FlushFiles());
      FParts.RedoLog->Start(*this);
    }
    ++FWriteDepth;
  } else {
    ++FReadDepth;
  }
}

// The handshake with IdleRelease (two flags, both sequentially consistent):
// an operation announces itself before it looks at the lock state, the idle
// release announces itself before it looks for operations, so at least one of
// them sees the other. An operation that sees a release running waits for it
// on the critical section, which the release holds throughout.
void TZrvTable::EnterOperation() {
  FActive.store(true, std::memory_order_seq_cst);
  if (FReleasing.load(std::memory_order_seq_cst)) std::lock_guard guard(FCriticalSection);
}

void TZrvTable::LeaveOperation() noexcept {
  if (FReadDepth == 0 && FWriteDepth == 0 && Tracked())
    FActive.store(false, std::memory_order_seq_cst);
}

int16_t TZrvTable::LockStatus(TZrvLockMode wanted, bool noWait) {
  return StatusOf([&] { Lock(wanted, noWait); });
}

void TZrvTable::Unlock(TZrvLockMode held) {
  if (held == TZrvLockMode::Write) {
    if (FWriteDepth <= 0) return;
    // A running transaction keeps the table written until it ends.
    if (FWriteDepth == 1 && FParts.RedoLog->TransactionActive()) {
      FTransactionHold = true;
      FLastUnlock = Tick();
      return;
    }
    --FWriteDepth;
  } else {
    if (FReadDepth <= 0) return;
    --FReadDepth;
  }
  FLastUnlock = Tick();
  // Only a lock file has anything to lower; a table nobody shares writes its
  // changes at flush, close or commit, never on a random unlock.
  // (Not inside a transaction: it keeps the write lock and its changes.)
  if (FSharedLocks && FLockState != TZrvLockMode::None && !DefersToCommit() &&
      FRandom() % kUnlockLowerChance == 0) {
    if (held == TZrvLockMode::Write && FWriteDepth > 0) {
      Flush(false);
    } else {
      const TZrvLockMode before = FLockState;
      LowerLockState();
      if (FLockState != before) TqvClock::Pause(kLockSleepMs);
    }
  }
  LeaveOperation();
}

int16_t TZrvTable::ReadUnlock() {
  Unlock(TZrvLockMode::Read);
  return 0;
}

int16_t TZrvTable::WriteUnlock() {
  Unlock(TZrvLockMode::Write);
  return 0;
}

void TZrvTable::LowerLockState() {
  std::lock_guard guard(FCriticalSection);
  const TZrvLockMode wanted = FWriteDepth > 0  ? TZrvLockMode::Write
                              : FReadDepth > 0 ? TZrvLockMode::Read
                                               : TZrvLockMode::None;
  if (FLockState == TZrvLockMode::Write && wanted < TZrvLockMode::Write && IsOpen()) Flush(false);
  if (wanted < FLockState && FParts.Lock->ReleaseIfWaited(FLockState, wanted)) FLockState = wanted;
}

void TZrvTable::IdleRelease(int64_t tick) {
  // A table whose lock state is being changed right now is not idle; the
  // caller (the idle scheduler) never waits for it.
  std::unique_lock guard(FCriticalSection, std::try_to_lock);
  if (!guard.owns_lock() || FActive.load(std::memory_order_seq_cst)) return;
  struct TReleasing {
    std::atomic<bool>& Flag;
    explicit TReleasing(std::atomic<bool>& flag) : Flag(flag) {
      Flag.store(true, std::memory_order_seq_cst);
    }
    ~TReleasing() { Flag.store(false, std::memory_order_seq_cst); }
  } releasing(FReleasing);
  if (!Tracked() || FActive.load(std::memory_order_seq_cst) || !FIdleRelease ||
      FLockState == TZrvLockMode::None)
    return;
  if (tick >= FLastUnlock && tick - FLastUnlock < kIdleReleaseMs) return;
  if (FParts.Lock->IsOpen()) LowerLockState();
}

void TZrvTable::TransactionEnded() {
  if (!FTransactionHold) return;
  FTransactionHold = false;
  if (FWriteDepth > 0) --FWriteDepth;
  LowerLockState();
  LeaveOperation();
}

int16_t TZrvTable::TryExclusiveLock() {
  std::lock_guard guard(FCriticalSection);
  if (FExclusiveDepth == 0 && !FParts.Lock->TryExclusive())
    return RecordError(kZrvErrTableLocked, std::string_view());
  ++FExclusiveDepth;
  FIdleRelease = false;
  return 0;
}

int16_t TZrvTable::ExclusiveUnlock() {
  std::lock_guard guard(FCriticalSection);
  if (FExclusiveDepth == 0) return 0;
  if (--FExclusiveDepth > 0) return 0;
  const int16_t status = Flush(false);
  FParts.Lock->ReleaseExclusive();
  FIdleRelease = true;
  FLastUnlock = Tick();
  return status;
}

int16_t TZrvTable::GetUsage(TZrvLockUsage& usage) {
  if (!IsOpen()) return RecordError(kZrvErrCannotOpenFile, Utf8ToWide(FPath));
  return StatusOf([&] {
    std::lock_guard guard(FCriticalSection);
    if (FParts.Lock->GetUsage(usage)) return;
    usage = TZrvLockUsage{};
    usage.ActiveSessions = 1;
    usage.LockState = FLockState == TZrvLockMode::Write  ? -1
                      : FLockState == TZrvLockMode::Read ? 1
                                                         : 0;
  });
}

int32_t TZrvTable::GetUserCount() {
  TZrvLockUsage usage;
  if (const int16_t status = GetUsage(usage); status < 0) return status;
  return std::max(usage.ActiveSessions, 1);
}

bool TZrvTable::CheckForeignChanges() {
  int64_t counter = 0;
  int indexCount = 0;
  return FParts.Lock->HasChanged(counter, indexCount);
}

bool TZrvTable::SynchroniseIfChanged() {
  int64_t counter = 0;
  int indexCount = 0;
  if (IsSynchronising() || !FParts.Lock->HasChanged(counter, indexCount)) return false;
  CheckStatus(Synchronise(indexCount, counter));
  return true;
}

void TZrvTable::FlagRepair(bool needed) noexcept {
  const std::string name = ChangeMarkName(FPath);
  const TqvHandle handle = FFileSystem.FileOpen(name, omReadWrite | omDenyNone);
  if (handle < 0) return; // no writer has written since the mark went: nothing to repair
  const uint8_t flag = needed ? 1 : 0;
  FFileSystem.FileWrite(handle, &flag, 1, kMarkRepairOffset);
  FFileSystem.FileClose(handle);
}

bool TZrvTable::RepairFlagged() {
  const TqvHandle handle = FFileSystem.FileOpen(ChangeMarkName(FPath), omRead | omDenyNone);
  if (handle < 0) return false;
  uint8_t flag = 0;
  const bool read = FFileSystem.FileRead(handle, &flag, 1, kMarkRepairOffset) == 1;
  FFileSystem.FileClose(handle);
  return read && flag != 0;
}

int16_t TZrvTable::Synchronise(int, int64_t changeCounter) {
  if (IsSynchronising()) return 0;
  SetSynchronising(true);
  try {
    TReadLockScope lock(*this);
    CheckStatus(FData->Refresh());
    FParts.Indexes->Refresh(*this);
    FParts.LargeObjects->Refresh();
    FChangeCounter = changeCounter;
    int32_t newRecord = 0;
    int32_t oldRecord = 0;
    while (FParts.Lock->ReadMove(newRecord, oldRecord)) {
      if (newRecord < 1 || oldRecord < 1) ZrvRaise(kZrvErrUnknown, "record move");
      NotifyRecordMoved(newRecord, oldRecord);
    }
    FParts.Lock->SetSeenChangeCounter(changeCounter);
    NotifyRefreshed();
  } catch (const EZrvEngine& error) {
    SetSynchronising(false);
    return RecordError(error);
  }
  SetSynchronising(false);
  return 0;
}

int16_t TZrvTable::LockRecord(int32_t record, IRelationListener* listener) {
  std::lock_guard guard(FCriticalSection);
  // Another listener of this table editing the row refuses the lock.
  // The listener asking has not entered edit mode yet: any listener that
  // holds the row in edit mode is another one.
  (void)listener;
  const bool editedByOther = IsRecordBeingEdited(record);
  if (editedByOther) return RecordError(kZrvErrRecordLocked, std::string_view());
  if (FRecordLockDepth == 0 && FParts.Lock->IsOpen()) {
    bool locked = false;
    for (int attempt = 0; attempt < kRecordLockTries && !locked; ++attempt) {
      locked = FParts.Lock->LockRecord(record);
      if (!locked) TqvClock::Pause(4 * kLockSleepMs);
    }
    if (!locked) return RecordError(kZrvErrRecordLocked, std::string_view());
    try {
      SynchroniseIfChanged();
    } catch (const EZrvEngine& error) {
      FParts.Lock->UnlockRecord();
      return RecordError(error);
    }
  }
  ++FRecordLockDepth;
  return 0;
}

void TZrvTable::MoveRecordLock(int32_t oldRecord, int32_t newRecord) {
  std::lock_guard guard(FCriticalSection);
  FParts.Lock->MoveRecordLock(oldRecord, newRecord);
}

void TZrvTable::UnlockRecord(int32_t) {
  std::lock_guard guard(FCriticalSection);
  if (FRecordLockDepth == 0) return;
  if (--FRecordLockDepth == 0 && FParts.Lock->IsOpen()) FParts.Lock->UnlockRecord();
}

// --- large objects ------------------------------------------------------------------------

TZrvLargeObjectFile TZrvTable::FileOfKind(TZrvColumnKind kind) {
  return kind == TZrvColumnKind::Memo ? lofMemo : lofBlob;
}

int64_t TZrvTable::GetBlobSize(int, int32_t address) {
  return StatusOf([&] {
    TReadLockScope lock(*this);
    return FParts.LargeObjects->BlobSize(address);
  });
}

int32_t TZrvTable::GetMemoLength(int, int32_t address) {
  return StatusOf([&] {
    TReadLockScope lock(*this);
    return FParts.LargeObjects->MemoLength(address);
  });
}

int16_t TZrvTable::ReadMemo(int, int32_t address, std::string& text, int32_t start,
                            int32_t length) {
  return StatusOf([&] {
    TReadLockScope lock(*this);
    FParts.LargeObjects->ReadMemo(address, text, start, length);
  });
}

int32_t TZrvTable::GetBlobSignature(int, int32_t address) {
  return StatusOf([&] {
    TReadLockScope lock(*this);
    return FParts.LargeObjects->BlobSignature(address);
  });
}

int16_t TZrvTable::ReadBlob(int, int32_t address, std::vector<uint8_t>& bytes) {
  return StatusOf([&] {
    TReadLockScope lock(*this);
    FParts.LargeObjects->ReadBlob(address, bytes);
  });
}

int16_t TZrvTable::ReadWideMemo(int, int32_t address, std::u16string& text) {
  return StatusOf([&] {
    TReadLockScope lock(*this);
    std::vector<uint8_t> bytes;
    FParts.LargeObjects->ReadBlob(address, bytes);
    text.resize(bytes.size() / 2);
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  });
}

// WriteMemo, WriteBlob and WriteWideMemo write through the column's current chain (the large-
// object store reuses it where it can) and store the new address.
int32_t TZrvTable::WriteLargeObject(uint8_t* buffer, int column, std::span<const uint8_t> bytes) {
  const TZrvColumnKind kind = ColumnKind(column);
  if (!IsLargeObjectKind(kind))
    ZrvRaise(kind == TZrvColumnKind::Memo ? 169 : 168, ColumnName(column));
  int64_t old = 0;
  GetInteger(buffer, column, old);
  TWriteLockScope lock(*this);
  const int32_t address = FParts.LargeObjects->Write(FileOfKind(kind), int32_t(old), bytes);
  PutInteger(buffer, column, address);
  return address;
}

int16_t TZrvTable::WriteMemo(uint8_t* buffer, int column, std::string_view text) {
  return StatusOf([&] {
    if (column < 1 || column > ColumnCount() || ColumnKind(column) != TZrvColumnKind::Memo)
      ZrvRaise(kZrvErrMemoExpected,
               column >= 1 && column <= ColumnCount() ? ColumnName(column) : DisplayName());
    WriteLargeObject(buffer, column, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  });
}

int16_t TZrvTable::WriteBlob(uint8_t* buffer, int column, std::span<const uint8_t> bytes) {
  return StatusOf([&] {
    if (column < 1 || column > ColumnCount() || ColumnKind(column) != TZrvColumnKind::Blob)
      ZrvRaise(kZrvErrBlobExpected,
               column >= 1 && column <= ColumnCount() ? ColumnName(column) : DisplayName());
    WriteLargeObject(buffer, column, bytes);
  });
}

int16_t TZrvTable::WriteWideMemo(uint8_t* buffer, int column, std::u16string_view text) {
  return StatusOf([&] {
    if (column < 1 || column > ColumnCount() || ColumnKind(column) != TZrvColumnKind::WideMemo)
      ZrvRaise(kZrvErrMemoExpected,
               column >= 1 && column <= ColumnCount() ? ColumnName(column) : DisplayName());
    std::vector<uint8_t> bytes(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
      bytes[2 * i] = uint8_t(text[i]);
      bytes[2 * i + 1] = uint8_t(text[i] >> 8);
    }
    WriteLargeObject(buffer, column, bytes);
  });
}

} // namespace zarvo
