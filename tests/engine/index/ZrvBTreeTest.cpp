/*
 * Tests TZrvBTree at several levels: exact file bytes after splits, merges and page reuse; edge
 * cases of small trees; limits on page size, key length and N; page size choice; exact and
 * estimated key positions; the free chain; the ascending-insert path; a full tree; damaged files;
 * and faults from the file system or the caller. Most tests build trees through TBTreeFiles on an
 * in-memory file system and drive them with Insert and Delete. They then compare the result with
 * hand-built bytes, with sorted key vectors or with the counts from CheckStructure. The damage
 * tests start from the bytes of SampleFile, change one field and load the result again through
 * SetContents.
 */
#include "engine/index/ZrvBTree.h"

#include "tests/engine/index/BTreeTestSupport.h"
#include "tests/support/FaultFileSystem.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

using ::testing::HasSubstr;

// ---------------------------------------------------------------------------
// Golden bytes: a tree of 256-byte pages and 100-byte keys holds two items a
// page (N = 1). Three keys split the root; deleting the smallest merges the
// leaves and empties the root, which takes its child's content and frees two
// pages; one more key splits again, reusing both freed pages.

constexpr int32_t kPage = 256;
// Items are 102 bytes in the old generation (2-byte reference) and 104 bytes from version 4 on
// (4-byte reference). (256 - 4) / 102 and (256 - 6) / 104 both give 2 items a page, so N = 1.
constexpr int32_t kGoldenKey = 100;

// Every byte of the key is `c`, so the golden keys sort as their letters do: 'A' before 'B' before
// 'C'.
TKey Letter(char c) {
  return TKey(kGoldenKey, uint8_t(c));
}

// Writes the low `width` bytes of `value`, lowest first. A negative value goes in as two's
// complement. For example, Put(f, 6, 256, 4) writes 00 01 00 00, and Put(f, x, -2, 4) writes FE FF
// FF FF.
void Put(std::vector<uint8_t>& file, size_t offset, int64_t value, int width) {
  for (int i = 0; i < width; ++i)
    file[offset + size_t(i)] = uint8_t(uint64_t(value) >> (8 * i));
}

// Undoes Put by reading from the highest byte down and shifting left. It does not sign-extend, so
// a 4-byte -4 reads back as 0xFFFFFFFC.
int64_t ReadLE(const std::vector<uint8_t>& file, size_t offset, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | file[offset + size_t(i)];
  return int64_t(value);
}

// One item of a hand-built page: the child page reference and the byte that fills its 100-byte
// key.
struct TItem {
  int64_t Child;
  char Key;
};

// A tree page as the layout table gives it: p0, count, then the items
// (reference, key), zeros after the last one.
void PutPage(std::vector<uint8_t>& file, bool wide, int pageNo, int64_t p0,
             std::initializer_list<TItem> items) {
  // Page 0 is the header, so tree page n starts at n * 256.
  const size_t at = size_t(pageNo) * kPage;
  // References are 4 bytes wide from version 4 on and 2 bytes before. The count is 2 bytes in
  // both, so the first item starts at 6 or at 4.
  const int ref = wide ? 4 : 2;
  Put(file, at, p0, ref);
  Put(file, at + size_t(ref), int64_t(items.size()), 2);
  size_t item = at + (wide ? 6 : 4);
  for (const TItem& i : items) {
    Put(file, item, i.Child, ref);
    std::fill_n(file.begin() + ptrdiff_t(item) + ref, kGoldenKey, uint8_t(i.Key));
    // Steps by the item size given in the header, 104 or 102. On a wide page 1, item 1 starts at
    // 262 and item 2 at 366.
    item += size_t(kGoldenKey + ref);
  }
}

// The header: height, page count and free chain head vary between snapshots.
std::vector<uint8_t> GoldenFile(uint16_t version, int height, int pageCount, int freeHead) {
  // The file holds the header page plus pageCount tree pages, all zero to start. Unused item space
  // and emptied pages therefore compare as zeros.
  std::vector<uint8_t> file(size_t(pageCount + 1) * kPage, 0);
  // Wide header layout: magic at 0, version at 4, page size at 6, key length at 10, item size at
  // 12, height at 14, page count at 16, N at 20, 2N at 22, free head at 24, user word at 28 and
  // the user area from 30. The damage tests below patch these same offsets. The version field is
  // fixed at 5, the only wide version the golden test runs. Height and free head are set as one
  // byte, which is enough for values under 256.
  if (version >= 4) {
    const uint8_t header[] = {0xAF,
                              0x37,
                              0xE5,
                              0x00, // magic
                              0x05,
                              0x00, // version
                              0x00,
                              0x01,
                              0x00,
                              0x00, // page size 256
                              0x64,
                              0x00, // key length 100
                              0x68,
                              0x00, // item size 104
                              uint8_t(height),
                              0x00, // height
                              uint8_t(pageCount),
                              0x00,
                              0x00,
                              0x00,
                              0x01,
                              0x00, // N
                              0x02,
                              0x00, // 2N
                              uint8_t(freeHead),
                              0x00,
                              0x00,
                              0x00,
                              0x34,
                              0x12, // user word
                              'I',
                              'D',
                              'X'}; // user area
    std::copy(std::begin(header), std::end(header), file.begin());
  } else {
    // The old header has no magic, no version, no user word and no free head field. Page size, key
    // length, item size, height, page count, N and 2N are 2 bytes each, and the user area follows
    // at offset 14.
    const uint8_t header[] = {0x00,
                              0x01, // page size 256
                              0x64,
                              0x00, // key length 100
                              0x66,
                              0x00, // item size 102
                              uint8_t(height),
                              0x00,
                              uint8_t(pageCount),
                              0x00,
                              0x01,
                              0x00, // N
                              0x02,
                              0x00, // 2N
                              'I',
                              'D',
                              'X'}; // user area
    std::copy(std::begin(header), std::end(header), file.begin());
    // The old generation keeps the free chain head in the last two bytes of the header page.
    Put(file, kPage - 2, freeHead, 2);
  }
  return file;
}

class BTreeGolden : public ::testing::TestWithParam<uint16_t> {};

TEST_P(BTreeGolden, FileBytesFollowTheLayout) {
  const uint16_t version = GetParam();
  const bool wide = version >= 4;
  // A tile size equal to the page size gives one page per tile.
  TBTreeFiles files(kPage);
  auto tree = files.NewTree(version);
  // The user word 0x1234 goes to bytes 28-29 of the wide header. The old header has nowhere to
  // keep it.
  ASSERT_EQ(tree->CreateTree("/g.ind", kPage, 0x1234, kGoldenKey), kZrvBTreeOk);
  ASSERT_EQ(tree->N(), 1);
  ASSERT_TRUE(tree->WriteUserData(0, "IDX", 3));
  for (char c : {'A', 'B', 'C'})
    ASSERT_EQ(tree->Insert(Letter(c).data()), btrDone);
  ASSERT_EQ(tree->Flush(), kZrvBTreeOk);
  // After A, B, C: root page 1 has p0 = 3 (the leaf holding A) and item (2, B) (the leaf holding
  // C). The height is 2, there are 3 pages and the free chain is empty.
  std::vector<uint8_t> expected = GoldenFile(version, 2, 3, 0);
  PutPage(expected, wide, 1, 3, {{2, 'B'}});
  PutPage(expected, wide, 2, 0, {{0, 'C'}});
  PutPage(expected, wide, 3, 0, {{0, 'A'}});
  // Equality covers every byte, including zero padding after the last item and any bytes past the
  // last page.
  EXPECT_EQ(files.FFs.Contents("/g.ind"), expected) << "after the first split";

  ASSERT_EQ(tree->Delete(Letter('A').data()), btrDone);
  ASSERT_EQ(tree->Flush(), kZrvBTreeOk);
  // Deleting A leaves its leaf under N = 1, so it merges with its sibling and the root's last item
  // goes. The root takes the merged content, so page 1 becomes a leaf with B and C and the height
  // drops to 1. Pages 2 and 3 are chained as free and the page count stays at 3.
  expected = GoldenFile(version, 1, 3, 3);
  PutPage(expected, wide, 1, 0, {{0, 'B'}, {0, 'C'}});
  PutPage(expected, wide, 2, 0, {});  // released, end of the chain
  // A released page holds the next free page negated in its p0 slot. The chain is therefore head
  // 3, then page 2, whose 0 ends it.
  PutPage(expected, wide, 3, -2, {}); // released, next is page 2
  EXPECT_EQ(files.FFs.Contents("/g.ind"), expected) << "after the merge";

  ASSERT_EQ(tree->Insert(Letter('D').data()), btrDone);
  ASSERT_EQ(tree->Flush(), kZrvBTreeOk);
  // D overfills page 1 (B, C, D), so C moves up into the root. Both new pages come from the chain,
  // so the page count stays at 3 and the free head returns to 0.
  expected = GoldenFile(version, 2, 3, 0);
  PutPage(expected, wide, 1, 2, {{3, 'C'}});
  PutPage(expected, wide, 2, 0, {{0, 'B'}});
  PutPage(expected, wide, 3, 0, {{0, 'D'}});
  EXPECT_EQ(files.FFs.Contents("/g.ind"), expected) << "after reusing the free pages";
  ASSERT_EQ(tree->Close(), kZrvBTreeOk);

  // The hand-written bytes read back as a tree.
  files.FFs.SetContents("/h.ind", expected);
  auto reader = files.NewTree(version);
  // The second argument opens the tree read-only.
  ASSERT_EQ(reader->OpenTree("/h.ind", true, false), kZrvBTreeOk);
  EXPECT_EQ(ScanForward(*reader), (std::vector<TKey>{Letter('B'), Letter('C'), Letter('D')}));
  // The old header keeps no user word, so an old-generation file reads 0.
  EXPECT_EQ(reader->UserWord(), wide ? 0x1234 : 0);
  char user[3];
  ASSERT_TRUE(reader->ReadUserData(0, user, 3));
  EXPECT_EQ(std::string(user, 3), "IDX");
}

// Versions 3 and 5 cover the narrow and the wide page layouts.
INSTANTIATE_TEST_SUITE_P(Generations, BTreeGolden, ::testing::Values(3, 5));

// ---------------------------------------------------------------------------

TEST(BTree, SmallTreeEdges) {
  TBTreeFiles files;
  auto tree = files.NewTree(5, IntLess);
  ASSERT_EQ(tree->CreateTree("/e.ind", 256, 0, 4), kZrvBTreeOk);
  TKey key = IntKey(0);
  // On an empty tree every lookup and Delete reports btrNotFound and KeyPosition gives 0. The
  // status stays Ok, because not-found is not an error.
  EXPECT_EQ(tree->GetFirst(key.data()), btrNotFound);
  EXPECT_EQ(tree->GetNext(key.data()), btrNotFound);
  EXPECT_EQ(tree->FindGreaterOrEqual(key.data()), btrNotFound);
  EXPECT_EQ(tree->Delete(key.data()), btrNotFound);
  EXPECT_EQ(tree->KeyPosition(key.data()), 0);
  EXPECT_EQ(tree->Status(), kZrvBTreeOk);

  ASSERT_EQ(tree->Insert(IntKey(7).data()), btrDone);
  EXPECT_EQ(tree->Height(), 1);
  EXPECT_EQ(tree->PageCount(), 1);
  // A duplicate key returns btrNotFound and the tree does not change.
  EXPECT_EQ(tree->Insert(IntKey(7).data()), btrNotFound);
  ASSERT_EQ(tree->Delete(IntKey(7).data()), btrDone);
  EXPECT_EQ(tree->Height(), 1); // an empty root leaf stays
  EXPECT_EQ(tree->GetLast(key.data()), btrNotFound);

  // 2N = 30 keys fill the root; the 31st splits it.
  for (int i = 1; i <= 30; ++i)
    ASSERT_EQ(tree->Insert(IntKey(i * 10).data()), btrDone);
  // With 4-byte keys a v5 item is 8 bytes. (256 - 6) / 8 = 31 items fit, so N = 15 and 2N = 30.
  EXPECT_EQ(tree->Height(), 1);
  // Key 5 sorts below all 30 keys and causes a split: a new root over two leaves, 3 pages in all.
  ASSERT_EQ(tree->Insert(IntKey(5).data()), btrDone);
  EXPECT_EQ(tree->Height(), 2);
  EXPECT_EQ(tree->PageCount(), 3);

  key = IntKey(300);
  // GetNext from the largest key and GetPrior from the smallest key both find no neighbour.
  EXPECT_EQ(tree->GetNext(key.data()), btrNotFound);
  key = IntKey(5);
  EXPECT_EQ(tree->GetPrior(key.data()), btrNotFound);
  // Absent keys: the neighbours they would have.
  key = IntKey(155);
  ASSERT_EQ(tree->GetNext(key.data()), btrDone);
  EXPECT_EQ(GetInt(key.data()), 160);
  key = IntKey(155);
  ASSERT_EQ(tree->GetPrior(key.data()), btrDone);
  EXPECT_EQ(GetInt(key.data()), 150);
  key = IntKey(155);
  ASSERT_EQ(tree->FindGreaterOrEqual(key.data()), btrDone);
  EXPECT_EQ(GetInt(key.data()), 160);
  // KeyPosition counts the keys that sort at or before the probe. 155 has 5 and 10..150 before it,
  // which is 16 keys. 160 adds itself to make 17. Key 1 has none before it.
  EXPECT_EQ(tree->KeyPosition(IntKey(155).data()), 16);
  EXPECT_EQ(tree->KeyPosition(IntKey(160).data()), 17);
  EXPECT_EQ(tree->KeyPosition(IntKey(1).data()), 0);
  int64_t keys = 0, disorders = -1;
  // disorders starts at -1, so a result of 0 shows that ScanOrder wrote it.
  ASSERT_EQ(tree->ScanOrder(keys, disorders), btrDone);
  EXPECT_EQ(keys, 31);
  EXPECT_EQ(disorders, 0);
}

TEST(BTree, PageSizeAndKeyLengthLimits) {
  struct Case {
    uint16_t Version;
    int32_t PageSize;
    int32_t KeyLength;
    int16_t Status;
    int32_t N;
  };
  // N = ((page - page header) / item) / 2, with a page header of 4 bytes and 2 added to the key in
  // the old generation, or 6 bytes and 4 added from v4. Examples: v3 256/4 gives 252/6 = 42, so N
  // = 21. v5 65536 gives 65530/8 = 8191, so N = 4095. A 121-byte key gives 250/125 = 2, so N = 1.
  // A 126-byte key gives 250/130 = 1, which is refused. A v3 page of 65536 does not fit the old
  // header's 2-byte page size field.
  const Case cases[] = {
      {3, 256, 4, kZrvBTreeOk, 21},
      {3, 32768, 4, kZrvBTreeOk, 2730},
      {3, 65536, 4, kZrvBTreeBadPageSize, 0},
      {5, 65536, 4, kZrvBTreeOk, 4095},
      {5, 16777216, 4, kZrvBTreeOk, kZrvBTreeMaxN}, // N capped: 2N is a 16-bit field
      {5, 33554432, 4, kZrvBTreeBadPageSize, 0},
      {5, 128, 4, kZrvBTreeBadPageSize, 0},
      {5, 1000, 4, kZrvBTreeBadPageSize, 0}, // the file system's tiles cannot carry it
      {5, 256, 0, kZrvBTreeBadPageSize, 0},
      {5, 256, 126, kZrvBTreeBadPageSize, 0}, // one item of 130 bytes a page
      {5, 256, 121, kZrvBTreeOk, 1},
      {1, 32768, 16380, kZrvBTreeOk, 1},
      {5, 262144, 65532, kZrvBTreeBadPageSize, 0}, // item size beyond 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "v" << c.Version << " page " << c.PageSize << " key " << c.KeyLength);
    TBTreeFiles files;
    auto tree = files.NewTree(c.Version);
    ASSERT_EQ(tree->CreateTree("/l.ind", c.PageSize, 0, c.KeyLength), c.Status);
    // A refused CreateTree leaves the tree closed.
    EXPECT_EQ(tree->IsOpen(), c.Status == kZrvBTreeOk);
    if (c.Status != kZrvBTreeOk) continue;
    EXPECT_EQ(tree->N(), c.N);
    TKey key(size_t(c.KeyLength), 1);
    ASSERT_EQ(tree->Insert(key.data()), btrDone);
    ASSERT_EQ(tree->Flush(), kZrvBTreeOk);
    ASSERT_EQ(tree->Close(), kZrvBTreeOk);
    // The same object reopens the file, so PageSize must come back from the header and not from
    // the earlier CreateTree.
    ASSERT_EQ(tree->OpenTree("/l.ind", false, false), kZrvBTreeOk);
    EXPECT_EQ(tree->PageSize(), c.PageSize);
    EXPECT_EQ(ScanForward(*tree), std::vector<TKey>{key});
  }
}

TEST(BTree, ChoosePageSize) {
  struct Case {
    uint16_t Version;
    int32_t KeyLength;
    int64_t Keys;
    int32_t PageSize;
  };
  // Key counts of zero or below are chosen like zero. More keys give larger pages. 0 means that no
  // page size of the version holds two items.
  const Case cases[] = {
      {5, 4, 0, 4096},
      {5, 4, -5, 4096},
      {5, 4, 1000000, 8192},
      {3, 4, 1000000, 8192},
      {5, 4, 1000000000000, 32768},
      {5, 20000, 10, 65536},
      {3, 20000, 10, 0}, // no page of the old generation holds two such items
      {5, 65532, 1, 0},  // the item size does not fit its field
      {5, 0, 10, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TZrvBTree::ChoosePageSize(c.Version, c.KeyLength, c.Keys), c.PageSize)
        << "v" << c.Version << " key " << c.KeyLength << " keys " << c.Keys;

  // Whatever it picks holds two items and stays within the version's range.
  for (uint16_t version = 1; version <= 5; ++version)
    for (int32_t keyLength = 1; keyLength < 70000; keyLength = keyLength * 3 / 2 + 1)
      for (int64_t keys : {int64_t(0), int64_t(1), int64_t(1000), int64_t(1) << 40}) {
        const int32_t page = TZrvBTree::ChoosePageSize(version, keyLength, keys);
        if (page == 0) continue;
        // The item is the key plus its reference, 4 bytes from v4 and 2 bytes before. The page
        // header is 6 or 4 bytes.
        const int32_t item = keyLength + (version >= 4 ? 4 : 2);
        EXPECT_GE((page - (version >= 4 ? 6 : 4)) / item, 2) << version << " " << keyLength;
        EXPECT_LE(page, version >= 4 ? kZrvBTreeMaxPageSizeV5 : kZrvBTreeMaxPageSizeV3);
      }
}

TEST(BTree, KeyPositionAndCountsOnALargeTree) {
  TBTreeFiles files;
  auto tree = files.NewTree(5, IntLess);
  ASSERT_EQ(tree->CreateTree("/big.ind", 1024, 0, 4), kZrvBTreeOk);
  std::mt19937_64 random(7);
  std::vector<TKey> keys;
  while (keys.size() < 70000) {
    const TKey key = IntKey(int32_t(random() % 2000000000));
    // A random repeat returns something other than btrDone and is left out, so `keys` holds only
    // distinct keys.
    if (tree->Insert(key.data()) == btrDone) keys.push_back(key);
  }
  const TModelLess less{IntLess};
  std::sort(keys.begin(), keys.end(), less);
  // The tree stays within the exact-position page limit, so every KeyPosition below must match the
  // count exactly.
  ASSERT_LE(tree->PageCount(), kZrvBTreeExactPositionPages);
  ASSERT_GE(tree->Height(), 3);

  int64_t count = 0, disorders = -1;
  ASSERT_EQ(tree->CountKeys(count), btrDone);
  EXPECT_EQ(count, 70000);
  ASSERT_EQ(tree->ScanOrder(count, disorders), btrDone);
  EXPECT_EQ(count, 70000);
  EXPECT_EQ(disorders, 0);

  for (int i = 0; i < 2000; ++i) {
    // Odd rounds probe a key that is present. Even rounds probe a random value that is most likely
    // absent.
    const TKey probe =
        i % 2 ? keys[random() % keys.size()] : IntKey(int32_t(random() % 2000000000));
    // The expected position is the number of keys that sort at or before the probe, found with
    // upper_bound on the sorted copy.
    const int64_t expected = std::upper_bound(keys.begin(), keys.end(), probe, less) - keys.begin();
    ASSERT_EQ(tree->KeyPosition(probe.data()), expected) << GetInt(probe.data());
  }
  EXPECT_EQ(tree->KeyPosition(keys.back().data()), 70000);
  EXPECT_EQ(tree->KeyPosition(keys.front().data()), 1);
}

// Up to 1000 pages the position is exact; beyond, the estimate scales the
// key's place in the root by 1.5 N keys a page.
TEST(BTree, KeyPositionEstimatesAbove1000Pages) {
  TBTreeFiles files;
  auto tree = files.NewTree(5, IntLess);
  ASSERT_EQ(tree->CreateTree("/est.ind", 256, 0, 4), kZrvBTreeOk);
  std::mt19937_64 random(11);
  int64_t inserted = 0;
  int32_t largest = 0;
  const auto insertOne = [&] {
    const int32_t value = int32_t(random() % 1000000000) + 1;
    if (tree->Insert(IntKey(value).data()) == btrDone) {
      ++inserted;
      largest = std::max(largest, value);
    }
  };
  // The tree grows to 990 pages first, so the checks below run only over the last states before
  // the limit is crossed.
  while (tree->PageCount() < 990)
    insertOne();
  int exactStates = 0;
  while (tree->PageCount() <= kZrvBTreeExactPositionPages) {
    // The largest key must count every key inserted so far.
    ASSERT_EQ(tree->KeyPosition(IntKey(largest).data()), inserted);
    ASSERT_EQ(tree->KeyPosition(IntKey(0).data()), 0);
    ++exactStates;
    insertOne();
  }
  EXPECT_GT(exactStates, 0);
  const int64_t pages = tree->PageCount();
  // N is 15 for 256-byte pages with 4-byte v5 keys. At 1001 pages, for example, 1001 * 1.5 * 15 =
  // 22522.5, which rounds to 22523.
  EXPECT_EQ(tree->KeyPosition(IntKey(largest).data()), std::llround(double(pages) * 1.5 * 15));
  // Above the limit the estimate has to differ from the true count, which shows the estimate path
  // was taken.
  EXPECT_NE(tree->KeyPosition(IntKey(largest).data()), inserted);
  EXPECT_EQ(tree->KeyPosition(IntKey(0).data()), 0);
}

TEST(BTree, FreedPagesAreReusedBeforeTheFileGrows) {
  for (uint16_t version : {2, 3, 5}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    TBTreeFiles files;
    auto tree = files.NewTree(version, IntLess);
    ASSERT_EQ(tree->CreateTree("/f.ind", 256, 0, 4), kZrvBTreeOk);
    // Keys 0..4999 are inserted, then four of every five are deleted, leaving the 1000 multiples
    // of 5. The leaves underflow and merge, which frees more than 100 pages.
    for (int i = 0; i < 5000; ++i)
      ASSERT_EQ(tree->Insert(IntKey(i).data()), btrDone);
    for (int i = 0; i < 5000; i += 5)
      for (int j = 1; j < 5; ++j)
        ASSERT_EQ(tree->Delete(IntKey(i + j).data()), btrDone);
    const TZrvBTreeCheck afterDeletes = tree->CheckStructure();
    ASSERT_TRUE(afterDeletes.Ok) << afterDeletes.Problem;
    ASSERT_GT(afterDeletes.FreePages, 100);
    const int64_t pages = tree->PageCount();

    // The deleted keys come back, then as many new ones.
    int grew = 0;
    // Puts the 4000 deleted keys back (skipping multiples of 5 below 5000), then adds 5000..9999.
    // Whenever the page count rises, the free chain must already be empty.
    for (int i = 0; i < 10000; ++i) {
      if (i < 5000 && i % 5 == 0) continue;
      const int64_t before = tree->PageCount();
      ASSERT_EQ(tree->Insert(IntKey(i).data()), btrDone);
      if (tree->PageCount() > before) {
        ++grew;
        ASSERT_EQ(tree->FreeHead(), 0) << "the file grew while pages were free";
      }
    }
    EXPECT_GT(tree->PageCount(), pages);
    EXPECT_GT(grew, 0);
    const TZrvBTreeCheck check = tree->CheckStructure();
    EXPECT_TRUE(check.Ok) << check.Problem;
    EXPECT_EQ(check.Keys, 10000);

    // Versions 1 and 2 keep their chain only while open: after reopening,
    // released pages are lost but the tree stays sound.
    for (int i = 0; i < 10000; i += 4)
      for (int j = 0; j < 3; ++j)
        ASSERT_EQ(tree->Delete(IntKey(i + j).data()), btrDone);
    const int64_t freeBefore = tree->CheckStructure().FreePages;
    ASSERT_EQ(tree->Flush(), kZrvBTreeOk);
    ASSERT_EQ(tree->Close(), kZrvBTreeOk);
    ASSERT_EQ(tree->OpenTree("/f.ind", false, false), kZrvBTreeOk);
    const TZrvBTreeCheck reopened = tree->CheckStructure();
    EXPECT_TRUE(reopened.Ok) << reopened.Problem;
    EXPECT_EQ(reopened.Keys, 2500);
    EXPECT_GT(freeBefore, 0);
    // From version 3 on the chain is saved in the file. Version 2 reports the same pages as lost
    // instead.
    EXPECT_EQ(reopened.FreePages, version > 2 ? freeBefore : 0);
    EXPECT_EQ(reopened.LostPages, version > 2 ? 0 : freeBefore);
  }
}

// Keys arriving in ascending order take a shortcut down the rightmost path.
// The file must be the one a full search for every key gives: runs of
// ascending keys broken by smaller keys and repeats, with and without the
// shortcut (a search for a small key before every insert keeps it off).
TEST(BTree, AscendingInsertsGiveTheFileOfKeyByKeySearches) {
  for (uint16_t version : {2, 5}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    // Both trees share one in-memory file system and page manager, so their files can be compared
    // byte for byte.
    TBTreeFiles files;
    auto fast = files.NewTree(version, IntLess);
    auto slow = files.NewTree(version, IntLess);
    ASSERT_EQ(fast->CreateTree("/fast.ind", 256, 0, 4), kZrvBTreeOk);
    ASSERT_EQ(slow->CreateTree("/slow.ind", 256, 0, 4), kZrvBTreeOk);
    std::mt19937 random(7);
    int next = 0;
    for (int i = 0; i < 20000; ++i) {
      const int roll = int(random() % 100);
      // 90% of rolls step the ascending run up by 1 to 3. 5% pick any value up to the current top,
      // often a repeat. 5% repeat the top key, which must return btrNotFound.
      const int value = roll < 90   ? (next += 1 + int(random() % 3))    // ascending
                        : roll < 95 ? int(random() % uint32_t(next + 1)) // back in the tree
                                    : next;                              // the last key again
      TKey probe = IntKey(-1);
      // The probe's result does not matter. It only has to be something other than an error.
      ASSERT_NE(slow->FindGreaterOrEqual(probe.data()), btrError);
      const TZrvBTreeResult expected = slow->Insert(IntKey(value).data());
      ASSERT_EQ(fast->Insert(IntKey(value).data()), expected) << "key " << value;
    }
    ASSERT_EQ(fast->Flush(), kZrvBTreeOk);
    ASSERT_EQ(slow->Flush(), kZrvBTreeOk);
    const TZrvBTreeCheck check = fast->CheckStructure();
    EXPECT_TRUE(check.Ok) << check.Problem;
    EXPECT_GE(fast->Height(), 3);
    // The two files must be identical, so the shortcut path must split and fill pages exactly as a
    // full search does.
    EXPECT_EQ(files.FFs.Contents("/fast.ind"), files.FFs.Contents("/slow.ind"));
  }
}

// A full tree refuses the key that would need one page too many, before
// changing anything, and takes keys again once pages are freed.
TEST(BTree, FullTreeRefusesWithoutLosingKeys) {
  TBTreeFiles files;
  auto tree = files.NewTree(3);
  // Version 3 pages of 256 bytes with 100-byte keys give N = 1. Each page holds at most two keys,
  // so the v3 page limit is reached quickly.
  ASSERT_EQ(tree->CreateTree("/full.ind", kPage, 0, kGoldenKey), kZrvBTreeOk);
  TKey key(kGoldenKey, 0);
  // Writes n most significant byte first into the first four bytes, with the rest zero. For
  // example, n = 258 becomes 00 00 01 02, so byte order matches numeric order.
  const auto setKey = [&](uint32_t n) {
    for (int i = 0; i < 4; ++i)
      key[size_t(i)] = uint8_t(n >> (24 - 8 * i)); // memcmp order
  };
  uint32_t inserted = 0;
  for (;; ++inserted) {
    // Only even values are used. `inserted` stops at the count of accepted keys, because the
    // refused key breaks the loop before ++.
    setKey(inserted * 2);
    if (tree->Insert(key.data()) != btrDone) break;
  }
  // The refusal is reported as kZrvBTreeFull, not as a write error.
  EXPECT_EQ(tree->Status(), kZrvBTreeFull);
  // The refused key needed a page on every level and one more for the root.
  EXPECT_GT(tree->PageCount() + tree->Height() + 1, kZrvBTreeMaxPagesV3);
  EXPECT_LE(tree->PageCount(), kZrvBTreeMaxPagesV3);
  TZrvBTreeCheck check = tree->CheckStructure();
  ASSERT_TRUE(check.Ok) << check.Problem;
  // Every key accepted before the refusal is still there.
  EXPECT_EQ(check.Keys, int64_t(inserted));

  // Deleting the 200 smallest keys (0..398) frees pages for new ones.
  for (uint32_t i = 0; i < 200; ++i) {
    setKey(i * 2);
    ASSERT_EQ(tree->Delete(key.data()), btrDone);
  }
  for (uint32_t i = 0; i < 100; ++i) {
    // The new keys sort above every existing key. After 200 deletes and 100 inserts the count is
    // inserted - 100.
    setKey(inserted * 2 + i * 2);
    ASSERT_EQ(tree->Insert(key.data()), btrDone) << "status " << tree->Status();
  }
  check = tree->CheckStructure();
  ASSERT_TRUE(check.Ok) << check.Problem;
  EXPECT_EQ(check.Keys, int64_t(inserted) - 100);
}

// ---------------------------------------------------------------------------
// Damaged files

// A version 5 tree of 256-byte pages (one page a tile) with 4-byte keys
// 1..400: height 2, the root and 25 leaves.
std::vector<uint8_t> SampleFile() {
  // Each tile is one 256-byte page, which the damage tests rely on when they patch offsets.
  TBTreeFiles files(kPage);
  auto tree = files.NewTree(5, IntLess);
  EXPECT_EQ(tree->CreateTree("/s.ind", kPage, 0, 4), kZrvBTreeOk);
  for (int i = 1; i <= 400; ++i)
    EXPECT_EQ(tree->Insert(IntKey(i).data()), btrDone);
  EXPECT_EQ(tree->Height(), 2);
  EXPECT_EQ(tree->Flush(), kZrvBTreeOk);
  // Closing writes every page, so the returned bytes are the whole tree.
  EXPECT_EQ(tree->Close(), kZrvBTreeOk);
  return files.FFs.Contents("/s.ind");
}

// Offsets in a version 5 page: p0 at 0, count at 4, item i at 6 + 8 (i - 1).
constexpr size_t At(int page, size_t offset) {
  return size_t(page) * kPage + offset;
}
// 1-based item i of a v5 page with 4-byte keys. It is a 4-byte reference and then a 4-byte key,
// and the key sits at +4. For example, ItemAt(1, 3) = 256 + 6 + 16 = 278.
constexpr size_t ItemAt(int page, int i) {
  return At(page, 6 + 8 * size_t(i - 1));
}

TEST(BTree, DamagedHeadersAreRefused) {
  const std::vector<uint8_t> sample = SampleFile();
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  };
  const Case cases[] = {
      {"empty file", [](auto& f) { f.clear(); }},
      {"cut inside the header", [](auto& f) { f.resize(20); }},
      {"cut before the last page", [](auto& f) { f.resize(f.size() - kPage); }},
      {"magic", [](auto& f) { f[0] ^= 1; }},
      {"version 6", [](auto& f) { Put(f, 4, 6, 2); }},
      {"page size 128", [](auto& f) { Put(f, 6, 128, 4); }},
      {"page size 2^31", [](auto& f) { Put(f, 6, int64_t(1) << 31, 4); }},
      {"page size the tiles cannot carry", [](auto& f) { Put(f, 6, 300, 4); }},
      {"key length 0",
       [](auto& f) {
         // The item size is set to 4 to match the zero key length, so only the key-length rule can
         // refuse the file.
         Put(f, 10, 0, 2);
         Put(f, 12, 4, 2);
       }},
      {"item size", [](auto& f) { Put(f, 12, 9, 2); }},
      {"N of 0",
       [](auto& f) {
         // With N and 2N both 0, the rule that 2N equals twice N still holds and only the zero
         // check trips.
         Put(f, 20, 0, 2);
         Put(f, 22, 0, 2);
       }},
      {"2N not twice N", [](auto& f) { Put(f, 22, 29, 2); }},
      {"2N beyond the page",
       [](auto& f) {
         // N = 16 and 2N = 32 are consistent, but 32 items of 8 bytes plus the 6-byte page header
         // need 262 bytes, more than the 256-byte page.
         Put(f, 20, 16, 2);
         Put(f, 22, 32, 2);
       }},
      {"height 31", [](auto& f) { Put(f, 14, 31, 2); }},
      {"height 0 with pages", [](auto& f) { Put(f, 14, 0, 2); }},
      {"page count beyond the file", [](auto& f) { Put(f, 16, int64_t(f.size()) / kPage, 4); }},
      {"page count beyond the limit", [](auto& f) { Put(f, 16, 0x7FFFFFFF, 4); }},
      {"free chain head beyond the pages", [](auto& f) { Put(f, 24, 40, 4); }},
      {"free chain head at the root", [](auto& f) { Put(f, 24, 1, 4); }},
      // Every field holds and the file is long enough, but pages of 64 KB
      // for two 8-byte items: each split would allocate 64 KB.
      {"page size out of proportion to 2N",
       [](auto& f) {
         Put(f, 6, 65536, 4);
         Put(f, 20, 1, 2);
         Put(f, 22, 2, 2);
         // Reads the page count from header bytes 16-19, little-endian. The file is then resized
         // so its length matches 65536-byte pages, leaving only the proportion rule to refuse it.
         const size_t pages = f[16] | f[17] << 8 | f[18] << 16 | size_t(f[19]) << 24;
         f.resize(65536 * (pages + 1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBTreeFiles files(kPage);
    std::vector<uint8_t> bytes = sample;
    c.Damage(bytes);
    files.FFs.SetContents("/d.ind", bytes);
    auto tree = files.NewTree(5, IntLess);
    // Every damaged header must be refused with kZrvBTreeReadError, leave both the tree and its
    // storage closed, and make later calls return btrError.
    EXPECT_EQ(tree->OpenTree("/d.ind", false, false), kZrvBTreeReadError);
    EXPECT_FALSE(tree->IsOpen());
    EXPECT_FALSE(tree->Storage().IsOpen());
    TKey key = IntKey(1);
    EXPECT_EQ(tree->GetFirst(key.data()), btrError);
    EXPECT_EQ(tree->Insert(key.data()), btrError);
  }
  // The old generation: a version 3 file read as version 5 and the reverse,
  // and a negative free chain head.
  TBTreeFiles files(kPage);
  files.FFs.SetContents("/d.ind", sample);
  // A v5 file opened as version 3 is refused, and so is a v3 file opened as version 5.
  EXPECT_EQ(files.NewTree(3, IntLess)->OpenTree("/d.ind", false, false), kZrvBTreeReadError);
  auto old = files.NewTree(3, IntLess);
  ASSERT_EQ(old->CreateTree("/o.ind", kPage, 0, 4), kZrvBTreeOk);
  ASSERT_EQ(old->Close(), kZrvBTreeOk);
  std::vector<uint8_t> oldBytes = files.FFs.Contents("/o.ind");
  EXPECT_EQ(files.NewTree(5, IntLess)->OpenTree("/o.ind", false, false), kZrvBTreeReadError);
  // A negative free chain head in the last two bytes of the old header page.
  Put(oldBytes, kPage - 2, -3, 2);
  files.FFs.SetContents("/o.ind", oldBytes);
  EXPECT_EQ(files.NewTree(3, IntLess)->OpenTree("/o.ind", false, false), kZrvBTreeReadError);
}

TEST(BTree, DamagedPagesAreReportedNotFollowed) {
  const std::vector<uint8_t> sample = SampleFile();
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    const char* Problem; // what the structural check reports
    bool ScanFails;      // a forward scan ends with an error
  };
  // The root is page 1 and has 25 items. Leaves hold 15 or more keys and N = 15. "Two items share
  // a leaf" copies item 1's reference into item 2. "Free chain into the tree" points the free head
  // at leaf page 3. For the leaf-child and free-chain cases a forward scan still completes.
  const Case cases[] = {
      {"root count beyond 2N", [](auto& f) { Put(f, At(1, 4), 31, 2); }, "more than 2N", true},
      {"root child is the header page", [](auto& f) { Put(f, At(1, 0), 0, 4); }, "outside", true},
      {"root child is the root", [](auto& f) { Put(f, At(1, 0), 1, 4); }, "reached twice", true},
      {"child beyond the page count", [](auto& f) { Put(f, ItemAt(1, 3), 5000, 4); }, "outside",
       true},
      {"negative child", [](auto& f) { Put(f, ItemAt(1, 3), -4, 4); }, "outside", true},
      {"two items share a leaf",
       [](auto& f) { Put(f, ItemAt(1, 2), ReadLE(f, ItemAt(1, 1), 4), 4); }, "reached twice", true},
      {"leaf emptied", [](auto& f) { Put(f, At(2, 4), 0, 2); }, "fewer than N", true},
      {"leaf count beyond 2N", [](auto& f) { Put(f, At(3, 4), 0xFFFF, 2); }, "more than 2N", true},
      {"leaf with a child", [](auto& f) { Put(f, At(3, 0), 2, 4); }, "child reference", false},
      {"keys out of order", [](auto& f) { Put(f, ItemAt(3, 1) + 4, 1000000, 4); },
       "does not sort after", true},
      {"free chain into the tree", [](auto& f) { Put(f, 24, 3, 4); }, "in the tree and free",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBTreeFiles files(kPage);
    std::vector<uint8_t> bytes = sample;
    c.Damage(bytes);
    files.FFs.SetContents("/d.ind", bytes);
    auto tree = files.NewTree(5, IntLess);
    // The header is intact, so opening succeeds and the damage shows only when the pages are read.
    ASSERT_EQ(tree->OpenTree("/d.ind", false, false), kZrvBTreeOk);

    const TZrvBTreeCheck check = tree->CheckStructure();
    EXPECT_FALSE(check.Ok);
    EXPECT_THAT(check.Problem, HasSubstr(c.Problem));

    // A scan ends, with an error where the damage lies in its way.
    std::vector<uint8_t> key(4);
    TZrvBTreeResult result = tree->GetFirst(key.data());
    // 1000 steps is more than the 400 keys, so a scan that loops still ends the test.
    for (int steps = 0; result == btrDone && steps < 1000; ++steps)
      result = tree->GetNext(key.data());
    EXPECT_EQ(result == btrError, c.ScanFails);
    if (result == btrError) {
      // A scan stopped by damage reports kZrvBTreeInconsistent, not a read error.
      EXPECT_EQ(tree->Status(), kZrvBTreeInconsistent);
    }

    // Every other operation returns; none reads outside a page or loops.
    int64_t keys = 0, disorders = 0;
    // Results are ignored here: these calls only have to return, with no read outside a page and
    // no endless loop.
    tree->ScanOrder(keys, disorders);
    tree->CountKeys(keys);
    for (int32_t value : {0, 1, 150, 399, 401, 1000000}) {
      key = IntKey(value);
      tree->KeyPosition(key.data());
      tree->FindGreaterOrEqual(key.data());
      key = IntKey(value);
      tree->GetPrior(key.data());
    }
    for (int32_t value = 1000; value < 1400; ++value)
      tree->Insert(IntKey(value).data());
    for (int32_t value = 1; value < 400; value += 2)
      tree->Delete(IntKey(value).data());
    tree->Flush();
  }
}

// ---------------------------------------------------------------------------
// Failures of the file system and of the caller

TEST(BTree, FileSystemFailuresBecomeStatuses) {
  TqvMemoryFileSystem memory(kPage);
  TqvFaultFileSystem faults(memory);
  TZrvPageManager manager;
  // The storage is built by hand so that the fault-injecting file system sits between the tree and
  // memory.
  auto tree = std::make_unique<TZrvBTree>(std::make_unique<TZrvClientStorage>(manager, 1, faults));
  tree->SetCompare(nullptr, IntLess, nullptr);

  // A missing file fails as a read and a missing directory as a write. Neither leaves the tree
  // open.
  EXPECT_EQ(tree->OpenTree("/missing.ind", false, false), kZrvBTreeReadError);
  EXPECT_EQ(tree->CreateTree("/no/such/dir.ind", kPage, 0, 4), kZrvBTreeWriteError);
  EXPECT_FALSE(tree->IsOpen());

  ASSERT_EQ(tree->CreateTree("/f.ind", kPage, 0, 4), kZrvBTreeOk);
  for (int i = 0; i < 400; ++i)
    ASSERT_EQ(tree->Insert(IntKey(i).data()), btrDone);
  // One write fails and Flush reports it. The next Flush returns Ok once the fault is used up.
  faults.FailWrite(1);
  EXPECT_EQ(tree->Flush(), kZrvBTreeWriteError);
  ASSERT_EQ(tree->Flush(), kZrvBTreeOk);
  ASSERT_EQ(tree->Close(), kZrvBTreeOk);

  // Reads: each page is its own tile, so the first page not cached yet fails.
  ASSERT_EQ(tree->OpenTree("/f.ind", true, false), kZrvBTreeOk);
  faults.FailRead(1);
  TKey key(4);
  EXPECT_EQ(tree->GetLast(key.data()), btrError);
  EXPECT_EQ(tree->Status(), kZrvBTreeReadError);
  // After the failed read, a retry reads the page and finds the largest key, 399.
  ASSERT_EQ(tree->GetLast(key.data()), btrDone);
  EXPECT_EQ(GetInt(key.data()), 399);

  // A read-only tree refuses every change.
  EXPECT_EQ(tree->Insert(IntKey(1000).data()), btrError);
  EXPECT_EQ(tree->Status(), kZrvBTreeWriteError);
  EXPECT_EQ(tree->Delete(IntKey(5).data()), btrError);
  EXPECT_EQ(tree->Clear(), kZrvBTreeWriteError);
  EXPECT_FALSE(tree->WriteUserData(0, "x", 1));
  EXPECT_EQ(tree->Flush(), kZrvBTreeOk); // nothing to write
  ASSERT_EQ(tree->Close(), kZrvBTreeOk);
  // Removes any faults left armed.
  faults.Disarm();
}

TEST(BTree, UserAreaStaysInsideTheHeaderPage) {
  for (uint16_t version : {2, 3, 5}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    TBTreeFiles files;
    auto tree = files.NewTree(version);
    ASSERT_EQ(tree->CreateTree("/u.ind", 512, 57, 8), kZrvBTreeOk);
    // The user area is what remains of the 512-byte header page after the header. Version 3 loses
    // a further 2 bytes to the free chain head at the end of the page.
    const int32_t room = 512 - tree->HeaderSize() - (version == 3 ? 2 : 0);
    std::vector<uint8_t> bytes(size_t(room), 0x5A), back(size_t(room) + 1);
    EXPECT_TRUE(tree->WriteUserData(0, bytes.data(), room));
    EXPECT_TRUE(tree->ReadUserData(0, back.data(), room));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
    // Offset 1 with `room` bytes runs one byte past the page. This is refused and the status is
    // set to kZrvBTreeInconsistent.
    EXPECT_FALSE(tree->WriteUserData(1, bytes.data(), room));
    EXPECT_EQ(tree->Status(), kZrvBTreeInconsistent);
    // Reads that are one byte too long, or that start before the area, are refused the same way.
    EXPECT_FALSE(tree->ReadUserData(0, back.data(), room + 1));
    EXPECT_FALSE(tree->ReadUserData(-1, back.data(), 1));
    // The user area never reaches the free chain head of version 3.
    EXPECT_EQ(tree->FreeHead(), 0);
  }
}

// A second tree of the process opens the file while the first one's changes
// are still only in the page cache, and follows later changes after
// ReadHeader.
TEST(BTree, TwoTreesOnOneFile) {
  TBTreeFiles files;
  auto writer = files.NewTree(5, IntLess);
  ASSERT_EQ(writer->CreateTree("/t.ind", 1024, 0, 4), kZrvBTreeOk);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(writer->Insert(IntKey(i).data()), btrDone);

  // Both trees use one page manager, so the reader sees the writer's 1000 keys without a Flush.
  auto reader = files.NewTree(5, IntLess);
  ASSERT_EQ(reader->OpenTree("/t.ind", false, false), kZrvBTreeOk);
  EXPECT_EQ(ScanForward(*reader).size(), 1000u);

  for (int i = 1000; i < 3000; ++i)
    ASSERT_EQ(writer->Insert(IntKey(i).data()), btrDone);
  ASSERT_EQ(writer->Flush(), kZrvBTreeOk);
  // ReadHeader reloads the header, so the reader sees the grown tree with its new height and page
  // count.
  ASSERT_EQ(reader->ReadHeader(), kZrvBTreeOk);
  EXPECT_EQ(ScanForward(*reader).size(), 3000u);
}

// Without auto-save the header is written by Flush; DiscardChanges goes back
// to what was flushed.
TEST(BTree, FlushAndDiscard) {
  TBTreeFiles files(512);
  auto tree = files.NewTree(4, IntLess);
  ASSERT_EQ(tree->CreateTree("/a.ind", 512, 0, 4), kZrvBTreeOk);
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(tree->Insert(IntKey(i).data()), btrDone);
  ASSERT_EQ(tree->Flush(), kZrvBTreeOk);
  const int height = tree->Height();
  const int64_t pages = tree->PageCount();

  // From here the header is written only by Flush, which lets DiscardChanges return to the last
  // flushed state.
  tree->SetAutoSave(false);
  for (int i = 100; i < 3000; ++i)
    ASSERT_EQ(tree->Insert(IntKey(i).data()), btrDone);
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(tree->Delete(IntKey(i).data()), btrDone);
  // Both the inserts and the deletes since the Flush are dropped. The height, page count and the
  // 100 keys are as flushed.
  ASSERT_EQ(tree->DiscardChanges(), kZrvBTreeOk);
  EXPECT_EQ(tree->Height(), height);
  EXPECT_EQ(tree->PageCount(), pages);
  EXPECT_EQ(ScanForward(*tree).size(), 100u);
  EXPECT_TRUE(tree->CheckStructure().Ok);

  for (int i = 100; i < 3000; ++i)
    ASSERT_EQ(tree->Insert(IntKey(i).data()), btrDone);
  ASSERT_EQ(tree->Flush(), kZrvBTreeOk);
  ASSERT_EQ(tree->Close(), kZrvBTreeOk);
  // Keys inserted after the discard and then flushed survive closing and reopening.
  ASSERT_EQ(tree->OpenTree("/a.ind", false, false), kZrvBTreeOk);
  EXPECT_EQ(ScanForward(*tree).size(), 3000u);

  ASSERT_EQ(tree->Clear(), kZrvBTreeOk);
  // Clear shrinks the storage to a single page and leaves an empty tree that still passes its
  // check.
  EXPECT_EQ(tree->Storage().PageCount(), 1);
  TKey key(4);
  EXPECT_EQ(tree->GetFirst(key.data()), btrNotFound);
  EXPECT_TRUE(tree->CheckStructure().Ok);
}

} // namespace
} // namespace zarvo::test
