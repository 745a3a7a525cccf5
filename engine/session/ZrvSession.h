// TZrvSession: the engine state of one client working with one database, as
// the handle interface sees it. A local session (engine/session/
// ZrvLocalSession.h) works on database files in this process; a remote
// session forwards to a server.
//
// Lifecycle: created -> Initialise(number) -> (databases opened and closed)
// -> Release -> destroyed. The session list owns every session.
//
// Thread-safety: a session is used by one client thread at a time.
#pragma once

namespace zarvo {

class TZrvSession {
public:
  virtual ~TZrvSession() = default;
  TZrvSession(const TZrvSession&) = delete;
  TZrvSession& operator=(const TZrvSession&) = delete;

  // Whether a database is open.
  virtual bool IsOpen() const = 0;
  // Called once with the session's number (1..100) before anything else.
  virtual void Initialise(int sessionNo) = 0;
  // Closes the database and frees everything the session holds; the object
  // may then only be destroyed. Never raises.
  virtual void Release() noexcept = 0;

protected:
  TZrvSession() = default;
};

} // namespace zarvo
