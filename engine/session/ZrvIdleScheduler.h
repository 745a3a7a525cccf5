// TZrvIdleScheduler: the one background thread of the process that lets go of
// what idle tables still hold.
//
// Every session with an open database is a client. Every 25 ms the scheduler
// offers each client a sweep with the current tick count; a local session
// then offers each of its tables the idle release (TZrvTable::IdleRelease):
// a table idle for at least 50 ms gives its table lock back when another
// session waits for it (ReleaseIfWaited of its lock-file entry), writing
// what it changed before the lock goes. A sweep
// never waits for a client thread: it only try-locks, and skips what is busy
// until the next round.
//
// The thread runs only while there are clients: the first Register starts
// it, and it ends by itself at the first wake that finds none.
//
// A process forked while the thread runs has no such thread: every scheduler
// takes its mutex around fork() (no sweep is then half done), and in the
// child forgets the parent's thread, so that the child's first Register
// starts its own.
//
// Thread-safety: Register and Unregister may come from any thread. Sweeps run
// with the scheduler's mutex held, so when Unregister returns no sweep of that
// client runs or will run, and the client may be destroyed. A sweep must not
// call Register or Unregister. Lock order: engine/session/ZrvLockOrder.h.
#pragma once

#include "util/qvMutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

namespace zarvo {

// What the scheduler sweeps.
class IZrvIdleClient {
public:
  virtual ~IZrvIdleClient() = default;
  // One sweep at `tick` (ms, monotonic). Must not wait for other threads and
  // must not raise.
  virtual void SweepIdle(int64_t tick) noexcept = 0;
};

class TZrvIdleScheduler {
public:
  static constexpr int kIntervalMs = 25;

  // The scheduler of the process, made on first use.
  static TZrvIdleScheduler& Instance();

  TZrvIdleScheduler();
  // Stops the thread.
  ~TZrvIdleScheduler();
  TZrvIdleScheduler(const TZrvIdleScheduler&) = delete;
  TZrvIdleScheduler& operator=(const TZrvIdleScheduler&) = delete;

  // Adds `client` (borrowed until Unregister) and starts the thread when it
  // does not run. False when the system refuses a thread; nothing is added.
  bool Register(IZrvIdleClient& client) EXCLUDES(FMutex);
  // Removes `client`; waits for a sweep that is running. Nothing when the
  // client is not registered.
  void Unregister(IZrvIdleClient& client) noexcept EXCLUDES(FMutex);
  bool IsRegistered(const IZrvIdleClient& client) EXCLUDES(FMutex);
  // Whether the thread runs.
  bool IsRunning() EXCLUDES(FMutex);
  // Rounds swept so far (every client once per round).
  int64_t Rounds() const noexcept { return FRounds.load(std::memory_order_relaxed); }

private:
  void Run() noexcept;
  // fork() handlers over every scheduler of the process.
  static void BeforeFork() noexcept;
  static void AfterForkInParent() noexcept;
  static void AfterForkInChild() noexcept;

  TqvMutex FMutex;
  std::condition_variable FWake;
  std::vector<IZrvIdleClient*> FClients GUARDED_BY(FMutex);
  bool FRunning GUARDED_BY(FMutex) = false;
  bool FStopping GUARDED_BY(FMutex) = false;
  std::thread FThread GUARDED_BY(FMutex);
  std::atomic<int64_t> FRounds{0};
};

} // namespace zarvo
