// TSessionList: the process-wide list of sessions.
//
// A session's number is its 1-based position in the list. A new session
// takes the first empty position, else it is appended while fewer than 100
// sessions exist; with 100 sessions Add refuses (-1). Removing a session
// releases it, frees it and leaves its position empty for the next one.
//
// Thread-safety: every operation holds the list's mutex. A
// session pointer handed out by Get stays valid until its number is
// removed; only the session's owner removes it.
#pragma once

#include "engine/session/ZrvSession.h"
#include "util/qvMutex.h"

#include <memory>
#include <vector>

namespace zarvo {

class TSessionList {
public:
  static constexpr int kMaxSessions = 100;

  // The list of the process, created on first use.
  static TSessionList& Instance();

  TSessionList() = default;
  // Releases every session still listed.
  ~TSessionList();
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;

  // Takes `session` (not null) and returns its number, or -1 when the list
  // is full (the session is then released and freed).
  int Add(std::unique_ptr<TZrvSession> session);
  // Releases and frees session `number`; false when there is none.
  bool Remove(int number);
  // Session `number` (borrowed), or null.
  TZrvSession* Get(int number) const;
  bool Exists(int number) const;
  // Whether session `number` exists and has a database open.
  bool IsOpen(int number) const;
  // The number of sessions listed.
  int Count() const;

private:
  // Plain: a session released under it (Remove) never comes back to the
  // list, and nothing else is called while it is held.
  mutable TqvMutex FLock;
  std::vector<std::unique_ptr<TZrvSession>> FSessions GUARDED_BY(FLock); // position = number - 1
};

} // namespace zarvo
