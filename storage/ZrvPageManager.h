// TZrvPageManager: the process-wide cache of file pages.
//
// Every paged file of the engine (table data, index, memo and blob files) is
// read and written through one page manager. It keeps each open file once
// (TZrvStorage, shared by every user of that file in the process), caches the
// file in tiles (TZrvStorageTile) found through 1024-bucket hash tables
// (TZrvPagePool), writes modified tiles back on flush and trims the cache when
// it reaches its limit (40 MB). Users work through TZrvClientStorage and its
// page handles (storage/ZrvClientStorage.h); this header holds the shared
// structures, the errors and the manager's own settings.
//
// Tiles. The tile size T of a storage is GetPageSize() of its file system
// (8192 for operating-system files, the container's page size inside a
// single-file database). A client's page size P either divides T (several
// pages share a tile) or is a multiple of it (a page covers k = P / T tiles);
// any other page size is refused. A tile object holds k consecutive tiles of
// the file, k being the storage's tiles per page.
//
// Tile states:
//
//        read / new (zero-filled)         write through a page
//   ───────────────────────────► clean ───────────────────────► modified
//                                ▲  │  ◄─────────────────────── (owner no)
//                        reread  │  │ Invalidate    Flush, or written back
//                                │  ▼               before being dropped
//                               invalid ◄─────────── DiscardChanges
//
//   any state ── dropped while a page handle holds it ──► detached
//   detached ── last Release ──► freed
//
// Invariants (the manager's critical section guards all of them):
//  1. A pooled tile of storage s starts at a multiple of s.TilesPerPage(),
//     covers exactly that many tiles and lies below s.SizeInTiles().
//  2. At most one pooled tile exists per (storage number, first tile index),
//     and it lives in the pool the storage was bound to when it was opened.
//  3. A clean tile holds the file's bytes, zeros past the file's valid length.
//     A modified tile holds the newest bytes; it is never freed before it has
//     been written, except when its pages were cut off by SetPageCount or its
//     changes were discarded on purpose.
//  4. A detached tile is in no pool and no storage list; page handles that
//     still hold it move to a pooled tile on their next access.
//  5. CacheSize() is the total charge of all live tiles (pooled and
//     detached): a tile with a buffer of its own is charged its bytes, a
//     mapped tile without one ZrvMappedTileCharge of them.
//  6. The use count of a tile is the number of page handles holding it;
//     trimming frees only tiles with use count 0 that are clean or invalid.
//  7. A tile is on its storage's modified list exactly while its state is
//     positive, and the storage's ModifiedBytes() is the byte total of that
//     list; the manager's ModifiedBytes() sums every storage. A tile enters
//     or leaves a positive state only with its storage's list lock held, so
//     a flush visits the modified tiles alone, never the whole cache.
//  8. A mapped tile (its bytes in a view of the file, see "Mapped reads") is
//     clean or invalid, lies wholly below the storage's map limit when it is
//     read, and the map limit never exceeds the file's length in whole tiles
//     as this process knows it. A modified tile has its own buffer.
//  9. Every byte of a modified tile that may differ from its file lies in
//     a unit whose bit is set in the tile's touched mask (a unit is a 64th
//     of the tile, at least its size rounded up to a power of two): writes
//     through a page set the bits of the bytes they change, a page marked
//     modified as a whole sets the bits of the whole page, and a flush
//     writes only the units set (taking the mask with the state). A write
//     inside the head bytes of tile 0 sets the head flag instead.
//
// Mapped reads. A storage whose file system gives read-only views of its
// files (MapView: the operating-system files) reads clean tiles in place: a
// tile lying wholly inside the file's view points into it, and a miss costs
// no copy and no system call, only the page fault of the first touch. A
// tile gets its own buffer (a copy of its view) before the first write
// through a page handle, or when it has to be read with a copy, so a
// modified tile is never in a view and the write and flush paths are those
// of any tile. Page handles read a tile's bytes through the tile
// (TZrvStorageTile::Data), never through a pointer kept
// from before, so a handle sees a tile's own buffer as soon as another
// handle has made it. The view is made once the storage has read
// kZrvCopiedReadsBeforeView tiles with a copy (a cold file touched through a
// view faults in the pages around each touch as well, which an open that
// shows a few records does not need) and made again,
// larger, when the file has at least doubled (at most kZrvMaxViews views per
// storage; older views stay mapped until the storage closes, since tiles and
// callers may still point into them). A mapped tile has no buffer of its
// own and is charged an eighth of its bytes in CacheSize (its bookkeeping,
// counted generously), so the cache limit still bounds how many tiles are
// tracked, while a workload reading a file several times the size of the
// cache keeps its tiles and takes the critical section only on a first
// touch; the pages of the view that the kernel keeps are its file cache,
// shared with every reader of the file, though they show in the process's
// resident size.
//   Reading a view where the file no longer has bytes faults (SIGBUS), so a
// tile is mapped only when it lies below the storage's map limit: the
// file's length in whole tiles as this process knows it, lowered whenever
// the storage cuts its pages (SetPageCount), when a flush cuts the file and
// when Invalidate finds the file shorter. This process changes the length
// only through those paths. Another process changes a shared file only
// under the table's write lock, and a reader reads only under its read
// lock and invalidates the storage when it sees the other's change, so it
// never reads below a limit that the file has fallen under. A program that
// cuts a table file behind the table locks' back makes a read fault: the
// views' guard (util/qvViewGuard.h) maps zeros over the page and counts the
// fault, and the next tile move of any handle (HoldCachedTile, GetTile)
// sees the count and calls ForgetViewsAfterFault: no view is made again and
// every mapped tile is read again with a copy, which reports the cut file.
// SetMappedReads(false) turns the views off.
//
// Thread-safety: one re-entrant critical section guards storages, pools, tiles
// and the cache size. Page operations that allocate, read, write or drop
// tiles enter it; byte access within a held tile does not (the tile's state
// is an atomic, so a handle notices an invalidation). The buckets of the
// pools are further split over 64 stripe locks (plain mutexes, each on a
// cache line of its own): a bucket's entries and the use counts of its tiles
// change only with the bucket's stripe held, so that a page handle moving to
// a tile already cached (clean or modified, of the right grouping) takes
// only that stripe and never the critical section: sessions reading
// different files on different threads do not meet on one lock. Adding a
// tile to a pool and freeing one still need the critical section as well;
// the stripe is taken after it, never before. A storage's list lock (the
// modified list of invariant 7) is taken last of all and nothing is taken
// while it is held; a page handle marking a clean tile modified takes only
// that lock. Callers coordinate writes to the same page from several
// threads themselves (table locks).
#pragma once

#include "util/qvCriticalSection.h"
#include "util/qvExceptions.h"
#include "util/qvFileSystem.h"
#include "util/qvMutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvClientStorage;
class TZrvClientStoragePage;
class TZrvPageManager;

// The default cache limit (40 MB). The stress build uses a tiny cache so that
// trimming and rereading run in ordinary tests.
constexpr int64_t kZrvCacheLimit = 0x2800000;
constexpr int64_t kZrvStressCacheLimit = 64 * 1024;
#ifdef ZARVO_STRESS
constexpr int64_t kZrvDefaultCacheLimit = kZrvStressCacheLimit;
#else
constexpr int64_t kZrvDefaultCacheLimit = kZrvCacheLimit;
#endif

// The write-back limit (see WriteBackLimit) is three quarters of the cache
// limit: a write-back writes every modified tile of the table, so the more
// changes a tile gathers before it is written the fewer writes a load makes
// (an index larger than the cache gets a random leaf changed per insert);
// the quarter left keeps the pages that every change reads (the upper
// levels of the indexes) cached.
constexpr int64_t ZrvWriteBackLimitOf(int64_t cacheLimit) {
  return cacheLimit - cacheLimit / 4;
}

// Views a storage makes of its file at most (see "Mapped reads").
constexpr size_t kZrvMaxViews = 16;
// Tiles a storage reads with a copy before it makes its first view (the
// default of SetCopiedReadsBeforeView): the first touch of a cold file
// through a view faults in the pages around it as well, which a table opened
// to show a few records does not need.
constexpr int32_t kZrvCopiedReadsBeforeView = 16;
// A tile's touched mask (invariant 8) has one bit per unit of the tile.
constexpr int kZrvTouchUnits = 64;
// Two runs of changed bytes are written as one when that touches no more
// pages of this size than writing them apart: a write call costs a little
// more than one more page (on the build machine's ext4 about 0.65 us
// for a call of up to 4 KB and 0.45 us for each further 4 KB page; the
// number of bytes within a page hardly counts).
constexpr int64_t kZrvFlushPage = 4096;
// Whether bytes [from1, to1) and [from2, to2) of a file (from1 < to1 <=
// from2 < to2) are cheaper written as one run [from1, to2).
constexpr bool ZrvWorthJoining(int64_t from1, int64_t to1, int64_t from2, int64_t to2) {
  const auto pages = [](int64_t from, int64_t to) {
    return (to - 1) / kZrvFlushPage - from / kZrvFlushPage + 1;
  };
  return pages(from1, to2) <= pages(from1, to1) + pages(from2, to2);
}
static_assert(ZrvWorthJoining(0, 64, 4096, 4160) && ZrvWorthJoining(16384, 16448, 19584, 19648) &&
              !ZrvWorthJoining(0, 64, 12288, 12300));

// What a mapped tile without a buffer of its own counts in the cache size.
constexpr uint32_t ZrvMappedTileCharge(uint32_t bytes) {
  return bytes / 8 > 256 ? bytes / 8 : 256;
}
static_assert(ZrvMappedTileCharge(4096) == 512 && ZrvMappedTileCharge(512) == 256);

constexpr uint32_t kZrvPoolBuckets = 1024;
static_assert((kZrvPoolBuckets & (kZrvPoolBuckets - 1)) == 0,
              "the bucket formula masks with 0x3FF");

// Largest page size a client may use (the largest B-tree page).
constexpr int32_t kZrvMaxPageSize = 0x1000000;

// Tile states; any positive value means modified by that owner.
constexpr int32_t kZrvTileClean = 0;
constexpr int32_t kZrvTileInvalid = -1;
constexpr int32_t kZrvTileDetached = -2;
// Modified marker of clients whose owner number is not positive: a marker of
// 0 or below would read as clean or invalid and the change would be lost.
constexpr int32_t kZrvAnonymousOwner = 0x7FFFFFFF;

// Log levels and formats of the page manager's log sink.
constexpr int kZrvLogInfo = 1;
constexpr int kZrvLogWarning = 2;
constexpr int kZrvLogError = 3;
constexpr int kZrvLogFormatText = 0; // "Warning 2024-01-31 12:00:00.000 message"
constexpr int kZrvLogFormatCsv = 1;  // "2024-01-31 12:00:00.000;2;Page Manager;message"

// A failure of the page manager: the message is "<operation>: <reason>".
class EZrvPageManager : public EqvError {
public:
  EZrvPageManager(const std::string& operation, const std::string& reason);

protected:
  struct TWholeMessage {};
  EZrvPageManager(TWholeMessage, const std::string& message) : EqvError(message) {}
};

// OpenStorage of a file that does not exist: Storage "<name>" not found
class EZrvPMStorageNotFound : public EZrvPageManager {
public:
  explicit EZrvPMStorageNotFound(const std::string& fileName);
};

// OpenStorage refused by the file system:
// Cannot open storage "<name>": <operating-system message>
class EZrvPMStorageAccessDenied : public EZrvPageManager {
public:
  EZrvPMStorageAccessDenied(const std::string& fileName, const std::string& reason);
};

// The open mode of a storage: 18 exclusive read/write, 16 exclusive read,
// 66 shared read/write, 64 shared read.
constexpr uint8_t ZrvStorageOpenMode(bool exclusive, bool readOnly) {
  return uint8_t((readOnly ? omRead : omReadWrite) | (exclusive ? omExclusive : omDenyNone));
}
static_assert(ZrvStorageOpenMode(true, false) == 18 && ZrvStorageOpenMode(true, true) == 16 &&
              ZrvStorageOpenMode(false, false) == 66 && ZrvStorageOpenMode(false, true) == 64);

// The text of an operating-system style error number (used in the messages of
// EZrvPMStorageAccessDenied).
std::string ZrvSystemErrorText(int32_t error);

// k consecutive tiles of one storage in memory. Owned by the manager; clients
// see it through page handles.
class TZrvStorageTile {
public:
  // kZrvTileClean, kZrvTileInvalid, kZrvTileDetached or the modifying owner.
  int32_t State() const { return FState.load(std::memory_order_acquire); }
  int32_t StorageNo() const { return FStorageNo; }
  int64_t FirstTile() const { return FFirst; }
  int32_t TileCount() const { return FCount; }
  // Page handles holding the tile (changed under its bucket's stripe lock).
  int32_t UseCount() const { return FUseCount.load(std::memory_order_relaxed); }
  // The tile's bytes: its own buffer, or its place in the file's view while
  // it is clean (read only there).
  uint8_t* Data() const { return FView.load(std::memory_order_acquire); }
  // Whether Data() lies in the file's view.
  bool IsMapped() const { return FMapped.load(std::memory_order_acquire); }

private:
  friend class TZrvPageManager;
  friend class TZrvPagePool;
  friend class TZrvClientStoragePage;

  std::unique_ptr<uint8_t[]> FData; // the tile's own buffer
  // FData, or the tile's bytes in its storage's view (changed under the
  // critical section; read by the hit path without it).
  std::atomic<uint8_t*> FView{nullptr};
  std::atomic<bool> FMapped{false};
  uint32_t FCapacity = 0; // bytes allocated in FData (0: none, a mapped tile)
  uint32_t FCharge = 0;   // what the tile counts in the cache size (invariant 5)
  uint32_t FBytes = 0;    // bytes in use: tile count x tile size
  std::atomic<int32_t> FState{kZrvTileClean};
  int32_t FStorageNo = 0;
  int64_t FFirst = 0;
  int32_t FCount = 0;
  std::atomic<int32_t> FUseCount{0};
  // Set when a page handle takes the tile, cleared as the trim's clock hand
  // passes it (both under the bucket's stripe lock): a tile used since the
  // hand last passed gets a second chance.
  bool FReferenced = false;
  TZrvStorageTile* FNext = nullptr; // next in a free list
  TZrvStorageTile* FPrevInStorage = nullptr;
  TZrvStorageTile* FNextInStorage = nullptr;
  // The storage's modified list (changed under the storage's list lock).
  TZrvStorageTile* FPrevModified = nullptr;
  TZrvStorageTile* FNextModified = nullptr;
  // The units that writes changed since the tile was last taken for a flush
  // (invariant 8): bit u covers bytes [u << FUnitShift, (u + 1) << FUnitShift).
  std::atomic<uint64_t> FTouched{0};
  // Writes that lay inside the storage's head bytes (tile 0 only) set this
  // flag instead: a count changed by every append then costs a write of the
  // head alone, not of the unit around it.
  std::atomic<bool> FHeadTouched{false};
  uint32_t FUnitShift = 0;
};

// A hash table of tiles keyed by (storage number, first tile index). Each of
// the 1024 buckets keeps its keys in one small array, so that a lookup reads
// one or two cache lines instead of following a chain through cold tiles.
class TZrvPagePool {
public:
  TZrvPagePool(int32_t key, int32_t secondKey);

  int32_t Key() const { return FKey; }
  int32_t SecondKey() const { return FSecondKey; }
  // Bucket of (storage s, tile index i): ((s shr 16) + s + (i shr 16) + i) and 0x3FF.
  static uint32_t Bucket(int32_t storageNo, int64_t tileIndex) {
    const uint64_t s = uint32_t(storageNo);
    const uint64_t i = uint64_t(tileIndex);
    return uint32_t(((s >> 16) + s + (i >> 16) + i) & (kZrvPoolBuckets - 1));
  }

private:
  friend class TZrvPageManager;

  struct TEntry {
    int64_t First;
    int32_t StorageNo;
    TZrvStorageTile* Tile;
  };
  // Entries a bucket holds before its array has to grow.
  static constexpr size_t kBucketReserve = 4;

  TZrvStorageTile* Find(int32_t storageNo, int64_t first) const {
    for (const TEntry& entry : FBuckets[Bucket(storageNo, first)])
      if (entry.First == first && entry.StorageNo == storageNo) return entry.Tile;
    return nullptr;
  }
  void Add(TZrvStorageTile* tile);
  void Remove(TZrvStorageTile* tile);

  int32_t FKey;
  int32_t FSecondKey;
  int32_t FStorageCount = 0; // open storages bound to this pool
  std::array<std::vector<TEntry>, kZrvPoolBuckets> FBuckets;
};

// One open file, shared by every client storage of the process that opened it
// (same file system, same name ignoring case).
class TZrvStorage {
public:
  const std::string& FileName() const { return FFileName; }
  TqvFileSystem& FileSystem() const { return *FFileSystem; }
  int32_t Number() const { return FNumber; }
  bool IsReadOnly() const { return FReadOnly; }
  bool IsExclusive() const { return FExclusive; }
  uint32_t TileSize() const { return FTileSize; }
  int32_t TilesPerPage() const { return FTilesPerPage.load(std::memory_order_acquire); }
  int32_t PageSize() const { return FPageSize; }
  int64_t SizeInTiles() const { return FSizeInTiles.load(std::memory_order_acquire); }
  int32_t RefCount() const { return FRefCount; }
  // Bytes of the file on disk as last seen (at open) or written (at flush).
  int64_t FileSize() const { return FFileSize; }
  // Leading bytes of the file that a flush writes last (see
  // TZrvClientStorage::SetHeadBytes).
  int32_t HeadBytes() const { return FHeadBytes.load(std::memory_order_relaxed); }
  // Bytes of the tiles holding changes not yet written. Any thread, no lock:
  // a cheap check for a writer deciding whether to write back.
  int64_t ModifiedBytes() const { return FModifiedBytes.load(std::memory_order_relaxed); }

private:
  friend class TZrvPageManager;
  friend class TZrvClientStorage;
  friend class TZrvClientStoragePage;

  std::string FFileName;
  TqvFileSystem* FFileSystem = nullptr;
  TqvHandle FHandle = kNoHandle;
  bool FReadOnly = false;
  bool FExclusive = false;
  int32_t FNumber = 0;
  uint32_t FTileSize = 0;
  // Changed under the critical section; read without it by the hit path.
  std::atomic<int32_t> FTilesPerPage{1};
  int32_t FPageSize = 0;
  int32_t FRefCount = 0;
  std::atomic<int64_t> FSizeInTiles{0};
  int64_t FFileSize = 0;   // size of the file as last seen or written
  int64_t FValidBytes = 0; // bytes of the file still valid (lowered by a cut)
  // Leading bytes written last by a flush; set under the critical section,
  // read by page handles without it.
  std::atomic<int32_t> FHeadBytes{0};
  TZrvPagePool* FPool = nullptr;
  TZrvStorageTile* FTiles = nullptr; // list of this storage's pooled tiles
  // Mapped reads: the views of the file (newest last), the bytes below which
  // a tile may be read in the newest view, and whether the file system
  // refused a view of this handle.
  struct TView {
    const uint8_t* Bytes;
    int64_t Length;
  };
  std::vector<TView> FViews;
  int64_t FMapLimit = 0;
  bool FMapRefused = false;
  int32_t FCopiedReads = 0; // tiles read with a copy before the first view
  // The modified tiles (invariant 7), in no particular order.
  mutable TqvMutex FModifiedLock;
  TZrvStorageTile* FModified GUARDED_BY(FModifiedLock) = nullptr;
  std::atomic<int64_t> FModifiedBytes{0};
};

class TZrvPageManager {
public:
  // The process-wide instance, created on first use and freed at program end.
  static TZrvPageManager& Instance();

  // An independent manager (tests, tools). Pool 0 exists from the start.
  TZrvPageManager();
  // Requires: every client storage of this manager has been destroyed.
  ~TZrvPageManager();
  TZrvPageManager(const TZrvPageManager&) = delete;
  TZrvPageManager& operator=(const TZrvPageManager&) = delete;

  // The file systems of the open databases. Registering twice is harmless.
  // A file system is unregistered only after its storages are closed.
  void RegisterFileSystem(TqvFileSystem& fileSystem);
  void UnregisterFileSystem(TqvFileSystem& fileSystem);
  bool IsRegistered(const TqvFileSystem& fileSystem) const;

  // A pool of its own for the clients whose owner number is `key`; storages
  // they open afterwards keep their tiles there. Pool 0 serves every other
  // owner. Adding an existing key only updates the second key. RemovePool
  // raises EZrvPageManager while a storage still uses the pool.
  void AddPool(int32_t key, int32_t secondKey);
  void RemovePool(int32_t key);
  int32_t PoolCount() const;

  // The cache limit in bytes (default 40 MB; 64 KB in the stress build).
  int64_t CacheLimit() const;
  // Requires limit > 0. A lower limit takes effect at the next allocation.
  void SetCacheLimit(int64_t limit);
  // Bytes held by live tiles.
  int64_t CacheSize() const;
  // Open storages (positions in use).
  int32_t StorageCount() const;
  // Tiles read from and written to files since the manager was created (a
  // tile of which a flush writes only the changed bytes counts as written).
  int64_t TileReads() const;
  int64_t TileWrites() const;
  // Write calls a flush made and the bytes they wrote, since the manager
  // was created.
  int64_t FlushWrites() const;
  int64_t FlushedBytes() const;
  // Of TileReads, the tiles read in place in a view of their file.
  int64_t MappedTileReads() const;
  // Mapped reads (see the file comment), on by default. Turning them off
  // affects the tiles read afterwards; tiles already mapped stay so.
  bool MappedReads() const;
  void SetMappedReads(bool enabled);
  // Tiles each storage reads with a copy before its first view (0: map at
  // the first read).
  void SetCopiedReadsBeforeView(int32_t tiles);
  // Bytes of all tiles holding changes not yet written (invariant 7). No lock.
  int64_t ModifiedBytes() const { return FModifiedBytes.load(std::memory_order_relaxed); }
  // Modified bytes a writer lets one table's files hold before it writes
  // them back (three quarters of the cache limit): trimming frees only clean
  // tiles, so this is what keeps a long load within the cache. No lock.
  int64_t WriteBackLimit() const { return FWriteBackLimit.load(std::memory_order_relaxed); }

  // Attaches the log sink: lines are appended to `fileName` of `fileSystem`
  // (created when missing) for messages at or below `level` (1..3), in
  // kZrvLogFormatText or kZrvLogFormatCsv. Returns false when the file cannot
  // be opened or created; the previous sink is detached in any case.
  bool AttachLog(TqvFileSystem& fileSystem, const std::string& fileName, int format, int level);
  void DetachLog();
  // Writes one line when a sink is attached and `level` is at most its level.
  void Log(int level, std::string_view message);

  // The critical section guarding the manager. Re-entrant: the manager logs
  // and raises from inside its locked operations, and Log takes it again.
  TqvCriticalSection& CriticalSection() const RETURN_CAPABILITY(FLock) { return FLock; }

private:
  friend class TZrvClientStorage;
  friend class TZrvClientStoragePage;
  using TGuard = TqvCriticalSectionGuard;

  struct TLogSink {
    TqvFileSystem* FileSystem = nullptr;
    TqvHandle Handle = kNoHandle;
    int64_t Position = 0;
    int Format = kZrvLogFormatText;
    int Level = 0;
  };
  struct TFreeList {
    uint32_t Capacity = 0;
    TZrvStorageTile* Head = nullptr;
  };

  // Logs "<operation>: <reason>" at level 3 and raises EZrvPageManager (or
  // the given error). Any thread, with or without the critical section.
  [[noreturn]] void Raise(const std::string& operation, const std::string& reason);
  template <class E> [[noreturn]] void RaiseError(const E& error) {
    Log(kZrvLogError, error.what());
    throw error;
  }

  // Everything below requires the critical section to be held.

  TZrvStorage* FindStorage(const TqvFileSystem& fileSystem, std::string_view name) const
      REQUIRES(FLock);
  TZrvStorage& StorageAt(int32_t number) const REQUIRES(FLock) {
    return *FStorages[size_t(number) - 1];
  }
  int32_t AddStorage(std::unique_ptr<TZrvStorage> storage, int32_t ownerNo) REQUIRES(FLock);
  void CloseStorage(TZrvStorage& storage) REQUIRES(FLock);
  TZrvPagePool& PoolFor(int32_t ownerNo) REQUIRES(FLock);

  // Tile lookup and creation; the returned tile's use count is already raised.
  TZrvStorageTile* GetTile(TZrvStorage& storage, int64_t first, int32_t count) REQUIRES(FLock);
  TZrvStorageTile* NewTile(TZrvStorage& storage, int64_t first, int32_t count) REQUIRES(FLock);
  void ReloadTile(TZrvStorage& storage, TZrvStorageTile& tile, const char* operation)
      REQUIRES(FLock);
  void ReadTile(TZrvStorage& storage, TZrvStorageTile& tile, const char* operation) REQUIRES(FLock);
  // Mapped reads (storage/ZrvPageManagerViews.cpp). MapTile points the tile
  // into its file's view, making or enlarging the view when it may; false
  // when the tile has to be read into its buffer. UnshareTile gives a mapped
  // tile its own buffer, a copy of its view. ClampMapLimit lowers the map
  // limit to the file's known length; UnmapStorage gives back every view.
  bool MapTile(TZrvStorage& storage, TZrvStorageTile& tile) REQUIRES(FLock);
  // After a read of a view faulted (its file was cut behind the locks'
  // back, util/qvViewGuard.h): no storage maps again, and every mapped tile
  // is dropped or, when held, made invalid, so that it is read again with a
  // copy, which reports the cut file.
  void ForgetViewsAfterFault() REQUIRES(FLock);
  bool EnlargeView(TZrvStorage& storage, int64_t end) REQUIRES(FLock);
  void UnshareTile(TZrvStorageTile& tile) REQUIRES(FLock);
  static void ClampMapLimit(TZrvStorage& storage);
  static void UnmapStorage(TZrvStorage& storage);
  void WriteTile(TZrvStorage& storage, TZrvStorageTile& tile) REQUIRES(FLock);
  // Writes bytes [from, to) of the tile (clipped to the storage's end).
  void WriteTileBytes(TZrvStorage& storage, TZrvStorageTile& tile, int64_t from, int64_t to)
      REQUIRES(FLock);
  void ReleaseTile(TZrvStorageTile* tile) REQUIRES(FLock);
  // The hit path, without the critical section: the pooled tile starting at
  // `first` with its use count raised, when it covers `count` tiles and is
  // clean or modified; null when the lookup needs the critical section.
  TZrvStorageTile* HoldCachedTile(TZrvStorage& storage, int64_t first, int32_t count);
  // Lowers a use count without the critical section; false, with nothing
  // changed, for the last use of a detached tile, which only ReleaseTile may
  // free.
  bool ReleaseCachedTile(TZrvStorageTile* tile);
  // Whether the pool holds tile `first` of `storage`.
  bool IsPooled(const TZrvStorage& storage, int64_t first) const REQUIRES(FLock);
  // Takes a tile out of its pool and storage list: frees it, or detaches it
  // while page handles hold it.
  void DropTile(TZrvStorage& storage, TZrvStorageTile* tile) REQUIRES(FLock);
  static void LinkToStorage(TZrvStorageTile* tile, TZrvStorageTile*& head);
  static void UnlinkFromStorage(TZrvStorageTile* tile, TZrvStorageTile*& head);

  // What writes touched in a tile (invariant 8), taken by a flush.
  struct TTouched {
    uint64_t Units = 0;
    bool Head = false;
  };
  // The modified list (invariant 7); none of these needs the critical
  // section. MarkTileModified gives a tile that is clean or modified the
  // state `marker` (> 0) and returns false, changing nothing, when the tile
  // is invalid or detached. TakeModified marks a modified tile clean and
  // returns its marker (0 or below when it was not modified) and, in
  // `touched`, its touched mask and head flag, which it clears; RestoreModified puts both
  // back after a failed write (the marker unless the tile was written to
  // again meanwhile). DropModified turns the modified tile `tile` (or, with
  // null, every modified tile) into `state`.
  bool MarkTileModified(TZrvStorage& storage, TZrvStorageTile& tile, int32_t marker);
  int32_t TakeModified(TZrvStorage& storage, TZrvStorageTile& tile, TTouched& touched);
  void RestoreModified(TZrvStorage& storage, TZrvStorageTile& tile, int32_t marker,
                       TTouched touched);
  void DropModified(TZrvStorage& storage, TZrvStorageTile* tile, int32_t state);
  void LinkModified(TZrvStorage& storage, TZrvStorageTile& tile) REQUIRES(storage.FModifiedLock);
  void UnlinkModified(TZrvStorage& storage, TZrvStorageTile& tile) REQUIRES(storage.FModifiedLock);
  // Copies the storage's modified list to FFlushList, in file order.
  void CollectModified(TZrvStorage& storage) REQUIRES(FLock);

  // The write plan of a flush: bytes [From, To) of modified tiles, in file
  // order.
  struct TFlushPiece {
    TZrvStorageTile* Tile;
    int64_t From;
    int64_t To;
  };
  struct TTakenTile {
    TZrvStorageTile* Tile;
    int32_t Marker;
    TTouched Touched;
  };
  // Adds the runs of touched units of `tile` to FPieces, and what of them
  // lies below `head` (the storage's head bytes, for tile 0) to FHeadPieces,
  // the whole head when the head flag was taken.
  void PlanTile(TZrvStorage& storage, TZrvStorageTile& tile, TTouched touched, int64_t head)
      REQUIRES(FLock);
  // Writes `pieces` in order, joining neighbours into one gathered write
  // where that is cheaper (every byte of a modified tile may be written).
  void WritePieces(TZrvStorage& storage, const std::vector<TFlushPiece>& pieces) REQUIRES(FLock);

  // Storage-wide operations.
  void FlushStorage(TZrvStorage& storage, bool sync) REQUIRES(FLock);
  // Makes the file as long as the storage (cutting pages cut off first).
  void SyncFileSize(TZrvStorage& storage) REQUIRES(FLock);
  void RetileStorage(TZrvStorage& storage, int32_t tilesPerPage) REQUIRES(FLock);
  void ResizeStorage(TZrvStorage& storage, int64_t sizeInTiles) REQUIRES(FLock);
  void InvalidateStorage(TZrvStorage& storage) REQUIRES(FLock);
  void DiscardStorage(TZrvStorage& storage) REQUIRES(FLock);
  void ReopenStorage(TZrvStorage& storage, uint8_t mode) REQUIRES(FLock);
  void UpgradeToWrite(TZrvStorage& storage) REQUIRES(FLock);
  bool HasModifiedTiles(const TZrvStorage& storage) const REQUIRES(FLock);

  // Tile memory: freed tiles keep their buffers for reuse, up to the cache
  // limit in bytes.
  // A tile of `bytes` bytes, with a buffer of its own or (`ownBuffer` false,
  // for a tile about to be mapped) without one.
  TZrvStorageTile* AllocateTile(uint32_t bytes, bool ownBuffer) REQUIRES(FLock);
  // Gives `tile` a buffer of its own (from the free lists when one fits) and
  // charges its bytes; nothing when it has one.
  void GiveOwnBuffer(TZrvStorageTile& tile) REQUIRES(FLock);
  void FreeTile(TZrvStorageTile* tile) REQUIRES(FLock);
  void TrimCache(uint32_t tileSize) REQUIRES(FLock);

  void WriteLogLine(int level, std::string_view message) REQUIRES(FLock);

  // The stripe lock of a bucket (see the file comment).
  static constexpr uint32_t kStripes = 64;
  struct alignas(64) TStripe {
    TqvMutex Lock;
  };
  TqvMutex& StripeOf(int32_t storageNo, int64_t first) const {
    return FStripes[TZrvPagePool::Bucket(storageNo, first) & (kStripes - 1)].Lock;
  }
  TqvMutex& StripeOf(const TZrvStorageTile& tile) const {
    return StripeOf(tile.FStorageNo, tile.FFirst);
  }

  // Storage positions are reserved in blocks; having to grow the list is
  // worth a warning (many files open at once).
  static constexpr size_t kStorageBlock = 64;

  mutable TqvCriticalSection FLock;
  mutable std::array<TStripe, kStripes> FStripes;
  std::vector<TqvFileSystem*> FFileSystems GUARDED_BY(FLock);
  std::vector<std::unique_ptr<TZrvStorage>> FStorages GUARDED_BY(FLock); // number = position + 1
  std::vector<std::unique_ptr<TZrvPagePool>> FPools GUARDED_BY(FLock);   // FPools[0] has key 0
  std::vector<std::unique_ptr<TZrvStorageTile>> FAllTiles GUARDED_BY(FLock);
  std::vector<TFreeList> FFree GUARDED_BY(FLock);             // freed tiles by buffer capacity
  TZrvStorageTile* FBareTiles GUARDED_BY(FLock) = nullptr;    // freed tiles without a buffer
  std::vector<TZrvStorageTile*> FFlushList GUARDED_BY(FLock); // scratch list of FlushStorage
  // Scratch lists of FlushStorage (kept for their capacity).
  std::vector<TTakenTile> FTaken GUARDED_BY(FLock);
  std::vector<TFlushPiece> FPieces GUARDED_BY(FLock);
  std::vector<TFlushPiece> FHeadPieces GUARDED_BY(FLock);
  std::vector<TqvIoSlice> FSlices GUARDED_BY(FLock);
  int64_t FFlushWrites GUARDED_BY(FLock) = 0;
  int64_t FFlushedBytes GUARDED_BY(FLock) = 0;
  int64_t FFreeBytes GUARDED_BY(FLock) = 0;
  int64_t FCacheLimit GUARDED_BY(FLock) = kZrvDefaultCacheLimit;
  int64_t FCacheSize GUARDED_BY(FLock) = 0;
  int64_t FTrimAt GUARDED_BY(FLock) = kZrvDefaultCacheLimit; // cache size that triggers a trim
  // Where the trim's clock hand stopped: pool index and bucket.
  size_t FTrimPool GUARDED_BY(FLock) = 0;
  uint32_t FTrimBucket GUARDED_BY(FLock) = 0;
  int64_t FTileReads GUARDED_BY(FLock) = 0;
  int64_t FTileWrites GUARDED_BY(FLock) = 0;
  int64_t FMappedTileReads GUARDED_BY(FLock) = 0;
  bool FMappedReads GUARDED_BY(FLock) = true;
  int32_t FCopiedReadsBeforeView GUARDED_BY(FLock) = kZrvCopiedReadsBeforeView;
  // The guard's fault count when the views were last checked (read on the
  // hit path without the lock).
  std::atomic<uint64_t> FViewFaultsSeen{0};
  std::atomic<int64_t> FModifiedBytes{0}; // sum of the storages' ModifiedBytes()
  std::atomic<int64_t> FWriteBackLimit{ZrvWriteBackLimitOf(kZrvDefaultCacheLimit)};
  TLogSink FLog GUARDED_BY(FLock);
};

} // namespace zarvo
