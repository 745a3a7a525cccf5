/*
 * Tries to hold an exclusive lock on the byte at kGuardOffset through its own handle, and keeps
 * that handle until Release.
 */
#include "engine/lock/ZrvWriterGuard.h"

namespace zarvo {

bool TZrvWriterGuard::Acquire(TqvFileSystem& fileSystem, const std::string& path) {
  Release();
  const TqvHandle handle = fileSystem.FileOpen(path, omReadWrite | omDenyNone);
  // A file that cannot be opened counts as free: the call returns true and holds no guard.
  if (handle == kNoHandle) return true;
  const int locked = fileSystem.LockRegion(handle, true, kGuardOffset, kGuardOffset + 1);
  if (locked == 1) {
    FFileSystem = &fileSystem;
    FHandle = handle;
    return true;
  }
  const int32_t error = fileSystem.GetLastError();
  fileSystem.FileClose(handle);
  // Only a lock refused with a lock violation gives false; any other failure returns true and
  // holds no handle.
  return !(locked == 0 && error == kOsErrLockViolation);
}

void TZrvWriterGuard::Release() noexcept {
  if (FHandle == kNoHandle) return;
  FFileSystem->UnlockRegion(FHandle, true, kGuardOffset, kGuardOffset + 1);
  FFileSystem->FileClose(FHandle);
  FHandle = kNoHandle;
  FFileSystem = nullptr;
}

} // namespace zarvo
