// TZrvBTree: inserting and deleting keys, page splits, merges, borrowing and
// the free page chain.
//
// The tree's shape is part of the file format, so every rule below is fixed:
// - a full page (2N items) splits into two pages of N items around the
//   median of its 2N items plus the new one, the median going up;
// - a root split moves the old root's content to a new page number and makes
//   page 1 a one-item root above it;
// - deleting from an inner page takes the smallest key of the item's right
//   subtree as replacement and deletes that key from its leaf;
// - a page below N items merges with a sibling (the right one only for the
//   leftmost child) when both fit in one page, else borrows exactly one item
//   from it; a root emptied by a merge is replaced by its only child's
//   content, so the root stays page 1.
// New pages come from the free chain first, then from page count + 1.
#include "engine/index/ZrvBTree.h"

namespace zarvo {

void TZrvBTree::CheckWritable() const {
  if (FStorage->IsReadOnly()) Fail(kZrvBTreeWriteError);
}

TZrvBTreeResult TZrvBTree::Insert(const uint8_t* key) {
  return Run([&] { return DoInsert(key); });
}

TZrvBTreeResult TZrvBTree::Delete(const uint8_t* key) {
  return Run([&] { return DoDelete(key); });
}

// A page for a split, zero-filled and marked modified, `page` mapped on it.
int64_t TZrvBTree::TakeFreePage(TZrvClientStoragePage& page, int pathDepth) {
  int64_t pageNo;
  if (FFreeHead != 0) {
    pageNo = FFreeHead;
    if (pageNo < 2 || pageNo > FPageCount) Fail(kZrvBTreeInconsistent);
    for (int i = 1; i <= pathDepth; ++i)
      if (FPath[size_t(i)].PageNo == pageNo) Fail(kZrvBTreeInconsistent);
    page.Load(pageNo);
    const uint8_t* data = page.View();
    const int64_t link = ReadRef(data);
    // A released page has no items and a link that is 0 or a negated page.
    if (Count(data) != 0 || link > 0 || -link > FPageCount || -link == pageNo)
      Fail(kZrvBTreeInconsistent);
    FFreeHead = -link;
  } else {
    if (FPageCount >= MaxPageCount()) Fail(kZrvBTreeFull);
    pageNo = FPageCount + 1;
    page.Assign(pageNo);
    FPageCount = pageNo;
  }
  std::memset(Writable(page), 0, size_t(FPageSize));
  return pageNo;
}

// `page` is mapped on pageNo; it joins the head of the free chain.
void TZrvBTree::ReleasePage(TZrvClientStoragePage& page, int64_t pageNo) {
  uint8_t* data = Writable(page);
  std::memset(data, 0, size_t(FPageSize));
  WriteRef(data, -FFreeHead);
  FFreeHead = pageNo;
}

void TZrvBTree::RemoveItem(uint8_t* page, int index) {
  const int count = Count(page);
  std::memmove(Item(page, index), Item(page, index + 1), size_t(count - index) * FItemSize);
  std::memset(Item(page, count), 0, size_t(FItemSize));
  SetCount(page, count - 1);
}

// An insertion whose leaf is full splits every full page on its way up: it
// must not start unless every page it needs can be had, or it would stop
// halfway with a key lost.
void TZrvBTree::CheckRoomForSplits(int leafLevel) {
  int needed = 0;
  bool rootSplits = false;
  for (int l = leafLevel; l >= 1; --l) {
    if (Count(LevelData(l)) < FTwoN) break;
    ++needed;
    if (l == 1) {
      ++needed;
      rootSplits = true;
    }
  }
  if (rootSplits && FHeight >= kZrvBTreeMaxHeight) Fail(kZrvBTreeFull);
  const int64_t room = MaxPageCount() - FPageCount;
  if (room >= needed) return;
  int64_t next = FFreeHead;
  int64_t onChain = 0;
  while (next != 0 && room + onChain < needed) {
    const uint8_t* page = LoadWork(next, FHeight);
    const int64_t link = ReadRef(page);
    if (Count(page) != 0 || link > 0) Fail(kZrvBTreeInconsistent);
    next = -link;
    ++onChain;
  }
  if (room + onChain < needed) Fail(kZrvBTreeFull);
}

TZrvBTreeResult TZrvBTree::DoInsert(const uint8_t* key) {
  CheckWritable();
  FCursorValid = false;
  if (FHeight == 0) {
    TPathEntry& root = FPath[1];
    root.Page->Assign(1);
    root.PageNo = 1;
    uint8_t* page = Writable(*root.Page);
    std::memset(page, 0, size_t(FPageSize));
    SetCount(page, 1);
    std::memcpy(Item(page, 1) + FRefSize, key, size_t(FKeyLength));
    FHeight = 1;
    FPageCount = 1;
    FFreeHead = 0;
    if (FAutoSave) WriteHeaderOrFail();
    return btrDone;
  }
  int level, r;
  if (!(FAppending && AppendSearch(key, level, r)) && TreeSearch(key, level, r)) return btrNotFound;
  if (Count(LevelData(level)) >= FTwoN) CheckRoomForSplits(level);

  // u: the item to store at position r + 1 of the page at `level`.
  uint8_t* u = FItemU.get();
  uint8_t* v = FItemV.get();
  WriteRef(u, 0);
  std::memcpy(u + FRefSize, key, size_t(FKeyLength));
  const size_t itemSize = size_t(FItemSize);
  const int n = FN;
  bool split = false;
  for (;;) {
    uint8_t* page = WritableLevel(level);
    const int count = Count(page);
    if (count < FTwoN) {
      std::memmove(Item(page, r + 2), Item(page, r + 1), size_t(count - r) * itemSize);
      std::memcpy(Item(page, r + 1), u, itemSize);
      SetCount(page, count + 1);
      break;
    }
    // Split: the 2N items and u are cut into N, the median v, and N.
    split = true;
    TZrvClientStoragePage& work = *FPath[0].Page;
    const int64_t sibling = TakeFreePage(work, FHeight);
    FPath[0].PageNo = sibling;
    uint8_t* fresh = work.Data();
    page = WritableLevel(level);
    if (r > n) {
      const int rr = r - n;
      std::memcpy(v, Item(page, n + 1), itemSize);
      std::memmove(Item(fresh, 1), Item(page, n + 2), size_t(rr - 1) * itemSize);
      std::memcpy(Item(fresh, rr), u, itemSize);
      std::memmove(Item(fresh, rr + 1), Item(page, n + rr + 1), size_t(n - rr) * itemSize);
    } else if (r == n) {
      std::memcpy(v, u, itemSize);
      std::memmove(Item(fresh, 1), Item(page, n + 1), size_t(n) * itemSize);
    } else {
      std::memcpy(v, Item(page, n), itemSize);
      std::memmove(Item(fresh, 1), Item(page, n + 1), size_t(n) * itemSize);
      std::memmove(Item(page, r + 2), Item(page, r + 1), size_t(n - 1 - r) * itemSize);
      std::memcpy(Item(page, r + 1), u, itemSize);
    }
    std::memset(Item(page, n + 1), 0, size_t(n) * itemSize);
    SetCount(page, n);
    SetCount(fresh, n);
    WriteRef(fresh, ReadRef(v)); // p0 of the new page: the median's child
    WriteRef(v, sibling);
    std::swap(u, v); // the median goes up

    if (level == 1) {
      // Root split: the old root's content moves away, page 1 stays the root.
      TZrvClientStoragePage& rootPage = *FPath[1].Page;
      const int64_t moved = TakeFreePage(work, FHeight);
      FPath[0].PageNo = moved;
      rootPage.MoveTo(moved);
      rootPage.Load(1);
      uint8_t* root = Writable(rootPage);
      std::memset(root, 0, size_t(FPageSize));
      WriteRef(root, moved);
      SetCount(root, 1);
      std::memcpy(Item(root, 1), u, itemSize);
      ++FHeight;
      break;
    }
    --level;
    bool found;
    r = PageSearch(LevelData(level), u + FRefSize, found);
    if (found) Fail(kZrvBTreeInconsistent);
  }
  if (split && FAutoSave) WriteHeaderOrFail();
  return btrDone;
}

TZrvBTreeResult TZrvBTree::DoDelete(const uint8_t* key) {
  CheckWritable();
  FCursorValid = false;
  if (FHeight == 0) return btrNotFound;
  int level, k;
  if (!TreeSearch(key, level, k)) return btrNotFound;
  const size_t itemSize = size_t(FItemSize);
  const uint8_t* removed = key; // the key whose way down the rebalancing follows
  if (level < FHeight) {
    // An inner item takes the smallest key of its right subtree, which is
    // then deleted from its leaf.
    int64_t child = Child(LevelData(level), k);
    for (int l = level + 1; l <= FHeight; ++l) {
      const uint8_t* page = LoadLevel(l, child);
      if (l < FHeight) child = Child(page, 0);
    }
    const uint8_t* leaf = LevelData(FHeight);
    if (Count(leaf) == 0) Fail(kZrvBTreeInconsistent);
    std::memcpy(FKeyBuffer.get(), KeyAt(leaf, 1), size_t(FKeyLength));
    std::memcpy(Item(WritableLevel(level), k) + FRefSize, FKeyBuffer.get(), size_t(FKeyLength));
    removed = FKeyBuffer.get();
    level = FHeight;
    k = 1;
  }
  RemoveItem(WritableLevel(level), k);

  bool merged = false;
  while (level > 1 && Count(LevelData(level)) < FN) {
    uint8_t* parent = WritableLevel(level - 1);
    bool found;
    const int d = PageSearch(parent, removed, found);
    const int parentCount = Count(parent);
    // The leftmost child has only a right sibling; every other page uses its
    // left one. s is the separator between the two.
    const bool right = d == 0;
    const int s = right ? 1 : d;
    if (s > parentCount || Child(parent, d) != FPath[size_t(level)].PageNo)
      Fail(kZrvBTreeInconsistent);
    const int64_t siblingNo = Child(parent, right ? 1 : d - 1);
    LoadWork(siblingNo, level);
    uint8_t* sibling = Writable(*FPath[0].Page);
    uint8_t* page = WritableLevel(level);
    const int pageCount = Count(page);
    const int siblingCount = Count(sibling);

    if (pageCount + siblingCount < FTwoN) {
      // Merge: the separator comes down between the two pages' items into
      // the left one; the right one is released.
      uint8_t* left = right ? page : sibling;
      uint8_t* rightPage = right ? sibling : page;
      const int leftCount = Count(left);
      const int rightCount = Count(rightPage);
      uint8_t* down = Item(left, leftCount + 1);
      std::memcpy(down, Item(parent, s), itemSize);
      WriteRef(down, ReadRef(rightPage));
      std::memmove(Item(left, leftCount + 2), Item(rightPage, 1), size_t(rightCount) * itemSize);
      SetCount(left, leftCount + 1 + rightCount);
      if (right)
        ReleasePage(*FPath[0].Page, siblingNo);
      else
        ReleasePage(*FPath[size_t(level)].Page, FPath[size_t(level)].PageNo);
      RemoveItem(parent, s);
      merged = true;
      --level;
      if (level == 1 && Count(parent) == 0) {
        // The root lost its last item: its only child becomes page 1.
        TZrvClientStoragePage& leftPage = right ? *FPath[2].Page : *FPath[0].Page;
        const int64_t leftNo = right ? FPath[2].PageNo : siblingNo;
        if (ReadRef(parent) != leftNo) Fail(kZrvBTreeInconsistent);
        leftPage.MoveTo(1);
        leftPage.Load(leftNo);
        ReleasePage(leftPage, leftNo);
        --FHeight;
        ReleasePath();
        break;
      }
      continue;
    }
    // Borrow one item through the separator.
    if (right) {
      uint8_t* down = Item(page, pageCount + 1);
      std::memcpy(down, Item(parent, s), itemSize);
      WriteRef(down, ReadRef(sibling));
      SetCount(page, pageCount + 1);
      WriteRef(sibling, ReadRef(Item(sibling, 1)));
      std::memcpy(Item(parent, s) + FRefSize, KeyAt(sibling, 1), size_t(FKeyLength));
      RemoveItem(sibling, 1);
    } else {
      std::memmove(Item(page, 2), Item(page, 1), size_t(pageCount) * itemSize);
      uint8_t* down = Item(page, 1);
      std::memcpy(down, Item(parent, s), itemSize);
      WriteRef(down, ReadRef(page));
      SetCount(page, pageCount + 1);
      const uint8_t* last = Item(sibling, siblingCount);
      WriteRef(page, ReadRef(last));
      std::memcpy(Item(parent, s) + FRefSize, last + FRefSize, size_t(FKeyLength));
      RemoveItem(sibling, siblingCount);
    }
    break;
  }
  if (merged) WriteHeaderOrFail();
  return btrDone;
}

} // namespace zarvo
