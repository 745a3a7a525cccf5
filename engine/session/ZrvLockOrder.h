// The locks of the engine and the one order in which a thread takes them.
//
// A thread that holds a lock of the list takes only locks further down. A
// lock marked "try" is taken that way by some holder of a lock above it, so
// that it never waits against the order.
//
//  1. Session lock (api/ZrvApiRegistry.h, one per session handle,
//     re-entrant). Held by a call of the C interface for as long as it works
//     in the session; a call works in one session only. Re-entrant because a
//     callback the engine makes during the call (the password callback) may
//     call the interface again on the same thread.
//  1a. Language store of a session (TZrvZplStore::Mutex in
//     lang/ZrvZplExpressions.h, re-entrant: code may reach the same code
//     again), held for one compilation or evaluation against the session's
//     declared procedures, external functions and variables: an evaluated
//     expression, a filter's test of a record. Taken only by a call that
//     holds 1 of the same session, so it never waits on another thread; it
//     is taken inside 4 and 5 (a filter tested during a walk), and code
//     running under it takes 4 to 9 (record loops, new tables).
//  2. Session list (engine/session/SessionList.h, plain). Held only inside
//     the list's own operations. Remove releases the session that goes while
//     holding it, so that session's own locks (3 to 9) are taken under it;
//     no other thread can reach that session any more.
//  3. Idle scheduler (engine/session/ZrvIdleScheduler.h, plain). Held for
//     each sweep round; below it a sweep only try-locks 4 and 5. Around
//     fork() the process's list of schedulers is locked, then every
//     scheduler's mutex in the list's order.
//  4. Relation table of a session (TZrvLocalSession::CriticalSection,
//     re-entrant: opening a table opens its linked tables and the parents
//     of its foreign keys through the same steps). Try-locked by the sweep.
//  5. Table lock state (TZrvTable's critical section, re-entrant: the idle
//     release lowers the lock state through the same step as an unlock,
//     which takes the section again). Try-locked by the sweep.
//  6. Handle tables of the C interface (TZrvApiRegistry's mutex, plain). A
//     leaf: held only to look up, add or remove a handle, never while
//     calling into a session or the session list; the session's
//     relation-closed callback takes it while 4 is held.
//  7. Page manager (storage/ZrvPageManager.h, re-entrant: it logs and raises
//     from inside its locked operations, and its log takes it again). Guards
//     the open files shared by every session of the process, their cached
//     tiles and the cache size. Byte access inside a held tile takes no
//     lock.
//  7a. Tile stripes of the page manager (64 plain mutexes over the buckets
//     of its pools). Leaves: a page handle moving to a cached tile takes
//     one stripe without 7; the manager takes them under 7. Nothing that
//     takes a lock is called while one is held.
//  8. File handles of an OS file system (util/qvOSFileSystem.h, plain) and
//     the scratch buffer of a file system (util/qvFileSystem.h, plain).
//  9. Error state and log of a session's services (engine/session/
//     ZrvServices.h and ZrvSessionLog.h, plain). Leaves: nothing is called
//     while they are held.
//
// The lock file and the redo log (engine/lock/) take no mutex of the
// process: between sessions and processes they use byte-range locks on their
// files, always after every lock of this list that the caller holds. The
// table of ZarvoPL text files, when it exists, is a leaf like 9.
#pragma once
