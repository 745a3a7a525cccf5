/*
 * Holds the C interface's process-wide tables: settings per session number, relation handles
 * mapped to (session, relation number), and a fixed array of cursor slots that own their cursors.
 * Sessions themselves live in the session list; the registry reaches them by number and casts them
 * to the local session type, so a number whose session has gone resolves to null. Entries are
 * cleared when a session reports a relation closed, when a cursor or session is closed, and at
 * destruction, where cursors go before sessions because closing a cursor tells its session it has
 * one user fewer.
 */
#include "engine/session/ZrvApiRegistry.h"

#include "engine/ZrvCursor.h"
#include "engine/session/SessionList.h"
#include "engine/session/ZrvLocalSession.h"
#include "storage/ZrvPageManager.h"
#include "util/qvCodePage.h"

namespace zarvo {

TZrvApiRegistry& TZrvApiRegistry::Instance() {
  static TZrvApiRegistry registry;
  return registry;
}

TZrvApiRegistry::TZrvApiRegistry() {
  // The page manager and the session list are made before the registry is
  // complete, so that they are destroyed after it: the registry's destructor
  // closes its sessions, which still need both.
  TZrvPageManager::Instance();
  TSessionList::Instance();
}

TZrvApiRegistry::~TZrvApiRegistry() {
  std::lock_guard<std::recursive_mutex> lock(FMutex);
  // Cursors are closed before sessions because CloseCursor calls RemoveUser on the cursor's
  // session, which must still exist.
  for (int32_t handle = 1; handle <= kCursorSlots; ++handle)
    CloseCursor(handle);
  // Handles run to 100, the last index of FSessionData. A failure while closing one session does
  // not stop the others from closing.
  for (int32_t handle = 1; handle < int32_t(FSessionData.size()); ++handle) {
    if (Session(handle) == nullptr) continue;
    try {
      CloseSession(handle);
    } catch (...) {
      // Nothing can be reported while the process ends.
    }
  }
}

// --- sessions ---------------------------------------------------------------------

int32_t TZrvApiRegistry::CreateLocalSession() {
  auto owned = std::make_unique<TZrvLocalSession>();
  // A reference is kept before ownership moves into the list. When Add returns -1, the list has
  // already released and freed the session, so the reference is not touched again.
  TZrvLocalSession& session = *owned;
  const int number = TSessionList::Instance().Add(std::move(owned));
  if (number < 0) return ZRV_ERR_CANNOT_CREATE_SESSION;
  // The session learns its number only after Add, which picks the first empty position.
  session.Initialise(number);
  session.SetRelationClosedCallback(
      [this, number](int relation) { RelationClosed(number, relation); });
  // Clears settings left by an earlier session that had the same number.
  FSessionData[size_t(number)] = TSessionData{};
  return number;
}

TZrvLocalSession* TZrvApiRegistry::Session(int32_t handle) const {
  if (handle < 1 || handle >= int32_t(FSessionData.size())) return nullptr;
  // Empty positions, and sessions in the list that are not local, both come back as null.
  return dynamic_cast<TZrvLocalSession*>(TSessionList::Instance().Get(handle));
}

TZrvApiRegistry::TSessionData& TZrvApiRegistry::SessionData(int32_t handle) {
  return FSessionData.at(size_t(handle));
}

void TZrvApiRegistry::CloseSession(int32_t handle) {
  // Cursors go first, while the session still exists to take their RemoveUser calls. Both
  // callbacks are then dropped, so removing the session calls back neither the interface nor
  // RelationClosed.
  CloseSessionCursors(handle);
  if (TZrvLocalSession* session = Session(handle)) {
    session->Services().SetPasswordCallback({});
    session->SetRelationClosedCallback({});
  }
  for (TRelationEntry& entry : FRelations)
    if (entry.Session == handle) entry = TRelationEntry{};
  // Removing releases the session: its database and relations are closed.
  TSessionList::Instance().Remove(handle);
  FSessionData[size_t(handle)] = TSessionData{};
}

// --- relations ----------------------------------------------------------------------

int32_t TZrvApiRegistry::RegisterRelation(int session, int number, bool owned) {
  // Registering a relation that is already held gives back its handle with Opens one higher.
  // Otherwise the first free entry is reused: with entries (1,3), free, (2,5), a new relation gets
  // handle 2. When no entry is free, the list grows.
  if (const int32_t handle = RelationHandle(session, number); handle != 0) {
    ++FRelations[size_t(handle) - 1].Opens;
    return handle;
  }
  for (size_t i = 0; i < FRelations.size(); ++i) {
    if (FRelations[i].Session != 0) continue;
    FRelations[i] = TRelationEntry{session, number, 1, owned};
    return int32_t(i) + 1;
  }
  FRelations.push_back(TRelationEntry{session, number, 1, owned});
  return int32_t(FRelations.size());
}

TZrvApiRegistry::TRelationEntry* TZrvApiRegistry::RelationEntry(int32_t handle) {
  if (handle < 1 || size_t(handle) > FRelations.size()) return nullptr;
  TRelationEntry& entry = FRelations[size_t(handle) - 1];
  // Free entries (Session 0) count as no handle.
  return entry.Session != 0 ? &entry : nullptr;
}

TZrvRelation* TZrvApiRegistry::Relation(int32_t handle) {
  const TRelationEntry* entry = RelationEntry(handle);
  if (entry == nullptr) return nullptr;
  TZrvLocalSession* session = Session(entry->Session);
  return session != nullptr ? session->Relation(entry->Number) : nullptr;
}

TZrvLocalSession* TZrvApiRegistry::RelationSession(int32_t handle) {
  const TRelationEntry* entry = RelationEntry(handle);
  return entry != nullptr ? Session(entry->Session) : nullptr;
}

int32_t TZrvApiRegistry::RelationHandle(int session, int number) const {
  for (size_t i = 0; i < FRelations.size(); ++i)
    if (FRelations[i].Session == session && FRelations[i].Number == number) return int32_t(i) + 1;
  return 0;
}

bool TZrvApiRegistry::RestoreRelation(int32_t handle, const TRelationEntry& entry) {
  if (handle < 1 || RelationEntry(handle) != nullptr) return false;
  // Growing fills the new positions with free entries, so only `handle` becomes taken.
  if (size_t(handle) > FRelations.size()) FRelations.resize(size_t(handle));
  FRelations[size_t(handle) - 1] = entry;
  return true;
}

void TZrvApiRegistry::RelationClosed(int session, int number) noexcept {
  // A cursor never outlives its relation: cursors count as users, so the
  // session closes a relation under one only when the whole session goes,
  // and then the cursors went first. This is the guard for any other path.
  for (int32_t handle = 1; handle <= kCursorSlots; ++handle) {
    // Slots are cleared without RemoveUser, because the relation is already gone; assigning an
    // empty entry destroys the cursor.
    const TCursorEntry& cursor = FCursors[size_t(handle)];
    if (cursor.Cursor && cursor.Session == session && cursor.RelationNumber == number)
      FCursors[size_t(handle)] = TCursorEntry{};
  }
  for (TRelationEntry& entry : FRelations)
    if (entry.Session == session && entry.Number == number) entry = TRelationEntry{};
}

// --- cursors ----------------------------------------------------------------------------

int32_t TZrvApiRegistry::FreeCursorSlot() const {
  // Slot 0 is never handed out, so 0 can mean that every slot is taken.
  for (int32_t handle = 1; handle <= kCursorSlots; ++handle)
    if (!FCursors[size_t(handle)].Cursor) return handle;
  return 0;
}

void TZrvApiRegistry::SetCursor(int32_t handle, TCursorEntry entry) {
  // at throws for handles past the last slot.
  FCursors.at(size_t(handle)) = std::move(entry);
}

TZrvApiRegistry::TCursorEntry* TZrvApiRegistry::Cursor(int32_t handle) {
  if (handle < 1 || handle > kCursorSlots) return nullptr;
  TCursorEntry& entry = FCursors[size_t(handle)];
  return entry.Cursor ? &entry : nullptr;
}

bool TZrvApiRegistry::CloseCursor(int32_t handle) noexcept {
  TCursorEntry* entry = Cursor(handle);
  if (entry == nullptr) return false;
  // The session and relation number are copied first because the entry is cleared next. The cursor
  // is destroyed before RemoveUser, so a relation that RemoveUser closes has no cursor left on it.
  const int session = entry->Session;
  const int number = entry->RelationNumber;
  entry->Cursor.reset();
  *entry = TCursorEntry{};
  if (TZrvLocalSession* owner = Session(session)) owner->RemoveUser(number);
  return true;
}

void TZrvApiRegistry::CloseSessionCursors(int session) noexcept {
  for (int32_t handle = 1; handle <= kCursorSlots; ++handle)
    if (FCursors[size_t(handle)].Cursor && FCursors[size_t(handle)].Session == session)
      CloseCursor(handle);
}

bool TZrvApiRegistry::HasCursors(int session, int number) const {
  for (int32_t handle = 1; handle <= kCursorSlots; ++handle) {
    const TCursorEntry& cursor = FCursors[size_t(handle)];
    if (cursor.Cursor && cursor.Session == session && cursor.RelationNumber == number) return true;
  }
  return false;
}

// --- the boundary ------------------------------------------------------------------------

int32_t TZrvApiRegistry::Fail(int32_t session, const EZrvEngine& error, int32_t fallback) noexcept {
  try {
    // The lock is taken again because Guard's lock is released before its catch runs; the
    // recursive mutex also allows a call made while the lock is held.
    std::lock_guard<std::recursive_mutex> lock(FMutex);
    if (TZrvLocalSession* owner = Session(session)) owner->Services().RecordException(error);
  } catch (...) {
    // The code is returned all the same.
  }
  // The engine code is negated and mapped by ZrvApiResult with the caller's fallback.
  return ZrvApiResult(-int32_t(error.Code()), fallback);
}

int32_t TZrvApiRegistry::Fail(int32_t session, const char* what) noexcept {
  try {
    std::lock_guard<std::recursive_mutex> lock(FMutex);
    // The message is converted from UTF-8 and recorded as an engine exception error.
    if (TZrvLocalSession* owner = Session(session))
      owner->Services().RecordError(kZrvErrException, std::u16string_view(Utf8ToWide(what)));
  } catch (...) {
    // The code is returned all the same.
  }
  return ZRV_ERR_ENGINE_FAILURE;
}

} // namespace zarvo
