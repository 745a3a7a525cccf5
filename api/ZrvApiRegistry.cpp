#include "api/ZrvApiRegistry.h"

#include "api/ZrvComposition.h"
#include "engine/ZrvCursor.h"
#include "engine/session/SessionList.h"
#include "engine/session/ZrvLocalSession.h"
#include "storage/ZrvPageManager.h"
#include "util/qvCodePage.h"

namespace zarvo {

// --- calls ---------------------------------------------------------------------------
//
// Which session lock a call holds is known only at run time (the session a
// handle names), so the analysis cannot follow it through these two; the
// rule they keep is simple: a call holds at most one session lock, from
// EnterSession to its end.

TZrvApiCall::~TZrvApiCall() NO_THREAD_SAFETY_ANALYSIS {
  if (FSession != 0) FRegistry.SessionLock(FSession).Leave();
}

TZrvLocalSession* TZrvApiCall::EnterSession(int32_t handle) NO_THREAD_SAFETY_ANALYSIS {
  if (handle < 1 || handle > TZrvApiRegistry::kSessionSlots) return nullptr;
  if (FSession != handle) {
    if (FSession != 0) return nullptr; // one session per call
    FRegistry.SessionLock(handle).Enter();
    FSession = handle;
  }
  return FRegistry.Session(handle);
}

// --- the registry --------------------------------------------------------------------

TZrvApiRegistry& TZrvApiRegistry::Instance() {
  static TZrvApiRegistry registry;
  return registry;
}

TZrvApiRegistry::TZrvApiRegistry() {
  // The page manager, the idle scheduler and the session list are made
  // before the registry is complete, so that they are destroyed after it:
  // the registry's destructor closes its sessions, which still need them.
  TZrvPageManager::Instance();
  TSessionList::Instance();
  FComposition = std::make_unique<TZrvComposition>();
}

TZrvApiRegistry::~TZrvApiRegistry() {
  // The process ends: no other call runs any more.
  for (int32_t handle = 1; handle <= kSessionSlots; ++handle) {
    TZrvApiCall call(*this);
    if (call.EnterSession(handle) == nullptr) continue;
    try {
      CloseSession(handle);
    } catch (...) {
      // Nothing can be reported while the process ends.
    }
  }
  FComposition.reset();
}

// --- sessions ---------------------------------------------------------------------

int32_t TZrvApiRegistry::CreateLocalSession(TZrvApiCall& call) {
  auto owned = std::make_unique<TZrvLocalSession>();
  TZrvLocalSession& session = *owned;
  FComposition->Wire(session);
  const int number = TSessionList::Instance().Add(std::move(owned));
  if (number < 0) return ZRV_ERR_CANNOT_CREATE_SESSION;
  // Not yet in its slot: no other call finds the session before it is made
  // (a call with a stale handle may hold the slot's lock for a moment).
  TqvCriticalSectionGuard lock(SessionLock(number));
  session.Initialise(number);
  session.SetRelationClosedCallback(
      [this, number](int relation) { RelationClosed(number, relation); });
  FSessionSlots[size_t(number)].Data = TSessionData{};
  FSessionSlots[size_t(number)].Data.Language = ZrvApiNewLanguage(number);
  FComposition->WireLanguage(session, FSessionSlots[size_t(number)].Data.Language);
  FSessionSlots[size_t(number)].Session.store(&session, std::memory_order_release);
  call.EnterSession(number);
  return number;
}

TZrvLocalSession* TZrvApiRegistry::Session(int32_t handle) const {
  if (handle < 1 || handle > kSessionSlots) return nullptr;
  return FSessionSlots[size_t(handle)].Session.load(std::memory_order_acquire);
}

TZrvApiRegistry::TSessionData& TZrvApiRegistry::SessionData(int32_t handle) {
  return FSessionSlots.at(size_t(handle)).Data;
}

void TZrvApiRegistry::CloseSession(int32_t handle) {
  CloseSessionCursors(handle);
  if (TZrvLocalSession* session = Session(handle)) {
    session->Services().SetPasswordCallback({});
    session->SetRelationClosedCallback({});
  }
  {
    TqvMutexLock lock(FMutex);
    for (TRelationEntry& entry : FRelations)
      if (entry.Session == handle) entry = TRelationEntry{};
  }
  FSessionSlots[size_t(handle)].Session.store(nullptr, std::memory_order_release);
  // Removing releases the session: its database and relations are closed.
  TSessionList::Instance().Remove(handle);
  FSessionSlots[size_t(handle)].Data = TSessionData{};
}

// --- relations ----------------------------------------------------------------------

int32_t TZrvApiRegistry::RegisterRelation(int session, int number, bool owned) {
  TqvMutexLock lock(FMutex);
  for (size_t i = 0; i < FRelations.size(); ++i) {
    if (FRelations[i].Session == session && FRelations[i].Number == number) {
      ++FRelations[i].Opens;
      return int32_t(i) + 1;
    }
  }
  for (size_t i = 0; i < FRelations.size(); ++i) {
    if (FRelations[i].Session != 0 || FRelations[i].Reserved) continue;
    FRelations[i] = TRelationEntry{session, number, 1, owned};
    return int32_t(i) + 1;
  }
  FRelations.push_back(TRelationEntry{session, number, 1, owned});
  return int32_t(FRelations.size());
}

TZrvApiRegistry::TRelationEntry* TZrvApiRegistry::EnterRelation(TZrvApiCall& call, int32_t handle) {
  const TRelationEntry found = RelationEntryOf(handle);
  if (found.Session == 0 || call.EnterSession(found.Session) == nullptr) return nullptr;
  // Another thread may have closed the handle before the session was
  // entered: then it is invalid, whatever took its place.
  TqvMutexLock lock(FMutex);
  TRelationEntry& entry = FRelations[size_t(handle) - 1];
  return entry.Session == found.Session && entry.Number == found.Number ? &entry : nullptr;
}

TZrvRelation* TZrvApiRegistry::Relation(const TRelationEntry& entry) const {
  TZrvLocalSession* session = Session(entry.Session);
  return session != nullptr ? session->Relation(entry.Number) : nullptr;
}

bool TZrvApiRegistry::IsRelation(int32_t handle) const {
  return RelationEntryOf(handle).Session != 0;
}

TZrvApiRegistry::TRelationEntry TZrvApiRegistry::RelationEntryOf(int32_t handle) const {
  TqvMutexLock lock(FMutex);
  if (handle < 1 || size_t(handle) > FRelations.size()) return {};
  return FRelations[size_t(handle) - 1];
}

int32_t TZrvApiRegistry::RelationHandle(int session, int number) const {
  TqvMutexLock lock(FMutex);
  for (size_t i = 0; i < FRelations.size(); ++i)
    if (FRelations[i].Session == session && FRelations[i].Number == number) return int32_t(i) + 1;
  return 0;
}

bool TZrvApiRegistry::DropRelationOpen(int32_t handle) {
  TqvMutexLock lock(FMutex);
  if (handle < 1 || size_t(handle) > FRelations.size()) return false;
  TRelationEntry& entry = FRelations[size_t(handle) - 1];
  if (entry.Session == 0) return false;
  if (--entry.Opens > 0) return false;
  entry = TRelationEntry{};
  return true;
}

TZrvApiRegistry::TRelationEntry TZrvApiRegistry::ReserveRelation(int32_t handle) {
  TqvMutexLock lock(FMutex);
  if (handle < 1 || size_t(handle) > FRelations.size()) return {};
  FRelations[size_t(handle) - 1].Reserved = true;
  return FRelations[size_t(handle) - 1];
}

bool TZrvApiRegistry::RestoreRelation(int32_t handle, const TRelationEntry& entry) {
  TqvMutexLock lock(FMutex);
  if (handle < 1) return false;
  if (size_t(handle) > FRelations.size()) FRelations.resize(size_t(handle));
  if (FRelations[size_t(handle) - 1].Session != 0) return false;
  FRelations[size_t(handle) - 1] = entry;
  return true;
}

void TZrvApiRegistry::Unreserve(int32_t handle) {
  TqvMutexLock lock(FMutex);
  if (handle >= 1 && size_t(handle) <= FRelations.size())
    FRelations[size_t(handle) - 1].Reserved = false;
}

void TZrvApiRegistry::RelationClosed(int session, int number) noexcept {
  // A cursor never outlives its relation: cursors count as users, so the
  // session closes a relation under one only when the whole session goes,
  // and then the cursors went first. This is the guard for any other path.
  std::deque<TCursorEntry> orphans = TakeCursors([&](const TCursorEntry& cursor, int32_t) {
    return cursor.Session == session && cursor.RelationNumber == number;
  });
  {
    TqvMutexLock lock(FMutex);
    for (TRelationEntry& entry : FRelations) {
      if (entry.Session != session || entry.Number != number) continue;
      const bool reserved = entry.Reserved;
      entry = TRelationEntry{};
      entry.Reserved = reserved;
    }
  }
  // The relation is going: its user count does not matter any more.
  orphans.clear();
}

// --- cursors ----------------------------------------------------------------------------

int32_t TZrvApiRegistry::AddCursor(TCursorEntry entry) {
  TqvMutexLock lock(FMutex);
  for (int32_t handle = 1; handle <= kCursorSlots; ++handle) {
    if (FCursorOwners[size_t(handle)].load(std::memory_order_relaxed) != 0) continue;
    const int owner = entry.Session;
    FCursors[size_t(handle)] = std::move(entry);
    FCursorOwners[size_t(handle)].store(owner, std::memory_order_release);
    return handle;
  }
  return 0;
}

TZrvApiRegistry::TCursorEntry* TZrvApiRegistry::EnterCursor(TZrvApiCall& call, int32_t handle) {
  if (handle < 1 || handle > kCursorSlots) return nullptr;
  const int owner = FCursorOwners[size_t(handle)].load(std::memory_order_acquire);
  if (owner == 0 || call.EnterSession(owner) == nullptr) return nullptr;
  // The slot changes only under its session's lock, which the call holds
  // now: another thread may have closed the cursor before, then the handle
  // is invalid, or that session may have opened another cursor in the slot.
  if (FCursorOwners[size_t(handle)].load(std::memory_order_acquire) != owner) return nullptr;
  return &FCursors[size_t(handle)];
}

bool TZrvApiRegistry::IsCursor(int32_t handle) const {
  if (handle < 1 || handle > kCursorSlots) return false;
  return FCursorOwners[size_t(handle)].load(std::memory_order_acquire) != 0;
}

template <class Match>
std::deque<TZrvApiRegistry::TCursorEntry> TZrvApiRegistry::TakeCursors(Match match) {
  std::deque<TCursorEntry> taken;
  TqvMutexLock lock(FMutex);
  for (int32_t handle = 1; handle <= kCursorSlots; ++handle) {
    if (FCursorOwners[size_t(handle)].load(std::memory_order_relaxed) == 0) continue;
    TCursorEntry& entry = FCursors[size_t(handle)];
    if (!match(entry, handle)) continue;
    FCursorOwners[size_t(handle)].store(0, std::memory_order_release);
    taken.push_back(std::move(entry));
    entry = TCursorEntry{};
  }
  return taken;
}

void TZrvApiRegistry::Release(std::deque<TCursorEntry>& cursors) noexcept {
  for (TCursorEntry& entry : cursors) {
    entry.Cursor.reset();
    if (TZrvLocalSession* owner = Session(entry.Session)) owner->RemoveUser(entry.RelationNumber);
  }
  cursors.clear();
}

bool TZrvApiRegistry::CloseCursor(int32_t handle) noexcept {
  std::deque<TCursorEntry> taken =
      TakeCursors([handle](const TCursorEntry&, int32_t slot) { return slot == handle; });
  if (taken.empty()) return false;
  Release(taken);
  return true;
}

void TZrvApiRegistry::CloseSessionCursors(int session) noexcept {
  std::deque<TCursorEntry> taken = TakeCursors(
      [session](const TCursorEntry& cursor, int32_t) { return cursor.Session == session; });
  Release(taken);
}

bool TZrvApiRegistry::HasCursors(int session, int number) const {
  TqvMutexLock lock(FMutex);
  for (int32_t handle = 1; handle <= kCursorSlots; ++handle) {
    if (FCursorOwners[size_t(handle)].load(std::memory_order_relaxed) != session) continue;
    if (FCursors[size_t(handle)].RelationNumber == number) return true;
  }
  return false;
}

// --- below the interface ---------------------------------------------------------------

TZrvRelation* TZrvApiRegistry::RelationObject(int32_t handle) {
  const TRelationEntry entry = RelationEntryOf(handle);
  return entry.Session != 0 ? Relation(entry) : nullptr;
}

TZrvCursor* TZrvApiRegistry::CursorObject(int32_t handle) {
  if (handle < 1 || handle > kCursorSlots) return nullptr;
  TqvMutexLock lock(FMutex);
  if (FCursorOwners[size_t(handle)].load(std::memory_order_relaxed) == 0) return nullptr;
  return FCursors[size_t(handle)].Cursor.get();
}

// --- the boundary ------------------------------------------------------------------------

int32_t TZrvApiRegistry::Fail(const TZrvApiCall& call, const EZrvEngine& error,
                              int32_t fallback) noexcept {
  try {
    if (TZrvLocalSession* owner = Session(call.Session())) owner->Services().RecordException(error);
  } catch (...) {
    // The code is returned all the same.
  }
  return ZrvApiResult(-int32_t(error.Code()), fallback);
}

int32_t TZrvApiRegistry::Fail(const TZrvApiCall& call, const char* what) noexcept {
  try {
    if (TZrvLocalSession* owner = Session(call.Session()))
      owner->Services().RecordError(kZrvErrException, std::u16string_view(Utf8ToWide(what)));
  } catch (...) {
    // The code is returned all the same.
  }
  return ZRV_ERR_ENGINE_FAILURE;
}

} // namespace zarvo
