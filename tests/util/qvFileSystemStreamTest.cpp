/*
 * Exercises a file stream that sits on an abstract file system, using an in-memory file system and
 * a wrapper that injects read, write and lock failures. The stream returns status codes instead of
 * throwing: -1 for a failed open, -2 for a short or failed read, -3 for a failed create, write or
 * delete, and -9 for a lock conflict. After most failures it closes its handle, and the next
 * operation reopens the file by itself. A lock violation, or a stream that still holds locks,
 * keeps the handle. Whole-file locks nest per stream and retry as set by SetLockRetry.
 */
#include "util/qvFileSystemStream.h"

#include "tests/support/FaultFileSystem.h"
#include "tests/support/MemoryFileSystem.h"
#include "util/qvClock.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

using test::TqvFaultFileSystem;
using test::TqvMemoryFileSystem;

// Read-write with no sharing restriction, so two streams in one test can open the same file at
// once.
constexpr uint8_t kShared = omReadWrite | omDenyNone;

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(FileSystemStream, FailedTransfersCloseTheHandleAndTheNextOperationReopens) {
  TqvMemoryFileSystem memory;
  TqvFaultFileSystem fs(memory);
  TqvFileSystemStream stream(fs);

  EXPECT_EQ(stream.Open("/missing.dat", kShared), -1);
  EXPECT_EQ(stream.Status(), kStreamOpenFailed);
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(stream.GetSize(), -1); // the reopen fails again
  // Creating a file in a directory that does not exist gives -3, not the -1 of a failed Open.
  EXPECT_EQ(stream.Create("/nodir/t.dat", kShared), -3);

  ASSERT_EQ(stream.Create("/t.dat", kShared), 0);
  ASSERT_EQ(stream.WriteAt(10, "0123456789", false, 0), 0);

  char buf[20];
  // Reading 20 bytes from a 10-byte file is short, so the call gives -2, records kStreamShortRead
  // and drops the handle.
  EXPECT_EQ(stream.ReadAt(20, buf, false, 0), -2); // beyond the end
  EXPECT_EQ(stream.Status(), kStreamShortRead);
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(stream.ReadAt(4, buf, false, 6), 0); // reopened by itself
  EXPECT_TRUE(stream.IsOpen());
  EXPECT_EQ(std::string(buf, 4), "6789");

  // The next write fails once. The stream drops its handle, and the identical retry reopens the
  // file and overwrites the first two bytes.
  fs.FailWrite(1);
  EXPECT_EQ(stream.WriteAt(2, "ab", false, 0), -3);
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(stream.WriteAt(2, "ab", false, 0), 0);
  EXPECT_EQ(memory.Contents("/t.dat"), Bytes("ab23456789"));

  // An injected read failure gives the same -2 as a short read, and the repeated read reopens the
  // file.
  fs.FailRead(1);
  EXPECT_EQ(stream.ReadAt(1, buf, false, 0), -2);
  EXPECT_EQ(stream.ReadAt(1, buf, false, 0), 0);
  EXPECT_EQ(stream.GetSize(), 10);
  EXPECT_EQ(stream.SetSize(4), 0);
  EXPECT_EQ(memory.Contents("/t.dat"), Bytes("ab23"));

  EXPECT_EQ(stream.Close(), 0);
  EXPECT_EQ(stream.Close(), 0);
  EXPECT_EQ(stream.Delete(), 0);
  EXPECT_FALSE(memory.FileExists("/t.dat"));
  // Deleting a file that is already gone gives -3, and by then the memory file system has no open
  // handle left.
  EXPECT_EQ(stream.Delete(), -3);
  EXPECT_EQ(memory.OpenHandleCount(), 0);
}

TEST(FileSystemStream, LockViolationsKeepTheHandleAndGiveStatus9) {
  TqvMemoryFileSystem memory;
  TqvFaultFileSystem fs(memory);
  TqvFileSystemStream stream(fs);
  ASSERT_EQ(stream.Create("/t.dat", kShared), 0);
  ASSERT_EQ(stream.WriteAt(4, "abcd", false, 0), 0);
  // The handle is kept so the test can show that lock violations neither close nor reopen the
  // stream.
  const TqvHandle handle = stream.Handle();

  char buf[4];
  // A write that fails with the OS lock-violation code maps to -9 instead of -3, and the handle
  // stays.
  fs.FailWrite(1, "", kOsErrLockViolation);
  EXPECT_EQ(stream.WriteAt(4, "wxyz", false, 0), -9);
  EXPECT_EQ(stream.Handle(), handle);
  fs.FailRead(1, "", kOsErrLockViolation);
  EXPECT_EQ(stream.ReadAt(4, buf, false, 0), -9);
  EXPECT_EQ(stream.Handle(), handle);
  EXPECT_EQ(stream.ReadAt(4, buf, false, 0), 0);
  EXPECT_EQ(std::string(buf, 4), "abcd");

  // A lock violation left over from an earlier call does not turn a short
  // read into status 9.
  TqvFileSystemStream other(fs);
  ASSERT_EQ(other.Open("/t.dat", kShared), 0);
  // Locking through stream makes other's attempt fail, which leaves kOsErrLockViolation as the
  // last OS error before other's read of 4 bytes from position 2 of the 4-byte file.
  ASSERT_TRUE(stream.LockRange(true, 0, 1));
  EXPECT_FALSE(other.LockRange(true, 0, 1));
  EXPECT_EQ(fs.GetLastError(), kOsErrLockViolation);
  EXPECT_EQ(other.ReadAt(4, buf, false, 2), -2);
}

TEST(FileSystemStream, AStreamHoldingLocksKeepsItsHandleThroughFailures) {
  TqvMemoryFileSystem fs;
  TqvFileSystemStream holder(fs), rival(fs);
  // With zero retries, the rival's lock attempts fail at once instead of waiting.
  rival.SetLockRetry({0, 0, 0});
  ASSERT_EQ(holder.Create("/t.net", kShared), 0);
  ASSERT_EQ(rival.Open("/t.net", kShared), 0);
  char buf[8];

  // While a byte-range lock is held, a short read still gives -2 but the handle stays open,
  // because closing it would drop the lock.
  ASSERT_TRUE(holder.LockRange(true, 55, 1));
  EXPECT_EQ(holder.ReadAt(8, buf, false, 100), -2);
  EXPECT_TRUE(holder.IsOpen());
  EXPECT_FALSE(rival.LockRange(true, 55, 1)); // still held
  ASSERT_TRUE(holder.UnlockRange(true, 55, 1));

  ASSERT_EQ(holder.Lock(), 1);
  EXPECT_EQ(holder.ReadAt(8, buf, false, 100), -2);
  EXPECT_TRUE(holder.IsOpen());
  EXPECT_EQ(rival.Lock(), -9);
  EXPECT_EQ(holder.Unlock(), 0);

  // Without locks the failure closes the handle as usual; Close gives up
  // the locks and resets the nesting.
  EXPECT_EQ(holder.ReadAt(8, buf, false, 100), -2);
  EXPECT_FALSE(holder.IsOpen());
  // Lock succeeds on the closed stream. Close then releases that lock and sets LockCount back to
  // 0, which lets the rival lock.
  ASSERT_EQ(holder.Lock(), 1);
  holder.Close();
  EXPECT_EQ(holder.LockCount(), 0);
  EXPECT_EQ(rival.Lock(), 1);
}

// Counts lock attempts and remembers their exclusive flag.
class CountingFileSystem : public TqvMemoryFileSystem {
public:
  // Counts each call before passing it on, so the test sees how many OS lock attempts a Lock made
  // and with which flag.
  int LockRegion(TqvHandle handle, bool exclusive, int64_t start, int64_t end) override {
    ++Attempts;
    LastExclusive = exclusive;
    return TqvMemoryFileSystem::LockRegion(handle, exclusive, start, end);
  }
  int Attempts = 0;
  bool LastExclusive = false;
};

TEST(FileSystemStream, NestedWholeFileLocksHoldByteZeroUntilTheLastUnlock) {
  CountingFileSystem fs;
  TqvFileSystemStream owner(fs), rival(fs);
  ASSERT_EQ(owner.Create("/t.dat", kShared), 0);
  ASSERT_EQ(rival.Open("/t.dat", omRead | omDenyNone), 0);
  // The rival retries five times after its first attempt, which gives the six attempts counted
  // below. Its waits add up to at least 5 ms.
  rival.SetLockRetry({5, 1, 2});

  ASSERT_EQ(owner.Lock(), 1);
  ASSERT_EQ(owner.Lock(), 1);
  EXPECT_EQ(fs.Attempts, 1); // the nested Lock touched nothing
  EXPECT_TRUE(fs.LastExclusive);

  fs.Attempts = 0;
  const int64_t start = TqvClock::Milliseconds();
  EXPECT_EQ(rival.Lock(), -9);
  EXPECT_EQ(rival.Status(), kStreamLocked);
  EXPECT_EQ(fs.Attempts, 6); // more than 5 attempts, then give up
  EXPECT_GE(TqvClock::Milliseconds() - start, 5);
  EXPECT_FALSE(fs.LastExclusive); // read-only stream
  EXPECT_EQ(rival.LockCount(), 0);

  // Only the second Unlock, which matches the outer Lock, releases byte 0.
  EXPECT_EQ(owner.Unlock(), 0);
  EXPECT_EQ(rival.Lock(), -9); // the outer lock still holds
  EXPECT_EQ(owner.Unlock(), 0);
  EXPECT_EQ(owner.Unlock(), 0); // unmatched: nothing happens
  EXPECT_EQ(rival.Lock(), 1);
  owner.SetLockRetry({0, 0, 0});
  // With no retries, the owner's Lock fails at once because the rival now holds byte 0.
  EXPECT_EQ(owner.Lock(), -9);
}

// Adds 1 to every byte.
class ShiftEncryption : public TZrvEncryption {
public:
  void Encrypt(uint8_t* buffer, size_t length) override {
    for (size_t i = 0; i < length; ++i)
      ++buffer[i];
  }
  void Decrypt(uint8_t* buffer, size_t length) override {
    for (size_t i = 0; i < length; ++i)
      --buffer[i];
  }
};

TEST(FileSystemStream, EncryptedWritesLeaveTheCallersBufferAlone) {
  TqvMemoryFileSystem fs;
  ShiftEncryption encryption;
  TqvFileSystemStream stream(fs);
  ASSERT_EQ(stream.Create("/t.dat", kShared), 0);

  // Without an encryption object the flag changes nothing.
  EXPECT_EQ(stream.WriteAt(3, "abc", true, 0), 0);
  EXPECT_EQ(fs.Contents("/t.dat"), Bytes("abc"));

  stream.SetEncryption(&encryption);
  const std::string plain = "secret";
  std::string buffer = plain;
  // The stream encrypts a copy, so the caller's buffer keeps the plain text while the file stores
  // every byte raised by one.
  EXPECT_EQ(stream.WriteAt(6, buffer.data(), true, 0), 0);
  EXPECT_EQ(buffer, plain);
  EXPECT_EQ(fs.Contents("/t.dat"), Bytes("tfdsfu"));
  // WritePlainAt skips encryption even though an encryption object is set.
  EXPECT_EQ(stream.WritePlainAt(2, "zz", 6), 0);
  EXPECT_EQ(fs.Contents("/t.dat"), Bytes("tfdsfuzz"));

  char read[8];
  EXPECT_EQ(stream.ReadAt(6, read, true, 0), 0);
  EXPECT_EQ(std::string(read, 6), plain);
  EXPECT_EQ(stream.ReadAt(6, read, false, 0), 0);
  EXPECT_EQ(std::string(read, 6), "tfdsfu");

  // The scratch buffer bounds an encrypted write; a longer one writes nothing.
  std::vector<uint8_t> large(TqvFileSystem::kScratchSize + 1, 'q');
  // One byte more than the scratch buffer is refused with -3 before anything is written, and the
  // handle stays open.
  EXPECT_EQ(stream.WriteAt(int64_t(large.size()), large.data(), true, 0), -3);
  EXPECT_TRUE(stream.IsOpen());
  EXPECT_EQ(fs.Contents("/t.dat").size(), 8u);
  large.pop_back();
  // At exactly kScratchSize the write goes through: the file's first byte is encrypted while the
  // caller's vector still holds the plain byte.
  EXPECT_EQ(stream.WriteAt(int64_t(large.size()), large.data(), true, 0), 0);
  EXPECT_EQ(fs.Contents("/t.dat")[0], 'r');
  EXPECT_EQ(large[0], 'q');
}

} // namespace
} // namespace zarvo
