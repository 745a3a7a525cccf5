/*
 * Monotonic millisecond clocks and a signal-proof sleep built on clock_gettime and nanosleep.
 */
#include "util/qvClock.h"

#include <cerrno>
#include <sched.h>
#include <time.h>

namespace zarvo {

int64_t TqvClock::Milliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t TqvClock::CoarseMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void TqvClock::Pause(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // 2500 ms, for example, becomes 2 s and 500000000 ns.
  timespec rest{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  // nanosleep writes the unslept time back into rest, so a retry after EINTR waits only what
  // remains; any other error ends the wait.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

} // namespace zarvo
