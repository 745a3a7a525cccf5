/*
 * Exercises TqvFaultFileSystem, a layer over another TqvFileSystem that can fail chosen reads and
 * writes and can simulate a crash. FailWrite and FailRead arm a one-shot failure for the nth
 * transfer whose file name matches a pattern, with a set last-error code. CutFile shortens a file
 * under open handles. Crash throws away every write made after a file's last sync, and invalidates
 * all handles and their sharing. The crash test runs once over the in-memory file system and once
 * over the operating system's, and reads the results straight from the inner file system.
 */
#include "tests/support/FaultFileSystem.h"

#include "tests/support/MemoryFileSystem.h"
#include "tests/support/TestPaths.h"
#include "util/qvOSFileSystem.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace zarvo::test {
namespace {

constexpr uint8_t kShared = omReadWrite | omDenyNone;

TEST(FaultFileSystem, FailsTheNthMatchingTransferOnce) {
  TqvMemoryFileSystem memory;
  TqvFaultFileSystem fs(memory);
  const TqvHandle net = fs.FileCreate("/t.net");
  const TqvHandle dat = fs.FileCreate("/t.dat");
  ASSERT_GE(net, 0);
  ASSERT_GE(dat, 0);

  // "*.DAT" matches "/t.dat" despite the case, and only writes to matching files count, so the
  // writes to t.net do not advance the count.
  fs.FailWrite(2, "*.DAT");
  EXPECT_EQ(fs.FileWrite(net, "n", 1, 0), 1);
  EXPECT_EQ(fs.FileWrite(dat, "d", 1, 0), 1); // first matching write
  EXPECT_EQ(fs.FileWrite(net, "n", 1, 1), 1);
  // The armed write transfers 0 bytes and sets kWriteFault; the next identical write succeeds
  // because the fault fires only once.
  EXPECT_EQ(fs.FileWrite(dat, "d", 1, 1), 0); // second: fails
  EXPECT_EQ(fs.GetLastError(), TqvFaultFileSystem::kWriteFault);
  EXPECT_EQ(fs.FileWrite(dat, "d", 1, 1), 1); // fired once
  // Two bytes: the failed write stored nothing, and the retry filled offset 1.
  EXPECT_EQ(memory.Contents("/t.dat").size(), 2u);

  char c;
  // An empty pattern matches every file, and the given code, here a lock violation, becomes the
  // last error.
  fs.FailRead(1, "", kOsErrLockViolation);
  EXPECT_EQ(fs.FileRead(net, &c, 1, 0), 0);
  EXPECT_EQ(fs.GetLastError(), kOsErrLockViolation);
  EXPECT_EQ(fs.FileRead(net, &c, 1, 0), 1);

  // The cut is seen at once through the handle that is still open.
  EXPECT_TRUE(fs.CutFile("/t.net", 1));
  EXPECT_EQ(fs.FileSize(net), 1);
  fs.FileClose(net);
  fs.FileClose(dat);
}

// The crash model over the in-memory and the operating-system file system.
class FaultFileSystemCrash : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    // A true parameter runs on the operating system rooted at the temp folder, with bare names;
    // false runs in memory, where names need a leading "/".
    if (GetParam()) {
      Inner = std::make_unique<TqvOSFileSystem>(Dir.Path());
      Prefix = "";
    } else {
      Inner = std::make_unique<TqvMemoryFileSystem>();
      Prefix = "/";
    }
  }
  std::string Name(const std::string& name) const { return Prefix + name; }
  // Read bypasses the fault layer, so it shows only what reached the inner file system, and
  // "<missing>" when the file cannot be opened.
  std::string Read(const std::string& name) {
    const TqvHandle h = Inner->FileOpen(Name(name), omRead | omDenyNone);
    if (h < 0) return "<missing>";
    std::string data(size_t(Inner->FileSize(h)), '\0');
    Inner->FileRead(h, data.data(), int64_t(data.size()), 0);
    Inner->FileClose(h);
    return data;
  }
  // Put syncs before closing, so what it writes counts as durable.
  void Put(TqvFileSystem& fs, const std::string& name, const std::string& data) {
    const TqvHandle h = fs.FileCreate(Name(name));
    ASSERT_GE(h, 0);
    fs.FileWrite(h, data.data(), int64_t(data.size()), 0);
    fs.FileSync(h);
    fs.FileClose(h);
  }

  TempDir Dir;
  std::unique_ptr<TqvFileSystem> Inner;
  std::string Prefix;
};

TEST_P(FaultFileSystemCrash, LosesExactlyTheWritesAfterTheLastSync) {
  // This file is written before the fault layer exists, so "base" is the state a crash must return
  // to.
  Put(*Inner, "before.dat", "base"); // existed before the decorator came
  TqvFaultFileSystem fs(*Inner);

  const TqvHandle synced = fs.FileCreate(Name("synced.dat"));
  ASSERT_GE(synced, 0);
  fs.FileWrite(synced, "one", 3, 0);
  ASSERT_TRUE(fs.FileSync(synced));
  // This write comes after the last sync, so the crash undoes it and "one" remains.
  fs.FileWrite(synced, "two!", 4, 0); // lost

  // A file that was never synced disappears entirely, not just its contents.
  const TqvHandle fresh = fs.FileCreate(Name("fresh.dat"));
  fs.FileWrite(fresh, "never synced", 12, 0);

  const TqvHandle old = fs.FileOpen(Name("before.dat"), omWrite | omExclusive);
  ASSERT_GE(old, 0);
  // Both the overwrite at offset 2 and the shrink to 3 bytes are unsynced, so before.dat reads
  // "base" again.
  fs.FileWrite(old, "XXXXXX", 6, 2);
  fs.SetFileSize(old, 3);

  const TqvHandle kept = fs.FileCreate(Name("kept.dat"));
  fs.FileWrite(kept, "kept", 4, 0);
  fs.FileSync(kept);
  fs.FileClose(kept);

  fs.Crash();
  EXPECT_EQ(Read("synced.dat"), "one");
  EXPECT_EQ(Read("fresh.dat"), "<missing>");
  EXPECT_EQ(Read("before.dat"), "base");
  EXPECT_EQ(Read("kept.dat"), "kept");

  // The old handles are dead and their sharing is gone.
  char c;
  EXPECT_EQ(fs.FileRead(synced, &c, 1, 0), 0);
  EXPECT_EQ(fs.GetLastError(), kOsErrInvalidHandle);
  // The exclusive open succeeds, which shows that the dead handle's exclusive sharing no longer
  // blocks it.
  const TqvHandle again = fs.FileOpen(Name("before.dat"), omReadWrite | omExclusive);
  EXPECT_GE(again, 0);
  fs.FileClose(again);
}

INSTANTIATE_TEST_SUITE_P(Both, FaultFileSystemCrash, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OS" : "Memory"; });

} // namespace
} // namespace zarvo::test
