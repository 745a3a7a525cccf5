#include "engine/ZrvTableTransaction.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/lock/ZrvCommitRecord.h"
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
  if (commit) {
    result = CommitAll(logs);
  } else {
    for (TZrvTableRedoLog* log : logs) {
      const int16_t status = log->RollBack();
      if (result == 0 && status < 0) result = status;
    }
  }
  FLogs.clear();
  return result;
}

// The steps and their order are those of engine/lock/ZrvCommitRecord.h.
int16_t TZrvTransaction::CommitAll(const std::vector<TZrvTableRedoLog*>& logs) {
  std::vector<TZrvTableRedoLog*> written;
  for (TZrvTableRedoLog* log : logs) {
    if (log->Written())
      written.push_back(log);
    else
      log->Commit(); // nothing to commit: only ends the table's part
  }
  // One table: deleting its log is the decision.
  if (written.size() <= 1) return written.empty() ? int16_t(0) : written.front()->Commit();

  // Where each log lies: beside the deciding record, in another directory
  // that a link ties to it, or (when the two cannot name each other's
  // files) on its own.
  enum class TPlace : uint8_t { pFirst, pLinked, pAlone };
  struct TLink {
    TqvFileSystem* FileSystem;
    std::string Directory; // absolute
    std::string Path;      // of the link, as its file system names it
    TZrvCommitLink Link;
    bool Written = false;
  };
  TZrvTable& first = *written.front()->Table();
  TqvFileSystem& fileSystem = *first.GetFileSystem(0);
  const std::string firstLog = written.front()->LogFileName();
  const std::string directory = CommitDirectoryOf(firstLog);
  const std::string suffix = NewCommitSuffix();
  const std::string record = CommitRecordPath(firstLog, suffix);
  const std::string recordPath = CommitAbsoluteName(fileSystem, record);
  const std::string absoluteDirectory = CommitDirectoryOf(recordPath);
  std::vector<TPlace> places;
  std::vector<TZrvCommitEntry> entries;
  std::vector<TLink> links;

  const auto rollBackAll = [&](int16_t status) {
    for (TZrvTableRedoLog* log : written)
      log->RollBack();
    // Links without their record decide nothing; those of logs that could
    // not be rolled back stay as long as the logs do.
    for (const TLink& link : links)
      if (link.Written) RemoveStaleCommitRecords(*link.FileSystem, link.Path);
    return status;
  };
  // 1. Every log tagged and synced, every table's files written and synced.
  for (TZrvTableRedoLog* log : written) {
    const TZrvCommitTag tag = NewCommitTag();
    if (const int16_t status = log->Prepare(tag); status < 0) return rollBackAll(status);
    const std::string name = log->LogFileName();
    TqvFileSystem& logFileSystem = *log->Table()->GetFileSystem(0);
    const std::string absolute = CommitAbsoluteName(logFileSystem, name);
    const std::string fileName = name.substr(CommitDirectoryOf(name).size());
    if (&logFileSystem == &fileSystem && CommitDirectoryOf(name) == directory) {
      places.push_back(TPlace::pFirst);
      entries.push_back({fileName, tag});
    } else if (!absolute.empty() && !recordPath.empty() &&
               CommitReachable(logFileSystem, fileSystem)) {
      const std::string logDirectory = CommitDirectoryOf(absolute);
      if (logDirectory == absoluteDirectory) {
        places.push_back(TPlace::pFirst);
        entries.push_back({fileName, tag});
        continue;
      }
      places.push_back(TPlace::pLinked);
      entries.push_back({absolute, tag});
      auto link = std::find_if(links.begin(), links.end(),
                               [&](const TLink& l) { return l.Directory == logDirectory; });
      if (link == links.end()) {
        links.push_back(
            {&logFileSystem, logDirectory, CommitLinkPath(name, suffix), {recordPath, {}}});
        link = links.end() - 1;
      }
      link->Link.Entries.push_back({fileName, tag});
    } else {
      places.push_back(TPlace::pAlone);
    }
  }
  // 2. The links, durable before the decision names their logs.
  for (TLink& link : links) {
    if (const int16_t status = first.StatusOf([&] {
          WriteCommitLink(*link.FileSystem, link.Path, link.Link);
          link.Written = true;
        });
        status < 0)
      return rollBackAll(status);
  }
  // 3. The decision.
  if (const int16_t status =
          first.StatusOf([&] { WriteCommitRecordAt(fileSystem, record, entries); });
      status < 0)
    return rollBackAll(status);
  // 4. Committed: the logs elsewhere go first, then those beside the record,
  // then the links and the record. Whatever fails from here on leaves a log
  // that the record names (through its link), which the next open only
  // removes; the record and links then stay for it.
  bool removed = true;
  int16_t result = 0;
  for (const TPlace pass : {TPlace::pLinked, TPlace::pAlone, TPlace::pFirst}) {
    for (size_t i = 0; i < written.size(); ++i) {
      if (places[i] != pass) continue;
      TZrvTableRedoLog& log = *written[i];
      const std::string name = log.LogFileName();
      TqvFileSystem& logFileSystem = *log.Table()->GetFileSystem(0);
      const TZrvTableRedoLog::TDiscard discarded = log.Discard();
      removed = discarded == TZrvTableRedoLog::TDiscard::dGone && removed;
      if (pass == TPlace::pFirst) continue;
      if (!logFileSystem.SyncDirectory(name)) removed = false;
      // A log that no record reaches and that could be neither deleted nor
      // made unusable would be rolled back by the next open: the commit is
      // not whole, which the caller hears.
      if (pass == TPlace::pAlone && discarded == TZrvTableRedoLog::TDiscard::dUsable && result == 0)
        result = first.RecordError(kZrvErrWrite, Utf8ToWide(name));
    }
  }
  // A log whose removal is lost in a machine crash is harmless while the
  // record stands; the record goes only once the removals are durable.
  if (removed && fileSystem.SyncDirectory(firstLog)) {
    for (const TLink& link : links)
      link.FileSystem->DeleteFile(link.Path);
    fileSystem.DeleteFile(record);
  }
  for (TZrvTableRedoLog* log : written)
    log->Committed();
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

// The log is written and synced before any page of the table reaches its
// files, with or without "flush on write" (invariant 1 of the log): a flush
// inside a transaction happens only at commit (which syncs the log anyway),
// when the cache must write back, for a delete that moves a row, and when
// the data file is cut short. A table whose rollback could neither write
// its log nor finish holds changes that no log file describes: it writes
// nothing more until it is opened again.
void TZrvTableRedoLog::BeforeFlush(bool) {
  if (FWithheld) ZrvRaiseW(kZrvErrWrite, Utf8ToWide(*FWithheld));
  if (FLog) {
    if (FLog->SyncPending()) FLog->Sync();
  } else if (FTable && FTable->IsOpen() && TZrvRedoLog::AnyLive()) {
    // The files are shared with the other sessions of the process: a
    // transaction of another one may have pages of this table cached.
    const std::string path = FTable->GetFileName();
    TZrvRedoLog::SyncLive(*FTable->GetFileSystem(0), path, IsRelationTableName(path));
  }
}

void TZrvTableRedoLog::UndoInterrupted(TZrvTable& table) {
  FTable = &table;
  // Opened again since: the close dropped the withheld changes (its flush
  // failed, so the data file's cached pages were discarded).
  if (FWithheldClosed) {
    FWithheld.reset();
    FWithheldClosed = false;
  }
  // A log of this very part is a live transaction's.
  if (FLog) return;
  const bool readOnly = table.IsReadOnly();
  TqvFileSystem& fileSystem = *table.GetFileSystem(0);
  std::unique_ptr<TZrvRedoLog> log = NewLog(table);
  switch (log->OpenLog(readOnly)) {
  case TZrvLogOpen::loMissing:
    // A commit record whose logs are all gone (its writer died before it
    // deleted the record) is removed by the next writer that comes by.
    if (!readOnly) RemoveStaleCommitRecords(fileSystem, log->FileName());
    return;
  case TZrvLogOpen::loInUse:
    return;
  case TZrvLogOpen::loNotALog:
    // A committed log whose deletion did not happen.
    if (!readOnly && log->DeleteLog()) RemoveStaleCommitRecords(fileSystem, log->FileName());
    return;
  case TZrvLogOpen::loDamaged:
  case TZrvLogOpen::loFailed:
    ZrvRaiseW(kZrvErrRead, Utf8ToWide(log->FileName()));
  case TZrvLogOpen::loOpened:
    break;
  }
  // A log that a commit record names with its tag belongs to a committed
  // transaction: the files hold it already, the log is only removed.
  TZrvCommitTag tag{};
  if (log->ReadCommitTag(tag)) {
    std::string record;
    switch (FindCommitRecord(fileSystem, log->FileName(), tag, record)) {
    case TZrvCommitFind::cfNamed:
      if (readOnly) return;
      // The record is durable before the log goes (a process killed right
      // after renaming it into place may have left it in the cache alone):
      // every other log of the transaction asks the same record.
      if (!fileSystem.SyncDirectory(record)) ZrvRaiseW(kZrvErrWrite, Utf8ToWide(record));
      if (!log->DeleteLog()) ZrvRaiseW(kZrvErrWrite, Utf8ToWide(log->FileName()));
      fileSystem.SyncDirectory(log->FileName());
      // With the link that led here, the record in another directory goes
      // once it decides nothing more.
      RemoveStaleCommitRecords(fileSystem, log->FileName());
      return;
    case TZrvCommitFind::cfDamaged:
      // Never a guess: the damaged record may be the one that decides.
      ZrvRaiseW(kZrvErrRead, Utf8ToWide(record));
    case TZrvCommitFind::cfNotNamed:
      break;
    }
  }
  // Undoing needs write access; a read-only open would show the half-done
  // transaction, so it is refused until a writer has rolled it back.
  if (readOnly) ZrvRaiseW(kZrvErrNoWriteAccess, Utf8ToWide(log->FileName()));
  {
    TFlagScope replaying(FReplaying, true);
    table.RollBackLog(*log);
  }
  RemoveStaleCommitRecords(fileSystem, log->FileName());
}

void TZrvTableRedoLog::Closing(TZrvTable& table) noexcept {
  // The transaction cannot reach a closed table any more: its changes are
  // given back now (a failure keeps the log for the next open).
  if (FLog && FTable == &table) RollBack();
  // A withheld table's close fails to flush and drops the data file's
  // cached pages: the next open starts clean.
  if (FWithheld) FWithheldClosed = true;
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

const std::string& TZrvTableRedoLog::LogFileName() const {
  return FLog->FileName();
}

int16_t TZrvTableRedoLog::Prepare(const TZrvCommitTag& tag) {
  TZrvTable& table = *FTable;
  return table.StatusOf([&] {
    FLog->AppendCommitTag(tag);
    table.PrepareCommit(*FLog);
  });
}

TZrvTableRedoLog::TDiscard TZrvTableRedoLog::Discard() noexcept {
  try {
    return FLog->Discard() ? TDiscard::dGone : TDiscard::dUnusable;
  } catch (...) {
    return TDiscard::dUsable;
  }
}

void TZrvTableRedoLog::Committed() noexcept {
  FLog.reset();
  FTable->CommittedLog();
  Finish();
}

int16_t TZrvTableRedoLog::RollBack() {
  if (!FLog || FTable == nullptr) {
    Finish();
    return 0;
  }
  TZrvTable& table = *FTable;
  int16_t status = 0;
  // The buffered groups go to the file first, so that the undo can write
  // step by step as ever; should that fail, they are undone from memory
  // (RollBackLog).
  try {
    FLog->WriteBuffered();
  } catch (const EZrvEngine&) {
  }
  {
    TFlagScope replaying(FReplaying, true);
    status = table.StatusOf([&] { table.RollBackLog(*FLog); });
  }
  if (status < 0 && FLog->Buffered() > 0) FWithheld = FLog->FileName();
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
  // next open knows to rebuild them. It stays while the table is open, so
  // it is synced once, not at every commit.
  if (FMark >= 0 && !FMarkDurable) {
    if (!FFileSystem.FileSync(FMark) || !FFileSystem.SyncDirectory(ChangeMarkName(FPath)))
      ZrvRaiseW(kZrvErrWrite, Utf8ToWide(ChangeMarkName(FPath)));
    FMarkDurable = true;
  }
  // The parts go back to the table's own setting (not the one of this
  // scope: they would sync at every later flush).
  const bool syncOnFlush = FSyncOnFlush;
  int16_t status = 0;
  {
    TFlagScope sync(FSyncOnFlush, true);
    FParts.LargeObjects->SetSyncOnFlush(true);
    FParts.Indexes->SetSyncOnFlush(true);
    status = FlushFiles();
  }
  FParts.LargeObjects->SetSyncOnFlush(syncOnFlush);
  FParts.Indexes->SetSyncOnFlush(syncOnFlush);
  // Recorded by FlushFiles already; raised again for the caller.
  CheckStatus(status);
}

void TZrvTable::PrepareCommit(TZrvRedoLog& log) {
  // The log holds every change before the files are synced.
  log.Sync();
  SyncFiles();
}

void TZrvTable::CommittedLog() noexcept {
  FreeDeferredChains();
}

void TZrvTable::CommitLog(TZrvRedoLog& log) {
  // The order makes a crash at any point end as all or nothing: the log
  // holds every change before the files are synced; its deletion, durable
  // once the directory is synced, is the decision.
  PrepareCommit(log);
  // From here the transaction is committed (a log that survives is found
  // without its magic): a directory that fails to sync cannot take it back,
  // so the commit stands; only a machine crash could still undo it then.
  log.Discard();
  FFileSystem.SyncDirectory(log.FileName());
  FreeDeferredChains();
}

void TZrvTable::BeforeCuttingData() {
  // While unwritten entries are undone the file keeps its pages instead.
  if (!FHoldWrites) FParts.RedoLog->BeforeFlush(true);
}

// Entries of a live log that never reached its file (the log could not be
// written) are undone in the cache alone: their changes are in no file,
// and what a flush would write now is described by no log file. Once the
// undo reaches the entries of the file, the cache holds the state they
// describe and the undo writes step by step again.
void TZrvTable::RollBackLog(TZrvRedoLog& log) {
  TFlagScope checks(FIntegrityChecks, false);
  TFlagScope replaying(FReplaying, true);
  TFlagScope holding(FHoldWrites, false);
  struct TKeepPages {
    TZrvDataFile1& File;
    ~TKeepPages() { File.SetKeepPages(false); }
  } keepPages{*FData};
  while (log.ReadPrevious()) {
    FHoldWrites = log.EntryUnwritten();
    FData->SetKeepPages(FHoldWrites);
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
  FHoldWrites = false;
  FData->SetKeepPages(false);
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
