// TqvObjectList: a list that owns its items.
//
// Entries may be empty (null), so a list can serve as a table of numbered
// slots whose free positions are reused. Removing an entry with Delete or
// Clear destroys its item; Extract hands the item to the caller instead.
// An index outside 0..Count()-1 raises EqvPreconditionFailed.
//
// Thread-safety: none; see TqvSynchronizedObjectList.
#pragma once

#include "util/qvExceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zarvo {

template <class T> class TqvObjectList {
public:
  int32_t Count() const { return int32_t(FItems.size()); }
  // The item at `index` (null for an empty entry); the list keeps it.
  T* Items(int32_t index) const { return FItems[Checked(index)].get(); }
  // Appends; returns the new entry's index.
  int32_t Add(std::unique_ptr<T> item) {
    FItems.push_back(std::move(item));
    return Count() - 1;
  }
  // Inserts before `index` (Count() appends).
  void Insert(int32_t index, std::unique_ptr<T> item) {
    CheckPrecondition(index >= 0 && index <= Count(), "List index out of bounds");
    FItems.insert(FItems.begin() + index, std::move(item));
  }
  // Replaces the entry at `index`, destroying its previous item.
  void Put(int32_t index, std::unique_ptr<T> item) { FItems[Checked(index)] = std::move(item); }
  // Removes the entry at `index` and returns its item.
  std::unique_ptr<T> ExtractAt(int32_t index) {
    std::unique_ptr<T> item = std::move(FItems[Checked(index)]);
    FItems.erase(FItems.begin() + index);
    return item;
  }
  // Removes the first entry holding `item` and returns it; null when absent.
  std::unique_ptr<T> Extract(const T* item) {
    const int32_t index = IndexOf(item);
    return index < 0 ? nullptr : ExtractAt(index);
  }
  // Removes the entry at `index` and destroys its item.
  void Delete(int32_t index) { ExtractAt(index).reset(); }
  void Clear() { FItems.clear(); }
  // Position of the first entry holding `item`, or -1.
  int32_t IndexOf(const T* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == item) return int32_t(i);
    return -1;
  }

private:
  size_t Checked(int32_t index) const {
    CheckPrecondition(index >= 0 && index < Count(), "List index out of bounds");
    return size_t(index);
  }

  std::vector<std::unique_ptr<T>> FItems;
};

} // namespace zarvo
