// TZrvBTree: the ordered key store under every index file and full-text
// index. A multiway B-tree whose keys live in inner pages as well as in
// leaves (a search may end at any level); every page but the root holds N to
// 2N items. Keys are opaque byte strings of one fixed length, ordered by a
// comparison callback the owner installs, so one tree serves ascending,
// descending and composite keys. Pages are read and written through a
// TZrvClientStorage (the page manager's cache); the tree never touches a file
// system itself.
//
// Thread-safety: one thread at a time per tree. Trees of several sessions on
// the same file share the page manager's tiles; keeping them consistent is
// the owner's business (table locks, ReadHeader after another changed the
// file).
//
// ---------------------------------------------------------------------------
// File format. Two generations, chosen by the format version the owner sets
// before creating or opening: versions 1 to 3 use 16-bit page references,
// versions 4 and 5 32-bit ones. All numbers little-endian. Pages are numbered
// from 0; page 0 is the header page, page 1 always the root.
//
// Header page, versions 4 and 5 (30 bytes, then the owner's user area):
//   off size field
//    0   4   magic 0x00E537AF (bytes AF 37 E5 00)
//    4   2   format version (4 or 5)
//    6   4   page size
//   10   2   key length
//   12   2   item size = key length + 4
//   14   2   height (number of levels, 0 = empty tree)
//   16   4   page count (highest page number in use)
//   20   2   N (least items of a page other than the root)
//   22   2   2N (most items of any page)
//   24   4   head of the free page chain, 0 when none
//   28   2   user word (the owner's)
//   30   ..  user area (the owner's bytes, offsets relative to 30)
//
// Header page, versions 1 to 3 (14 bytes, then the user area):
//   off size field
//    0   2   page size (0x8000 for 32768)
//    2   2   key length
//    4   2   item size = key length + 2
//    6   2   height
//    8   2   page count
//   10   2   N
//   12   2   2N
//   14   ..  user area (offsets relative to 14)
//   P-2  2   head of the free page chain, signed (version 3 only; versions 1
//            and 2 keep released pages on a chain only while the tree is
//            open, and read 0)
//
// Tree page (pages 1 .. page count):
//   v4-5 v1-3  field
//    0    0    leftmost child p0 (4 or 2 bytes, signed); 0 in a leaf
//    4    2    item count (0 .. 2N), 2 bytes
//    6    4    items 1 .. count, each item size bytes: child reference (4 or
//              2 bytes) then the key
// Item i's child holds the keys between item i and item i + 1; p0 the keys
// before item 1. A leaf has p0 = 0 and every item reference 0. Bytes after
// the last item are zero.
//
// A released page has count 0 and the negated number of the next released
// page in p0 (0 ends the chain); the header holds the head. Page numbers are
// given back to the storage only by Clear.
//
// Limits:                    versions 1-3     versions 4-5
//   page size                256 .. 32768     256 .. 16777216
//   page count               32766            1073741822
//   height                   30               30
// N = ((page size - first item offset) div item size) div 2, at most 32767
// (2N must fit its 16-bit field); a page must hold at least two items.
//
// What the reader does with a damaged file: the header is checked field by
// field (magic, version, page size, key and item sizes, N and 2N against the
// page size, height, page count against the limit and the file's length,
// the free chain head); a header that does not hold makes OpenTree and
// ReadHeader fail with status 2. Every page read later is checked too: its
// item count against 2N, every reference it holds against the page count,
// no page twice on one search path, walks bounded by the page count. A page
// that fails a check stops the operation with status 1. Nothing is ever read
// outside a page and no operation loops.
// ---------------------------------------------------------------------------
//
// Results and statuses. Keyed operations return a TZrvBTreeResult (done, not
// found or at an end, error); Status() tells what the last operation ran
// into. Operations do not raise: page-manager failures become status 2 (3
// while writing the header or flushing). Only broken preconditions (a format
// version outside 1..5, changing it while open) raise EqvPreconditionFailed.
#pragma once

#include "engine/index/ZrvIntegerKey.h"
#include "storage/ZrvClientStorage.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zarvo {

// The ordering of keys: true exactly when key A sorts strictly before key B.
// `scratch` is the tree's scratch byte (the owner may use it to note, for
// instance, that two keys compared equal); `userData` and `context` are what
// the owner passed to SetCompare. Must not call back into the tree.
using TZrvBTreeCompare = bool (*)(void* userData, const uint8_t* a, const uint8_t* b,
                                  uint8_t& scratch, void* context);

enum TZrvBTreeResult : uint8_t {
  btrDone = 0,     // done
  btrNotFound = 1, // no such key, key already present (Insert), end reached
  btrError = 2,    // failed: see Status()
};

// Tree statuses (Status()).
enum : int16_t {
  kZrvBTreeOk = 0,
  // An item index beyond 2N, a page search that does not converge, or any
  // other page contents that do not hold together.
  kZrvBTreeInconsistent = 1,
  // A page could not be loaded, the file does not exist, or its header does
  // not match (magic, version, fields, fewer pages than page count + 1).
  kZrvBTreeReadError = 2,
  // The header or the file could not be written or created.
  kZrvBTreeWriteError = 3,
  // Page size outside the allowed range or unusable on the file system, a
  // page too small for two items, or a key length of 0 or too large.
  kZrvBTreeBadPageSize = 98,
  // The tree is full: the page count or the height reached its limit.
  kZrvBTreeFull = 171,
};

constexpr uint32_t kZrvBTreeMagic = 0x00E537AF;
constexpr int32_t kZrvBTreeMinPageSize = 256;
constexpr int32_t kZrvBTreeMaxPageSizeV3 = 0x8000;
constexpr int32_t kZrvBTreeMaxPageSizeV5 = 0x1000000;
constexpr int64_t kZrvBTreeMaxPagesV3 = 32766;
constexpr int64_t kZrvBTreeMaxPagesV5 = 0x3FFFFFFE;
constexpr int32_t kZrvBTreeHeaderSizeV3 = 14;
constexpr int32_t kZrvBTreeHeaderSizeV5 = 30;
constexpr int kZrvBTreeMaxHeight = 30;
constexpr int32_t kZrvBTreeMaxN = 32767;
// Trees of more pages than this get an estimated KeyPosition.
constexpr int64_t kZrvBTreeExactPositionPages = 1000;

static_assert(kZrvBTreeMaxPageSizeV5 <= kZrvMaxPageSize, "the page manager must take every page");
static_assert(kZrvBTreeMaxPageSizeV3 <= 0xFFFF + 1, "0x8000 is stored in 16 bits");
static_assert(kZrvBTreeMaxPagesV3 <= 0x7FFF, "old references are signed 16-bit");
static_assert(kZrvBTreeMaxPagesV5 <= 0x7FFFFFFF, "new references are signed 32-bit");
static_assert(2 * kZrvBTreeMaxN <= 0xFFFF, "2N and the item count are 16-bit fields");

// Header field offsets, versions 4 and 5.
namespace zrv_btree_v5 {
constexpr int32_t kMagic = 0, kVersion = 4, kPageSize = 6, kKeyLength = 10, kItemSize = 12,
                  kHeight = 14, kPageCount = 16, kN = 20, kTwoN = 22, kFreeHead = 24,
                  kUserWord = 28;
static_assert(kUserWord + 2 == kZrvBTreeHeaderSizeV5);
} // namespace zrv_btree_v5
// Header field offsets, versions 1 to 3 (the free chain head lies at page
// size - 2).
namespace zrv_btree_v3 {
constexpr int32_t kPageSize = 0, kKeyLength = 2, kItemSize = 4, kHeight = 6, kPageCount = 8,
                  kN = 10, kTwoN = 12;
static_assert(kTwoN + 2 == kZrvBTreeHeaderSizeV3);
} // namespace zrv_btree_v3

// What CheckStructure found.
struct TZrvBTreeCheck {
  bool Ok = false;
  std::string Problem;   // the first rule found broken; empty when Ok
  int64_t Keys = 0;      // keys reachable from the root
  int64_t TreePages = 0; // pages reachable from the root
  int64_t FreePages = 0; // pages on the free chain
  int64_t LostPages = 0; // released pages on no chain (versions 1 and 2 after reopening)
};

class TZrvBTree {
public:
  // Takes ownership of `storage` (closed or not yet used); auto-save on,
  // format version 5, keys ordered bytewise until SetCompare.
  explicit TZrvBTree(std::unique_ptr<TZrvClientStorage> storage);
  // Closes the tree; a failure is only recorded.
  ~TZrvBTree();
  TZrvBTree(const TZrvBTree&) = delete;
  TZrvBTree& operator=(const TZrvBTree&) = delete;

  // 1..5; only while the tree is not open (EqvPreconditionFailed otherwise).
  // OpenTree of a version 4 or 5 tree takes the version stored in the file.
  void SetFormatVersion(uint16_t version);
  uint16_t FormatVersion() const { return FFormatVersion; }
  // Installs the ordering (null `compare`: bytewise, unsigned).
  void SetCompare(void* context, TZrvBTreeCompare compare, void* userData);
  // The keys are a record number and one ascending 4-byte integer part (with
  // a null byte when `nullByte`), ordered as engine/index/ZrvIntegerKey.h
  // says for table level `level`: the searches compare them inline instead
  // of calling the installed ordering, which must give the same order (its
  // scratch byte is cleared the same way). Only for keys of 8 bytes (9 with
  // the null byte); SetCompare ends it.
  void SetIntegerKeys(bool nullByte, int level);
  // The byte handed to the comparison by reference.
  uint8_t& Scratch() { return FScratch; }
  // When set (the default), Insert writes the header after every structural
  // change.
  void SetAutoSave(bool autoSave) { FAutoSave = autoSave; }
  bool AutoSave() const { return FAutoSave; }

  // Creates the file and writes an empty tree (height 0, no pages). Status
  // 98 for a page size outside the version's range, one the file system's
  // tiles cannot carry, a page that holds fewer than two items, or a key
  // length of 0 or beyond 65535 - reference size; 3 when the file cannot be
  // created or written. Returns the status.
  int16_t CreateTree(const std::string& fileName, int32_t pageSize, uint16_t userWord,
                     int32_t keyLength);
  // Opens an existing tree file: status 2 when the file does not exist, cannot
  // be opened or its header does not hold. On failure the storage is closed.
  // Returns the status.
  int16_t OpenTree(const std::string& fileName, bool readOnly, bool exclusive);
  // Rereads the header after another process may have changed the file:
  // releases the cached path, discards the storage's clean cached pages and
  // reads page 0. Status 2 when that fails (the tree is then unusable until
  // opened again). Returns the status.
  int16_t ReadHeader();
  // Writes page 0 and brings the storage to page count + 1 pages. Status 3
  // on failure. Returns the status.
  int16_t WriteHeader();
  // Releases the path and closes the storage (the last client flushes it);
  // status 3 when that flush fails. The header is not written: call Flush
  // first. Returns the status.
  int16_t Close();
  bool IsOpen() const { return FOpen; }

  // Bytes of the user area, `offset` relative to its start. False (status 1,
  // or 2/3 for page failures) when the range leaves the header page or the
  // tree is not open.
  bool ReadUserData(int32_t offset, void* buffer, int32_t length);
  bool WriteUserData(int32_t offset, const void* buffer, int32_t length);

  // Keys are KeyLength() bytes. btrNotFound from Insert: an equal key is
  // present, nothing changed; from Delete: no such key.
  TZrvBTreeResult Insert(const uint8_t* key);
  TZrvBTreeResult Delete(const uint8_t* key);
  // Smallest / largest key; btrNotFound for an empty tree.
  TZrvBTreeResult GetFirst(uint8_t* key);
  TZrvBTreeResult GetLast(uint8_t* key);
  // The successor (predecessor) of `key`, written over it; btrNotFound at the
  // end. `key` is expected to be present; when it is not, the smallest key
  // after it (the largest before it) is returned, so a scan survives the
  // removal of its current key.
  TZrvBTreeResult GetNext(uint8_t* key);
  TZrvBTreeResult GetPrior(uint8_t* key);
  // The stored key equal to `key`, else the smallest larger one, written over
  // `key`; btrNotFound when none is larger.
  TZrvBTreeResult FindGreaterOrEqual(uint8_t* key);
  // The 1-based position of `key`: the number of keys that do not sort after
  // it (so an absent key gets the position of the largest smaller key). Exact
  // up to kZrvBTreeExactPositionPages pages, counted from the item counts of
  // the pages left of the key's path; above, the estimate
  // round(page count * 1.5 * N * r / count(root)), r being the key's place
  // in the root. 0 for an empty tree or an error (see Status()).
  int64_t KeyPosition(const uint8_t* key);
  // A walk through all keys in order: their number and the number of
  // neighbouring pairs whose first key does not sort strictly before the
  // second (duplicates or damage).
  TZrvBTreeResult ScanOrder(int64_t& keys, int64_t& disorders);
  // The number of keys, from the item counts of every page.
  TZrvBTreeResult CountKeys(int64_t& keys);
  // Checks every rule of the tree's shape (see TZrvBTreeCheck); reads the
  // whole tree.
  TZrvBTreeCheck CheckStructure();

  // Empties the tree: height, page count and free chain 0, header written,
  // storage cut to the header page. Returns the status.
  int16_t Clear();
  // A writable tree writes the header and flushes the storage. Returns the
  // status (3 on failure).
  int16_t Flush();
  // Drops every change not yet flushed (of every client of the file) and
  // rereads the header from the file. Returns the status.
  int16_t DiscardChanges();
  // Reopens the file shared. Returns the status.
  int16_t ReopenShared();

  // A page size for a new tree of the current format version with keys of
  // `keyLength` bytes and about `expectedKeys` keys: the smallest of 4096 and
  // its doublings that holds two items, doubled while the expected height is
  // above 2, 2, 3, 4 levels in turn, never beyond the version's largest page.
  // 0 when no page of the version holds two items (or keyLength < 1).
  int32_t ChoosePageSize(int32_t keyLength, int64_t expectedKeys) const {
    return ChoosePageSize(FFormatVersion, keyLength, expectedKeys);
  }
  static int32_t ChoosePageSize(uint16_t formatVersion, int32_t keyLength, int64_t expectedKeys);

  int16_t Status() const { return FStatus; }
  int32_t PageSize() const { return FPageSize; }
  int32_t KeyLength() const { return FKeyLength; }
  int32_t ItemSize() const { return FItemSize; }
  int Height() const { return FHeight; }
  int64_t PageCount() const { return FPageCount; }
  int32_t N() const { return FN; }
  int32_t TwoN() const { return FTwoN; }
  int64_t FreeHead() const { return FFreeHead; }
  uint16_t UserWord() const { return FUserWord; }
  int32_t HeaderSize() const { return FWide ? kZrvBTreeHeaderSizeV5 : kZrvBTreeHeaderSizeV3; }
  int64_t MaxPageCount() const { return FWide ? kZrvBTreeMaxPagesV5 : kZrvBTreeMaxPagesV3; }
  TZrvClientStorage& Storage() { return *FStorage; }

private:
  struct TFailure {
    int16_t Status;
  };
  struct TPathEntry {
    std::unique_ptr<TZrvClientStoragePage> Page;
    int64_t PageNo = 0;
  };
  enum class TLeafMove { Next, Prior };

  // --- setup and header (ZrvBTree.cpp)
  void ApplyVersion(uint16_t version);
  void SetGeometry(int32_t pageSize, int32_t keyLength, int32_t n);
  void ReadHeaderFields();
  void WriteHeaderOrFail();
  void ReleasePath();
  void CloseStorageQuietly();
  bool UserRange(int32_t offset, int32_t length) const;

  // --- pages
  [[noreturn]] static void Fail(int16_t status) { throw TFailure{status}; }
  // Pages to read: a tile read in place in its file's view stays there. A
  // write goes through Writable, which gives the tile its own buffer.
  const uint8_t* LoadLevel(int level, int64_t pageNo);
  const uint8_t* LoadWork(int64_t pageNo, int pathDepth);
  const uint8_t* LevelData(int level) { return FPath[size_t(level)].Page->View(); }
  static uint8_t* Writable(TZrvClientStoragePage& page) {
    page.MarkModified();
    return page.Data();
  }
  uint8_t* WritableLevel(int level) { return Writable(*FPath[size_t(level)].Page); }
  int Count(const uint8_t* page) const {
    const int count = page[FCountOffset] | (page[FCountOffset + 1] << 8);
    if (count > FTwoN) Fail(kZrvBTreeInconsistent);
    return count;
  }
  void SetCount(uint8_t* page, int count) const {
    page[FCountOffset] = uint8_t(count);
    page[FCountOffset + 1] = uint8_t(count >> 8);
  }
  uint8_t* Item(uint8_t* page, int i) const {
    return page + FFirstItemOffset + (i - 1) * FItemSize;
  }
  const uint8_t* Item(const uint8_t* page, int i) const {
    return page + FFirstItemOffset + (i - 1) * FItemSize;
  }
  const uint8_t* KeyAt(const uint8_t* page, int i) const { return Item(page, i) + FRefSize; }
  int64_t ReadRef(const uint8_t* at) const {
    if (FWide)
      return int32_t(uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) |
                     (uint32_t(at[3]) << 24));
    return int16_t(uint16_t(at[0] | (at[1] << 8)));
  }
  void WriteRef(uint8_t* at, int64_t ref) const {
    const uint32_t v = uint32_t(int32_t(ref));
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    if (FWide) {
      at[2] = uint8_t(v >> 16);
      at[3] = uint8_t(v >> 24);
    }
  }
  // Child i of a page (0: p0), checked to be a page of the tree.
  int64_t Child(const uint8_t* page, int i) const {
    const int64_t ref = ReadRef(i == 0 ? page : Item(page, i));
    if (ref < 1 || ref > FPageCount) Fail(kZrvBTreeInconsistent);
    return ref;
  }
  bool Less(const uint8_t* a, const uint8_t* b) {
    if (FIntegerKeys) return ZrvIntegerKeyLess(a, b, FIntegerNullByte, FIntegerLevel, FScratch);
    if (FCompare) return FCompare(FUserData, a, b, FScratch, FContext);
    return std::memcmp(a, b, size_t(FKeyLength)) < 0;
  }
  int PageSearch(const uint8_t* page, const uint8_t* key, bool& found);
  // Descends from the root; true when found at (level, pos); otherwise level
  // is the leaf level and pos the place after which the key would go.
  bool TreeSearch(const uint8_t* key, int& level, int& pos);
  // The search of a key beyond every key of the tree: down the rightmost
  // path to the end of the last leaf, one comparison in all. False (nothing
  // decided) when the key is not beyond the last key; then TreeSearch.
  bool AppendSearch(const uint8_t* key, int& level, int& pos);
  // Finds `key` through the remembered position or a tree search.
  bool Locate(const uint8_t* key, int& level, int& pos);
  void Remember(int level, int pos) {
    FCursorLevel = level;
    FCursorPos = pos;
    FCursorValid = true;
  }
  void CopyKeyOut(int level, int pos, uint8_t* key);

  // --- navigation (ZrvBTree.cpp)
  TZrvBTreeResult DescendToEdge(int level, int64_t pageNo, bool last, uint8_t* key,
                                const uint8_t* from);
  void CopyNeighbour(int level, int pos, const uint8_t* from, bool next, uint8_t* out);
  TZrvBTreeResult StepFrom(const uint8_t* key, bool found, int level, int pos, TLeafMove move,
                           uint8_t* out);

  // --- changes (ZrvBTreeUpdate.cpp)
  TZrvBTreeResult DoInsert(const uint8_t* key);
  TZrvBTreeResult DoDelete(const uint8_t* key);
  void CheckRoomForSplits(int leafLevel);
  int64_t TakeFreePage(TZrvClientStoragePage& page, int pathDepth);
  void ReleasePage(TZrvClientStoragePage& page, int64_t pageNo);
  void RemoveItem(uint8_t* page, int index);
  void CheckWritable() const;

  // --- walks (ZrvBTreeWalk.cpp)
  int64_t SubtreeKeys(int64_t pageNo, int level, int64_t& budget);
  bool CheckSubtree(int64_t pageNo, int level, std::vector<uint8_t>& seen, bool& havePrevious,
                    TZrvBTreeCheck& report);
  void ScanSubtree(int64_t pageNo, int level, int64_t& budget, bool& havePrevious, int64_t& keys,
                   int64_t& disorders);
  int64_t ExactPosition(const uint8_t* key);
  int64_t EstimatedPosition(const uint8_t* key);

  // Runs a keyed operation: status reset, open check, failures turned into
  // statuses. Page-manager failures are read failures here; the header and
  // flush paths turn theirs into write failures themselves.
  // Runs `body` of an operation that reports a status: a failure gives its
  // status, a page-manager failure `pageManagerStatus`. -> FStatus.
  template <class F> int16_t Attempt(int16_t pageManagerStatus, F&& body) {
    try {
      body();
    } catch (const TFailure& failure) {
      FStatus = failure.Status;
    } catch (const EZrvPageManager&) {
      FStatus = pageManagerStatus;
    }
    return FStatus;
  }
  // ReadHeader and DiscardChanges: the path and header page are let go, the
  // storage `refresh`ed, and the header read again.
  template <class F> int16_t Reload(F&& refresh) {
    FStatus = kZrvBTreeOk;
    if (!FStorage->IsOpen()) return FStatus = kZrvBTreeReadError;
    ReleasePath();
    FHeaderPage->Release();
    FOpen = false;
    return Attempt(kZrvBTreeReadError, [&] {
      refresh();
      ReadHeaderFields();
      FOpen = true;
    });
  }
  template <class F> TZrvBTreeResult Run(F&& operation) {
    FStatus = kZrvBTreeOk;
    if (!FOpen) {
      FStatus = kZrvBTreeReadError;
      return btrError;
    }
    try {
      return operation();
    } catch (const TFailure& failure) {
      FStatus = failure.Status;
    } catch (const EZrvPageManager&) {
      FStatus = kZrvBTreeReadError;
    }
    FCursorValid = false;
    return btrError;
  }

  // Declared first: the page handles below refer to it and go first.
  std::unique_ptr<TZrvClientStorage> FStorage;

  int32_t FPageSize = 0;
  int32_t FKeyLength = 0;
  int32_t FItemSize = 0;
  int FHeight = 0;
  int64_t FPageCount = 0;
  int32_t FN = 0;
  int32_t FTwoN = 0;
  int64_t FFreeHead = 0;
  uint16_t FUserWord = 0;
  uint16_t FFormatVersion = 5;
  int16_t FStatus = kZrvBTreeOk;
  bool FAutoSave = true;
  bool FOpen = false;

  // Generation-dependent layout.
  bool FWide = true; // 32-bit references (versions 4 and 5)
  int32_t FRefSize = 4;
  int32_t FCountOffset = 4;
  int32_t FFirstItemOffset = 6;

  TZrvBTreeCompare FCompare = nullptr;
  void* FUserData = nullptr;
  void* FContext = nullptr;
  uint8_t FScratch = 0;
  // SetIntegerKeys: the inline ordering and its parameters.
  bool FIntegerKeys = false;
  bool FIntegerNullByte = false;
  int FIntegerLevel = 0;

  // Item buffers (item size bytes each, page layout) and a key buffer.
  std::unique_ptr<uint8_t[]> FItemU, FItemV, FKeyBuffer;
  size_t FBufferSize = 0;

  std::unique_ptr<TZrvClientStoragePage> FHeaderPage;
  // Level 0 is the work slot (new pages, siblings); 1 is the root.
  std::array<TPathEntry, kZrvBTreeMaxHeight + 1> FPath;
  // One handle per level for whole-subtree walks.
  std::array<std::unique_ptr<TZrvClientStoragePage>, kZrvBTreeMaxHeight + 1> FWalk;

  // The place of the key the last navigation returned (path levels 1..level
  // lead to it), so that stepping on from it needs no search.
  bool FCursorValid = false;
  // The last search ended at the end of the rightmost leaf: keys arriving
  // in ascending order (AutoInc values, sorted builds) try AppendSearch.
  bool FAppending = false;
  int FCursorLevel = 0;
  int FCursorPos = 0;
};

} // namespace zarvo
