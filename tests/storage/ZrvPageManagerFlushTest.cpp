// Flushes write only the units of a tile that writes touched, neighbouring
// runs in one gathered write, the head bytes last, and the file always ends
// up holding exactly the cached bytes.
#include "storage/ZrvClientStorage.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/MemoryFileSystem.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace zarvo::test {
namespace {

constexpr int64_t kTile = 8192;

// Records each write call: a gathered write is one entry.
class TWriteLog : public TqvMemoryFileSystem {
public:
  using TqvMemoryFileSystem::TqvMemoryFileSystem;
  struct TWrite {
    int64_t Position;
    int64_t Bytes;
    bool operator==(const TWrite&) const = default;
  };
  int64_t FileWrite(TqvHandle handle, const void* buffer, int64_t count,
                    int64_t position) override {
    if (!FInGather) Writes.push_back(TWrite{position, count});
    return TqvMemoryFileSystem::FileWrite(handle, buffer, count, position);
  }
  int64_t FileWriteGather(TqvHandle handle, const TqvIoSlice* slices, int count,
                          int64_t position) override {
    int64_t bytes = 0;
    for (int i = 0; i < count; ++i)
      bytes += slices[i].Length;
    Writes.push_back(TWrite{position, bytes});
    FInGather = true;
    const int64_t written = TqvMemoryFileSystem::FileWriteGather(handle, slices, count, position);
    FInGather = false;
    return written;
  }
  std::vector<TWrite> Writes;

private:
  bool FInGather = false;
};

std::ostream& operator<<(std::ostream& out, const TWriteLog::TWrite& write) {
  return out << "{" << write.Position << ", " << write.Bytes << "}";
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = uint8_t((seed + i * 131) >> 3);
  return bytes;
}

class TileFlush : public ::testing::Test {
protected:
  // A file of `tiles` tiles of known bytes, opened shared by `client`.
  TZrvClientStoragePage& Open(TZrvClientStorage& client, int tiles) {
    FModel = Pattern(size_t(tiles) * kTile, 7);
    FFs.SetContents("/s.dat", FModel);
    return client.OpenStorage("/s.dat", false, false);
  }
  void Write(TZrvClientStoragePage& page, int64_t position, std::vector<uint8_t> bytes) {
    page.Load(position / kTile);
    page.WriteBytes(bytes.data(), 0, int32_t(bytes.size()), int32_t(position % kTile));
    std::copy(bytes.begin(), bytes.end(), FModel.begin() + position);
  }

  TWriteLog FFs{8192};
  TZrvPageManager FManager;
  std::vector<uint8_t> FModel;
};

TEST_F(TileFlush, WritesTheTouchedUnitsJoinsNeighboursAndPutsTheHeadLast) {
  using W = TWriteLog::TWrite;
  TZrvClientStorage client(FManager, 1, FFs);
  TZrvClientStoragePage& page = Open(client, 4);
  client.SetHeadBytes(12);

  // Units of 128 bytes (an 8 KB tile has 64); the head bytes go last.
  for (int64_t tile = 0; tile < 4; ++tile)
    Write(page, tile * kTile + 40, {1, 2, 3});
  FFs.Writes.clear();
  client.Flush();
  EXPECT_EQ(FFs.Writes,
            (std::vector<W>{{12, 116}, {kTile, 128}, {2 * kTile, 128}, {3 * kTile, 128}, {0, 12}}));
  EXPECT_EQ(FFs.Contents("/s.dat"), FModel);

  Write(page, kTile + 300, {9, 9, 9, 9});
  FFs.Writes.clear();
  client.Flush();
  EXPECT_EQ(FFs.Writes, (std::vector<W>{{kTile + 256, 128}}));
  EXPECT_EQ(FFs.Contents("/s.dat"), FModel);

  // A write inside the head costs a write of the head alone; runs within
  // one 4 KB page are one write, also across two tiles.
  Write(page, 0, {5, 0, 0, 0});
  FFs.Writes.clear();
  client.Flush();
  EXPECT_EQ(FFs.Writes, (std::vector<W>{{0, 12}}));
  Write(page, 4, {1});
  Write(page, 300, {6});
  Write(page, 500, {6});
  Write(page, 2 * kTile - 2, {7, 7});
  Write(page, 2 * kTile + 1, {8});
  Write(page, 3 * kTile + 4000, {4});
  FFs.Writes.clear();
  const int64_t bytesBefore = FManager.FlushedBytes();
  client.Flush();
  EXPECT_EQ(FFs.Writes,
            (std::vector<W>{{256, 256}, {2 * kTile - 128, 256}, {3 * kTile + 3968, 128}, {0, 12}}));
  EXPECT_EQ(FManager.FlushedBytes() - bytesBefore, 256 + 256 + 128 + 12);
  EXPECT_EQ(FFs.Contents("/s.dat"), FModel);

  // Nothing changed, nothing written.
  FFs.Writes.clear();
  client.Flush();
  EXPECT_TRUE(FFs.Writes.empty());

  // A page marked modified as a whole (written through Data()) is written
  // whole; with 1 KB pages that is its part of the tile.
  page.Load(2);
  page.Data()[5000] = 99;
  page.MarkModified();
  FModel[2 * kTile + 5000] = 99;
  TZrvClientStorage small(FManager, 1, FFs);
  small.SetPageSize(1024);
  TZrvClientStoragePage& smallPage = small.OpenStorage("/s.dat", false, false);
  smallPage.Load(9); // bytes 1024..2047 of tile 1
  smallPage.Data()[3] = 98;
  smallPage.MarkModified();
  FModel[kTile + 1024 + 3] = 98;
  FFs.Writes.clear();
  client.Flush();
  EXPECT_EQ(FFs.Writes, (std::vector<W>{{kTile + 1024, 1024}, {2 * kTile, kTile}}));
  EXPECT_EQ(FFs.Contents("/s.dat"), FModel);
  smallPage.Release();
  small.CloseStorage();
}

// A write that fails leaves every tile of the flush modified with its
// touched units, so the next flush writes them again.
// A process killed after any write of a flush leaves the old head or the new
// head with everything before it.
TEST_F(TileFlush, FailedAndCutFlushesLoseNothing) {
  TqvFaultFileSystem faulty(FFs);
  TZrvClientStorage client(FManager, 1, faulty);
  FModel = Pattern(3 * kTile, 7);
  FFs.SetContents("/s.dat", FModel);
  TZrvClientStoragePage& page = client.OpenStorage("/s.dat", false, false);
  client.SetHeadBytes(4);
  for (int64_t tile = 0; tile < 3; ++tile)
    Write(page, tile * kTile + 8, {1});
  client.Flush();

  Write(page, 100, {2});
  Write(page, 2 * kTile + 100, {2});
  faulty.FailWrite(2);
  EXPECT_THROW(client.Flush(), EZrvPageManager);
  EXPECT_EQ(client.ModifiedBytes(), 2 * kTile);
  FFs.Writes.clear();
  client.Flush();
  EXPECT_EQ(FFs.Writes, (std::vector<TWriteLog::TWrite>{{4, 124}, {2 * kTile, 128}, {0, 4}}));
  EXPECT_EQ(FFs.Contents("/s.dat"), FModel);

  for (int lives = 0; lives < 4; ++lives) {
    SCOPED_TRACE(lives);
    const std::vector<uint8_t> before = FModel;
    Write(page, 0, {uint8_t(10 + lives)});
    Write(page, kTile + 50, {uint8_t(20 + lives)});
    Write(page, 2 * kTile + 4000, {uint8_t(30 + lives)});
    faulty.DieAfter(lives);
    try {
      client.Flush();
    } catch (const EZrvPageManager&) {
    }
    faulty.Revive();
    const std::vector<uint8_t> bytes = FFs.Contents("/s.dat");
    if (bytes[0] == FModel[0]) {
      EXPECT_EQ(bytes, FModel);
    } else {
      EXPECT_EQ(bytes[0], before[0]);
    }
    client.Flush();
    EXPECT_EQ(FFs.Contents("/s.dat"), FModel);
  }
}

// Random writes (ranges, whole pages, copies inside a page), flushes,
// changes by another process and discarded changes, checked against a model
// of the file after every flush; with the default cache and a tiny one.
TEST_F(TileFlush, TheFileAlwaysHoldsWhatWasFlushed) {
  for (const int64_t cacheLimit : {kZrvCacheLimit, int64_t(64 * 1024)}) {
    SCOPED_TRACE(cacheLimit);
    FManager.SetCacheLimit(cacheLimit);
    std::mt19937 random(cacheLimit == kZrvCacheLimit ? 1 : 2);
    const auto below = [&](int64_t n) { return int64_t(random() % uint64_t(n)); };
    TZrvClientStorage client(FManager, 1, FFs);
    constexpr int kTiles = 12;
    TZrvClientStoragePage& page = Open(client, kTiles);
    client.SetHeadBytes(16);
    std::vector<uint8_t> flushed = FModel;
    for (int step = 0; step < 1500; ++step) {
      const int64_t choice = below(100);
      if (choice < 60) {
        const int64_t position = below(kTiles * kTile - 1);
        const int64_t length = 1 + below(std::min<int64_t>(kTile - position % kTile, 300));
        Write(page, position, Pattern(size_t(length), uint32_t(step)));
      } else if (choice < 68) {
        const int64_t tile = below(kTiles);
        const int64_t offset = below(kTile);
        page.Load(tile);
        page.Data()[offset] = uint8_t(step);
        page.MarkModified();
        FModel[size_t(tile * kTile + offset)] = uint8_t(step);
      } else if (choice < 75) {
        const int64_t tile = below(kTiles);
        const int32_t from = int32_t(below(kTile - 200));
        const int32_t to = int32_t(below(kTile - 200));
        const int32_t length = int32_t(1 + below(200));
        page.Load(tile);
        page.MoveBytes(from, to, length);
        auto at = FModel.begin() + tile * kTile;
        std::memmove(&*(at + to), &*(at + from), size_t(length));
      } else if (choice < 93) {
        client.Flush();
        flushed = FModel;
        ASSERT_EQ(FFs.Contents("/s.dat"), FModel) << "step " << step;
      } else if (choice < 97) {
        client.Flush();
        const int64_t position = below(kTiles * kTile - 8);
        const std::vector<uint8_t> other = Pattern(8, uint32_t(step * 3));
        std::copy(other.begin(), other.end(), FModel.begin() + position);
        FFs.SetContents("/s.dat", FModel);
        page.Release();
        client.Invalidate();
        flushed = FModel;
      } else {
        page.Release();
        client.DiscardChanges();
        FModel = flushed;
      }
    }
    client.Flush();
    EXPECT_EQ(FFs.Contents("/s.dat"), FModel);
    page.Release();
    client.CloseStorage();
  }
}

} // namespace
} // namespace zarvo::test
