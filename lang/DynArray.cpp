/*
 * Implements two containers that copy fixed-size elements as raw bytes. TDynArray packs its
 * elements into one byte vector of capacity times element size; Insert and Delete shift the tail
 * with memmove, and Add goes through Find to place an element in key order when the array is
 * sorted. TDoubleLinkedList mallocs each node as a link header followed by its payload and keeps a
 * current node with its index, which Add, DeleteCurrent and the cursor moves update together.
 */
#include "lang/DynArray.h"

#include "util/qvExceptions.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zarvo {

// A capacity of 0 becomes 1 so that doubling in Grow always adds room.
TDynArray::TDynArray(size_t capacity, size_t elementSize)
    : FCapacity(capacity == 0 ? 1 : capacity), FElementSize(elementSize) {
  CheckPrecondition(elementSize > 0, "TDynArray: element size 0");
  FBuffer.resize(FCapacity * FElementSize);
}

void TDynArray::SetSorted(bool sorted, TCompare compare) {
  FSorted = sorted;
  FCompare = std::move(compare);
}

// Doubles the capacity, for example from 4 to 8 elements; the resize may move the buffer, so
// pointers returned by Item before an insert can go stale.
void TDynArray::Grow() {
  FCapacity *= 2;
  FBuffer.resize(FCapacity * FElementSize);
}

size_t TDynArray::Add(const void* element) {
  // Find returns the lower bound, so an allowed duplicate goes before the equal elements already
  // present.
  if (FSorted && FCompare) {
    size_t index = 0;
    if (Find(element, index) && !FAllowDuplicates) throw EListError("Duplicates not allowed.");
    Insert(index, element);
    return index;
  }
  Insert(FCount, element);
  return FCount - 1;
}

void TDynArray::Insert(size_t index, const void* element) {
  CheckPrecondition(index <= FCount, "TDynArray: index out of range");
  // Growing first guarantees a free slot at index FCount for the shift below.
  if (FCount == FCapacity) Grow();
  uint8_t* base = FBuffer.data();
  std::memmove(base + (index + 1) * FElementSize, base + index * FElementSize,
               (FCount - index) * FElementSize);
  std::memcpy(base + index * FElementSize, element, FElementSize);
  ++FCount;
}

void TDynArray::Delete(size_t index) {
  CheckPrecondition(index < FCount, "TDynArray: index out of range");
  uint8_t* base = FBuffer.data();
  // Moves the elements after index down one slot; bytes past the new count are left in place and
  // ignored.
  std::memmove(base + index * FElementSize, base + (index + 1) * FElementSize,
               (FCount - index - 1) * FElementSize);
  --FCount;
}

void* TDynArray::Item(size_t index) {
  CheckPrecondition(index < FCount, "TDynArray: index out of range");
  return FBuffer.data() + index * FElementSize;
}

const void* TDynArray::Item(size_t index) const {
  CheckPrecondition(index < FCount, "TDynArray: index out of range");
  return FBuffer.data() + index * FElementSize;
}

void TDynArray::Get(size_t index, void* out) const {
  std::memcpy(out, Item(index), FElementSize);
}

void TDynArray::Set(size_t index, const void* element) {
  std::memcpy(Item(index), element, FElementSize);
}

// Calls the callback as compare(element, key) and returns the first match, even when the array is
// sorted.
long TDynArray::Search(const void* key) const {
  if (!FCompare) return -1;
  for (size_t i = 0; i < FCount; ++i)
    if (FCompare(Item(i), key) == 0) return long(i);
  return -1;
}

bool TDynArray::Find(const void* key, size_t& index) const {
  if (!FCompare) {
    index = FCount;
    return false;
  }
  if (!FSorted) {
    long found = Search(key);
    index = found < 0 ? FCount : size_t(found);
    return found >= 0;
  }
  // Lower-bound search. For elements 10, 20, 20, 30 and key 20, high drops to 2 and then to 1, and
  // low moves to 1, giving index 1 and found.
  size_t low = 0, high = FCount;
  bool found = false;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    int c = FCompare(Item(mid), key);
    if (c < 0) {
      low = mid + 1;
    } else {
      // An equal element sets found but still moves high, so the search ends at the first equal
      // element.
      if (c == 0) found = true;
      high = mid;
    }
  }
  index = low;
  return found;
}

// ---------------------------------------------------------------------------

TDoubleLinkedList::TDoubleLinkedList(size_t payloadSize) : FPayloadSize(payloadSize) {}

TDoubleLinkedList::~TDoubleLinkedList() {
  Clear();
}

// The node and its payload share one malloc block, so Clear and DeleteCurrent release both with a
// single free.
void TDoubleLinkedList::Add(const void* payload) {
  void* block = std::malloc(sizeof(TNode) + FPayloadSize);
  if (!block) throw std::bad_alloc();
  TNode* node = static_cast<TNode*>(block);
  std::memcpy(node->Payload(), payload, FPayloadSize);
  if (!FCurrent) {
    node->Next = nullptr;
    node->Prev = FTail;
    if (FTail)
      FTail->Next = node;
    else
      FHead = node;
    FTail = node;
    // Appending makes the new node the last one, so its index is the count before the increment.
    FIndex = long(FCount);
  } else {
    node->Next = FCurrent;
    node->Prev = FCurrent->Prev;
    if (FCurrent->Prev)
      FCurrent->Prev->Next = node;
    else
      FHead = node;
    FCurrent->Prev = node;
  }
  FCurrent = node;
  ++FCount;
}

void TDoubleLinkedList::DeleteCurrent() {
  TNode* node = FCurrent;
  if (!node) return;
  if (node->Prev)
    node->Prev->Next = node->Next;
  else
    FHead = node->Next;
  if (node->Next)
    node->Next->Prev = node->Prev;
  else
    FTail = node->Prev;
  // The next node takes over the deleted node's index; falling back to the previous node lowers
  // the index by one. An emptied list leaves FCurrent null, and CurrentIndex then reports -1.
  if (node->Next) {
    FCurrent = node->Next;
  } else {
    FCurrent = node->Prev;
    if (FCurrent) --FIndex;
  }
  std::free(node);
  --FCount;
}

bool TDoubleLinkedList::First() {
  FCurrent = FHead;
  FIndex = 0;
  return FCurrent != nullptr;
}

bool TDoubleLinkedList::Last() {
  FCurrent = FTail;
  FIndex = long(FCount) - 1;
  return FCurrent != nullptr;
}

bool TDoubleLinkedList::Next() {
  if (!FCurrent || !FCurrent->Next) return false;
  FCurrent = FCurrent->Next;
  ++FIndex;
  return true;
}

bool TDoubleLinkedList::Previous() {
  if (!FCurrent || !FCurrent->Prev) return false;
  FCurrent = FCurrent->Prev;
  --FIndex;
  return true;
}

// Walks from the head, so the cost grows with index.
bool TDoubleLinkedList::GoTo(size_t index) {
  if (index >= FCount) return false;
  First();
  while (size_t(FIndex) < index)
    Next();
  return true;
}

void* TDoubleLinkedList::Current() {
  return FCurrent ? FCurrent->Payload() : nullptr;
}

void TDoubleLinkedList::Clear() {
  TNode* node = FHead;
  while (node) {
    TNode* next = node->Next;
    std::free(node);
    node = next;
  }
  FHead = FTail = FCurrent = nullptr;
  FCount = 0;
  FIndex = 0;
}

// Sorts the run of `count` nodes starting at `head` (linked by Next); returns
// the new head. Prev links are restored by Sort afterwards.
TDoubleLinkedList::TNode* TDoubleLinkedList::MergeSort(TNode* head, size_t count,
                                                       const TBefore& before, void* context) {
  if (count < 2) {
    if (head) head->Next = nullptr;
    return head;
  }
  // Splits after half nodes. With a count of 5, the runs are 2 and 3 nodes long.
  size_t half = count / 2;
  TNode* split = head;
  for (size_t i = 1; i < half; ++i)
    split = split->Next;
  TNode* second = split->Next;
  split->Next = nullptr;
  TNode* a = MergeSort(head, half, before, context);
  TNode* b = MergeSort(second, count - half, before, context);
  TNode dummy{};
  TNode* tail = &dummy;
  while (a && b) {
    // Takes b only when it is strictly before a, so equal payloads keep their order and the sort
    // stays stable.
    if (before(b->Payload(), a->Payload(), context)) {
      tail->Next = b;
      b = b->Next;
    } else {
      tail->Next = a;
      a = a->Next;
    }
    tail = tail->Next;
  }
  tail->Next = a ? a : b;
  return dummy.Next;
}

// MergeSort links only Next, so this loop rebuilds the Prev links and the tail before resetting
// the cursor.
void TDoubleLinkedList::Sort(const TBefore& before, void* context) {
  FHead = MergeSort(FHead, FCount, before, context);
  TNode* prev = nullptr;
  for (TNode* node = FHead; node; node = node->Next) {
    node->Prev = prev;
    prev = node;
  }
  FTail = prev;
  First();
}

} // namespace zarvo
