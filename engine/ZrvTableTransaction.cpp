#include "engine/ZrvTableTransaction.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/lock/ZrvRedoLog.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <string_view>

namespace zarvo {

namespace {

bool IsRelationTableName(const std::string& path) {
  if (path.size() < 4) return false;
  std::string extension = path.substr(path.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension == ".rel";
}

// Sets a flag for the length of a scope.
class TFlagScope {
public:
  TFlagScope(bool& flag, bool value) : FFlag(flag), FBefore(flag) { FFlag = value; }
  ~TFlagScope() { FFlag = FBefore; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& FFlag;
  bool FBefore;
};

} // namespace

// --- the session's transaction ---------------------------------------------------------

bool TZrvTransaction::Start() noexcept {
  if (FRunning) return false;
  FRunning = true;
  return true;
}

void TZrvTransaction::Enlist(TZrvTableRedoLog& log) {
  if (std::find(FLogs.begin(), FLogs.end(), &log) == FLogs.end()) FLogs.push_back(&log);
}

void TZrvTransaction::Delist(TZrvTableRedoLog& log) noexcept {
  FLogs.erase(std::remove(FLogs.begin(), FLogs.end(), &log), FLogs.end());
}

int16_t TZrvTransaction::End(bool commit) {
  if (!FRunning) return 0;
  for (TZrvTableRedoLog* log : FLogs) {
    TZrvTable* table = log->Table();
    if (table == nullptr || !table->IsOpen()) continue;
    if (table->GetReadLockDepth() > 0 || table->GetWriteLockDepth() > 1)
      return table->RecordError(kZrvErrTableHasLocks, table->GetTableName());
  }
  FRunning = false;
  int16_t result = 0;
  // Each part delists itself when done.
  const std::vector<TZrvTableRedoLog*> logs = FLogs;
  for (TZrvTableRedoLog* log : logs) {
    const int16_t status = commit ? log->Commit() : log->RollBack();
    if (result == 0 && status < 0) result = status;
  }
  FLogs.clear();
  return result;
}

// --- the part of one table -------------------------------------------------------------

TZrvTableRedoLog::TZrvTableRedoLog(std::shared_ptr<TZrvTransaction> transaction)
    : FTransaction(std::move(transaction)) {}

TZrvTableRedoLog::~TZrvTableRedoLog() {
  if (FTransaction) FTransaction->Delist(*this);
}

bool TZrvTableRedoLog::TransactionActive() const {
  return !FReplaying && FTransaction && FTransaction->Running();
}

std::unique_ptr<TZrvRedoLog> TZrvTableRedoLog::NewLog(TZrvTable& table) const {
  const std::string path = table.GetFileName();
  return std::make_unique<TZrvRedoLog>(*table.GetFileSystem(0), table.GetRecordSize(),
                                       IsRelationTableName(path), path, table.GetEncryption());
}

void TZrvTableRedoLog::Start(TZrvTable& table) {
  FTable = &table;
  if (FLog) return;
  std::unique_ptr<TZrvRedoLog> log = NewLog(table);
  log->CreateLog();
  FLog = std::move(log);
  FTransaction->Enlist(*this);
}

TZrvRedoLog& TZrvTableRedoLog::Log() {
  if (!FLog) {
    if (FTable == nullptr) ZrvRaise(kZrvErrWrite);
    Start(*FTable);
  }
  return *FLog;
}

void TZrvTableRedoLog::LogInsert(int32_t record) {
  Log().LogInsert(record);
}

void TZrvTableRedoLog::LogChange(int32_t record, const uint8_t* previous,
                                 const TZrvLargeObjectList& previousValues) {
  Log().LogChange(record, previous, previousValues);
}

void TZrvTableRedoLog::LogDelete(int32_t record, const uint8_t* deleted,
                                 const TZrvLargeObjectList& deletedValues) {
  Log().LogDelete(record, deleted, deletedValues);
}

void TZrvTableRedoLog::BeforeFlush(bool sync) {
  if (sync && FLog && FLog->SyncPending()) FLog->Sync();
}

void TZrvTableRedoLog::UndoInterrupted(TZrvTable& table) {
  FTable = &table;
  // A read-only open cannot undo anything; a log of this very part is a
  // live transaction's.
  if (table.IsReadOnly() || FLog) return;
  std::unique_ptr<TZrvRedoLog> log = NewLog(table);
  switch (log->OpenLog()) {
  case TZrvLogOpen::loMissing:
  case TZrvLogOpen::loInUse:
    return;
  case TZrvLogOpen::loNotALog:
    // A committed log whose deletion did not happen.
    log->DeleteLog();
    return;
  case TZrvLogOpen::loDamaged:
  case TZrvLogOpen::loFailed:
    ZrvRaiseW(kZrvErrRead, Utf8ToWide(log->FileName()));
  case TZrvLogOpen::loOpened:
    break;
  }
  TFlagScope replaying(FReplaying, true);
  table.RollBackLog(*log);
}

void TZrvTableRedoLog::Closing(TZrvTable& table) noexcept {
  // The transaction cannot reach a closed table any more: its changes are
  // given back now (a failure keeps the log for the next open).
  if (!FLog || FTable != &table) return;
  RollBack();
}

void TZrvTableRedoLog::Finish() noexcept {
  if (FTransaction) FTransaction->Delist(*this);
  if (FTable) FTable->TransactionEnded();
}

int16_t TZrvTableRedoLog::Commit() {
  if (!FLog || FTable == nullptr) {
    Finish();
    return 0;
  }
  TZrvTable& table = *FTable;
  int16_t status = table.StatusOf([&] { table.CommitLog(*FLog); });
  if (status == 0) {
    FLog.reset();
    Finish();
    return 0;
  }
  // Not committed: the table's changes are rolled back rather than kept in
  // part (the log has them all).
  RollBack();
  return status;
}

int16_t TZrvTableRedoLog::RollBack() {
  if (!FLog || FTable == nullptr) {
    Finish();
    return 0;
  }
  TZrvTable& table = *FTable;
  int16_t status = 0;
  {
    TFlagScope replaying(FReplaying, true);
    status = table.StatusOf([&] { table.RollBackLog(*FLog); });
  }
  // Closed; after a failure the file stays for the next open.
  FLog.reset();
  Finish();
  return status;
}

std::unique_ptr<IZrvRedoLog> NewTableRedoLog(std::shared_ptr<TZrvTransaction> transaction) {
  return std::make_unique<TZrvTableRedoLog>(std::move(transaction));
}

// --- the table's side ------------------------------------------------------------------

int16_t TZrvTable::RecoverLog() {
  if (!IsOpen()) return 0;
  return StatusOf([&] { FParts.RedoLog->UndoInterrupted(*this); });
}

void TZrvTable::FreeChain(TZrvLargeObjectFile file, int32_t address) noexcept {
  if (address == 0) return;
  if (FReplaying || FParts.RedoLog->TransactionActive()) {
    try {
      FDeferredFrees.emplace_back(file, address);
      return;
    } catch (...) {
      return; // left unused: a leak, never a chain in use freed
    }
  }
  try {
    FParts.LargeObjects->Free(file, address);
  } catch (...) {
  }
}

void TZrvTable::FreeDeferredChains() noexcept {
  if (FDeferredFrees.empty()) return;
  for (const auto& [file, address] : FDeferredFrees) {
    try {
      FParts.LargeObjects->Free(file, address);
    } catch (...) {
    }
  }
  FDeferredFrees.clear();
  FChanged = true;
  FlushFiles();
}

void TZrvTable::ClearLargeObjectReferences(uint8_t* record) {
  for (int column : FLargeObjectColumns) {
    int64_t address = 0;
    if (GetInteger(record, column, address) && address != 0) PutInteger(record, column, 0);
  }
}

void TZrvTable::SyncFiles() {
  // The change mark goes first: should the indexes not reach the disk, the
  // next open knows to rebuild them.
  if (FMark >= 0 &&
      (!FFileSystem.FileSync(FMark) || !FFileSystem.SyncDirectory(ChangeMarkName(FPath))))
    ZrvRaiseW(kZrvErrWrite, Utf8ToWide(ChangeMarkName(FPath)));
  TFlagScope sync(FSyncOnFlush, true);
  FParts.LargeObjects->SetSyncOnFlush(true);
  FParts.Indexes->SetSyncOnFlush(true);
  const int16_t status = FlushFiles();
  FParts.LargeObjects->SetSyncOnFlush(FSyncOnFlush);
  FParts.Indexes->SetSyncOnFlush(FSyncOnFlush);
  // Recorded by FlushFiles already; raised again for the caller.
  CheckStatus(status);
}

void TZrvTable::CommitLog(TZrvRedoLog& log) {
  // The order makes a crash at any point end as all or nothing: the log
  // holds every change before the files are synced, and is unusable before
  // it is deleted.
  log.Sync();
  SyncFiles();
  log.Invalidate();
  if (!FFileSystem.SyncDirectory(log.FileName()))
    ZrvRaiseW(kZrvErrWrite, Utf8ToWide(log.FileName()));
  FreeDeferredChains();
}

void TZrvTable::RollBackLog(TZrvRedoLog& log) {
  TFlagScope checks(FIntegrityChecks, false);
  TFlagScope replaying(FReplaying, true);
  while (log.ReadPrevious()) {
    const int32_t count = FData->GetRecordCount();
    const int32_t record = log.EntryRecord();
    switch (log.EntryType()) {
    case letInsert:
      if (record == count) UndoInsert(record);
      break;
    case letChange:
      if (record >= 1 && record <= count) UndoChange(record, log.Image(), log.Values());
      break;
    case letDelete:
      if (record == count + 1) UndoDelete(record, log.Image(), log.Values());
      break;
    default:
      ZrvRaiseW(kZrvErrRead, Utf8ToWide(log.FileName()));
    }
  }
  // The restored state is durable before the log goes.
  SyncFiles();
  if (!log.DeleteLog()) ZrvRaiseW(kZrvErrWrite, Utf8ToWide(log.FileName()));
  FFileSystem.SyncDirectory(log.FileName());
  FReplaying = false;
  FreeDeferredChains();
}

// --- undo of one logged change (integrity checks are off meanwhile) ---------------------

void TZrvTable::UndoInsert(int32_t record) {
  CheckStatus(DeleteRecord(nullptr, record));
}

// The previous values are written as new chains; the chains of the current
// record are freed once the log is gone (a freed chain is never written
// into, even when the undo is repeated after a crash).
void TZrvTable::UndoChange(int32_t record, const uint8_t* previous,
                           const TZrvLargeObjectList& previousValues) {
  const size_t size = size_t(FData->RecordSize());
  std::vector<uint8_t> image(previous, previous + size);
  ClearLargeObjectReferences(image.data());
  std::vector<uint8_t> current(size);
  CheckStatus(ReadRecord(record, current.data()));
  TZrvLargeObjectList values = previousValues;
  CheckStatus(UpdateRecord(image.data(), nullptr, record, &values));
  for (int column : FLargeObjectColumns) {
    int64_t address = 0;
    if (GetInteger(current.data(), column, address) && address != 0)
      FreeChain(FileOfKind(ColumnKind(column)), int32_t(address));
  }
}

// Only the deletion of the last record is undone: a deletion that moved the
// last record into the gap is logged as the change of that record and the
// deletion of the last one.
void TZrvTable::UndoDelete(int32_t record, const uint8_t* deleted,
                           const TZrvLargeObjectList& deletedValues) {
  const size_t size = size_t(FData->RecordSize());
  std::vector<uint8_t> image(deleted, deleted + size);
  ClearLargeObjectReferences(image.data());
  TZrvLargeObjectList values = deletedValues;
  const int32_t appended = InsertRecord(image.data(), &values);
  CheckStatus(appended);
  if (appended != record) ZrvRaise(kZrvErrWrite, GetTableName());
}

} // namespace zarvo
