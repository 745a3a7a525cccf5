/*
 * Implements the shared file of equal blocks. The constructor creates the client storage and notes
 * whether the encryption object is the no-op or the fast cipher: the first lets blocks be read
 * straight from the page, the second caps the block size. Create and open set the page size, keep
 * the header page pinned, and load free head and block count into memory. Allocation, release and
 * reset change these fields and rewrite the header. A damaged flag, set by header checks or any
 * failed link check, makes CheckWritable refuse writes until the file is opened again. Guarded
 * turns page-level EqvError into the file's error numbers.
 */
#include "engine/blob/ZrvBlockedBinaryFile.h"

#include "storage/ZrvFastEncryption.h"
#include "storage/ZrvNoEncryption.h"

#include <algorithm>
#include <cstring>

namespace zarvo {

TZrvBlockedBinaryFile::TZrvBlockedBinaryFile(TZrvPageManager& manager, int32_t ownerNo,
                                             TqvFileSystem& fileSystem, std::string fileName,
                                             TZrvEncryption& encryption, int level, bool fixedSize,
                                             int32_t blockSize, const TZrvBlockFileErrors& errors)
    : FStorage(std::make_unique<TZrvClientStorage>(manager, ownerNo, fileSystem)),
      FEncryption(&encryption), FFixedSize(fixedSize), FBlockSize(blockSize),
      FLevel(int16_t(level)), FErrors(errors), FFileName(std::move(fileName)) {
  // BlockSizeFits reads FFast, so the encryption type must be known from the start.
  NoteEncryption();
}

TZrvBlockedBinaryFile::~TZrvBlockedBinaryFile() {
  CloseQuietly();
}

void TZrvBlockedBinaryFile::NoteEncryption() {
  FPlain = dynamic_cast<TZrvNoEncryption*>(FEncryption) != nullptr;
  FFast = dynamic_cast<TZrvFastEncryption*>(FEncryption) != nullptr;
}

bool TZrvBlockedBinaryFile::BlockSizeFits(int32_t size) const {
  if (size < kZrvMinBlockSize || size > kZrvMaxBlockSize) return false;
  // The fast cipher cannot encrypt more than kMaxLength bytes at once.
  if (FFast && size_t(size) > TZrvFastEncryption::kMaxLength) return false;
  const uint32_t tile = FStorage->FileSystem().GetPageSize();
  if (tile == 0 || tile > uint32_t(kZrvMaxPageSize)) return false;
  const uint32_t bytes = uint32_t(size);
  // Example with 4096-byte tiles: 512 divides them and 8192 is a multiple, so both fit; 6000 is
  // neither.
  return bytes <= tile ? tile % bytes == 0 : bytes % tile == 0;
}

void TZrvBlockedBinaryFile::SetEncryption(TZrvEncryption& encryption) {
  CheckPrecondition(!IsOpen(), "SetEncryption requires a closed file");
  TZrvEncryption* previous = FEncryption;
  FEncryption = &encryption;
  NoteEncryption();
  // On failure the previous encryption object is restored, so the object is unchanged when the
  // error is raised.
  if (!BlockSizeFits(FBlockSize)) {
    FEncryption = previous;
    NoteEncryption();
    ZrvRaise(kZrvErrInvalidParameter, FErrors.BlockSizeName);
  }
}

// ---------------------------------------------------------------------------
// Life cycle

void TZrvBlockedBinaryFile::AllocateBuffers() {
  // Sized after the header is read, since opening may switch the block size.
  FReadBuffer.assign(size_t(FBlockSize), 0);
  FWriteBuffer.assign(size_t(FBlockSize), 0);
}

void TZrvBlockedBinaryFile::CloseQuietly() noexcept {
  // The pages are released before the storage closes.
  FPage.reset();
  FHeaderPage.reset();
  try {
    if (FStorage->IsOpen()) FStorage->CloseStorage();
  } catch (...) {
    // The storage is closed even when writing its changes failed.
  }
}

void TZrvBlockedBinaryFile::CreateBlockFile() {
  // Any file held open before is dropped first.
  CloseQuietly();
  if (!BlockSizeFits(FBlockSize)) ZrvRaise(kZrvErrInvalidParameter, FErrors.BlockSizeName);
  try {
    // The page size must be set before the storage exists so each page is one block.
    FStorage->SetPageSize(FBlockSize);
    FStorage->CreateStorage(FFileName);
    FStorage->SetHeadBytes(kHeaderBytes);
    FPage = FStorage->NewPage();
    FHeaderPage = FStorage->NewPage();
    // Block 0 is assigned without a read and stays pinned while open.
    FHeaderPage->Assign(0);
    FFreeHead = 1;
    FBlockCount = 0;
    FDamaged = false;
    AllocateBuffers();
    WriteHeader();
  } catch (const EqvError&) {
    CloseQuietly();
    ZrvRaise(FErrors.Write, FFileName);
  }
}

void TZrvBlockedBinaryFile::OpenBlockFile(bool exclusive, bool readOnly) {
  CloseQuietly();
  // Files with a fixed block size cannot open with one the cache cannot map; others fall back to
  // page size 0 and take the size from the header.
  if (FFixedSize && !BlockSizeFits(FBlockSize)) ZrvRaise(FErrors.Open, FFileName);
  try {
    // The header fits in a page of any size: blob files read it with the
    // block size they expect (so that joining another client of the file
    // does not regroup its pages) and switch to the one stored there.
    FStorage->SetPageSize(BlockSizeFits(FBlockSize) ? FBlockSize : 0);
    FStorage->OpenStorage(FFileName, exclusive, readOnly);
    FStorage->SetHeadBytes(kHeaderBytes);
  } catch (const EqvError&) {
    CloseQuietly();
    ZrvRaise(FErrors.Open, FFileName);
  }
  // Cleared before the header is read, which may set it again.
  FDamaged = false;
  try {
    FPage = FStorage->NewPage();
    ReadHeader(true);
    AllocateBuffers();
  } catch (const EZrvEngine&) {
    CloseQuietly();
    throw;
  } catch (const EqvError&) {
    CloseQuietly();
    ZrvRaise(FErrors.Open, FFileName);
  }
}

void TZrvBlockedBinaryFile::ReadHeader(bool opening) {
  if (FStorage->PageCount() < 1) {
    FDamaged = true;
    ZrvRaise(FErrors.Damaged, FFileName);
  }
  if (!FHeaderPage) FHeaderPage = FStorage->NewPage();
  FHeaderPage->Load(0);
  const int32_t head = FHeaderPage->ReadInt(kZrvHeaderFreeHead);
  const int32_t count = FHeaderPage->ReadInt(kZrvHeaderBlockCount);
  if (!FFixedSize) {
    int32_t size = FHeaderPage->ReadInt(kZrvHeaderBlockSize);
    // Zero means 4096, as for SetBlockSize.
    if (size == 0) size = kZrvDefaultStoredBlockSize;
    // A block size that cannot be mapped makes every block unreachable.
    if (!BlockSizeFits(size) || (!opening && size != FBlockSize)) {
      FDamaged = true;
      ZrvRaise(FErrors.Damaged, FFileName);
    }
    if (opening) {
      FBlockSize = size;
      // After switching the page size, the header is loaded again through a page of the new size.
      FStorage->SetPageSize(size);
      FHeaderPage->Load(0);
    }
  }
  const int64_t pages = FStorage->PageCount();
  // Pages hold the header plus blocks, so the blocks present are one fewer.
  const int64_t present = std::max<int64_t>(pages - 1, 0);
  // A head of present + 1 is allowed: it is the next block appended. Bad values still let the file
  // open, with the flag set and the count clamped into range.
  if (count < 0 || uint32_t(count) > kZrvMaxBlockNo || head < 1 || head > present + 1) {
    FDamaged = true;
    FBlockCount = count < 0 ? 0 : std::min<uint32_t>(uint32_t(count), kZrvMaxBlockNo);
    FFreeHead = FBlockCount + 1;
    return;
  }
  FBlockCount = uint32_t(count);
  // A free head beyond the block count means an empty free chain.
  FFreeHead = uint32_t(head) > FBlockCount ? FBlockCount + 1 : uint32_t(head);
}

void TZrvBlockedBinaryFile::CloseBlockFile() {
  FPage.reset();
  FHeaderPage.reset();
  if (!FStorage->IsOpen()) return;
  try {
    FStorage->CloseStorage();
  } catch (const EqvError&) {
    ZrvRaise(FErrors.Write, FFileName);
  }
}

void TZrvBlockedBinaryFile::ResetBlockFile() {
  CheckPrecondition(IsOpen(), "ResetBlockFile requires an open file");
  if (IsReadOnly()) ZrvRaise(kZrvErrNoWriteAccess, FFileName);
  Guarded(FErrors.Write, false, [&] {
    // Truncates the file to the header block alone.
    FStorage->SetPageCount(1);
    std::fill(FWriteBuffer.begin(), FWriteBuffer.end(), 0);
    FHeaderPage->Load(0);
    // Zeroes the whole header block, including bytes past the 12 that WriteHeader fills.
    FHeaderPage->WriteBytes(FWriteBuffer.data(), 0, FBlockSize, 0);
    FFreeHead = 1;
    FBlockCount = 0;
    FDamaged = false;
    WriteHeader();
  });
}

void TZrvBlockedBinaryFile::DropFreeChain() {
  CheckPrecondition(IsOpen(), "DropFreeChain requires an open file");
  if (IsReadOnly()) ZrvRaise(kZrvErrNoWriteAccess, FFileName);
  Guarded(FErrors.Write, false, [&] {
    // The released blocks become unreachable; allocation appends from the end again.
    FFreeHead = FBlockCount + 1;
    WriteHeader();
  });
}

void TZrvBlockedBinaryFile::FlushBlockFile(bool sync) {
  if (!IsOpen()) return;
  Guarded(FErrors.Write, false, [&] { FStorage->Flush(sync); });
}

void TZrvBlockedBinaryFile::RefreshBlockFile() {
  if (!IsOpen()) return;
  Guarded(FErrors.Read, false, [&] {
    // Cached pages are dropped before rereading so the header comes from the file.
    FStorage->Invalidate();
    ReadHeader(false);
  });
}

void TZrvBlockedBinaryFile::DiscardChanges() {
  if (!IsOpen()) return;
  Guarded(FErrors.Read, false, [&] {
    FStorage->DiscardChanges();
    ReadHeader(false);
  });
}

void TZrvBlockedBinaryFile::ReopenShared() {
  if (!IsOpen()) return;
  Guarded(FErrors.Open, false, [&] { FStorage->ReopenShared(); });
}

int64_t TZrvBlockedBinaryFile::FileSize() const {
  return FStorage->ByteSize();
}

// ---------------------------------------------------------------------------
// Blocks

void TZrvBlockedBinaryFile::Damaged() {
  // Unlike BadAddress, this marks the file damaged and blocks further writes.
  FDamaged = true;
  ZrvRaise(FErrors.Damaged, FFileName);
}

void TZrvBlockedBinaryFile::BadAddress() {
  ZrvRaise(FErrors.Damaged, FFileName);
}

void TZrvBlockedBinaryFile::CheckWritable() {
  CheckPrecondition(IsOpen(), "writing requires an open file");
  if (IsReadOnly()) ZrvRaise(kZrvErrNoWriteAccess, FFileName);
  if (FDamaged) ZrvRaise(FErrors.Damaged, FFileName);
}

uint32_t TZrvBlockedBinaryFile::BlocksPresent() const {
  // Clamped so an empty file gives 0 rather than a negative count.
  return uint32_t(std::clamp<int64_t>(FStorage->PageCount() - 1, 0, kZrvMaxBlockNo));
}

uint32_t TZrvBlockedBinaryFile::ReadLimit() const {
  return std::min(FBlockCount, BlocksPresent());
}

uint32_t TZrvBlockedBinaryFile::CheckedBlock(int32_t raw, uint32_t limit) {
  // The end mark 0x0FFFFFFF exceeds every limit, so it is refused like any out-of-range link.
  const uint32_t block = uint32_t(raw) & kZrvBlockNumberMask;
  if (block == 0 || block > limit) Damaged();
  return block;
}

const uint8_t* TZrvBlockedBinaryFile::PlainBlock(uint32_t block) {
  FPage->Load(block);
  // For an unencrypted file the page's own bytes are returned; otherwise a decrypted copy in the
  // read buffer, overwritten by the next call.
  if (FPlain) return FPage->View();
  FPage->ReadBytes(0, FReadBuffer.data(), FBlockSize);
  FEncryption->Decrypt(FReadBuffer.data(), size_t(FBlockSize));
  return FReadBuffer.data();
}

void TZrvBlockedBinaryFile::StoreBlock(uint32_t block, int32_t link, const uint8_t* head,
                                       int32_t headBytes, const uint8_t* data, int32_t dataBytes) {
  // A block past the count is assigned without reading it; an existing one is loaded first.
  if (block > FBlockCount)
    FPage->Assign(block);
  else
    FPage->Load(block);
  uint8_t* bytes = FPage->Data();
  PutInt(bytes, link);
  int32_t at = kZrvLinkBytes;
  if (headBytes > 0) std::memcpy(bytes + at, head, size_t(headBytes));
  at += headBytes;
  if (dataBytes > 0) std::memcpy(bytes + at, data, size_t(dataBytes));
  at += dataBytes;
  // Zeroes the rest of the block so bytes after the value are 0.
  std::memset(bytes + at, 0, size_t(FBlockSize - at));
  // Encrypted in the page itself: the caller's bytes stay plain.
  if (!FPlain) FEncryption->Encrypt(bytes, size_t(FBlockSize));
  FPage->MarkModified();
}

uint32_t TZrvBlockedBinaryFile::FreeLink(uint32_t block) {
  const int32_t raw = GetInt(PlainBlock(block));
  const uint32_t next = uint32_t(raw) & kZrvBlockNumberMask;
  // A released link is never negative; count + 1 is the free chain's end, so anything above it is
  // damage. The free head is reset to the end before raising.
  if (raw < 0 || next == 0 || next > FBlockCount + 1) {
    FFreeHead = FBlockCount + 1;
    Damaged();
  }
  return next;
}

void TZrvBlockedBinaryFile::BeginChain() {
  FTakenCount = 0;
}

uint32_t TZrvBlockedBinaryFile::AllocateBlock(const uint8_t* head, int32_t headBytes,
                                              const uint8_t* data, int32_t dataBytes, bool last) {
  // Allocation stops one block before the maximum so the predicted link block + 1 is always a
  // block number.
  if (FFreeHead + 1 > kZrvMaxBlockNo) ZrvRaise(kZrvErrLargeObjectFileFull, FFileName);
  // An empty free chain: the block is appended and its predicted link is the next one past the
  // end.
  if (FFreeHead > FBlockCount) {
    const uint32_t block = FBlockCount + 1;
    StoreBlock(block, last ? -1 : int32_t(block + 1), head, headBytes, data, dataBytes);
    // Count and head change only after StoreBlock succeeded, so a failure leaves them as they
    // were.
    FBlockCount = block;
    FFreeHead = block + 1;
    return block;
  }
  const uint32_t block = FFreeHead;
  // A free head past the readable blocks cannot be taken.
  if (block > ReadLimit()) Damaged();
  if (FTakenCount == 0) {
    // The first released block of a write starts the guard, limited by the block count.
    FFreeWalk.Start(block, FBlockCount);
  } else {
    const auto taken = FTaken.begin() + std::ptrdiff_t(std::min(FTakenCount, kTakenExactly));
    // The first 64 taken blocks are compared exactly; after that only the guard can see a repeat.
    if (std::find(FTaken.begin(), taken, block) != taken || FFreeWalk.Repeats(block)) Damaged();
  }
  if (FTakenCount < kTakenExactly) FTaken[FTakenCount] = block;
  ++FTakenCount;
  // The next link is read before StoreBlock overwrites this block.
  const uint32_t next = FreeLink(block);
  // The link predicts the next allocation: the next released block.
  StoreBlock(block, last ? -1 : int32_t(next), head, headBytes, data, dataBytes);
  FFreeHead = next;
  return block;
}

void TZrvBlockedBinaryFile::AbandonChain(uint32_t first) noexcept {
  // The failed chain's last link is the current free head, so making its first block the head
  // reattaches every taken block. A damaged file is left alone.
  if (first != 0 && !FDamaged) FFreeHead = first;
}

void TZrvBlockedBinaryFile::ReleaseChain(uint32_t first, uint32_t last) {
  // Loads the last block; for encrypted files `plain` points to the decrypted read buffer.
  const uint8_t* plain = PlainBlock(last);
  if (FPlain) {
    // Unencrypted: only the link in the page itself is rewritten.
    FPage->WriteInt(0, int32_t(FFreeHead));
  } else {
    // `plain` is the decrypted copy of the last block.
    PutInt(FReadBuffer.data(), int32_t(FFreeHead));
    uint8_t* bytes = FPage->Data();
    std::memcpy(bytes, plain, size_t(FBlockSize));
    FEncryption->Encrypt(bytes, size_t(FBlockSize));
    // Encrypted: the link is patched in the plain copy, which is copied back into the page and
    // encrypted there.
    FPage->MarkModified();
  }
  // The old free chain now hangs after `last`, so `first` becomes the head.
  FFreeHead = first;
  WriteHeader();
}

void TZrvBlockedBinaryFile::WriteHeader() {
  uint8_t header[kZrvHeaderBytes];
  // The header occupies the first 12 bytes of block 0 and is written plain, never encrypted.
  PutInt(header + kZrvHeaderFreeHead, int32_t(FFreeHead));
  PutInt(header + kZrvHeaderBlockCount, int32_t(FBlockCount));
  PutInt(header + kZrvHeaderBlockSize, FBlockSize);
  FHeaderPage->Load(0);
  FHeaderPage->WriteBytes(header, 0, kZrvHeaderBytes, 0);
}

void TZrvBlockedBinaryFile::WriteHeaderQuietly() noexcept {
  try {
    WriteHeader();
  } catch (...) {
    // The header in memory is right; the next write stores it.
  }
}

} // namespace zarvo
