/*
 * Checks the operating-system file system against a scratch directory. It covers how names resolve
 * below a base directory and match without regard to case, and which error number each failure
 * leaves in GetLastError. It also covers how sharing modes and open handles block opens, creates,
 * deletes and renames within one process, positioned and gathered transfers, pattern search, and
 * shared byte-range locks from read-only handles. Each test builds its own TempDir and
 * TqvOSFileSystem, while the helpers below read and write real files through the standard library
 * so results are checked apart from the class under test.
 */
#include "util/qvOSFileSystem.h"

#include "tests/support/TestPaths.h"
#include "util/qvExceptions.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

using test::TempDir;

// Sorted so comparisons do not depend on directory order; the order is bytewise, so "A.dat" <
// "b.dat" < "sub".
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Binary, so content is written byte for byte; the temporary stream closes at the end of the
// statement.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file; a missing file yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OSFileSystem, ResolvePathMapsNamesBelowTheBaseDirectory) {
  struct Case {
    std::string Base, Name, Expected;
  };
  // Leading ./ and ../ steps are consumed against the base, each ../ dropping one base level, so
  // "/a/b/c" with "../../t.dat" gives "/a/t.dat". Absolute names pass through unchanged, and an
  // empty name gives the base with a trailing slash.
  const Case cases[] = {
      {"/db", "t.dat", "/db/t.dat"},
      {"/db/", "t.dat", "/db/t.dat"},
      {"/db", "./t.dat", "/db/t.dat"},
      {"/db", "../x/t.dat", "/x/t.dat"},
      {"/db", "./../x/t.dat", "/x/t.dat"},
      {"/a/b/c", "../../t.dat", "/a/t.dat"},
      {"/a", "../../t.dat", "/t.dat"}, // never above the root
      {"/", "t.dat", "/t.dat"},
      {"/db", "/abs/t.dat", "/abs/t.dat"},
      {"/db", "", "/db/"},
      {"/db/", "", "/db/"},
      {"/db", "sub/../t.dat", "/db/sub/../t.dat"}, // only leading steps are mapped
      {"db", "../t.dat", "./t.dat"},
      {"", "rel/t.dat", "rel/t.dat"},
      {"", "../t.dat", "../t.dat"},
      {"", "", ""},
  };
  // A new file system for each case, since the base is fixed at construction.
  for (const Case& c : cases) {
    TqvOSFileSystem fs(c.Base);
    EXPECT_EQ(fs.ResolvePath(c.Name), c.Expected) << "base " << c.Base << ", name " << c.Name;
  }
}

TEST(OSFileSystem, ExpandFileNameWorksFromTheWorkingDirectoryOnly) {
  TqvOSFileSystem fs("/base");
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string Name, Expected;
  };
  // Dots and doubled slashes are folded, a trailing slash is kept, and ".." stops at the root.
  const Case cases[] = {
      {"/a/./b/../c.dat", "/a/c.dat"},    {"/a//b/", "/a/b/"}, {"/../x", "/x"}, {"/", "/"},
      {"t.dat", cwd + "/t.dat"}, // the base directory plays no part
      {"./sub/../t.dat", cwd + "/t.dat"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fs.ExpandFileName(c.Name), c.Expected) << c.Name;
}

TEST(OSFileSystem, NamesAreFoundWithoutRegardToCaseAndNewFilesKeepTheGivenCase) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("Data"));
  WriteFile(dir.File("Data/Orders.DAT"), "orders");
  TqvOSFileSystem fs(dir.Path());

  // Each part is matched without regard to case, and the path comes back spelled as it is on disk.
  EXPECT_EQ(fs.ResolveName("DATA/orders.dat"), dir.File("Data/Orders.DAT"));
  const TqvHandle h = fs.FileOpen("data/ORDERS.dat", omRead | omDenyNone);
  ASSERT_GE(h, 0);
  char buf[6];
  EXPECT_EQ(fs.FileRead(h, buf, 6, 0), 6);
  EXPECT_EQ(std::string(buf, 6), "orders");
  fs.FileClose(h);

  // The directory is found, the new file is named as given.
  const TqvHandle created = fs.FileCreate("DATA/Items.Dat");
  ASSERT_GE(created, 0);
  fs.FileClose(created);
  EXPECT_EQ(Listing(dir.File("Data")), (std::vector<std::string>{"Items.Dat", "Orders.DAT"}));
  EXPECT_TRUE(fs.FileExists("data/ITEMS.DAT"));

  // Creating under another case truncates the existing file, no twin appears.
  const TqvHandle again = fs.FileCreate("data/orders.dat");
  ASSERT_GE(again, 0);
  fs.FileClose(again);
  EXPECT_EQ(Listing(dir.File("Data")), (std::vector<std::string>{"Items.Dat", "Orders.DAT"}));
  EXPECT_EQ(ReadFile(dir.File("Data/Orders.DAT")), "");

  // An exact match wins over a case variant.
  WriteFile(dir.File("Data/ORDERS.DAT"), "upper");
  EXPECT_EQ(fs.ResolveName("Data/ORDERS.DAT"), dir.File("Data/ORDERS.DAT"));
  EXPECT_EQ(fs.ResolveName("Data/Orders.DAT"), dir.File("Data/Orders.DAT"));
}

TEST(OSFileSystem, FailuresGiveTheirErrorNumbers) {
  TempDir dir;
  TqvOSFileSystem fs(dir.Path());
  WriteFile(dir.File("a.dat"), "a");
  WriteFile(dir.File("b.dat"), "b");
  std::filesystem::create_directory(dir.File("sub"));
  WriteFile(dir.File("sub/x"), "x");

  // Call reports success, so every step must return false and leave Error behind.
  struct Step {
    const char* What;
    std::function<bool()> Call;
    int32_t Error;
  };
  // A case variant counts as a name that already exists, both for CreateDir and for a rename
  // target.
  const Step steps[] = {
      {"open a missing file", [&] { return fs.FileOpen("missing.dat", omRead) >= 0; },
       kOsErrFileNotFound},
      {"open in a missing directory", [&] { return fs.FileOpen("nodir/x.dat", omRead) >= 0; },
       kOsErrPathNotFound},
      {"create in a missing directory", [&] { return fs.FileCreate("nodir/x.dat") >= 0; },
       kOsErrPathNotFound},
      {"open a directory as a file", [&] { return fs.FileOpen("sub", omRead) >= 0; },
       kOsErrAccessDenied},
      {"access bits 3", [&] { return fs.FileOpen("a.dat", 3) >= 0; }, kOsErrInvalidParameter},
      {"create an existing directory", [&] { return fs.CreateDir("SUB"); }, kOsErrAlreadyExists},
      {"remove a directory that is not empty", [&] { return fs.RemoveDir("sub"); },
       kOsErrDirNotEmpty},
      {"delete a missing file", [&] { return fs.DeleteFile("missing.dat"); }, kOsErrFileNotFound},
      {"delete a directory", [&] { return fs.DeleteFile("sub"); }, kOsErrAccessDenied},
      {"rename onto another file", [&] { return fs.RenameFile("a.dat", "b.dat"); },
       kOsErrAlreadyExists},
      {"rename onto a case variant of another file",
       [&] { return fs.RenameFile("a.dat", "B.DAT"); }, kOsErrAlreadyExists},
      {"rename a missing file", [&] { return fs.RenameFile("missing.dat", "c.dat"); },
       kOsErrFileNotFound},
      {"empty byte range", [&] { return fs.LockRegion(0, true, 5, 5) >= 0; },
       kOsErrInvalidParameter},
      {"sync the directory of a file in a missing directory",
       [&] { return fs.SyncDirectory("nodir/x.dat"); }, kOsErrFileNotFound},
  };
  for (const Step& step : steps) {
    // Cleared before each step, so a code left by the previous step cannot pass the check.
    fs.SetLastError(0);
    EXPECT_FALSE(step.Call()) << step.What;
    EXPECT_EQ(fs.GetLastError(), step.Error) << step.What;
  }
  // Neither refused rename replaced its target or moved its source.
  EXPECT_EQ(ReadFile(dir.File("b.dat")), "b"); // never replaced
  EXPECT_EQ(ReadFile(dir.File("a.dat")), "a");

  // The directory holding a file (which need not exist yet) can be synced.
  EXPECT_TRUE(fs.SyncDirectory("a.dat"));
  // The directory part is matched without regard to case here too.
  EXPECT_TRUE(fs.SyncDirectory("SUB/new.dat"));

  // Changing only the case of a name is an ordinary rename.
  EXPECT_TRUE(fs.RenameFile("a.dat", "A.dat"));
  // Only "A.dat" remains, so the case-only rename left no second copy.
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"A.dat", "b.dat", "sub"}));
}

TEST(OSFileSystem, SharingModesAndOpenFilesConflictWithinOneProcess) {
  TempDir dir;
  TqvOSFileSystem fs(dir.Path());
  WriteFile(dir.File("t.dat"), "content");

  struct Case {
    uint8_t First, Second;
    bool SecondOpens;
  };
  // Two read-only opens that both deny writing coexist, because neither writes; an exclusive open
  // on either side refuses the other.
  const Case cases[] = {
      {omReadWrite | omDenyNone, omReadWrite | omDenyNone, true},
      {omRead | omDenyWrite, omRead | omDenyWrite, true},
      {omReadWrite | omExclusive, omRead | omDenyNone, false},
      {omRead | omDenyNone, omReadWrite | omExclusive, false},
      {omRead | omExclusive, omRead | omExclusive, false},
  };
  for (const Case& c : cases) {
    const TqvHandle first = fs.FileOpen("t.dat", c.First);
    ASSERT_GE(first, 0);
    // Opened under another case, so the conflict must be found across case variants.
    const TqvHandle second = fs.FileOpen("T.DAT", c.Second);
    EXPECT_EQ(second >= 0, c.SecondOpens) << int(c.First) << " then " << int(c.Second);
    if (second >= 0)
      fs.FileClose(second);
    else
      EXPECT_EQ(fs.GetLastError(), kOsErrSharingViolation);
    fs.FileClose(first);
  }

  // A file open anywhere is neither truncated, deleted nor renamed.
  const TqvHandle holder = fs.FileOpen("t.dat", omRead | omDenyNone);
  ASSERT_GE(holder, 0);
  EXPECT_LT(fs.FileCreate("t.dat"), 0);
  EXPECT_EQ(fs.GetLastError(), kOsErrSharingViolation);
  EXPECT_FALSE(fs.DeleteFile("t.dat"));
  EXPECT_EQ(fs.GetLastError(), kOsErrSharingViolation);
  EXPECT_FALSE(fs.RenameFile("t.dat", "u.dat"));
  EXPECT_EQ(fs.GetLastError(), kOsErrSharingViolation);
  EXPECT_EQ(ReadFile(dir.File("t.dat")), "content");
  fs.FileClose(holder);

  // Once closed, all three work; FileCreate truncates.
  const TqvHandle created = fs.FileCreate("t.dat");
  ASSERT_GE(created, 0);
  // Size 0 shows that "content" was truncated.
  EXPECT_EQ(fs.FileSize(created), 0);
  fs.FileClose(created);
  EXPECT_TRUE(fs.RenameFile("t.dat", "u.dat"));
  // Deleting by a case variant removes u.dat, leaving the directory empty.
  EXPECT_TRUE(fs.DeleteFile("U.DAT"));
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{});
}

TEST(OSFileSystem, PositionedTransfersSizesAndTheirFailures) {
  TempDir dir;
  TqvOSFileSystem fs(dir.Path());
  const TqvHandle h = fs.FileCreate("t.dat");
  ASSERT_GE(h, 0);
  // Writing 3 bytes at offset 10 extends the file to 13; the gap reads back as zero bytes.
  EXPECT_EQ(fs.FileWrite(h, "abc", 3, 10), 3);
  EXPECT_EQ(fs.FileSize(h), 13);
  EXPECT_TRUE(fs.FileSync(h));

  char buf[16] = {};
  EXPECT_EQ(fs.FileRead(h, buf, 16, 0), 13); // short at the end
  // A short read returns the count it got and also sets kOsErrHandleEof.
  EXPECT_EQ(fs.GetLastError(), kOsErrHandleEof);
  EXPECT_EQ(std::string(buf, 13), std::string(10, '\0') + "abc");
  // A read starting exactly at the end returns 0, and a negative offset is refused with
  // kOsErrInvalidParameter.
  EXPECT_EQ(fs.FileRead(h, buf, 4, 13), 0);
  EXPECT_EQ(fs.FileRead(h, buf, 4, -1), 0);
  EXPECT_EQ(fs.GetLastError(), kOsErrInvalidParameter);
  EXPECT_FALSE(fs.IsEndOfFile(h, 12));
  // The end is reached when the position equals the size: 13 here, not 12.
  EXPECT_TRUE(fs.IsEndOfFile(h, 13));

  fs.SetFileSize(h, 4);
  EXPECT_EQ(fs.FileSize(h), 4);
  fs.SetFileSize(h, 100);
  EXPECT_EQ(fs.FileSize(h), 100);
  // SetFileSize both shrinks and grows; a negative size throws rather than returning a status.
  EXPECT_THROW(fs.SetFileSize(h, -1), EqvInOutError);
  fs.FileClose(h);

  const TqvHandle readOnly = fs.FileOpen("t.dat", omRead);
  ASSERT_GE(readOnly, 0);
  // A write through a read-only handle returns 0 bytes and leaves kOsErrAccessDenied.
  EXPECT_EQ(fs.FileWrite(readOnly, "x", 1, 0), 0);
  EXPECT_EQ(fs.GetLastError(), kOsErrAccessDenied);
  try {
    fs.SetFileSize(readOnly, 1);
    ADD_FAILURE() << "SetFileSize on a read-only handle";
  } catch (const EqvInOutError& e) {
    // The thrown text is compared verbatim, so any change to the message breaks this check.
    EXPECT_STREQ(e.what(), "Cannot set end of of file");
  }
  fs.FileClose(readOnly);

  try {
    fs.FileSize(readOnly);
    ADD_FAILURE() << "FileSize of a closed handle";
  } catch (const EqvInOutError& e) {
    // Asking a closed handle for its size throws; this message is compared verbatim as well.
    EXPECT_STREQ(e.what(), "Windows cannot determine file size (6).");
  }
  // A second close does not throw; it only leaves kOsErrInvalidHandle.
  fs.FileClose(readOnly);
  EXPECT_EQ(fs.GetLastError(), kOsErrInvalidHandle);
}

// A gathered write puts its slices one after the other, empty ones and more
// slices than one call takes included, in the operating-system file system
// (pwritev) and in the default every other file system inherits.
TEST(OSFileSystem, GatheredWritesLaySlicesEndToEnd) {
  TempDir dir;
  TqvOSFileSystem fs(dir.Path());
  const TqvHandle h = fs.FileCreate("g.dat");
  ASSERT_GE(h, 0);
  std::vector<std::string> parts;
  // Every seventh slice (i % 7 == 3) is empty, and the others hold 1 to 5 copies of one letter: i
  // = 0 gives "a", i = 4 gives "eeeee".
  for (int i = 0; i < 150; ++i)
    parts.push_back(i % 7 == 3 ? std::string()
                               : std::string(size_t(1 + i % 5), char('a' + i % 26)));
  std::vector<TqvIoSlice> slices;
  std::string expected;
  for (const std::string& part : parts) {
    // Slices point into the strings in parts, so parts must outlive every write below.
    slices.push_back(TqvIoSlice{part.data(), int64_t(part.size())});
    expected += part;
  }
  // Written at offset 5, the call returns the total bytes of all slices.
  EXPECT_EQ(fs.FileWriteGather(h, slices.data(), int(slices.size()), 5), int64_t(expected.size()));
  std::string read(expected.size(), '\0');
  EXPECT_EQ(fs.FileRead(h, read.data(), int64_t(read.size()), 5), int64_t(read.size()));
  EXPECT_EQ(read, expected);
  // Zero slices write nothing and return 0; a negative offset returns 0 with
  // kOsErrInvalidParameter.
  EXPECT_EQ(fs.FileWriteGather(h, slices.data(), 0, 0), 0);
  EXPECT_EQ(fs.FileWriteGather(h, slices.data(), 2, -1), 0);
  EXPECT_EQ(fs.GetLastError(), kOsErrInvalidParameter);

  // The default, through FileWrite.
  EXPECT_EQ(fs.TqvFileSystem::FileWriteGather(h, slices.data(), int(slices.size()), 1000),
            int64_t(expected.size()));
  EXPECT_EQ(fs.FileRead(h, read.data(), int64_t(read.size()), 1000), int64_t(read.size()));
  EXPECT_EQ(read, expected);
  fs.FileClose(h);

  const TqvHandle readOnly = fs.FileOpen("g.dat", omRead);
  ASSERT_GE(readOnly, 0);
  EXPECT_EQ(fs.FileWriteGather(readOnly, slices.data(), int(slices.size()), 0), 0);
  EXPECT_EQ(fs.GetLastError(), kOsErrAccessDenied);
  // The default also returns 0 on a read-only handle.
  EXPECT_EQ(fs.TqvFileSystem::FileWriteGather(readOnly, slices.data(), int(slices.size()), 0), 0);
  fs.FileClose(readOnly);
}

TEST(OSFileSystem, FindEnumeratesMatchingEntriesInNameOrder) {
  TempDir dir;
  TqvOSFileSystem fs(dir.Path());
  // Each file holds two bytes, which is the Size every file entry must report.
  for (const char* name : {"a.dat", "B.DAT", "c.txt", "noext"})
    WriteFile(dir.File(name), "12");
  std::filesystem::create_directory(dir.File("Sub.dat"));

  struct Case {
    std::string Pattern;
    uint32_t Mask;
    std::vector<std::string> Names;
  };
  // Patterns match without regard to case, results come in bytewise order ("B.DAT" before
  // "a.dat"), mask 0 leaves out directories, faDirectory brings them in, and "*.*" also matches
  // "noext".
  const Case cases[] = {
      {"*.dat", 0, {"B.DAT", "a.dat"}},
      {"*.DAT", faDirectory, {"B.DAT", "Sub.dat", "a.dat"}},
      {"*.*", faAnyFile, {"B.DAT", "Sub.dat", "a.dat", "c.txt", "noext"}},
      {"?.dat", 0, {"B.DAT", "a.dat"}},
      {"A.DAT", 0, {"a.dat"}},
      {"sub.dat", 0, {}},
      {"sub.dat", faDirectory, {"Sub.dat"}},
      {"*.xyz", faAnyFile, {}},
  };
  for (const Case& c : cases) {
    TqvSearchRec rec;
    std::vector<std::string> names;
    for (bool ok = fs.FindFirst(c.Pattern, c.Mask, rec); ok; ok = fs.FindNext(rec)) {
      names.push_back(rec.Name);
      EXPECT_EQ((rec.Attr & faDirectory) != 0, rec.Name == "Sub.dat") << rec.Name;
      if (!(rec.Attr & faDirectory)) {
        EXPECT_EQ(rec.Size, 2) << rec.Name;
      }
    }
    // A search that found nothing ends with kOsErrFileNotFound; one that ran out of matches ends
    // with kOsErrNoMoreFiles.
    EXPECT_EQ(fs.GetLastError(), names.empty() ? kOsErrFileNotFound : kOsErrNoMoreFiles)
        << c.Pattern;
    // FindClose is called even after a failed FindFirst.
    fs.FindClose(rec);
    EXPECT_EQ(names, c.Names) << c.Pattern;
  }

  TqvSearchRec rec;
  EXPECT_FALSE(fs.FindFirst("nodir/*.*", faAnyFile, rec));
  EXPECT_EQ(fs.GetLastError(), kOsErrPathNotFound);
  fs.FindClose(rec);
  EXPECT_TRUE(fs.FileExists("B.dat"));
  // FileExists finds "B.DAT" under another case but is false for a directory.
  EXPECT_FALSE(fs.FileExists("sub.dat"));
}

TEST(OSFileSystem, ReadOnlyHandlesLockSharedAgainstWritableOnes) {
  TempDir dir;
  TqvOSFileSystem fs(dir.Path());
  WriteFile(dir.File("t.dat"), std::string(64, 'x'));
  const TqvHandle writer = fs.FileOpen("t.dat", omReadWrite | omDenyNone);
  const TqvHandle reader1 = fs.FileOpen("t.dat", omRead | omDenyNone);
  const TqvHandle reader2 = fs.FileOpen("t.dat", omRead | omDenyNone);
  ASSERT_GE(writer, 0);
  ASSERT_GE(reader1, 0);
  ASSERT_GE(reader2, 0);

  // The writer's range 0–10 refuses a reader's lock on byte 5.
  EXPECT_EQ(fs.LockRegion(writer, true, 0, 10), 1);
  EXPECT_EQ(fs.LockRegion(reader1, true, 5, 6), 0);
  EXPECT_EQ(fs.GetLastError(), kOsErrLockViolation);

  // A read-only handle's lock is shared: it refuses the writer but admits a second reader on the
  // same range.
  EXPECT_EQ(fs.LockRegion(reader1, true, 20, 30), 1);
  EXPECT_EQ(fs.LockRegion(writer, true, 25, 26), 0);
  EXPECT_EQ(fs.LockRegion(reader2, true, 20, 30), 1); // readers share

  // Locks are advisory: the locked bytes can still be read and written.
  char c;
  EXPECT_EQ(fs.FileRead(reader1, &c, 1, 5), 1);
  EXPECT_EQ(fs.FileWrite(writer, "y", 1, 25), 1);

  EXPECT_TRUE(fs.UnlockRegion(reader1, true, 20, 30));
  EXPECT_TRUE(fs.UnlockRegion(reader2, true, 20, 30));
  // Only after both readers release 20–30 can the writer lock byte 25.
  EXPECT_EQ(fs.LockRegion(writer, true, 25, 26), 1);
  for (TqvHandle h : {writer, reader1, reader2})
    fs.FileClose(h);
}

} // namespace
} // namespace zarvo
