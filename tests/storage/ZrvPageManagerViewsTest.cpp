// Mapped reads: clean tiles of operating-system files read in place in a
// view of the file, a tile's own buffer before any write, and the map limit
// that keeps reads off the part of a view the file no longer has.
#include "storage/ZrvClientStorage.h"
#include "tests/support/MemoryFileSystem.h"
#include "tests/support/TestPaths.h"
#include "util/qvOSFileSystem.h"
#include "util/qvViewGuard.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace zarvo::test {
namespace {

constexpr int32_t kTile = int32_t(TqvOSFileSystem::kPageSize);

// The byte at `position` of the files these tests write.
uint8_t Pattern(int64_t position) {
  return uint8_t((position * 7 + position / 8192) & 0xFF);
}

class PageManagerViews : public ::testing::Test {
protected:
  void SetUp() override {
    FFs = std::make_unique<TqvOSFileSystem>(FDir.Path());
    FManager.SetCacheLimit(64 * kTile);
    FManager.SetCopiedReadsBeforeView(0);
  }

  // Writes `tiles` tiles of the pattern to `name` through a handle of its own.
  void WriteFile(const std::string& name, int64_t tiles, int64_t firstTile = 0) {
    TqvHandle handle = FFs->FileOpen(name, omReadWrite | omDenyNone);
    if (handle < 0) handle = FFs->FileCreate(name);
    ASSERT_GE(handle, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(kTile));
    for (int64_t t = firstTile; t < firstTile + tiles; ++t) {
      for (int32_t i = 0; i < kTile; ++i)
        bytes[size_t(i)] = Pattern(t * kTile + i);
      ASSERT_EQ(FFs->FileWrite(handle, bytes.data(), kTile, t * kTile), kTile);
    }
    FFs->FileClose(handle);
  }

  uint8_t FileByte(const std::string& name, int64_t position) {
    const TqvHandle handle = FFs->FileOpen(name, omRead | omDenyNone);
    uint8_t byte = 0xEE;
    EXPECT_EQ(FFs->FileRead(handle, &byte, 1, position), 1);
    FFs->FileClose(handle);
    return byte;
  }

  TempDir FDir;
  std::unique_ptr<TqvOSFileSystem> FFs;
  TZrvPageManager FManager;
};

// A file cut behind the table locks' back: the read of a mapped tile that
// meets the cut sees zeros instead of ending the process, and the next
// access of that storage reads with a copy and reports the cut file.
TEST_F(PageManagerViews, AReadPastAFileCutBehindTheLocksBackEndsNoProcess) {
  WriteFile("a.dat", 8);
  TZrvClientStorage client(FManager, 1, *FFs);
  client.SetPageSize(1024);
  client.OpenStorage("a.dat", false, false);
  auto page = client.NewPage();
  page->Load(5 * 8);
  ASSERT_TRUE(page->Tile()->IsMapped());
  EXPECT_EQ(page->View()[7], Pattern(5 * kTile + 7));
  ASSERT_EQ(truncate((FDir.Path() + "/a.dat").c_str(), 0), 0);
  const uint64_t faults = qvViewFaults();
  EXPECT_EQ(page->View()[9], 0) << "the cut page reads as zeros";
  EXPECT_GT(qvViewFaults(), faults);
  EXPECT_ANY_THROW(page->Load(6 * 8)) << "a tile past the cut is not read";
  EXPECT_ANY_THROW(page->Load(5 * 8)) << "the faulted tile is read again, with a copy";
  page->Release();
  client.CloseStorage();
}

// A cold file is read with copies for its first tiles, as a table opened to
// show a few records reads it; later tiles are read in place.
TEST_F(PageManagerViews, AStorageMapsItsFileOnlyAfterItsFirstReads) {
  FManager.SetCopiedReadsBeforeView(3);
  WriteFile("a.dat", 8);
  TZrvClientStorage client(FManager, 1, *FFs);
  client.SetPageSize(1024);
  client.OpenStorage("a.dat", false, false);
  auto page = client.NewPage();
  for (int64_t tile = 0; tile < 5; ++tile) {
    page->Load(tile * 8);
    EXPECT_EQ(page->Tile()->IsMapped(), tile >= 3) << "tile " << tile;
    EXPECT_EQ(page->View()[5], Pattern(tile * kTile + 5));
  }
  page->Release();
  client.CloseStorage();
}

TEST_F(PageManagerViews, CleanTilesAreReadInPlace) {
  WriteFile("a.dat", 8);
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared open" : "exclusive open");
    TZrvClientStorage client(FManager, 1, *FFs);
    client.SetPageSize(1024);
    client.OpenStorage("a.dat", !shared, false);
    auto page = client.NewPage();
    const int64_t mappedBefore = FManager.MappedTileReads();
    for (const int64_t pageNo : {0, 9, 63, 17}) {
      page->Load(pageNo);
      ASSERT_TRUE(page->Tile()->IsMapped());
      const uint8_t* bytes = page->View();
      for (int32_t i = 0; i < 1024; i += 97)
        ASSERT_EQ(bytes[i], Pattern(pageNo * 1024 + i)) << "page " << pageNo << " byte " << i;
      EXPECT_EQ(page->ReadInt(4), int32_t(uint32_t(Pattern(pageNo * 1024 + 4)) |
                                          uint32_t(Pattern(pageNo * 1024 + 5)) << 8 |
                                          uint32_t(Pattern(pageNo * 1024 + 6)) << 16 |
                                          uint32_t(Pattern(pageNo * 1024 + 7)) << 24));
    }
    EXPECT_EQ(FManager.MappedTileReads() - mappedBefore, 4);
    page->Release();
    client.CloseStorage();
  }
}

// Mapped tiles have no buffer of their own and are charged an eighth of
// their bytes: a file four times the cache, read twice, is read from its view
// once per tile, the cache stays within its limit, and a write still gets the
// tile a buffer of its own (charged in full).
TEST_F(PageManagerViews, AFileLargerThanTheCacheKeepsItsMappedTiles) {
  constexpr int64_t kTiles = 256; // four times the cache limit of 64 tiles
  WriteFile("big.dat", kTiles);
  TZrvClientStorage client(FManager, 1, *FFs);
  client.SetPageSize(kTile);
  client.OpenStorage("big.dat", false, false);
  auto page = client.NewPage();
  const int64_t readsBefore = FManager.TileReads();
  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t t = 0; t < kTiles; ++t) {
      page->Load(t);
      ASSERT_TRUE(page->Tile()->IsMapped());
      ASSERT_EQ(page->View()[t % kTile], Pattern(t * kTile + t % kTile));
    }
  }
  EXPECT_EQ(FManager.TileReads() - readsBefore, kTiles) << "the second pass found every tile";
  EXPECT_EQ(FManager.CacheSize(), kTiles * ZrvMappedTileCharge(kTile));
  EXPECT_LE(FManager.CacheSize(), 64 * kTile);
  page->Load(3);
  page->WriteInt(8, 12345);
  EXPECT_FALSE(page->Tile()->IsMapped());
  EXPECT_EQ(page->ReadInt(8), 12345);
  EXPECT_EQ(FManager.CacheSize(), (kTiles - 1) * ZrvMappedTileCharge(kTile) + kTile);
  client.DiscardChanges();
  page->Release();
  client.CloseStorage();
  EXPECT_EQ(FManager.CacheSize(), 0);
}

// Every way of writing gives the tile its own buffer first: the file and its
// view keep their bytes until the flush, and every handle of the tile sees
// the change at once.
TEST_F(PageManagerViews, WritesGoToTheTilesOwnBuffer) {
  enum class TWrite { Bytes, Int, Data, CopyFrom };
  for (const TWrite how : {TWrite::Bytes, TWrite::Int, TWrite::Data, TWrite::CopyFrom}) {
    SCOPED_TRACE(int(how));
    WriteFile("w.dat", 4);
    TZrvClientStorage client(FManager, 1, *FFs);
    client.SetPageSize(2048);
    client.OpenStorage("w.dat", false, false);
    auto reader = client.NewPage();
    auto writer = client.NewPage();
    auto other = client.NewPage();
    reader->Load(5); // tile 1, offset 2048
    writer->Load(5);
    other->Load(0);
    ASSERT_TRUE(reader->Tile()->IsMapped());
    const uint8_t value[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    switch (how) {
    case TWrite::Bytes:
      writer->WriteBytes(value, 0, 4, 100);
      break;
    case TWrite::Int:
      writer->WriteInt(100, int32_t(0xD4C3B2A1));
      break;
    case TWrite::Data: {
      uint8_t* data = writer->Data();
      std::memcpy(data + 100, value, 4);
      writer->MarkModified();
      break;
    }
    case TWrite::CopyFrom:
      other->WriteBytes(value, 0, 4, 100); // tile 0 gets its own buffer as well
      writer->CopyFrom(*other, 100, 4, 100);
      break;
    }
    EXPECT_FALSE(writer->Tile()->IsMapped());
    EXPECT_EQ(writer->Tile()->State(), 1);
    uint8_t seen[4] = {};
    reader->ReadBytes(100, seen, 4);
    EXPECT_EQ(0, std::memcmp(seen, value, 4));
    EXPECT_EQ(reader->View()[99], Pattern(5 * 2048 + 99)); // the rest was copied
    EXPECT_EQ(FileByte("w.dat", 5 * 2048 + 100), Pattern(5 * 2048 + 100));
    client.Flush();
    EXPECT_EQ(FileByte("w.dat", 5 * 2048 + 100), 0xA1);
    EXPECT_EQ(FileByte("w.dat", 5 * 2048 + 103), 0xD4);
    reader->Release();
    writer->Release();
    other->Release();
    client.CloseStorage();
    ASSERT_TRUE(FFs->DeleteFile("w.dat"));
  }
}

TEST_F(PageManagerViews, DiscardedChangesReadTheFileAgain) {
  WriteFile("d.dat", 2);
  TZrvClientStorage client(FManager, 1, *FFs);
  client.OpenStorage("d.dat", false, false);
  auto page = client.NewPage();
  page->Load(1);
  page->WriteInt(0, 0x01020304);
  client.DiscardChanges();
  EXPECT_EQ(page->View()[0], Pattern(kTile));
  EXPECT_TRUE(page->Tile()->IsMapped());
  page->Release();
  client.CloseStorage();
  EXPECT_EQ(FileByte("d.dat", kTile), Pattern(kTile));
}

// Pages cut off read as zeros when they grow again, a file cut by another
// handle is noticed at Invalidate, and neither ever reads the part of a view
// that the file no longer has.
TEST_F(PageManagerViews, ReadsStayInsideTheFile) {
  WriteFile("c.dat", 6);
  TZrvClientStorage client(FManager, 1, *FFs);
  client.OpenStorage("c.dat", false, false);
  auto page = client.NewPage();
  page->Load(5);
  ASSERT_TRUE(page->Tile()->IsMapped());
  page->Release();

  // Cut to 3 tiles, flushed (the file shrinks), grown again to 6.
  client.SetPageCount(3);
  client.Flush();
  EXPECT_EQ(client.FileByteSize(), 3 * kTile);
  client.SetPageCount(6);
  page->Load(4);
  EXPECT_FALSE(page->Tile()->IsMapped());
  EXPECT_EQ(page->View()[17], 0);
  page->Load(2);
  EXPECT_EQ(page->View()[17], Pattern(2 * kTile + 17));
  page->Release();
  client.Flush();

  // Another handle cuts the file to one and a half tiles.
  {
    const TqvHandle handle = FFs->FileOpen("c.dat", omReadWrite | omDenyNone);
    ASSERT_GE(handle, 0);
    FFs->SetFileSize(handle, kTile + kTile / 2);
    FFs->FileClose(handle);
  }
  client.Invalidate();
  EXPECT_EQ(client.PageCount(), 2);
  page->Load(1); // half in the file: read, with zeros past its end
  EXPECT_FALSE(page->Tile()->IsMapped());
  EXPECT_EQ(page->View()[10], Pattern(kTile + 10));
  EXPECT_EQ(page->View()[kTile - 1], 0);
  EXPECT_THROW(page->Load(3), EZrvPageManager);
  page->Load(0);
  EXPECT_EQ(page->View()[10], Pattern(10));
  page->Release();
  client.CloseStorage();
}

TEST_F(PageManagerViews, ViewsFollowAGrowingFile) {
  WriteFile("g.dat", 4);
  TZrvClientStorage client(FManager, 1, *FFs);
  client.OpenStorage("g.dat", false, false);
  auto page = client.NewPage();
  page->Load(3);
  ASSERT_TRUE(page->Tile()->IsMapped());
  page->Release();

  // A little more file is read as before; twice as much gets a new view.
  WriteFile("g.dat", 2, 4);
  client.Invalidate();
  page->Load(5);
  EXPECT_FALSE(page->Tile()->IsMapped());
  WriteFile("g.dat", 4, 6);
  client.Invalidate();
  const int64_t mappedBefore = FManager.MappedTileReads();
  for (int64_t t = 0; t < 10; ++t) {
    page->Load(t);
    EXPECT_TRUE(page->Tile()->IsMapped()) << t;
    EXPECT_EQ(page->View()[t], Pattern(t * kTile + t)) << t;
  }
  EXPECT_EQ(FManager.MappedTileReads() - mappedBefore, 10);
  page->Release();
  client.CloseStorage();
}

TEST_F(PageManagerViews, TurnedOffOrWithoutViewsTilesAreRead) {
  WriteFile("o.dat", 2);
  FManager.SetMappedReads(false);
  TZrvClientStorage client(FManager, 1, *FFs);
  client.OpenStorage("o.dat", true, true);
  auto page = client.NewPage();
  page->Load(1);
  EXPECT_FALSE(page->Tile()->IsMapped());
  EXPECT_EQ(page->View()[3], Pattern(kTile + 3));
  EXPECT_EQ(FManager.MappedTileReads(), 0);
  page->Release();
  client.CloseStorage();

  // A file system without views (the in-memory one) reads as before.
  FManager.SetMappedReads(true);
  TqvMemoryFileSystem memory(8192);
  TZrvClientStorage inMemory(FManager, 1, memory);
  inMemory.CreateStorage("/m.dat");
  auto memoryPage = inMemory.NewPage();
  memoryPage->Assign(0);
  memoryPage->WriteInt(0, 42);
  inMemory.Flush();
  inMemory.Invalidate();
  memoryPage->Load(0);
  EXPECT_FALSE(memoryPage->Tile()->IsMapped());
  EXPECT_EQ(memoryPage->ReadInt(0), 42);
  memoryPage->Release();
  inMemory.CloseStorage();
}

} // namespace
} // namespace zarvo::test
