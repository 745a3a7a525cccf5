/*
 * Checks the path helpers, the private temporary directory and the clock against the real file
 * system. IsAbsolutePath treats only a leading slash as absolute, and CreateDirectoryChain builds
 * each missing level but fails when a level is a file. TqvTempDirectory::Create makes an
 * owner-only directory under TMPDIR, named from the given prefix, and its destruction removes the
 * tree without following symlinks. Pause must last at least the milliseconds asked for.
 */
#include "util/qvPath.h"

#include "tests/support/TestPaths.h"
#include "util/qvClock.h"
#include "util/qvTempDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(Path, AbsoluteNamesBeginWithTheDelimiter) {
  EXPECT_TRUE(IsAbsolutePath("/"));
  EXPECT_TRUE(IsAbsolutePath("/db/t.dat"));
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_FALSE(IsAbsolutePath("db/t.dat"));
  // A drive-letter name is not absolute here.
  EXPECT_FALSE(IsAbsolutePath("C:\\db"));
}

TEST(Path, CreateDirectoryChainMakesEveryMissingLevel) {
  TempDir dir;
  EXPECT_TRUE(CreateDirectoryChain(dir.File("a/b/c/")));
  EXPECT_TRUE(DirectoryExists(dir.File("a/b/c")));
  EXPECT_TRUE(CreateDirectoryChain(dir.File("a/b"))); // exists: done
  // An empty path and the root count as success.
  EXPECT_TRUE(CreateDirectoryChain(""));
  EXPECT_TRUE(CreateDirectoryChain("/"));

  std::ofstream(dir.File("file")) << "x";
  EXPECT_FALSE(DirectoryExists(dir.File("file")));
  EXPECT_FALSE(CreateDirectoryChain(dir.File("file/sub")));
  EXPECT_FALSE(DirectoryExists(dir.File("missing")));
}

TEST(TempDirectory, IsPrivateAndRemovedWithEverythingInIt) {
  TempDir outside;
  TempDir base;
  std::ofstream(outside.File("precious")) << "keep";
  // TMPDIR is saved so it can be put back at the end of the test.
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", base.Path().c_str(), 1);

  std::string path;
  {
    auto temp = TqvTempDirectory::Create("session-");
    ASSERT_TRUE(temp);
    path = temp->Path();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(base.Path()));
    EXPECT_EQ(fs::path(path).filename().string().rfind("session-", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared: owner-only access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::create_directories(temp->File("sort/run1"));
    std::ofstream(temp->File("sort/run1/chunk")) << "data";
    // A link inside the tree to a directory outside it, used to check that removal does not follow
    // it.
    fs::create_directory_symlink(outside.Path(), temp->File("link"));
  }
  // temp was destroyed at the closing brace above, removing the whole tree.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(outside.File("precious"))); // links are not followed

  // A prefix containing a slash gives null.
  EXPECT_EQ(TqvTempDirectory::Create("bad/prefix"), nullptr);
  if (saved)
    setenv("TMPDIR", savedValue.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST(Clock, MillisecondsAdvanceAcrossAPause) {
  const int64_t start = TqvClock::Milliseconds();
  TqvClock::Pause(20);
  // Checked as a lower bound only, since Pause may run longer.
  EXPECT_GE(TqvClock::Milliseconds() - start, 20);
}

} // namespace
} // namespace zarvo
