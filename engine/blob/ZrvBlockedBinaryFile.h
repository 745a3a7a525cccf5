// TZrvBlockedBinaryFile: the block machinery shared by the memo file (".mmo")
// and the blob file (".blb") of a table: a file of equal-sized blocks read and
// written through the page manager with the block size as page size, values
// stored as chains of blocks, released chains kept on a free chain.
//
// File layout (all integers 32-bit little-endian):
//
//   block 0, the header; only its first 12 bytes are used, never encrypted:
//   | offset | size | meaning                                                   |
//   |--------|------|-----------------------------------------------------------|
//   | 0      | 4    | free head: the next block to allocate; a released block,   |
//   |        |      | or block count + 1 when the free chain is empty            |
//   | 4      | 4    | block count: the highest block number in use               |
//   | 8      | 4    | block size in bytes (blob files; 0 means 4096; memo files  |
//   |        |      | always use 256 whatever is stored here)                    |
//
//   blocks 1 .. block count, each block-size bytes, encrypted as a whole by the
//   table's encryption object:
//   | offset | size | meaning                                                   |
//   |--------|------|-----------------------------------------------------------|
//   | 0      | 4    | link: the next block of the chain, -1 in the last block;   |
//   |        |      | in a released block the next released block                |
//   | 4      | ..   | payload (memo text, or blob length and bytes)              |
//
// Block numbers are 28 bits wide: links are followed with their top four bits
// cleared, so -1 reads as 0x0FFFFFFF, the end of a chain. A free chain ends
// with the link block count + 1.
//
// Links are predicted: a block is written with the number of the block the
// next allocation will take (the next released block, or the block after the
// end of the file), so a chain is written front to back in one pass, and a
// released chain joins the front of the free chain with one block write.
//
// What the reader does with invalid values (every such case is the file's
// damaged error: 112 for memo files, 113 for blob files, and sets the damaged
// flag, after which every write is refused until the file is reopened):
//   - a header that cannot be read, or a block size the page cache cannot
//     take or outside 16 .. 65768 (for fast-encrypted tables 16 .. 65535):
//     opening fails;
//   - a negative block count, a free head of 0 or below, or beyond the blocks
//     present in the file: the file opens with the damaged flag set;
//   - a link (or a value address) outside 1 .. min(block count, blocks
//     present), a chain that returns to a block it has passed, a chain that
//     ends too early or runs on after its end, a released block whose link is
//     0, negative or beyond block count + 1, a released block that one write
//     would take twice (the free chain loops; found exactly among the first
//     64 released blocks a write takes, beyond them once the write has gone
//     round the loop).
//
// Writing order. A new value is written completely before anything refers to
// it; an old value is released only after its replacement is complete. When
// a write fails half-way, the blocks it has taken already form a chain that
// ends in the predicted link, which is exactly the current free head: making
// its first block the free head gives them back without touching the file.
// The header is rewritten after every write and release; its page stays
// pinned in the cache while the file is open, so that rewriting it never
// needs a read.
//
// Encryption: a block is assembled in plain, copied into its page and
// encrypted there in place; the caller's bytes are never encrypted, so there
// is nothing to decrypt again after a write. Reads decrypt a copy of the
// block. Unencrypted files are read straight from the page.
//
// Errors: every operation raises EZrvEngine (a broken precondition raises
// EqvPreconditionFailed; what a caller's source or sink raises passes
// through). Opening: the file's open error
// (31 memo, 111 blob) with the file name. Creating and page-level failures
// while writing: the file's write error (33 memo, 3 blob). Page-level failures
// while reading: memo files error 2 with the file name; blob files the damaged
// error 113 (and the damaged flag). A file that would need a block number
// above 28 bits: error 156.
//
// Thread-safety: none. One object per table and session, used under the
// table's locks by one thread at a time.
#pragma once

#include "engine/ZrvErrors.h"
#include "storage/ZrvClientStorage.h"
#include "util/ZrvEncryption.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarvo {

constexpr int32_t kZrvHeaderFreeHead = 0;
constexpr int32_t kZrvHeaderBlockCount = 4;
constexpr int32_t kZrvHeaderBlockSize = 8;
constexpr int32_t kZrvHeaderBytes = 12;
constexpr int32_t kZrvLinkBytes = 4;

constexpr uint32_t kZrvBlockNumberMask = 0x0FFFFFFF;
// The end of a chain: -1 with the top four bits cleared; never a block number.
constexpr uint32_t kZrvChainEnd = kZrvBlockNumberMask;
// The highest block number a file may reach. Allocation stops one earlier so
// that the predicted link of a block is always a block number.
constexpr uint32_t kZrvMaxBlockNo = kZrvBlockNumberMask - 1;

// Block sizes. A header holding 0 means 4096; a stored block size above
// 65768 marks the file damaged. The smallest block holds a link, a blob's
// length and at least one byte of data, and is a size the page cache maps.
constexpr int32_t kZrvDefaultStoredBlockSize = 4096;
constexpr int32_t kZrvMinBlockSize = 16;
constexpr int32_t kZrvMaxBlockSize = 65768;
static_assert(kZrvMinBlockSize > kZrvHeaderBytes && kZrvMinBlockSize > 2 * kZrvLinkBytes);

// Error numbers of one kind of block file.
struct TZrvBlockFileErrors {
  int16_t Open;              // opening the file
  int16_t Damaged;           // inconsistent content
  int16_t Read;              // page-level failure while reading
  int16_t Write;             // page-level failure while creating or writing
  const char* BlockSizeName; // parameter name in error 49
};

class TZrvBlockedBinaryFile {
public:
  // Bytes of the header that matter; a flush writes them after the blocks,
  // so a process killed half-way never leaves a head or count that names
  // blocks not yet on disk.
  static constexpr int32_t kHeaderBytes = 12;

  virtual ~TZrvBlockedBinaryFile();
  TZrvBlockedBinaryFile(const TZrvBlockedBinaryFile&) = delete;
  TZrvBlockedBinaryFile& operator=(const TZrvBlockedBinaryFile&) = delete;

  // The table's encryption object (borrowed; it must outlive this object or
  // be replaced first). Requires a closed file. Raises kZrvErrInvalidParameter when the block size
  // is too large for a fast-encrypted table (65536 and above).
  void SetEncryption(TZrvEncryption& encryption);

  // Creates the file (an existing one is replaced) with free head 1, block
  // count 0 and the block size, and keeps it open for writing. Raises kZrvErrInvalidParameter for a
  // block size the file system's page cache cannot take, the write error
  // otherwise.
  void CreateBlockFile();
  // Opens an existing file and reads its header (see the file comment for
  // what makes a header unusable or the file damaged). Raises the open error
  // when the file cannot be opened, the damaged error when its header is
  // unusable; the file is closed again in both cases.
  void OpenBlockFile(bool exclusive, bool readOnly);
  // Releases the cache pages and closes the storage (the last user of the file
  // in this process writes its changes). Raises the write error when those
  // changes cannot be written; the file is closed in any case. Harmless when
  // closed.
  void CloseBlockFile();
  // Makes the file empty: one header block, free head 1, block count 0. Clears
  // the damaged flag.
  void ResetBlockFile();
  // Empties the free chain (free head = block count + 1) and writes the
  // header: the released blocks stay unused. After a writer died the chain
  // cannot be trusted (a released block may have been taken for a chain
  // whose header change never reached the file), while every block a record
  // refers to is whole.
  void DropFreeChain();
  // Writes the changed pages; with `sync` makes them durable.
  void FlushBlockFile(bool sync = false);
  // After another process changed the file: drops the cached pages and reads
  // the header again. Requires no unflushed changes (raises the read error
  // otherwise).
  void RefreshBlockFile();
  // Drops this process's unflushed changes of the file and reads the header
  // again.
  void DiscardChanges();
  // Reopens the file handle shared (after exclusive use).
  void ReopenShared();
  // The size of the file in bytes, rounded up to whole cache tiles; 0 while
  // closed.
  int64_t FileSize() const;

  // Puts the chain starting at `first` in front of the free chain (one block
  // write) and rewrites the header. `first` 0 does nothing. Raises the damaged
  // error for a chain that cannot be followed and for the free head itself
  // (a chain released twice); nothing is changed then.
  virtual void FreeChain(int32_t first) = 0;
  // A consistency scan of the whole file: 0 when consistent. Blob files
  // always report 0.
  virtual int32_t CheckFile() = 0;

  bool IsOpen() const { return FStorage->IsOpen(); }
  bool IsReadOnly() const { return FStorage->IsReadOnly(); }
  // Bytes of the file's cached pages holding changes not yet written.
  int64_t ModifiedBytes() const { return FStorage->ModifiedBytes(); }
  bool IsDamaged() const { return FDamaged; }
  int32_t BlockSize() const { return FBlockSize; }
  uint32_t FreeHead() const { return FFreeHead; }
  uint32_t BlockCount() const { return FBlockCount; }
  int Level() const { return FLevel; }
  const std::string& FileName() const { return FFileName; }

protected:
  // `fileName` names the file in `fileSystem`; `ownerNo` is the session
  // number (selects the page pool). All references are borrowed.
  TZrvBlockedBinaryFile(TZrvPageManager& manager, int32_t ownerNo, TqvFileSystem& fileSystem,
                        std::string fileName, TZrvEncryption& encryption, int level, bool fixedSize,
                        int32_t blockSize, const TZrvBlockFileErrors& errors);

  // Whether `size` can be this file's block size: within the limits, small
  // enough for a fast-encrypted table, and mapped by the page cache.
  bool BlockSizeFits(int32_t size) const;
  void SetBlockSizeUnchecked(int32_t size) { FBlockSize = size; }
  const TZrvBlockFileErrors& Errors() const { return FErrors; }

  // Raises the damaged error and sets the damaged flag.
  [[noreturn]] void Damaged();
  // Raises the damaged error without setting the flag (a wrong address from
  // the caller, the file itself is sound).
  [[noreturn]] void BadAddress();
  // Requires an open file that is not damaged and not read-only.
  void CheckWritable();

  // The highest block number a chain may visit: block count, but no more
  // blocks than the file holds.
  uint32_t ReadLimit() const;
  // The number of blocks after the header that the file holds (in whole
  // cache tiles).
  uint32_t BlocksPresent() const;
  // A link or address with its top bits cleared, checked to lie in
  // 1 .. limit; anything else (also the end mark) is damage.
  uint32_t CheckedBlock(int32_t raw, uint32_t limit);

  // The plain bytes of block n (1 .. limit): the page's own bytes for an
  // unencrypted file, else a decrypted copy. Valid until the next block
  // access.
  const uint8_t* PlainBlock(uint32_t block);

  // Writes the next block of a chain: link, then `head` (headBytes), then
  // `data` (dataBytes), zeros to the end. The link is the chain's end when
  // `last`, else the block the next allocation will take. Returns the block
  // number. Raises kZrvErrLargeObjectFileFull when the file is full, the damaged error for a broken
  // free chain. Changes the free head and block count only after the block
  // has been written.
  uint32_t AllocateBlock(const uint8_t* head, int32_t headBytes, const uint8_t* data,
                         int32_t dataBytes, bool last);
  // Starts a chain: forgets the released blocks taken so far. A released
  // block taken twice by one write (a free chain that loops) is damage; the
  // first 64 are compared exactly, later ones by the loop guard.
  void BeginChain();
  // Gives back the blocks of a chain whose writing failed after `first` was
  // written (see the file comment). Harmless for `first` 0 or a damaged file.
  void AbandonChain(uint32_t first) noexcept;
  // Links the released chain first .. last in front of the free chain.
  void ReleaseChain(uint32_t first, uint32_t last);
  void WriteHeader();
  // Best effort after a failure: the header page is pinned, so this only
  // fails when the cache had to reread it.
  void WriteHeaderQuietly() noexcept;

  // Runs `body`, turning page-level failures (EqvError) into `code` with the
  // file name; with `damage` also sets the damaged flag.
  template <class F> auto Guarded(int16_t code, bool damage, F&& body) -> decltype(body());

  // Detects a chain that returns to a block it has passed, with constant
  // memory: the block seen at each power-of-two step is remembered and every
  // later block compared with it (Brent). A walk longer than the limit must
  // have repeated a block.
  class TLoopGuard {
  public:
    void Start(uint32_t first, uint32_t limit) {
      FSaved = first;
      FPower = 1;
      FLambda = 0;
      FSteps = 1;
      FLimit = limit;
    }
    // True when `block` closes a loop.
    bool Repeats(uint32_t block) {
      if (block == FSaved || ++FSteps > FLimit) return true;
      if (++FLambda == FPower) {
        FSaved = block;
        FPower *= 2;
        FLambda = 0;
      }
      return false;
    }

  private:
    uint32_t FSaved = 0;
    uint64_t FPower = 1;
    uint64_t FLambda = 0;
    uint64_t FSteps = 0;
    uint64_t FLimit = 0;
  };

  static int32_t GetInt(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                   (uint32_t(p[3]) << 24));
  }
  static void PutInt(uint8_t* p, int32_t value) {
    const uint32_t v = uint32_t(value);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
  }

  std::vector<uint8_t> FWriteBuffer; // one block: a payload being assembled

private:
  void ReadHeader(bool opening);
  void AllocateBuffers();
  void CloseQuietly() noexcept;
  void NoteEncryption();
  // The link of the released block at the free head, checked.
  uint32_t FreeLink(uint32_t block);
  // Writes a whole block from its plain parts (see AllocateBlock).
  void StoreBlock(uint32_t block, int32_t link, const uint8_t* head, int32_t headBytes,
                  const uint8_t* data, int32_t dataBytes);

  std::unique_ptr<TZrvClientStorage> FStorage;
  std::unique_ptr<TZrvClientStoragePage> FPage;       // data blocks
  std::unique_ptr<TZrvClientStoragePage> FHeaderPage; // block 0, pinned while open
  TZrvEncryption* FEncryption;                        // borrowed, never null
  bool FPlain = false;                                // encryption leaves bytes unchanged
  bool FFast = false; // the fast cipher: blocks of at most 65535 bytes
  bool FFixedSize;    // memo files: the stored block size is ignored
  int32_t FBlockSize;
  int16_t FLevel;
  uint32_t FFreeHead = 1;
  uint32_t FBlockCount = 0;
  bool FDamaged = false;
  TZrvBlockFileErrors FErrors;
  std::string FFileName;
  std::vector<uint8_t> FReadBuffer; // one block: a decrypted copy
  // The released blocks taken by the current write: the first ones exactly,
  // all of them through the loop guard.
  static constexpr size_t kTakenExactly = 64;
  std::array<uint32_t, kTakenExactly> FTaken{};
  size_t FTakenCount = 0;
  TLoopGuard FFreeWalk;
};

// ---------------------------------------------------------------------------

template <class F>
auto TZrvBlockedBinaryFile::Guarded(int16_t code, bool damage, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const EqvError&) {
    if (damage) FDamaged = true;
    ZrvRaise(code, FFileName);
  }
}

} // namespace zarvo
