// TZrvBTree: walks over whole subtrees — key counts, key positions, the
// in-order scan used by table checking, and the structural check.
//
// Every walk is bounded: a subtree walk visits at most page count pages, so
// references that form loops or share pages in a damaged file end the walk
// with status 1 instead of running on. Each level of a walk has its own page
// handle, so a page stays mapped while its children are visited.
#include "engine/index/ZrvBTree.h"

#include <charconv>
#include <cmath>

namespace zarvo {

namespace {

std::string Number(int64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

} // namespace

int64_t TZrvBTree::SubtreeKeys(int64_t pageNo, int level, int64_t& budget) {
  if (--budget < 0 || pageNo < 1 || pageNo > FPageCount) Fail(kZrvBTreeInconsistent);
  TZrvClientStoragePage& handle = *FWalk[size_t(level)];
  handle.Load(pageNo);
  const int count = Count(handle.View());
  int64_t keys = count;
  if (level < FHeight)
    for (int i = 0; i <= count; ++i)
      keys += SubtreeKeys(Child(handle.View(), i), level + 1, budget);
  return keys;
}

void TZrvBTree::ScanSubtree(int64_t pageNo, int level, int64_t& budget, bool& havePrevious,
                            int64_t& keys, int64_t& disorders) {
  if (--budget < 0 || pageNo < 1 || pageNo > FPageCount) Fail(kZrvBTreeInconsistent);
  TZrvClientStoragePage& handle = *FWalk[size_t(level)];
  handle.Load(pageNo);
  const int count = Count(handle.View());
  uint8_t* previous = FKeyBuffer.get();
  for (int i = 0; i <= count; ++i) {
    if (level < FHeight)
      ScanSubtree(Child(handle.View(), i), level + 1, budget, havePrevious, keys, disorders);
    if (i == count) break;
    const uint8_t* key = KeyAt(handle.View(), i + 1);
    if (havePrevious && !Less(previous, key)) ++disorders;
    std::memcpy(previous, key, size_t(FKeyLength));
    havePrevious = true;
    ++keys;
  }
}

TZrvBTreeResult TZrvBTree::ScanOrder(int64_t& keys, int64_t& disorders) {
  keys = 0;
  disorders = 0;
  return Run([&] {
    FCursorValid = false;
    if (FHeight == 0) return btrDone;
    int64_t budget = FPageCount;
    bool havePrevious = false;
    ScanSubtree(1, 1, budget, havePrevious, keys, disorders);
    return btrDone;
  });
}

TZrvBTreeResult TZrvBTree::CountKeys(int64_t& keys) {
  keys = 0;
  return Run([&] {
    FCursorValid = false;
    if (FHeight == 0) return btrDone;
    int64_t budget = FPageCount;
    keys = SubtreeKeys(1, 1, budget);
    return btrDone;
  });
}

// Keys that do not sort after `key`: on the way down, each page adds the
// items up to the key's place and the whole subtrees left of the child taken.
int64_t TZrvBTree::ExactPosition(const uint8_t* key) {
  int64_t position = 0;
  int64_t budget = FPageCount;
  int64_t pageNo = 1;
  for (int level = 1; level <= FHeight; ++level) {
    bool found;
    const int r = PageSearch(LoadLevel(level, pageNo), key, found);
    position += r;
    if (level == FHeight) break;
    for (int i = 0; i < r; ++i)
      position += SubtreeKeys(Child(LevelData(level), i), level + 1, budget);
    if (found) break;
    pageNo = Child(LevelData(level), r);
  }
  return position;
}

// Large trees: the key's place in the root scaled by the pages below it,
// each counted at 1.5 N keys.
int64_t TZrvBTree::EstimatedPosition(const uint8_t* key) {
  const uint8_t* root = LoadLevel(1, 1);
  const int count = Count(root);
  if (count == 0) Fail(kZrvBTreeInconsistent);
  bool found;
  const int r = PageSearch(root, key, found);
  return std::llround(double(FPageCount) * 1.5 * FN * r / count);
}

bool TZrvBTree::CheckSubtree(int64_t pageNo, int level, std::vector<uint8_t>& seen,
                             bool& havePrevious, TZrvBTreeCheck& report) {
  const auto problem = [&](const std::string& text) {
    report.Problem = "page " + Number(pageNo) + ": " + text;
    return false;
  };
  if (pageNo < 1 || pageNo > FPageCount)
    return problem("referenced from level " + Number(level - 1) + " but outside the tree");
  if (seen[size_t(pageNo)]) return problem("reached twice");
  seen[size_t(pageNo)] = 1;
  ++report.TreePages;
  TZrvClientStoragePage& handle = *FWalk[size_t(level)];
  handle.Load(pageNo);
  const uint8_t* data = handle.View();
  const int count = data[FCountOffset] | (data[FCountOffset + 1] << 8);
  if (count > FTwoN) return problem("holds more than 2N items");
  if (level > 1 && count < FN) return problem("holds fewer than N items");
  if (level == 1 && FHeight > 1 && count == 0) return problem("empty root above other levels");
  const bool leaf = level == FHeight;
  uint8_t* previous = FKeyBuffer.get();
  for (int i = 0; i <= count; ++i) {
    const int64_t ref = ReadRef(i == 0 ? data : Item(data, i));
    if (leaf) {
      if (ref != 0) return problem("a leaf with a child reference at item " + Number(i));
    } else {
      if (!CheckSubtree(ref, level + 1, seen, havePrevious, report)) return false;
      data = handle.View();
    }
    if (i == count) break;
    const uint8_t* key = KeyAt(data, i + 1);
    if (havePrevious && !Less(previous, key))
      return problem("item " + Number(i + 1) + " does not sort after the key before it");
    std::memcpy(previous, key, size_t(FKeyLength));
    havePrevious = true;
    ++report.Keys;
  }
  return true;
}

TZrvBTreeCheck TZrvBTree::CheckStructure() {
  TZrvBTreeCheck report;
  FStatus = kZrvBTreeOk;
  FCursorValid = false;
  if (!FOpen) {
    FStatus = kZrvBTreeReadError;
    report.Problem = "the tree is not open";
    return report;
  }
  try {
    if (FStorage->PageCount() < FPageCount + 1) {
      report.Problem = "the file holds fewer than page count + 1 pages";
      return report;
    }
    if (FHeight == 0 && (FPageCount != 0 || FFreeHead != 0)) {
      report.Problem = "an empty tree with pages";
      return report;
    }
    // 0: not met yet, 1: in the tree, 2: on the free chain.
    std::vector<uint8_t> seen(size_t(FPageCount) + 1, 0);
    bool havePrevious = false;
    if (FHeight > 0 && !CheckSubtree(1, 1, seen, havePrevious, report)) return report;

    TZrvClientStoragePage& handle = *FWalk[0];
    for (int64_t next = FFreeHead; next != 0;) {
      if (next < 2 || next > FPageCount) {
        report.Problem = "the free chain leads to page " + Number(next);
        return report;
      }
      if (seen[size_t(next)]) {
        report.Problem = "page " + Number(next) +
                         (seen[size_t(next)] == 1 ? " is in the tree and free" : " is free twice");
        return report;
      }
      seen[size_t(next)] = 2;
      handle.Load(next);
      const uint8_t* data = handle.View();
      const int64_t link = ReadRef(data);
      if ((data[FCountOffset] | data[FCountOffset + 1]) != 0 || link > 0) {
        report.Problem = "free page " + Number(next) + " is not marked released";
        return report;
      }
      ++report.FreePages;
      next = -link;
    }
    for (int64_t pageNo = 1; pageNo <= FPageCount; ++pageNo) {
      if (seen[size_t(pageNo)]) continue;
      handle.Load(pageNo);
      const uint8_t* data = handle.View();
      const bool released =
          (data[FCountOffset] | data[FCountOffset + 1]) == 0 && ReadRef(data) <= 0;
      // Versions 1 and 2 keep no free chain in the file.
      if (!released || FFormatVersion > 2) {
        report.Problem = "page " + Number(pageNo) + " is neither in the tree nor free";
        return report;
      }
      ++report.LostPages;
    }
    report.Ok = true;
  } catch (const TFailure& failure) {
    FStatus = failure.Status;
    report.Problem = "inconsistent page contents";
  } catch (const EZrvPageManager& error) {
    FStatus = kZrvBTreeReadError;
    report.Problem = std::string("a page could not be read: ") + error.what();
  }
  return report;
}

} // namespace zarvo
