/*
 * Wraps the engine's transaction calls for the connected session and keeps FInTransaction in step
 * with them.
 */
#include "client/ZrvDatabase.h"
#include "zarvo/zarvo.h"

namespace zarvo::client {

void TZrvDatabase::StartTransaction() {
  CheckConnected();
  Check(ZrvStartTransaction(FSession), "Starting a transaction");
  FInTransaction = true;
}

void TZrvDatabase::Commit() {
  CheckConnected();
  Check(ZrvCommitTransaction(FSession), "Committing the transaction");
  FInTransaction = false;
}

void TZrvDatabase::Rollback() {
  CheckConnected();
  const int32_t result = ZrvRollbackTransaction(FSession);
  // Whatever could be restored is: the datasets show it.
  if (result != ZRV_ERR_TABLE_LOCKED) {
    FInTransaction = false;
    RefreshDataSets();
  }
  Check(result, "Rolling back the transaction");
}

} // namespace zarvo::client
