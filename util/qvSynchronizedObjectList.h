// TqvSynchronizedObjectList: a list of objects guarded by a critical section.
//
// Every operation takes the critical section itself. A caller that needs
// several operations to form one step (look up, then add) brackets them with
// Acquire/Release or holds a Locked() guard; the section is re-entrant, so
// the single operations work inside the bracket.
//
// Ownership: by default the list owns its items (added as std::unique_ptr,
// destroyed when the list is destroyed or cleared, handed out by Extract).
// SetOwnsObjects(false) turns it into a list of borrowed items (added by
// reference, never destroyed, dropped by Remove); the mode may change only
// while the list is empty. Calling an operation of the other mode raises
// EqvPreconditionFailed.
//
// Thread-safety: all operations may be called from any thread. A pointer
// returned by Items stays valid only while the item stays in the list.
#pragma once

#include "util/qvCriticalSection.h"
#include "util/qvExceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zarvo {

template <class T> class TqvSynchronizedObjectList {
public:
  TqvSynchronizedObjectList() = default;
  TqvSynchronizedObjectList(const TqvSynchronizedObjectList&) = delete;
  TqvSynchronizedObjectList& operator=(const TqvSynchronizedObjectList&) = delete;

  void Acquire() { FSection.Enter(); }
  void Release() { FSection.Leave(); }
  TqvCriticalSectionGuard Locked() { return TqvCriticalSectionGuard(FSection); }

  bool OwnsObjects() {
    TqvCriticalSectionGuard guard(FSection);
    return FOwnsObjects;
  }
  // Requires an empty list.
  void SetOwnsObjects(bool owns) {
    TqvCriticalSectionGuard guard(FSection);
    CheckPrecondition(FItems.empty(), "Cannot change the ownership of a filled list");
    FOwnsObjects = owns;
  }

  // Owning lists: appends `item`; returns its index.
  int32_t Add(std::unique_ptr<T> item) {
    TqvCriticalSectionGuard guard(FSection);
    CheckPrecondition(FOwnsObjects, "The list does not own its objects");
    Entry entry(item.release(), Deleter{true});
    FItems.push_back(std::move(entry));
    return int32_t(FItems.size()) - 1;
  }
  // Borrowing lists: appends `item`, which must outlive its stay in the list.
  int32_t Add(T& item) {
    TqvCriticalSectionGuard guard(FSection);
    CheckPrecondition(!FOwnsObjects, "The list owns its objects");
    FItems.push_back(Entry(&item, Deleter{false}));
    return int32_t(FItems.size()) - 1;
  }
  // Owning lists: removes `item` without destroying it and hands it over;
  // null when it is not in the list.
  std::unique_ptr<T> Extract(const T* item) {
    TqvCriticalSectionGuard guard(FSection);
    CheckPrecondition(FOwnsObjects, "The list does not own its objects");
    const int32_t index = IndexOfLocked(item);
    if (index < 0) return nullptr;
    std::unique_ptr<T> result(FItems[size_t(index)].release());
    FItems.erase(FItems.begin() + index);
    return result;
  }
  // Removes `item` (destroying it when the list owns it); false when absent.
  bool Remove(const T* item) {
    TqvCriticalSectionGuard guard(FSection);
    const int32_t index = IndexOfLocked(item);
    if (index < 0) return false;
    FItems.erase(FItems.begin() + index);
    return true;
  }
  int32_t Count() {
    TqvCriticalSectionGuard guard(FSection);
    return int32_t(FItems.size());
  }
  // Raises EqvPreconditionFailed for an index outside 0..Count()-1.
  T* Items(int32_t index) {
    TqvCriticalSectionGuard guard(FSection);
    CheckPrecondition(index >= 0 && size_t(index) < FItems.size(), "List index out of bounds");
    return FItems[size_t(index)].get();
  }
  int32_t IndexOf(const T* item) {
    TqvCriticalSectionGuard guard(FSection);
    return IndexOfLocked(item);
  }
  void Clear() {
    TqvCriticalSectionGuard guard(FSection);
    FItems.clear();
  }

private:
  struct Deleter {
    bool Owns;
    void operator()(T* item) const {
      if (Owns) std::default_delete<T>()(item);
    }
  };
  using Entry = std::unique_ptr<T, Deleter>;

  int32_t IndexOfLocked(const T* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == item) return int32_t(i);
    return -1;
  }

  TqvCriticalSection FSection;
  bool FOwnsObjects = true;
  std::vector<Entry> FItems;
};

} // namespace zarvo
