#include "engine/session/ZrvIdleScheduler.h"

#include "util/qvClock.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <pthread.h>
#include <system_error>

namespace zarvo {

namespace {

// Every scheduler of the process, for the fork() handlers.
std::mutex& SchedulersLock() {
  static std::mutex lock;
  return lock;
}

std::vector<TZrvIdleScheduler*>& Schedulers() {
  static std::vector<TZrvIdleScheduler*> schedulers;
  return schedulers;
}

} // namespace

TZrvIdleScheduler& TZrvIdleScheduler::Instance() {
  static TZrvIdleScheduler scheduler;
  return scheduler;
}

TZrvIdleScheduler::TZrvIdleScheduler() {
  static std::once_flag handlers;
  std::call_once(handlers, [] {
    pthread_atfork(&TZrvIdleScheduler::BeforeFork, &TZrvIdleScheduler::AfterForkInParent,
                   &TZrvIdleScheduler::AfterForkInChild);
  });
  std::lock_guard<std::mutex> lock(SchedulersLock());
  Schedulers().push_back(this);
}

// The handlers hold every scheduler's mutex across fork() in the order of
// the list; nothing else takes two scheduler mutexes.
void TZrvIdleScheduler::BeforeFork() noexcept NO_THREAD_SAFETY_ANALYSIS {
  SchedulersLock().lock();
  for (TZrvIdleScheduler* scheduler : Schedulers())
    scheduler->FMutex.Native().lock();
}

void TZrvIdleScheduler::AfterForkInParent() noexcept NO_THREAD_SAFETY_ANALYSIS {
  for (TZrvIdleScheduler* scheduler : Schedulers())
    scheduler->FMutex.Native().unlock();
  SchedulersLock().unlock();
}

void TZrvIdleScheduler::AfterForkInChild() noexcept NO_THREAD_SAFETY_ANALYSIS {
  for (TZrvIdleScheduler* scheduler : Schedulers()) {
    // The parent's thread does not exist here: its handle is dropped
    // without join or detach, and the condition it may have waited on is
    // made anew (both reused in place, without their destructors).
    new (&scheduler->FThread) std::thread();
    new (&scheduler->FWake) std::condition_variable();
    scheduler->FRunning = false;
    scheduler->FMutex.Native().unlock();
  }
  SchedulersLock().unlock();
}

TZrvIdleScheduler::~TZrvIdleScheduler() {
  {
    std::lock_guard<std::mutex> lock(SchedulersLock());
    std::vector<TZrvIdleScheduler*>& schedulers = Schedulers();
    schedulers.erase(std::remove(schedulers.begin(), schedulers.end(), this), schedulers.end());
  }
  std::thread thread;
  {
    TqvMutexLock lock(FMutex);
    FStopping = true;
    thread = std::move(FThread);
  }
  FWake.notify_all();
  if (thread.joinable()) thread.join();
}

bool TZrvIdleScheduler::Register(IZrvIdleClient& client) {
  TqvMutexLock lock(FMutex);
  if (std::find(FClients.begin(), FClients.end(), &client) != FClients.end()) return true;
  if (!FRunning) {
    // A thread that found no client has ended, or is about to: it needs
    // nothing more from the scheduler once it cleared FRunning.
    if (FThread.joinable()) FThread.join();
    try {
      FThread = std::thread(&TZrvIdleScheduler::Run, this);
    } catch (const std::system_error&) {
      return false;
    }
    FRunning = true;
  }
  FClients.push_back(&client);
  return true;
}

void TZrvIdleScheduler::Unregister(IZrvIdleClient& client) noexcept {
  TqvMutexLock lock(FMutex);
  FClients.erase(std::remove(FClients.begin(), FClients.end(), &client), FClients.end());
}

bool TZrvIdleScheduler::IsRegistered(const IZrvIdleClient& client) {
  TqvMutexLock lock(FMutex);
  return std::find(FClients.begin(), FClients.end(), &client) != FClients.end();
}

bool TZrvIdleScheduler::IsRunning() {
  TqvMutexLock lock(FMutex);
  return FRunning;
}

void TZrvIdleScheduler::Run() noexcept {
  std::unique_lock<std::mutex> wait(FMutex.Native());
  FMutex.AssertHeld();
  for (;;) {
    FWake.wait_for(wait, std::chrono::milliseconds(kIntervalMs));
    FMutex.AssertHeld();
    if (FStopping || FClients.empty()) {
      FRunning = false;
      return;
    }
    const int64_t tick = TqvClock::Milliseconds();
    for (IZrvIdleClient* client : FClients)
      client->SweepIdle(tick);
    FRounds.fetch_add(1, std::memory_order_relaxed);
  }
}

} // namespace zarvo
