// TqvOSFileSystem: operating-system files below a base directory.
//
// Names
// - Every name is first mapped by ResolvePath (below the base directory,
//   "./" and "../" prefixes, absolute names unchanged), then located without
//   regard to case: when the exact path does not exist, each component is
//   matched case-insensitively (only a-z fold) against its directory. Among
//   several matching entries the byte-wise smallest wins. A component that
//   matches nothing, and everything after it, keeps the caller's case, so a
//   new file gets the name the caller gave while its directories are found.
// - "/" is the delimiter; a name that begins with "/" is absolute.
//
// Open modes and sharing
// - Access is the low two bits of the mode (0 read, 1 write, 2 read/write;
//   3 is refused). Sharing is emulated with flock taken right after open:
//   exclusive (0x10) takes LOCK_EX, every other mode LOCK_SH, both without
//   waiting; a conflict is error 32. flock belongs to the open file, so two
//   handles of one process conflict just as two processes do.
// - FileCreate opens read/write and shared, but first truncates under LOCK_EX:
//   a file that anyone else has open is neither truncated nor opened (32).
// - A handle whose name was deleted or renamed between open and flock is not
//   returned; the open is retried, so no handle ever refers to a file that is
//   no longer reachable under its name.
// - DeleteFile and RenameFile refuse (32) a file that any handle has open, so
//   a file never disappears under a session that uses it. The one exception
//   is DeleteOpenFile, for the lock file, whose users check after locking
//   that the file they hold is still the one on disk (IsSameFile).
// - Directories cannot be opened as files (error 5); any other file that is
//   not a regular file (a FIFO, a device, a socket) gives error 110. The file
//   is opened without blocking and its kind checked before anything else, so
//   a FIFO named like a table never stalls the opener.
//
// Byte-range locks
// - LockRegion/UnlockRegion use open-file-description locks (F_OFD_SETLK):
//   locks belong to the handle, two handles conflict whether they live in one
//   process or two, and closing one handle never drops another's locks. A
//   range held by another handle gives 0 and last error 33; the exclusive flag
//   is ignored because ranges are always locked exclusively.
// - A handle opened for reading only cannot hold an exclusive lock, so its
//   ranges are locked shared: they still exclude every writable handle, but
//   two read-only handles may hold the same range together. Callers that need
//   mutual exclusion between readers open the file writable.
// - Locks are advisory: reads and writes of a locked range succeed.
// - Unlocking a range the handle does not hold succeeds.
//
// Errors (GetLastError, per thread): ENOENT gives 2 when the directory exists
// and 3 when it does not, ENOTDIR 3, EACCES/EPERM/EISDIR/EROFS 5, EBADF 6
// (5 when the handle is open but lacks the access, as for writing through a
// handle opened for reading),
// EWOULDBLOCK of flock 32, ENXIO (a FIFO without writer) 110, a held byte range 33, EINVAL 87,
// ENOSPC/EDQUOT 112, ENOTEMPTY 145, EEXIST 183, EIO 1117; any other errno is kept as its own
// positive number.
//
// Handles are the operating system's descriptors. The file system remembers
// which descriptors it opened; FileClose of any other value does nothing but
// set error 6, and handles still open when the object is destroyed are closed.
//
// Thread-safety: every operation may be called from any thread; SetBaseDir
// must not race with other operations.
#pragma once

#include "util/qvFileSystem.h"
#include "util/qvMutex.h"

#include <mutex>
#include <string>
#include <unordered_set>

namespace zarvo {

class TqvOSFileSystem : public TqvFileSystem {
public:
  static constexpr uint32_t kPageSize = 8192;

  explicit TqvOSFileSystem(std::string baseDir = "");
  ~TqvOSFileSystem() override;

  const std::string& BaseDir() const { return FBaseDir; }
  void SetBaseDir(std::string baseDir) { FBaseDir = std::move(baseDir); }

  // Maps a name below the base directory, without touching the disk:
  // - an empty base directory leaves every name unchanged;
  // - an empty name gives the base directory with a trailing "/";
  // - a name beginning with "/" is used as given;
  // - otherwise one leading "./" is dropped, each leading "../" moves one
  //   directory up from the base, and the rest is appended with "/".
  std::string ResolvePath(const std::string& name) const;
  // ResolvePath followed by the case-insensitive search on disk: the name
  // under which the file exists, or would be created.
  std::string ResolveName(const std::string& name) const;

  // The base directory with a trailing "/" (empty when no base is set).
  std::string GetRootDir() override;
  uint32_t GetPageSize() override { return kPageSize; }
  void SetPageSize(uint32_t) override {}
  void SetLastError(int32_t error) override;
  int32_t GetLastError() override;

  TqvHandle FileCreate(const std::string& name) override;
  TqvHandle FileOpen(const std::string& name, uint8_t mode) override;
  // Positioned transfers; short transfers and interruptions are retried until
  // everything moved, the end of the file was reached or an error occurred.
  int64_t FileRead(TqvHandle handle, void* buffer, int64_t count, int64_t position) override;
  // A shared read-only memory mapping (mmap) of a handle this file system
  // opened for reading.
  const uint8_t* MapView(TqvHandle handle, int64_t length) override;
  void UnmapView(const uint8_t* view, int64_t length) override;
  int64_t FileWrite(TqvHandle handle, const void* buffer, int64_t count, int64_t position) override;
  int64_t FileWriteGather(TqvHandle handle, const TqvIoSlice* slices, int count,
                          int64_t position) override;
  // Raises EqvInOutError "Windows cannot determine file size (%d)." with the
  // error number.
  int64_t FileSize(TqvHandle handle) override;
  // Raises EqvInOutError "Cannot set end of of file".
  void SetFileSize(TqvHandle handle, int64_t size) override;
  // True also when the size cannot be read.
  bool IsEndOfFile(TqvHandle handle, int64_t position) override;
  void FileClose(TqvHandle handle) override;
  // fdatasync.
  bool FileSync(TqvHandle handle) override;
  // fsync of the directory that holds `fileName`.
  bool SyncDirectory(const std::string& fileName) override;
  // Requires start < end and start >= 0 (else -1, error 87).
  int LockRegion(TqvHandle handle, bool exclusive, int64_t start, int64_t end) override;
  bool UnlockRegion(TqvHandle handle, bool exclusive, int64_t start, int64_t end) override;

  bool CreateDir(const std::string& name) override;
  bool RemoveDir(const std::string& name) override;
  // "." and ".." are never reported. Attr: faDirectory for directories,
  // faArchive for files, plus faReadOnly when the owner may not write.
  // Entries come in byte order of their names.
  bool FindFirst(const std::string& pattern, uint32_t attrMask, TqvSearchRec& rec) override;
  // False with error 18 after the last entry.
  bool FindNext(TqvSearchRec& rec) override;
  void FindClose(TqvSearchRec& rec) override;
  bool DeleteFile(const std::string& name) override;
  // Never replaces an existing file or directory (error 183); changing only
  // the case of a name is a rename like any other.
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  // O_EXCL; error 183 when the name exists (in any case of its letters).
  TqvHandle FileCreateNew(const std::string& name) override;
  // Device and inode of the handle against those of the name.
  int IsSameFile(TqvHandle handle, const std::string& name) override;
  // unlink, whoever has the file open; error 2 when `name` is missing or is
  // not the file of `handle`.
  bool DeleteOpenFile(TqvHandle handle, const std::string& name) override;
  // The absolute form of `name` relative to the process's working directory,
  // with "." and ".." components removed; the base directory is not applied.
  std::string ExpandFileName(const std::string& name) override;

private:
  TqvHandle OpenShared(const std::string& path, int flags, int lockOp, bool truncate);
  void Track(TqvHandle handle);
  bool Untrack(TqvHandle handle);
  bool Fail(int error);
  // The error number of a failed transfer on `handle`: a handle of ours
  // refused with EBADF lacks the access (5), any other is invalid (6).
  int32_t TransferError(TqvHandle handle, int error);
  // True when no handle anywhere has `path` open; holds LOCK_EX in `fd`.
  bool TakeForRemoval(const std::string& path, int& fd);

  std::string FBaseDir;
  // A leaf lock: the set of this file system's handles.
  TqvMutex FHandlesMutex;
  std::unordered_set<TqvHandle> FHandles GUARDED_BY(FHandlesMutex);
};

} // namespace zarvo
