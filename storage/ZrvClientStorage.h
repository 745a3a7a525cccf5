// TZrvClientStorage: a file seen as numbered pages of one size, cached by the
// page manager; TZrvClientStoragePage: a handle on one page of it.
//
// A client storage belongs to one user of a file (a data file, a B-tree, a
// memo or blob file) and one owner number (the session number: it selects the
// page pool and marks the tiles this client modified). Several clients of the
// process that open the same file share one TZrvStorage and its tiles.
//
// Mapping of page n (page size P, tile size T, k tiles per page, G = k * T):
// the page lives in the tile group starting at tile (n * P div G) * k, at
// offset (n * P) mod G. With P = 1024 and T = 8192, pages 0..7 share tile 0 and
// page 9 lies at offset 1024 of tile 1; with P = 32768 every page covers four
// tiles. k belongs to the shared storage: a client whose page size does not
// fit the groups another client chose regroups the storage (writing its
// modified tiles first); handles on the old groups move on their next access.
//
// Errors: every failure raises EZrvPageManager ("<operation>: <reason>"),
// logged at level 3 first; opening raises EZrvPMStorageNotFound or
// EZrvPMStorageAccessDenied.
//
// Thread-safety: a client storage and its page handles are used by one thread
// at a time. Different clients (one per session) may work on the same shared
// storage from different threads; writes to the same page, and a Flush,
// DiscardChanges or Invalidate while another thread writes, need the caller's
// coordination (table and record locks).
#pragma once

#include "storage/ZrvPageManager.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace zarvo {

class TZrvClientStoragePage;

class TZrvClientStorage {
public:
  // A client of `manager` for files of `fileSystem` (both borrowed; they must
  // outlive the client). `ownerNo` is the session number.
  TZrvClientStorage(TZrvPageManager& manager, int32_t ownerNo, TqvFileSystem& fileSystem);
  // Closes the storage when it is still open; a failure is only logged.
  ~TZrvClientStorage();
  TZrvClientStorage(const TZrvClientStorage&) = delete;
  TZrvClientStorage& operator=(const TZrvClientStorage&) = delete;

  // Creates (or truncates) the file and opens it read/write with reference
  // count 1. Raises "Cannot create storage <name>: Error <n>" when the file
  // system refuses, or when this process has the file open already (n = 32).
  // Returns the spare page handle (owned by this client).
  TZrvClientStoragePage& CreateStorage(const std::string& fileName);
  // Opens an existing file: reuses the storage of the process that has the
  // same file system and name (ignoring case), otherwise opens the file with
  // mode 18 (exclusive read/write), 16 (exclusive read), 66 (shared
  // read/write) or 64 (shared read). Raises EZrvPMStorageNotFound or
  // EZrvPMStorageAccessDenied. A writer joining a storage that was opened
  // read-only reopens its handle for writing. An open client is closed first.
  // Returns the spare page handle.
  TZrvClientStoragePage& OpenStorage(const std::string& fileName, bool exclusive, bool readOnly);
  // Releases this client's page handles and drops its reference. The last
  // client of a writable storage flushes it, frees its tiles and closes the
  // file; a flush failure is raised after the storage is closed.
  void CloseStorage();
  bool IsOpen() const { return FStorage != nullptr; }

  // The page size (the tile size while none is set).
  int32_t PageSize() const;
  // Requires 0 (the tile size) or a size that divides the tile size or is a
  // multiple of it, at most kZrvMaxPageSize; raises "Setting page size: ..."
  // otherwise. When the storage is open and its tiles per page change, the
  // storage's modified tiles are written, its tiles dropped and the spare page
  // released; the storage takes the new page size.
  void SetPageSize(int32_t pageSize);
  // ceil(size in bytes / page size), size in bytes = size in tiles x tile size;
  // 0 while not open.
  int64_t PageCount() const;
  // size in tiles x tile size; 0 while not open.
  int64_t ByteSize() const;
  // Bytes the file held on disk when it was opened or last flushed; 0 while
  // not open. Unlike ByteSize it is not rounded up to whole tiles, so it tells
  // how much of a file that was cut short really exists.
  int64_t FileByteSize() const { return FStorage ? FStorage->FileSize() : 0; }
  // Number of client storages of the process sharing this file (0 while not open).
  int32_t OpenCount() const { return FStorage ? FStorage->RefCount() : 0; }
  // Sets the size to (n * page size - 1) div tile size + 1 tiles, rounded up
  // to whole tile groups (so at least one page). Pages cut off are deleted:
  // pages grown again read as zeros. The file follows at the next Flush.
  // Raises "Setting page count: Invalid page count <n>" for n < 0.
  void SetPageCount(int64_t pageCount);

  // For a writable storage: sets the file size, writes every modified tile
  // (in file order) and marks it clean; with `sync`, or when SyncOnFlush is
  // set, then makes the file durable (FileSync). Raises "Saving tile: Cannot
  // write tile to storage" or "Syncing storage <name>: Error <n>". Flush,
  // Invalidate and DiscardChanges do nothing while the client is not open.
  void Flush() { Flush(FSyncOnFlush); }
  void Flush(bool sync);
  void SetSyncOnFlush(bool sync) { FSyncOnFlush = sync; }
  // The leading `bytes` of the file (a record count, a free-block head: what
  // makes the rest of the file visible) are written after every other
  // modified byte at each flush. Applies to the shared storage while it is
  // open; 0 (the default) writes in plain file order.
  void SetHeadBytes(int32_t bytes);
  // Whether a tile of the storage holds changes not yet written.
  bool IsModified() const;
  // Bytes of the storage's tiles holding changes not yet written (0 while not
  // open). No lock: cheap enough for every write.
  int64_t ModifiedBytes() const { return FStorage ? FStorage->ModifiedBytes() : 0; }
  bool SyncOnFlush() const { return FSyncOnFlush; }
  // Drops the storage's unused clean tiles, marks the others invalid and
  // rereads the size from the file. Raises "Cannot invalidate storage <name>:
  // Storage contains modified tile" (changing nothing) when a tile is modified.
  void Invalidate();
  // Marks every modified tile of the storage invalid: the next access rereads
  // the file.
  void DiscardChanges();
  // Reopens the file handle shared (mode 66; 64 for a read-only storage).
  void ReopenShared();
  bool IsReadOnly() const { return FReadOnly; }

  // A new page handle on this client.
  std::unique_ptr<TZrvClientStoragePage> NewPage();
  TZrvClientStoragePage& SparePage() { return *FSparePage; }

  TZrvPageManager& Manager() const { return FManager; }
  TqvFileSystem& FileSystem() const { return FFileSystem; }
  int32_t OwnerNo() const { return FOwnerNo; }
  int32_t StorageNo() const { return FStorage ? FStorage->Number() : 0; }
  const std::string& FileName() const { return FFileName; }
  // The shared storage while open, else null.
  const TZrvStorage* Storage() const { return FStorage; }

private:
  friend class TZrvClientStoragePage;

  TZrvStorage& OpenedStorage(const char* operation);
  void ReleasePages();
  int32_t TileSizeOf() const;
  static int32_t TilesPerPage(int32_t pageSize, uint32_t tileSize);
  void CheckPageSize(int32_t pageSize, uint32_t tileSize);
  // Page n lies below the end of the storage.
  bool ContainsPage(int64_t pageNo) const {
    if (uint64_t(pageNo) >= (uint64_t(1) << 39)) return false; // also rejects n < 0
    return uint64_t(pageNo) * uint32_t(FActivePageSize) <
           uint64_t(FStorage->FSizeInTiles.load(std::memory_order_acquire)) * FStorage->FTileSize;
  }

  TZrvPageManager& FManager;
  TqvFileSystem& FFileSystem;
  int32_t FOwnerNo;
  int32_t FMarker;             // state written into modified tiles
  int32_t FPageSize = 0;       // 0: the tile size
  int32_t FActivePageSize = 0; // page size in use while open
  TZrvStorage* FStorage = nullptr;
  std::string FFileName;
  bool FReadOnly = false;
  bool FSyncOnFlush = false;
  TZrvClientStoragePage* FPages = nullptr; // every handle of this client
  std::unique_ptr<TZrvClientStoragePage> FSparePage;
  std::unique_ptr<TZrvClientStoragePage> FMovePage;
};

class TZrvClientStoragePage {
public:
  // A handle on no page yet; `client` must outlive it or be destroyed first
  // (the handle then refuses every operation).
  explicit TZrvClientStoragePage(TZrvClientStorage& client);
  ~TZrvClientStoragePage();
  TZrvClientStoragePage(const TZrvClientStoragePage&) = delete;
  TZrvClientStoragePage& operator=(const TZrvClientStoragePage&) = delete;

  // Maps page n, which must lie in 0 .. PageCount - 1 (else "Loading page:
  // Invalid page no"), reading its tile when it is not cached.
  inline void Load(int64_t pageNo);
  // Maps page n without requiring it to exist; a page beyond the end gets a
  // new zero-filled tile and the storage grows.
  void Assign(int64_t pageNo);
  // Copies this page's content to page n (assigned) and stays on page n.
  void MoveTo(int64_t pageNo);
  // Marks the page modified by this client's owner: a flush writes the
  // whole page (Write* and the copies mark only the bytes they change).
  inline void MarkModified();

  // Byte access; offsets are relative to the page start and must stay inside
  // the page (else "Reading page: Range beyond page end" or "Writing page:
  // ..."). Every write marks the page modified. Words and integers are
  // little-endian.
  inline void ReadBytes(int32_t offset, void* buffer, int32_t length, size_t bufferOffset = 0);
  inline void WriteBytes(const void* source, size_t sourceOffset, int32_t length, int32_t offset);
  // WriteBytes for data that is often unchanged (headers rewritten at every
  // flush): the page is written and marked modified only when its bytes
  // differ, so an unchanged header costs no write to the file. Returns
  // whether the bytes differed.
  inline bool WriteBytesIfChanged(const void* source, int32_t length, int32_t offset);
  // Copies `length` bytes at `offset` of `other` to `targetOffset` of this page.
  void CopyFrom(TZrvClientStoragePage& other, int32_t offset, int32_t length, int32_t targetOffset);
  // Moves bytes inside the page (the ranges may overlap).
  void MoveBytes(int32_t from, int32_t to, int32_t length);
  inline uint16_t ReadWord(int32_t offset);
  inline int32_t ReadInt(int32_t offset);
  inline void WriteWord(int32_t offset, uint16_t value);
  inline void WriteInt(int32_t offset, int32_t value);

  // Gives the tile back; the handle then maps no page.
  void Release();
  // The page's bytes inside its tile (reread first when invalid), to read
  // and write; null while no page is mapped. A tile read in place in its
  // file's view gets its own buffer first. Valid until the next operation on
  // this handle or on another handle of the same page; a caller writing
  // through it calls MarkModified.
  uint8_t* Data();
  // The page's bytes to read only: like Data, but a tile read in place stays
  // so (no copy). Valid until the next operation on any handle of the page.
  const uint8_t* View();

  int64_t PageNo() const { return FPageNo; }
  bool IsMapped() const { return FTile != nullptr; }
  uint32_t OffsetInTile() const { return FOffset; }
  const TZrvStorageTile* Tile() const { return FTile; }
  TZrvClientStorage* Client() const { return FClient; }

private:
  friend class TZrvClientStorage;
  friend class TZrvPageManager;

  bool StayOnTile(int64_t pageNo);
  // Marks bytes [offset, offset + length) of the page touched (a length of
  // 0 touches the byte at `offset`), then the tile modified.
  inline void MarkRange(int32_t offset, int32_t length);
  inline void MarkTile();
  void Map(int64_t pageNo, bool allowNew);
  // Moves to a tile the cache already holds without the manager's critical
  // section (see storage/ZrvPageManager.h); false when Map has to do it.
  bool MapCached(int64_t pageNo);
  [[noreturn]] void RaiseInvalidPage();
  uint8_t* BytesSlow(int32_t offset, int32_t length, bool write);
  void MarkModifiedSlow();
  // Requires the manager's critical section; the analysis cannot tell a
  // page's manager from the caller's, so it is not checked here.
  void ReleaseLocked() NO_THREAD_SAFETY_ANALYSIS;

  // The bytes are always found through the tile: another handle may have
  // given a mapped tile its own buffer since this one last looked. A write
  // to a tile that is still mapped takes the slow path, which unshares it.
  uint8_t* Bytes(int32_t offset, int32_t length, bool write) {
    TZrvStorageTile* tile = FTile;
    if (tile && tile->FState.load(std::memory_order_acquire) >= 0 &&
        (!write || !tile->FMapped.load(std::memory_order_acquire)) && offset >= 0 && length >= 0 &&
        int64_t(offset) + length <= FPageBytes)
      return tile->FView.load(std::memory_order_acquire) + FOffset + offset;
    return BytesSlow(offset, length, write);
  }

  TZrvClientStorage* FClient;
  int64_t FPageNo = -1;
  uint32_t FOffset = 0;
  int32_t FPageBytes = 0; // page size the mapping was made for
  TZrvStorageTile* FTile = nullptr;
  TZrvClientStoragePage* FPrevInClient = nullptr;
  TZrvClientStoragePage* FNextInClient = nullptr;
};

// ---------------------------------------------------------------------------
// Hot paths, inline: a page handle that stays on its tile needs no lookup and
// no lock.

inline bool TZrvClientStoragePage::StayOnTile(int64_t pageNo) {
  TZrvStorageTile* tile = FTile;
  if (!tile || FPageBytes != FClient->FActivePageSize ||
      tile->FState.load(std::memory_order_acquire) < 0)
    return false;
  const uint64_t byte = uint64_t(pageNo) * uint32_t(FPageBytes);
  const uint64_t group = tile->FBytes;
  if (int64_t(byte / group) * tile->FCount != tile->FFirst) return false;
  FPageNo = pageNo;
  FOffset = uint32_t(byte % group);
  return true;
}

inline void TZrvClientStoragePage::Load(int64_t pageNo) {
  if (!FClient || !FClient->FStorage || !FClient->ContainsPage(pageNo)) RaiseInvalidPage();
  if (!StayOnTile(pageNo)) Map(pageNo, false);
}

inline void TZrvClientStoragePage::MarkModified() {
  MarkRange(0, FPageBytes);
}

inline void TZrvClientStoragePage::MarkRange(int32_t offset, int32_t length) {
  // The bits are set before the state is looked at (see
  // TZrvPageManager::TakeModified); a tile whose bits are all set already
  // costs no atomic write. MarkTile reads the state sequentially consistent
  // for the same reason (on x86 an ordinary load).
  TZrvStorageTile* tile = FTile;
  if (tile) {
    const uint32_t from = FOffset + uint32_t(offset);
    const uint32_t to = from + uint32_t(length > 0 ? length : 0);
    if (tile->FFirst == 0 &&
        to <= uint32_t(FClient->FStorage->FHeadBytes.load(std::memory_order_relaxed))) {
      if (!tile->FHeadTouched.load(std::memory_order_relaxed))
        tile->FHeadTouched.store(true, std::memory_order_seq_cst);
    } else {
      const uint32_t first = from >> tile->FUnitShift;
      const uint32_t last = (to > from ? to - 1 : from) >> tile->FUnitShift;
      const uint64_t mask =
          (last >= 63 ? ~uint64_t(0) : (uint64_t(2) << last) - 1) & ~((uint64_t(1) << first) - 1);
      if ((tile->FTouched.load(std::memory_order_relaxed) & mask) != mask)
        tile->FTouched.fetch_or(mask, std::memory_order_seq_cst);
    }
  }
  MarkTile();
}

inline void TZrvClientStoragePage::MarkTile() {
  // A tile already modified only takes the newest marker; a clean one joins
  // its storage's modified list on the slow path (once per tile and flush).
  TZrvStorageTile* tile = FTile;
  if (tile) {
    const int32_t marker = FClient->FMarker;
    int32_t state = tile->FState.load(std::memory_order_seq_cst);
    while (state > 0) {
      if (state == marker ||
          tile->FState.compare_exchange_weak(state, marker, std::memory_order_release,
                                             std::memory_order_relaxed))
        return;
    }
  }
  MarkModifiedSlow();
}

inline void TZrvClientStoragePage::ReadBytes(int32_t offset, void* buffer, int32_t length,
                                             size_t bufferOffset) {
  const uint8_t* bytes = Bytes(offset, length, false);
  if (length > 0) std::memcpy(static_cast<uint8_t*>(buffer) + bufferOffset, bytes, size_t(length));
}

inline void TZrvClientStoragePage::WriteBytes(const void* source, size_t sourceOffset,
                                              int32_t length, int32_t offset) {
  uint8_t* bytes = Bytes(offset, length, true);
  if (length > 0)
    std::memcpy(bytes, static_cast<const uint8_t*>(source) + sourceOffset, size_t(length));
  MarkRange(offset, length);
}

inline bool TZrvClientStoragePage::WriteBytesIfChanged(const void* source, int32_t length,
                                                       int32_t offset) {
  const uint8_t* bytes = Bytes(offset, length, false);
  if (length <= 0 || std::memcmp(bytes, source, size_t(length)) == 0) return false;
  WriteBytes(source, 0, length, offset);
  return true;
}

inline uint16_t TZrvClientStoragePage::ReadWord(int32_t offset) {
  const uint8_t* p = Bytes(offset, 2, false);
  return uint16_t(p[0] | (p[1] << 8));
}

inline int32_t TZrvClientStoragePage::ReadInt(int32_t offset) {
  const uint8_t* p = Bytes(offset, 4, false);
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                 (uint32_t(p[3]) << 24));
}

inline void TZrvClientStoragePage::WriteWord(int32_t offset, uint16_t value) {
  uint8_t* p = Bytes(offset, 2, true);
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  MarkRange(offset, 2);
}

inline void TZrvClientStoragePage::WriteInt(int32_t offset, int32_t value) {
  uint8_t* p = Bytes(offset, 4, true);
  const uint32_t v = uint32_t(value);
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
  MarkRange(offset, 4);
}

} // namespace zarvo
