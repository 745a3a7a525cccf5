// TZrvComposition: the composition root of the engine — the one place that
// wires the seams through which lower layers reach what upper layers
// implement.
//
// Seams wired here:
//   expression languages   the native language (lang/ZrvZplExpressions.h)
//                          becomes the engine's expression language 0
//                          (engine/ZrvCalculation.h). ZarvoSQL becomes
//                          language 1, and its statement factory is installed,
//                          here when the SQL layer exists.
//   table parts            every session the interface creates gets its
//                          tables' collaborators from Wire: the index set and
//                          the memo and blob files today; the lock file
//                          (engine/lock/ZrvLockFile.h) and the redo log
//                          (engine/lock/ZrvRedoLog.h) are added in
//                          TablePartsFor when tables start to use them.
//   session filters        each session's native-language state (its
//                          declared procedures, external functions and
//                          variables) compiles the conditions of its cursors
//                          (WireLanguage): filters, marks and locates.
//
// The root owns what it installs and removes its registrations when it ends.
// Exactly one exists: the C interface's registry makes it when the process
// first calls the interface (api/ZrvApiRegistry.h) and frees it after the
// last session has closed.
//
// Thread-safety: made and freed while no other call runs; Wire and
// WireLanguage are called by the call that creates a session; a session's
// filter factory is used by calls holding that session's lock; the factories it installs are
// thread-safe.
#pragma once

#include "engine/ZrvTableParts.h"

#include <memory>

namespace zarvo {

class IZrvExpressionFactory;
class TZrvLocalSession;
class TZrvPageManager;
class TZrvZplSession;
class TqvFileSystem;

class TZrvComposition {
public:
  // Installs the expression languages.
  TZrvComposition();
  // Removes the registrations it made.
  ~TZrvComposition();
  TZrvComposition(const TZrvComposition&) = delete;
  TZrvComposition& operator=(const TZrvComposition&) = delete;

  // Gives a new session (before it is initialised) what the root wires into
  // sessions.
  void Wire(TZrvLocalSession& session);
  // Lets `language`, the native-language state of `session`, compile the
  // filters of the session's cursors (its declarations and variables reach
  // them; stored expressions stay with the registered language 0).
  void WireLanguage(TZrvLocalSession& session, const std::shared_ptr<TZrvZplSession>& language);

  // The collaborators of a table a session opens on `fileSystem`.
  static TZrvTableParts TablePartsFor(TqvFileSystem& fileSystem, TZrvPageManager& manager,
                                      int sessionNo);

private:
  std::unique_ptr<IZrvExpressionFactory> FNativeLanguage;
};

} // namespace zarvo
