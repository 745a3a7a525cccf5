// TqvFileSystem: the one abstract file system through which the engine reaches
// every file it touches.
//
// Two implementations exist: `TqvOSFileSystem` (operating-system files below a
// base directory) and the single-file container. Table code only talks to a
// TqvFileSystem, so a database lives in a directory or inside one ".zrvd" file
// without any change above this layer.
//
// Conventions
// - Names are UTF-8 (the operating system's form) with "/" as delimiter.
// - Handles are 32-bit; a negative handle means "no handle".
// - Positions and sizes are signed 64-bit.
// - Nothing here throws except where an operation says so (FileSize,
//   SetFileSize, CopyTree): failures are reported by result (-1 handle, false,
//   short byte counts) and by GetLastError(), which holds an operating-system
//   style number: 2 file not found, 3 path not found, 5 access denied,
//   6 invalid handle, 18 no more entries, 32 sharing violation, 33 lock
//   violation, 38 end of file reached, 87 invalid argument, 112 disk full,
//   145 directory not empty, 183 already exists, 1117 device error, and the
//   container's own 224, 253, 254 and 255.
// - Byte-range locks are advisory: a range locked by another handle makes
//   LockRegion return 0 (last error 33) but does not stop reads and writes.
//   The engine never reads or writes bytes it uses as locks.
//
// Thread-safety: an implementation may be used from several threads; the last
// error is per thread for operating-system files. The scratch buffer is shared
// by all streams of one file system and guarded by LockScratch().
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zarvo {

using TqvHandle = int32_t;
constexpr TqvHandle kNoHandle = -1;

// Open modes of FileOpen and of streams: one access (the low two bits) or'd
// with one sharing mode. Sharing is checked between handles of this and
// other processes; a conflict is error 32.
enum TqvOpenMode : uint8_t {
  omRead = 0x00,
  omWrite = 0x01,
  omReadWrite = 0x02,
  omExclusive = 0x10, // nobody else may have the file open
  omDenyWrite = 0x20, // others may only read
  omDenyNone = 0x40,
};
constexpr uint8_t kOpenAccessMask = 0x03;

// Operating-system style error numbers kept by GetLastError().
enum : int32_t {
  kOsErrFileNotFound = 2,
  kOsErrPathNotFound = 3,
  kOsErrAccessDenied = 5,
  kOsErrInvalidHandle = 6,
  kOsErrNoMoreFiles = 18,
  kOsErrSharingViolation = 32,
  kOsErrLockViolation = 33,
  kOsErrHandleEof = 38,
  kOsErrInvalidParameter = 87,
  kOsErrOpenFailed = 110, // not a regular file (pipe, device, socket)
  kOsErrDiskFull = 112,
  kOsErrDirNotEmpty = 145,
  kOsErrAlreadyExists = 183,
  kOsErrIoDevice = 1117,
};

// File attributes of a search record.
enum TqvFileAttribute : uint32_t {
  faReadOnly = 0x01,
  faHidden = 0x02,
  faSysFile = 0x04,
  faVolumeId = 0x08,
  faDirectory = 0x10,
  faArchive = 0x20,
  faAnyFile = 0x3F,
};

// State of an enumeration, owned by the search record; each file system
// derives its own.
class TqvFindState {
public:
  virtual ~TqvFindState() = default;
};

struct TqvSearchRec {
  std::string Name;  // entry name without directory
  uint32_t Attr = 0; // faDirectory for directories
  int64_t Size = 0;
  std::unique_ptr<TqvFindState> State;
};

// One piece of a gathered write: `Length` bytes at `Data`.
struct TqvIoSlice {
  const void* Data;
  int64_t Length;
};

class TqvFileSystem {
public:
  static constexpr size_t kScratchSize = 65535;

  TqvFileSystem();
  virtual ~TqvFileSystem();
  TqvFileSystem(const TqvFileSystem&) = delete;
  TqvFileSystem& operator=(const TqvFileSystem&) = delete;

  // Root directory with a trailing delimiter; the default is "/".
  virtual std::string GetRootDir();
  // Natural transfer size: 8192 for operating-system files.
  virtual uint32_t GetPageSize() = 0;
  // Page size to use when a container is created.
  virtual void SetPageSize(uint32_t pageSize) = 0;
  virtual void SetLastError(int32_t error) = 0;
  // Opens the file system itself (a container); returns its page size, 0 on
  // failure. The default does nothing and returns GetPageSize().
  virtual uint32_t Open();
  // Closes the file system and every handle still open on it.
  virtual void Close();
  // The last error number; a container clears it on reading.
  virtual int32_t GetLastError() = 0;

  // Creates (or truncates) a file; returns a handle or -1.
  virtual TqvHandle FileCreate(const std::string& name) = 0;
  // Opens a file with an open mode (TqvOpenMode: access | sharing); returns a handle or -1.
  virtual TqvHandle FileOpen(const std::string& name, uint8_t mode) = 0;
  // Reads up to `count` bytes at `position`; returns the bytes read (0 when
  // the position could not be reached). A short read sets the last error
  // (38 when the end of the file was reached), so that a caller never sees a
  // stale number from an earlier call.
  virtual int64_t FileRead(TqvHandle handle, void* buffer, int64_t count, int64_t position) = 0;
  // Writes `count` bytes at `position`; returns the bytes written.
  virtual int64_t FileWrite(TqvHandle handle, const void* buffer, int64_t count,
                            int64_t position) = 0;
  // Writes the slices one after the other as one run of bytes starting at
  // `position`, in file order (a process killed during the call leaves a
  // prefix of the run written); returns the bytes written, short on failure
  // with the last error set. The default writes slice by slice through
  // FileWrite; operating-system files use one pwritev.
  virtual int64_t FileWriteGather(TqvHandle handle, const TqvIoSlice* slices, int count,
                                  int64_t position);
  // Size of the file. May raise EqvInOutError when the size cannot be read.
  virtual int64_t FileSize(TqvHandle handle) = 0;
  // Truncates or extends. Raises EqvInOutError on failure.
  virtual void SetFileSize(TqvHandle handle, int64_t size) = 0;
  // True when `position` is at or beyond the end of the file.
  virtual bool IsEndOfFile(TqvHandle handle, int64_t position) = 0;
  virtual void FileClose(TqvHandle handle) = 0;
  // Makes the file's written data durable (fdatasync for operating-system
  // files). The default does nothing and returns true.
  virtual bool FileSync(TqvHandle handle);
  // Makes the entry of `fileName` in its directory durable (creating,
  // renaming or deleting it), by syncing the directory that holds it. The
  // default does nothing and returns true.
  virtual bool SyncDirectory(const std::string& fileName);
  // Locks bytes [start, end). Returns 1 when locked, 0 when the range is held
  // by someone else, negative on error.
  virtual int LockRegion(TqvHandle handle, bool exclusive, int64_t start, int64_t end) = 0;
  // Unlocks bytes [start, end); true on success.
  virtual bool UnlockRegion(TqvHandle handle, bool exclusive, int64_t start, int64_t end) = 0;

  virtual bool CreateDir(const std::string& name) = 0;
  virtual bool RemoveDir(const std::string& name) = 0;
  // Enumerates entries matching `pattern` ("dir/*.dat"; "*" and "?" in the
  // last component). `attrMask` 0 finds files only; with faDirectory set,
  // directories too. The caller always calls FindClose.
  virtual bool FindFirst(const std::string& pattern, uint32_t attrMask, TqvSearchRec& rec) = 0;
  virtual bool FindNext(TqvSearchRec& rec) = 0;
  virtual void FindClose(TqvSearchRec& rec) = 0;
  virtual bool DeleteFile(const std::string& name) = 0;
  // Renames; never replaces an existing file (error 183).
  virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
  virtual std::string ExpandFileName(const std::string& name) = 0;
  // Makes sure a directory exists. The default does nothing and returns true.
  virtual bool ForceDirectories(const std::string& name);

  // --- files shared through byte-range locks (the lock file) ----------------
  // Creates `name` only when it does not exist yet and opens it read/write,
  // shared; -1 with error 183 when it exists. The default asks FileExists and
  // then calls FileCreate, which is not atomic; operating-system files are
  // created with O_EXCL.
  virtual TqvHandle FileCreateNew(const std::string& name);
  // Whether `handle` still refers to the file that `name` names now: 1 yes,
  // 0 no (the name is gone or names another file), -1 on error. Operating-
  // system files compare device and inode. The default answers 1, right for
  // a file system whose open files cannot be removed.
  virtual int IsSameFile(TqvHandle handle, const std::string& name);
  // Removes `name` although handles (`handle` among them) have it open, but
  // only when `handle` refers to it; the other holders notice through
  // IsSameFile after they took their byte-range lock. Meant for files whose
  // users coordinate by such locks and never for table files. False with the
  // last error set when nothing was removed. The default is DeleteFile,
  // which refuses a file that is open.
  virtual bool DeleteOpenFile(TqvHandle handle, const std::string& name);

  // --- mapped reads (the page cache's cheap random read) ----------------------
  // A read-only view of bytes [0, length) of the open file `handle`, kept in
  // step with the file: what is written to the file shows in the view, and a
  // read of a part of the view that no longer lies inside the file faults, so
  // the caller reads only below a length it has checked. Null when this file
  // system gives no views (the default), for length <= 0, or when the view
  // cannot be had; the caller then reads as usual. The view stays valid after
  // the handle is closed, until UnmapView.
  virtual const uint8_t* MapView(TqvHandle handle, int64_t length);
  // Gives back a view of MapView with the same length.
  virtual void UnmapView(const uint8_t* view, int64_t length);

  // True when `name` exists and is not a directory.
  bool FileExists(const std::string& name);

  // Copies every file and directory below `sourceDir` of `source` into
  // `destDir` of this file system (which must exist); each destination file
  // ends up exactly as long as its source. Directories are created, so
  // `destDir` must not already hold them. Raises EqvInOutError with
  // "Cannot create directory "%s".", "Cannot open source file "%s".",
  // "Cannot create file "%s".", "Cannot read source file "%s"." or
  // "Cannot write file "%s"." (the full name in the placeholder). Every file
  // and enumeration it opened is closed, also when it raises; what was copied
  // before the failure stays.
  void CopyTree(TqvFileSystem& source, const std::string& sourceDir, const std::string& destDir);

  // kScratchSize bytes shared by all streams of this file system for encrypted
  // writes. Hold LockScratch() while using it.
  uint8_t* ScratchBuffer() { return FScratch.get(); }
  std::unique_lock<std::mutex> LockScratch() { return std::unique_lock(FScratchMutex); }

private:
  void CopyDirectory(TqvFileSystem& source, const std::string& sourceDir,
                     const std::string& destDir, uint8_t* buffer);

  std::unique_ptr<uint8_t[]> FScratch;
  std::mutex FScratchMutex;
};

} // namespace zarvo
