#include "storage/ZrvPageManager.h"

#include "util/qvCodePage.h"
#include "util/qvViewGuard.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <ctime>

namespace zarvo {

namespace {

std::string IntText(int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Appends `value` with at least `width` digits.
void AppendPadded(std::string& out, int value, int width) {
  const std::string digits = IntText(value);
  if (int(digits.size()) < width) out.append(size_t(width) - digits.size(), '0');
  out += digits;
}

// Local date and time as "yyyy-mm-dd hh:nn:ss.zzz".
std::string NowText() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  std::string text;
  text.reserve(23);
  AppendPadded(text, local.tm_year + 1900, 4);
  text += '-';
  AppendPadded(text, local.tm_mon + 1, 2);
  text += '-';
  AppendPadded(text, local.tm_mday, 2);
  text += ' ';
  AppendPadded(text, local.tm_hour, 2);
  text += ':';
  AppendPadded(text, local.tm_min, 2);
  text += ':';
  AppendPadded(text, local.tm_sec, 2);
  text += '.';
  AppendPadded(text, int(now.tv_nsec / 1000000), 3);
  return text;
}

const char* LevelName(int level) {
  switch (level) {
  case kZrvLogInfo:
    return "Info";
  case kZrvLogWarning:
    return "Warning";
  default:
    return "Error";
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Errors

EZrvPageManager::EZrvPageManager(const std::string& operation, const std::string& reason)
    : EqvError(operation + ": " + reason) {}

EZrvPMStorageNotFound::EZrvPMStorageNotFound(const std::string& fileName)
    : EZrvPageManager(TWholeMessage{}, "Storage \"" + fileName + "\" not found") {}

EZrvPMStorageAccessDenied::EZrvPMStorageAccessDenied(const std::string& fileName,
                                                     const std::string& reason)
    : EZrvPageManager(TWholeMessage{}, "Cannot open storage \"" + fileName + "\": " + reason) {}

std::string ZrvSystemErrorText(int32_t error) {
  const char* text = nullptr;
  switch (error) {
  case kOsErrFileNotFound:
    text = "File not found";
    break;
  case kOsErrPathNotFound:
    text = "Path not found";
    break;
  case kOsErrAccessDenied:
    text = "Access denied";
    break;
  case kOsErrSharingViolation:
    text = "The file is in use by another process";
    break;
  case kOsErrLockViolation:
    text = "A region of the file is locked by another process";
    break;
  case kOsErrAlreadyExists:
    text = "The file already exists";
    break;
  default:
    return "Error " + IntText(error);
  }
  return std::string(text) + " (error " + IntText(error) + ")";
}

// ---------------------------------------------------------------------------
// Pool

TZrvPagePool::TZrvPagePool(int32_t key, int32_t secondKey) : FKey(key), FSecondKey(secondKey) {
  for (auto& bucket : FBuckets)
    bucket.reserve(kBucketReserve);
}

void TZrvPagePool::Add(TZrvStorageTile* tile) {
  FBuckets[Bucket(tile->FStorageNo, tile->FFirst)].push_back(
      TEntry{tile->FFirst, tile->FStorageNo, tile});
}

void TZrvPagePool::Remove(TZrvStorageTile* tile) {
  auto& bucket = FBuckets[Bucket(tile->FStorageNo, tile->FFirst)];
  for (TEntry& entry : bucket) {
    if (entry.Tile == tile) {
      entry = bucket.back();
      bucket.pop_back();
      return;
    }
  }
}

void TZrvPageManager::LinkToStorage(TZrvStorageTile* tile, TZrvStorageTile*& head) {
  tile->FPrevInStorage = nullptr;
  tile->FNextInStorage = head;
  if (head) head->FPrevInStorage = tile;
  head = tile;
}

void TZrvPageManager::UnlinkFromStorage(TZrvStorageTile* tile, TZrvStorageTile*& head) {
  if (tile->FPrevInStorage)
    tile->FPrevInStorage->FNextInStorage = tile->FNextInStorage;
  else
    head = tile->FNextInStorage;
  if (tile->FNextInStorage) tile->FNextInStorage->FPrevInStorage = tile->FPrevInStorage;
  tile->FPrevInStorage = nullptr;
  tile->FNextInStorage = nullptr;
}

// ---------------------------------------------------------------------------
// Manager: settings, registry, log

TZrvPageManager& TZrvPageManager::Instance() {
  static TZrvPageManager instance;
  return instance;
}

TZrvPageManager::TZrvPageManager() {
  FPools.push_back(std::make_unique<TZrvPagePool>(0, 0));
  FStorages.reserve(kStorageBlock);
}

TZrvPageManager::~TZrvPageManager() {
  DetachLog();
}

void TZrvPageManager::RegisterFileSystem(TqvFileSystem& fileSystem) {
  TGuard guard(FLock);
  if (std::find(FFileSystems.begin(), FFileSystems.end(), &fileSystem) == FFileSystems.end())
    FFileSystems.push_back(&fileSystem);
}

void TZrvPageManager::UnregisterFileSystem(TqvFileSystem& fileSystem) {
  TGuard guard(FLock);
  std::erase(FFileSystems, &fileSystem);
}

bool TZrvPageManager::IsRegistered(const TqvFileSystem& fileSystem) const {
  TGuard guard(FLock);
  return std::find(FFileSystems.begin(), FFileSystems.end(), &fileSystem) != FFileSystems.end();
}

void TZrvPageManager::AddPool(int32_t key, int32_t secondKey) {
  TGuard guard(FLock);
  for (auto& pool : FPools) {
    if (pool->FKey == key) {
      pool->FSecondKey = secondKey;
      return;
    }
  }
  FPools.push_back(std::make_unique<TZrvPagePool>(key, secondKey));
}

void TZrvPageManager::RemovePool(int32_t key) {
  TGuard guard(FLock);
  if (key == 0) Raise("Removing pool", "The default pool cannot be removed");
  for (auto it = FPools.begin(); it != FPools.end(); ++it) {
    if ((*it)->FKey != key) continue;
    if ((*it)->FStorageCount > 0) Raise("Removing pool", "Pool is in use");
    FPools.erase(it);
    return;
  }
}

int32_t TZrvPageManager::PoolCount() const {
  TGuard guard(FLock);
  return int32_t(FPools.size());
}

TZrvPagePool& TZrvPageManager::PoolFor(int32_t ownerNo) {
  if (ownerNo != 0)
    for (auto& pool : FPools)
      if (pool->FKey == ownerNo) return *pool;
  return *FPools[0];
}

int64_t TZrvPageManager::CacheLimit() const {
  TGuard guard(FLock);
  return FCacheLimit;
}

void TZrvPageManager::SetCacheLimit(int64_t limit) {
  CheckPrecondition(limit > 0, "The cache limit must be positive");
  TGuard guard(FLock);
  FCacheLimit = limit;
  FTrimAt = limit;
  FWriteBackLimit.store(std::max<int64_t>(ZrvWriteBackLimitOf(limit), 1),
                        std::memory_order_relaxed);
  // Keep no more spare tile memory than the new limit.
  for (TFreeList& list : FFree) {
    while (list.Head && FFreeBytes > FCacheLimit) {
      TZrvStorageTile* tile = list.Head;
      list.Head = tile->FNext;
      FFreeBytes -= tile->FCapacity;
      tile->FData.reset();
      tile->FCapacity = 0;
      tile->FNext = FBareTiles;
      FBareTiles = tile;
    }
  }
}

int64_t TZrvPageManager::CacheSize() const {
  TGuard guard(FLock);
  return FCacheSize;
}

int32_t TZrvPageManager::StorageCount() const {
  TGuard guard(FLock);
  return int32_t(std::count_if(FStorages.begin(), FStorages.end(),
                               [](const auto& storage) { return storage != nullptr; }));
}

int64_t TZrvPageManager::TileReads() const {
  TGuard guard(FLock);
  return FTileReads;
}

int64_t TZrvPageManager::TileWrites() const {
  TGuard guard(FLock);
  return FTileWrites;
}

int64_t TZrvPageManager::FlushWrites() const {
  TGuard guard(FLock);
  return FFlushWrites;
}

int64_t TZrvPageManager::FlushedBytes() const {
  TGuard guard(FLock);
  return FFlushedBytes;
}

int64_t TZrvPageManager::MappedTileReads() const {
  TGuard guard(FLock);
  return FMappedTileReads;
}

bool TZrvPageManager::MappedReads() const {
  TGuard guard(FLock);
  return FMappedReads;
}

void TZrvPageManager::SetMappedReads(bool enabled) {
  TGuard guard(FLock);
  FMappedReads = enabled;
}

void TZrvPageManager::SetCopiedReadsBeforeView(int32_t tiles) {
  TGuard guard(FLock);
  FCopiedReadsBeforeView = std::max(tiles, 0);
}

bool TZrvPageManager::AttachLog(TqvFileSystem& fileSystem, const std::string& fileName, int format,
                                int level) {
  TGuard guard(FLock);
  DetachLog();
  TqvHandle handle = fileSystem.FileOpen(fileName, omReadWrite | omDenyNone);
  if (handle < 0) handle = fileSystem.FileCreate(fileName);
  if (handle < 0) return false;
  int64_t size = 0;
  try {
    size = fileSystem.FileSize(handle);
  } catch (const EqvError&) {
    fileSystem.FileClose(handle);
    return false;
  }
  FLog = TLogSink{&fileSystem, handle, std::max<int64_t>(size, 0),
                  format == kZrvLogFormatCsv ? kZrvLogFormatCsv : kZrvLogFormatText, level};
  return true;
}

void TZrvPageManager::DetachLog() {
  TGuard guard(FLock);
  if (FLog.Handle >= 0) FLog.FileSystem->FileClose(FLog.Handle);
  FLog = TLogSink{};
}

void TZrvPageManager::Log(int level, std::string_view message) {
  TGuard guard(FLock);
  if (FLog.Handle < 0 || level > FLog.Level) return;
  WriteLogLine(level, message);
}

void TZrvPageManager::WriteLogLine(int level, std::string_view message) {
  std::string line;
  if (FLog.Format == kZrvLogFormatCsv) {
    line = NowText() + ";" + IntText(level) + ";Page Manager;";
  } else {
    line = std::string(LevelName(level)) + " " + NowText() + " ";
  }
  line.append(message);
  line += "\r\n";
  const int64_t written =
      FLog.FileSystem->FileWrite(FLog.Handle, line.data(), int64_t(line.size()), FLog.Position);
  if (written > 0) FLog.Position += written;
}

void TZrvPageManager::Raise(const std::string& operation, const std::string& reason) {
  RaiseError(EZrvPageManager(operation, reason));
}

// ---------------------------------------------------------------------------
// Storages

TZrvStorage* TZrvPageManager::FindStorage(const TqvFileSystem& fileSystem,
                                          std::string_view name) const {
  for (const auto& storage : FStorages)
    if (storage && storage->FFileSystem == &fileSystem && SameText(storage->FFileName, name))
      return storage.get();
  return nullptr;
}

int32_t TZrvPageManager::AddStorage(std::unique_ptr<TZrvStorage> storage, int32_t ownerNo) {
  TZrvPagePool& pool = PoolFor(ownerNo);
  storage->FPool = &pool;
  ++pool.FStorageCount;
  auto slot = std::find(FStorages.begin(), FStorages.end(), nullptr);
  if (slot == FStorages.end()) {
    const bool grows = FStorages.size() == FStorages.capacity();
    FStorages.push_back(std::move(storage));
    slot = FStorages.end() - 1;
    if (grows) Log(kZrvLogWarning, "There are " + IntText(StorageCount()) + " open storages");
  } else {
    *slot = std::move(storage);
  }
  const int32_t number = int32_t(slot - FStorages.begin()) + 1;
  (*slot)->FNumber = number;
  return number;
}

bool TZrvPageManager::HasModifiedTiles(const TZrvStorage& storage) const {
  TqvMutexLock list(storage.FModifiedLock);
  return storage.FModified != nullptr;
}

void TZrvPageManager::CloseStorage(TZrvStorage& storage) {
  std::exception_ptr failure;
  if (!storage.FReadOnly) {
    // A file that ends inside a tile keeps its length unless something was
    // written or the size was set: padding it with zeros would turn a file
    // that was cut short into one with zeroed records.
    const int64_t tiles = (storage.FFileSize + storage.FTileSize - 1) / storage.FTileSize;
    if (HasModifiedTiles(storage) || storage.SizeInTiles() != tiles ||
        storage.FValidBytes < storage.FFileSize) {
      try {
        FlushStorage(storage, false);
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  while (storage.FTiles)
    DropTile(storage, storage.FTiles);
  if (storage.FHandle >= 0) storage.FFileSystem->FileClose(storage.FHandle);
  UnmapStorage(storage);
  --storage.FPool->FStorageCount;
  FStorages[size_t(storage.FNumber) - 1].reset();
  if (failure) std::rethrow_exception(failure);
}

void TZrvPageManager::ReopenStorage(TZrvStorage& storage, uint8_t mode) {
  TqvFileSystem& fs = *storage.FFileSystem;
  if (storage.FHandle >= 0) fs.FileClose(storage.FHandle);
  storage.FHandle = fs.FileOpen(storage.FFileName, mode);
  storage.FMapRefused = false;
  if (storage.FHandle >= 0) return;
  const int32_t error = fs.GetLastError();
  // Keep the storage usable with its previous mode when that can be had.
  storage.FHandle =
      fs.FileOpen(storage.FFileName, ZrvStorageOpenMode(storage.FExclusive, storage.FReadOnly));
  RaiseError(EZrvPMStorageAccessDenied(storage.FFileName, ZrvSystemErrorText(error)));
}

void TZrvPageManager::UpgradeToWrite(TZrvStorage& storage) {
  ReopenStorage(storage, ZrvStorageOpenMode(storage.FExclusive, false));
  storage.FReadOnly = false;
}

// ---------------------------------------------------------------------------
// Tile memory

TZrvStorageTile* TZrvPageManager::AllocateTile(uint32_t bytes, bool ownBuffer) {
  TZrvStorageTile* tile = FBareTiles;
  if (tile) {
    FBareTiles = tile->FNext;
  } else {
    FAllTiles.push_back(std::make_unique<TZrvStorageTile>());
    tile = FAllTiles.back().get();
  }
  tile->FNext = nullptr;
  tile->FPrevInStorage = nullptr;
  tile->FNextInStorage = nullptr;
  tile->FPrevModified = nullptr;
  tile->FNextModified = nullptr;
  tile->FBytes = bytes;
  // The smallest power of two whose kZrvTouchUnits units cover the tile.
  tile->FUnitShift = 0;
  while ((uint64_t(kZrvTouchUnits) << tile->FUnitShift) < bytes)
    ++tile->FUnitShift;
  tile->FTouched.store(0, std::memory_order_relaxed);
  tile->FHeadTouched.store(false, std::memory_order_relaxed);
  tile->FMapped.store(false, std::memory_order_relaxed);
  tile->FUseCount.store(0, std::memory_order_relaxed);
  tile->FState.store(kZrvTileClean, std::memory_order_relaxed);
  tile->FCharge = ZrvMappedTileCharge(bytes);
  FCacheSize += tile->FCharge;
  if (ownBuffer) GiveOwnBuffer(*tile);
  tile->FView.store(tile->FData.get(), std::memory_order_relaxed);
  return tile;
}

void TZrvPageManager::GiveOwnBuffer(TZrvStorageTile& tile) {
  if (tile.FCapacity == tile.FBytes) return;
  const uint32_t bytes = tile.FBytes;
  // The spare buffer of this size, else one spare of another size is given
  // up (the spares stay within the cache limit) and a buffer allocated.
  TFreeList* from = nullptr;
  for (TFreeList& list : FFree) {
    if (list.Head && (list.Capacity == bytes || !from)) from = &list;
    if (list.Head && list.Capacity == bytes) break;
  }
  std::unique_ptr<uint8_t[]> buffer;
  if (from) {
    TZrvStorageTile* spare = from->Head;
    from->Head = spare->FNext;
    FFreeBytes -= from->Capacity;
    if (from->Capacity == bytes) buffer = std::move(spare->FData);
    spare->FData.reset();
    spare->FCapacity = 0;
    spare->FNext = FBareTiles;
    FBareTiles = spare;
  }
  if (!buffer) buffer = std::make_unique_for_overwrite<uint8_t[]>(bytes);
  // The view pointer is changed by the caller, after the bytes are in place.
  tile.FData = std::move(buffer);
  tile.FCapacity = bytes;
  FCacheSize += int64_t(bytes) - int64_t(tile.FCharge);
  tile.FCharge = bytes;
}

void TZrvPageManager::FreeTile(TZrvStorageTile* tile) {
  FCacheSize -= tile->FCharge;
  tile->FCharge = 0;
  tile->FBytes = 0;
  tile->FStorageNo = 0;
  tile->FUseCount.store(0, std::memory_order_relaxed);
  tile->FReferenced = false;
  tile->FPrevInStorage = nullptr;
  tile->FNextInStorage = nullptr;
  if (tile->FCapacity > 0 && FFreeBytes + tile->FCapacity <= FCacheLimit) {
    for (TFreeList& list : FFree) {
      if (list.Capacity == tile->FCapacity) {
        tile->FNext = list.Head;
        list.Head = tile;
        FFreeBytes += tile->FCapacity;
        return;
      }
    }
    FFree.push_back(TFreeList{tile->FCapacity, tile});
    tile->FNext = nullptr;
    FFreeBytes += tile->FCapacity;
    return;
  }
  tile->FData.reset();
  tile->FCapacity = 0;
  tile->FNext = FBareTiles;
  FBareTiles = tile;
}

// The trim frees unused clean tiles until the cache is back to 7/8 of its
// limit, walking the pools' buckets as a clock: a tile taken by a page
// handle since the hand last passed it is spared once (its mark cleared), so
// the pages a workload keeps coming back to (the upper levels of an index,
// the tail of a file being appended to) stay cached while pages read once
// make room. The hand goes round at most twice; what is left then is
// modified or held.
void TZrvPageManager::TrimCache(uint32_t tileSize) {
  if (FCacheSize < FTrimAt) return;
  const int64_t target = FCacheLimit - FCacheLimit / 8;
  const size_t pools = FPools.size();
  if (FTrimPool >= pools) {
    FTrimPool = 0;
    FTrimBucket = 0;
  }
  const uint64_t steps = 2 * uint64_t(pools) * kZrvPoolBuckets;
  for (uint64_t step = 0; step < steps && FCacheSize > target; ++step) {
    auto& bucket = FPools[FTrimPool]->FBuckets[FTrimBucket];
    {
      TqvMutexLock stripe(FStripes[FTrimBucket & (kStripes - 1)].Lock);
      size_t kept = 0;
      for (const TZrvPagePool::TEntry& entry : bucket) {
        TZrvStorageTile* tile = entry.Tile;
        const int32_t state = tile->State();
        if (tile->FUseCount.load(std::memory_order_relaxed) == 0 &&
            (state == kZrvTileClean || state == kZrvTileInvalid) && !tile->FReferenced) {
          UnlinkFromStorage(tile, StorageAt(tile->FStorageNo).FTiles);
          FreeTile(tile);
        } else {
          tile->FReferenced = false;
          bucket[kept++] = entry;
        }
      }
      bucket.resize(kept);
    }
    if (++FTrimBucket == kZrvPoolBuckets) {
      FTrimBucket = 0;
      if (++FTrimPool == pools) FTrimPool = 0;
    }
  }
  if (FCacheSize >= FCacheLimit) {
    Log(kZrvLogWarning,
        "Cache size is over limit (" + IntText(FCacheSize) + ") but cannot be reduced");
    // Modified and pinned tiles stay; try again only after the cache has grown
    // by a quarter of the limit (or tiles became clean), so that a cache full
    // of modified tiles does not rescan every pool on each new tile.
    FTrimAt = FCacheSize + std::max<int64_t>(FCacheLimit / 4, tileSize);
  } else {
    FTrimAt = FCacheLimit;
  }
}

// ---------------------------------------------------------------------------
// Tiles

void TZrvPageManager::ReadTile(TZrvStorage& storage, TZrvStorageTile& tile, const char* operation) {
  if (MapTile(storage, tile)) {
    ++FTileReads;
    ++FMappedTileReads;
    return;
  }
  GiveOwnBuffer(tile);
  uint8_t* data = tile.FData.get();
  tile.FView.store(data, std::memory_order_release);
  tile.FMapped.store(false, std::memory_order_release);
  const int64_t position = tile.FFirst * storage.FTileSize;
  const int64_t wanted = tile.FBytes;
  const int64_t available = std::clamp<int64_t>(storage.FValidBytes - position, 0, wanted);
  if (available > 0) {
    ++FTileReads;
    const int64_t read = storage.FFileSystem->FileRead(storage.FHandle, data, available, position);
    if (read != available) Raise(operation, "Cannot read tile from storage");
  }
  // The end of a file that is not a whole number of tiles, and everything
  // past the end, reads as zeros.
  std::memset(data + available, 0, size_t(wanted - available));
}

void TZrvPageManager::ReloadTile(TZrvStorage& storage, TZrvStorageTile& tile,
                                 const char* operation) {
  ReadTile(storage, tile, operation);
  tile.FState.store(kZrvTileClean, std::memory_order_release);
}

TZrvStorageTile* TZrvPageManager::HoldCachedTile(TZrvStorage& storage, int64_t first,
                                                 int32_t count) {
  // A faulted view sends every handle through the critical section once.
  if (qvViewFaults() != FViewFaultsSeen.load(std::memory_order_relaxed)) return nullptr;
  TqvMutexLock stripe(StripeOf(storage.FNumber, first));
  TZrvStorageTile* tile = storage.FPool->Find(storage.FNumber, first);
  if (!tile || tile->FCount != count || tile->State() < 0) return nullptr;
  tile->FUseCount.fetch_add(1, std::memory_order_relaxed);
  tile->FReferenced = true;
  return tile;
}

bool TZrvPageManager::ReleaseCachedTile(TZrvStorageTile* tile) {
  TqvMutexLock stripe(StripeOf(*tile));
  if (tile->FUseCount.load(std::memory_order_relaxed) <= 1 && tile->State() == kZrvTileDetached)
    return false;
  tile->FUseCount.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

bool TZrvPageManager::IsPooled(const TZrvStorage& storage, int64_t first) const {
  TqvMutexLock stripe(StripeOf(storage.FNumber, first));
  return storage.FPool->Find(storage.FNumber, first) != nullptr;
}

TZrvStorageTile* TZrvPageManager::GetTile(TZrvStorage& storage, int64_t first, int32_t count) {
  ForgetViewsAfterFault();
  // Tiles enter and leave the pools only under the critical section, which
  // this thread holds: a tile found here stays pooled while it is reread.
  TZrvStorageTile* tile = nullptr;
  {
    TqvMutexLock stripe(StripeOf(storage.FNumber, first));
    tile = storage.FPool->Find(storage.FNumber, first);
  }
  if (tile) {
    if (tile->State() == kZrvTileInvalid) ReloadTile(storage, *tile, "Reloading tile");
    TqvMutexLock stripe(StripeOf(*tile));
    tile->FUseCount.fetch_add(1, std::memory_order_relaxed);
    tile->FReferenced = true;
    return tile;
  }
  const uint32_t bytes = uint32_t(count) * storage.FTileSize;
  TrimCache(storage.FTileSize);
  // Without a buffer: a tile that can be mapped never needs one to be read.
  tile = AllocateTile(bytes, false);
  tile->FStorageNo = storage.FNumber;
  tile->FFirst = first;
  tile->FCount = count;
  try {
    ReadTile(storage, *tile, "Loading tile");
  } catch (...) {
    FreeTile(tile);
    throw;
  }
  tile->FUseCount.store(1, std::memory_order_relaxed);
  {
    TqvMutexLock stripe(StripeOf(*tile));
    storage.FPool->Add(tile);
  }
  LinkToStorage(tile, storage.FTiles);
  // A page partly past the end of the file becomes part of the storage.
  if (first + count > storage.SizeInTiles())
    storage.FSizeInTiles.store(first + count, std::memory_order_release);
  return tile;
}

TZrvStorageTile* TZrvPageManager::NewTile(TZrvStorage& storage, int64_t first, int32_t count) {
  ForgetViewsAfterFault();
  if (IsPooled(storage, first)) return GetTile(storage, first, count);
  const uint32_t bytes = uint32_t(count) * storage.FTileSize;
  TrimCache(storage.FTileSize);
  TZrvStorageTile* tile = AllocateTile(bytes, true);
  tile->FStorageNo = storage.FNumber;
  tile->FFirst = first;
  tile->FCount = count;
  std::memset(tile->FData.get(), 0, bytes);
  tile->FUseCount.store(1, std::memory_order_relaxed);
  {
    TqvMutexLock stripe(StripeOf(*tile));
    storage.FPool->Add(tile);
  }
  LinkToStorage(tile, storage.FTiles);
  if (first + count > storage.SizeInTiles())
    storage.FSizeInTiles.store(first + count, std::memory_order_release);
  return tile;
}

void TZrvPageManager::ReleaseTile(TZrvStorageTile* tile) {
  bool last = false;
  {
    TqvMutexLock stripe(StripeOf(*tile));
    last = tile->FUseCount.fetch_sub(1, std::memory_order_relaxed) == 1 &&
           tile->State() == kZrvTileDetached;
  }
  if (last) FreeTile(tile);
}

void TZrvPageManager::DropTile(TZrvStorage& storage, TZrvStorageTile* tile) {
  // Changes still held here are given up on purpose (cut off, discarded, or
  // a flush that failed before a close).
  DropModified(storage, tile, kZrvTileClean);
  bool unused = false;
  {
    TqvMutexLock stripe(StripeOf(*tile));
    storage.FPool->Remove(tile);
    unused = tile->FUseCount.load(std::memory_order_relaxed) == 0;
    if (!unused) tile->FState.store(kZrvTileDetached, std::memory_order_release);
  }
  UnlinkFromStorage(tile, storage.FTiles);
  if (unused) FreeTile(tile);
}

void TZrvPageManager::WriteTile(TZrvStorage& storage, TZrvStorageTile& tile) {
  WriteTileBytes(storage, tile, 0, int64_t(tile.FCount) * storage.FTileSize);
}

void TZrvPageManager::WriteTileBytes(TZrvStorage& storage, TZrvStorageTile& tile, int64_t from,
                                     int64_t to) {
  // Never write past the storage's end: a tile that straddles it after a
  // SetPageCount carries only its part below the end.
  const int64_t tiles = std::min<int64_t>(tile.FCount, storage.SizeInTiles() - tile.FFirst);
  to = std::min(to, tiles * int64_t(storage.FTileSize));
  if (to <= from) return;
  const int64_t bytes = to - from;
  ++FTileWrites;
  ++FFlushWrites;
  FFlushedBytes += bytes;
  const int64_t written = storage.FFileSystem->FileWrite(storage.FHandle, tile.Data() + from, bytes,
                                                         tile.FFirst * storage.FTileSize + from);
  if (written != bytes) Raise("Saving tile", "Cannot write tile to storage");
}

// ---------------------------------------------------------------------------
// The modified list

void TZrvPageManager::LinkModified(TZrvStorage& storage, TZrvStorageTile& tile) {
  tile.FPrevModified = nullptr;
  tile.FNextModified = storage.FModified;
  if (storage.FModified) storage.FModified->FPrevModified = &tile;
  storage.FModified = &tile;
  storage.FModifiedBytes.fetch_add(tile.FBytes, std::memory_order_relaxed);
  FModifiedBytes.fetch_add(tile.FBytes, std::memory_order_relaxed);
}

void TZrvPageManager::UnlinkModified(TZrvStorage& storage, TZrvStorageTile& tile) {
  if (tile.FPrevModified)
    tile.FPrevModified->FNextModified = tile.FNextModified;
  else
    storage.FModified = tile.FNextModified;
  if (tile.FNextModified) tile.FNextModified->FPrevModified = tile.FPrevModified;
  tile.FPrevModified = nullptr;
  tile.FNextModified = nullptr;
  storage.FModifiedBytes.fetch_sub(tile.FBytes, std::memory_order_relaxed);
  FModifiedBytes.fetch_sub(tile.FBytes, std::memory_order_relaxed);
}

bool TZrvPageManager::MarkTileModified(TZrvStorage& storage, TZrvStorageTile& tile,
                                       int32_t marker) {
  TqvMutexLock list(storage.FModifiedLock);
  const int32_t state = tile.State();
  if (state < 0) return false;
  if (state == kZrvTileClean) LinkModified(storage, tile);
  tile.FState.store(marker, std::memory_order_release);
  return true;
}

// A tile is marked clean before its bytes are written: a write through a
// page that lands during the transfer marks it modified again, so it is
// written once more at the next flush instead of being lost.
//
// The touched mask is taken after the state (both sequentially consistent),
// and a write sets its bits before it looks at the state: a write whose bits
// come too late for this flush sees the tile clean and marks it modified.
int32_t TZrvPageManager::TakeModified(TZrvStorage& storage, TZrvStorageTile& tile,
                                      TTouched& touched) {
  TqvMutexLock list(storage.FModifiedLock);
  touched = TTouched{};
  const int32_t state = tile.State();
  if (state <= 0) return state;
  UnlinkModified(storage, tile);
  tile.FState.store(kZrvTileClean, std::memory_order_seq_cst);
  touched.Units = tile.FTouched.exchange(0, std::memory_order_seq_cst);
  touched.Head = tile.FHeadTouched.exchange(false, std::memory_order_seq_cst);
  return state;
}

void TZrvPageManager::RestoreModified(TZrvStorage& storage, TZrvStorageTile& tile, int32_t marker,
                                      TTouched touched) {
  TqvMutexLock list(storage.FModifiedLock);
  tile.FTouched.fetch_or(touched.Units, std::memory_order_seq_cst);
  if (touched.Head) tile.FHeadTouched.store(true, std::memory_order_seq_cst);
  if (tile.State() != kZrvTileClean) return;
  LinkModified(storage, tile);
  tile.FState.store(marker, std::memory_order_release);
}

void TZrvPageManager::DropModified(TZrvStorage& storage, TZrvStorageTile* tile, int32_t state) {
  TqvMutexLock list(storage.FModifiedLock);
  if (tile) {
    if (tile->State() <= 0) return;
    UnlinkModified(storage, *tile);
    tile->FState.store(state, std::memory_order_release);
    tile->FTouched.store(0, std::memory_order_relaxed);
    tile->FHeadTouched.store(false, std::memory_order_relaxed);
    return;
  }
  while (TZrvStorageTile* modified = storage.FModified) {
    UnlinkModified(storage, *modified);
    modified->FState.store(state, std::memory_order_release);
    modified->FTouched.store(0, std::memory_order_relaxed);
    modified->FHeadTouched.store(false, std::memory_order_relaxed);
  }
}

void TZrvPageManager::CollectModified(TZrvStorage& storage) {
  std::vector<TZrvStorageTile*>& modified = FFlushList;
  modified.clear();
  {
    TqvMutexLock list(storage.FModifiedLock);
    for (TZrvStorageTile* tile = storage.FModified; tile; tile = tile->FNextModified)
      modified.push_back(tile);
  }
  std::sort(
      modified.begin(), modified.end(),
      [](const TZrvStorageTile* a, const TZrvStorageTile* b) { return a->FFirst < b->FFirst; });
}

void TZrvPageManager::SyncFileSize(TZrvStorage& storage) {
  TqvFileSystem& fs = *storage.FFileSystem;
  const int64_t bytes = storage.SizeInTiles() * storage.FTileSize;
  try {
    // Pages cut off by SetPageCount are cut from the file first, so that
    // pages grown again read as zeros.
    if (storage.FValidBytes < storage.FFileSize) {
      fs.SetFileSize(storage.FHandle, storage.FValidBytes);
      storage.FFileSize = storage.FValidBytes;
    }
    if (bytes != storage.FFileSize) {
      fs.SetFileSize(storage.FHandle, bytes);
      storage.FFileSize = bytes;
    }
  } catch (const EqvError& error) {
    Raise("Saving tile", std::string("Cannot write tile to storage (") + error.what() + ")");
  }
  storage.FValidBytes = storage.FFileSize;
  ClampMapLimit(storage);
}

// The order of a flush is chosen so that a process killed at any moment
// leaves nothing a reader would take for data: the file grows first (the new
// part reads as zeros), the modified tiles follow in file order with the
// storage's head bytes (a record count, a free-block head: what makes the
// rest visible) written last, and only then is the file cut, so a count that
// went down is on disk before the records it gave up go.
void TZrvPageManager::FlushStorage(TZrvStorage& storage, bool sync) {
  if (storage.FReadOnly) return;
  TqvFileSystem& fs = *storage.FFileSystem;
  const int64_t bytes = storage.SizeInTiles() * storage.FTileSize;
  const bool cutPending = storage.FValidBytes < storage.FFileSize;
  CollectModified(storage);
  std::vector<TZrvStorageTile*>& modified = FFlushList;
  // A file that ends inside a tile keeps its length while nothing is written
  // and no size was set: padding it with zeros would turn a file cut short
  // into one with zeroed records.
  const int64_t fileTiles = (storage.FFileSize + storage.FTileSize - 1) / storage.FTileSize;
  if (modified.empty() && !cutPending && storage.SizeInTiles() == fileTiles) {
    if (sync && !fs.FileSync(storage.FHandle))
      Raise("Syncing storage " + storage.FFileName, "Error " + IntText(fs.GetLastError()));
    return;
  }
  // Pages cut off and grown again must read as zeros: then the cut comes
  // first, as it must.
  if ((cutPending && storage.FValidBytes < bytes) || bytes > storage.FFileSize)
    SyncFileSize(storage);

  // Every modified tile is marked clean before anything is written (see
  // TakeModified); a write that fails puts them all back, so nothing that
  // may not have reached the file is taken for written.
  FTaken.clear();
  FPieces.clear();
  FHeadPieces.clear();
  try {
    for (TZrvStorageTile* tile : modified) {
      TTouched touched;
      const int32_t marker = TakeModified(storage, *tile, touched);
      if (marker <= 0) continue;
      FTaken.push_back(TTakenTile{tile, marker, touched});
      PlanTile(storage, *tile, touched, tile->FFirst == 0 ? storage.HeadBytes() : 0);
    }
    // File order, then the head bytes.
    WritePieces(storage, FPieces);
    WritePieces(storage, FHeadPieces);
  } catch (...) {
    for (const TTakenTile& taken : FTaken)
      RestoreModified(storage, *taken.Tile, taken.Marker, taken.Touched);
    FTaken.clear();
    throw;
  }
  FTaken.clear();
  if (storage.FValidBytes < storage.FFileSize || bytes != storage.FFileSize) SyncFileSize(storage);
  FTrimAt = FCacheLimit;
  if (sync && !fs.FileSync(storage.FHandle))
    Raise("Syncing storage " + storage.FFileName, "Error " + IntText(fs.GetLastError()));
}

// What a flush writes of a tile: the runs of its touched units (invariant
// 8), so that a change of a few bytes costs one short write instead of a
// whole tile; two runs are joined where one write is cheaper. The head bytes
// go to their own list, written after everything else.
void TZrvPageManager::PlanTile(TZrvStorage& storage, TZrvStorageTile& tile, TTouched taken,
                               int64_t head) {
  const int64_t tileSize = storage.FTileSize;
  // Never past the storage's end: a tile that straddles it after a
  // SetPageCount carries only its part below the end.
  const int64_t usable =
      std::min<int64_t>(tile.FCount, storage.SizeInTiles() - tile.FFirst) * tileSize;
  if (usable <= 0) return;
  ++FTileWrites;
  head = std::min(head, usable);
  uint64_t touched = taken.Units;
  const bool wholeHead = taken.Head && head > 0;
  // A modified tile with nothing touched (a mark that lost its bits to a
  // concurrent flush) is written whole: writing its bytes is always right.
  if (touched == 0 && !wholeHead) touched = ~uint64_t(0);
  const int64_t base = tile.FFirst * tileSize;
  const auto take = [&](int64_t from, int64_t to) REQUIRES(FLock) {
    to = std::min(to, usable);
    if (from >= to) return;
    if (from < head && !wholeHead)
      FHeadPieces.push_back(TFlushPiece{&tile, from, std::min(to, head)});
    if (to > head) FPieces.push_back(TFlushPiece{&tile, std::max(from, head), to});
  };
  const uint32_t shift = tile.FUnitShift;
  int64_t runFrom = -1;
  int64_t runTo = -1;
  while (touched != 0) {
    const int first = std::countr_zero(touched);
    const uint64_t rest = touched >> first;
    const int length = rest == ~uint64_t(0) ? 64 - first : std::countr_one(rest);
    touched = length + first >= 64 ? 0 : touched & ~(((uint64_t(1) << length) - 1) << first);
    const int64_t from = int64_t(first) << shift;
    const int64_t to = int64_t(first + length) << shift;
    if (runFrom >= 0 && ZrvWorthJoining(base + runFrom, base + runTo, base + from, base + to)) {
      runTo = to;
      continue;
    }
    if (runFrom >= 0) take(runFrom, runTo);
    runFrom = from;
    runTo = to;
  }
  if (runFrom >= 0) take(runFrom, runTo);
  if (wholeHead) FHeadPieces.push_back(TFlushPiece{&tile, 0, head});
}

void TZrvPageManager::WritePieces(TZrvStorage& storage, const std::vector<TFlushPiece>& pieces) {
  const int64_t tileSize = storage.FTileSize;
  size_t i = 0;
  while (i < pieces.size()) {
    const TFlushPiece* last = &pieces[i];
    const int64_t position = last->Tile->FFirst * tileSize + last->From;
    int64_t end = position + (last->To - last->From);
    FSlices.clear();
    FSlices.push_back(TqvIoSlice{last->Tile->Data() + last->From, last->To - last->From});
    size_t j = i + 1;
    // The bytes between two pieces of one tile, or of two neighbouring
    // tiles, are tile bytes too: writing them is never wrong.
    for (; j < pieces.size(); ++j) {
      const TFlushPiece& next = pieces[j];
      const int64_t nextPosition = next.Tile->FFirst * tileSize + next.From;
      if (nextPosition < end ||
          !ZrvWorthJoining(position, end, nextPosition, nextPosition + (next.To - next.From)))
        break;
      if (next.Tile == last->Tile) {
        FSlices.back().Length += nextPosition - end + (next.To - next.From);
      } else {
        const int64_t lastEnd = (last->Tile->FFirst + last->Tile->FCount) * tileSize;
        if (lastEnd != next.Tile->FFirst * tileSize) break;
        FSlices.back().Length += lastEnd - end;
        FSlices.push_back(TqvIoSlice{next.Tile->Data(), next.To});
      }
      end = nextPosition + (next.To - next.From);
      last = &next;
    }
    const int64_t bytes = end - position;
    ++FFlushWrites;
    FFlushedBytes += bytes;
    const int64_t written = storage.FFileSystem->FileWriteGather(storage.FHandle, FSlices.data(),
                                                                 int(FSlices.size()), position);
    if (written != bytes) Raise("Saving tile", "Cannot write tile to storage");
    i = j;
  }
}

void TZrvPageManager::RetileStorage(TZrvStorage& storage, int32_t tilesPerPage) {
  // Modified tiles are written first; only then is anything dropped, so a
  // failed write leaves the storage as it was.
  if (!storage.FReadOnly && HasModifiedTiles(storage)) {
    SyncFileSize(storage);
    CollectModified(storage);
    for (TZrvStorageTile* tile : FFlushList) {
      TTouched touched;
      const int32_t marker = TakeModified(storage, *tile, touched);
      if (marker <= 0) continue;
      try {
        WriteTile(storage, *tile);
      } catch (...) {
        RestoreModified(storage, *tile, marker, touched);
        throw;
      }
    }
  }
  while (storage.FTiles)
    DropTile(storage, storage.FTiles);
  storage.FTilesPerPage.store(tilesPerPage, std::memory_order_release);
  FTrimAt = FCacheLimit;
}

void TZrvPageManager::ResizeStorage(TZrvStorage& storage, int64_t sizeInTiles) {
  const int64_t oldSize = storage.SizeInTiles();
  if (sizeInTiles == oldSize) return;
  // A modified tile that straddles the new end keeps its part below the end.
  if (!storage.FReadOnly) {
    for (TZrvStorageTile* tile = storage.FTiles; tile; tile = tile->FNextInStorage) {
      if (tile->FFirst >= sizeInTiles || tile->FFirst + tile->FCount <= sizeInTiles) continue;
      if (tile->State() <= 0) continue;
      SyncFileSize(storage);
      TTouched touched;
      const int32_t marker = TakeModified(storage, *tile, touched);
      if (marker <= 0) continue;
      const int64_t saved = storage.SizeInTiles();
      storage.FSizeInTiles.store(sizeInTiles, std::memory_order_release);
      try {
        WriteTile(storage, *tile);
      } catch (...) {
        storage.FSizeInTiles.store(saved, std::memory_order_release);
        RestoreModified(storage, *tile, marker, touched);
        throw;
      }
      storage.FSizeInTiles.store(saved, std::memory_order_release);
    }
  }
  for (TZrvStorageTile* tile = storage.FTiles; tile;) {
    TZrvStorageTile* next = tile->FNextInStorage;
    if (tile->FFirst + tile->FCount > sizeInTiles) DropTile(storage, tile);
    tile = next;
  }
  if (sizeInTiles < oldSize) {
    storage.FValidBytes = std::min(storage.FValidBytes, sizeInTiles * storage.FTileSize);
    ClampMapLimit(storage);
  }
  storage.FSizeInTiles.store(sizeInTiles, std::memory_order_release);
}

void TZrvPageManager::InvalidateStorage(TZrvStorage& storage) {
  const std::string operation = "Cannot invalidate storage " + storage.FFileName;
  if (HasModifiedTiles(storage)) Raise(operation, "Storage contains modified tile");
  int64_t fileSize = 0;
  try {
    fileSize = storage.FFileSystem->FileSize(storage.FHandle);
  } catch (const EqvError& error) {
    Raise(operation, error.what());
  }
  if (fileSize < 0) Raise(operation, "Invalid file size");
  const int64_t tileSize = storage.FTileSize;
  const int64_t sizeInTiles = (fileSize + tileSize - 1) / tileSize;
  for (TZrvStorageTile* tile = storage.FTiles; tile;) {
    TZrvStorageTile* next = tile->FNextInStorage;
    bool drop = tile->FFirst + tile->FCount > sizeInTiles;
    if (!drop) {
      TqvMutexLock stripe(StripeOf(*tile));
      drop = tile->FUseCount.load(std::memory_order_relaxed) == 0;
      if (!drop) tile->FState.store(kZrvTileInvalid, std::memory_order_release);
    }
    if (drop) DropTile(storage, tile);
    tile = next;
  }
  storage.FFileSize = fileSize;
  storage.FValidBytes = fileSize;
  ClampMapLimit(storage);
  storage.FSizeInTiles.store(sizeInTiles, std::memory_order_release);
  FTrimAt = FCacheLimit;
}

void TZrvPageManager::DiscardStorage(TZrvStorage& storage) {
  DropModified(storage, nullptr, kZrvTileInvalid);
  FTrimAt = FCacheLimit;
}

} // namespace zarvo
