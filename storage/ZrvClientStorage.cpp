/*
 * Binds one client to a storage file shared through TZrvPageManager and hands out page handles
 * that map page numbers onto the manager's cached tiles. Opening or creating reuses a TZrvStorage
 * that this process already holds for the same file system and name and counts references to it;
 * the last CloseStorage hands it back to the manager. Each client keeps its page handles in an
 * intrusive doubly linked list, so closing or destroying the client can release their tiles or
 * detach the handles. A page handle maps a page to a tile group and an offset within it, first
 * through MapCached without the manager's lock and otherwise through Map under it. Most changes to
 * shared state run under the manager's FLock.
 */
#include "storage/ZrvClientStorage.h"

#include <algorithm>
#include <charconv>

namespace zarvo {

namespace {

// Formats a 64-bit integer for error texts; 24 characters hold the longest value, which is a sign
// and 19 digits.
std::string IntText(int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Exclusive upper bound for page numbers and page counts: 2 to the 39th.
constexpr int64_t kMaxPageNo = int64_t(1) << 39;

} // namespace

// ---------------------------------------------------------------------------
// Client storage

TZrvClientStorage::TZrvClientStorage(TZrvPageManager& manager, int32_t ownerNo,
                                     TqvFileSystem& fileSystem)
    : FManager(manager), FFileSystem(fileSystem), FOwnerNo(ownerNo),
      FMarker(ownerNo > 0 ? ownerNo : kZrvAnonymousOwner),
      FSparePage(std::make_unique<TZrvClientStoragePage>(*this)),
      FMovePage(std::make_unique<TZrvClientStoragePage>(*this)) {}

// Closing may throw, and the exception is swallowed here. Pages still linked to this client then
// get FClient cleared, so their own destructors, including those of FSparePage and FMovePage that
// run after this body, return at once instead of reaching a destroyed client.
TZrvClientStorage::~TZrvClientStorage() {
  try {
    CloseStorage();
  } catch (...) {
    // Already logged when raised; a destructor cannot report it further.
  }
  for (TZrvClientStoragePage* page = FPages; page;) {
    TZrvClientStoragePage* next = page->FNextInClient;
    page->FClient = nullptr;
    page->FPrevInClient = nullptr;
    page->FNextInClient = nullptr;
    page = next;
  }
  FPages = nullptr;
}

// Tile size of the open storage, or the file system's page size while none is open.
int32_t TZrvClientStorage::TileSizeOf() const {
  return FStorage ? int32_t(FStorage->FTileSize) : int32_t(FFileSystem.GetPageSize());
}

// A page size of 0 means one tile per page.
int32_t TZrvClientStorage::PageSize() const {
  return FPageSize != 0 ? FPageSize : TileSizeOf();
}

// Pages at most one tile big share a single tile, and larger pages take size / tile tiles: 32768
// on 8192 gives 4, and 4096 on 8192 gives 1.
int32_t TZrvClientStorage::TilesPerPage(int32_t pageSize, uint32_t tileSize) {
  return uint32_t(pageSize) <= tileSize ? 1 : int32_t(uint32_t(pageSize) / tileSize);
}

void TZrvClientStorage::CheckPageSize(int32_t pageSize, uint32_t tileSize) {
  const char* operation = "Setting page size";
  if (pageSize < 0 || pageSize > kZrvMaxPageSize)
    FManager.Raise(operation, "Page size " + IntText(pageSize) + " is out of range");
  if (tileSize == 0 || tileSize > uint32_t(kZrvMaxPageSize))
    FManager.Raise(operation, "The file system reports the tile size " + IntText(tileSize));
  if (pageSize == 0) return;
  const uint32_t size = uint32_t(pageSize);
  // A size in range fits when it divides the tile size or is a multiple of it: on 8192-byte tiles,
  // 4096 and 16384 fit and 12288 does not.
  const bool fits = size <= tileSize ? tileSize % size == 0 : size % tileSize == 0;
  if (!fits)
    FManager.Raise(operation, "Page size " + IntText(pageSize) + " does not fit the tile size " +
                                  IntText(tileSize));
}

TZrvStorage& TZrvClientStorage::OpenedStorage(const char* operation) {
  if (!FStorage) FManager.Raise(operation, "Storage is not open");
  return *FStorage;
}

// The caller holds FLock; each handle of this client lets go of its tile.
void TZrvClientStorage::ReleasePages() {
  for (TZrvClientStoragePage* page = FPages; page; page = page->FNextInClient)
    if (page->FTile) page->ReleaseLocked();
}

// Closes any open storage first, then creates a new file; returns the client's spare page handle.
TZrvClientStoragePage& TZrvClientStorage::CreateStorage(const std::string& fileName) {
  TqvCriticalSectionGuard guard(FManager.FLock);
  if (FStorage) CloseStorage();
  FFileName = fileName;
  const std::string operation = "Cannot create storage " + fileName;
  const uint32_t tileSize = FFileSystem.GetPageSize();
  CheckPageSize(FPageSize, tileSize);
  // Truncating a file that this process has open would leave its cached
  // tiles describing a file that no longer exists.
  if (FManager.FindStorage(FFileSystem, fileName)) {
    // The code is also recorded as the file system's last error, so callers that read that error
    // see the refusal.
    FFileSystem.SetLastError(kOsErrSharingViolation);
    FManager.Raise(operation, "Error " + IntText(kOsErrSharingViolation));
  }
  const TqvHandle handle = FFileSystem.FileCreate(fileName);
  if (handle < 0) FManager.Raise(operation, "Error " + IntText(FFileSystem.GetLastError()));

  auto storage = std::make_unique<TZrvStorage>();
  storage->FFileName = fileName;
  storage->FFileSystem = &FFileSystem;
  storage->FHandle = handle;
  storage->FTileSize = tileSize;
  storage->FPageSize = FPageSize != 0 ? FPageSize : int32_t(tileSize);
  storage->FTilesPerPage = TilesPerPage(storage->FPageSize, tileSize);
  storage->FRefCount = 1;
  TZrvStorage* opened = storage.get();
  // Ownership passes to the manager; the client keeps only the raw pointer, which stays valid
  // until the manager closes the storage.
  FManager.AddStorage(std::move(storage), FOwnerNo);
  FStorage = opened;
  FReadOnly = false;
  FActivePageSize = PageSize();
  return *FSparePage;
}

TZrvClientStoragePage& TZrvClientStorage::OpenStorage(const std::string& fileName, bool exclusive,
                                                      bool readOnly) {
  TqvCriticalSectionGuard guard(FManager.FLock);
  if (FStorage) CloseStorage();
  FFileName = fileName;
  // A storage this process already has open for the same file is shared: only its tile size is
  // checked and its reference count raised, so `exclusive` is not applied and the existing handle
  // is reused.
  if (TZrvStorage* shared = FManager.FindStorage(FFileSystem, fileName)) {
    CheckPageSize(FPageSize, shared->FTileSize);
    // A writer must not share a read-only handle: its flushes would be skipped.
    if (!readOnly && shared->FReadOnly) FManager.UpgradeToWrite(*shared);
    ++shared->FRefCount;
    FStorage = shared;
  } else {
    const uint32_t tileSize = FFileSystem.GetPageSize();
    CheckPageSize(FPageSize, tileSize);
    const TqvHandle handle =
        FFileSystem.FileOpen(fileName, ZrvStorageOpenMode(exclusive, readOnly));
    if (handle < 0) {
      const int32_t error = FFileSystem.GetLastError();
      // The failure is reported as not found when the OS error says so or the file is absent; any
      // other failure is reported as access denied with the system's error text.
      if (error == kOsErrFileNotFound || error == kOsErrPathNotFound ||
          !FFileSystem.FileExists(fileName))
        FManager.RaiseError(EZrvPMStorageNotFound(fileName));
      FManager.RaiseError(EZrvPMStorageAccessDenied(fileName, ZrvSystemErrorText(error)));
    }
    int64_t fileSize = 0;
    // The handle is closed before a size failure is reported.
    try {
      fileSize = FFileSystem.FileSize(handle);
    } catch (const EqvError& error) {
      FFileSystem.FileClose(handle);
      FManager.RaiseError(EZrvPMStorageAccessDenied(fileName, error.what()));
    }
    if (fileSize < 0) {
      FFileSystem.FileClose(handle);
      FManager.RaiseError(EZrvPMStorageAccessDenied(fileName, "Invalid file size"));
    }
    auto storage = std::make_unique<TZrvStorage>();
    storage->FFileName = fileName;
    storage->FFileSystem = &FFileSystem;
    storage->FHandle = handle;
    storage->FReadOnly = readOnly;
    storage->FExclusive = exclusive;
    storage->FTileSize = tileSize;
    storage->FPageSize = FPageSize != 0 ? FPageSize : int32_t(tileSize);
    storage->FTilesPerPage = TilesPerPage(storage->FPageSize, tileSize);
    storage->FRefCount = 1;
    storage->FFileSize = fileSize;
    storage->FValidBytes = fileSize;
    // Rounded up to whole tiles: 10000 bytes on 8192-byte tiles count as 2.
    storage->FSizeInTiles.store((fileSize + tileSize - 1) / tileSize, std::memory_order_release);
    TZrvStorage* opened = storage.get();
    FManager.AddStorage(std::move(storage), FOwnerNo);
    FStorage = opened;
  }
  FReadOnly = readOnly;
  FActivePageSize = PageSize();
  FManager.Log(kZrvLogInfo, "Storage \"" + fileName + "\" opened.");
  return *FSparePage;
}

// Returns before taking the lock when nothing is open. Handles are released first, and the storage
// itself closes only when its last client drops its reference.
void TZrvClientStorage::CloseStorage() {
  if (!FStorage) return;
  TqvCriticalSectionGuard guard(FManager.FLock);
  ReleasePages();
  TZrvStorage* storage = FStorage;
  FStorage = nullptr;
  FActivePageSize = 0;
  if (--storage->FRefCount == 0) FManager.CloseStorage(*storage);
}

// When the tile size is unknown and nothing is open, only the range is checked. With a storage
// open, a change in tiles per page releases the spare handle and regroups the storage's tiles;
// other handles then find their tiles detached and remap in BytesSlow.
void TZrvClientStorage::SetPageSize(int32_t pageSize) {
  TqvCriticalSectionGuard guard(FManager.FLock);
  const int32_t tileSize = TileSizeOf();
  if (tileSize > 0 || FStorage)
    CheckPageSize(pageSize, uint32_t(tileSize));
  else if (pageSize < 0 || pageSize > kZrvMaxPageSize)
    FManager.Raise("Setting page size", "Page size " + IntText(pageSize) + " is out of range");
  FPageSize = pageSize;
  if (!FStorage) return;
  const int32_t active = PageSize();
  const int32_t tilesPerPage = TilesPerPage(active, FStorage->FTileSize);
  if (tilesPerPage != FStorage->FTilesPerPage) {
    FSparePage->ReleaseLocked();
    FManager.RetileStorage(*FStorage, tilesPerPage);
  }
  FStorage->FPageSize = active;
  FActivePageSize = active;
}

// Counts in whole tiles, so a trailing partial tile counts in full.
int64_t TZrvClientStorage::ByteSize() const {
  if (!FStorage) return 0;
  return FStorage->SizeInTiles() * FStorage->FTileSize;
}

// Rounds up: 20000 bytes with 8192-byte pages give 3 pages.
int64_t TZrvClientStorage::PageCount() const {
  if (!FStorage) return 0;
  const int64_t pageSize = FActivePageSize;
  return (ByteSize() + pageSize - 1) / pageSize;
}

void TZrvClientStorage::SetPageCount(int64_t pageCount) {
  TqvCriticalSectionGuard guard(FManager.FLock);
  TZrvStorage& storage = OpenedStorage("Setting page count");
  if (pageCount < 0 || pageCount >= kMaxPageNo)
    FManager.Raise("Setting page count", "Invalid page count " + IntText(pageCount));
  const int64_t tileSize = storage.FTileSize;
  // At least one tile, and whole tile groups: with 32768-byte pages on
  // 8192-byte tiles even 0 pages keep four tiles, one page.
  const int64_t group = storage.FTilesPerPage;
  // For 3 pages of 32768 bytes on 8192-byte tiles: (98304 - 1) / 8192 + 1 = 12 tiles, which is
  // already three whole groups of four.
  const int64_t tiles = (pageCount * FActivePageSize - 1) / tileSize + 1;
  const int64_t sizeInTiles = (tiles + group - 1) / group * group;
  // Nothing happens when the size already matches; otherwise the spare handle lets go of its tile
  // before the resize.
  if (sizeInTiles == storage.SizeInTiles()) return;
  FSparePage->ReleaseLocked();
  FManager.ResizeStorage(storage, sizeInTiles);
}

void TZrvClientStorage::Flush(bool sync) {
  if (!FStorage) return;
  TqvCriticalSectionGuard guard(FManager.FLock);
  FManager.FlushStorage(*FStorage, sync);
}

void TZrvClientStorage::SetHeadBytes(int32_t bytes) {
  if (!FStorage) return;
  TqvCriticalSectionGuard guard(FManager.FLock);
  // A negative count is stored as 0.
  FStorage->FHeadBytes.store(std::max(bytes, 0), std::memory_order_relaxed);
}

bool TZrvClientStorage::IsModified() const {
  if (!FStorage) return false;
  TqvCriticalSectionGuard guard(FManager.FLock);
  return FManager.HasModifiedTiles(*FStorage);
}

void TZrvClientStorage::Invalidate() {
  if (!FStorage) return;
  TqvCriticalSectionGuard guard(FManager.FLock);
  FManager.InvalidateStorage(*FStorage);
}

void TZrvClientStorage::DiscardChanges() {
  if (!FStorage) return;
  TqvCriticalSectionGuard guard(FManager.FLock);
  FManager.DiscardStorage(*FStorage);
}

void TZrvClientStorage::ReopenShared() {
  TqvCriticalSectionGuard guard(FManager.FLock);
  TZrvStorage& storage = OpenedStorage("Reopening storage");
  // A read-only storage keeps read access: 66 would fail on a file this
  // process may not write.
  FManager.ReopenStorage(storage, ZrvStorageOpenMode(false, storage.FReadOnly));
  storage.FExclusive = false;
}

std::unique_ptr<TZrvClientStoragePage> TZrvClientStorage::NewPage() {
  return std::make_unique<TZrvClientStoragePage>(*this);
}

// ---------------------------------------------------------------------------
// Page handle

TZrvClientStoragePage::TZrvClientStoragePage(TZrvClientStorage& client) : FClient(&client) {
  // Pushes the handle onto the front of its client's list, under the lock that guards that list.
  TqvCriticalSectionGuard guard(client.FManager.FLock);
  FNextInClient = client.FPages;
  if (client.FPages) client.FPages->FPrevInClient = this;
  client.FPages = this;
}

TZrvClientStoragePage::~TZrvClientStoragePage() {
  // A client's destructor clears FClient on its remaining handles, so such a handle has nothing to
  // unlink.
  if (!FClient) return;
  TqvCriticalSectionGuard guard(FClient->FManager.FLock);
  if (FTile) ReleaseLocked();
  if (FPrevInClient)
    FPrevInClient->FNextInClient = FNextInClient;
  else
    FClient->FPages = FNextInClient;
  if (FNextInClient) FNextInClient->FPrevInClient = FPrevInClient;
}

// The caller holds FLock. The fields are cleared before the tile goes back, so the handle no
// longer names the tile even if ReleaseTile throws.
void TZrvClientStoragePage::ReleaseLocked() {
  TZrvStorageTile* tile = FTile;
  FTile = nullptr;
  FPageNo = -1;
  FOffset = 0;
  if (tile) FClient->FManager.ReleaseTile(tile);
}

// Without a tile only the page number needs resetting, so the lock is skipped.
void TZrvClientStoragePage::Release() {
  if (!FTile) {
    FPageNo = -1;
    return;
  }
  TqvCriticalSectionGuard guard(FClient->FManager.FLock);
  ReleaseLocked();
}

void TZrvClientStoragePage::RaiseInvalidPage() {
  if (!FClient) throw EZrvPageManager("Loading page", "Page handle has no storage");
  if (!FClient->FStorage) FClient->FManager.Raise("Loading page", "Storage is not open");
  FClient->FManager.Raise("Loading page", "Invalid page no");
}

// Tries to map the page without the manager's lock. It returns false when the page size does not
// divide the current tile group, when the handle already holds the target group, or when the
// manager has no cached tile for it. For example, with 4096-byte pages on one 8192-byte tile, page
// 5 is byte 20480, which gives first tile 2 and offset 4096.
bool TZrvClientStoragePage::MapCached(int64_t pageNo) {
  TZrvClientStorage& client = *FClient;
  TZrvStorage& storage = *client.FStorage;
  const uint64_t pageSize = uint32_t(client.FActivePageSize);
  const int32_t count = storage.TilesPerPage();
  const uint64_t group = uint64_t(count) * storage.FTileSize;
  if (pageSize == 0 || pageSize > group || group % pageSize != 0) return false;
  const uint64_t byte = uint64_t(pageNo) * pageSize;
  const int64_t first = int64_t(byte / group) * count;
  TZrvStorageTile* old = FTile;
  // The handle's own tile, in a state that only the critical section mends.
  if (old && old->FFirst == first) return false;
  TZrvPageManager& manager = client.FManager;
  TZrvStorageTile* tile = manager.HoldCachedTile(storage, first, count);
  if (!tile) return false;
  // The old tile goes back without the lock when possible; otherwise it is released under the
  // lock.
  if (old && !manager.ReleaseCachedTile(old)) {
    TqvCriticalSectionGuard guard(manager.FLock);
    manager.ReleaseTile(old);
  }
  FTile = tile;
  FPageNo = pageNo;
  FOffset = uint32_t(byte % group);
  FPageBytes = int32_t(pageSize);
  return true;
}

// With allowNew false, a page whose tiles lie past the storage's end leaves the handle without a
// tile.
void TZrvClientStoragePage::Map(int64_t pageNo, bool allowNew) {
  // A tile already cached needs only its bucket's stripe lock.
  if (MapCached(pageNo)) return;
  TZrvClientStorage& client = *FClient;
  TZrvPageManager& manager = client.FManager;
  TqvCriticalSectionGuard guard(manager.FLock);
  TZrvStorage& storage = *client.FStorage;
  const uint64_t pageSize = uint32_t(client.FActivePageSize);
  const uint64_t tileSize = storage.FTileSize;
  // A client whose pages do not fit the tile groups another client of the
  // same file chose brings the storage to its own grouping.
  uint64_t group = uint64_t(storage.TilesPerPage()) * tileSize;
  if (pageSize > group || group % pageSize != 0) {
    if (FTile) ReleaseLocked();
    manager.RetileStorage(storage,
                          TZrvClientStorage::TilesPerPage(int32_t(pageSize), uint32_t(tileSize)));
    group = uint64_t(storage.TilesPerPage()) * tileSize;
  }
  const int32_t count = storage.TilesPerPage();
  const uint64_t byte = uint64_t(pageNo) * pageSize;
  const int64_t first = int64_t(byte / group) * count;
  // The held tile is kept only when it is exactly the wanted group and is not detached; an invalid
  // tile that is kept is reloaded in place.
  if (FTile &&
      (FTile->FFirst != first || FTile->FCount != count || FTile->State() == kZrvTileDetached))
    ReleaseLocked();
  if (!FTile) {
    if (first < storage.SizeInTiles())
      FTile = manager.GetTile(storage, first, count);
    else if (allowNew)
      FTile = manager.NewTile(storage, first, count);
    else
      return;
  } else if (FTile->State() == kZrvTileInvalid) {
    manager.ReloadTile(storage, *FTile, "Reloading tile");
  }
  FPageNo = pageNo;
  FOffset = uint32_t(byte % group);
  FPageBytes = int32_t(pageSize);
}

// Rejects handles without an open storage and page numbers outside 0 to kMaxPageNo - 1. When
// StayOnTile does not keep the handle where it is, Map places it and may create tiles past the
// end.
void TZrvClientStoragePage::Assign(int64_t pageNo) {
  if (!FClient || !FClient->FStorage) RaiseInvalidPage();
  if (pageNo < 0 || pageNo >= kMaxPageNo)
    FClient->FManager.Raise("Assigning page", "Invalid page no");
  if (!StayOnTile(pageNo)) Map(pageNo, true);
}

// Copies the current page to pageNo through the client's FMovePage. The old page is loaded there
// first, because Assign may let go of this handle's tile. TReleaser frees that spare on every
// exit, exceptions included.
void TZrvClientStoragePage::MoveTo(int64_t pageNo) {
  if (!FClient || !FTile) throw EZrvPageManager("Moving page", "No page loaded");
  TZrvClientStoragePage& spare = *FClient->FMovePage;
  struct TReleaser {
    TZrvClientStoragePage& Page;
    ~TReleaser() { Page.Release(); }
  } releaser{spare};
  spare.Load(FPageNo);
  Assign(pageNo);
  CopyFrom(spare, 0, FPageBytes, 0);
}

void TZrvClientStoragePage::CopyFrom(TZrvClientStoragePage& other, int32_t offset, int32_t length,
                                     int32_t targetOffset) {
  const uint8_t* source = other.Bytes(offset, length, false);
  uint8_t* target = Bytes(targetOffset, length, true);
  // memmove is used because both handles can map the same bytes; the target range is then marked
  // modified.
  if (length > 0) std::memmove(target, source, size_t(length));
  MarkRange(targetOffset, length);
}

void TZrvClientStoragePage::MoveBytes(int32_t from, int32_t to, int32_t length) {
  const uint8_t* source = Bytes(from, length, false);
  uint8_t* target = Bytes(to, length, true);
  // Overlapping ranges within the page are allowed.
  if (length > 0) std::memmove(target, source, size_t(length));
  MarkRange(to, length);
}

uint8_t* TZrvClientStoragePage::Data() {
  if (!FTile) return nullptr;
  // A zero-length write request at offset 0 yields the start of the page.
  return Bytes(0, 0, true);
}

const uint8_t* TZrvClientStoragePage::View() {
  if (!FTile) return nullptr;
  return Bytes(0, 0, false);
}

uint8_t* TZrvClientStoragePage::BytesSlow(int32_t offset, int32_t length, bool write) {
  const char* operation = write ? "Writing page" : "Reading page";
  if (!FClient || !FTile) throw EZrvPageManager(operation, "No page loaded");
  TZrvPageManager& manager = FClient->FManager;
  // The int64 sum keeps offset + length from overflowing; 4000 + 200 on a 4096-byte page is
  // refused.
  if (offset < 0 || length < 0 || int64_t(offset) + length > FPageBytes)
    manager.Raise(operation, "Range beyond page end");
  TqvCriticalSectionGuard guard(manager.FLock);
  const int32_t state = FTile->State();
  if (state == kZrvTileInvalid) {
    manager.ReloadTile(*FClient->FStorage, *FTile, "Reloading tile");
  } else if (state == kZrvTileDetached) {
    // The storage was regrouped or cut while this handle held the tile: move
    // to the page's current tile, or fail when the page no longer exists.
    const int64_t pageNo = FPageNo;
    if (!FClient->FStorage || !FClient->ContainsPage(pageNo)) {
      ReleaseLocked();
      manager.Raise(operation, "Invalid page no");
    }
    Map(pageNo, false);
    // Remapping may change the page's byte count, so the range is checked again.
    if (int64_t(offset) + length > FPageBytes) manager.Raise(operation, "Range beyond page end");
  }
  // A write never lands in the file's view: the tile gets its own buffer.
  if (write) manager.UnshareTile(*FTile);
  return FTile->Data() + FOffset + offset;
}

void TZrvClientStoragePage::MarkModifiedSlow() {
  // BytesSlow rereads an invalid tile and moves off a detached one; a tile
  // invalidated again before it is marked goes round once more.
  do {
    BytesSlow(0, 0, true);
  } while (!FClient->FManager.MarkTileModified(*FClient->FStorage, *FTile, FClient->FMarker));
}

} // namespace zarvo
