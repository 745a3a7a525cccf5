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
  if (!FTransaction->Running()) return 0;
  // A written table still in use by an operation of the session: its write
  // access is held once by the transaction, anything beyond that (and any
  // read access) belongs to someone else.
  for (TZrvTableRedoLog* log : FTransaction->Logs()) {
    TZrvTable* table = log->Table();
    if (table == nullptr || !table->IsOpen()) continue;
    if (table->GetReadLockDepth() > 0 || table->GetWriteLockDepth() > 1) {
      FServices->RecordError(kZrvErrTableHasLocks, table->GetTableName());
      return -kZrvErrTableHasLocks;
    }
  }
  TqvCriticalSectionGuard guard(FLock);
  return FTransaction->End(commit);
}

} // namespace zarvo
