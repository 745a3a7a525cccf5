#include "util/qvViewGuard.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zarvo {
namespace {

// A guarded view; Begin 0 marks a free slot. The handler reads the slots
// without locks: a slot is filled End first, then Begin, and emptied Begin
// first.
struct TGuardedView {
  std::atomic<uintptr_t> Begin{0};
  std::atomic<uintptr_t> End{0};
};

constexpr size_t kSlots = 4096;
TGuardedView gViews[kSlots];
std::atomic<uint64_t> gFaults{0};
struct sigaction gPrevious {};
std::once_flag gInstalled;
bool gHandlerReady = false;
std::mutex gSlotsLock;      // registrations; the handler reads without it
uintptr_t gPageSize = 4096; // read once at install: the handler calls nothing it need not

void OnBusError(int signal, siginfo_t* info, void* context) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (const TGuardedView& view : gViews) {
    const uintptr_t begin = view.Begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= view.End.load(std::memory_order_acquire))
      continue;
    void* start = reinterpret_cast<void*>(address & ~(gPageSize - 1));
    if (mmap(start, gPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED)
      break;
    gFaults.fetch_add(1, std::memory_order_relaxed);
    return; // the read is made again and sees the page of zeros
  }
  // Not a guarded view: as if this handler were not there.
  if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
    gPrevious.sa_sigaction(signal, info, context);
    return;
  }
  if (gPrevious.sa_handler == SIG_IGN) return;
  if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != nullptr) {
    gPrevious.sa_handler(signal);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr); // the fault comes again and ends the process
}

} // namespace

bool qvGuardView(const uint8_t* bytes, int64_t length) {
  if (bytes == nullptr || length <= 0) return false;
  std::call_once(gInstalled, [] {
    gPageSize = uintptr_t(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    gHandlerReady = sigaction(SIGBUS, &action, &gPrevious) == 0;
  });
  if (!gHandlerReady) return false;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes);
  std::lock_guard<std::mutex> lock(gSlotsLock);
  for (TGuardedView& view : gViews) {
    if (view.Begin.load(std::memory_order_relaxed) != 0) continue;
    view.End.store(begin + uintptr_t(length), std::memory_order_release);
    view.Begin.store(begin, std::memory_order_release);
    return true;
  }
  return false;
}

void qvUnguardView(const uint8_t* bytes) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes);
  if (begin == 0) return;
  std::lock_guard<std::mutex> lock(gSlotsLock);
  for (TGuardedView& view : gViews)
    if (view.Begin.load(std::memory_order_relaxed) == begin) {
      view.Begin.store(0, std::memory_order_release);
      return;
    }
}

uint64_t qvViewFaults() {
  return gFaults.load(std::memory_order_relaxed);
}

} // namespace zarvo
