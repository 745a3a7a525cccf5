// TZrvApiRegistry: the process-wide handle registries of the C interface
// (include/zarvo/zarvo.h) and the one boundary helper every entry point
// runs its work through.
//
// Handles.
//   Session    the session's number in the session list (TSessionList),
//              1..100. The registry keeps what the interface adds to a
//              session: its password callback and the settings it only
//              stores.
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
// table cleared, the relation list empty).
//
// The boundary. Guard(fallback, body) runs `body(session)` with the
// registry's lock held and lets nothing escape. `body` sets `session` to the
// session it works in as soon as it knows it; an EZrvEngine is recorded in
// that session (when there is one) and its code mapped (ZrvApiResult with
// `fallback`); any other exception is recorded as engine error 123 with its
// message and gives -102. Every entry point of the interface is one Guard.
//
// Thread-safety: the registry's lock is a process-wide re-entrant mutex held
// for the whole of each interface call, so calls from different threads are
// serialised and a callback may call the interface again on its own thread.
#pragma once

#include "engine/ZrvErrors.h"
#include "engine/session/ZrvApiResults.h"
#include "include/zarvo/zarvo.h"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zarvo {

class TZrvCursor;
class TZrvLocalSession;
class TZrvRelation;

class TZrvApiRegistry {
public:
  static constexpr int kCursorSlots = ZRV_MAX_CURSORS;

  // What the interface keeps per session beside the session itself.
  struct TSessionData {
    ZrvPasswordCallback PasswordCallback = nullptr;
    void* PasswordUserData = nullptr;
    int32_t Option = 0; // ZrvSetSessionOption: kept, no effect on the engine
    std::string Extra;  // the further setting text of ZrvSetSessionInfo
  };
  struct TRelationEntry {
    int Session = 0; // 0: the entry is free
    int Number = 0;  // the session's relation number
    int Opens = 0;   // ZrvOpenTable calls not yet closed
    // The interface opened the relation: closing the last open closes it.
    // A relation the session had open already (a catalogue, a table of a
    // managed database) stays open when its handle goes.
    bool Owned = true;
  };
  struct TCursorEntry {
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

  std::recursive_mutex& Mutex() noexcept { return FMutex; }

  // --- sessions ----------------------------------------------------------------
  // Creates a local session: its handle, or -53 when the list is full.
  int32_t CreateLocalSession();
  // The local session of `handle`, or null.
  TZrvLocalSession* Session(int32_t handle) const;
  TSessionData& SessionData(int32_t handle);
  // Closes the session's cursors, forgets its relation handles and removes
  // it from the session list.
  void CloseSession(int32_t handle);

  // --- relations -----------------------------------------------------------------
  // The handle of relation `number` of `session`: an existing entry gets one
  // more open, else a new entry (the first free one) with one open; `owned`
  // as in TRelationEntry.
  int32_t RegisterRelation(int session, int number, bool owned = true);
  // The entry of `handle`, or null.
  TRelationEntry* RelationEntry(int32_t handle);
  // The relation of `handle` (borrowed), or null.
  TZrvRelation* Relation(int32_t handle);
  TZrvLocalSession* RelationSession(int32_t handle);
  // The handle of relation `number` of `session`, 0 when none.
  int32_t RelationHandle(int session, int number) const;
  // Puts `entry` back under `handle` when that handle is free (a rename
  // closed the table and opened it again). False when the handle is taken.
  bool RestoreRelation(int32_t handle, const TRelationEntry& entry);
  // The session freed the slot of relation `number`.
  void RelationClosed(int session, int number) noexcept;

  // --- cursors -------------------------------------------------------------------
  // The first free slot (1..255), or 0 when all are taken.
  int32_t FreeCursorSlot() const;
  void SetCursor(int32_t handle, TCursorEntry entry);
  // The entry of `handle` when it holds a cursor, else null.
  TCursorEntry* Cursor(int32_t handle);
  // Frees the cursor (the relation's user count goes down). False when the
  // slot is empty.
  bool CloseCursor(int32_t handle) noexcept;
  void CloseSessionCursors(int session) noexcept;
  // Whether a cursor is open on relation `number` of `session`.
  bool HasCursors(int session, int number) const;

  // --- the boundary ---------------------------------------------------------------
  template <class Body> int32_t Guard(int32_t fallback, Body&& body) noexcept;

  // Records a caught exception in `session` (when it is valid) and returns
  // the interface code for it.
  int32_t Fail(int32_t session, const EZrvEngine& error, int32_t fallback) noexcept;
  int32_t Fail(int32_t session, const char* what) noexcept;

private:
  mutable std::recursive_mutex FMutex;
  std::array<TSessionData, 101> FSessionData;
  std::vector<TRelationEntry> FRelations;
  std::array<TCursorEntry, kCursorSlots + 1> FCursors;
};

template <class Body> int32_t TZrvApiRegistry::Guard(int32_t fallback, Body&& body) noexcept {
  int32_t session = 0;
  try {
    std::lock_guard<std::recursive_mutex> lock(FMutex);
    return body(session);
  } catch (const EZrvEngine& error) {
    return Fail(session, error, fallback);
  } catch (const std::exception& error) {
    return Fail(session, error.what());
  } catch (...) {
    return Fail(session, "unknown exception");
  }
}

// The registry of the process; every entry point starts here.
inline TZrvApiRegistry& ZrvApi() {
  return TZrvApiRegistry::Instance();
}

} // namespace zarvo
