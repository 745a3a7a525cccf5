// Random reads and writes of several files through the page manager, checked
// against a plain byte vector per file, under a cache small enough to trim all
// the time.
#include "storage/ZrvClientStorage.h"
#include "tests/support/MemoryFileSystem.h"
#include "tests/support/TestPaths.h"
#include "util/qvCodePage.h"
#include "util/qvOSFileSystem.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace zarvo::test {
namespace {

// One file under test together with its model; Current is always sized to whole tile groups, since
// storages grow and shrink by groups and assigned pages read zeros.
struct TModelFile {
  std::string Name;
  int32_t PageSize = 0;
  int64_t MaxPages = 0;
  std::unique_ptr<TZrvClientStorage> Client;
  std::unique_ptr<TZrvClientStoragePage> Page;
  std::vector<uint8_t> Current; // what every read must return (storage size)
  // Set to Current whenever the file is checked against the model after a flush or close, and used
  // as the baseline that DiscardChanges restores.
  std::vector<uint8_t> Disk;    // the file as the cache reads it
  std::set<int64_t> Dirty;      // first tiles of modified tile groups
};

// In-memory files with tiles of 8192 or 4096 bytes, or operating-system files.
struct TModelSetup {
  uint32_t TileSize;
  bool OsFiles;
};

// Runs random steps against several storages at once, and after every step checks the touched file
// page by page against its model.
class PageManagerModel : public ::testing::TestWithParam<TModelSetup> {
protected:
  void SetUp() override {
    FTileSize = GetParam().TileSize;
    if (GetParam().OsFiles) {
      FDir = std::make_unique<TempDir>();
      FFs = std::make_unique<TqvOSFileSystem>(FDir->Path());
    } else {
      FFs = std::make_unique<TqvMemoryFileSystem>(FTileSize);
    }
    // TilesPerGroup and all model sizes are computed from FTileSize, so the file system must
    // really use that tile size.
    ASSERT_EQ(FFs->GetPageSize(), FTileSize);
    // A limit of five 8192-byte tiles; one 32768-byte page alone spans four of them, so the cache
    // is trimmed almost constantly.
    FManager.SetCacheLimit(5 * 8192);
    // Page sizes below, equal to and above the tile size; the caps keep files small, e.g. 32768 x
    // 5 = 163840 bytes.
    const std::pair<int32_t, int64_t> sizes[] = {{512, 48}, {1024, 48}, {8192, 12}, {32768, 5}};
    for (auto [pageSize, maxPages] : sizes) {
      auto file = std::make_unique<TModelFile>();
      // Memory file names are absolute; OS file names are relative to the temporary directory.
      file->Name = (GetParam().OsFiles ? "File" : "/File") + std::to_string(pageSize) + ".dat";
      file->PageSize = pageSize;
      file->MaxPages = maxPages;
      // All clients share the one manager with owner number 1.
      file->Client = std::make_unique<TZrvClientStorage>(FManager, 1, *FFs);
      file->Client->SetPageSize(pageSize);
      file->Client->CreateStorage(file->Name);
      // The page kept per file is reused by every write, so it holds a mapped tile across steps
      // and trims.
      file->Page = file->Client->NewPage();
      FFiles.push_back(std::move(file));
    }
  }

  // The whole file, read past the cache.
  std::vector<uint8_t> Contents(const std::string& name) {
    // Opened with omDenyNone so the read works while a storage still holds the file; a negative
    // handle yields an empty vector.
    const TqvHandle handle = FFs->FileOpen(name, omRead | omDenyNone);
    if (handle < 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(FFs->FileSize(handle)));
    EXPECT_EQ(FFs->FileRead(handle, bytes.data(), int64_t(bytes.size()), 0), int64_t(bytes.size()));
    FFs->FileClose(handle);
    return bytes;
  }

  int64_t Random(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(FRandom);
  }
  int32_t TilesPerGroup(const TModelFile& f) const {
    // Pages larger than a tile span PageSize / FTileSize tiles, e.g. 32768 over 8192 gives 4 and
    // over 4096 gives 8; smaller pages share a tile, so the group is 1.
    return uint32_t(f.PageSize) > FTileSize ? int32_t(f.PageSize / FTileSize) : 1;
  }
  int64_t ModelPageCount(const TModelFile& f) const {
    // Rounds up, e.g. 8192 model bytes with 1024-byte pages gives 8 pages.
    return (int64_t(f.Current.size()) + f.PageSize - 1) / f.PageSize;
  }
  // A name that differs in case: the storage is found all the same.
  std::string SomeCase(const std::string& name) {
    return Random(0, 1) ? name : AnsiUpperCase(name);
  }

  void Write(TModelFile& f) {
    // The upper bound lets n be one past the last page, which appends a page, and MaxPages - 1
    // keeps the file bounded.
    const int64_t n = Random(0, std::min(f.Client->PageCount(), f.MaxPages - 1));
    // Existing pages are sometimes loaded and sometimes assigned; a page past the end can only be
    // assigned.
    if (n < f.Client->PageCount() && Random(0, 1))
      f.Page->Load(n);
    else
      f.Page->Assign(n);
    const int64_t groupBytes = int64_t(TilesPerGroup(f)) * FTileSize;
    // First tile of the group holding page n, e.g. 1024-byte pages on 8192 tiles: page 9 gives
    // 9216 / 8192 = 1; 32768-byte pages: page 2 gives 65536 / 32768 x 4 = 8.
    const int64_t first = n * f.PageSize / groupBytes * TilesPerGroup(f);
    const size_t needed = size_t((first + TilesPerGroup(f)) * FTileSize);
    // The model grows to the end of that group with zeros, as the storage does when a page is
    // assigned.
    if (f.Current.size() < needed) f.Current.resize(needed, 0);
    // Any write marks its whole group modified; CheckModifiedBytes counts it as a full group.
    f.Dirty.insert(first);
    const size_t base = size_t(n * f.PageSize);
    // One write in four is an aligned int whose bytes the model stores least significant first.
    if (Random(0, 3) == 0) {
      const int32_t offset = int32_t(Random(0, f.PageSize / 4 - 1)) * 4;
      const int32_t value = int32_t(Random(INT32_MIN, INT32_MAX));
      f.Page->WriteInt(offset, value);
      for (int i = 0; i < 4; ++i)
        f.Current[base + size_t(offset + i)] = uint8_t(uint32_t(value) >> (8 * i));
      return;
    }
    const int32_t offset = int32_t(Random(0, f.PageSize - 1));
    // At least one byte, at most 700, and never past the page end.
    const int32_t length = int32_t(Random(1, std::min(f.PageSize - offset, 700)));
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (auto& b : bytes)
      b = uint8_t(Random(0, 255));
    // Arguments are source, source offset, length and page offset.
    f.Page->WriteBytes(bytes.data(), 0, length, offset);
    std::copy(bytes.begin(), bytes.end(),
              f.Current.begin() + std::ptrdiff_t(base + size_t(offset)));
  }

  void CheckPage(TModelFile& f, TZrvClientStoragePage& page, int64_t n) {
    // Load throws for a page beyond PageCount, so n must lie inside the storage.
    page.Load(n);
    std::vector<uint8_t> bytes(size_t(f.PageSize));
    page.ReadBytes(0, bytes.data(), f.PageSize);
    const auto begin = f.Current.begin() + std::ptrdiff_t(n * f.PageSize);
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), begin)) << f.Name << " page " << n;
  }

  void CheckFile(TModelFile& f) {
    // The count is checked first so the comparison below never runs past the model.
    ASSERT_EQ(f.Client->PageCount(), ModelPageCount(f)) << f.Name;
    // A fresh page, so the mapping held by f.Page is left as it is.
    auto page = f.Client->NewPage();
    for (int64_t n = 0; n < ModelPageCount(f); ++n) {
      CheckPage(f, *page, n);
      if (HasFatalFailure()) return;
    }
  }

  void CheckDisk(TModelFile& f) {
    // The file now matches the model, so it becomes the baseline for discards and no group is
    // modified.
    f.Disk = f.Current;
    f.Dirty.clear();
    ASSERT_EQ(Contents(f.Name), f.Current) << f.Name;
  }

  // The modified bytes the storages and the manager count are those of the
  // model's modified tile groups.
  void CheckModifiedBytes() {
    int64_t total = 0;
    for (auto& f : FFiles) {
      // Each modified group counts in full, e.g. one group of 32768-byte pages on 8192 tiles is 4
      // x 8192 bytes.
      const int64_t bytes = int64_t(f->Dirty.size()) * TilesPerGroup(*f) * FTileSize;
      EXPECT_EQ(f->Client->ModifiedBytes(), bytes) << f->Name;
      total += bytes;
    }
    EXPECT_EQ(FManager.ModifiedBytes(), total);
  }

  void Step(TModelFile& f) {
    // Roughly 45% writes, 25% reads, 8% flushes, 5% discards, 5% close and reopen, 5% resizes, 3%
    // invalidations and 4% reads through a second client.
    const int64_t op = Random(0, 99);
    if (op < 45) {
      Write(f);
    } else if (op < 70) {
      if (f.Client->PageCount() > 0) CheckPage(f, *f.Page, Random(0, f.Client->PageCount() - 1));
    } else if (op < 78) {
      f.Client->Flush();
      CheckDisk(f);
    } else if (op < 83) {
      f.Client->DiscardChanges();
      // The model keeps its length: bytes the file held come back from Disk, and bytes beyond it
      // read as zeros.
      for (size_t i = 0; i < f.Current.size(); ++i)
        f.Current[i] = i < f.Disk.size() ? f.Disk[i] : 0;
      f.Dirty.clear();
    } else if (op < 88) {
      // The last close writes what is modified.
      f.Client->CloseStorage();
      CheckDisk(f);
      // Reopened writable and not exclusive, under the same name or its upper-case form.
      f.Client->OpenStorage(SomeCase(f.Name), false, false);
    } else if (op < 93) {
      const int64_t n = Random(0, f.MaxPages);
      const int64_t group = TilesPerGroup(f);
      // Rounds n pages up to whole groups, with at least one: 1024-byte pages on 8192 tiles give 1
      // tile for n = 0 and 2 tiles for n = 9; 32768-byte pages give 8 tiles for n = 2.
      const int64_t tiles = ((n * f.PageSize - 1) / FTileSize + group) / group * group;
      const size_t bytes = size_t(tiles * FTileSize);
      f.Client->SetPageCount(n);
      if (bytes < f.Current.size()) {
        f.Current.resize(bytes);
        f.Disk.resize(std::min(f.Disk.size(), bytes));
        // Dirty groups that start at or past the cut are dropped with the bytes they covered.
        f.Dirty.erase(f.Dirty.lower_bound(tiles), f.Dirty.end());
      } else {
        f.Current.resize(bytes, 0);
      }
    } else if (op < 96) {
      // Invalidate must refuse while any group is modified, and the model stays unchanged.
      if (!f.Dirty.empty()) {
        EXPECT_THROW(f.Client->Invalidate(), EZrvPageManager);
      } else {
        f.Client->Invalidate();
        // After a successful invalidation the model rereads the file past the cache.
        f.Disk = Contents(f.Name);
        f.Current = f.Disk;
      }
    } else {
      // Another client of the same file sees the same pages.
      TZrvClientStorage other(FManager, 2, *FFs);
      other.SetPageSize(f.PageSize);
      TZrvClientStoragePage& page = other.OpenStorage(SomeCase(f.Name), false, true);
      ASSERT_EQ(other.StorageNo(), f.Client->StorageNo());
      if (other.PageCount() > 0) CheckPage(f, page, Random(0, other.PageCount() - 1));
    }
  }

  uint32_t FTileSize = 0;
  std::unique_ptr<TempDir> FDir;
  std::unique_ptr<TqvFileSystem> FFs;
  TZrvPageManager FManager;
  std::vector<std::unique_ptr<TModelFile>> FFiles;
  // A fixed seed makes every run take the same steps.
  std::mt19937_64 FRandom{20240611};
};

TEST_P(PageManagerModel, AgreesWithByteVectors) {
  int64_t rereads = 0;
  for (int step = 0; step < 2500; ++step) {
    // The file for each step is picked at random.
    TModelFile& f = *FFiles[size_t(Random(0, int64_t(FFiles.size()) - 1))];
    SCOPED_TRACE(testing::Message() << "step " << step << " file " << f.Name);
    // A step counts as a reread when the step or the full check that follows reads any tile.
    const int64_t reads = FManager.TileReads();
    Step(f);
    if (HasFatalFailure()) return;
    CheckModifiedBytes();
    CheckFile(f);
    if (HasFatalFailure()) return;
    if (FManager.TileReads() > reads) ++rereads;
  }
  for (auto& f : FFiles) {
    CheckFile(*f);
    // The held page is released before the last close.
    f->Page.reset();
    f->Client->CloseStorage();
    CheckDisk(*f);
  }
  EXPECT_EQ(FManager.StorageCount(), 0);
  // With every storage closed, no storage, cached tile or modified byte may remain.
  EXPECT_EQ(FManager.CacheSize(), 0);
  EXPECT_EQ(FManager.ModifiedBytes(), 0);
  // The cache was small enough to be trimmed and reread over and over.
  EXPECT_GT(rereads, 500);
}

// Two in-memory tile sizes and OS files with 8192-byte tiles; the names read e.g. MemoryFiles8192.
INSTANTIATE_TEST_SUITE_P(Files, PageManagerModel,
                         ::testing::Values(TModelSetup{8192, false}, TModelSetup{4096, false},
                                           TModelSetup{8192, true}),
                         [](const auto& info) {
                           return std::string(info.param.OsFiles ? "OsFiles" : "MemoryFiles") +
                                  std::to_string(info.param.TileSize);
                         });

} // namespace
} // namespace zarvo::test
