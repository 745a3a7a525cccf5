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
//  - commit of a transaction that wrote one table: the log is synced, the
//    table's files are written and synced, the log is deleted (its magic
//    zeroed first, unsynced, for anyone who opens it meanwhile) and the
//    directory synced: the deletion is the decision. Then the chains the
//    changes gave up are freed.
//  - commit over several tables: every log gets a commit tag and is synced,
//    every table's files are written and synced; then each other directory
//    holding logs gets a link to the deciding record, and the deciding
//    record naming every log with its tag is made durable (the decision,
//    one file for the whole transaction wherever its tables lie; see
//    engine/lock/ZrvCommitRecord.h); then the logs elsewhere are deleted,
//    then those beside the record, the directories synced, and the links
//    and the record deleted. A failure before the decision rolls every
//    table back and is the result; after it the commit stands (a log left
//    over is only removed by the next open of its table, whichever
//    directory is opened first).
//  - rollback, table by table: the log is undone newest entry first and
//    deleted. A step that fails keeps the log (the next open retries); every
//    other table is still rolled back; the first failure is the result.
//
// Recovery: a table that opens finds a log nobody holds (the one-writer
// guard, later the lock file, rules out a live owner). A log without magic
// was committed: it is deleted. A log that a commit record names with its
// tag, beside it or through a link, was committed: it is deleted. Any other
// log is rolled back before anything else sees the table; a read-only open cannot roll back and
// fails with error 115 naming the log instead (it would show half a
// transaction).
//
// Write-back inside a transaction: changes stay in the page cache until
// commit, or until the cache writes them back through the table's ordinary
// flush (which syncs the log first where the files are synced). A delete
// that moves the last row into the gap is the exception: it is written at
// once, with the move named in the change mark, because undoing the change
// of the gap frees the chains of the row stored there, which must never be
// a copy whose original still stands at the end of the file (a reopen
// completes a named move before it undoes anything). Rollback
// needs no more than that from the files after a crash: the record count
// in the header is written after the records, so the files show the count
// of some flush together with records of that flush or later; undo checks
// each entry by that count alone (an insertion of n undone only when n is
// the last record, a deletion only when n is one beyond it, a change
// whenever n exists), and every undo step writes whole images, so walking
// the log back from any such state arrives at the state before the
// transaction. Memo and blob chains are never written into once freed
// (frees wait for the log to go), and indexes are rebuilt after a crash.
//
// Thread-safety: as the session (one client thread at a time).
#pragma once

#include "engine/ZrvTableParts.h"
#include "engine/lock/ZrvCommitRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
  int16_t CommitAll(const std::vector<TZrvTableRedoLog*>& logs);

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
  // Whether the table has a log in the transaction.
  bool Written() const noexcept { return FLog != nullptr && FTable != nullptr; }
  const std::string& LogFileName() const;
  // Commit over several tables (TZrvTransaction::CommitAll): step 1 for
  // this table (0 or the negated code, recorded); removal of the log once
  // the transaction is decided; the end of the table's part.
  int16_t Prepare(const TZrvCommitTag& tag);
  enum class TDiscard : uint8_t {
    dGone,     // deleted
    dUnusable, // still there, its magic zeroed and synced: never rolled back
    dUsable,   // still there and whole: the next open would roll it back
  };
  TDiscard Discard() noexcept;
  void Committed() noexcept;

private:
  std::unique_ptr<TZrvRedoLog> NewLog(TZrvTable& table) const;
  TZrvRedoLog& Log();
  void Finish() noexcept;

  std::shared_ptr<TZrvTransaction> FTransaction;
  TZrvTable* FTable = nullptr;
  std::unique_ptr<TZrvRedoLog> FLog;
  bool FReplaying = false;
  // Set when a rollback failed while entries of its log were in memory
  // alone (the log file named here): the table writes nothing more.
  std::optional<std::string> FWithheld;
  bool FWithheldClosed = false; // the table closed since
};

std::unique_ptr<IZrvRedoLog> NewTableRedoLog(std::shared_ptr<TZrvTransaction> transaction);

} // namespace zarvo
