// TZrvBookmarkList: a growable list of record numbers, used for marked rows,
// filtered subsets and full-text results.
//
// Removing an entry leaves a hole (0) in its slot so that walks by slot stay
// valid while rows are deleted under them; holes at the end are trimmed at
// once, holes inside stay until Compact. Record numbers are >= 1, so 0 is free
// to mark a hole. Slots are 0-based.
//
// Invariants
//  1. 0 <= Count() <= Top() <= Capacity().
//  2. Count() is the number of non-zero entries in slots [0, Top()).
//  3. Top() == 0 or slot Top()-1 holds a non-zero entry.
//
// Not thread-safe: one accessor or cursor, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvo {

class TZrvBitArray;

class TZrvBookmarkList {
public:
  // `initialCapacity` is the capacity reserved on the first Add (at least 1024).
  explicit TZrvBookmarkList(int32_t initialCapacity = 1000);

  int32_t Count() const { return FCount; }
  int32_t Top() const { return int32_t(FItems.size()); }
  int32_t Capacity() const { return int32_t(FItems.capacity()); }
  // Entry in slot i (0 for a hole). Requires 0 <= i < Top().
  int32_t operator[](int32_t slot) const { return FItems[size_t(slot)]; }

  // Appends a record number (>= 1); the capacity doubles when full.
  void Add(int32_t value);
  void Clear();
  // Removes the holes, keeping the order of the entries.
  void Compact();
  // Copies the valid entries of `other` (without its holes).
  void Assign(const TZrvBookmarkList& other);
  // The numbers of all set bits of `bits`, ascending (bit n -> record n).
  void AssignFromBits(const TZrvBitArray& bits);
  // Removes the first slot holding `value`; false when absent.
  bool Remove(int32_t value);
  // Makes slot i a hole; trailing holes are trimmed. Ignores holes and
  // slots out of range.
  void RemoveAt(int32_t slot);
  // Slot of `value`, or -1. Linear.
  int32_t IndexOf(int32_t value) const;
  // Adds `value` when absent, else removes it. Returns true when added.
  bool Toggle(int32_t value);
  // Inserts `value` before slot i (0 <= i <= Top()).
  void InsertAt(int32_t slot, int32_t value);
  // Replaces slot i (0 <= i < Top()); a 0 makes it a hole.
  void SetAt(int32_t slot, int32_t value);
  // Replaces the first occurrence of `from` by `to` in place; false when absent.
  bool Replace(int32_t from, int32_t to);

  // Slot navigation skipping holes; -1 when there is none.
  int32_t FirstSlot() const;
  int32_t LastSlot() const;
  int32_t NextSlot(int32_t slot) const;
  int32_t PriorSlot(int32_t slot) const;

  // 0-based position of `value` among the valid entries, or -1.
  int32_t OrdinalOf(int32_t value) const;
  // Slot of the valid entry at 0-based position `ordinal`, or -1.
  int32_t SlotOfOrdinal(int32_t ordinal) const;
  // True when slot i holds a valid entry.
  bool IsValidSlot(int32_t slot) const {
    return slot >= 0 && slot < Top() && FItems[size_t(slot)] != 0;
  }

  // Sorts the valid entries ascending in place (holes removed). Iterative and
  // O(n log n) also on lists that are already sorted.
  void Sort();

  // Advances with every change of the list, so that a holder of derived
  // data (a map from record numbers to slots) can tell whether it is stale.
  uint64_t Generation() const { return FGeneration; }

private:
  void TrimTail();
  void Grow();

  std::vector<int32_t> FItems;
  int32_t FCount = 0;
  int32_t FInitialCapacity;
  uint64_t FGeneration = 0;
};

} // namespace zarvo
