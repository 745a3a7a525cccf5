/*
 * Reads and writes memo texts as chains of 256-byte blocks on top of the block-file base,
 * converting line breaks and, at level 1, the code page. Walk follows a chain link by link under a
 * loop guard and hands each payload's text bytes to a callback. Produce turns those bytes into
 * output characters, and ValueLength, the ReadValue overloads and ReadRange all read through it or
 * through Walk. WriteValue walks the old chain before storing the new one through WriteChain, and
 * only then releases the old chain. CheckFile works on the snapshot of links and terminator flags
 * that LoadBlockTable takes, not on the chains themselves.
 */
#include "engine/blob/ZrvMemoFile.h"

#include "util/qvCodePage.h"

#include <algorithm>
#include <cstring>

namespace zarvo {

namespace {

// Error codes the block-file base raises for this file, given in the order open, damaged, read,
// write.
constexpr TZrvBlockFileErrors kMemoErrors{kZrvErrMemoFileOpen, kZrvErrMemoDamaged, kZrvErrRead,
                                          kZrvErrMemoWrite, "MemoBlockSize"};
constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;

} // namespace

// The block size is fixed at kBlockSize; the level given here is read back through Level() to
// choose the code-page conversion.
TZrvMemoFile::TZrvMemoFile(TZrvPageManager& manager, int32_t ownerNo, TqvFileSystem& fileSystem,
                           std::string fileName, TZrvEncryption& encryption, int level)
    : TZrvBlockedBinaryFile(manager, ownerNo, fileSystem, std::move(fileName), encryption, level,
                            true, kBlockSize, kMemoErrors) {}

// ---------------------------------------------------------------------------
// Reading

template <class Take> uint32_t TZrvMemoFile::Walk(int32_t first, Take&& take, bool toEnd) {
  // Every block number, the first one included, must pass CheckedBlock against this limit.
  const uint32_t limit = ReadLimit();
  uint32_t block = CheckedBlock(first, limit);
  // The guard remembers the blocks passed, so a chain that comes back to one of them is reported
  // as damaged instead of looping forever.
  TLoopGuard guard;
  guard.Start(block, limit);
  for (;;) {
    const uint8_t* bytes = PlainBlock(block);
    const uint8_t* payload = bytes + kPayloadOffset;
    int32_t count = 0;
    // Scans up to the first 0 or 26; a count of kPayloadBytes means the payload holds no
    // terminator and the chain must go on.
    while (count < kPayloadBytes && payload[count] != kTerminator &&
           payload[count] != kEndOfFileMark)
      ++count;
    // The callback runs before the end test, so the last, partly filled payload is delivered too.
    const bool more = take(payload, count);
    if (count < kPayloadBytes) {
      // The chain's last block. A block that ends a text but links on is the
      // end of a released chain: this chain is on the free chain already.
      if (toEnd && (uint32_t(GetInt(bytes)) & kZrvBlockNumberMask) != kZrvChainEnd) Damaged();
      return block;
    }
    // An early stop returns the block reached, which is not necessarily the chain's last block.
    if (!more) return block;
    // The link sits in the block's first 4 bytes.
    block = CheckedBlock(GetInt(bytes), limit);
    if (guard.Repeats(block)) Damaged();
  }
}

template <class Out>
void TZrvMemoFile::Produce(int32_t first, TZrvMemoLineBreaks breaks, Out&& out) {
  // Level 1 tables store code page 850, so each byte is converted back to Windows-1252.
  const bool oem = Level() == 1;
  Guarded(Errors().Read, false, [&] {
    Walk(first, [&](const uint8_t* text, int32_t count) {
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t c = text[i];
        // With mlbCrLf, a stored "a", CR, "b" reads back as four characters: a, CR, LF, b.
        if (c == kCR) {
          if (breaks == mlbBlank) {
            // A false result from out makes the Walk callback return false, which stops the walk
            // mid-chain.
            if (!out(' ')) return false;
          } else if (!out(char(kCR)) || !out(char(kLF))) {
            return false;
          }
        } else if (!out(char(c == kLF ? ' ' : oem ? OemToAnsiChar(c) : c))) {
          return false;
        }
      }
      return true;
    });
  });
}

int64_t TZrvMemoFile::ValueLength(int32_t first, TZrvMemoLineBreaks breaks) {
  if (first == 0) return 0;
  int64_t length = 0;
  Guarded(Errors().Read, false, [&] {
    Walk(first, [&](const uint8_t* text, int32_t count) {
      length += count;
      // In CR LF mode each CR yields two characters, so a payload "ab", CR, "c" counts 4 + 1 = 5,
      // which matches what Produce gives.
      if (breaks == mlbCrLf) length += std::count(text, text + count, kCR);
      return true;
    });
  });
  return length;
}

std::string TZrvMemoFile::ReadValue(int32_t first, TZrvMemoLineBreaks breaks) {
  std::string text;
  ReadValue(first, text, breaks);
  return text;
}

void TZrvMemoFile::ReadValue(int32_t first, std::string& text, TZrvMemoLineBreaks breaks) {
  text.clear();
  if (first == 0) return;
  Produce(first, breaks, [&](char c) {
    text.push_back(c);
    return true;
  });
}

void TZrvMemoFile::ReadValue(int32_t first, const TZrvTextSink& sink, TZrvMemoLineBreaks breaks) {
  if (first == 0) return;
  // Pieces handed to the sink are full kBlockSize buffers, except possibly the last one.
  char piece[kBlockSize];
  size_t filled = 0;
  Produce(first, breaks, [&](char c) {
    if (filled == sizeof piece) {
      sink(piece, filled);
      filled = 0;
    }
    piece[filled++] = c;
    return true;
  });
  // Hands over the final partial piece; an empty text produces no sink call.
  if (filled > 0) sink(piece, filled);
}

size_t TZrvMemoFile::ReadRange(int32_t first, int64_t start, std::span<char> buffer,
                               TZrvMemoLineBreaks breaks) {
  CheckPrecondition(start >= 0, "ReadRange requires a non-negative start");
  if (first == 0 || buffer.empty()) return 0;
  int64_t position = 0;
  size_t copied = 0;
  Produce(first, breaks, [&](char c) {
    // Characters before start are produced but skipped; for example, start 3 with a 2-char buffer
    // on "abcdef" copies "de".
    if (position++ >= start) buffer[copied++] = c;
    // Stops the walk as soon as the buffer is full.
    return copied < buffer.size();
  });
  return copied;
}

// ---------------------------------------------------------------------------
// Writing

uint32_t TZrvMemoFile::WriteChain(std::string_view text) {
  BeginChain();
  const bool oem = Level() == 1;
  uint8_t* payload = FWriteBuffer.data();
  int32_t filled = 0;
  uint32_t first = 0;
  bool afterCR = false;
  try {
    for (const char ch : text) {
      uint8_t c = uint8_t(ch);
      // The reader stops at 0 or 26, so nothing after either byte is stored.
      if (c == kTerminator || c == kEndOfFileMark) break;
      // CR LF is stored as one CR; "a", CR, LF, "b" is stored as a, CR, b, and a lone LF becomes a
      // CR.
      if (c == kLF && afterCR) { // the LF of a CR LF pair
        afterCR = false;
        continue;
      }
      afterCR = c == kCR;
      if (c == kLF)
        c = kCR;
      else if (oem)
        c = AnsiToOemChar(c);
      payload[filled++] = c;
      // A full payload is stored without a terminator and the next block continues the text.
      if (filled == kPayloadBytes) {
        const uint32_t block = AllocateBlock(nullptr, 0, payload, filled, false);
        if (first == 0) first = block;
        filled = 0;
      }
    }
    // An empty text, or one starting with 0 or 26, takes no block and gets address 0.
    if (first == 0 && filled == 0) return 0;
    // When the text exactly filled its last payload, filled is 0 here, so the terminator gets a
    // block of its own.
    payload[filled++] = kTerminator;
    const uint32_t block = AllocateBlock(nullptr, 0, payload, filled, true);
    return first == 0 ? block : first;
  } catch (...) {
    // Hands back the blocks taken so far and rewrites the header without raising again, then
    // rethrows the original error.
    AbandonChain(first);
    WriteHeaderQuietly();
    throw;
  }
}

int32_t TZrvMemoFile::WriteValue(int32_t old, std::string_view text) {
  CheckWritable();
  return Guarded(Errors().Write, false, [&] {
    uint32_t oldFirst = 0;
    uint32_t oldLast = 0;
    if (old != 0) {
      // Clears the top bits of the stored address to get the block number.
      oldFirst = uint32_t(old) & kZrvBlockNumberMask;
      // An address equal to the free-chain head is refused as a bad address.
      if (oldFirst == FreeHead()) BadAddress();
      // Walking the old chain with toEnd first makes a damaged chain raise before any new block is
      // taken.
      oldLast = Walk(
          old, [](const uint8_t*, int32_t) { return true; }, true);
    }
    const uint32_t first = WriteChain(text);
    if (old == 0) {
      WriteHeader();
    } else {
      // If releasing fails, the header is still rewritten quietly before the error is passed on.
      try {
        ReleaseChain(oldFirst, oldLast);
      } catch (...) {
        WriteHeaderQuietly();
        throw;
      }
    }
    return int32_t(first);
  });
}

void TZrvMemoFile::FreeChain(int32_t first) {
  // An empty text frees nothing, and it returns before the writability check, so a read-only file
  // accepts it.
  if (first == 0) return;
  CheckWritable();
  Guarded(Errors().Write, false, [&] {
    const uint32_t block = uint32_t(first) & kZrvBlockNumberMask;
    if (block == FreeHead()) BadAddress();
    const uint32_t last = Walk(
        first, [](const uint8_t*, int32_t) { return true; }, true);
    ReleaseChain(block, last);
  });
}

// ---------------------------------------------------------------------------
// Checking

TZrvMemoBlockTable TZrvMemoFile::LoadBlockTable() {
  CheckPrecondition(IsOpen(), "LoadBlockTable requires an open file");
  TZrvMemoBlockTable table;
  Guarded(Errors().Read, false, [&] {
    table.BlockCount = BlockCount();
    table.FreeHead = FreeHead();
    const uint32_t limit = ReadLimit();
    table.BlocksPresent = BlocksPresent();
    // Both vectors are sized limit + 1 so that they can be indexed by block number; index 0 is
    // unused.
    table.Next.assign(size_t(limit) + 1, 0);
    table.EndsChain.assign(size_t(limit) + 1, 0);
    for (uint32_t block = 1; block <= limit; ++block) {
      const uint8_t* bytes = PlainBlock(block);
      const uint8_t* payload = bytes + kPayloadOffset;
      table.Next[block] = uint32_t(GetInt(bytes)) & kZrvBlockNumberMask;
      // A block ends a chain when its payload holds any 0 or 26.
      table.EndsChain[block] = std::find_if(payload, payload + kPayloadBytes, [](uint8_t c) {
                                 return c == kTerminator || c == kEndOfFileMark;
                               }) != payload + kPayloadBytes;
    }
  });
  return table;
}

int32_t TZrvMemoFile::CheckFile() {
  const TZrvMemoBlockTable table = LoadBlockTable();
  // A file holding fewer blocks than its header counts is reported before any chain is followed.
  if (table.BlocksPresent < table.BlockCount) return kZrvMemoCheckWrongBlockCount;
  const uint32_t count = table.BlockCount;
  constexpr uint32_t kFree = 0xFFFFFFFF;
  std::vector<uint32_t> owner(size_t(count) + 1, 0); // 0 unseen, kFree, or the chain's head

  // The free chain ends at the value count + 1; with count 5, for example, a free chain 3 → 5 → 6
  // is complete.
  for (uint32_t block = table.FreeHead; block != count + 1; block = table.Next[block]) {
    // A link of 0, a link past count, or a block already seen breaks the free chain.
    if (block == 0 || block > count || owner[block] != 0) return kZrvMemoCheckFreeChainBroken;
    owner[block] = kFree;
  }
  std::vector<uint8_t> linkedTo(size_t(count) + 1, 0);
  // Marks every block that some used, non-ending block links to; such a block cannot head a chain.
  for (uint32_t block = 1; block <= count; ++block) {
    if (owner[block] == kFree || table.EndsChain[block]) continue;
    const uint32_t next = table.Next[block];
    // Once this loop has checked every link, the chain walks below read Next only at valid block
    // numbers.
    if (next == 0 || next > count) return kZrvMemoCheckBadLink;
    linkedTo[next] = 1;
  }
  // Heads are used blocks that no other block links to.
  for (uint32_t head = 1; head <= count; ++head) {
    if (owner[head] != 0 || linkedTo[head]) continue;
    for (uint32_t block = head;; block = table.Next[block]) {
      // Meeting a block already marked with this head means a loop; a block carrying any other
      // mark is shared.
      if (owner[block] == head) return kZrvMemoCheckLoop;
      if (owner[block] != 0) return kZrvMemoCheckSharedBlock;
      owner[block] = head;
      if (table.EndsChain[block]) break;
    }
  }
  // What is left lies on loops that no chain enters.
  for (uint32_t block = 1; block <= count; ++block)
    if (owner[block] == 0) return kZrvMemoCheckLoop;
  return kZrvMemoCheckOk;
}

} // namespace zarvo
