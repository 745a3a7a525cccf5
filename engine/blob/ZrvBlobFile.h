// TZrvBlobFile: the blob file (".blb") of a table. It stores Blob values as
// bytes and WideMemo values as their UTF-16 code units, two bytes each, low
// byte first. Block machinery, header and free chain: ZrvBlockedBinaryFile.h.
//
// A value of n bytes (1 <= n <= 2^31 - 1) is one chain of blocks of block
// size B:
//   first block:
//   | offset | size  | meaning                                 |
//   |--------|-------|-----------------------------------------|
//   | 0      | 4     | link                                    |
//   | 4      | 4     | n, the value length (signed 32-bit)     |
//   | 8      | B - 8 | the first B - 8 bytes of the value      |
//   following blocks:
//   | 0      | 4     | link                                    |
//   | 4      | B - 4 | the next B - 4 bytes of the value       |
// so the chain has 1 block when n <= B - 8, else
// 1 + ceil((n - (B - 8)) / (B - 4)); its last block ends the chain, and the
// bytes after the value in the last block are zero. An empty value is not
// stored: its address is 0. B is set before the file is created (the
// session's blob block size, 512 by default) and read from the header when it
// is opened.
//
// The reader refuses (damaged error 113) a negative length, a length that
// would need more blocks than the file has, a chain whose last block does not
// end it or that ends early, and every link the block machinery refuses.
// Reading stops at the value's end: a whole value is read into one buffer of
// its length, or streamed in pieces of at most one block, so memory beyond
// the caller's never exceeds two blocks whatever the value's size.
//
// Thread-safety: none (see TZrvBlockedBinaryFile).
#pragma once

#include "engine/blob/ZrvBlockedBinaryFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

// Receives a value piece by piece, in order; the bytes are valid during the
// call only.
using TZrvBlobSink = std::function<void(const uint8_t* data, size_t count)>;
// Fills `buffer` with exactly the next `count` bytes of a value being
// written. Raising an exception abandons the write (the old value stays).
using TZrvBlobSource = std::function<void(uint8_t* buffer, size_t count)>;

class TZrvBlobFile final : public TZrvBlockedBinaryFile {
public:
  // The session's default block size for new blob files.
  static constexpr int32_t kDefaultBlockSize = 512;
  static constexpr int32_t kLengthOffset = 4;
  static constexpr int32_t kFirstDataOffset = 8;
  static constexpr int32_t kDataOffset = 4;
  static constexpr int64_t kMaxValueLength = 0x7FFFFFFF;

  // The blob file `fileName` of `fileSystem`, cached by `manager` for the
  // session `ownerNo`; every data block passes through `encryption`. All
  // borrowed. The block size is kDefaultBlockSize until SetBlockSize.
  TZrvBlobFile(TZrvPageManager& manager, int32_t ownerNo, TqvFileSystem& fileSystem,
               std::string fileName, TZrvEncryption& encryption, int level);

  // The block size of a file about to be created; 0 means 4096. Requires a
  // closed file. Raises kZrvErrInvalidParameter ("Parameter "BlobBlockSize" has an invalid value")
  // for a size below 16 or above 65768, one the page cache cannot map (it must
  // divide the file system's page size or be a multiple of it), and one above
  // 65535 for a fast-encrypted table.
  void SetBlockSize(int32_t size);

  // --- Reading. `first` is a value address as stored in a record; 0 is the
  // empty value. Inconsistent content raises kZrvErrBlobDamaged (see the file comment).

  // The length of the value in bytes, from its first block.
  int32_t ValueLength(int32_t first);
  // The first two bytes of the value as a 16-bit number (first byte low), 0
  // for a value shorter than 2 bytes. Picture formats are told apart by it.
  uint16_t BlobTypeWord(int32_t first);
  // The whole value.
  std::vector<uint8_t> ReadValue(int32_t first);
  // Hands the whole value to `sink`, at most one block's data at a time.
  void ReadValue(int32_t first, const TZrvBlobSink& sink);
  // Copies the bytes [offset, offset + buffer.size()) of the value, as far as
  // it reaches, to `buffer`; returns the number copied (0 when `offset` is at
  // or beyond the end). Requires offset >= 0.
  size_t ReadRange(int32_t first, int64_t offset, std::span<uint8_t> buffer);
  // A WideMemo value: the stored bytes as UTF-16 code units (an odd last byte
  // is ignored).
  std::u16string ReadWide(int32_t first);

  // --- Writing. Each writes the new value completely, then releases the chain
  // `old` (0: none) and rewrites the header; the result is the new value's
  // address (0 for an empty value). A caller that must switch its record to
  // the new address before the old value goes passes old = 0 and calls
  // FreeChain(old) afterwards. Errors: 113 for a damaged file or an old chain
  // that cannot be followed (nothing is written then), 156 when the file is
  // full or the value longer than 2^31 - 1 bytes, 115 for a read-only file,
  // the write error 3 for page-level failures. After any error the old value
  // is intact and the blocks the new value had taken are free again.

  int32_t WriteValue(int32_t old, std::span<const uint8_t> bytes);
  // The value is `length` bytes drawn from `source` in pieces of at most one
  // block. Requires length >= 0.
  int32_t WriteValue(int32_t old, int64_t length, const TZrvBlobSource& source);
  // A WideMemo value.
  int32_t WriteWide(int32_t old, std::u16string_view text);

  void FreeChain(int32_t first) override;
  int32_t CheckFile() override { return 0; }

private:
  struct TWalk {
    int32_t Length;
    uint32_t First;
    uint32_t Last; // 0 when the walk stopped before the chain's end
  };
  // Checks the chain of `first` and hands the bytes [from, to) of the value
  // to `emit`; stops after `to` unless `toEnd`.
  template <class Emit>
  TWalk Walk(int32_t first, int64_t from, int64_t to, bool toEnd, Emit&& emit);
  int64_t BlocksFor(int64_t length) const;
  // Writes the chain of a value whose bytes [at, at + count) `chunk` points
  // to; returns its first block (0 for length 0).
  template <class Chunk> uint32_t WriteChain(int32_t length, Chunk&& chunk);
  template <class Chunk> int32_t Store(int32_t old, int64_t length, Chunk&& chunk);
};

} // namespace zarvo
