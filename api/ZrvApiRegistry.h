// TZrvApiRegistry: the process-wide handle registries of the C interface
// (include/zarvo/zarvo.h) and the one boundary helper every entry point
// runs its work through.
//
// Handles.
//   Session    the session's number in the session list (TSessionList),
//              1..100. The registry keeps what the interface adds to a
//              session: its lock, its password callback and the settings it
//              only stores.
//   Relation   an index into the relation list, from 1: (session, the
//              session's relation number, the relation). Opening a table
//              registers it; a table opened again through the interface
//              gets its handle back with one more open to close. The entry
//              leaves the list when the session frees the relation's slot,
//              by whatever path (the session's relation-closed callback).
//   Cursor     one of 255 slots, 1..255, each empty or owning a TZrvCursor.
//              A cursor counts as a user of its relation in the session, so
//              the session does not close a relation under it.
//   Statement  none can be made until the SQL engine exists: every
//              statement handle is invalid.
//
// Start-up: Instance() builds the registry once per process (the cursor
// table cleared, the relation list empty) and with it the composition root
// (api/ZrvComposition.h), which wires the engine's seams.
//
// The boundary. Guard(fallback, body) runs `body(call)` and lets nothing
// escape. Through `call` (TZrvApiCall) the body enters the session it works
// in as soon as it knows it — by a session, relation or cursor handle — and
// gets the object only then; an EZrvEngine is recorded in that session (when
// there is one) and its code mapped (ZrvApiResult with `fallback`); any other
// exception is recorded as engine error 123 with its message and gives -102.
// Every entry point of the interface is one Guard.
//
// Thread-safety. Each session has its own lock, held from the moment a call
// enters the session until the call returns: calls in one session are
// serialised, calls in different sessions run side by side. The lock is
// re-entrant because a callback the engine makes during a call (the password
// callback, later progress callbacks) may call the interface again on its own
// thread. The registry's tables have a short plain mutex of their own, held
// only to look up, add or remove a handle and never while calling into a
// session. A handle's entry is changed only by a call holding the lock of the
// entry's session, so an entry found after entering its session stays valid
// until the call returns. Lock order: engine/session/ZrvLockOrder.h.
#pragma once

#include "api/ZrvApiResults.h"
#include "engine/ZrvErrors.h"
#include "util/qvCriticalSection.h"
#include "util/qvMutex.h"
#include "zarvo/zarvo.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>

namespace zarvo {

class TZrvComposition;
class TZrvCursor;
class TZrvLocalSession;
class TZrvRelation;
class TZrvApiRegistry;
class TZrvZplSession;

// One interface call: the session it has entered, whose lock it holds until
// it ends. A call enters at most one session; a handle of another session is
// answered as invalid (no call of the interface works in two sessions).
class TZrvApiCall {
public:
  explicit TZrvApiCall(TZrvApiRegistry& registry) noexcept : FRegistry(registry) {}
  ~TZrvApiCall();
  TZrvApiCall(const TZrvApiCall&) = delete;
  TZrvApiCall& operator=(const TZrvApiCall&) = delete;

  // Enters session `handle` (waiting while another thread's call works in
  // it): the session, or null when the handle names none.
  TZrvLocalSession* EnterSession(int32_t handle);
  // The session entered, 0 when none.
  int32_t Session() const noexcept { return FSession; }

private:
  friend class TZrvApiRegistry;
  TZrvApiRegistry& FRegistry;
  int32_t FSession = 0;
};

// The native-language state of new session `handle`, its routine services
// wired to the interface (api/ZrvApiExpressions.cpp).
std::shared_ptr<TZrvZplSession> ZrvApiNewLanguage(int32_t handle);

class TZrvApiRegistry {
public:
  static constexpr int kCursorSlots = ZRV_MAX_CURSORS;
  static constexpr int kSessionSlots = 100;

  // What the interface keeps per session beside the session itself; used
  // by calls that entered the session.
  struct TSessionData {
    ZrvPasswordCallback PasswordCallback = nullptr;
    void* PasswordUserData = nullptr;
    int32_t Option = 0; // ZrvSetSessionOption: kept, no effect on the engine
    std::string Extra;  // the further setting text of ZrvSetSessionInfo
    // The native language's procedures, external functions and variables of
    // the session's evaluations and filters; made with the session.
    std::shared_ptr<TZrvZplSession> Language;
  };
  struct TRelationEntry {
    int Session = 0; // 0: the entry is free
    int Number = 0;  // the session's relation number
    int Opens = 0;   // ZrvOpenTable calls not yet closed
    // The interface opened the relation: closing the last open closes it.
    // A relation the session had open already (a catalogue, a table of a
    // managed database) stays open when its handle goes.
    bool Owned = true;
    // Kept for its session while it is closed and opened again: no other
    // relation gets the handle meanwhile.
    bool Reserved = false;
  };
  // Each entry on cache lines of its own: the calls of one cursor write
  // its entry (BeforeFirst) while other threads read their neighbours.
  struct alignas(64) TCursorEntry {
    std::unique_ptr<TZrvCursor> Cursor;
    int Session = 0;
    int Relation = 0; // relation handle, 0 when the cursor came another way
    int RelationNumber = 0;
    // Positioned before the first record of the view (the accessor itself
    // knows only after the end).
    bool BeforeFirst = true;
  };

  // The registry of the process, built on first use.
  static TZrvApiRegistry& Instance();

  TZrvApiRegistry();
  ~TZrvApiRegistry();
  TZrvApiRegistry(const TZrvApiRegistry&) = delete;
  TZrvApiRegistry& operator=(const TZrvApiRegistry&) = delete;

  TZrvComposition& Composition() noexcept { return *FComposition; }

  // --- sessions ----------------------------------------------------------------
  // Creates a local session and enters it in `call`: its handle, or -53 when
  // the list is full.
  int32_t CreateLocalSession(TZrvApiCall& call);
  // The local session of `handle`, or null. The object may be used only by a
  // call that entered it.
  TZrvLocalSession* Session(int32_t handle) const EXCLUDES(FMutex);
  // Requires a call that entered session `handle`.
  TSessionData& SessionData(int32_t handle);
  // Closes the session's cursors, forgets its relation handles and removes
  // it from the session list. Requires a call that entered it.
  void CloseSession(int32_t handle);

  // --- relations -----------------------------------------------------------------
  // The handle of relation `number` of `session`: an existing entry gets one
  // more open, else a new entry (the first free one) with one open; `owned`
  // as in TRelationEntry.
  int32_t RegisterRelation(int session, int number, bool owned = true) EXCLUDES(FMutex);
  // Enters the session of relation `handle` in `call` and returns its entry,
  // or null when the handle is invalid.
  TRelationEntry* EnterRelation(TZrvApiCall& call, int32_t handle);
  // The relation of an entered entry (borrowed), or null.
  TZrvRelation* Relation(const TRelationEntry& entry) const;
  // Whether `handle` names a relation (it may be gone by the time the answer
  // is used: only for answering "invalid handle" first).
  bool IsRelation(int32_t handle) const EXCLUDES(FMutex);
  // The handle of relation `number` of `session`, 0 when none.
  int32_t RelationHandle(int session, int number) const EXCLUDES(FMutex);
  // A copy of the entry of `handle` (Session 0 when free).
  TRelationEntry RelationEntryOf(int32_t handle) const EXCLUDES(FMutex);
  // One ZrvCloseTable of `handle`: the entry's open count goes down and the
  // entry is freed at the last. True when it was the last.
  bool DropRelationOpen(int32_t handle) EXCLUDES(FMutex);
  // A rename closes a table and opens it again: ReserveRelation keeps
  // `handle` from other relations meanwhile (and returns its entry),
  // RestoreRelation puts the entry back when the handle is free (false when
  // it is taken), Unreserve ends the reservation.
  TRelationEntry ReserveRelation(int32_t handle) EXCLUDES(FMutex);
  bool RestoreRelation(int32_t handle, const TRelationEntry& entry) EXCLUDES(FMutex);
  void Unreserve(int32_t handle) EXCLUDES(FMutex);
  // The session freed the slot of relation `number`.
  void RelationClosed(int session, int number) noexcept EXCLUDES(FMutex);

  // --- cursors -------------------------------------------------------------------
  // Puts `entry` into the first free slot: its handle, or 0 when all are
  // taken.
  int32_t AddCursor(TCursorEntry entry) EXCLUDES(FMutex);
  // Enters the session of cursor `handle` in `call` and returns its entry,
  // or null when the handle holds no cursor.
  TCursorEntry* EnterCursor(TZrvApiCall& call, int32_t handle);
  bool IsCursor(int32_t handle) const EXCLUDES(FMutex);
  // Frees the cursor (the relation's user count goes down). False when the
  // slot is empty. Requires a call that entered the cursor's session.
  bool CloseCursor(int32_t handle) noexcept EXCLUDES(FMutex);
  void CloseSessionCursors(int session) noexcept EXCLUDES(FMutex);
  // Whether a cursor is open on relation `number` of `session`.
  bool HasCursors(int session, int number) const EXCLUDES(FMutex);

  // --- below the interface -------------------------------------------------------
  // The objects behind a relation or cursor handle (null when invalid),
  // without entering their session: for tests and benchmarks that reach
  // below the interface while no other thread works in that session.
  TZrvRelation* RelationObject(int32_t handle) EXCLUDES(FMutex);
  TZrvCursor* CursorObject(int32_t handle) EXCLUDES(FMutex);

  // --- the boundary ---------------------------------------------------------------
  template <class Body> int32_t Guard(int32_t fallback, Body&& body) noexcept;

  // Records a caught exception in the session `call` entered (when there is
  // one) and returns the interface code for it.
  int32_t Fail(const TZrvApiCall& call, const EZrvEngine& error, int32_t fallback) noexcept;
  int32_t Fail(const TZrvApiCall& call, const char* what) noexcept;

private:
  friend class TZrvApiCall;
  // Aligned like TCursorEntry: sessions on different threads lock their
  // slots without sharing a cache line.
  struct alignas(64) TSessionSlot {
    // The session's lock (re-entrant: see the file comment).
    TqvCriticalSection Lock;
    // The session while its handle is valid: set when it is made, cleared
    // when it closes (both with Lock held); read without a lock to tell a
    // valid handle, used only by a call holding Lock.
    std::atomic<TZrvLocalSession*> Session{nullptr};
    TSessionData Data;
  };
  TqvCriticalSection& SessionLock(int32_t handle) { return FSessionSlots[size_t(handle)].Lock; }
  // Moves the cursors matching `match` out of their slots (under the
  // registry's mutex); they are freed by the caller, outside it.
  template <class Match> std::deque<TCursorEntry> TakeCursors(Match match) EXCLUDES(FMutex);
  void Release(std::deque<TCursorEntry>& cursors) noexcept;

  // Slot 0 unused; a slot's lock outlives every session that uses it.
  std::array<TSessionSlot, kSessionSlots + 1> FSessionSlots;
  mutable TqvMutex FMutex;
  // A deque keeps its elements in place as it grows: an entered entry stays
  // where it is while other sessions add theirs.
  std::deque<TRelationEntry> FRelations GUARDED_BY(FMutex);
  // Cursor slots. A slot is filled and emptied with the registry's mutex
  // held by a call that holds the lock of the slot's session, and read with
  // either; its owner (the session, 0 while free) is also kept apart,
  // atomically, so that a call finds the session to enter without the
  // mutex (the hot path of every cursor call).
  std::array<TCursorEntry, kCursorSlots + 1> FCursors;
  std::array<std::atomic<int>, kCursorSlots + 1> FCursorOwners{};
  std::unique_ptr<TZrvComposition> FComposition;
};

template <class Body> int32_t TZrvApiRegistry::Guard(int32_t fallback, Body&& body) noexcept {
  TZrvApiCall call(*this);
  try {
    return body(call);
  } catch (const EZrvEngine& error) {
    return Fail(call, error, fallback);
  } catch (const std::exception& error) {
    return Fail(call, error.what());
  } catch (...) {
    return Fail(call, "unknown exception");
  }
}

// The registry of the process; every entry point starts here.
inline TZrvApiRegistry& ZrvApi() {
  return TZrvApiRegistry::Instance();
}

} // namespace zarvo
