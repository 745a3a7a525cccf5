/*
 * Checks that TqvMemoryFileSystem matches the operating system in the points exercised here.
 * Writes past the end extend the file, and reads at the end come back short. Names match without
 * regard to case, and exclusive opens and range locks conflict per handle. Renames refuse an
 * existing target, and enumeration and FileExists see only files.
 */
#include "tests/support/MemoryFileSystem.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

TEST(MemoryFileSystem, BehavesLikeTheOperatingSystemWhereTheEngineRelies) {
  TqvMemoryFileSystem fs;
  ASSERT_TRUE(fs.CreateDir("/db"));
  TqvHandle h = fs.FileCreate("/db/Orders.dat");
  ASSERT_GE(h, 0);
  // Writing 6 bytes at offset 2 of an empty file gives a size of 2 + 6 = 8.
  EXPECT_EQ(fs.FileWrite(h, "abcdef", 6, 2), 6);
  EXPECT_EQ(fs.FileSize(h), 8);
  char buf[8];
  // From offset 4 only 8 − 4 = 4 bytes remain; at 100, past the end, nothing is read.
  EXPECT_EQ(fs.FileRead(h, buf, 8, 4), 4);
  EXPECT_EQ(fs.FileRead(h, buf, 8, 100), 0);
  fs.FileClose(h);

  // Names match without regard to case; exclusive opens conflict.
  TqvHandle a = fs.FileOpen("/DB/orders.DAT", omReadWrite | omExclusive);
  ASSERT_GE(a, 0);
  EXPECT_EQ(fs.FileOpen("/db/Orders.dat", omRead | omDenyNone), kNoHandle);
  EXPECT_EQ(fs.GetLastError(), kOsErrSharingViolation);
  fs.FileClose(a);

  // Range locks of two handles conflict; closing one releases only its own.
  TqvHandle x = fs.FileOpen("/db/Orders.dat", omReadWrite | omDenyNone);
  TqvHandle y = fs.FileOpen("/db/Orders.dat", omReadWrite | omDenyNone);
  EXPECT_EQ(fs.LockRegion(x, true, 0, 1), 1);
  // y is refused the byte that x holds, and gets it once x is closed.
  EXPECT_EQ(fs.LockRegion(y, true, 0, 1), 0);
  fs.FileClose(x);
  EXPECT_EQ(fs.LockRegion(y, true, 0, 1), 1);
  fs.FileClose(y);

  // Rename never replaces; enumeration sees the created name.
  TqvHandle z = fs.FileCreate("/db/Items.dat");
  fs.FileClose(z);
  // "ORDERS.dat" matches the existing Orders.dat despite the case, so the rename is refused with
  // kOsErrAlreadyExists.
  EXPECT_FALSE(fs.RenameFile("/db/items.dat", "/db/ORDERS.dat"));
  EXPECT_EQ(fs.GetLastError(), kOsErrAlreadyExists);
  TqvSearchRec rec;
  std::vector<std::string> names;
  for (bool ok = fs.FindFirst("/db/*.dat", 0, rec); ok; ok = fs.FindNext(rec))
    names.push_back(rec.Name);
  fs.FindClose(rec);
  EXPECT_EQ(names, (std::vector<std::string>{"Items.dat", "Orders.dat"}));
  EXPECT_TRUE(fs.FileExists("/db/items.dat"));
  // "/db" is a folder, so FileExists reports false for it.
  EXPECT_FALSE(fs.FileExists("/db"));
}

} // namespace
} // namespace zarvo::test
