/*
 * Tests the block-chained memo file, where each text is stored as a chain of 256-byte blocks
 * behind a header block and a write returns the number of the chain's first block. The MemoFile
 * fixture creates or opens files on an in-memory file system. Its StoredText helper walks the raw
 * bytes to check what a write laid out. DamagedMemoFile builds one known file, then patches copies
 * of its bytes, so tests can check that reads, writes, releases and CheckFile report damage as an
 * error instead of looping or touching other chains. A last test uses the OS file system to reach
 * the block-number limit.
 */
#include "engine/blob/ZrvMemoFile.h"

#include "tests/engine/blob/BlockFileTestSupport.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/MemoryFileSystem.h"
#include "tests/support/TestPaths.h"
#include "util/qvOSFileSystem.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zarvo::test {
namespace {

// Block size the tests assume: a 4-byte link followed by 252 payload bytes, so 252 characters fill
// exactly one block.
constexpr size_t kBs = 256;

// Printable text with line breaks, different for every seed.
std::string TestText(size_t length, uint32_t seed) {
  const std::vector<uint8_t> bytes = TestBytes(length, seed);
  std::string text(length, ' ');
  // Each byte that is a multiple of 41 becomes a CR, and the rest map onto the 95 characters from
  // space to tilde. The text therefore never holds a NUL, LF or Ctrl-Z, which would change how it
  // is stored.
  for (size_t i = 0; i < length; ++i)
    text[i] = bytes[i] % 41 == 0 ? '\r' : char(' ' + bytes[i] % 95);
  return text;
}

// Turns stored text into what ReadValue returns by default: every CR gains an LF, so "a\rb"
// becomes "a\r\nb".
std::string WithCrLf(const std::string& stored) {
  std::string text;
  for (const char c : stored) {
    text.push_back(c);
    if (c == '\r') text.push_back('\n');
  }
  return text;
}

class MemoFile : public ::testing::Test {
protected:
  // Makes and creates a new file through the fixture's shared page manager and file system; level
  // 1 converts characters on write, as LevelOneStoresCodePage850 shows, while the default level 4
  // stores them as given.
  std::unique_ptr<TZrvMemoFile> Create(TZrvEncryption& encryption, int level = 4,
                                       const std::string& name = "t.mmo") {
    auto file = std::make_unique<TZrvMemoFile>(FManager, 1, FFs, name, encryption, level);
    file->CreateBlockFile();
    return file;
  }
  // Opens an existing file always without encryption, so only plain files can be reopened with
  // this helper.
  std::unique_ptr<TZrvMemoFile> Open(const std::string& name, int level = 4) {
    auto file = std::make_unique<TZrvMemoFile>(FManager, 1, FFs, name, FPlain, level);
    file->OpenBlockFile(true, false);
    return file;
  }
  // The stored payload of the chain starting at `address` (plain files only),
  // up to its terminator.
  std::string StoredText(TZrvMemoFile& file, int32_t address) {
    // Flushing first puts pending block writes into the in-memory file, so the raw bytes read next
    // are current.
    file.FlushBlockFile();
    const std::vector<uint8_t> bytes = FFs.Contents(file.FileName());
    std::string text;
    // Payload starts at offset 4 of each block, and a zero byte ends the text; a block without one
    // continues at the link in its first four bytes. The last block's link is never followed
    // because its terminator returns first.
    for (size_t block = size_t(address);;) {
      for (size_t i = 4; i < kBs; ++i) {
        const uint8_t c = bytes.at(block * kBs + i);
        if (c == 0) return text;
        text.push_back(char(c));
      }
      block = size_t(GetLE(bytes, block * kBs));
    }
  }

  TqvMemoryFileSystem FFs;
  // Shared by every file a test makes, including the second reader in ResetRefreshAndDiscard.
  TZrvPageManager FManager;
  TZrvNoEncryption FPlain;
};

// A 252-character text fills block 1's payload with no room for a terminator, so a whole block 2
// is taken just for the zero byte, and the next text starts at block 3. The header holds the free
// head, the block count and the block size.
TEST_F(MemoFile, StoresBlocksAsLaidOut) {
  auto file = Create(FPlain);
  const std::string full(252, 'x'); // fills one payload exactly
  EXPECT_EQ(file->WriteValue(0, full), 1);
  EXPECT_EQ(file->WriteValue(0, "ab"), 3);
  file->CloseBlockFile();

  std::vector<uint8_t> expected(4 * kBs, 0);
  PutLE(expected, 0, 4); // free head
  PutLE(expected, 4, 3); // block count
  PutLE(expected, 8, 256);
  PutLE(expected, kBs, 2); // block 1: link, 252 text bytes, no terminator
  std::fill(expected.begin() + kBs + 4, expected.begin() + 2 * kBs, 'x');
  PutLE(expected, 2 * kBs, -1); // block 2 holds only the terminator
  PutLE(expected, 3 * kBs, -1); // block 3: "ab", terminator
  expected[3 * kBs + 4] = 'a';
  expected[3 * kBs + 5] = 'b';
  const std::vector<uint8_t> stored = FFs.Contents("t.mmo");
  ASSERT_GE(stored.size(), expected.size());
  // Only the first four blocks are compared, since the file may be larger than the blocks in use.
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + std::ptrdiff_t(expected.size())),
            expected);

  auto reopened = Open("t.mmo");
  // The extra terminator block adds nothing to the text, so the length stays 252.
  EXPECT_EQ(reopened->ReadValue(1), full);
  EXPECT_EQ(reopened->ValueLength(1), 252);
}

// CRLF, LF and CR are each stored as one CR, while LF followed by CR, or CR followed by CRLF,
// count as two breaks. Reading gives CRLF by default or one space per break with mlbBlank, and
// ValueLength counts characters in that same read form.
TEST_F(MemoFile, StoresEveryLineBreakAsOneCR) {
  struct Case {
    const char* Text;
    const char* Stored;
    const char* ReadCrLf;
    const char* ReadBlank;
  };
  const Case cases[] = {
      {"a\r\nb", "a\rb", "a\r\nb", "a b"},
      {"a\nb", "a\rb", "a\r\nb", "a b"},
      {"a\rb", "a\rb", "a\r\nb", "a b"},
      {"a\n\rb", "a\r\rb", "a\r\n\r\nb", "a  b"},
      {"a\r\r\nb", "a\r\rb", "a\r\n\r\nb", "a  b"},
      {"\n", "\r", "\r\n", " "},
      {"x\r\ny\nz\rw\r\n", "x\ry\rz\rw\r", "x\r\ny\r\nz\r\nw\r\n", "x y z w "},
  };
  auto file = Create(FPlain);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(std::string(c.Text)));
    // Each case writes a new chain in the same file, so earlier cases stay in place.
    const int32_t address = file->WriteValue(0, c.Text);
    EXPECT_EQ(StoredText(*file, address), c.Stored);
    EXPECT_EQ(file->ReadValue(address), c.ReadCrLf);
    EXPECT_EQ(file->ReadValue(address, mlbBlank), c.ReadBlank);
    EXPECT_EQ(file->ValueLength(address), int64_t(strlen(c.ReadCrLf)));
    EXPECT_EQ(file->ValueLength(address, mlbBlank), int64_t(strlen(c.ReadBlank)));
  }

  // A stored LF (written by something else) reads as a blank.
  const int32_t address = file->WriteValue(0, "a-b");
  file->CloseBlockFile();
  std::vector<uint8_t> stored = FFs.Contents("t.mmo");
  // Offset 5 is the second payload byte, the '-' of "a-b", replaced by a raw LF after the file is
  // closed.
  stored[size_t(address) * kBs + 5] = '\n';
  FFs.SetContents("t.mmo", stored);
  EXPECT_EQ(Open("t.mmo")->ReadValue(address), "a b");
}

// Level 1 changes the stored bytes but reads back the original text, while level 4 stores the
// bytes unchanged.
TEST_F(MemoFile, LevelOneStoresCodePage850) {
  const std::string text = "Gr\xFC\xDF"
                           "e \xC4\xD6\xDC"; // Windows-1252
  auto level1 = Create(FPlain, 1, "one.mmo");
  auto level4 = Create(FPlain, 4, "four.mmo");
  const int32_t a1 = level1->WriteValue(0, text);
  const int32_t a4 = level4->WriteValue(0, text);
  EXPECT_EQ(StoredText(*level1, a1), "Gr\x81\xE1"
                                     "e \x8E\x99\x9A");
  EXPECT_EQ(StoredText(*level4, a4), text);
  EXPECT_EQ(level1->ReadValue(a1), text);
  EXPECT_EQ(level4->ReadValue(a4), text);
}

TEST_F(MemoFile, RoundTripsUnderEveryCipher) {
  // Lengths around the 252-byte payload: one short, exact, one over, two exact blocks, and a long
  // chain.
  const size_t lengths[] = {1, 251, 252, 253, 504, 100000};
  for (const TCipher cipher : kAllCiphers) {
    SCOPED_TRACE(CipherName(cipher));
    const auto encryption = MakeCipher(cipher);
    const std::string name = std::string(CipherName(cipher)) + ".mmo";
    // Level 5 with the cipher under test; the same object is closed and reopened before the texts
    // are read back.
    auto file = Create(*encryption, 5, name);
    std::vector<int32_t> addresses;
    for (const size_t length : lengths)
      addresses.push_back(file->WriteValue(0, TestText(length, uint32_t(length))));
    file->CloseBlockFile();
    file->OpenBlockFile(true, false);
    for (size_t i = 0; i < std::size(lengths); ++i) {
      const std::string expected = WithCrLf(TestText(lengths[i], uint32_t(lengths[i])));
      EXPECT_EQ(file->ReadValue(addresses[i]), expected);
      EXPECT_EQ(file->ValueLength(addresses[i]), int64_t(expected.size()));
      std::string streamed;
      // The callback form must deliver the text in pieces that join up to exactly the whole read
      // form.
      file->ReadValue(addresses[i],
                      [&](const char* text, size_t count) { streamed.append(text, count); });
      EXPECT_EQ(streamed, expected);
    }
  }
}

// Start and count are in read form, where each stored CR is two characters. In "ab\r\ncd" position
// 3 is the LF, so a range can begin inside a line break. Ranges past the end are clipped, and a
// start of 6 or more yields nothing.
TEST_F(MemoFile, ReadsRangesOfCharacters) {
  auto file = Create(FPlain);
  const int32_t small = file->WriteValue(0, "ab\r\ncd");
  struct Case {
    int64_t Start;
    size_t Count;
    const char* Expected;
  };
  const Case cases[] = {
      {0, 100, "ab\r\ncd"}, {2, 2, "\r\n"}, {3, 2, "\nc"}, {5, 9, "d"}, {6, 4, ""}, {99, 1, ""},
  };
  for (const Case& c : cases) {
    std::string buffer(c.Count, '?');
    // ReadRange returns how many characters it placed; the rest of the buffer keeps its '?' fill.
    const size_t got = file->ReadRange(small, c.Start, buffer);
    EXPECT_EQ(buffer.substr(0, got), c.Expected) << c.Start;
  }
  EXPECT_EQ(file->ReadValue(small, mlbBlank), "ab cd");

  // Across the end of a block, without reading the rest of the chain.
  const std::string text = TestText(2000, 7);
  const std::string expected = WithCrLf(text);
  const int32_t big = file->WriteValue(0, text);
  std::string window(20, '?');
  ASSERT_EQ(file->ReadRange(big, 245, window), 20u);
  EXPECT_EQ(window, expected.substr(245, 20));
}

// A NUL or Ctrl-Z ends the text at write time. Text that starts with one, or is empty, stores
// nothing and gets address 0.
TEST_F(MemoFile, TextEndsAtItsFirstTerminator) {
  auto file = Create(FPlain);
  using namespace std::string_literals;
  EXPECT_EQ(file->ReadValue(file->WriteValue(0, "ab\0cd"s)), "ab");
  EXPECT_EQ(file->ReadValue(file->WriteValue(0, "ab\x1A"
                                                "cd")),
            "ab");
  EXPECT_EQ(file->WriteValue(0, "\0abc"s), 0);
  EXPECT_EQ(file->WriteValue(0, ""), 0);
  // Nothing after the terminator is stored, so releasing the chain releases
  // all of it.
  const int32_t address = file->WriteValue(0, "x\0"s + std::string(1000, 'y'));
  // The 1000 'y's after the NUL took no blocks: the chain is one block, the last one in the file.
  EXPECT_EQ(file->BlockCount(), uint32_t(address));
  file->FreeChain(address);
  EXPECT_EQ(file->CheckFile(), kZrvMemoCheckOk);
}

TEST_F(MemoFile, ReplacedTextsReuseReleasedBlocks) {
  auto file = Create(FPlain);
  int32_t address = 0;
  // Passing the previous address replaces that chain, so its blocks are released as the new text
  // is stored.
  for (uint32_t i = 0; i < 300; ++i)
    address = file->WriteValue(address, TestText(3000, i));
  EXPECT_EQ(file->ReadValue(address), WithCrLf(TestText(3000, 299)));
  // A 3000-character text needs 3000/252+1 = 12 blocks. A bound of two such chains over 300
  // rewrites only holds if released blocks are taken again.
  EXPECT_LE(file->BlockCount(), 2 * (3000 / 252 + 1));
  EXPECT_EQ(file->CheckFile(), kZrvMemoCheckOk);
}

// A file with text A in blocks 1..3, text C in blocks 4..5 and the released
// block 6 on the free chain.
class DamagedMemoFile : public MemoFile {
protected:
  // 600 'a's need 3 blocks (252 + 252 + 96). Writing and freeing "b" puts block 4 on the free
  // chain, so the 300 'c's take block 4 and then the new block 5. The second "b" takes block 6 and
  // frees it, leaving it as free head.
  void SetUp() override {
    auto file = Create(FPlain, 4, "base.mmo");
    ASSERT_EQ(file->WriteValue(0, std::string(600, 'a')), 1);
    file->FreeChain(file->WriteValue(0, "b"));
    ASSERT_EQ(file->WriteValue(0, std::string(300, 'c')), 4);
    file->FreeChain(file->WriteValue(0, "b"));
    ASSERT_EQ(file->FreeHead(), 6u);
    file->CloseBlockFile();
    FBase = FFs.Contents("base.mmo");
  }
  // Each case patches a fresh copy of the base bytes under another name, so cases never see each
  // other's damage.
  std::unique_ptr<TZrvMemoFile> Patched(const std::function<void(std::vector<uint8_t>&)>& patch) {
    std::vector<uint8_t> stored = FBase;
    patch(stored);
    FFs.SetContents("case.mmo", stored);
    return Open("case.mmo");
  }
  static void Link(std::vector<uint8_t>& stored, size_t block, int32_t link) {
    PutLE(stored, block * kBs, link);
  }
  // Removes the terminator of a block: the chain then continues at its link.
  static void Unterminate(std::vector<uint8_t>& stored, size_t block) {
    // Filling the whole payload with 'z' leaves no zero byte in it.
    std::fill(stored.begin() + std::ptrdiff_t(block * kBs + 4),
              stored.begin() + std::ptrdiff_t((block + 1) * kBs), 'z');
  }
  // Raw bytes of base.mmo once SetUp has closed it.
  std::vector<uint8_t> FBase;
};

// DamagedAfterOpen is true only for header values that opening can check, a free head past the
// file and a negative block count. Other damage is found only when a chain or the free chain is
// walked, and the action must then raise kZrvErrMemoDamaged instead of looping or reading outside
// the file.
TEST_F(DamagedMemoFile, ReportsDamageWithoutHanging) {
  using TPatch = std::function<void(std::vector<uint8_t>&)>;
  using TAction = std::function<void(TZrvMemoFile&)>;
  auto read = [](TZrvMemoFile& f) { f.ReadValue(1); };
  auto length = [](TZrvMemoFile& f) { f.ValueLength(1); };
  auto release = [](TZrvMemoFile& f) { f.FreeChain(1); };
  // 600 characters need three blocks, so the write walks the free chain from block 6 and follows
  // its patched link.
  auto write = [](TZrvMemoFile& f) { f.WriteValue(0, std::string(600, 'w')); };
  struct Case {
    const char* Name;
    TPatch Patch;
    TAction Action;
    bool DamagedAfterOpen;
  };
  // Block 3 linking back to block 1, to 2 or to itself makes chain A endless once its terminator
  // is gone.
  const Case cases[] = {
      {"loop without terminator", [](auto& s) { Unterminate(s, 3), Link(s, 3, 1); }, read, false},
      {"loop, measuring", [](auto& s) { Unterminate(s, 3), Link(s, 3, 2); }, length, false},
      {"loop, releasing", [](auto& s) { Unterminate(s, 3), Link(s, 3, 3); }, release, false},
      {"chain ends without terminator", [](auto& s) { Unterminate(s, 3); }, read, false},
      {"link beyond the block count", [](auto& s) { Link(s, 1, 7); }, read, false},
      {"link into the header", [](auto& s) { Link(s, 2, 0); }, length, false},
      {"address beyond the file", [](auto&) {}, [](TZrvMemoFile& f) { f.ReadValue(5000); }, false},
      {"address inside the header", [](auto&) {}, [](TZrvMemoFile& f) { f.ReadValue(0x70000000); },
       false},
      {"released chain twice", [](auto&) {}, [](TZrvMemoFile& f) { f.FreeChain(6); }, false},
      {"free link 0", [](auto& s) { Link(s, 6, 0); }, write, false},
      {"free link negative", [](auto& s) { Link(s, 6, -1); }, write, false},
      {"free chain loops", [](auto& s) { Link(s, 6, 6); }, write, false},
      {"free head beyond the file", [](auto& s) { PutLE(s, 0, 40000); }, write, true},
      {"negative block count", [](auto& s) { PutLE(s, 4, -1); }, write, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto file = Patched(c.Patch);
    EXPECT_EQ(file->IsDamaged(), c.DamagedAfterOpen);
    EXPECT_EQ(RaisedCode([&] { c.Action(*file); }), kZrvErrMemoDamaged);
  }
  // Once damage is found, writing is refused.
  auto file = Patched([](auto& s) { Link(s, 1, 7); });
  EXPECT_EQ(RaisedCode([&] { file->ReadValue(1); }), kZrvErrMemoDamaged);
  EXPECT_EQ(RaisedCode([&] { file->WriteValue(0, "x"); }), kZrvErrMemoDamaged);
  EXPECT_EQ(file->ReadValue(4), std::string(300, 'c'));
  file.reset();
  // An emptied file has no header, so opening it raises at once.
  EXPECT_EQ(RaisedCode([&] { Patched([](auto& s) { s.clear(); }); }), kZrvErrMemoDamaged);
}

TEST_F(DamagedMemoFile, CheckFindsEachKindOfDamage) {
  using TPatch = std::function<void(std::vector<uint8_t>&)>;
  // Block 5 ends chain C; linking it on to the free block 6 makes C share a block with the free
  // chain. Linking block 3 to 5 makes chains A and C share block 5.
  const std::pair<TPatch, int32_t> cases[] = {
      {[](auto&) {}, kZrvMemoCheckOk},
      {[](auto& s) { PutLE(s, 4, 40); }, kZrvMemoCheckWrongBlockCount},
      {[](auto& s) { Link(s, 6, 6); }, kZrvMemoCheckFreeChainBroken},
      {[](auto& s) { Link(s, 6, 0); }, kZrvMemoCheckFreeChainBroken},
      {[](auto& s) { Link(s, 1, 50); }, kZrvMemoCheckBadLink},
      {[](auto& s) { Unterminate(s, 3), Link(s, 3, 1); }, kZrvMemoCheckLoop},
      {[](auto& s) { Unterminate(s, 3), Link(s, 3, 2); }, kZrvMemoCheckLoop},
      {[](auto& s) { Unterminate(s, 5), Link(s, 5, 6); }, kZrvMemoCheckSharedBlock},
      {[](auto& s) { Unterminate(s, 3), Link(s, 3, 5); }, kZrvMemoCheckSharedBlock},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Patched(cases[i].first)->CheckFile(), cases[i].second);
  }
}

TEST_F(MemoFile, RefusesFreeChainsThatLoopOrRepeat) {
  auto file = Create(FPlain, 4, "loop.mmo");
  const int32_t x = file->WriteValue(0, std::string(4 * 252 + 10, 'x')); // blocks 1..5
  file->WriteValue(0, std::string(9 * 252 + 10, 'y'));                   // blocks 6..15
  file->FreeChain(x);
  // Once x is released, "a" and "b" take blocks 1 and 2 from the free chain. Releasing them in
  // turn pushes each back on its head, giving 2, 1, 3, 4, 5.
  const int32_t a = file->WriteValue(0, "a");
  const int32_t b = file->WriteValue(0, "b");
  file->FreeChain(a);
  file->FreeChain(b);
  // Releasing a chain that is on the free chain already.
  EXPECT_EQ(RaisedCode([&] { file->FreeChain(a); }), kZrvErrMemoDamaged);
  file->CloseBlockFile();

  // Free chain 2, 1, 3, 4, 5 and back to 3: a write of six blocks would take
  // block 3 twice.
  std::vector<uint8_t> stored = FFs.Contents("loop.mmo");
  // Block 5 now links back to 3. Opening does not notice; the six-block write that walks past
  // block 5 does, and it marks the file damaged.
  PutLE(stored, 5 * kBs, 3);
  FFs.SetContents("loop.mmo", stored);
  file = Open("loop.mmo");
  ASSERT_FALSE(file->IsDamaged());
  EXPECT_EQ(RaisedCode([&] { file->WriteValue(0, std::string(5 * 252 + 10, 'w')); }),
            kZrvErrMemoDamaged);
  EXPECT_TRUE(file->IsDamaged());
}

// 100*252 characters fill 100 payloads, and the terminator needs block 101. After big is released,
// replacing small's text fails partway. The old text must still read, the blocks taken must be
// back on the free chain with head 1, and a retry must reuse them.
TEST_F(MemoFile, FailedWriteKeepsTheOldText) {
  TqvFaultFileSystem faulty(FFs);
  TZrvMemoFile file(FManager, 1, faulty, "f.mmo", FPlain, 4);
  file.CreateBlockFile();
  const std::string kept(100, 'k');
  const int32_t big = file.WriteValue(0, std::string(100 * 252, 'b')); // blocks 1..101
  const int32_t small = file.WriteValue(0, kept);                      // block 102
  file.FreeChain(big);
  file.CloseBlockFile();
  // Reopening makes the next write read its blocks through the faulty file system, where FailRead
  // can hit.
  file.OpenBlockFile(true, false);
  // The first tile read brings in the old text's block; the second fails
  // after the write has taken the 31 released blocks of the first tile.
  faulty.FailRead(2);
  EXPECT_EQ(RaisedCode([&] { file.WriteValue(small, std::string(50 * 252, 'n')); }),
            kZrvErrMemoWrite);
  faulty.Disarm();
  EXPECT_EQ(file.ReadValue(small), kept);
  EXPECT_EQ(file.CheckFile(), kZrvMemoCheckOk);
  EXPECT_EQ(file.FreeHead(), uint32_t(big));
  const int32_t replaced = file.WriteValue(small, std::string(50 * 252, 'n'));
  EXPECT_EQ(replaced, big);
  // The 51 blocks of the new text fit inside the 101 released ones, so no block is added.
  EXPECT_EQ(file.BlockCount(), 102u);
  file.CloseBlockFile();
  file.OpenBlockFile(true, false);
  EXPECT_EQ(file.ReadValue(replaced), std::string(50 * 252, 'n'));
  EXPECT_EQ(file.CheckFile(), kZrvMemoCheckOk);
  file.CloseBlockFile();
}

// The writer and a reader with id 2 share one page manager. After the writer flushes,
// RefreshBlockFile brings the reader's header up to date, so it sees block count 2 and the new
// text.
TEST_F(MemoFile, ResetRefreshAndDiscard) {
  auto writer = Create(FPlain);
  const int32_t first = writer->WriteValue(0, "first");
  writer->FlushBlockFile();
  // A second session's view of the same file.
  TZrvMemoFile reader(FManager, 2, FFs, "t.mmo", FPlain, 4);
  reader.OpenBlockFile(false, false);
  EXPECT_EQ(reader.ReadValue(first), "first");
  const int32_t second = writer->WriteValue(0, "second");
  writer->FlushBlockFile();
  reader.RefreshBlockFile();
  EXPECT_EQ(reader.BlockCount(), 2u);
  EXPECT_EQ(reader.ReadValue(second), "second");

  // Unflushed changes dropped: the header goes back to what the file holds.
  writer->WriteValue(0, "third");
  // DiscardChanges restores the header as last flushed, so block 3 is free again for the same
  // write.
  writer->DiscardChanges();
  EXPECT_EQ(writer->BlockCount(), 2u);
  EXPECT_EQ(writer->WriteValue(0, "third"), 3);

  // ResetBlockFile empties the file: no blocks, free head 1 and 8192 bytes, and the next write
  // starts again at block 1.
  writer->ResetBlockFile();
  EXPECT_EQ(writer->BlockCount(), 0u);
  EXPECT_EQ(writer->FreeHead(), 1u);
  EXPECT_EQ(writer->FileSize(), 8192);
  EXPECT_EQ(writer->WriteValue(0, "again"), 1);
  reader.CloseBlockFile();
}

// Opening a file that does not exist raises kZrvErrMemoFileOpen and leaves the object closed.
TEST_F(MemoFile, OpeningAMissingFileFails) {
  TZrvMemoFile file(FManager, 1, FFs, "missing.mmo", FPlain, 4);
  EXPECT_EQ(RaisedCode([&] { file.OpenBlockFile(true, false); }), kZrvErrMemoFileOpen);
  EXPECT_FALSE(file.IsOpen());
}

// A file of 2^28 - 3 blocks (sparse on disk): block numbers run out.
TEST(MemoFileLimits, FullFileRefusesNewBlocks) {
  TempDir dir;
  TqvOSFileSystem fs(dir.Path());
  TZrvPageManager manager;
  TZrvNoEncryption plain;
  TZrvMemoFile file(manager, 1, fs, "full.mmo", plain, 4);
  file.CreateBlockFile();
  const int32_t kept = file.WriteValue(0, "kept");
  file.CloseBlockFile();

  // The header written below sets the block count to kCount and the free head to kCount+1, one
  // past the end. The next block taken is thus a new block kCount+1, and the one after it would
  // pass the limit.
  constexpr uint32_t kCount = kZrvMaxBlockNo - 2; // the last block this file may take is next
  // truncate extends the file to kCount+1 blocks without writing them.
  ASSERT_EQ(::truncate(dir.File("full.mmo").c_str(), int64_t(kCount + 1) * 256), 0);
  {
    TqvHandle handle = fs.FileOpen("full.mmo", omReadWrite);
    uint8_t header[8];
    const int32_t values[2] = {int32_t(kCount + 1), int32_t(kCount)};
    std::memcpy(header, values, sizeof header); // little-endian machine
    ASSERT_EQ(fs.FileWrite(handle, header, 8, 0), 8);
    fs.FileClose(handle);
  }
  file.OpenBlockFile(true, false);
  ASSERT_FALSE(file.IsDamaged());
  // 300 characters need two blocks: kCount+1 is taken, the second would exceed the limit, so the
  // write fails and puts kCount+1 back on the free chain.
  EXPECT_EQ(RaisedCode([&] { file.WriteValue(0, std::string(300, 'x')); }),
            kZrvErrLargeObjectFileFull);
  EXPECT_EQ(file.BlockCount(), kCount + 1); // the block taken is free again
  EXPECT_EQ(file.FreeHead(), kCount + 1);
  // A one-block text still fits in that block, after which nothing more fits, while earlier text
  // stays readable.
  EXPECT_EQ(file.WriteValue(0, "fits"), int32_t(kCount + 1));
  EXPECT_EQ(RaisedCode([&] { file.WriteValue(0, "full"); }), kZrvErrLargeObjectFileFull);
  EXPECT_EQ(file.ReadValue(kept), "kept");
  file.CloseBlockFile();
}

} // namespace
} // namespace zarvo::test
