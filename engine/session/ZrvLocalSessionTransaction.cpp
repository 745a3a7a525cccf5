/*
 * Starts and ends the session's single transaction. After an end that leaves no transaction
 * running, relations marked to close afterwards are closed if nobody uses them, and links are
 * rebuilt. WrittenInTransaction checks whether a table has a redo log in the running transaction.
 */
#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/session/ZrvLocalSession.h"

namespace zarvo {

int16_t TZrvLocalSession::StartTransaction() {
  CheckInitialised();
  if (!FTransaction->Start()) {
    FServices->RecordError(kZrvErrTransactionRunning, std::u16string_view());
    return -kZrvErrTransactionRunning;
  }
  return 0;
}

int16_t TZrvLocalSession::EndTransaction(bool commit) {
  CheckInitialised();
  TqvCriticalSectionGuard guard(FLock);
  const int16_t status = FTransaction->End(commit);
  if (FTransaction->Running()) return status; // -170: nothing changed
  bool closed = false;
  for (int number = 1; number <= kMaxRelation; ++number) {
    if (!FCloseAfterTransaction.test(size_t(number))) continue;
    // The mark is cleared even when the relation is still in use, so it will not be closed later.
    FCloseAfterTransaction.reset(size_t(number));
    if (Relation(number) != nullptr && !IsInUse(number)) {
      CloseSlot(number);
      closed = true;
    }
  }
  if (closed) RelinkRelations(1);
  return status;
}

bool TZrvLocalSession::WrittenInTransaction(int number) const noexcept {
  const TZrvTable* table = Table(number);
  if (table == nullptr || !FTransaction->Running()) return false;
  for (const TZrvTableRedoLog* log : FTransaction->Logs())
    if (log->Table() == table) return true;
  return false;
}

} // namespace zarvo
