/*
 * Runs the given sweep on its own thread every kIntervalMs milliseconds, passing the current tick,
 * until Stop sets FTerminated under FMutex and wakes it.
 */
#include "engine/session/ZrvUnlockThread.h"

#include "util/qvClock.h"

#include <chrono>
#include <system_error>

namespace zarvo {

TZrvUnlockThread::TZrvUnlockThread(TSweep sweep) : FSweep(std::move(sweep)) {}

TZrvUnlockThread::~TZrvUnlockThread() {
  Stop();
}

bool TZrvUnlockThread::Start() {
  // A second Start while the thread runs does nothing and reports success.
  if (FThread.joinable()) return true;
  {
    std::lock_guard guard(FMutex);
    FTerminated = false;
  }
  try {
    FThread = std::thread(&TZrvUnlockThread::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void TZrvUnlockThread::Stop() noexcept {
  if (!FThread.joinable()) return;
  {
    std::lock_guard guard(FMutex);
    FTerminated = true;
  }
  FWake.notify_all();
  FThread.join();
}

void TZrvUnlockThread::Run() noexcept {
  std::unique_lock lock(FMutex);
  while (!FTerminated) {
    // The predicate makes Stop's notify end the wait at once, even if it came before the wait
    // began.
    FWake.wait_for(lock, std::chrono::milliseconds(kIntervalMs), [this] { return FTerminated; });
    if (FTerminated) break;
    // The mutex is released during the sweep so that Stop can set the flag without waiting.
    lock.unlock();
    try {
      FSweep(GetTickCount64());
    } catch (...) {
      // A failing table must not end the thread.
    }
    FSweeps.fetch_add(1, std::memory_order_relaxed);
    lock.lock();
  }
}

} // namespace zarvo
