// Transactions of a session: one at a time over all its tables.
//
// TZrvTransaction is the session's transaction (shared by the redo-log part
// of each of its tables); TZrvTableRedoLog is that part, the IZrvRedoLog of
// one table (engine/ZrvTableParts.h). A table's log file
// (engine/lock/ZrvRedoLog.h) is created at the table's first write access
// inside the transaction; the table then keeps its write lock until the
// transaction ends.
//
// Ending (TZrvTransaction::End):
//  - commit, table by table: the log is synced, the table's files are
//    written and synced, the log is made unusable (its magic zeroed and
//    synced) and deleted, the directory synced, and the chains the changes
//    gave up are freed. Every table is tried; the first failure is the
//    result. A table whose commit failed keeps its log, which the next open
//    rolls back: its changes are lost, never half kept.
//  - rollback, table by table: the log is undone newest entry first and
//    deleted. A step that fails keeps the log (the next open retries); every
//    other table is still rolled back; the first failure is the result.
//
// Recovery: a table that opens with write rights finds a log nobody holds
// (the one-writer guard, later the lock file, rules out a live owner) and
// rolls it back before anything else sees the table. A log whose magic is
// zeroed was committed: it is deleted.
//
// Thread-safety: as the session (one client thread at a time).
#pragma once

#include "engine/ZrvTableParts.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zarvo {

class TZrvRedoLog;
class TZrvTableRedoLog;

class TZrvTransaction {
public:
  bool Running() const noexcept { return FRunning; }
  // False when one runs already (error 183 for the caller).
  bool Start() noexcept;
  // The tables written in the transaction (their parts), oldest first.
  const std::vector<TZrvTableRedoLog*>& Logs() const noexcept { return FLogs; }
  // Ends the transaction (see the file comment): 0 or the first failure's
  // negated code (recorded by the table). Nothing without a transaction.
  // -170 ("There are locks on table", recorded with the table's name) while
  // a written table is still read, or written beyond the hold of the
  // transaction: the transaction keeps running and nothing changes.
  int16_t End(bool commit);

  void Enlist(TZrvTableRedoLog& log);
  void Delist(TZrvTableRedoLog& log) noexcept;

private:
  bool FRunning = false;
  std::vector<TZrvTableRedoLog*> FLogs;
};

class TZrvTableRedoLog final : public IZrvRedoLog {
public:
  explicit TZrvTableRedoLog(std::shared_ptr<TZrvTransaction> transaction);
  ~TZrvTableRedoLog() override;

  bool TransactionActive() const override;
  void Start(TZrvTable& table) override;
  void LogInsert(int32_t record) override;
  void LogChange(int32_t record, const uint8_t* previous,
                 const TZrvLargeObjectList& previousValues) override;
  void LogDelete(int32_t record, const uint8_t* deleted,
                 const TZrvLargeObjectList& deletedValues) override;
  void BeforeFlush(bool sync) override;
  void UndoInterrupted(TZrvTable& table) override;
  void Closing(TZrvTable& table) noexcept override;
  TZrvTransaction* Transaction() const override { return FTransaction.get(); }

  TZrvTable* Table() const noexcept { return FTable; }
  // Ending the transaction for this table: 0 or the negated code (recorded).
  int16_t Commit();
  int16_t RollBack();

private:
  std::unique_ptr<TZrvRedoLog> NewLog(TZrvTable& table) const;
  TZrvRedoLog& Log();
  void Finish() noexcept;

  std::shared_ptr<TZrvTransaction> FTransaction;
  TZrvTable* FTable = nullptr;
  std::unique_ptr<TZrvRedoLog> FLog;
  bool FReplaying = false;
};

std::unique_ptr<IZrvRedoLog> NewTableRedoLog(std::shared_ptr<TZrvTransaction> transaction);

} // namespace zarvo
