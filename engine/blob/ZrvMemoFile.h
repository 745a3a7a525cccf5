// TZrvMemoFile: the memo file (".mmo") of a table, holding the text of its
// Memo columns. Block machinery, header and free chain:
// ZrvBlockedBinaryFile.h.
//
// Blocks are always 256 bytes (the header's block size is written as 256 and
// ignored on reading). A text is one chain; its bytes run through the
// 252-byte payloads of the chain in order and end with a byte 0:
//   | offset | size | meaning                                          |
//   |--------|------|--------------------------------------------------|
//   | 0      | 4    | link                                             |
//   | 4      | 252  | text bytes; in the last block the text, a 0 and  |
//   |        |      | zeros to the end                                 |
// A text that exactly fills its last payload is followed by one more block
// holding only the 0; a block whose payload holds no terminator is never the
// last. When reading, a byte 26 ends the text as well.
//
// Stored text:
//   - line breaks are one CR (13): CR LF, a lone CR and a lone LF are each
//     written as one CR; reading gives CR LF for each CR (or, on request, a
//     blank) and a blank for a stored LF (which this writer never produces);
//   - tables of level 1 store code page 850, the others Windows-1252 as given;
//   - the text ends at its first byte 0 or 26: the reader stops there, so the
//     writer stores nothing after it (a chain never holds bytes no reader can
//     reach, which would also leak its blocks when the chain is released).
// Lengths and positions of the reading operations count characters as they
// are read back (a stored CR counts twice with CR LF).
//
// The reader refuses (damaged error 112) a chain that ends without a
// terminator, a chain that returns to a block it has passed, and every link
// the block machinery refuses. Releasing a chain also requires its last block
// to end it by its link: the last block of a released chain links on to the
// free chain, so releasing it twice would make the free chain loop.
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

// How a stored line break (CR) is read back.
enum TZrvMemoLineBreaks : uint8_t {
  mlbCrLf,  // CR LF
  mlbBlank, // one blank
};

// Receives text piece by piece, in order; valid during the call only.
using TZrvTextSink = std::function<void(const char* text, size_t count)>;

// The block table of a memo file, for checking it.
struct TZrvMemoBlockTable {
  uint32_t BlockCount = 0;    // from the header
  uint32_t BlocksPresent = 0; // blocks the file holds after its header
  uint32_t FreeHead = 0;
  // Per block 1 .. min(BlockCount, BlocksPresent) (index 0 unused): its link
  // with the top bits cleared, and whether its payload holds a terminator
  // (the block ends a chain).
  std::vector<uint32_t> Next;
  std::vector<uint8_t> EndsChain;
};

// Results of TZrvMemoFile::CheckFile.
enum : int32_t {
  kZrvMemoCheckOk = 0,
  kZrvMemoCheckWrongBlockCount = 1, // the file holds fewer blocks than the header counts
  kZrvMemoCheckFreeChainBroken = 2, // the free chain loops or leaves 1 .. block count + 1
  kZrvMemoCheckBadLink = 3,         // a chain links outside 1 .. block count
  kZrvMemoCheckLoop = 4,            // a chain returns to one of its own blocks
  kZrvMemoCheckSharedBlock = 5,     // a block in two chains, or in a chain and the free chain
};

class TZrvMemoFile final : public TZrvBlockedBinaryFile {
public:
  static constexpr int32_t kBlockSize = 256;
  static constexpr int32_t kPayloadOffset = 4;
  static constexpr int32_t kPayloadBytes = kBlockSize - kPayloadOffset;
  static_assert(kPayloadBytes == 252);
  static constexpr uint8_t kTerminator = 0;
  static constexpr uint8_t kEndOfFileMark = 26;

  // The memo file `fileName` of `fileSystem` of a table of `level` (1..5),
  // cached by `manager` for the session `ownerNo`; every data block passes
  // through `encryption`. All borrowed.
  TZrvMemoFile(TZrvPageManager& manager, int32_t ownerNo, TqvFileSystem& fileSystem,
               std::string fileName, TZrvEncryption& encryption, int level);

  // --- Reading. `first` is a memo address as stored in a record; 0 is the
  // empty text. Inconsistent content raises kZrvErrMemoDamaged, page-level failures kZrvErrRead.

  // The number of characters ReadValue gives.
  int64_t ValueLength(int32_t first, TZrvMemoLineBreaks breaks = mlbCrLf);
  std::string ReadValue(int32_t first, TZrvMemoLineBreaks breaks = mlbCrLf);
  // The same into `text`, whose storage is reused.
  void ReadValue(int32_t first, std::string& text, TZrvMemoLineBreaks breaks = mlbCrLf);
  // Hands the whole text to `sink` in pieces.
  void ReadValue(int32_t first, const TZrvTextSink& sink, TZrvMemoLineBreaks breaks = mlbCrLf);
  // Copies the characters [start, start + buffer.size()) of the text, as far
  // as it reaches, to `buffer`; returns the number copied. Walks the chain
  // only as far as needed. Requires start >= 0.
  size_t ReadRange(int32_t first, int64_t start, std::span<char> buffer,
                   TZrvMemoLineBreaks breaks = mlbCrLf);

  // --- Writing. Stores `text` (Windows-1252) completely, then releases the
  // chain `old` (0: none) and rewrites the header; returns the new address
  // (0 for an empty text). A caller that must switch its record first passes
  // old = 0 and calls FreeChain(old) afterwards. Errors: 112 for a damaged
  // file or an old chain that cannot be followed (nothing is written then),
  // 156 when the file is full, 115 for a read-only file, 33 for page-level
  // failures. After any error the old text is intact and the blocks the new
  // text had taken are free again.
  int32_t WriteValue(int32_t old, std::string_view text);

  void FreeChain(int32_t first) override;

  // Reads the link and the terminator flag of every block (page-level
  // failures raise 2).
  TZrvMemoBlockTable LoadBlockTable();
  // Walks the free chain and every chain (a chain starts at a block no other
  // block links to) and returns one of the kZrvMemoCheck results; the first
  // finding wins.
  int32_t CheckFile() override;

private:
  // Follows the chain of `first` and hands each payload's text bytes (before
  // any terminator) to `take`, which returns false to stop early. Returns the
  // last block visited. With `toEnd` (releasing) the chain's last block must
  // also end it by its link.
  template <class Take> uint32_t Walk(int32_t first, Take&& take, bool toEnd = false);
  // Reads the text back into `out`, which returns false to stop early.
  template <class Out> void Produce(int32_t first, TZrvMemoLineBreaks breaks, Out&& out);
  uint32_t WriteChain(std::string_view text);
};

} // namespace zarvo
