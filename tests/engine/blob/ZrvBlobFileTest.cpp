/*
 * Exercises the block-chained blob file on an in-memory file system, and with a fault-injecting
 * wrapper for read failures. A file is created with a block size and an encryption object, then
 * values are written, read back, reopened and patched byte by byte. Block 0 is a header holding
 * the free-chain head, block count and block size. Each value is a chain of blocks whose first
 * block carries a link and the total length, and whose later blocks carry only a link. Damage must
 * raise kZrvErrBlobDamaged, and a failed write must leave the old value intact.
 */
#include "engine/blob/ZrvBlobFile.h"

#include "tests/engine/blob/BlockFileTestSupport.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/MemoryFileSystem.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace zarvo::test {
namespace {

// The fixture owns the file system, page manager and plain cipher that every TZrvBlobFile here
// borrows, so files must not outlive the fixture.
class BlobFile : public ::testing::Test {
protected:
  std::unique_ptr<TZrvBlobFile> NewFile(TZrvEncryption& encryption,
                                        const std::string& name = "t.blb") {
    // Every file is opened with page manager id 1 and last argument 4, whatever the test.
    return std::make_unique<TZrvBlobFile>(FManager, 1, FFs, name, encryption, 4);
  }
  std::unique_ptr<TZrvBlobFile> Create(int32_t blockSize, TZrvEncryption& encryption,
                                       const std::string& name = "t.blb") {
    auto file = NewFile(encryption, name);
    file->SetBlockSize(blockSize);
    file->CreateBlockFile();
    return file;
  }
  // Closing and opening again forces the next reads to come from the stored bytes.
  static void Reopen(TZrvBlobFile& file) {
    file.CloseBlockFile();
    file.OpenBlockFile(true, false);
  }
  // Blocks of a value of `length` bytes.
  static uint32_t Blocks(size_t length, int32_t blockSize) {
    // A first block loses 8 bytes to link and length and a later one 4 bytes to link. With 1200
    // bytes and blocks of 512, 504 fit in the first block and (696 + 507) / 508 = 2 more blocks
    // follow, giving 3.
    const size_t first = size_t(blockSize) - 8;
    const size_t next = size_t(blockSize) - 4;
    return length <= first ? 1 : uint32_t(1 + (length - first + next - 1) / next);
  }

  TqvMemoryFileSystem FFs;
  TZrvPageManager FManager;
  TZrvNoEncryption FPlain;
};

TEST_F(BlobFile, StoresBlocksAsLaidOut) {
  for (const int32_t bs : {512, 1024}) {
    SCOPED_TRACE(bs);
    const std::string name = "golden" + std::to_string(bs) + ".blb";
    // Fills the first block, one whole following block and one byte of a third.
    const size_t length = size_t(bs - 8) + size_t(bs - 4) + 1;
    const std::vector<uint8_t> value = TestBytes(length, uint32_t(bs));
    auto file = Create(bs, FPlain, name);
    EXPECT_EQ(file->WriteValue(0, value), 1);
    file->CloseBlockFile();

    // Four blocks: header block 0 and the three blocks of the value, with all unused bytes zero.
    std::vector<uint8_t> expected(size_t(4 * bs), 0);
    PutLE(expected, 0, 4); // free head: block count + 1
    PutLE(expected, 4, 3); // block count
    PutLE(expected, 8, bs);
    const size_t b1 = size_t(bs), b2 = 2 * size_t(bs), b3 = 3 * size_t(bs);
    PutLE(expected, b1, 2); // link
    PutLE(expected, b1 + 4, int32_t(length));
    std::copy(value.begin(), value.begin() + (bs - 8), expected.begin() + std::ptrdiff_t(b1 + 8));
    PutLE(expected, b2, 3);
    std::copy(value.begin() + (bs - 8), value.begin() + (bs - 8) + (bs - 4),
              expected.begin() + std::ptrdiff_t(b2 + 4));
    PutLE(expected, b3, -1);
    expected[b3 + 4] = value.back();

    // The stored file may be longer than the image; only its first four blocks are compared.
    const std::vector<uint8_t> stored = FFs.Contents(name);
    ASSERT_GE(stored.size(), expected.size());
    EXPECT_EQ(
        std::vector<uint8_t>(stored.begin(), stored.begin() + std::ptrdiff_t(expected.size())),
        expected);
  }
}

// The lengths fill a first block exactly (b - 8), spill one byte over (b - 7), fill two blocks,
// spill one byte into a third, and span many blocks (70000).
TEST_F(BlobFile, RoundTripsUnderEveryCipher) {
  for (const TCipher cipher : kAllCiphers) {
    for (const int32_t bs : {512, 16384}) {
      SCOPED_TRACE(testing::Message() << CipherName(cipher) << " " << bs);
      const size_t b = size_t(bs);
      const size_t lengths[] = {1,    2, b - 8, b - 7, (b - 8) + (b - 4), (b - 8) + (b - 4) + 1,
                                70000};
      const auto encryption = MakeCipher(cipher);
      const std::string name = std::string(CipherName(cipher)) + std::to_string(bs) + ".blb";
      auto file = Create(bs, *encryption, name);
      std::vector<int32_t> addresses;
      for (const size_t length : lengths)
        addresses.push_back(file->WriteValue(0, TestBytes(length, uint32_t(length))));
      Reopen(*file);
      EXPECT_EQ(file->BlockSize(), bs);
      for (size_t i = 0; i < std::size(lengths); ++i) {
        const std::vector<uint8_t> value = TestBytes(lengths[i], uint32_t(lengths[i]));
        EXPECT_EQ(file->ValueLength(addresses[i]), int32_t(lengths[i]));
        EXPECT_EQ(file->ReadValue(addresses[i]), value);
        // A window across the end of the first block.
        std::vector<uint8_t> window(10);
        // For blocks of 512 the window starts at byte 500, four bytes before the first block's 504
        // data bytes end. The expected count is clamped to 0..10, so a 1-byte value reads 0 bytes.
        const int64_t from = std::max<int64_t>(0, int64_t(b) - 12);
        const size_t got = file->ReadRange(addresses[i], from, window);
        const size_t expect = size_t(std::clamp<int64_t>(int64_t(lengths[i]) - from, 0, 10));
        ASSERT_EQ(got, expect);
        EXPECT_TRUE(
            std::equal(window.begin(), window.begin() + std::ptrdiff_t(got), value.begin() + from));
      }
      // Offset b + 4 is the length field of block 1, which holds the 1-byte value written first.
      if (cipher != TCipher::None) {
        // Data blocks are stored encrypted, the header in plain.
        file->CloseBlockFile();
        const std::vector<uint8_t> stored = FFs.Contents(name);
        EXPECT_EQ(GetLE(stored, 8), bs);
        EXPECT_NE(GetLE(stored, b + 4), 1) << "the length of the 1-byte value is not plain";
      }
    }
  }
}

// 50 << 20 is 52428800 bytes, written and read through callbacks instead of one buffer.
TEST_F(BlobFile, StreamsFiftyMegabytesThroughOneBlock) {
  constexpr int64_t kLength = 50 << 20;
  auto file = Create(512, FPlain);
  // The source and the sink see the value through the file's one block buffer.
  auto byteAt = [](int64_t i) { return uint8_t((i * 131) ^ (i >> 9)); };
  int64_t produced = 0;
  size_t largestPiece = 0;
  const int32_t address = file->WriteValue(0, kLength, [&](uint8_t* buffer, size_t count) {
    largestPiece = std::max(largestPiece, count);
    for (size_t i = 0; i < count; ++i)
      buffer[i] = byteAt(produced++);
  });
  // No piece may exceed one block's payload, 512 - 4 = 508 bytes.
  EXPECT_EQ(largestPiece, 508u);
  EXPECT_EQ(file->ValueLength(address), kLength);
  file->FlushBlockFile();

  int64_t consumed = 0;
  int64_t wrong = 0;
  file->ReadValue(address, [&](const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i)
      wrong += data[i] != byteAt(consumed++);
  });
  EXPECT_EQ(consumed, kLength);
  EXPECT_EQ(wrong, 0);

  std::vector<uint8_t> tail(100);
  // Asking for 100 bytes 60 bytes before the end returns only the 60 that exist.
  ASSERT_EQ(file->ReadRange(address, kLength - 60, tail), 60u);
  for (int64_t i = 0; i < 60; ++i)
    EXPECT_EQ(tail[size_t(i)], byteAt(kLength - 60 + i));
}

// BlobTypeWord reads the first two bytes little-endian ('B' 0x42, 'M' 0x4D gives 0x4D42), and
// gives 0 for address 0 or a value shorter than two bytes.
TEST_F(BlobFile, EmptyValuesAndTypeWords) {
  auto file = Create(512, FPlain);
  const int32_t one = file->WriteValue(0, std::vector<uint8_t>{0x42});
  const int32_t bitmap = file->WriteValue(0, std::vector<uint8_t>{'B', 'M', 7});
  EXPECT_EQ(file->BlobTypeWord(0), 0);
  EXPECT_EQ(file->BlobTypeWord(one), 0);
  EXPECT_EQ(file->BlobTypeWord(bitmap), 0x4D42);
  EXPECT_EQ(file->ValueLength(0), 0);
  EXPECT_TRUE(file->ReadValue(0).empty());

  // An empty value is not stored, but the old one is still released.
  EXPECT_EQ(file->WriteValue(bitmap, std::vector<uint8_t>{}), 0);
  // The released chain of `bitmap` becomes the head of the free chain.
  EXPECT_EQ(file->FreeHead(), uint32_t(bitmap));
}

// The text includes a surrogate pair and an embedded zero unit, which must survive, and 400 euro
// signs spread it over several blocks.
TEST_F(BlobFile, WideMemoIsStoredAsUtf16Bytes) {
  auto file = Create(512, FPlain);
  std::u16string text = u"Gr\u00FC\u00DFe \U0001F600 ";
  text.push_back(u'\0');
  text += u"end";
  text += std::u16string(400, u'\u20AC'); // several blocks
  const int32_t address = file->WriteWide(0, text);
  EXPECT_EQ(file->ValueLength(address), int32_t(text.size() * 2));
  EXPECT_EQ(file->ReadWide(address), text);
  std::vector<uint8_t> firstBytes(4);
  file->ReadRange(address, 0, firstBytes);
  EXPECT_EQ(firstBytes, (std::vector<uint8_t>{'G', 0, 'r', 0}));

  // An odd stored length: the last byte is no code unit.
  const int32_t odd = file->WriteValue(0, std::vector<uint8_t>{'A', 0, 'B'});
  EXPECT_EQ(file->ReadWide(odd), u"A");
}

// The replacement is written first and the old chain then released. So `a` holds blocks 1..3 and
// `b` takes 4..6, which leaves 1 free, and `c` then takes 1 again.
TEST_F(BlobFile, ReplacedValuesReuseReleasedBlocks) {
  auto file = Create(512, FPlain);
  const std::vector<uint8_t> value = TestBytes(1200, 1); // 3 blocks
  const int32_t a = file->WriteValue(0, value);
  EXPECT_EQ(a, 1);
  // The replacement is written before the old chain is released, so values
  // of one size alternate between two chains.
  const int32_t b = file->WriteValue(a, TestBytes(1200, 2));
  EXPECT_EQ(b, 4);
  EXPECT_EQ(file->FreeHead(), 1u);
  const int32_t c = file->WriteValue(b, TestBytes(1200, 3));
  EXPECT_EQ(c, 1);
  EXPECT_EQ(file->BlockCount(), 6u);
  file->FreeChain(c);
  EXPECT_EQ(file->WriteValue(0, value), 1);

  int32_t address = 0;
  size_t largest = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    const size_t length = 100 + (i * 7919) % 5000;
    largest = std::max(largest, length);
    address = file->WriteValue(address, TestBytes(length, i));
  }
  EXPECT_EQ(file->ReadValue(address), TestBytes(100 + (299 * 7919) % 5000, 299));
  // The 3 blocks of the value kept at address 1 plus two alternating chains bound the file size,
  // however many replacements happen.
  EXPECT_LE(file->BlockCount(), 3 + 2 * Blocks(largest, 512));
  Reopen(*file);
  EXPECT_EQ(file->ReadValue(address), TestBytes(100 + (299 * 7919) % 5000, 299));
}

// Code 49 is the refusal for 8, -512, 1000, 12288, 131072 and for 65536 with the fast cipher.
// Sizes such as 16, 512, 24576 and 65536 pass, and the fast cipher takes 32768.
TEST_F(BlobFile, RefusesBlockSizesItCannotStore) {
  struct Case {
    int32_t Size;
    TCipher Cipher;
    int Code; // 0: accepted
  };
  const Case cases[] = {
      {512, TCipher::None, 0},    {16, TCipher::None, 0},      {24576, TCipher::None, 0},
      {65536, TCipher::None, 0},  {32768, TCipher::Fast, 0},   {65536, TCipher::Aes, 0},
      {8, TCipher::None, 49},     {-512, TCipher::None, 49},   {1000, TCipher::None, 49},
      {12288, TCipher::None, 49}, {131072, TCipher::None, 49}, {65536, TCipher::Fast, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size << " " << CipherName(c.Cipher));
    const auto encryption = MakeCipher(c.Cipher);
    auto file = NewFile(*encryption);
    EXPECT_EQ(RaisedCode([&] { file->SetBlockSize(c.Size); }), c.Code);
  }
  // Choosing the fast cipher after a block size it cannot encrypt.
  const auto fast = MakeCipher(TCipher::Fast);
  auto file = NewFile(FPlain);
  file->SetBlockSize(65536);
  EXPECT_EQ(RaisedCode([&] { file->SetEncryption(*fast); }), 49);
  // 0 chooses 4096, as a stored 0 does.
  file->SetBlockSize(0);
  // Asking for block size 0 gives 4096.
  EXPECT_EQ(file->BlockSize(), 4096);
}

// A header block size of 0 opens as 4096 without marking the file damaged.
TEST_F(BlobFile, StoredBlockSizeZeroMeans4096) {
  auto file = Create(4096, FPlain);
  const std::vector<uint8_t> value = TestBytes(9000, 5);
  const int32_t address = file->WriteValue(0, value);
  file->CloseBlockFile();
  std::vector<uint8_t> stored = FFs.Contents("t.blb");
  PutLE(stored, 8, 0);
  FFs.SetContents("t.blb", stored);
  auto reopened = NewFile(FPlain);
  reopened->OpenBlockFile(false, false);
  EXPECT_EQ(reopened->BlockSize(), 4096);
  EXPECT_FALSE(reopened->IsDamaged());
  EXPECT_EQ(reopened->ReadValue(address), value);
}

// A file with value A in blocks 1..3 and a released block 4 on the free
// chain, damaged in one place; each case must give error 113, never a hang,
// crash or read outside the file.
TEST_F(BlobFile, ReportsDamagedFiles) {
  // In the base file, value A is 1200 bytes in blocks 1..3, and the 10-byte value written to block
  // 4 is released at once, so the free head is 4.
  constexpr int32_t bs = 512;
  std::vector<uint8_t> base;
  {
    auto file = Create(bs, FPlain, "base.blb");
    ASSERT_EQ(file->WriteValue(0, TestBytes(1200, 9)), 1);
    file->FreeChain(file->WriteValue(0, TestBytes(10, 9)));
    ASSERT_EQ(file->FreeHead(), 4u);
    file->CloseBlockFile();
    base = FFs.Contents("base.blb");
  }
  const size_t b1 = bs, b2 = 2 * bs, b4 = 4 * bs;
  using TPatch = std::function<void(std::vector<uint8_t>&)>;
  using TAction = std::function<void(TZrvBlobFile&)>;
  auto read = [](TZrvBlobFile& f) { f.ReadValue(1); };
  auto write = [](TZrvBlobFile& f) { f.WriteValue(0, TestBytes(2000, 1)); };
  struct Case {
    const char* Name;
    TPatch Patch;
    TAction Action;
    bool DamagedAfterOpen;
  };
  // Each case patches one field of the base file, or none, and runs an action that must raise
  // kZrvErrBlobDamaged. Broken value chains and lengths surface on read, broken free links surface
  // on write, and bad addresses or a second release of block 4 surface directly.
  const Case cases[] = {
      {"chain loops back", [&](auto& s) { PutLE(s, b2, 1); }, read, false},
      {"chain links to itself", [&](auto& s) { PutLE(s, b1, 1); }, read, false},
      {"chain ends early", [&](auto& s) { PutLE(s, b2, -1); }, read, false},
      {"chain runs on", [&](auto& s) { PutLE(s, 3 * bs, 4); }, read, false},
      {"length beyond the file", [&](auto& s) { PutLE(s, b1 + 4, 1 << 30); },
       [](TZrvBlobFile& f) { f.ValueLength(1); }, false},
      {"negative length", [&](auto& s) { PutLE(s, b1 + 4, -2); }, read, false},
      {"link beyond the block count", [&](auto& s) { PutLE(s, b1, 99); }, read, false},
      {"address beyond the file", [](auto&) {}, [](TZrvBlobFile& f) { f.ReadValue(1000); }, false},
      {"address inside the header", [](auto&) {}, [](TZrvBlobFile& f) { f.ReadValue(0x10000000); },
       false},
      {"address of the chain end", [](auto&) {}, [](TZrvBlobFile& f) { f.ReadValue(-1); }, false},
      {"released chain twice", [](auto&) {}, [](TZrvBlobFile& f) { f.FreeChain(4); }, false},
      {"free link 0", [&](auto& s) { PutLE(s, b4, 0); }, write, false},
      {"free link negative", [&](auto& s) { PutLE(s, b4, -7); }, write, false},
      {"free link beyond the file", [&](auto& s) { PutLE(s, b4, 77); }, write, false},
      {"free chain loops", [&](auto& s) { PutLE(s, b4, 4); }, write, false},
      {"free head beyond the file", [](auto& s) { PutLE(s, 0, 100000); }, write, true},
      {"negative block count", [](auto& s) { PutLE(s, 4, -3); }, write, true},
      {"free head 0", [](auto& s) { PutLE(s, 0, 0); }, write, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> stored = base;
    c.Patch(stored);
    FFs.SetContents("case.blb", stored);
    auto file = NewFile(FPlain, "case.blb");
    file->OpenBlockFile(true, false);
    // Only a bad free head or block count is caught while opening; the other damage shows up only
    // when the action touches it.
    EXPECT_EQ(file->IsDamaged(), c.DamagedAfterOpen);
    EXPECT_EQ(RaisedCode([&] { c.Action(*file); }), kZrvErrBlobDamaged);
    file->CloseBlockFile();
  }

  // Headers that leave no usable block size, or no header at all: opening fails.
  const std::pair<const char*, TPatch> unusable[] = {
      {"block size below the minimum", [](auto& s) { PutLE(s, 8, 8); }},
      {"block size the cache cannot map", [](auto& s) { PutLE(s, 8, 1000); }},
      {"block size above the maximum", [](auto& s) { PutLE(s, 8, 1 << 20); }},
      {"negative block size", [](auto& s) { PutLE(s, 8, -512); }},
      {"empty file", [](auto& s) { s.clear(); }},
  };
  // With no usable block size, or no header at all, opening raises and the file stays closed.
  for (const auto& [name, patch] : unusable) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> stored = base;
    patch(stored);
    FFs.SetContents("case.blb", stored);
    auto file = NewFile(FPlain, "case.blb");
    EXPECT_EQ(RaisedCode([&] { file->OpenBlockFile(true, false); }), kZrvErrBlobDamaged);
    EXPECT_FALSE(file->IsOpen());
  }
}

TEST_F(BlobFile, DamageStopsWritesButNotSoundReads) {
  auto file = Create(512, FPlain);
  const std::vector<uint8_t> good = TestBytes(700, 1);
  const int32_t a = file->WriteValue(0, good);
  const int32_t b = file->WriteValue(0, TestBytes(700, 2));
  file->CloseBlockFile();
  std::vector<uint8_t> stored = FFs.Contents("t.blb");
  // `a` is 700 bytes in blocks 1..2, so `b` starts at block 3, and its first link is set to the
  // nonexistent block 77.
  PutLE(stored, 512 * size_t(b), 77); // b's chain leaves the file
  FFs.SetContents("t.blb", stored);
  file->OpenBlockFile(true, false);
  EXPECT_EQ(RaisedCode([&] { file->ReadValue(b); }), kZrvErrBlobDamaged);
  EXPECT_TRUE(file->IsDamaged());
  // After damage is detected, sound chains can still be read, but writing and releasing raise
  // until ResetBlockFile empties the file.
  EXPECT_EQ(file->ReadValue(a), good);
  EXPECT_EQ(RaisedCode([&] { file->WriteValue(0, good); }), kZrvErrBlobDamaged);
  EXPECT_EQ(RaisedCode([&] { file->FreeChain(a); }), kZrvErrBlobDamaged);
  // Emptying the file makes it usable again.
  file->ResetBlockFile();
  EXPECT_FALSE(file->IsDamaged());
  EXPECT_EQ(file->WriteValue(0, good), 1);
}

TEST_F(BlobFile, FailedWriteKeepsTheOldValue) {
  auto file = Create(512, FPlain);
  const std::vector<uint8_t> old = TestBytes(1500, 1); // 3 blocks
  // 1500 bytes need 504 + 508 + 488, that is blocks 1..3.
  const int32_t address = file->WriteValue(0, old);

  // The source fails on its third piece: two blocks were already written.
  int pieces = 0;
  EXPECT_THROW(file->WriteValue(address, 5000,
                                [&](uint8_t* buffer, size_t count) {
                                  if (++pieces == 3) throw std::runtime_error("source failed");
                                  std::fill(buffer, buffer + count, uint8_t(pieces));
                                }),
               std::runtime_error);
  EXPECT_EQ(file->ReadValue(address), old);
  // The two blocks written before the failure (4 and 5) remain counted but go back to the free
  // chain.
  EXPECT_EQ(file->BlockCount(), 5u);
  // The two blocks are free again and taken by the next value.
  const int32_t next = file->WriteValue(address, TestBytes(1500, 2));
  // The new 1500-byte value takes released blocks 4 and 5 plus a new block 6, and only then is the
  // old chain 1..3 released.
  EXPECT_EQ(next, 4);
  EXPECT_EQ(file->BlockCount(), 6u);
  Reopen(*file);
  EXPECT_EQ(file->ReadValue(next), TestBytes(1500, 2));
}

TEST_F(BlobFile, FailedReadDuringWriteKeepsTheOldValue) {
  TqvFaultFileSystem faulty(FFs);
  TZrvBlobFile file(FManager, 1, faulty, "f.blb", FPlain, 4);
  file.SetBlockSize(512);
  file.CreateBlockFile();
  const std::vector<uint8_t> kept = TestBytes(300, 1);
  // 20320 bytes need 504 bytes plus 39 full blocks and a remainder, so blocks 1..41; `small` then
  // takes block 42.
  const int32_t big = file.WriteValue(0, TestBytes(40 * 508, 2)); // blocks 1..41, three tiles
  const int32_t small = file.WriteValue(0, kept);
  // Releasing `big` puts blocks 1..41 on the free chain for the failing write to take.
  file.FreeChain(big);
  file.CloseBlockFile(); // the next open starts with an empty cache
  file.OpenBlockFile(true, false);
  // The second tile read fails: the first brings in the old value's block,
  // the second the released blocks after the first tile, when the write has
  // already taken the fifteen blocks of the first tile.
  faulty.FailRead(2);
  // The failed tile read surfaces as kZrvErrWrite, not as damage, and leaves both the old value
  // and the free chain usable.
  EXPECT_EQ(RaisedCode([&] { file.WriteValue(small, TestBytes(30 * 508, 3)); }), kZrvErrWrite);
  faulty.Disarm();
  EXPECT_FALSE(file.IsDamaged());
  EXPECT_EQ(file.ReadValue(small), kept);
  const int32_t replaced = file.WriteValue(small, TestBytes(30 * 508, 3));
  // The retried value takes the released blocks from block 1 on, so the file still counts 42
  // blocks.
  EXPECT_EQ(replaced, big);
  EXPECT_EQ(file.BlockCount(), 42u);
  file.CloseBlockFile();
  file.OpenBlockFile(true, false);
  EXPECT_EQ(file.ReadValue(replaced), TestBytes(30 * 508, 3));
  file.CloseBlockFile();
}

} // namespace
} // namespace zarvo::test
