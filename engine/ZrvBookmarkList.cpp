/*
 * Keeps record numbers in a vector where 0 marks a hole. Removals write 0 into the slot and trim
 * trailing zeros, while Compact, Assign and Sort squeeze the holes out. FCount counts the non-zero
 * entries separately from the vector size, so each mutator adjusts it together with the slot it
 * touches. Every change also advances FGeneration. Look-ups, navigation and ordinal queries walk
 * the vector linearly and skip holes.
 */
#include "engine/ZrvBookmarkList.h"

#include "util/ZrvBitArray.h"

#include <algorithm>
#include <climits>

namespace zarvo {

// Any smaller request, including the default 1000, is raised to 1024.
TZrvBookmarkList::TZrvBookmarkList(int32_t initialCapacity)
    : FInitialCapacity(std::max(initialCapacity, 1024)) {}

void TZrvBookmarkList::Grow() {
  // Reserves only when the vector is full: first FInitialCapacity, then double the current
  // capacity (1024, 2048, 4096 and so on).
  if (FItems.size() < FItems.capacity()) return;
  FItems.reserve(FItems.empty() ? size_t(FInitialCapacity) : FItems.capacity() * 2);
}

void TZrvBookmarkList::Add(int32_t value) {
  // 0 is the hole marker, so it is never stored as an entry.
  if (value == 0) return;
  Grow();
  FItems.push_back(value);
  ++FCount;
  ++FGeneration;
}

void TZrvBookmarkList::Clear() {
  ++FGeneration;
  FItems.clear();
  FCount = 0;
}

void TZrvBookmarkList::TrimTail() {
  while (!FItems.empty() && FItems.back() == 0)
    FItems.pop_back();
}

void TZrvBookmarkList::Compact() {
  ++FGeneration;
  // FCount stays as it is because holes were never counted.
  FItems.erase(std::remove(FItems.begin(), FItems.end(), 0), FItems.end());
}

void TZrvBookmarkList::Assign(const TZrvBookmarkList& other) {
  if (&other == this) {
    Compact();
    return;
  }
  ++FGeneration;
  FItems.clear();
  // Reserves by the other list's valid entries, not its slot count, since its holes are dropped.
  FItems.reserve(std::max<size_t>(size_t(other.FCount), size_t(FInitialCapacity)));
  for (int32_t v : other.FItems)
    if (v != 0) FItems.push_back(v);
  FCount = int32_t(FItems.size());
}

void TZrvBookmarkList::AssignFromBits(const TZrvBitArray& bits) {
  Clear();
  // Walk bytes so that empty stretches of a large result cost one test each.
  const uint8_t* block = bits.Block();
  const size_t bytes = bits.ByteCount();
  // Bits at 2^31 and above cannot become int32 record numbers, so the walk stops there.
  const uint64_t limit = std::min<uint64_t>(bits.BitCount(), uint64_t(INT32_MAX) + 1);
  for (size_t b = 0; b < bytes; ++b) {
    if (block[b] == 0) continue;
    for (int k = 0; k < 8; ++k) {
      const uint64_t bit = uint64_t(b) * 8 + uint64_t(k);
      if (bit >= limit) return;
      // Bit 0 is skipped because record 0 would read as a hole. For example, byte 2 and k 3 give
      // record 19.
      if (bit != 0 && (block[b] & (1u << k))) Add(int32_t(bit));
    }
  }
}

bool TZrvBookmarkList::Remove(int32_t value) {
  const int32_t slot = IndexOf(value);
  if (slot < 0) return false;
  RemoveAt(slot);
  return true;
}

void TZrvBookmarkList::RemoveAt(int32_t slot) {
  // IsValidSlot rejects holes, so making an existing hole a hole again cannot decrement FCount
  // twice.
  if (!IsValidSlot(slot)) return;
  FItems[size_t(slot)] = 0;
  --FCount;
  ++FGeneration;
  TrimTail();
}

int32_t TZrvBookmarkList::IndexOf(int32_t value) const {
  if (value == 0) return -1;
  auto it = std::find(FItems.begin(), FItems.end(), value);
  return it == FItems.end() ? -1 : int32_t(it - FItems.begin());
}

bool TZrvBookmarkList::Toggle(int32_t value) {
  if (Remove(value)) return false;
  Add(value);
  return true;
}

void TZrvBookmarkList::InsertAt(int32_t slot, int32_t value) {
  // slot == Top() appends at the end.
  if (value == 0 || slot < 0 || slot > Top()) return;
  Grow();
  FItems.insert(FItems.begin() + slot, value);
  ++FCount;
  ++FGeneration;
}

void TZrvBookmarkList::SetAt(int32_t slot, int32_t value) {
  if (slot < 0 || slot >= Top()) return;
  int32_t& item = FItems[size_t(slot)];
  // FCount changes only when a slot switches between hole and entry. Writing 7 over a hole adds 1,
  // writing 0 over 7 subtracts 1, and writing 7 over 5 leaves it unchanged.
  FCount += (value != 0) - (item != 0);
  item = value;
  ++FGeneration;
  TrimTail();
}

bool TZrvBookmarkList::Replace(int32_t from, int32_t to) {
  const int32_t slot = IndexOf(from);
  if (slot < 0) return false;
  SetAt(slot, to);
  return true;
}

int32_t TZrvBookmarkList::FirstSlot() const {
  return NextSlot(-1);
}

int32_t TZrvBookmarkList::LastSlot() const {
  return PriorSlot(Top());
}

int32_t TZrvBookmarkList::NextSlot(int32_t slot) const {
  for (int32_t i = std::max(slot + 1, 0); i < Top(); ++i)
    if (FItems[size_t(i)] != 0) return i;
  return -1;
}

int32_t TZrvBookmarkList::PriorSlot(int32_t slot) const {
  for (int32_t i = std::min(slot, Top()) - 1; i >= 0; --i)
    if (FItems[size_t(i)] != 0) return i;
  return -1;
}

int32_t TZrvBookmarkList::OrdinalOf(int32_t value) const {
  if (value == 0) return -1;
  int32_t ordinal = 0;
  for (int32_t v : FItems) {
    if (v == value) return ordinal;
    if (v != 0) ++ordinal;
  }
  return -1;
}

int32_t TZrvBookmarkList::SlotOfOrdinal(int32_t ordinal) const {
  if (ordinal < 0 || ordinal >= FCount) return -1;
  // Without holes, ordinal n sits in slot n.
  if (FCount == Top()) return ordinal; // no holes
  for (int32_t i = 0; i < Top(); ++i)
    if (FItems[size_t(i)] != 0 && ordinal-- == 0) return i;
  return -1;
}

void TZrvBookmarkList::Sort() {
  Compact();
  // std::sort is an introsort: O(n log n) in the worst case, no recursion
  // depth proportional to n, and fast on already sorted input.
  if (!std::is_sorted(FItems.begin(), FItems.end())) std::sort(FItems.begin(), FItems.end());
}

} // namespace zarvo
