// Two sessions on two threads share one storage through their own client
// storages. Run under the tsan preset as well.
#include "storage/ZrvClientStorage.h"
#include "tests/support/MemoryFileSystem.h"
#include "tests/support/TestPaths.h"
#include "util/qvOSFileSystem.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace zarvo::test {
namespace {

constexpr int32_t kPageSize = 1024;
constexpr int64_t kPages = 64; // 8 tiles: both threads' pages share every tile

int32_t ValueOf(int64_t page, int round) {
  return int32_t(page * 1000 + round);
}

std::vector<uint8_t> FileContents(TqvFileSystem& fs, const std::string& name) {
  const TqvHandle handle = fs.FileOpen(name, omRead | omDenyNone);
  if (handle < 0) return {};
  std::vector<uint8_t> bytes(size_t(fs.FileSize(handle)));
  fs.FileRead(handle, bytes.data(), int64_t(bytes.size()), 0);
  fs.FileClose(handle);
  return bytes;
}

// With operating-system files the clean tiles are read in place in the
// file's view: a session's write gives a tile its own buffer while the other
// session reads its own pages of the same tile.
class SharedStorageThreads : public ::testing::TestWithParam<bool> {};

TEST_P(SharedStorageThreads, TwoSessionsShareOneStorage) {
  TempDir dir;
  TqvMemoryFileSystem memory;
  TqvOSFileSystem osFiles(dir.Path());
  TqvFileSystem& fs = GetParam() ? static_cast<TqvFileSystem&>(osFiles) : memory;
  const std::string root = GetParam() ? "" : "/"; // operating-system files below `dir`
  TZrvPageManager manager;
  manager.SetCacheLimit(2 * 8192); // trimming and rereading all the time
  {
    TZrvClientStorage creator(manager, 9, fs);
    creator.SetPageSize(kPageSize);
    creator.CreateStorage(root + "Shared.dat");
    creator.SetPageCount(kPages);
    creator.Flush();
  }

  // Session s works on the pages n with n mod 2 = s, reading back what it
  // wrote; it also opens and closes a private file now and then.
  auto session = [&](int s, bool write, std::string& failure) {
    try {
      TZrvClientStorage client(manager, s + 1, fs);
      client.SetPageSize(kPageSize);
      TZrvClientStoragePage& page = client.OpenStorage(root + "shared.dat", false, false);
      auto probe = client.NewPage();
      for (int round = 0; round < 100; ++round) {
        for (int64_t n = s; n < kPages; n += 2) {
          if (write) {
            page.Load(n);
            page.WriteInt(8, ValueOf(n, round));
          }
          probe->Load(n);
          const int32_t expected = write ? ValueOf(n, round) : ValueOf(n, 99);
          if (probe->ReadInt(8) != expected) throw std::runtime_error("page " + std::to_string(n));
        }
        if (round % 10 == 0) {
          TZrvClientStorage own(manager, s + 1, fs);
          own.CreateStorage(root + "own" + std::to_string(s) + ".dat").Assign(round);
        }
      }
    } catch (const std::exception& error) {
      failure = error.what();
    }
  };

  std::string failures[2];
  {
    std::thread a(session, 0, true, std::ref(failures[0]));
    std::thread b(session, 1, true, std::ref(failures[1]));
    a.join();
    b.join();
  }
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  EXPECT_EQ(manager.StorageCount(), 0); // the last close wrote and closed it

  const auto file = FileContents(fs, root + "Shared.dat");
  ASSERT_EQ(file.size(), size_t(kPages * kPageSize));
  for (int64_t n = 0; n < kPages; ++n) {
    int32_t value = 0;
    std::memcpy(&value, file.data() + n * kPageSize + 8, 4);
    EXPECT_EQ(value, ValueOf(n, 99)) << n;
  }

  // Readers only: clean tiles are trimmed and reread concurrently.
  {
    std::thread a(session, 0, false, std::ref(failures[0]));
    std::thread b(session, 1, false, std::ref(failures[1]));
    a.join();
    b.join();
  }
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
}

INSTANTIATE_TEST_SUITE_P(Files, SharedStorageThreads, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OsFiles" : "MemoryFiles"; });

// Readers of two files on two threads move their page handles between
// cached tiles without the manager's critical section, while a third thread
// fills the cache with a file of its own and makes the manager trim it, and
// now and then cuts and regrows its file (tiles dropped and detached). No
// tile may be freed while a handle holds it, and every page reads back.
TEST(PageManagerThreads, HandlesMoveBetweenCachedTilesWhileTheCacheIsTrimmed) {
  TqvMemoryFileSystem fs;
  TZrvPageManager manager;
  manager.SetCacheLimit(24 * 8192);
  constexpr int64_t kFilePages = 160; // 20 tiles per file
  for (const char* name : {"/a.dat", "/b.dat", "/c.dat"}) {
    TZrvClientStorage creator(manager, 9, fs);
    creator.SetPageSize(kPageSize);
    TZrvClientStoragePage& page = creator.CreateStorage(name);
    creator.SetPageCount(kFilePages);
    for (int64_t n = 0; n < kFilePages; ++n) {
      page.Assign(n);
      page.WriteInt(8, ValueOf(n, 7));
    }
    page.Release();
    creator.Flush();
  }

  auto reader = [&](const char* name, int owner, std::string& failure) {
    try {
      TZrvClientStorage client(manager, owner, fs);
      client.SetPageSize(kPageSize);
      client.OpenStorage(name, false, true);
      auto near = client.NewPage();
      auto far = client.NewPage();
      for (int round = 0; round < 300; ++round)
        for (int64_t n = 0; n < kFilePages; n += 3) {
          near->Load(n);
          far->Load((n * 37 + round) % kFilePages);
          if (near->ReadInt(8) != ValueOf(n, 7) ||
              far->ReadInt(8) != ValueOf((n * 37 + round) % kFilePages, 7))
            throw std::runtime_error("page " + std::to_string(n));
        }
    } catch (const std::exception& error) {
      failure = error.what();
    }
  };
  auto churner = [&](std::string& failure) {
    try {
      TZrvClientStorage client(manager, 3, fs);
      client.SetPageSize(kPageSize);
      client.OpenStorage("/c.dat", false, false);
      auto page = client.NewPage();
      for (int round = 0; round < 60; ++round) {
        for (int64_t n = 0; n < client.PageCount(); n += 8) {
          page->Load(n);
          page->WriteInt(12, round);
        }
        page->Release();
        client.Flush();
        client.SetPageCount(round % 2 == 0 ? 16 : kFilePages);
      }
    } catch (const std::exception& error) {
      failure = error.what();
    }
  };

  std::string failures[3];
  {
    std::thread a(reader, "/a.dat", 1, std::ref(failures[0]));
    std::thread b(reader, "/b.dat", 2, std::ref(failures[1]));
    std::thread c(churner, std::ref(failures[2]));
    a.join();
    b.join();
    c.join();
  }
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  EXPECT_EQ(failures[2], "");
  EXPECT_EQ(manager.StorageCount(), 0);
  EXPECT_LE(manager.CacheSize(), 24 * 8192);
}

} // namespace
} // namespace zarvo::test
