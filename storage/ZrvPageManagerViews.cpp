// Mapped reads of the page manager: clean tiles read in place in a read-only
// view of their file (see "Mapped reads" in storage/ZrvPageManager.h).

#include "storage/ZrvPageManager.h"
#include "util/qvViewGuard.h"

#include <algorithm>
#include <cstring>

namespace zarvo {

bool TZrvPageManager::MapTile(TZrvStorage& storage, TZrvStorageTile& tile) {
  const int64_t tileSize = storage.FTileSize;
  const int64_t begin = tile.FFirst * tileSize;
  const int64_t end = begin + int64_t(tile.FBytes);
  if (begin < 0 || end > storage.FMapLimit) {
    if (begin < 0 || !EnlargeView(storage, end)) return false;
  }
  const TZrvStorage::TView& view = storage.FViews.back();
  // The view is read-only; the pointer is typed as the tile's buffer is,
  // and every write through a page handle unshares the tile first.
  tile.FView.store(const_cast<uint8_t*>(view.Bytes) + begin, std::memory_order_release);
  tile.FMapped.store(true, std::memory_order_release);
  return true;
}

bool TZrvPageManager::EnlargeView(TZrvStorage& storage, int64_t end) {
  if (!FMappedReads || storage.FMapRefused || storage.FViews.size() >= kZrvMaxViews) return false;
  if (storage.FViews.empty() && storage.FCopiedReads < FCopiedReadsBeforeView) {
    ++storage.FCopiedReads;
    return false;
  }
  const int64_t tileSize = storage.FTileSize;
  // Whole tiles that the file holds as far as this process knows: a cut
  // still to be made (FValidBytes) counts as made.
  const int64_t usable = std::min(storage.FValidBytes, storage.FFileSize) / tileSize * tileSize;
  if (usable < end) return false;
  // A file that grows a little at a time is read as before until it has
  // doubled: views are few and large.
  if (!storage.FViews.empty() && usable < 2 * storage.FViews.back().Length) return false;
  const uint8_t* bytes = storage.FFileSystem->MapView(storage.FHandle, usable);
  if (!bytes) {
    storage.FMapRefused = true;
    return false;
  }
  storage.FViews.push_back(TZrvStorage::TView{bytes, usable});
  storage.FMapLimit = usable;
  return true;
}

void TZrvPageManager::ForgetViewsAfterFault() {
  const uint64_t faults = qvViewFaults();
  if (faults == FViewFaultsSeen.load(std::memory_order_relaxed)) return;
  for (const std::unique_ptr<TZrvStorage>& entry : FStorages) {
    if (!entry || entry->FViews.empty()) continue;
    TZrvStorage& storage = *entry;
    storage.FMapRefused = true;
    storage.FMapLimit = 0;
    for (TZrvStorageTile* tile = storage.FTiles; tile;) {
      TZrvStorageTile* next = tile->FNextInStorage;
      if (tile->FMapped.load(std::memory_order_acquire)) {
        bool drop = false;
        {
          TqvMutexLock stripe(StripeOf(*tile));
          drop = tile->FUseCount.load(std::memory_order_relaxed) == 0;
          if (!drop) tile->FState.store(kZrvTileInvalid, std::memory_order_release);
        }
        if (drop) DropTile(storage, tile);
      }
      tile = next;
    }
  }
  FViewFaultsSeen.store(faults, std::memory_order_relaxed);
}

void TZrvPageManager::UnshareTile(TZrvStorageTile& tile) {
  if (!tile.FMapped.load(std::memory_order_acquire)) return;
  GiveOwnBuffer(tile);
  uint8_t* own = tile.FData.get();
  std::memcpy(own, tile.FView.load(std::memory_order_relaxed), tile.FBytes);
  tile.FView.store(own, std::memory_order_release);
  tile.FMapped.store(false, std::memory_order_release);
}

void TZrvPageManager::ClampMapLimit(TZrvStorage& storage) {
  const int64_t tileSize = storage.FTileSize;
  if (tileSize <= 0) return;
  const int64_t known = std::min(storage.FValidBytes, storage.FFileSize) / tileSize * tileSize;
  storage.FMapLimit = std::min(storage.FMapLimit, std::max<int64_t>(known, 0));
}

void TZrvPageManager::UnmapStorage(TZrvStorage& storage) {
  for (const TZrvStorage::TView& view : storage.FViews)
    storage.FFileSystem->UnmapView(view.Bytes, view.Length);
  storage.FViews.clear();
  storage.FMapLimit = 0;
}

} // namespace zarvo
