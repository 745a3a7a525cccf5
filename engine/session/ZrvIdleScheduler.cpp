#include "engine/session/ZrvIdleScheduler.h"

#include "util/qvClock.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace zarvo {

TZrvIdleScheduler& TZrvIdleScheduler::Instance() {
  static TZrvIdleScheduler scheduler;
  return scheduler;
}

TZrvIdleScheduler::~TZrvIdleScheduler() {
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
