/*
 * Stores values as chains of blocks on top of the shared block machinery. Every read goes through
 * Walk, which checks the stored length and each link, then hands slices of each block's data to a
 * callback. The readers differ only in the byte range they ask for and what their callback does
 * with it. Every write goes through Store, which first walks the old chain, then writes the new
 * one with WriteChain, and only then releases the old chain. Page-level failures become the
 * damaged error (setting the flag) on reads and the write error on writes.
 */
#include "engine/blob/ZrvBlobFile.h"

#include <algorithm>
#include <limits>

namespace zarvo {

namespace {

// Page-level read failures use the damaged error too, so a blob read failure also sets the damaged
// flag through Guarded.
constexpr TZrvBlockFileErrors kBlobErrors{kZrvErrBlobFileOpen, kZrvErrBlobDamaged,
                                          kZrvErrBlobDamaged, kZrvErrWrite, "BlobBlockSize"};

} // namespace

TZrvBlobFile::TZrvBlobFile(TZrvPageManager& manager, int32_t ownerNo, TqvFileSystem& fileSystem,
                           std::string fileName, TZrvEncryption& encryption, int level)
    : TZrvBlockedBinaryFile(manager, ownerNo, fileSystem, std::move(fileName), encryption, level,
                            false, kDefaultBlockSize, kBlobErrors) {}

void TZrvBlobFile::SetBlockSize(int32_t size) {
  CheckPrecondition(!IsOpen(), "SetBlockSize requires a closed file");
  // Zero is turned into 4096 before the check, matching what a stored 0 in the header means.
  if (size == 0) size = kZrvDefaultStoredBlockSize;
  if (!BlockSizeFits(size)) ZrvRaise(kZrvErrInvalidParameter, Errors().BlockSizeName);
  SetBlockSizeUnchecked(size);
}

// Example with B = 512: the first block holds 504 bytes and later ones 508, so 504 gives 1 block
// and 1013 gives 1 + (509 + 507) / 508 = 3. A length of 0 or less also yields 1.
int64_t TZrvBlobFile::BlocksFor(int64_t length) const {
  const int64_t first = BlockSize() - kFirstDataOffset;
  if (length <= first) return 1;
  const int64_t next = BlockSize() - kDataOffset;
  return 1 + (length - first + next - 1) / next;
}

// ---------------------------------------------------------------------------
// Reading

template <class Emit>
TZrvBlobFile::TWalk TZrvBlobFile::Walk(int32_t first, int64_t from, int64_t to, bool toEnd,
                                       Emit&& emit) {
  const uint32_t limit = ReadLimit();
  uint32_t block = CheckedBlock(first, limit);
  TWalk walk{0, block, 0};
  const uint8_t* bytes = PlainBlock(block);
  walk.Length = GetInt(bytes + kLengthOffset);
  // The length is checked against the blocks the file can hold before any byte is emitted, so a
  // bad length cannot drive a long walk.
  if (walk.Length < 0 || BlocksFor(walk.Length) > int64_t(limit)) Damaged();
  to = std::min<int64_t>(to, walk.Length);
  // With nothing requested and no need to reach the end, only the first block is read and Last
  // stays 0.
  if (from >= to && !toEnd) return walk;

  TLoopGuard guard;
  guard.Start(block, limit);
  int64_t position = 0; // value offset of this block's data
  int32_t dataOffset = kFirstDataOffset;
  for (;;) {
    // Bytes of the value in this block: the data area, or fewer in the last block, where the value
    // ends.
    const int64_t count = std::min<int64_t>(BlockSize() - dataOffset, walk.Length - position);
    const int64_t low = std::max(from, position);
    const int64_t high = std::min(to, position + count);
    // Only the overlap of [from, to) with this block's slice [position, position + count) is
    // emitted, addressed relative to the block's data start.
    if (low < high) emit(bytes + dataOffset + (low - position), size_t(high - low));
    position += count;
    const int32_t link = GetInt(bytes);
    // Masking the top four bits turns the -1 end mark into kZrvChainEnd.
    const bool ends = (uint32_t(link) & kZrvBlockNumberMask) == kZrvChainEnd;
    if (position >= walk.Length) {
      // A chain that goes on after its value would be a loop or a cross-link.
      if (!ends) Damaged();
      walk.Last = block;
      return walk;
    }
    // An early stop leaves Last at 0, so the result cannot be used to release the chain.
    if (!toEnd && position >= to) return walk;
    block = CheckedBlock(link, limit);
    // The guard was started with the read limit, so a chain with more blocks than that also counts
    // as a loop.
    if (guard.Repeats(block)) Damaged();
    bytes = PlainBlock(block);
    dataOffset = kDataOffset;
  }
}

// With from = to = 0 and toEnd false, Walk reads only the first block.
int32_t TZrvBlobFile::ValueLength(int32_t first) {
  if (first == 0) return 0;
  return Guarded(Errors().Read, true,
                 [&] { return Walk(first, 0, 0, false, [](const uint8_t*, size_t) {}).Length; });
}

uint16_t TZrvBlobFile::BlobTypeWord(int32_t first) {
  uint8_t word[2] = {0, 0};
  // ReadRange copies at most the two bytes of `word`, so a shorter value leaves a count below 2.
  if (ReadRange(first, 0, word) < 2) return 0;
  return uint16_t(word[0] | (word[1] << 8));
}

std::vector<uint8_t> TZrvBlobFile::ReadValue(int32_t first) {
  std::vector<uint8_t> value(size_t(ValueLength(first)));
  const size_t copied = ReadRange(first, 0, value);
  // Trims the buffer to what was actually copied; the length and the bytes come from two separate
  // walks.
  value.resize(copied);
  return value;
}

void TZrvBlobFile::ReadValue(int32_t first, const TZrvBlobSink& sink) {
  if (first == 0) return;
  Guarded(Errors().Read, true, [&] {
    // toEnd makes the walk follow and check the whole chain, including its end mark.
    Walk(first, 0, kMaxValueLength, true,
         [&](const uint8_t* data, size_t count) { sink(data, count); });
  });
}

size_t TZrvBlobFile::ReadRange(int32_t first, int64_t offset, std::span<uint8_t> buffer) {
  CheckPrecondition(offset >= 0, "ReadRange requires a non-negative offset");
  if (first == 0 || buffer.empty()) return 0;
  // `to` may lie past the value's end; Walk clamps it to the stored length.
  const int64_t to = offset + int64_t(std::min<size_t>(buffer.size(), size_t(kMaxValueLength)));
  size_t copied = 0;
  Guarded(Errors().Read, true, [&] {
    Walk(first, offset, to, false, [&](const uint8_t* data, size_t count) {
      // Pieces arrive in order, so each lands right after the previous one.
      std::copy(data, data + count, buffer.begin() + std::ptrdiff_t(copied));
      copied += count;
    });
  });
  return copied;
}

std::u16string TZrvBlobFile::ReadWide(int32_t first) {
  std::u16string text(size_t(ValueLength(first)) / 2, u'\0');
  if (text.empty()) return text;
  size_t at = 0; // byte index into the value
  // An even byte count, so an odd last byte is never emitted.
  const size_t bytes = text.size() * 2;
  Guarded(Errors().Read, true, [&] {
    Walk(first, 0, int64_t(bytes), false, [&](const uint8_t* data, size_t count) {
      for (size_t i = 0; i < count; ++i, ++at)
        text[at / 2] = char16_t(text[at / 2] | (data[i] << (8 * (at % 2))));
    });
  });
  return text;
}

// ---------------------------------------------------------------------------
// Writing

template <class Chunk> uint32_t TZrvBlobFile::WriteChain(int32_t length, Chunk&& chunk) {
  // An empty value takes no blocks; its address is 0.
  if (length == 0) return 0;
  // Resets the record of released blocks taken, so loop detection covers this value only.
  BeginChain();
  uint32_t first = 0;
  try {
    uint8_t head[4];
    // The value length goes in the first block, after the link and before the data.
    PutInt(head, length);
    int64_t position = 0;
    int32_t room = BlockSize() - kFirstDataOffset;
    for (;;) {
      const int32_t count = int32_t(std::min<int64_t>(room, length - position));
      const uint8_t* data = chunk(size_t(position), size_t(count));
      const bool last = position + count == length;
      // Only the first block gets the 4-byte length as head; AllocateBlock writes the link of the
      // block the next allocation will take.
      const uint32_t block = first == 0 ? AllocateBlock(head, 4, data, count, last)
                                        : AllocateBlock(nullptr, 0, data, count, last);
      if (first == 0) first = block;
      position += count;
      if (last) return first;
      room = BlockSize() - kDataOffset;
    }
  } catch (...) {
    // Blocks already taken go back to the free chain; the header is rewritten best effort before
    // the error passes on.
    AbandonChain(first);
    WriteHeaderQuietly();
    throw;
  }
}

template <class Chunk> int32_t TZrvBlobFile::Store(int32_t old, int64_t length, Chunk&& chunk) {
  CheckWritable();
  // Raised before any block is taken or the old chain is read.
  if (length > kMaxValueLength) ZrvRaise(kZrvErrLargeObjectFileFull, FileName());
  return Guarded(Errors().Write, false, [&] {
    TWalk previous{0, 0, 0};
    if (old != 0) {
      // An old address equal to the free head is a chain already released.
      if ((uint32_t(old) & kZrvBlockNumberMask) == FreeHead()) BadAddress();
      // The whole old chain is checked before writing, so an unreadable old value raises before
      // anything is taken; First and Last are kept for the release.
      previous = Walk(old, 0, 0, true, [](const uint8_t*, size_t) {});
    }
    const uint32_t first = WriteChain(int32_t(length), chunk);
    if (old == 0) {
      // With no old value, nothing else rewrites the header; ReleaseChain writes it itself.
      WriteHeader();
    } else {
      try {
        ReleaseChain(previous.First, previous.Last);
      } catch (...) {
        // The new chain is already in place; this still tries to store the free head and block
        // count it moved.
        WriteHeaderQuietly();
        throw;
      }
    }
    return int32_t(first);
  });
}

int32_t TZrvBlobFile::WriteValue(int32_t old, std::span<const uint8_t> bytes) {
  // The length is capped at one above the limit, so an oversized span still reaches the file-full
  // error in Store.
  return Store(old, int64_t(std::min<size_t>(bytes.size(), size_t(kMaxValueLength) + 1)),
               [&](size_t at, size_t) { return bytes.data() + at; });
}

int32_t TZrvBlobFile::WriteValue(int32_t old, int64_t length, const TZrvBlobSource& source) {
  CheckPrecondition(length >= 0, "WriteValue requires a non-negative length");
  return Store(old, length, [&](size_t, size_t count) {
    // Each piece is at most one block's data area, so it fits the one-block write buffer; the
    // pointer is used before the next call refills it.
    source(FWriteBuffer.data(), count);
    return static_cast<const uint8_t*>(FWriteBuffer.data());
  });
}

int32_t TZrvBlobFile::WriteWide(int32_t old, std::u16string_view text) {
  // The same limit as Store, applied to the code-unit count before the doubling.
  if (text.size() > size_t(kMaxValueLength / 2)) ZrvRaise(kZrvErrLargeObjectFileFull, FileName());
  return Store(old, int64_t(text.size()) * 2, [&](size_t at, size_t count) {
    // Data areas have even sizes, so a piece never splits a code unit.
    uint8_t* out = FWriteBuffer.data();
    for (size_t i = 0; i < count; ++i) {
      const char16_t unit = text[(at + i) / 2];
      // Byte at + i belongs to unit (at + i) / 2; even bytes take the low half.
      out[i] = uint8_t((at + i) % 2 == 0 ? unit : unit >> 8);
    }
    return static_cast<const uint8_t*>(out);
  });
}

void TZrvBlobFile::FreeChain(int32_t first) {
  if (first == 0) return;
  CheckWritable();
  Guarded(Errors().Write, false, [&] {
    // Freeing the free head again would release a chain twice.
    if ((uint32_t(first) & kZrvBlockNumberMask) == FreeHead()) BadAddress();
    // The full walk finds the chain's last block, which the release rewrites.
    const TWalk walk = Walk(first, 0, 0, true, [](const uint8_t*, size_t) {});
    ReleaseChain(walk.First, walk.Last);
  });
}

} // namespace zarvo
