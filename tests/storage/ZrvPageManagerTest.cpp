/*
 * Unit tests of the page manager, driven through client storages and their pages. Most tests share
 * one recording in-memory file system with 8192-byte tiles and one manager in the fixture, and
 * each builds its own clients on them. The cases cover how pages map onto tiles, range checks on
 * page access, open modes and open failures, and how clients of one file share it. They also cover
 * flush ordering under injected write failures and crashes, invalidation and discarding, cache
 * trimming, pools, the bucket formula and the log sink. Most failures are checked by the exact
 * message of the EZrvPageManager they raise.
 */
#include "storage/ZrvClientStorage.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/MemoryFileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <numeric>
#include <regex>

namespace zarvo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Records open modes and counts syncs.
class TRecordingFileSystem : public TqvMemoryFileSystem {
public:
  using TqvMemoryFileSystem::TqvMemoryFileSystem;
  TqvHandle FileOpen(const std::string& name, uint8_t mode) override {
    // Every open mode is kept in order, so a test can compare the modes a call used with the
    // expected list.
    Modes.push_back(mode);
    return TqvMemoryFileSystem::FileOpen(name, mode);
  }
  bool FileSync(TqvHandle) override {
    // Only counts the call and reports success; nothing is passed to the base file system.
    ++Syncs;
    return true;
  }
  std::vector<uint8_t> Modes;
  int Syncs = 0;
};

// Runs `action` and returns the message of the EZrvPageManager it raises.
template <class F> std::string RaisedMessage(F action) {
  // Only EZrvPageManager and its subclasses are caught; any other exception leaves the helper.
  try {
    action();
  } catch (const EZrvPageManager& error) {
    return error.what();
  }
  return "(nothing raised)";
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = uint8_t(seed + i * 7);
  return bytes;
}

class PageManager : public ::testing::Test {
protected:
  std::vector<uint8_t> ReadAll(TZrvClientStoragePage& page, int32_t size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    page.ReadBytes(0, bytes.data(), size);
    return bytes;
  }

  // Tiles of 8192 bytes for every test that uses the fixture.
  TRecordingFileSystem FFs{8192};
  TZrvPageManager FManager;
};

TEST_F(PageManager, MapsPagesOntoTiles) {
  struct Case {
    uint32_t TileSize;
    int32_t PageSize;
    int64_t PageNo;
    int64_t FirstTile;
    int32_t TileCount;
    uint32_t Offset;
  };
  // Traces: 1024-byte page 9 starts at byte 9216, which is tile 1 at offset 1024; 32768-byte page
  // 2 starts at byte 65536, which is tile 8 and spans four tiles; 512-byte page 9 on 4096 tiles
  // starts at 4608, which is tile 1 at offset 512.
  const Case cases[] = {
      {8192, 1024, 0, 0, 1, 0},  {8192, 1024, 7, 0, 1, 7168}, {8192, 1024, 9, 1, 1, 1024},
      {8192, 8192, 3, 3, 1, 0},  {8192, 32768, 0, 0, 4, 0},   {8192, 32768, 2, 8, 4, 0},
      {4096, 512, 9, 1, 1, 512}, {4096, 16384, 1, 4, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "tile " << c.TileSize << " page " << c.PageSize << " no " << c.PageNo);
    TqvMemoryFileSystem fs(c.TileSize);
    TZrvClientStorage client(FManager, 1, fs);
    client.SetPageSize(c.PageSize);
    TZrvClientStoragePage& page = client.CreateStorage("/map.dat");
    page.Assign(c.PageNo);
    ASSERT_NE(page.Tile(), nullptr);
    EXPECT_EQ(page.Tile()->FirstTile(), c.FirstTile);
    EXPECT_EQ(page.Tile()->TileCount(), c.TileCount);
    EXPECT_EQ(page.OffsetInTile(), c.Offset);
    EXPECT_EQ(page.Data(), page.Tile()->Data() + c.Offset);

    // The page's bytes land at page no x page size in the file.
    const auto bytes = Pattern(size_t(c.PageSize), uint8_t(c.PageNo));
    page.WriteBytes(bytes.data(), 0, c.PageSize, 0);
    client.Flush();
    const auto file = fs.Contents("/map.dat");
    ASSERT_GE(file.size(), size_t((c.PageNo + 1) * c.PageSize));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + c.PageNo * c.PageSize));
    // The flushed file always ends on a tile boundary.
    EXPECT_EQ(file.size() % c.TileSize, 0u);
  }
}

TEST_F(PageManager, LoadRequiresAnExistingPageAssignCreatesIt) {
  TZrvClientStorage client(FManager, 1, FFs);
  client.SetPageSize(1024);
  TZrvClientStoragePage& page = client.CreateStorage("/t.dat");
  EXPECT_EQ(client.PageCount(), 0);
  // A new storage has no pages, so even page 0 cannot be loaded.
  EXPECT_EQ(RaisedMessage([&] { page.Load(0); }), "Loading page: Invalid page no");

  page.Assign(0);
  // Assigning grows the storage by a whole tile: 8192 / 1024 = 8 pages.
  EXPECT_EQ(client.PageCount(), 8); // one whole tile of 1024-byte pages
  EXPECT_EQ(RaisedMessage([&] { page.Load(8); }), "Loading page: Invalid page no");
  EXPECT_EQ(RaisedMessage([&] { page.Load(-1); }), "Loading page: Invalid page no");
  // Page 8 is the first page of a second tile, so the count becomes 16.
  page.Assign(8);
  EXPECT_EQ(client.PageCount(), 16);
  // New pages are zero-filled.
  EXPECT_EQ(ReadAll(page, 1024), std::vector<uint8_t>(1024));
  page.Load(15);
  EXPECT_EQ(page.PageNo(), 15);
}

TEST_F(PageManager, ByteAccessIsLittleEndianAndBoundedByThePage) {
  TZrvClientStorage client(FManager, 1, FFs);
  client.SetPageSize(512);
  TZrvClientStoragePage& page = client.CreateStorage("/t.dat");
  page.Assign(3);
  // -2 is stored as FE FF FF FF, and 0xBEEF as EF BE.
  page.WriteInt(0, -2);
  page.WriteWord(4, 0xBEEF);
  EXPECT_EQ(page.ReadInt(0), -2);
  EXPECT_EQ(page.ReadWord(4), 0xBEEF);
  uint8_t raw[6];
  page.ReadBytes(0, raw, 6);
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + 6),
            (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0xEF, 0xBE}));

  // Overlapping moves inside the page, and copies between pages.
  page.MoveBytes(0, 2, 4);
  EXPECT_EQ(page.ReadInt(2), -2);
  auto other = client.NewPage();
  other->Assign(4);
  // Copies four bytes from offset 2 of the first page to offset 508 of page 4.
  other->CopyFrom(page, 2, 4, 508);
  EXPECT_EQ(other->ReadInt(508), -2);

  // Every range is checked against the page, whatever the caller computed.
  const std::pair<int32_t, int32_t> bad[] = {{510, 4}, {-1, 2}, {0, 513}, {4, -1}};
  for (auto [offset, length] : bad) {
    EXPECT_EQ(RaisedMessage([&] { page.ReadBytes(offset, raw, length); }),
              "Reading page: Range beyond page end");
    EXPECT_EQ(RaisedMessage([&] { page.WriteBytes(raw, 0, length, offset); }),
              "Writing page: Range beyond page end");
  }
  // An int at 509 needs bytes up to 512, one past the page.
  EXPECT_EQ(RaisedMessage([&] { page.ReadInt(509); }), "Reading page: Range beyond page end");
  page.Release();
  // After Release the page maps nothing, and every access raises.
  EXPECT_EQ(RaisedMessage([&] { page.ReadInt(0); }), "Reading page: No page loaded");
}

TEST_F(PageManager, MoveToCopiesThePageAndStaysOnTheTarget) {
  TZrvClientStorage client(FManager, 1, FFs);
  client.SetPageSize(32768);
  TZrvClientStoragePage& page = client.CreateStorage("/t.dat");
  const auto bytes = Pattern(32768, 5);
  page.Assign(0);
  page.WriteBytes(bytes.data(), 0, 32768, 0);
  // The page's 32768 bytes are copied to page 3, and the storage grows to four pages to hold it.
  page.MoveTo(3);
  EXPECT_EQ(page.PageNo(), 3);
  EXPECT_EQ(client.PageCount(), 4);
  client.Flush();
  const auto file = FFs.Contents("/t.dat");
  ASSERT_EQ(file.size(), 4u * 32768);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + 3 * 32768));
}

TEST_F(PageManager, OpenModesAndOpenFailures) {
  // The file is created with a capital letter and opened below under a lower-case name.
  TqvHandle h = FFs.FileCreate("/Orders.dat");
  FFs.FileClose(h);
  struct Case {
    bool Exclusive, ReadOnly;
    uint8_t Mode;
  };
  // The expected open mode for each combination of exclusive and read-only.
  for (const Case& c : {Case{true, false, 18}, Case{true, true, 16}, Case{false, false, 66},
                        Case{false, true, 64}}) {
    TZrvClientStorage client(FManager, 1, FFs);
    FFs.Modes.clear();
    client.OpenStorage("/orders.dat", c.Exclusive, c.ReadOnly);
    EXPECT_EQ(FFs.Modes, std::vector<uint8_t>{c.Mode});
    EXPECT_EQ(client.IsReadOnly(), c.ReadOnly);
  }

  TZrvClientStorage client(FManager, 1, FFs);
  try {
    client.OpenStorage("/missing.dat", false, false);
    ADD_FAILURE() << "opened a missing file";
  } catch (const EZrvPMStorageNotFound& error) {
    EXPECT_STREQ(error.what(), "Storage \"/missing.dat\" not found");
  }
  // Another handle holds the file exclusively.
  TqvHandle locked = FFs.FileOpen("/Orders.dat", omReadWrite | omExclusive);
  try {
    client.OpenStorage("/Orders.dat", false, true);
    ADD_FAILURE() << "opened a locked file";
  } catch (const EZrvPMStorageAccessDenied& error) {
    EXPECT_THAT(error.what(), StartsWith("Cannot open storage \"/Orders.dat\": "));
    // The message also carries the file system's error code.
    EXPECT_THAT(error.what(), HasSubstr("32"));
  }
  FFs.FileClose(locked);

  // After ReopenShared others may open the file again.
  client.OpenStorage("/Orders.dat", true, false);
  // While the client holds the file exclusively, no other handle can open it.
  EXPECT_EQ(FFs.FileOpen("/Orders.dat", omRead | omDenyNone), kNoHandle);
  FFs.Modes.clear();
  client.ReopenShared();
  // ReopenShared opens the file again with the same mode as a writable, non-exclusive open.
  EXPECT_EQ(FFs.Modes, std::vector<uint8_t>{66});
  TqvHandle other = FFs.FileOpen("/Orders.dat", omRead | omDenyNone);
  EXPECT_NE(other, kNoHandle);
  FFs.FileClose(other);
  client.CloseStorage();

  // A failed create leaves the client closed.
  EXPECT_EQ(RaisedMessage([&] { client.CreateStorage("/no/such/dir.dat"); }),
            "Cannot create storage /no/such/dir.dat: Error 3");
  EXPECT_FALSE(client.IsOpen());
}

TEST_F(PageManager, ClientsOfOneFileShareItsStorageUntilTheLastClose) {
  {
    TZrvClientStorage creator(FManager, 1, FFs);
    // The creator closes at the end of the block, leaving a file of one tile.
    creator.CreateStorage("/Shared.dat").Assign(0);
  }
  TZrvClientStorage a(FManager, 1, FFs);
  TZrvClientStorage b(FManager, 2, FFs);
  TZrvClientStoragePage& pa = a.OpenStorage("/Shared.dat", false, false);
  // The upper-case name finds the same storage, so both clients share one number, a reference
  // count of 2 and one handle.
  TZrvClientStoragePage& pb = b.OpenStorage("/SHARED.DAT", false, false);
  EXPECT_EQ(a.StorageNo(), b.StorageNo());
  EXPECT_EQ(a.Storage()->RefCount(), 2);
  EXPECT_EQ(FFs.OpenHandleCount(), 1);

  // One cache: a write through one client is seen by the other at once, and
  // the tile carries the writer's owner number.
  pa.Load(0);
  pa.WriteInt(100, 4711);
  pb.Load(0);
  EXPECT_EQ(pb.ReadInt(100), 4711);
  EXPECT_EQ(pb.Tile(), pa.Tile());
  EXPECT_EQ(pa.Tile()->State(), 1);

  // Closing one of two clients keeps the handle and the storage, and unmaps that client's page.
  a.CloseStorage();
  EXPECT_EQ(FFs.OpenHandleCount(), 1);
  EXPECT_EQ(FManager.StorageCount(), 1);
  EXPECT_FALSE(pa.IsMapped());
  EXPECT_EQ(RaisedMessage([&] { pa.Load(0); }), "Loading page: Storage is not open");
  // The last close closes the handle, removes the storage and empties the cache.
  b.CloseStorage();
  EXPECT_EQ(FFs.OpenHandleCount(), 0);
  EXPECT_EQ(FManager.StorageCount(), 0);
  EXPECT_EQ(FManager.CacheSize(), 0);
  // The last close wrote the modified tile.
  const auto file = FFs.Contents("/Shared.dat");
  ASSERT_EQ(file.size(), 8192u);
  EXPECT_EQ(file[100], 4711 & 0xFF);

  // A freed position is reused by the next storage.
  TZrvClientStorage c(FManager, 1, FFs);
  c.OpenStorage("/Shared.dat", false, true);
  // Storage number 1 became free when the shared storage was removed, so it is handed out again.
  EXPECT_EQ(c.StorageNo(), 1);
}

TEST_F(PageManager, CreatingAFileThatIsOpenIsRefused) {
  TZrvClientStorage a(FManager, 1, FFs);
  a.CreateStorage("/t.dat").Assign(0);
  TZrvClientStorage b(FManager, 1, FFs);
  // The name differs only in case, and the refusal leaves the first client's storage untouched
  // with its one page.
  EXPECT_EQ(RaisedMessage([&] { b.CreateStorage("/T.dat"); }),
            "Cannot create storage /T.dat: Error 32");
  EXPECT_EQ(a.PageCount(), 1);
}

TEST_F(PageManager, AWriterJoiningAReadOnlyStorageGetsAWritableHandle) {
  FFs.SetContents("/t.dat", std::vector<uint8_t>(8192, 1));
  TZrvClientStorage reader(FManager, 1, FFs);
  TZrvClientStorage writer(FManager, 2, FFs);
  reader.OpenStorage("/t.dat", false, true);
  TZrvClientStoragePage& page = writer.OpenStorage("/t.dat", false, false);
  EXPECT_TRUE(reader.IsReadOnly());
  EXPECT_FALSE(writer.IsReadOnly());
  page.Load(0);
  page.WriteInt(0, 0);
  // The flush reaches the file, so the shared storage now writes through a writable handle.
  writer.Flush();
  EXPECT_EQ(FFs.Contents("/t.dat")[0], 0);
}

TEST_F(PageManager, FlushSetsTheFileSizeWritesModifiedTilesAndSyncsOnRequest) {
  TZrvClientStorage client(FManager, 1, FFs);
  TZrvClientStoragePage& page = client.CreateStorage("/t.dat");
  // Assigning page 2 makes a storage of three tiles, and only tile 2 is modified.
  page.Assign(2);
  page.WriteInt(8, 42);
  const int64_t writesBefore = FManager.TileWrites();
  client.Flush();
  // The flush sets the size to three tiles but writes only tile 2.
  EXPECT_EQ(FFs.Contents("/t.dat").size(), 3u * 8192);
  EXPECT_EQ(FManager.TileWrites() - writesBefore, 1); // only the modified tile
  EXPECT_EQ(page.Tile()->State(), kZrvTileClean);
  // No sync happens unless the flush asks for one or SetSyncOnFlush is on.
  EXPECT_EQ(FFs.Syncs, 0);

  client.Flush(true);
  EXPECT_EQ(FFs.Syncs, 1);
  client.SetSyncOnFlush(true);
  client.Flush();
  EXPECT_EQ(FFs.Syncs, 2);
}

TEST_F(PageManager, FailedTransfersRaiseAndLoseNothing) {
  TqvFaultFileSystem faulty(FFs);
  TZrvClientStorage client(FManager, 1, faulty);
  TZrvClientStoragePage& page = client.CreateStorage("/t.dat");
  page.Assign(1);
  page.WriteInt(0, 11);

  // Makes the next tile write fail, so this flush raises while the following one succeeds.
  faulty.FailWrite(1);
  EXPECT_EQ(RaisedMessage([&] { client.Flush(); }), "Saving tile: Cannot write tile to storage");
  EXPECT_GT(page.Tile()->State(), 0); // still modified: the next flush writes it
  EXPECT_EQ(client.ModifiedBytes(), 8192);
  client.Flush();
  EXPECT_EQ(client.ModifiedBytes(), 0);
  EXPECT_EQ(FFs.Contents("/t.dat")[8192], 11);

  page.Release();
  // Allowed now because no tile is modified.
  client.Invalidate(); // drops the cached tiles
  faulty.FailRead(1);
  EXPECT_EQ(RaisedMessage([&] { page.Load(1); }), "Loading tile: Cannot read tile from storage");
  // A failed load leaves the page unmapped, and the retry below succeeds.
  EXPECT_FALSE(page.IsMapped());
  page.Load(1);
  // The page still holds its tile, so the tile is only marked invalid; the next read reloads it,
  // and that reload is the one made to fail.
  client.Invalidate(); // the held tile becomes invalid
  faulty.FailRead(1);
  EXPECT_EQ(RaisedMessage([&] { page.ReadInt(0); }),
            "Reloading tile: Cannot read tile from storage");
  EXPECT_EQ(page.ReadInt(0), 11);
}

TEST_F(PageManager, ASyncedFlushSurvivesACrash) {
  TqvFaultFileSystem faulty(FFs);
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync);
    {
      TZrvClientStorage client(FManager, 1, faulty);
      client.SetSyncOnFlush(sync);
      TZrvClientStoragePage& page = client.CreateStorage("/t.dat");
      page.Assign(0);
      page.WriteInt(0, 12345);
      client.Flush();
      faulty.Crash();
    }
    // Without a sync the crash loses the flushed tile and the file stays empty; with a sync its
    // 8192 bytes survive.
    EXPECT_EQ(FFs.Contents("/t.dat").size(), sync ? 8192u : 0u);
  }
}

// The head bytes (what makes the rest of a file visible: a count, a free
// head) reach the file after every other byte of a flush, and a file is cut
// only after its head says less. A process killed after any write of the
// flush leaves the old head or everything, never a head ahead of its bytes.
TEST_F(PageManager, AFlushWritesTheHeadLastAndCutsTheFileAfterIt) {
  TqvFaultFileSystem faulty(FFs);
  const auto head = [&] { return FFs.Contents("/h.dat")[0]; };
  // The flush dies after 0 to 8 writes, so each round stops at a different point of the flush.
  for (int lives = 0; lives <= 8; ++lives) {
    SCOPED_TRACE(lives);
    FFs.DeleteFile("/h.dat");
    TZrvClientStorage client(FManager, 1, faulty);
    TZrvClientStoragePage& page = client.CreateStorage("/h.dat");
    // The first 12 bytes of the file are its head.
    client.SetHeadBytes(12);
    page.Assign(0);
    page.WriteBytes(Pattern(8192, 1).data(), 0, 8192, 0);
    page.WriteInt(0, 3); // "three pages"
    page.Assign(2);
    page.WriteInt(0, 33);
    client.Flush();

    // Grows to five pages, changing page 0 and writing pages 3 and 4.
    page.Assign(0);
    page.WriteInt(0, 5);
    page.WriteInt(100, 55);
    page.Assign(3);
    page.WriteInt(0, 44);
    page.Assign(4);
    page.WriteInt(0, 66);
    faulty.DieAfter(lives);
    try {
      client.Flush();
    } catch (const EZrvPageManager&) {
    }
    faulty.Revive();
    std::vector<uint8_t> bytes = FFs.Contents("/h.dat");
    // Either the new head with every byte it makes visible, or the old head of 3 with the old page
    // 2.
    if (head() == 5) {
      ASSERT_EQ(bytes.size(), 5u * 8192);
      EXPECT_EQ(bytes[100], 55);
      EXPECT_EQ(bytes[3 * 8192], 44);
      EXPECT_EQ(bytes[4 * 8192], 66);
    } else {
      EXPECT_EQ(head(), 3);
      EXPECT_EQ(bytes[2 * 8192], 33);
    }
    // A complete flush after reviving always brings the file to the five-page state.
    client.Flush();
    ASSERT_EQ(head(), 5);

    // Shrinks to two pages: the head says so before the file is cut.
    page.Assign(0);
    page.WriteInt(0, 2);
    page.Release();
    // With 8192-byte pages this cuts the storage to two tiles.
    client.SetPageCount(2);
    // The shrinking flush has fewer writes, so it dies after 0 to 2 of them.
    faulty.DieAfter(lives % 3);
    try {
      client.Flush();
    } catch (const EZrvPageManager&) {
    }
    faulty.Revive();
    bytes = FFs.Contents("/h.dat");
    // If the file was already cut, its head must already say two pages.
    if (bytes.size() < 5u * 8192) {
      EXPECT_EQ(head(), 2);
    }
    client.CloseStorage();
  }
}

// A file that ends inside a tile keeps its length when nothing was written:
// padding it would turn a file cut short into one with zeroed records.
TEST_F(PageManager, AFlushWithNothingToWriteKeepsALengthInsideATile) {
  // 8192 + 100 bytes: the file ends 100 bytes into its second tile.
  FFs.SetContents("/s.dat", Pattern(8192 + 100, 3));
  TZrvClientStorage client(FManager, 1, FFs);
  client.OpenStorage("/s.dat", false, false);
  client.Flush();
  client.CloseStorage();
  EXPECT_EQ(FFs.Contents("/s.dat").size(), 8192u + 100);
}

TEST_F(PageManager, OwnerNumberZeroStillMarksTilesModified) {
  TZrvClientStorage client(FManager, 0, FFs);
  TZrvClientStoragePage& page = client.CreateStorage("/t.dat");
  page.Assign(0);
  page.WriteInt(0, 99);
  // A positive state means modified, even when the owner number is 0.
  EXPECT_GT(page.Tile()->State(), 0);
  client.Flush();
  EXPECT_EQ(FFs.Contents("/t.dat")[0], 99);
}

TEST_F(PageManager, InvalidateRefusesModifiedTilesAndRereadsTheFile) {
  TZrvClientStorage client(FManager, 1, FFs);
  TZrvClientStoragePage& page = client.CreateStorage("/Data.dat");
  page.Assign(0);
  page.WriteInt(0, 1);
  EXPECT_EQ(RaisedMessage([&] { client.Invalidate(); }),
            "Cannot invalidate storage /Data.dat: Storage contains modified tile");
  EXPECT_EQ(page.ReadInt(0), 1); // nothing was dropped
  client.Flush();

  // Another process grows the file and changes the first tile.
  std::vector<uint8_t> changed(3 * 8192, 0);
  changed[0] = 7;
  // The file changes behind the cache, so reads still see the cached tile until Invalidate.
  FFs.SetContents("/Data.dat", changed);
  EXPECT_EQ(page.ReadInt(0), 1); // still the cached tile
  client.Invalidate();
  // The invalidation rereads the size, so the count becomes three pages, and rereads the held
  // tile.
  EXPECT_EQ(client.PageCount(), 3);
  EXPECT_EQ(page.ReadInt(0), 7); // the held tile was reread
}

TEST_F(PageManager, DiscardChangesRereadsTheFile) {
  FFs.SetContents("/t.dat", Pattern(16384, 3));
  TZrvClientStorage client(FManager, 1, FFs);
  client.SetPageSize(1024);
  TZrvClientStoragePage& page = client.OpenStorage("/t.dat", false, false);
  page.Load(9);
  const std::vector<uint8_t> original = ReadAll(page, 1024);
  // 1024 bytes of 'x' overwrite page 9, and DiscardChanges restores the file's bytes.
  page.WriteBytes(std::string(1024, 'x').data(), 0, 1024, 0);
  client.DiscardChanges();
  EXPECT_EQ(ReadAll(page, 1024), original);
  page.Load(2);
  page.Load(9);
  EXPECT_EQ(ReadAll(page, 1024), original);
  client.Flush();
  // Nothing is left to write, so the file keeps its original bytes.
  EXPECT_EQ(FFs.Contents("/t.dat"), Pattern(16384, 3));
}

TEST_F(PageManager, TheLastPartialTileOfAFileIsReadable) {
  const auto bytes = Pattern(10000, 9);
  FFs.SetContents("/t.dat", bytes);
  TZrvClientStorage client(FManager, 1, FFs);
  TZrvClientStoragePage& page = client.OpenStorage("/t.dat", false, true);
  // 10000 bytes round up to two 8192-byte pages.
  EXPECT_EQ(client.PageCount(), 2);
  page.Load(1);
  const std::vector<uint8_t> tail = ReadAll(page, 8192);
  EXPECT_TRUE(std::equal(bytes.begin() + 8192, bytes.end(), tail.begin()));
  // Page 1 holds the last 1808 file bytes, and the remaining 6384 bytes read as zeros.
  EXPECT_EQ(std::vector<uint8_t>(tail.begin() + (10000 - 8192), tail.end()),
            std::vector<uint8_t>(8192 * 2 - 10000));

  // A page covering several tiles past the end of the file reads zeros there.
  TZrvClientStorage wide(FManager, 1, FFs);
  wide.SetPageSize(32768);
  TZrvClientStoragePage& big = wide.OpenStorage("/t.dat", false, true);
  big.Load(0);
  const std::vector<uint8_t> all = ReadAll(big, 32768);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin()));
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 10000, all.end()),
            std::vector<uint8_t>(32768 - 10000));
}

TEST_F(PageManager, PageSizesThatDoNotFitTheTileSizeAreRefused) {
  TZrvClientStorage client(FManager, 1, FFs);
  // Each of these sizes is refused; 12288, for instance, is one and a half 8192-byte tiles.
  for (int32_t size : {3000, 12288, 100, -1, kZrvMaxPageSize * 2}) {
    SCOPED_TRACE(size);
    EXPECT_THAT(RaisedMessage([&] { client.SetPageSize(size); }),
                StartsWith("Setting page size: Page size "));
  }
  for (int32_t size : {0, 256, 512, 4096, 8192, 16384, 65536})
    EXPECT_NO_THROW(client.SetPageSize(size));
}

TEST_F(PageManager, ChangingTheGroupingWritesModifiedTilesFirst) {
  TZrvClientStorage a(FManager, 1, FFs);
  TZrvClientStoragePage& page = a.CreateStorage("/t.dat");
  page.Assign(5);
  page.WriteInt(4, 55);
  TZrvClientStorage b(FManager, 2, FFs);
  TZrvClientStoragePage& held = b.OpenStorage("/t.dat", false, false);
  held.Load(5); // keeps the old tile through the change

  // The change writes the modified tile 5 first; the file keeps six tiles, which round up to two
  // 32768-byte pages.
  a.SetPageSize(32768); // four tiles per page now
  EXPECT_EQ(a.PageCount(), 2);
  EXPECT_EQ(FFs.Contents("/t.dat").size(), 6u * 8192);
  EXPECT_EQ(FFs.Contents("/t.dat")[5 * 8192 + 4], 55);
  page.Load(1);
  // Page 1 covers tiles 4 to 7, so byte 4 of tile 5 sits at offset 8192 + 4.
  EXPECT_EQ(page.ReadInt(8192 + 4), 55);
  // The other client's handle moves to the page's new tile on its next access.
  EXPECT_EQ(held.ReadInt(4), 55);
  EXPECT_EQ(held.Tile(), page.Tile());
  held.WriteInt(4, 56);
  EXPECT_EQ(page.ReadInt(8192 + 4), 56);
}

TEST_F(PageManager, SetPageCountCutsPagesAndGrownPagesReadZeros) {
  TZrvClientStorage client(FManager, 1, FFs);
  client.SetPageSize(1024);
  TZrvClientStoragePage& page = client.CreateStorage("/t.dat");
  // 40 pages of 1024 bytes fill five tiles.
  for (int64_t n = 0; n < 40; ++n) {
    page.Assign(n);
    page.WriteInt(0, int32_t(n + 1));
  }
  client.Flush();
  ASSERT_EQ(FFs.Contents("/t.dat").size(), 5u * 8192);

  auto held = client.NewPage();
  held->Load(30);
  // Nine pages round up to two tiles, which is 16 pages, so the page held at 30 becomes invalid.
  client.SetPageCount(9); // two tiles
  EXPECT_EQ(client.PageCount(), 16);
  EXPECT_EQ(RaisedMessage([&] { held->ReadInt(0); }), "Reading page: Invalid page no");
  // Growing back does not bring the cut bytes back: page 30 reads zeros, while page 15 was below
  // the cut and keeps 16.
  client.SetPageCount(40);
  page.Load(30);
  EXPECT_EQ(page.ReadInt(0), 0);
  page.Load(15);
  EXPECT_EQ(page.ReadInt(0), 16);
  client.Flush();
  const auto file = FFs.Contents("/t.dat");
  ASSERT_EQ(file.size(), 5u * 8192);
  EXPECT_EQ(file[30 * 1024], 0);
  EXPECT_EQ(file[15 * 1024], 16);

  client.SetPageCount(0);
  EXPECT_EQ(client.PageCount(), 8); // never below one tile
}

TEST_F(PageManager, TrimmingKeepsTheCacheBoundedButNeverDropsModifiedTiles) {
  // A limit of four tiles; loading 64 one-tile pages may exceed it by at most the one tile the
  // page holds.
  FManager.SetCacheLimit(4 * 8192);
  TZrvClientStorage client(FManager, 1, FFs);
  FFs.SetContents("/t.dat", Pattern(64 * 8192, 1));
  TZrvClientStoragePage& page = client.OpenStorage("/t.dat", false, false);
  for (int64_t n = 0; n < 64; ++n) {
    page.Load(n);
    EXPECT_LE(FManager.CacheSize(), 5 * 8192);
  }
  // Modified tiles outgrow the limit and survive until flushed.
  for (int64_t n = 0; n < 16; ++n) {
    page.Load(n);
    page.WriteInt(0, int32_t(1000 + n));
  }
  // Modified tiles are never trimmed, so sixteen of them outgrow the limit.
  EXPECT_GE(FManager.CacheSize(), 16 * 8192);
  for (int64_t n = 16; n < 64; ++n)
    page.Load(n);
  for (int64_t n = 0; n < 16; ++n) {
    page.Load(n);
    EXPECT_EQ(page.ReadInt(0), 1000 + n);
  }
  client.Flush();
  page.Load(63);
  page.Load(62);
  EXPECT_LE(FManager.CacheSize(), 5 * 8192);
  // The value 1015 is stored as its low byte.
  EXPECT_EQ(FFs.Contents("/t.dat")[15 * 8192], uint8_t(1015));
}

// A trim frees the tiles read once before the ones a workload keeps coming
// back to, as a descent keeps coming back to the upper levels of an index.
TEST_F(PageManager, TrimmingSparesTheTilesAWorkloadComesBackTo) {
  // Pages 0 and 1 are loaded again every round, so the trim must keep them while the other tiles
  // come and go.
  FManager.SetCacheLimit(8 * 8192);
  TZrvClientStorage client(FManager, 1, FFs);
  FFs.SetContents("/t.dat", Pattern(64 * 8192, 1));
  TZrvClientStoragePage& page = client.OpenStorage("/t.dat", false, false);
  const int64_t reads = FManager.TileReads();
  for (int64_t n = 2; n < 64; ++n) {
    page.Load(0);
    page.Load(1);
    page.Load(n);
    EXPECT_LE(FManager.CacheSize(), 9 * 8192);
  }
  // 62 other tiles each read once, plus tiles 0 and 1 read once, give 64.
  EXPECT_EQ(FManager.TileReads() - reads, 64) << "the two tiles used all along were read once";
}

TEST_F(PageManager, ACacheHitReadsNothing) {
  FFs.SetContents("/t.dat", Pattern(4 * 8192, 1));
  TZrvClientStorage client(FManager, 1, FFs);
  client.SetPageSize(1024);
  TZrvClientStoragePage& page = client.OpenStorage("/t.dat", false, true);
  auto other = client.NewPage();
  // One page loaded from each of the four tiles, and page 31 kept by the second handle, fill the
  // cache.
  for (int64_t n = 0; n < 32; n += 8)
    page.Load(n);
  other->Load(31);
  const int64_t reads = FManager.TileReads();
  for (int i = 0; i < 100; ++i) {
    page.Load(i % 32);
    other->Load(31 - i % 32);
  }
  // All later loads fall inside cached tiles, so no tile is read again.
  EXPECT_EQ(FManager.TileReads(), reads);
}

TEST_F(PageManager, OwnPoolsKeepTheirStoragesTiles) {
  // Adds a pool for owner 7, in addition to the pool that is already there.
  FManager.AddPool(7, 70);
  EXPECT_EQ(FManager.PoolCount(), 2);
  TZrvClientStorage client(FManager, 7, FFs);
  client.CreateStorage("/t.dat").Assign(0);
  TZrvClientStorage other(FManager, 3, FFs);
  // A client of owner 3 sees the same tile as the client of owner 7, so the tile belongs to pool
  // 7.
  other.OpenStorage("/t.dat", false, false).Load(0); // shares the tile of pool 7
  EXPECT_EQ(other.SparePage().Tile(), client.SparePage().Tile());
  // A pool still holding a storage's tiles cannot be removed.
  EXPECT_EQ(RaisedMessage([&] { FManager.RemovePool(7); }), "Removing pool: Pool is in use");
  client.CloseStorage();
  other.CloseStorage();
  FManager.RemovePool(7);
  EXPECT_EQ(FManager.PoolCount(), 1);
}

// Expected bucket for each pair of storage number and tile number.
TEST(PagePool, BucketFormula) {
  struct Case {
    int32_t Storage;
    int64_t Tile;
    uint32_t Bucket;
  };
  for (const Case& c : {Case{1, 0, 1}, Case{0x10000, 0, 1}, Case{3, 0x10005, 9},
                        Case{2000, 5000, 856}, Case{1, 1023, 0}}) {
    EXPECT_EQ(TZrvPagePool::Bucket(c.Storage, c.Tile), c.Bucket) << c.Storage << "/" << c.Tile;
  }
}

TEST(PageManagerLog, WritesLinesInBothFormatsUpToTheLevel) {
  TqvMemoryFileSystem fs;
  TZrvPageManager manager;
  // Timestamp with milliseconds, as each log line carries it.
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";

  ASSERT_TRUE(manager.AttachLog(fs, "/pm.log", kZrvLogFormatText, kZrvLogError));
  TZrvClientStorage client(manager, 1, fs);
  client.CreateStorage("/t.dat");
  client.CloseStorage();
  client.OpenStorage("/t.dat", false, false);
  // The storage has no pages, so loading page 5 raises and is logged.
  EXPECT_THROW(client.SparePage().Load(5), EZrvPageManager);
  manager.DetachLog();
  const auto text = fs.Contents("/pm.log");
  // At the error level the text sink writes the open line and the error line, each as level name,
  // timestamp and message ending in CRLF.
  EXPECT_TRUE(std::regex_match(std::string(text.begin(), text.end()),
                               std::regex("Info " + stamp +
                                          " Storage \"/t.dat\" opened\\.\r\n"
                                          "Error " +
                                          stamp + " Loading page: Invalid page no\r\n")))
      << std::string(text.begin(), text.end());

  // A sink of level 2 takes levels 1 and 2 only.
  fs.SetContents("/pm.log", {});
  ASSERT_TRUE(manager.AttachLog(fs, "/pm.log", kZrvLogFormatCsv, kZrvLogWarning));
  client.CloseStorage();
  client.OpenStorage("/t.dat", false, false);
  // This error is raised again but is not logged, since it lies above the sink's level.
  EXPECT_THROW(client.SparePage().Load(5), EZrvPageManager);
  manager.DetachLog();
  const auto csv = fs.Contents("/pm.log");
  // Only the open line appears, in CSV form: timestamp, level 1, source and message.
  EXPECT_TRUE(
      std::regex_match(std::string(csv.begin(), csv.end()),
                       std::regex(stamp + ";1;Page Manager;Storage \"/t.dat\" opened\\.\r\n")))
      << std::string(csv.begin(), csv.end());
}

} // namespace
} // namespace zarvo::test
