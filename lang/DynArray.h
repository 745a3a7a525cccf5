// TDynArray, a growable array of fixed-size elements that can be kept sorted,
// and TDoubleLinkedList, a list of fixed-size payloads with a current node
// and a merge sort. The declaration parser and other parts of the engine use
// them for small lists.
//
// Thread-safety: none; an instance belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zarvo {

// Raised by a sorted TDynArray that refuses a duplicate key.
class EListError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TDynArray {
public:
  // Three-way comparison of an element with a key: < 0, 0, > 0.
  using TCompare = std::function<int(const void* element, const void* key)>;

  TDynArray(size_t capacity, size_t elementSize);

  size_t Count() const noexcept { return FCount; }
  size_t Capacity() const noexcept { return FCapacity; }
  size_t ElementSize() const noexcept { return FElementSize; }
  void Clear() noexcept { FCount = 0; }

  // Sorted arrays insert in key order (Find); without AllowDuplicates an
  // element equal to one present raises EListError "Duplicates not allowed.".
  void SetSorted(bool sorted, TCompare compare);
  void SetAllowDuplicates(bool allow) noexcept { FAllowDuplicates = allow; }
  bool Sorted() const noexcept { return FSorted; }

  // Adds a copy of `element` (ElementSize bytes): at its key position when
  // sorted, else at the end. Returns its index.
  size_t Add(const void* element);
  // Requires index <= Count() (EqvPreconditionFailed otherwise).
  void Insert(size_t index, const void* element);
  // Requires index < Count().
  void Delete(size_t index);
  void Get(size_t index, void* out) const;
  void Set(size_t index, const void* element);
  void* Item(size_t index);
  const void* Item(size_t index) const;

  // Linear search with the compare callback; the index or -1.
  long Search(const void* key) const;
  // Binary search when sorted (found flag, and in `index` where the key is or
  // would be inserted), linear otherwise (index = Count() when absent).
  bool Find(const void* key, size_t& index) const;

private:
  void Grow();

  size_t FCapacity;
  size_t FCount = 0;
  size_t FElementSize;
  std::vector<uint8_t> FBuffer;
  bool FAllowDuplicates = false;
  bool FSorted = false;
  TCompare FCompare;
};

class TDoubleLinkedList {
public:
  // Whether payload `a` comes before payload `b`.
  using TBefore = std::function<bool(const void* a, const void* b, void* context)>;

  explicit TDoubleLinkedList(size_t payloadSize);
  ~TDoubleLinkedList();
  TDoubleLinkedList(const TDoubleLinkedList&) = delete;
  TDoubleLinkedList& operator=(const TDoubleLinkedList&) = delete;

  size_t Count() const noexcept { return FCount; }
  // The 0-based index of the current node, -1 when there is none.
  long CurrentIndex() const noexcept { return FCurrent ? FIndex : -1; }

  // Adds a copy of `payload` before the current node, or at the end when
  // there is none; the new node becomes current.
  void Add(const void* payload);
  // Deletes the current node; the next one (else the previous) becomes current.
  void DeleteCurrent();
  bool First();
  bool Last();
  bool Next();
  bool Previous();
  bool GoTo(size_t index);
  // The payload of the current node, null when there is none.
  void* Current();
  void Clear();
  // Merge sort (stable); afterwards the first node is current.
  void Sort(const TBefore& before, void* context);

private:
  struct TNode {
    TNode* Next;
    TNode* Prev;
    // payload follows
    uint8_t* Payload() { return reinterpret_cast<uint8_t*>(this + 1); }
  };
  TNode* MergeSort(TNode* head, size_t count, const TBefore& before, void* context);

  size_t FPayloadSize;
  TNode* FHead = nullptr;
  TNode* FTail = nullptr;
  TNode* FCurrent = nullptr;
  long FIndex = 0;
  size_t FCount = 0;
};

} // namespace zarvo
