// What the lock file needs of a file system: exclusive creation, the
// identity of an open file, removal of a file that others hold open, and
// streams that keep their handle (and so their locks) after a failed
// transfer.
#include "tests/support/MemoryFileSystem.h"
#include "tests/support/TestPaths.h"
#include "util/qvFileSystemStream.h"
#include "util/qvOSFileSystem.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(SharedFile, OSFilesCreateExclusivelyAndKnowTheirIdentity) {
  test::TempDir dir;
  TqvOSFileSystem fs(dir.Path());
  const TqvHandle first = fs.FileCreateNew("Lock.net");
  ASSERT_GE(first, 0);
  EXPECT_EQ(fs.FileCreateNew("Lock.net"), kNoHandle);
  EXPECT_EQ(fs.GetLastError(), kOsErrAlreadyExists);
  EXPECT_EQ(fs.FileCreateNew("LOCK.NET"), kNoHandle); // names match without regard to case
  const TqvHandle second = fs.FileOpen("lock.net", omReadWrite | omDenyNone);
  ASSERT_GE(second, 0);
  EXPECT_EQ(fs.IsSameFile(first, "Lock.net"), 1);

  // An ordinary delete refuses a file in use; the lock file's removal does
  // not, and both holders can tell that their file is gone.
  EXPECT_FALSE(fs.DeleteFile("Lock.net"));
  EXPECT_EQ(fs.GetLastError(), kOsErrSharingViolation);
  const TqvHandle other = fs.FileCreateNew("Other.net");
  EXPECT_FALSE(fs.DeleteOpenFile(other, "Lock.net"));
  EXPECT_EQ(fs.GetLastError(), kOsErrFileNotFound);
  EXPECT_TRUE(fs.DeleteOpenFile(first, "Lock.net"));
  EXPECT_FALSE(fs.FileExists("Lock.net"));
  EXPECT_EQ(fs.IsSameFile(second, "Lock.net"), 0);
  const TqvHandle recreated = fs.FileCreateNew("Lock.net");
  ASSERT_GE(recreated, 0);
  EXPECT_EQ(fs.IsSameFile(second, "Lock.net"), 0);
  EXPECT_EQ(fs.IsSameFile(recreated, "Lock.net"), 1);
  for (TqvHandle h : {first, second, other, recreated})
    fs.FileClose(h);
}

TEST(SharedFile, DefaultsKeepOpenFilesInPlace) {
  test::TqvMemoryFileSystem fs;
  const TqvHandle handle = fs.FileCreateNew("/a.net");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(fs.FileCreateNew("/A.NET"), kNoHandle);
  EXPECT_EQ(fs.GetLastError(), kOsErrAlreadyExists);
  EXPECT_EQ(fs.IsSameFile(handle, "/a.net"), 1);
  EXPECT_FALSE(fs.DeleteOpenFile(handle, "/a.net"));
  EXPECT_TRUE(fs.FileExists("/a.net"));
  fs.FileClose(handle);
}

TEST(SharedFile, StreamCreatesNewAndKeepsItsHandleAfterAFailedRead) {
  test::TempDir dir;
  TqvOSFileSystem fs(dir.Path());
  TqvFileSystemStream stream(fs);
  ASSERT_EQ(stream.CreateNew("x.net", omReadWrite | omDenyNone), 0);
  EXPECT_EQ(stream.CreateNew("x.net", omReadWrite | omDenyNone), -kStreamWriteFailed);
  EXPECT_EQ(fs.GetLastError(), kOsErrAlreadyExists);
  ASSERT_EQ(stream.Open("x.net", omReadWrite | omDenyNone), 0);
  stream.SetKeepHandle(true);
  const TqvHandle handle = stream.Handle();
  uint8_t byte;
  EXPECT_EQ(stream.ReadAt(1, &byte, false, 100), -kStreamShortRead);
  EXPECT_EQ(stream.Handle(), handle);
  // Without the flag the stream heals itself by reopening.
  stream.SetKeepHandle(false);
  EXPECT_EQ(stream.ReadAt(1, &byte, false, 100), -kStreamShortRead);
  EXPECT_FALSE(stream.IsOpen());
}

} // namespace
} // namespace zarvo
