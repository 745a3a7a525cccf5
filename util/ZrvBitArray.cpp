/*
 * Implements the bit array over a byte block that is either owned or borrowed, plus a process-wide
 * table of saved copies. Combine and CountBits walk a block 8 bytes at a time through memcpy loads
 * and stores, then finish byte by byte. The two-array operations touch only the shorter common
 * byte prefix. Save clones into a slot, Restore copies a slot back through CopyFrom, and
 * ClearSaved empties a slot, all under one mutex; a replaced copy is destroyed only after the lock
 * is released.
 */
#include "util/ZrvBitArray.h"

#include <array>
#include <bit>
#include <cstring>
#include <mutex>

namespace zarvo {
namespace {

struct TSavedSlots {
  std::mutex Lock;
  std::array<std::unique_ptr<TZrvBitArray>, TZrvBitArray::kSavedSlots> Items;
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
TSavedSlots& SavedSlots() {
  static TSavedSlots slots;
  return slots;
}

// Maps any int, negatives included, into 0..15. For slot -1, -1 % 16 is -1, adding 16 gives 15,
// and 15 % 16 is 15; slot 17 gives 1. A plain % would give a negative index for negative slots.
size_t SlotIndex(int slot) {
  return size_t(((slot % TZrvBitArray::kSavedSlots) + TZrvBitArray::kSavedSlots) %
                TZrvBitArray::kSavedSlots);
}

// memcpy makes no alignment assumption. Host byte order does not matter, because bitwise
// operations and popcount act on every byte alike.
uint64_t LoadWord(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

void StoreWord(uint8_t* p, uint64_t w) {
  std::memcpy(p, &w, sizeof w);
}

// Applies `op` to whole 64-bit words first, then to the remaining bytes.
template <typename Op> void Combine(uint8_t* target, const uint8_t* source, size_t n, Op op) {
  // With n = 13, bytes 0..7 go as one word and bytes 8..12 go one at a time.
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    StoreWord(target + i, op(LoadWord(target + i), LoadWord(source + i)));
  for (; i < n; ++i)
    target[i] = uint8_t(op(uint64_t(target[i]), uint64_t(source[i])));
}

// The popcount instruction is chosen at load time where the processor has
// it; the generic clone counts with the usual bit-parallel sums. The load-time
// resolver runs before ThreadSanitizer's runtime exists, so that build uses the
// generic code only.
#if defined(__x86_64__) && !defined(ZARVO_TSAN) &&                                                 \
    (defined(__clang__) ? __clang_major__ >= 14 : __GNUC__ >= 6)
__attribute__((target_clones("popcnt", "default")))
#endif
uint64_t
CountBits(const uint8_t* block, size_t n) {
  uint64_t total = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    total += uint64_t(std::popcount(LoadWord(block + i)));
  for (; i < n; ++i)
    total += uint64_t(std::popcount(block[i]));
  return total;
}

} // namespace

// FOwned is initialised after FByteCount, so it can read it. For example, 10 bits gives 2 zeroed
// bytes. 0 bits allocates nothing and leaves FBlock null.
TZrvBitArray::TZrvBitArray(uint32_t bitCount)
    : FBitCount(bitCount), FBlock(nullptr), FByteCount((size_t(bitCount) + 7) / 8),
      FOwned(FByteCount != 0 ? std::make_unique<uint8_t[]>(FByteCount) : nullptr) {
  FBlock = FOwned.get();
}

// The arithmetic is done in 64 bits, so highestBit = UINT32_MAX does not overflow. For highestBit
// 9: 10 bits and (9 + 8) / 8 = 2 bytes. FOwned stays null, which IsBorrowed relies on.
TZrvBitArray::TZrvBitArray(uint32_t highestBit, uint8_t* block)
    : FBitCount(uint64_t(highestBit) + 1), FBlock(block),
      FByteCount(size_t((uint64_t(highestBit) + 8) / 8)) {}

TZrvBitArray::~TZrvBitArray() = default;

// The copy is always owned, even when this array borrows its block. The bytes are left
// uninitialised because memcpy overwrites all of them.
std::unique_ptr<TZrvBitArray> TZrvBitArray::Clone() const {
  auto copy = std::make_unique<TZrvBitArray>(0u);
  copy->FBitCount = FBitCount;
  copy->FByteCount = FByteCount;
  if (FByteCount != 0) {
    copy->FOwned = std::make_unique_for_overwrite<uint8_t[]>(FByteCount);
    std::memcpy(copy->FOwned.get(), FBlock, FByteCount);
  }
  copy->FBlock = copy->FOwned.get();
  return copy;
}

void TZrvBitArray::ClearAll() {
  if (FByteCount != 0) std::memset(FBlock, 0, FByteCount);
}

void TZrvBitArray::SetAll() {
  if (FByteCount == 0) return;
  std::memset(FBlock, 0xFF, FByteCount);
  // For 10 bits, usedInLast is 2, so the last byte becomes 0x03. When the bit count is a multiple
  // of 8 the last byte stays 0xFF.
  const unsigned usedInLast = unsigned(FBitCount & 7);
  if (usedInLast != 0) FBlock[FByteCount - 1] = uint8_t((1u << usedInLast) - 1);
}

void TZrvBitArray::CopyFrom(const TZrvBitArray& other) {
  const size_t n = FByteCount < other.FByteCount ? FByteCount : other.FByteCount;
  // memmove allows the two blocks to overlap.
  if (n != 0 && FBlock != other.FBlock) std::memmove(FBlock, other.FBlock, n);
}

void TZrvBitArray::And(const TZrvBitArray& other) {
  Combine(FBlock, other.FBlock, FByteCount < other.FByteCount ? FByteCount : other.FByteCount,
          [](uint64_t a, uint64_t b) { return a & b; });
}

void TZrvBitArray::Or(const TZrvBitArray& other) {
  Combine(FBlock, other.FBlock, FByteCount < other.FByteCount ? FByteCount : other.FByteCount,
          [](uint64_t a, uint64_t b) { return a | b; });
}

void TZrvBitArray::AndNot(const TZrvBitArray& other) {
  Combine(FBlock, other.FBlock, FByteCount < other.FByteCount ? FByteCount : other.FByteCount,
          [](uint64_t a, uint64_t b) { return a & ~b; });
}

uint64_t TZrvBitArray::Count() const {
  return FByteCount != 0 ? CountBits(FBlock, FByteCount) : 0;
}

void TZrvBitArray::Save(int slot) const {
  // Cloning happens before the lock is taken, so the allocation and copy stay outside the critical
  // section.
  std::unique_ptr<TZrvBitArray> copy = Clone();
  TSavedSlots& slots = SavedSlots();
  {
    std::lock_guard<std::mutex> guard(slots.Lock);
    slots.Items[SlotIndex(slot)].swap(copy);
  }
  // `copy` now holds the previous occupant and is freed outside the lock.
}

bool TZrvBitArray::Restore(int slot) {
  TSavedSlots& slots = SavedSlots();
  // The lock is held through CopyFrom so that a concurrent Save or ClearSaved cannot free the
  // saved array mid-copy.
  std::lock_guard<std::mutex> guard(slots.Lock);
  const std::unique_ptr<TZrvBitArray>& saved = slots.Items[SlotIndex(slot)];
  if (!saved) return false;
  CopyFrom(*saved);
  return true;
}

void TZrvBitArray::ClearSaved(int slot) {
  std::unique_ptr<TZrvBitArray> old;
  TSavedSlots& slots = SavedSlots();
  {
    std::lock_guard<std::mutex> guard(slots.Lock);
    // Swapping in an empty pointer moves the copy out; it is freed when `old` leaves scope, after
    // the guard is released.
    slots.Items[SlotIndex(slot)].swap(old);
  }
}

} // namespace zarvo
