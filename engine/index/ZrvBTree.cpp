// TZrvBTree: setup, the header page, searching and navigation. Changes live
// in ZrvBTreeUpdate.cpp, whole-tree walks in ZrvBTreeWalk.cpp.
#include "engine/index/ZrvBTree.h"

#include "util/qvExceptions.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

namespace {

// Header fields are little-endian, low byte first: the bytes AF 37 read back as 0x37AF.
uint16_t GetU16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Takes a uint32_t so callers can pass wider values unchanged, but only the low 16 bits are
// stored. PutU32 writes its value as two such halves, low half first.
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, v);
  PutU16(p + 2, v >> 16);
}

} // namespace

// ---------------------------------------------------------------------------
// Setup

TZrvBTree::TZrvBTree(std::unique_ptr<TZrvClientStorage> storage) : FStorage(std::move(storage)) {
  // Every page handle (header, each path level, each walk level) is created once here, before any
  // file is opened, and reused for the tree's whole life. The layout then starts out as that of
  // the default format version.
  CheckPrecondition(FStorage != nullptr, "TZrvBTree needs a client storage");
  FHeaderPage = FStorage->NewPage();
  for (TPathEntry& entry : FPath)
    entry.Page = FStorage->NewPage();
  for (auto& page : FWalk)
    page = FStorage->NewPage();
  ApplyVersion(FFormatVersion);
}

TZrvBTree::~TZrvBTree() {
  Close();
}

void TZrvBTree::SetFormatVersion(uint16_t version) {
  // Refused while open because the reference size, count offset and first item offset of the pages
  // already loaded depend on the version.
  CheckPrecondition(version >= 1 && version <= 5, "B-tree format versions are 1 to 5");
  CheckPrecondition(!FOpen, "the format version of an open B-tree cannot change");
  ApplyVersion(version);
}

// Derives the page layout from the version. Versions 4 and 5 use 4-byte references, so the count
// sits at offset 4 and item 1 at offset 6. Older versions use 2-byte references, putting them at 2
// and 4.
void TZrvBTree::ApplyVersion(uint16_t version) {
  FFormatVersion = version;
  FWide = version >= 4;
  FRefSize = FWide ? 4 : 2;
  FCountOffset = FWide ? 4 : 2;
  FFirstItemOffset = FWide ? 6 : 4;
}

void TZrvBTree::SetCompare(void* context, TZrvBTreeCompare compare, void* userData) {
  FContext = context;
  FCompare = compare;
  FUserData = userData;
  // Installing an ordering always ends the inline integer comparison, so SetIntegerKeys has to be
  // called after SetCompare, not before.
  FIntegerKeys = false;
}

// Depends on FKeyLength, which is only known once CreateTree or OpenTree has set the geometry.
// Before that it is 0, so the call does nothing.
void TZrvBTree::SetIntegerKeys(bool nullByte, int level) {
  // Keys of another length are not of this shape: the installed ordering
  // stays in charge.
  if (FKeyLength != (nullByte ? 9 : 8)) return;
  FIntegerKeys = true;
  FIntegerNullByte = nullByte;
  FIntegerLevel = level;
}

// Example: version 5 with 10-byte keys gives an item size of 14. The three buffers are only
// reallocated when they must grow, so they never shrink.
void TZrvBTree::SetGeometry(int32_t pageSize, int32_t keyLength, int32_t n) {
  FPageSize = pageSize;
  FKeyLength = keyLength;
  FItemSize = keyLength + FRefSize;
  FN = n;
  FTwoN = 2 * n;
  if (FBufferSize < size_t(FItemSize)) {
    FBufferSize = size_t(FItemSize);
    FItemU = std::make_unique<uint8_t[]>(FBufferSize);
    FItemV = std::make_unique<uint8_t[]>(FBufferSize);
    FKeyBuffer = std::make_unique<uint8_t[]>(FBufferSize);
  }
}

// Zeroing PageNo keeps LoadLevel's loop check from matching pages left over from an earlier path.
void TZrvBTree::ReleasePath() {
  for (TPathEntry& entry : FPath) {
    entry.Page->Release();
    entry.PageNo = 0;
  }
  for (auto& page : FWalk)
    page->Release();
  FCursorValid = false;
}

// For failure paths that already carry their own status: a close failure must not overwrite it.
void TZrvBTree::CloseStorageQuietly() {
  ReleasePath();
  FHeaderPage->Release();
  try {
    FStorage->CloseStorage();
  } catch (const EZrvPageManager&) {
    // The caller reports its own status; the page manager has logged this.
  }
}

int16_t TZrvBTree::CreateTree(const std::string& fileName, int32_t pageSize, uint16_t userWord,
                              int32_t keyLength) {
  // An open tree or a storage left open by a failed attempt is closed first, so the storage always
  // starts fresh.
  if (FOpen || FStorage->IsOpen()) Close();
  FStatus = kZrvBTreeOk;
  const int32_t largest = FWide ? kZrvBTreeMaxPageSizeV5 : kZrvBTreeMaxPageSizeV3;
  // Item size is stored in a 16-bit header field, hence the 0xFFFF bound on key length plus
  // reference size.
  if (pageSize < kZrvBTreeMinPageSize || pageSize > largest || keyLength < 1 ||
      keyLength + FRefSize > 0xFFFF)
    return FStatus = kZrvBTreeBadPageSize;
  // Example: version 5, 4096-byte pages, 10-byte keys: (4096 - 6) / 14 = 292 items per page, so N
  // = 146.
  const int32_t perPage = (pageSize - FFirstItemOffset) / (keyLength + FRefSize);
  if (perPage < 2) return FStatus = kZrvBTreeBadPageSize;
  // 2N is a 16-bit field: very large pages of short keys are not filled.
  const int32_t n = std::min(perPage / 2, kZrvBTreeMaxN);
  // The page size has to be accepted before the file is created. A refusal there means the size is
  // unusable, not that writing failed.
  try {
    FStorage->SetPageSize(pageSize);
  } catch (const EZrvPageManager&) {
    return FStatus = kZrvBTreeBadPageSize; // the file system's tiles cannot carry it
  }
  try {
    FStorage->CreateStorage(fileName);
    // One page: the header only, since an empty tree has height 0 and no tree pages.
    FStorage->SetPageCount(1);
  } catch (const EZrvPageManager&) {
    CloseStorageQuietly();
    return FStatus = kZrvBTreeWriteError;
  }
  SetGeometry(pageSize, keyLength, n);
  FHeight = 0;
  FPageCount = 0;
  FFreeHead = 0;
  FUserWord = userWord;
  FScratch = 0;
  // Set before writing the header so that the failure path below has a flag to clear.
  FOpen = true;
  try {
    WriteHeaderOrFail();
  } catch (const TFailure& failure) {
    FOpen = false;
    CloseStorageQuietly();
    return FStatus = failure.Status;
  }
  return FStatus;
}

int16_t TZrvBTree::OpenTree(const std::string& fileName, bool readOnly, bool exclusive) {
  if (FOpen || FStorage->IsOpen()) Close();
  FStatus = kZrvBTreeOk;
  // A missing file is reported without opening anything, so there is no storage to close.
  if (!FStorage->FileSystem().FileExists(fileName)) return FStatus = kZrvBTreeReadError;
  Attempt(kZrvBTreeReadError, [&] {
    FStorage->OpenStorage(fileName, exclusive, readOnly);
    // No Invalidate here: a storage shared with another client of this
    // process holds that client's newest pages, a new one holds nothing.
    ReadHeaderFields();
    FOpen = true;
  });
  // Attempt sets FOpen only after the header has passed every check, so any failure closes the
  // storage again.
  if (!FOpen) CloseStorageQuietly();
  return FStatus;
}

int16_t TZrvBTree::ReadHeader() {
  return Reload([&] { FStorage->Invalidate(); });
}

// Reads and checks page 0; changes nothing unless every field holds.
void TZrvBTree::ReadHeaderFields() {
  // Sized for the larger header; narrow trees read only the first 14 bytes into it.
  uint8_t h[kZrvBTreeHeaderSizeV5];
  FHeaderPage->Load(0);
  // Which layout is parsed depends on the format version the owner set before opening, not on the
  // file. A wide file's stored version replaces it only once all checks pass.
  const bool wide = FWide;
  FHeaderPage->ReadBytes(0, h, wide ? kZrvBTreeHeaderSizeV5 : kZrvBTreeHeaderSizeV3);
  uint16_t version = FFormatVersion;
  int64_t pageSize, pageCount, freeHead = 0;
  int32_t keyLength, itemSize, height, n, twoN;
  uint16_t userWord = 0;
  if (wide) {
    namespace f = zrv_btree_v5;
    if (GetU32(h + f::kMagic) != kZrvBTreeMagic) Fail(kZrvBTreeReadError);
    version = GetU16(h + f::kVersion);
    if (version != 4 && version != 5) Fail(kZrvBTreeReadError);
    pageSize = GetU32(h + f::kPageSize);
    keyLength = GetU16(h + f::kKeyLength);
    itemSize = GetU16(h + f::kItemSize);
    height = GetU16(h + f::kHeight);
    pageCount = GetU32(h + f::kPageCount);
    n = GetU16(h + f::kN);
    twoN = GetU16(h + f::kTwoN);
    freeHead = GetU32(h + f::kFreeHead);
    userWord = GetU16(h + f::kUserWord);
  } else {
    namespace f = zrv_btree_v3;
    pageSize = GetU16(h + f::kPageSize);
    keyLength = GetU16(h + f::kKeyLength);
    itemSize = GetU16(h + f::kItemSize);
    height = GetU16(h + f::kHeight);
    // Narrow headers have no magic, version, free head or user word, so only the size fields below
    // can reject them.
    pageCount = GetU16(h + f::kPageCount);
    n = GetU16(h + f::kN);
    twoN = GetU16(h + f::kTwoN);
  }
  const int64_t largest = wide ? kZrvBTreeMaxPageSizeV5 : kZrvBTreeMaxPageSizeV3;
  const int64_t maxPages = wide ? kZrvBTreeMaxPagesV5 : kZrvBTreeMaxPagesV3;
  // Every field must be consistent before anything is adopted. For example, 2N items of item size
  // must fit after the first item offset. A non-empty tree needs at least as many pages as levels,
  // and an empty one has none.
  const bool fits = pageSize >= kZrvBTreeMinPageSize && pageSize <= largest && keyLength >= 1 &&
                    itemSize == keyLength + FRefSize && n >= 1 && twoN == 2 * n &&
                    FFirstItemOffset + int64_t(twoN) * itemSize <= pageSize &&
                    height <= kZrvBTreeMaxHeight && pageCount <= maxPages &&
                    (height == 0 ? pageCount == 0 : pageCount >= height);
  if (!fits) Fail(kZrvBTreeReadError);
  // A tree made here has N = min(items per page / 2, kZrvBTreeMaxN): below the
  // cap its page holds fewer than 2N + 2 items. A page many times larger than
  // its 2N items need is no tree this engine or its predecessors wrote, and
  // would make every split allocate a page out of all proportion to the keys
  // (16 MB pages for two 10-byte keys each).
  if (n < kZrvBTreeMaxN &&
      pageSize > std::max<int64_t>(8192, 4 * (FFirstItemOffset + int64_t(twoN + 2) * itemSize)))
    Fail(kZrvBTreeReadError);
  // Set before PageCount() so the file's length is counted in pages of this tree's size. The
  // header page plus pageCount tree pages must exist.
  FStorage->SetPageSize(int32_t(pageSize));
  if (FStorage->PageCount() < pageCount + 1) Fail(kZrvBTreeReadError);
  // Only version 3 keeps the free chain head, in the page's last two bytes. It can be read only
  // now that the page size is known. Versions 1 and 2 start with 0.
  if (!wide && version == 3) {
    FHeaderPage->Load(0);
    freeHead = int16_t(FHeaderPage->ReadWord(int32_t(pageSize) - 2));
  }
  // Page 1 is always the root, so a free chain can only start at page 2 or above.
  if (freeHead != 0 && (freeHead < 2 || freeHead > pageCount)) Fail(kZrvBTreeReadError);

  // A narrow tree keeps the version the owner set; only a wide file's stored version is adopted.
  if (wide) ApplyVersion(version);
  SetGeometry(int32_t(pageSize), keyLength, n);
  FHeight = height;
  FPageCount = pageCount;
  FFreeHead = freeHead;
  FUserWord = userWord;
}

int16_t TZrvBTree::WriteHeader() {
  FStatus = kZrvBTreeOk;
  if (!FOpen) return FStatus = kZrvBTreeReadError;
  return Attempt(kZrvBTreeWriteError, [&] { WriteHeaderOrFail(); });
}

void TZrvBTree::WriteHeaderOrFail() {
  // A read-only storage never writes its cache back; a change there would
  // only block later invalidations.
  if (FStorage->IsReadOnly()) Fail(kZrvBTreeWriteError);
  // Zero-filled so that unused header bytes compare equal on every rewrite. Together with
  // WriteBytesIfChanged, a tree that was only read leaves its file untouched.
  uint8_t h[kZrvBTreeHeaderSizeV5] = {};
  int32_t size;
  if (FWide) {
    namespace f = zrv_btree_v5;
    PutU32(h + f::kMagic, kZrvBTreeMagic);
    PutU16(h + f::kVersion, FFormatVersion);
    PutU32(h + f::kPageSize, uint32_t(FPageSize));
    PutU16(h + f::kKeyLength, uint32_t(FKeyLength));
    PutU16(h + f::kItemSize, uint32_t(FItemSize));
    PutU16(h + f::kHeight, uint32_t(FHeight));
    PutU32(h + f::kPageCount, uint32_t(FPageCount));
    PutU16(h + f::kN, uint32_t(FN));
    PutU16(h + f::kTwoN, uint32_t(FTwoN));
    PutU32(h + f::kFreeHead, uint32_t(FFreeHead));
    PutU16(h + f::kUserWord, FUserWord);
    size = kZrvBTreeHeaderSizeV5;
  } else {
    namespace f = zrv_btree_v3;
    PutU16(h + f::kPageSize, uint32_t(FPageSize));
    PutU16(h + f::kKeyLength, uint32_t(FKeyLength));
    PutU16(h + f::kItemSize, uint32_t(FItemSize));
    PutU16(h + f::kHeight, uint32_t(FHeight));
    PutU16(h + f::kPageCount, uint32_t(FPageCount));
    PutU16(h + f::kN, uint32_t(FN));
    PutU16(h + f::kTwoN, uint32_t(FTwoN));
    size = kZrvBTreeHeaderSizeV3;
  }
  try {
    // Every flush rewrites the header: unchanged bytes are left alone, so a
    // tree that was only read writes nothing to its file.
    FHeaderPage->Assign(0);
    FHeaderPage->WriteBytesIfChanged(h, size, 0);
    // Versions 1 and 2 never store the free chain head; version 3 stores it signed at page size -
    // 2.
    if (FFormatVersion == 3) {
      const uint16_t freeHead = uint16_t(int16_t(FFreeHead));
      const uint8_t word[2] = {uint8_t(freeHead), uint8_t(freeHead >> 8)};
      FHeaderPage->WriteBytesIfChanged(word, 2, FPageSize - 2);
    }
    // This resize is what cuts the file back when Clear has set the page count to 0.
    if (FStorage->PageCount() != FPageCount + 1) FStorage->SetPageCount(FPageCount + 1);
  } catch (const EZrvPageManager&) {
    Fail(kZrvBTreeWriteError);
  }
}

// FOpen is cleared first, so the tree counts as closed even if the storage fails to close.
int16_t TZrvBTree::Close() {
  FStatus = kZrvBTreeOk;
  FOpen = false;
  ReleasePath();
  FHeaderPage->Release();
  try {
    FStorage->CloseStorage();
  } catch (const EZrvPageManager&) {
    FStatus = kZrvBTreeWriteError;
  }
  return FStatus;
}

// Example: version 3 with 4096-byte pages: the area ends at 4094, because the free head lives in
// the last two bytes. So offset + length may reach at most 4080 past the 14-byte header.
bool TZrvBTree::UserRange(int32_t offset, int32_t length) const {
  const int64_t end = FFormatVersion == 3 ? FPageSize - 2 : FPageSize;
  return offset >= 0 && length >= 0 && int64_t(HeaderSize()) + offset + length <= end;
}

bool TZrvBTree::ReadUserData(int32_t offset, void* buffer, int32_t length) {
  FStatus = kZrvBTreeOk;
  if (!FOpen) return FStatus = kZrvBTreeReadError, false;
  if (!UserRange(offset, length)) return FStatus = kZrvBTreeInconsistent, false;
  try {
    FHeaderPage->Load(0);
    FHeaderPage->ReadBytes(HeaderSize() + offset, buffer, length);
  } catch (const EZrvPageManager&) {
    return FStatus = kZrvBTreeReadError, false;
  }
  return true;
}

bool TZrvBTree::WriteUserData(int32_t offset, const void* buffer, int32_t length) {
  FStatus = kZrvBTreeOk;
  if (!FOpen) return FStatus = kZrvBTreeReadError, false;
  if (!UserRange(offset, length)) return FStatus = kZrvBTreeInconsistent, false;
  if (FStorage->IsReadOnly()) return FStatus = kZrvBTreeWriteError, false;
  try {
    FHeaderPage->Assign(0);
    FHeaderPage->WriteBytesIfChanged(buffer, length, HeaderSize() + offset);
  } catch (const EZrvPageManager&) {
    return FStatus = kZrvBTreeWriteError, false;
  }
  return true;
}

// The path is released before the counts drop to 0, so no handle keeps a page that no longer
// belongs to the tree.
int16_t TZrvBTree::Clear() {
  FStatus = kZrvBTreeOk;
  if (!FOpen) return FStatus = kZrvBTreeReadError;
  ReleasePath();
  return Attempt(kZrvBTreeWriteError, [&] {
    if (FStorage->IsReadOnly()) Fail(kZrvBTreeWriteError);
    FHeight = 0;
    FPageCount = 0;
    FFreeHead = 0;
    WriteHeaderOrFail();
  });
}

// A read-only tree has nothing to write and reports success.
int16_t TZrvBTree::Flush() {
  FStatus = kZrvBTreeOk;
  if (!FOpen) return FStatus = kZrvBTreeReadError;
  if (FStorage->IsReadOnly()) return FStatus;
  return Attempt(kZrvBTreeWriteError, [&] {
    WriteHeaderOrFail();
    FStorage->Flush();
  });
}

int16_t TZrvBTree::DiscardChanges() {
  // The header fields in memory describe the dropped changes: read again.
  return Reload([&] { FStorage->DiscardChanges(); });
}

int16_t TZrvBTree::ReopenShared() {
  FStatus = kZrvBTreeOk;
  if (!FStorage->IsOpen()) return FStatus = kZrvBTreeReadError;
  try {
    FStorage->ReopenShared();
  } catch (const EZrvPageManager&) {
    FStatus = kZrvBTreeReadError;
  }
  return FStatus;
}

// Example: version 5, 10-byte keys, a million keys. At 4096 the fan-out is 293 and 3425 leaves are
// needed, giving height 3, above 2, so the size doubles. At 8192 the height is still 3. At 16384
// the fan-out is 1170 and the height is 2, which is within the next limit of 3, so 16384 is
// returned.
int32_t TZrvBTree::ChoosePageSize(uint16_t formatVersion, int32_t keyLength, int64_t expectedKeys) {
  if (formatVersion < 1 || formatVersion > 5 || keyLength < 1) return 0;
  const bool wide = formatVersion >= 4;
  const int64_t itemSize = int64_t(keyLength) + (wide ? 4 : 2);
  const int64_t first = wide ? 6 : 4;
  const int64_t largest = wide ? kZrvBTreeMaxPageSizeV5 : kZrvBTreeMaxPageSizeV3;
  if (itemSize > 0xFFFF) return 0;
  int64_t pageSize = 4096;
  // At least two items per page, so that the fan-out below is at least 3.
  while (pageSize < itemSize || (pageSize - first) / itemSize < 2) {
    pageSize *= 2;
    if (pageSize > largest) return 0;
  }
  const int64_t keys = std::max<int64_t>(expectedKeys, 1);
  static constexpr int kHeightLimits[5] = {2, 2, 3, 4, 0};
  for (int limit : kHeightLimits) {
    const int64_t fanOut = (pageSize - first) / itemSize + 1;
    const int64_t leaves = (keys - 1) / (fanOut - 1) + 1;
    const double height =
        std::trunc(std::log2(double(fanOut - 1) * double(leaves) + 1) / std::log2(double(fanOut)) +
                   0.999999999);
    if (height <= limit || pageSize >= largest) break;
    pageSize *= 2;
  }
  return int32_t(pageSize);
}

// ---------------------------------------------------------------------------
// Pages and searching

const uint8_t* TZrvBTree::LoadLevel(int level, int64_t pageNo) {
  // Page 0 is the header and pages above the page count are not part of the tree, so neither may
  // appear on a path.
  if (pageNo < 1 || pageNo > FPageCount) Fail(kZrvBTreeInconsistent);
  // A page met twice on one way down means the references form a loop.
  for (int i = 1; i < level; ++i)
    if (FPath[size_t(i)].PageNo == pageNo) Fail(kZrvBTreeInconsistent);
  TPathEntry& entry = FPath[size_t(level)];
  entry.Page->Load(pageNo);
  entry.PageNo = pageNo;
  const uint8_t* data = entry.Page->View();
  // Called only for its check: a count above 2N fails the load at once.
  Count(data);
  return data;
}

const uint8_t* TZrvBTree::LoadWork(int64_t pageNo, int pathDepth) {
  // Work pages are siblings or new pages, never the root, so page 1 is refused along with anything
  // on the current path.
  if (pageNo < 2 || pageNo > FPageCount) Fail(kZrvBTreeInconsistent);
  for (int i = 1; i <= pathDepth; ++i)
    if (FPath[size_t(i)].PageNo == pageNo) Fail(kZrvBTreeInconsistent);
  TPathEntry& entry = FPath[0];
  entry.Page->Load(pageNo);
  entry.PageNo = pageNo;
  const uint8_t* data = entry.Page->View();
  Count(data);
  return data;
}

// Binary search for the first item not less than `key`. Example: keys 10, 20, 30. A search for 25
// returns 2, not found; 20 returns 2, found; 5 returns 0; 35 returns 3, not found.
int TZrvBTree::PageSearch(const uint8_t* page, const uint8_t* key, bool& found) {
  found = false;
  const int count = Count(page);
  if (count == 0) return 0;
  int lo = 1, hi = count;
  for (int rounds = 0; lo < hi; ++rounds) {
    // Each round narrows [lo, hi], so the bound of 100 rounds lies far above what any page of up
    // to 2N items needs.
    if (rounds >= 100) Fail(kZrvBTreeInconsistent);
    const int mid = (lo + hi) / 2;
    if (Less(KeyAt(page, mid), key))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (Less(key, KeyAt(page, hi))) return hi - 1;
  found = !Less(KeyAt(page, hi), key);
  return hi;
}

bool TZrvBTree::TreeSearch(const uint8_t* key, int& level, int& pos) {
  FCursorValid = false;
  int64_t pageNo = 1;
  bool rightmost = true;
  for (int l = 1;; ++l) {
    const uint8_t* page = LoadLevel(l, pageNo);
    bool found;
    const int r = PageSearch(page, key, found);
    // Stays true only while every level took the last branch, which marks a key beyond all keys of
    // the tree.
    rightmost = rightmost && r == Count(page);
    if (found || l >= FHeight) {
      level = l;
      pos = r;
      FAppending = rightmost && !found;
      return found;
    }
    pageNo = Child(page, r);
  }
}

bool TZrvBTree::AppendSearch(const uint8_t* key, int& level, int& pos) {
  FCursorValid = false;
  int64_t pageNo = 1;
  for (int l = 1;; ++l) {
    const uint8_t* page = LoadLevel(l, pageNo);
    const int count = Count(page);
    if (l < FHeight) {
      pageNo = Child(page, count);
      continue;
    }
    // Every key of the tree is at most the last key of the rightmost leaf.
    if (count == 0 || !Less(KeyAt(page, count), key)) return false;
    level = l;
    pos = count;
    return true;
  }
}

// The remembered position is trusted only when the stored bytes equal `key` exactly. A key that is
// merely equal under the ordering falls back to a full search.
bool TZrvBTree::Locate(const uint8_t* key, int& level, int& pos) {
  if (FCursorValid) {
    // The key the last navigation returned: the path still leads to it.
    const int l = FCursorLevel;
    // Reloads the remembered page, since its handle may have been let go since the last call.
    const uint8_t* page = LoadLevel(l, FPath[size_t(l)].PageNo);
    if (FCursorPos >= 1 && FCursorPos <= Count(page) &&
        std::memcmp(KeyAt(page, FCursorPos), key, size_t(FKeyLength)) == 0) {
      level = l;
      pos = FCursorPos;
      return true;
    }
  }
  return TreeSearch(key, level, pos);
}

// Records the position so that the next GetNext or GetPrior from this key needs no search.
void TZrvBTree::CopyKeyOut(int level, int pos, uint8_t* key) {
  const uint8_t* page = LevelData(level);
  std::memcpy(key, KeyAt(page, pos), size_t(FKeyLength));
  Remember(level, pos);
}

// ---------------------------------------------------------------------------
// Navigation

TZrvBTreeResult TZrvBTree::DescendToEdge(int level, int64_t pageNo, bool last, uint8_t* key,
                                         const uint8_t* from) {
  for (int l = level;; ++l) {
    const uint8_t* page = LoadLevel(l, pageNo);
    const int count = Count(page);
    if (l >= FHeight) {
      if (count == 0) {
        // Only the root may be an empty leaf; an empty page deeper down is damage.
        if (l == 1) return btrNotFound; // the empty root leaf
        Fail(kZrvBTreeInconsistent);
      }
      CopyNeighbour(l, last ? count : 1, from, !last, key);
      return btrDone;
    }
    // Going down the last child (count) reaches the largest key, and going down p0 the smallest.
    pageNo = Child(page, last ? count : 0);
  }
}

// Copies the key at (level, pos) to `out` after making sure it lies on the
// right side of `from` (when given): damaged pages must not send a scan
// backwards, where it could run in circles.
void TZrvBTree::CopyNeighbour(int level, int pos, const uint8_t* from, bool next, uint8_t* out) {
  if (from) {
    const uint8_t* candidate = KeyAt(LevelData(level), pos);
    if (!(next ? Less(from, candidate) : Less(candidate, from))) Fail(kZrvBTreeInconsistent);
  }
  CopyKeyOut(level, pos, out);
}

// The neighbour of `key` in the direction of `move`. `key` was found at
// (level, pos), or, when not found, belongs after item pos of the leaf at
// `level`.
TZrvBTreeResult TZrvBTree::StepFrom(const uint8_t* key, bool found, int level, int pos,
                                    TLeafMove move, uint8_t* out) {
  // A key found in an inner page has its successor at the far left of the subtree to its right
  // (child pos) and its predecessor at the far right of child pos - 1. DescendToEdge walks there
  // and checks the side against `key`.
  const bool next = move == TLeafMove::Next;
  const uint8_t* page = LoadLevel(level, FPath[size_t(level)].PageNo);
  if (found && level < FHeight) {
    const int64_t child = Child(page, next ? pos : pos - 1);
    return DescendToEdge(level + 1, child, !next, out, key);
  }
  const int count = Count(page);
  // A key that was not found belongs after item pos, so its successor is item pos + 1 and its
  // predecessor is item pos itself.
  const int inPage = next ? pos + 1 : (found ? pos - 1 : pos);
  if (inPage >= 1 && inPage <= count) {
    CopyNeighbour(level, inPage, key, next, out);
    return btrDone;
  }
  // The upper path levels still hold the pages of the search that led here. The first ancestor
  // with an item on the wanted side supplies the neighbour.
  for (int l = level - 1; l >= 1; --l) {
    const uint8_t* parent = LoadLevel(l, FPath[size_t(l)].PageNo);
    bool inParent;
    const int r = PageSearch(parent, key, inParent);
    // A key below this page cannot also be in it.
    if (inParent) Fail(kZrvBTreeInconsistent);
    // Going forward needs an item after r; going back needs item r itself.
    if (next ? r < Count(parent) : r >= 1) {
      CopyNeighbour(l, next ? r + 1 : r, key, next, out);
      return btrDone;
    }
  }
  return btrNotFound;
}

TZrvBTreeResult TZrvBTree::GetFirst(uint8_t* key) {
  return Run([&] {
    FCursorValid = false;
    return FHeight == 0 ? btrNotFound : DescendToEdge(1, 1, false, key, nullptr);
  });
}

TZrvBTreeResult TZrvBTree::GetLast(uint8_t* key) {
  return Run([&] {
    FCursorValid = false;
    return FHeight == 0 ? btrNotFound : DescendToEdge(1, 1, true, key, nullptr);
  });
}

TZrvBTreeResult TZrvBTree::GetNext(uint8_t* key) {
  return Run([&] {
    if (FHeight == 0) return btrNotFound;
    int level, pos;
    const bool found = Locate(key, level, pos);
    // Cleared before stepping, so a failure leaves no stale position; CopyKeyOut sets it again on
    // success.
    FCursorValid = false;
    return StepFrom(key, found, level, pos, TLeafMove::Next, key);
  });
}

TZrvBTreeResult TZrvBTree::GetPrior(uint8_t* key) {
  return Run([&] {
    if (FHeight == 0) return btrNotFound;
    int level, pos;
    const bool found = Locate(key, level, pos);
    FCursorValid = false;
    return StepFrom(key, found, level, pos, TLeafMove::Prior, key);
  });
}

TZrvBTreeResult TZrvBTree::FindGreaterOrEqual(uint8_t* key) {
  return Run([&] {
    if (FHeight == 0) return btrNotFound;
    int level, pos;
    if (TreeSearch(key, level, pos)) {
      CopyKeyOut(level, pos, key);
      return btrDone;
    }
    // A root leaf with no items has nothing to step to, so the search ends there.
    if (Count(LevelData(level)) == 0) return btrNotFound;
    return StepFrom(key, false, level, pos, TLeafMove::Next, key);
  });
}

// The position is filled in inside the operation and only returned when the status stayed 0, so
// any failure yields 0.
int64_t TZrvBTree::KeyPosition(const uint8_t* key) {
  int64_t position = 0;
  Run([&] {
    FCursorValid = false;
    if (FHeight == 0) return btrNotFound;
    position =
        FPageCount > kZrvBTreeExactPositionPages ? EstimatedPosition(key) : ExactPosition(key);
    return btrDone;
  });
  return FStatus == kZrvBTreeOk ? position : 0;
}

} // namespace zarvo
