/*
 * Keeps a growable byte stream in one realloc'd block. Write and SetSize call Reserve when the
 * capacity is too small, then zero any gap between the old size and the new data. Read and Seek
 * only move FPosition, which may lie past FSize. The capacity stays a multiple of kCapacityStep
 * and is capped at kMaxCapacity, so size arithmetic stays far from int64 overflow.
 */
#include "util/qvMemoryStream.h"

#include "util/qvExceptions.h"

#include <cstring>
#include <limits>

namespace zarvo {
namespace {

// The largest multiple of the step not above half of INT64_MAX. With FCapacity at most this, both
// FCapacity + FCapacity / 2 in Reserve and the rounding in RoundUpToStep stay below INT64_MAX.
constexpr int64_t kMaxCapacity = std::numeric_limits<int64_t>::max() / 2 /
                                 TqvMemoryStream::kCapacityStep * TqvMemoryStream::kCapacityStep;

int64_t RoundUpToStep(int64_t n) {
  // Example: 1 gives 4096, 4096 stays 4096, 4097 gives 8192.
  return (n + TqvMemoryStream::kCapacityStep - 1) / TqvMemoryStream::kCapacityStep *
         TqvMemoryStream::kCapacityStep;
}

} // namespace

int64_t TqvMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t available = FSize - FPosition;
  if (available <= 0) return 0;
  const int64_t n = count < available ? count : available;
  std::memcpy(buffer, FMemory.get() + FPosition, size_t(n));
  FPosition += n;
  return n;
}

int64_t TqvMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end;
  if (__builtin_add_overflow(FPosition, count, &end) || end > kMaxCapacity)
    throw EqvInOutError("Memory stream too large");
  if (end > FCapacity) Reserve(end, true);
  // A Seek past the end leaves a gap, which is zeroed before the copy. Example: with size 10 and
  // position 20, bytes 10 to 19 become zero and the data lands at 20.
  if (FPosition > FSize) std::memset(FMemory.get() + FSize, 0, size_t(FPosition - FSize));
  std::memcpy(FMemory.get() + FPosition, buffer, size_t(count));
  FPosition = end;
  if (end > FSize) FSize = end;
  return count;
}

int64_t TqvMemoryStream::Seek(int64_t offset, TqvSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
  case soBeginning:
    base = 0;
    break;
  case soCurrent:
    base = FPosition;
    break;
  case soEnd:
    base = FSize;
    break;
  default:
    throw EqvPreconditionFailed("Invalid seek origin");
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0)
    throw EqvInOutError("Invalid stream position");
  FPosition = target;
  return target;
}

void TqvMemoryStream::SetSize(int64_t size) {
  CheckPrecondition(size >= 0, "Memory stream size must not be negative");
  if (size > kMaxCapacity) throw EqvInOutError("Memory stream too large");
  if (size > FCapacity) Reserve(size, false);
  if (size > FSize) std::memset(FMemory.get() + FSize, 0, size_t(size - FSize));
  FSize = size;
  // A shrink pulls the position back to the new end, so a later Write appends instead of leaving a
  // gap.
  if (FPosition > size) FPosition = size;
}

void TqvMemoryStream::Clear() {
  FSize = 0;
  FPosition = 0;
}

void TqvMemoryStream::Reserve(int64_t needed, bool geometric) {
  int64_t wanted = needed;
  if (geometric) {
    // Example: a capacity of 8192 grows to 12288 even when the write needs only 8193 bytes, so
    // repeated small writes reallocate rarely.
    const int64_t grown = FCapacity + FCapacity / 2;
    if (grown > wanted) wanted = grown < kMaxCapacity ? grown : kMaxCapacity;
  }
  wanted = RoundUpToStep(wanted);
  void* block = std::realloc(FMemory.get(), size_t(wanted));
  if (block == nullptr) throw EqvInOutError("Out of memory while expanding memory stream");
  (void)FMemory.release();
  FMemory.reset(static_cast<uint8_t*>(block));
  FCapacity = wanted;
}

} // namespace zarvo
