/*
 * Tests CopyTree, which copies a directory tree from one file system into another. The tests use
 * in-memory file systems, a fault-injecting wrapper and an OS file system rooted in a temporary
 * directory. Pattern fills files with position-dependent bytes so a misplaced or truncated chunk
 * shows up, and ReadWhole reads a file back through the same interface. A failure raises
 * EqvInOutError naming the path, and afterwards every handle CopyTree opened must be closed.
 */
#include "util/qvFileSystem.h"

#include "tests/support/FaultFileSystem.h"
#include "tests/support/MemoryFileSystem.h"
#include "tests/support/TestPaths.h"
#include "util/qvExceptions.h"
#include "util/qvOSFileSystem.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

using test::TempDir;
using test::TqvFaultFileSystem;
using test::TqvMemoryFileSystem;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i)
    data[i] = uint8_t(i * 31 + seed + i / 256);
  return data;
}

std::vector<uint8_t> ReadWhole(TqvFileSystem& fs, const std::string& name) {
  const TqvHandle h = fs.FileOpen(name, omRead | omDenyNone);
  // A failed open yields an empty vector, which never equals a non-empty pattern.
  if (h < 0) return {};
  std::vector<uint8_t> data(size_t(fs.FileSize(h)));
  fs.FileRead(h, data.data(), int64_t(data.size()), 0);
  fs.FileClose(h);
  return data;
}

TEST(FileSystem, CopyTreeCopiesEveryFileToExactlyItsLength) {
  TqvMemoryFileSystem source;
  ASSERT_TRUE(source.CreateDir("/src"));
  ASSERT_TRUE(source.CreateDir("/src/Sub"));
  ASSERT_TRUE(source.CreateDir("/src/Sub/Deeper"));
  // The sizes cover an empty file, a single byte, exactly one 32768-byte chunk and more than two
  // chunks.
  const std::pair<std::string, size_t> files[] = {
      {"/src/table.dat", 70000}, // two full chunks and a remainder of 4464
      {"/src/empty.mmo", 0},
      {"/src/Sub/one.blb", 1},
      {"/src/Sub/Deeper/page.ind", 32768},
  };
  uint8_t seed = 0;
  for (const auto& [name, size] : files)
    source.SetContents(name, Pattern(size, seed++));

  TempDir dir;
  TqvOSFileSystem dest(dir.Path());
  dest.CopyTree(source, "/src", "");
  seed = 0;
  for (const auto& [name, size] : files) {
    const std::string copy = name.substr(5); // below the destination base
    EXPECT_EQ(ReadWhole(dest, copy), Pattern(size, seed++)) << copy;
  }
  TqvSearchRec rec;
  // The empty destination base makes paths relative to the temporary directory. Finding Sub/Deeper
  // shows that nested directories were created.
  EXPECT_TRUE(dest.FindFirst("Sub/Deeper", faDirectory, rec));
  dest.FindClose(rec);
  EXPECT_EQ(source.OpenHandleCount(), 0);
}

TEST(FileSystem, CopyTreeFailuresNameTheFileAndCloseWhatWasOpened) {
  struct Case {
    const char* What;
    std::function<void(TqvMemoryFileSystem& source, TqvMemoryFileSystem& dest,
                       TqvFaultFileSystem& faults, std::vector<TqvHandle>& held)>
        Prepare;
    std::string Message;
  };
  // Each case breaks the copy at a different step: creating a directory that already exists,
  // opening a source file held exclusively, and reading a source file.
  const Case cases[] = {
      {"directory exists", [](auto&, auto& dest, auto&, auto&) { dest.CreateDir("/dst/Sub"); },
       "Cannot create directory \"/dst/Sub\"."},
      {"source held exclusively",
       [](auto& source, auto&, auto&, auto& held) {
         // The test's exclusive handle makes CopyTree's own open fail, and it is the only source
         // handle allowed to stay open.
         held.push_back(source.FileOpen("/src/Sub/b.dat", omRead | omExclusive));
       },
       "Cannot open source file \"/src/Sub/b.dat\"."},
      {"source read fails", [](auto&, auto&, auto& faults, auto&) { faults.FailRead(2); },
       "Cannot read source file \"/src/Sub/b.dat\"."},
  };
  for (const Case& c : cases) {
    TqvMemoryFileSystem source, dest;
    TqvFaultFileSystem faults(source);
    source.CreateDir("/src");
    source.CreateDir("/src/Sub");
    source.SetContents("/src/a.dat", Pattern(10, 1));
    source.SetContents("/src/Sub/b.dat", Pattern(40000, 2));
    dest.CreateDir("/dst");
    std::vector<TqvHandle> held;
    c.Prepare(source, dest, faults, held);
    try {
      dest.CopyTree(faults, "/src", "/dst");
      ADD_FAILURE() << c.What << ": no exception";
    } catch (const EqvInOutError& e) {
      EXPECT_EQ(e.what(), c.Message) << c.What;
    }
    // Only the test's own handles may remain open on the source. Every handle CopyTree opened must
    // be closed even though it threw.
    EXPECT_EQ(source.OpenHandleCount(), int(held.size())) << c.What;
    EXPECT_EQ(dest.OpenHandleCount(), 0) << c.What;
    for (TqvHandle h : held)
      source.FileClose(h);
  }
}

TEST(FileSystem, CopyTreeRaisesWhenTheDestinationFileCannotBeCreated) {
  TqvMemoryFileSystem source, dest;
  source.CreateDir("/src");
  source.SetContents("/src/a.dat", Pattern(10, 1));
  dest.CreateDir("/dst");
  dest.SetContents("/dst/a.dat", {});
  // An exclusive handle on the existing destination file makes CopyTree's create fail.
  const TqvHandle holder = dest.FileOpen("/dst/a.dat", omRead | omExclusive);
  ASSERT_GE(holder, 0);
  try {
    dest.CopyTree(source, "/src", "/dst");
    ADD_FAILURE() << "no exception";
  } catch (const EqvInOutError& e) {
    EXPECT_STREQ(e.what(), "Cannot create file \"/dst/a.dat\".");
  }
  EXPECT_EQ(source.OpenHandleCount(), 0);
  // The one open destination handle is the test's own holder.
  EXPECT_EQ(dest.OpenHandleCount(), 1);
  dest.FileClose(holder);
}

} // namespace
} // namespace zarvo
