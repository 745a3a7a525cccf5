// TZrvWriterGuard: one writer per table until tables share a lock file.
//
// A table opened with write rights and without exclusive use takes the guard
// of its data file; a second writer — another session of this process or
// another process — is refused, readers are not. The guard is an exclusive
// byte-range lock on one byte far beyond any record (kGuardOffset), held on a
// descriptor of the data file of its own. Byte-range locks of the operating
// system's file system belong to the descriptor (open-file-description
// locks), so two guards conflict whether they live in one process or two,
// and closing any other descriptor of the file never drops the guard. The
// page cache shares one descriptor per file among all sessions of a process,
// which is why the guard cannot live on that one. Locks are advisory: the
// guard stops nothing but another guard.
//
// Exclusive opens need no guard: their whole-file sharing lock already keeps
// every other open away.
//
// When the lock file takes over the coordination of writers, this guard and
// its one call in TZrvTable::OpenSteps go.
//
// Thread-safety: one table, one thread at a time (as the table).
#pragma once

#include "util/qvFileSystem.h"

#include <cstdint>
#include <string>

namespace zarvo {

class TZrvWriterGuard {
public:
  // The locked byte: beyond the largest data file (2^31 records of 32 KB).
  static constexpr int64_t kGuardOffset = int64_t(0x7FFFFFFF) << 32;

  TZrvWriterGuard() = default;
  ~TZrvWriterGuard() { Release(); }
  TZrvWriterGuard(const TZrvWriterGuard&) = delete;
  TZrvWriterGuard& operator=(const TZrvWriterGuard&) = delete;

  // Takes the guard of data file `path` in `fileSystem`. False only when
  // another writer holds it. When the file cannot be opened for writing or
  // the file system has no byte-range locks, no guard is taken and the
  // result is true: the open of the data file itself then reports what is
  // wrong (no write access, no file).
  bool Acquire(TqvFileSystem& fileSystem, const std::string& path);
  // Gives the guard back (nothing when none is held).
  void Release() noexcept;
  bool IsHeld() const noexcept { return FHandle != kNoHandle; }

private:
  TqvFileSystem* FFileSystem = nullptr;
  TqvHandle FHandle = kNoHandle;
};

} // namespace zarvo
