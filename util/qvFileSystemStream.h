// TqvFileSystemStream: the engine stream over a file of a TqvFileSystem.
//
// The stream remembers its file name and open mode, so it can heal itself:
// after a failed read or write (other than a lock violation) it closes its
// handle, and the next operation reopens the file by name with the same
// mode. While the stream holds a whole-file or range lock it keeps its handle
// even after a failure, because closing the handle would silently give the
// locks up while the caller still relies on them.
//
// Whole-file lock: Lock locks byte 0 (exclusive when the open mode has write
// access) and nests; only the Unlock that matches the first Lock unlocks it.
// A byte held by another handle is retried: after each failed attempt the
// stream sleeps PauseMs plus a random 0..JitterMs-1 ms, and after more than
// MaxAttempts failed attempts it gives up with status 9. A failed Lock leaves
// the nesting count unchanged, so a caller may or may not pair it with Unlock.
//
// Encryption: with an encryption object attached, WriteAt(encrypt = true)
// copies the caller's bytes into the file system's scratch buffer (under its
// lock), encrypts and writes them from there; such writes are limited to
// TqvFileSystem::kScratchSize bytes (longer ones fail with status 3 and write
// nothing). ReadAt(decrypt = true) decrypts in the caller's buffer.
//
// Thread-safety: one thread at a time per stream. The file system must
// outlive the stream.
#pragma once

#include "util/ZrvStream.h"
#include "util/qvFileSystem.h"

#include <cstdint>
#include <string>

namespace zarvo {

// Retry policy of the whole-file lock.
struct TqvLockRetry {
  int32_t MaxAttempts; // failed attempts tolerated before status 9
  uint32_t PauseMs;    // sleep after each failed attempt ...
  uint32_t JitterMs;   // ... plus a random 0..JitterMs-1 ms
};

#ifdef ZARVO_STRESS
// The stress build gives up at the first failed attempt, so tests reach the
// failure paths without waiting.
inline constexpr TqvLockRetry kDefaultLockRetry{0, 0, 0};
#else
inline constexpr TqvLockRetry kDefaultLockRetry{1000, 100, 100};
#endif

class TqvFileSystemStream : public TZrvStream {
public:
  // No file bound yet: handle -1, lock count 0, no encryption.
  explicit TqvFileSystemStream(TqvFileSystem& fileSystem);
  // Closes the handle.
  ~TqvFileSystemStream() override;

  int16_t Open(const std::string& name, uint8_t mode) override;
  // Status 3 when the file cannot be created, 1 when it cannot be opened
  // again with `mode` afterwards.
  int16_t Create(const std::string& name, uint8_t mode) override;
  // Gives up every lock the handle held.
  int16_t Close() override;
  int16_t ReadAt(int64_t count, void* buffer, bool decrypt, int64_t position) override;
  int16_t WriteAt(int64_t count, const void* buffer, bool encrypt, int64_t position) override;
  int16_t WritePlainAt(int64_t count, const void* buffer, int64_t position) override;
  int64_t GetSize() override;
  int16_t SetSize(int64_t size) override;
  // Closes the stream's own handle first; status 3 when the file system
  // refuses (missing file, or open elsewhere).
  int16_t Delete() override;
  int16_t Lock() override;
  // Status 6 when unlocking byte 0 fails; an Unlock without a Lock does
  // nothing.
  int16_t Unlock() override;
  bool LockRange(bool exclusive, int64_t offset, int64_t length) override;
  bool UnlockRange(bool exclusive, int64_t offset, int64_t length) override;

  // Like Create, but only when `name` does not exist yet (status 3 with the
  // file system's error 183 when it does); the created handle is kept when
  // `mode` is read/write and shared, the file is opened again otherwise.
  int16_t CreateNew(const std::string& name, uint8_t mode);
  // With `keep`, a failed transfer never closes the handle: for files whose
  // byte-range locks must live as long as the stream (closing the handle
  // drops every lock it holds). Close still closes it.
  void SetKeepHandle(bool keep) { FKeepHandle = keep; }

  // Closes the handle if open and opens the file again: status 0 or 1.
  int16_t Reopen();
  // Reopens when no handle is open.
  void EnsureOpen();
  bool IsOpen() const { return FHandle >= 0; }

  TqvHandle Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }
  uint8_t Mode() const { return FMode; }
  int32_t LockCount() const { return FLockCount; }
  void SetLockRetry(const TqvLockRetry& retry) { FRetry = retry; }

private:
  void CloseHandle();
  // After a failed transfer: close unless a lock depends on the handle.
  void DropAfterFailure();

  TqvFileSystem& FFileSystem;
  TqvHandle FHandle = kNoHandle;
  std::string FFileName;
  uint8_t FMode = 0;
  int32_t FLockCount = 0;  // nesting of Lock
  int32_t FRangeLocks = 0; // ranges locked through LockRange and not unlocked
  bool FKeepHandle = false;
  TqvLockRetry FRetry = kDefaultLockRetry;
};

} // namespace zarvo
