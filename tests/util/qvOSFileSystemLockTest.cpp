// Byte-range locks and sharing modes between real processes and threads.
#include "tests/support/TestPaths.h"
#include "util/qvFileSystemStream.h"
#include "util/qvOSFileSystem.h"

#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zarvo {
namespace {

using test::TempDir;

// A forked child that runs `body` and exits with its result. Parent and child
// hand each other turns over two pipes.
class ChildProcess {
public:
  // Both pipes are made before fork, so each process inherits all four ends. The child runs body
  // and leaves through _exit, so it never returns into the copied test and never runs destructors
  // or exit handlers. A failed pipe aborts the whole test binary.
  explicit ChildProcess(const std::function<int(ChildProcess&)>& body) {
    if (pipe(FToChild) != 0 || pipe(FToParent) != 0) std::abort();
    FPid = fork();
    if (FPid == 0) {
      FInChild = true;
      _exit(body(*this));
    }
  }
  // Reaps the child if no test joined it, then closes all four pipe ends.
  ~ChildProcess() {
    if (FPid > 0 && !FJoined) Join();
    for (int fd : {FToChild[0], FToChild[1], FToParent[0], FToParent[1]})
      close(fd);
  }

  // Gives the turn to the other side / waits for it.
  void Tell() {
    // One byte per turn. FInChild picks the pipe, so the same object serves both processes after
    // fork.
    const char byte = 1;
    if (write(FInChild ? FToParent[1] : FToChild[1], &byte, 1) != 1) std::abort();
  }
  // True only when a whole byte arrived; a read error or end of file gives false.
  bool Await() {
    char byte;
    return read(FInChild ? FToChild[0] : FToParent[0], &byte, 1) == 1;
  }
  // The child's exit code (-1 when it did not exit normally).
  int Join() {
    // Set before waiting, so the destructor does not wait a second time for the same child.
    FJoined = true;
    int status = 0;
    // A failed waitpid or a child killed by a signal both give -1, which no test expects as an
    // exit code.
    if (waitpid(FPid, &status, 0) != FPid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

private:
  // FToChild is written by the parent and read by the child; FToParent is the reverse.
  int FToChild[2] = {-1, -1};
  int FToParent[2] = {-1, -1};
  // fork's result: 0 in the child, the child's pid in the parent.
  pid_t FPid = -1;
  // Selects which pipe ends Tell and Await use.
  bool FInChild = false;
  bool FJoined = false;
};

// Each test starts with t.dat holding 256 'x' bytes in a fresh directory; Fs is the parent's view
// of it, and children build their own.
class OSFileSystemLocks : public ::testing::Test {
protected:
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before any test opens it.
  void SetUp() override { std::ofstream(Dir.File("t.dat")) << std::string(256, 'x'); }

  // omDenyNone keeps sharing modes out of the way, so the only conflicts seen are byte-range ones.
  TqvHandle OpenRW(TqvOSFileSystem& fs) { return fs.FileOpen("t.dat", omReadWrite | omDenyNone); }

  TempDir Dir;
  TqvOSFileSystem Fs{Dir.Path()};
};

// Exit codes of children that try a lock.
constexpr int kLocked = 10, kHeldElsewhere = 20, kOtherFailure = 30;

// Turns LockRegion's outcome into an exit code a child can report: 1 is granted, 0 with
// kOsErrLockViolation is a range held by another holder, and every other result becomes
// kOtherFailure.
int TryLock(TqvOSFileSystem& fs, TqvHandle h, int64_t start, int64_t end) {
  const int result = fs.LockRegion(h, true, start, end);
  if (result == 1) return kLocked;
  return result == 0 && fs.GetLastError() == kOsErrLockViolation ? kHeldElsewhere : kOtherFailure;
}

TEST_F(OSFileSystemLocks, RangesHeldByAnotherProcessConflict) {
  ChildProcess child([&](ChildProcess& self) {
    TqvOSFileSystem fs(Dir.Path());
    const TqvHandle h = OpenRW(fs);
    if (h < 0 || fs.LockRegion(h, true, 100, 110) != 1) return 1;
    self.Tell();
    self.Await(); // exits holding the range: the lock goes with the process
    return 0;
  });
  ASSERT_TRUE(child.Await());
  const TqvHandle h = OpenRW(Fs);
  ASSERT_GE(h, 0);
  EXPECT_EQ(TryLock(Fs, h, 105, 106), kHeldElsewhere);
  // The range end is exclusive, yet 0–101 reaches byte 100, the child's first byte, so it
  // conflicts.
  EXPECT_EQ(TryLock(Fs, h, 0, 101), kHeldElsewhere);
  EXPECT_EQ(TryLock(Fs, h, 110, 111), kLocked); // adjacent ranges do not touch
  // Releases the child, which exits; Join waits for it, so by the next step the child's range has
  // gone with the process.
  child.Tell();
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(TryLock(Fs, h, 100, 110), kLocked);

  // And the other way round: the parent holds, the child is refused.
  ChildProcess refused([&](ChildProcess&) {
    TqvOSFileSystem fs(Dir.Path());
    const TqvHandle mine = OpenRW(fs);
    // 108–109 lies inside the 100–110 range the parent locked just before, so the child reports
    // kHeldElsewhere.
    return mine < 0 ? kOtherFailure : TryLock(fs, mine, 108, 109);
  });
  EXPECT_EQ(refused.Join(), kHeldElsewhere);
  // Closing h also drops the parent's ranges 100–110 and 110–111.
  Fs.FileClose(h);
}

TEST_F(OSFileSystemLocks, TwoHandlesOfOneProcessConflictAcrossThreads) {
  const TqvHandle first = OpenRW(Fs);
  const TqvHandle second = OpenRW(Fs);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);

  // The promises order the threads: the holder locks, the main thread tries, and only then does
  // the holder unlock.
  std::promise<void> locked, tried;
  std::thread holder([&] {
    // Both handles belong to one process, so a refusal here shows that ranges are kept per handle.
    EXPECT_EQ(Fs.LockRegion(first, true, 0, 4), 1);
    locked.set_value();
    tried.get_future().wait();
    EXPECT_TRUE(Fs.UnlockRegion(first, true, 0, 4));
  });
  locked.get_future().wait();
  EXPECT_EQ(TryLock(Fs, second, 2, 3), kHeldElsewhere); // last error is this thread's
  tried.set_value();
  holder.join();
  // After join the unlock has happened, so the whole range is free for second.
  EXPECT_EQ(TryLock(Fs, second, 0, 4), kLocked);
  Fs.FileClose(first);
  Fs.FileClose(second);
}

TEST_F(OSFileSystemLocks, ClosingOneHandleKeepsTheLocksOfAnother) {
  const TqvHandle holder = OpenRW(Fs);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(Fs.LockRegion(holder, true, 0, 1), 1);
  // Another handle on the same file comes and goes.
  const TqvHandle other = OpenRW(Fs);
  ASSERT_GE(other, 0);
  // Closing another handle on the same file must not release the range the holder still has.
  Fs.FileClose(other);

  ChildProcess child([&](ChildProcess&) {
    TqvOSFileSystem fs(Dir.Path());
    const TqvHandle h = OpenRW(fs);
    return h < 0 ? kOtherFailure : TryLock(fs, h, 0, 1);
  });
  EXPECT_EQ(child.Join(), kHeldElsewhere);
  const TqvHandle third = OpenRW(Fs);
  // A third handle in the same process is refused as well, not only another process.
  EXPECT_EQ(TryLock(Fs, third, 0, 1), kHeldElsewhere);

  Fs.FileClose(holder);
  // Only closing the handle that took the range frees it.
  EXPECT_EQ(TryLock(Fs, third, 0, 1), kLocked);
  Fs.FileClose(third);
}

TEST_F(OSFileSystemLocks, SharingModesConflictAcrossProcesses) {
  // Exit codes: 0 opened, 32 sharing violation, 1 anything else.
  auto openInChild = [&](uint8_t mode, bool create) {
    ChildProcess child([&](ChildProcess&) {
      TqvOSFileSystem fs(Dir.Path());
      // The child opens under another case, so the sharing check must also hold across case
      // variants of the name.
      const TqvHandle h = create ? fs.FileCreate("t.dat") : fs.FileOpen("T.DAT", mode);
      if (h >= 0) return 0;
      return fs.GetLastError() == kOsErrSharingViolation ? 32 : 1;
    });
    return child.Join();
  };
  struct Case {
    uint8_t Held;
    uint8_t Wanted;
    bool Create;
    int Expected;
  };
  // Each row: the parent holds the file with Held, then the child opens it with Wanted or creates
  // it; Expected is the child's exit code.
  const Case cases[] = {
      {omReadWrite | omDenyNone, omReadWrite | omDenyNone, false, 0},
      {omReadWrite | omExclusive, omRead | omDenyNone, false, 32},
      {omRead | omDenyNone, omReadWrite | omExclusive, false, 32},
      {omReadWrite | omExclusive, 0, true, 32},
      {omRead | omDenyWrite, 0, true, 32},
  };
  for (const Case& c : cases) {
    const TqvHandle held = Fs.FileOpen("t.dat", c.Held);
    ASSERT_GE(held, 0);
    EXPECT_EQ(openInChild(c.Wanted, c.Create), c.Expected)
        << int(c.Held) << (c.Create ? " create" : " open ") << int(c.Wanted);
    Fs.FileClose(held);
  }
  // With every parent handle closed, even an exclusive open succeeds.
  EXPECT_EQ(openInChild(omReadWrite | omExclusive, false), 0);
}

TEST_F(OSFileSystemLocks, WholeFileLockOfAnotherProcessEndsTheRetriesWithStatus9) {
  ChildProcess child([&](ChildProcess& self) {
    TqvOSFileSystem fs(Dir.Path());
    TqvFileSystemStream stream(fs);
    if (stream.Open("t.dat", omReadWrite | omDenyNone) != 0 || stream.Lock() != 1) return 1;
    self.Tell();
    // The child keeps byte 0 locked until the parent has seen its own Lock fail.
    self.Await();
    stream.Unlock();
    self.Tell();
    self.Await();
    return 0;
  });
  ASSERT_TRUE(child.Await());
  TqvFileSystemStream stream(Fs);
  // The lock must give up and return -9 instead of waiting for the child.
  stream.SetLockRetry({3, 1, 2});
  ASSERT_EQ(stream.Open("t.dat", omReadWrite | omDenyNone), 0);
  EXPECT_EQ(stream.Lock(), -9);
  EXPECT_EQ(stream.Status(), kStreamLocked);
  child.Tell();
  ASSERT_TRUE(child.Await()); // the child unlocked byte 0
  EXPECT_EQ(stream.Lock(), 1);
  child.Tell();
  EXPECT_EQ(child.Join(), 0);
}

} // namespace
} // namespace zarvo
