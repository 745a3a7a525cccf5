// The C interface: transactions of a session.
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiResults.h"
#include "engine/session/ZrvLocalSession.h"

using namespace zarvo;

namespace {

// Shared by commit and rollback, with `commit` choosing between them. An unknown session gives
// ZRV_ERR_INVALID_SESSION before the engine is reached, and the engine's status goes through
// ZrvApiResult with ZRV_ERR_TRANSACTION.
int32_t EndTransaction(ZrvSession session, bool commit) {
  return ZrvApi().Guard(ZRV_ERR_TRANSACTION, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = in.EnterSession(session);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    return ZrvApiResult(owner->EndTransaction(commit), ZRV_ERR_TRANSACTION);
  });
}

} // namespace

extern "C" {

// Follows the same steps as EndTransaction, calling StartTransaction on the entered session.
ZRV_API int32_t ZrvStartTransaction(ZrvSession session) {
  return ZrvApi().Guard(ZRV_ERR_TRANSACTION, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = in.EnterSession(session);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    return ZrvApiResult(owner->StartTransaction(), ZRV_ERR_TRANSACTION);
  });
}

ZRV_API int32_t ZrvCommitTransaction(ZrvSession session) {
  return EndTransaction(session, true);
}

// Passes false so that the session discards the transaction's changes.
ZRV_API int32_t ZrvRollbackTransaction(ZrvSession session) {
  return EndTransaction(session, false);
}

} // extern "C"
