/*
 * Implements the file-backed engine stream by forwarding each operation to a TqvFileSystem handle
 * that is opened lazily from the remembered name and mode. Transfers, size calls and locks call
 * EnsureOpen first, so a handle dropped by DropAfterFailure is reopened on the next call.
 * CloseHandle is the one place that closes the handle and resets both lock counters, because
 * closing releases every region lock the handle held. Encrypted writes go through the file
 * system's shared scratch buffer while its lock guard is held.
 */
#include "util/qvFileSystemStream.h"

#include "util/qvClock.h"
#include "util/qvExceptions.h"

#include <cstring>
#include <random>

namespace zarvo {

namespace {

// Gives 0..limit-1 for lock-retry jitter; limit 0 gives 0, so a zero JitterMs adds no delay. The
// generator is per thread and seeded once.
uint32_t RandomBelow(uint32_t limit) {
  if (limit == 0) return 0;
  thread_local std::minstd_rand generator(std::random_device{}());
  return uint32_t(generator() % limit);
}

} // namespace

TqvFileSystemStream::TqvFileSystemStream(TqvFileSystem& fileSystem) : FFileSystem(fileSystem) {}

TqvFileSystemStream::~TqvFileSystemStream() {
  CloseHandle();
}

// The counters are reset with the handle because closing it drops its locks; stale counts would
// make Unlock release locks that no longer exist.
void TqvFileSystemStream::CloseHandle() {
  if (FHandle >= 0) FFileSystem.FileClose(FHandle);
  FHandle = kNoHandle;
  FLockCount = 0;
  FRangeLocks = 0;
}

// Skipped while FKeepHandle is set or any lock is counted, so a failed transfer never silently
// releases a lock.
void TqvFileSystemStream::DropAfterFailure() {
  if (!FKeepHandle && FLockCount == 0 && FRangeLocks == 0) CloseHandle();
}

int16_t TqvFileSystemStream::Reopen() {
  CloseHandle();
  FHandle = FFileSystem.FileOpen(FFileName, FMode);
  return SetStatus(FHandle < 0 ? kStreamOpenFailed : kStreamOk);
}

void TqvFileSystemStream::EnsureOpen() {
  if (FHandle < 0) Reopen();
}

int16_t TqvFileSystemStream::Open(const std::string& name, uint8_t mode) {
  FFileName = name;
  FMode = mode;
  return Reopen();
}

int16_t TqvFileSystemStream::Create(const std::string& name, uint8_t mode) {
  CloseHandle();
  FFileName = name;
  FMode = mode;
  // Created and closed at once, then reopened so the handle carries the caller's mode.
  const TqvHandle created = FFileSystem.FileCreate(name);
  if (created < 0) return SetStatus(kStreamWriteFailed);
  FFileSystem.FileClose(created);
  return Reopen();
}

int16_t TqvFileSystemStream::CreateNew(const std::string& name, uint8_t mode) {
  CloseHandle();
  FFileName = name;
  FMode = mode;
  const TqvHandle created = FFileSystem.FileCreateNew(name);
  if (created < 0) return SetStatus(kStreamWriteFailed);
  // Only exactly read/write plus deny-none keeps the created handle; every other mode is reopened
  // with the requested mode.
  if (mode == (omReadWrite | omDenyNone)) {
    FHandle = created;
    return SetStatus(kStreamOk);
  }
  FFileSystem.FileClose(created);
  return Reopen();
}

int16_t TqvFileSystemStream::Close() {
  if (FHandle >= 0) {
    CloseHandle();
    FStatus = kStreamOk;
  }
  return 0;
}

int16_t TqvFileSystemStream::ReadAt(int64_t count, void* buffer, bool decrypt, int64_t position) {
  EnsureOpen();
  if (FHandle < 0) return int16_t(-FStatus);
  if (count < 0) return SetStatus(kStreamShortRead);
  FFileSystem.SetLastError(0);
  // Only the full count is success: a short read at end of file takes the failure path and may
  // close the handle.
  if (FFileSystem.FileRead(FHandle, buffer, count, position) == count) {
    if (decrypt && FEncryption && count > 0)
      FEncryption->Decrypt(static_cast<uint8_t*>(buffer), size_t(count));
    return SetStatus(kStreamOk);
  }
  // A lock violation keeps the handle, so the caller can retry once the other holder unlocks.
  if (FFileSystem.GetLastError() == kOsErrLockViolation) return SetStatus(kStreamLocked);
  DropAfterFailure();
  return SetStatus(kStreamShortRead);
}

int16_t TqvFileSystemStream::WriteAt(int64_t count, const void* buffer, bool encrypt,
                                     int64_t position) {
  EnsureOpen();
  if (FHandle < 0) return int16_t(-FStatus);
  if (count < 0) return SetStatus(kStreamWriteFailed);
  FFileSystem.SetLastError(0);
  int64_t written;
  if (encrypt && FEncryption && count > 0) {
    if (count > int64_t(TqvFileSystem::kScratchSize)) return SetStatus(kStreamWriteFailed);
    // The guard holds the scratch lock until the end of this block, covering copy, encryption and
    // write; the caller's buffer stays unchanged.
    const auto guard = FFileSystem.LockScratch();
    uint8_t* scratch = FFileSystem.ScratchBuffer();
    std::memcpy(scratch, buffer, size_t(count));
    FEncryption->Encrypt(scratch, size_t(count));
    written = FFileSystem.FileWrite(FHandle, scratch, count, position);
  } else {
    written = FFileSystem.FileWrite(FHandle, buffer, count, position);
  }
  if (written == count) return SetStatus(kStreamOk);
  if (FFileSystem.GetLastError() == kOsErrLockViolation) return SetStatus(kStreamLocked);
  DropAfterFailure();
  return SetStatus(kStreamWriteFailed);
}

int16_t TqvFileSystemStream::WritePlainAt(int64_t count, const void* buffer, int64_t position) {
  return WriteAt(count, buffer, false, position);
}

int64_t TqvFileSystemStream::GetSize() {
  EnsureOpen();
  if (FHandle < 0) return -FStatus;
  try {
    const int64_t size = FFileSystem.FileSize(FHandle);
    SetStatus(kStreamOk);
    return size;
  } catch (const EqvError&) {
    return SetStatus(kStreamShortRead);
  }
}

int16_t TqvFileSystemStream::SetSize(int64_t size) {
  EnsureOpen();
  if (FHandle < 0) return int16_t(-FStatus);
  try {
    FFileSystem.SetFileSize(FHandle, size);
    return SetStatus(kStreamOk);
  } catch (const EqvError&) {
    return SetStatus(kStreamWriteFailed);
  }
}

int16_t TqvFileSystemStream::Delete() {
  CloseHandle();
  return SetStatus(FFileSystem.DeleteFile(FFileName) ? kStreamOk : kStreamWriteFailed);
}

int16_t TqvFileSystemStream::Lock() {
  FStatus = kStreamOk;
  EnsureOpen();
  if (FHandle < 0) return int16_t(-FStatus);
  if (FLockCount > 0) {
    ++FLockCount;
    return 1;
  }
  const bool exclusive = (FMode & 3) != 0;
  // LockRegion gives positive when granted, zero when busy, negative on error. With MaxAttempts
  // 1000 the 1001st busy result gives up after 1000 pauses of 100..199 ms; with MaxAttempts 0 the
  // first busy result returns at once.
  for (int32_t failed = 0;;) {
    const int result = FFileSystem.LockRegion(FHandle, exclusive, 0, 1);
    if (result > 0) {
      FLockCount = 1;
      return 1;
    }
    if (result < 0) return SetStatus(kStreamLockError);
    if (++failed > FRetry.MaxAttempts) return SetStatus(kStreamLocked);
    TqvClock::Pause(FRetry.PauseMs + RandomBelow(FRetry.JitterMs));
  }
}

int16_t TqvFileSystemStream::Unlock() {
  if (FLockCount == 0) return 0;
  // Only the release matching the outermost Lock unlocks byte 0.
  if (--FLockCount > 0 || FHandle < 0) return 0;
  if (!FFileSystem.UnlockRegion(FHandle, (FMode & 3) != 0, 0, 1))
    return SetStatus(kStreamLockError);
  return SetStatus(kStreamOk);
}

bool TqvFileSystemStream::LockRange(bool exclusive, int64_t offset, int64_t length) {
  EnsureOpen();
  // Rejects negative offsets, empty lengths and ranges whose end would overflow int64; the region
  // is passed as start and end offsets.
  if (FHandle < 0 || offset < 0 || length <= 0 || length > INT64_MAX - offset) return false;
  if (FFileSystem.LockRegion(FHandle, exclusive, offset, offset + length) != 1) return false;
  ++FRangeLocks;
  return true;
}

bool TqvFileSystemStream::UnlockRange(bool exclusive, int64_t offset, int64_t length) {
  if (FHandle < 0 || offset < 0 || length <= 0 || length > INT64_MAX - offset) return false;
  if (!FFileSystem.UnlockRegion(FHandle, exclusive, offset, offset + length)) return false;
  // The counter stops at zero, so unlocking a range counted before CloseHandle reset it still
  // succeeds.
  if (FRangeLocks > 0) --FRangeLocks;
  return true;
}

} // namespace zarvo
