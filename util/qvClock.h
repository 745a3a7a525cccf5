// TqvClock: the engine's clock and its sleep.
//
// Milliseconds come from the monotonic clock, so they never jump with the
// wall clock and intervals are plain differences. Sleeping resumes after
// signals until the whole time has passed. Thread-safe.
#pragma once

#include <cstdint>

namespace zarvo {

class TqvClock {
public:
  // Milliseconds since an arbitrary fixed point (the machine's boot).
  static int64_t Milliseconds();
  // The same from the coarse clock: a few milliseconds behind at worst, and
  // cheap enough to read on every table lock.
  static int64_t CoarseMilliseconds();
  // Sleeps at least `milliseconds`; 0 only yields the processor.
  static void Pause(uint32_t milliseconds);
};

} // namespace zarvo
