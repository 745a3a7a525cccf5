// TZrvUnlockThread: the background thread of a local session that lets go of
// idle table locks for which another session waits.
//
// Every 25 ms, until stopped, it runs the sweep it was given (the session
// offers each of its tables the release of its idle locks, see
// TZrvLocalSession::SweepIdleLocks). The sweep must never wait for the
// client thread: it only try-locks. Exceptions of a sweep are swallowed.
//
// Thread-safety: Start and Stop belong to the session's client thread; the
// sweep runs on the thread this object owns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace zarvo {

class TZrvUnlockThread {
public:
  static constexpr int kIntervalMs = 25;
  using TSweep = std::function<void(int64_t tick)>;

  explicit TZrvUnlockThread(TSweep sweep);
  // Stops the thread.
  ~TZrvUnlockThread();
  TZrvUnlockThread(const TZrvUnlockThread&) = delete;
  TZrvUnlockThread& operator=(const TZrvUnlockThread&) = delete;

  // Starts the thread (nothing when it runs). False when the system refuses.
  bool Start();
  // Asks the thread to end and waits for it; it finishes a running sweep
  // first. Nothing when it does not run.
  void Stop() noexcept;
  bool IsRunning() const noexcept { return FThread.joinable(); }
  // Sweeps done so far.
  int64_t SweepCount() const noexcept { return FSweeps.load(std::memory_order_relaxed); }

private:
  void Run() noexcept;

  TSweep FSweep;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FTerminated = false;
  std::atomic<int64_t> FSweeps{0};
};

} // namespace zarvo
