// Millisecond ticks and sleeping.
//
// Ticks come from the monotonic clock, so they never jump with the wall
// clock. GetTickCount wraps around after 2^32 ms (about 49.7 days); code that
// compares ticks subtracts them as uint32_t, which stays right across a wrap
// for intervals below that length. Thread-safe.
#pragma once

#include <cstdint>

namespace zarvo {

// Milliseconds since an arbitrary fixed point, wrapping at 2^32.
uint32_t GetTickCount();
// The same without the wrap.
int64_t GetTickCount64();
// Milliseconds elapsed from `start` to `now`, correct across one wrap.
constexpr uint32_t TicksBetween(uint32_t start, uint32_t now) {
  return now - start;
}
// Sleeps at least `milliseconds` (resuming after signals); 0 only yields.
void Sleep(uint32_t milliseconds);

} // namespace zarvo
