/*
 * Implements the file-system interface over POSIX descriptors. Names pass through ResolvePath and
 * a case-insensitive directory search. Opens go through OpenShared, which emulates sharing with a
 * non-blocking flock and records each descriptor in FHandles. FHandles, guarded by FHandlesMutex,
 * lets FileClose, MapView and TransferError tell this object's handles from other values. Failures
 * store an operating-system style code in a thread-local last error through Fail, while FileSize
 * and SetFileSize throw instead.
 */
#include "util/qvOSFileSystem.h"

#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvFileMask.h"
#include "util/qvFileName.h"
#include "util/qvViewGuard.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace zarvo {

namespace {

// Kept per thread, so one thread's failure never overwrites the code that another thread is about
// to read with GetLastError.
thread_local int32_t tLastError = 0;

// How often an open is repeated when the name was deleted or replaced between
// open and flock. Each round needs another process to win the race again.
constexpr int kOpenAttempts = 8;

// Largest single pread/pwrite; longer transfers loop.
constexpr int64_t kMaxTransfer = int64_t(1) << 30;

// Uses lstat, so a dangling symbolic link still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Example: "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// errno -> the operating-system style numbers of the file-system interface.
// `path` tells "file not found" (its directory exists) from "path not found".
int32_t MapErrno(int error, const std::string& path = std::string()) {
  switch (error) {
  case ENOENT:
    // Example: a missing "/srv/x/y" gives file-not-found when "/srv/x" exists and path-not-found
    // when it does not. Without a path, file-not-found is assumed.
    return path.empty() || IsDirectory(DirectoryOf(path)) ? kOsErrFileNotFound : kOsErrPathNotFound;
  case ENOTDIR:
    return kOsErrPathNotFound;
  case EACCES:
  case EPERM:
  case EISDIR:
  case EROFS:
    return kOsErrAccessDenied;
  case EBADF:
    return kOsErrInvalidHandle;
  case EWOULDBLOCK:
    return kOsErrSharingViolation;
  case EINVAL:
    return kOsErrInvalidParameter;
  case ENOSPC:
  case EDQUOT:
    return kOsErrDiskFull;
  case ENOTEMPTY:
    return kOsErrDirNotEmpty;
  case EEXIST:
    return kOsErrAlreadyExists;
  case EIO:
    return kOsErrIoDevice;
  case ENXIO:
    return kOsErrOpenFailed;
  default:
    // Unlisted errno values pass through unchanged; a non-positive one becomes the device error,
    // so a failure is never reported as zero.
    return error > 0 ? error : kOsErrIoDevice;
  }
}

// LOCK_NB is always added, so a conflict fails at once with EWOULDBLOCK (the sharing violation)
// instead of waiting. Only signal interruptions are retried.
int FlockNoWait(int fd, int operation) {
  int result;
  do
    result = flock(fd, operation | LOCK_NB);
  while (result != 0 && errno == EINTR);
  return result;
}

// An open-file-description lock belongs to the descriptor's open file, not to the process. l_pid
// must be 0 for this lock type.
int SetOfdLock(int fd, short type, int64_t start, int64_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;
  int result;
  do
    result = fcntl(fd, F_OFD_SETLK, &lock);
  while (result != 0 && errno == EINTR);
  return result;
}

// The entry of `dir` that equals `name` without regard to case; the
// byte-wise smallest when several do; empty when none does.
std::string FindEntryIgnoringCase(const std::string& dir, const std::string& name) {
  DIR* handle = opendir(dir.empty() ? "." : dir.c_str());
  if (!handle) return std::string();
  std::string best;
  while (const dirent* entry = readdir(handle)) {
    const std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    // Taking the smallest name makes the choice independent of readdir order when, for example,
    // "Data" and "DATA" both exist.
    if (SameText(candidate, name) && (best.empty() || candidate < best)) best = candidate;
  }
  closedir(handle);
  return best;
}

// The existing path that equals `path` component by component without regard
// to case; components that exist in no case keep the caller's spelling.
std::string LocateIgnoringCase(const std::string& path) {
  // An exact hit costs one lstat; only a miss walks the directories.
  if (path.empty() || Exists(path)) return path;
  std::string result;
  size_t pos = 0;
  if (path[0] == '/') {
    result = "/";
    pos = 1;
  }
  // Cleared at the first component that exists in no case. Every later component is appended as
  // given, since nothing can exist below a missing directory.
  bool searching = true;
  while (true) {
    const size_t slash = path.find('/', pos);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    std::string component = path.substr(pos, end - pos);
    // Empty components (from "//" or a trailing slash), "." and ".." are copied unchanged.
    if (searching && !component.empty() && component != "." && component != "..") {
      // Example: for "/Data/New.txt" with only "/data" on disk, "Data" becomes "data". "New.txt"
      // matches nothing, so the result is "/data/New.txt".
      if (!Exists(result + component)) {
        std::string found = FindEntryIgnoringCase(result, component);
        if (found.empty())
          searching = false;
        else
          component = std::move(found);
      }
    }
    result += component;
    if (slash == std::string::npos) break;
    result += '/';
    pos = slash + 1;
  }
  return result;
}

// Parent of a base directory during "../" handling; "" stands for the root.
std::string ParentDirectory(const std::string& start) {
  // Example: "/srv/db" gives "/srv", and "/srv" gives "" (the root, to which ResolvePath appends
  // "/"). "db" gives ".", and ".." gives "../..", so repeated climbs above a relative base keep
  // counting.
  if (start.empty()) return start;
  const size_t slash = start.rfind('/');
  const std::string last = slash == std::string::npos ? start : start.substr(slash + 1);
  if (last == "." || last == "..") return start + "/..";
  if (slash == std::string::npos) return ".";
  return start.substr(0, slash);
}

std::string FormatSizeError(int32_t error) {
  char digits[16];
  // Sixteen bytes hold any int32 in decimal with its sign, so to_chars always has room.
  const auto end = std::to_chars(digits, digits + sizeof digits, error).ptr;
  return "Windows cannot determine file size (" + std::string(digits, end) + ").";
}

// FindFirst collects every result at once; FindNext only advances Next through this snapshot, so
// later directory changes are not seen.
class OSFindState : public TqvFindState {
public:
  struct Entry {
    std::string Name;
    uint32_t Attr;
    int64_t Size;
  };
  std::vector<Entry> Entries;
  size_t Next = 0;
};

// Only the owner's write bit decides read-only, and directories report size 0.
OSFindState::Entry MakeEntry(std::string name, const struct stat& st) {
  uint32_t attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
  if ((st.st_mode & S_IWUSR) == 0) attr |= faReadOnly;
  return {std::move(name), attr, S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size)};
}

} // namespace

TqvOSFileSystem::TqvOSFileSystem(std::string baseDir) : FBaseDir(std::move(baseDir)) {}

// FHandlesMutex is not taken here; the destructor relies on no other thread using the object.
TqvOSFileSystem::~TqvOSFileSystem() {
  for (TqvHandle handle : FHandles)
    close(handle);
}

// Returns false, so bool methods can write return Fail(code). Methods that return handles or
// counts use the comma operator to return their own failure value after it.
bool TqvOSFileSystem::Fail(int error) {
  tLastError = error;
  return false;
}

int32_t TqvOSFileSystem::TransferError(TqvHandle handle, int error) {
  // A descriptor that this object opened but the kernel refuses lacks the access mode (e.g. pwrite
  // on a read-only open), which maps to access denied. A foreign value maps through MapErrno to
  // invalid handle or invalid parameter.
  if (error == EBADF || error == EINVAL) {
    TqvMutexLock guard(FHandlesMutex);
    if (FHandles.count(handle)) return kOsErrAccessDenied;
  }
  return MapErrno(error);
}

void TqvOSFileSystem::SetLastError(int32_t error) {
  tLastError = error;
}
int32_t TqvOSFileSystem::GetLastError() {
  return tLastError;
}

std::string TqvOSFileSystem::GetRootDir() {
  if (FBaseDir.empty() || FBaseDir.back() == '/') return FBaseDir;
  return FBaseDir + "/";
}

std::string TqvOSFileSystem::ResolvePath(const std::string& name) const {
  if (FBaseDir.empty()) return name;
  // Example: with base "/srv/db", "../x" gives "/srv/x", "./t" gives "/srv/db/t", and "/etc/t"
  // stays as it is.
  if (name.empty()) return FBaseDir.back() == '/' ? FBaseDir : FBaseDir + "/";
  if (name[0] == '/') return name;
  std::string start = FBaseDir;
  // Trailing slashes are removed so ParentDirectory sees the last real component; a base of only
  // "/" becomes "", the root.
  while (!start.empty() && start.back() == '/')
    start.pop_back();
  std::string_view rest(name);
  // Only one leading "./" is dropped, so "./../x" still climbs once.
  if (rest.substr(0, 2) == "./") rest.remove_prefix(2);
  while (rest.substr(0, 3) == "../") {
    start = ParentDirectory(start);
    rest.remove_prefix(3);
  }
  return start + "/" + std::string(rest);
}

std::string TqvOSFileSystem::ResolveName(const std::string& name) const {
  return LocateIgnoringCase(ResolvePath(name));
}

void TqvOSFileSystem::Track(TqvHandle handle) {
  TqvMutexLock guard(FHandlesMutex);
  FHandles.insert(handle);
}

bool TqvOSFileSystem::Untrack(TqvHandle handle) {
  TqvMutexLock guard(FHandlesMutex);
  return FHandles.erase(handle) != 0;
}

// Returns a tracked descriptor of a regular file that holds the flock lockOp, or kNoHandle with
// the last error set. With truncate, LOCK_EX is taken first, so the file is emptied only when no
// other handle has it open; the lock is then converted to lockOp.
TqvHandle TqvOSFileSystem::OpenShared(const std::string& path, int flags, int lockOp,
                                      bool truncate) {
  // Each round opens the name afresh. After kOpenAttempts replacements in a row, the name is
  // reported as a sharing violation.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Without blocking: opening a FIFO would otherwise wait for its other
    // end. The kind is checked before the descriptor is used for anything.
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return Fail(MapErrno(errno, path)), kNoHandle;
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
      const int error = errno;
      close(fd);
      return Fail(MapErrno(error)), kNoHandle;
    }
    if (!S_ISREG(opened.st_mode)) {
      close(fd);
      return Fail(S_ISDIR(opened.st_mode) ? kOsErrAccessDenied : kOsErrOpenFailed), kNoHandle;
    }
    // O_NONBLOCK served only the open; clearing it leaves the descriptor with only the caller's
    // flags.
    const int status = fcntl(fd, F_GETFL);
    if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      const int error = errno;
      close(fd);
      return Fail(MapErrno(error)), kNoHandle;
    }
    if (FlockNoWait(fd, truncate ? LOCK_EX : lockOp) != 0) {
      const int error = errno;
      close(fd);
      return Fail(MapErrno(error)), kNoHandle;
    }
    // Deleted or replaced between open and flock: that file is gone, try the
    // name again.
    struct stat named;
    // A failing stat counts as a replacement too. The stale descriptor is closed without setting
    // an error, and the loop reopens the name.
    if (stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev) {
      close(fd);
      continue;
    }
    if (truncate) {
      // flock on a descriptor that already holds a lock converts that lock, so with LOCK_SH the
      // exclusive lock becomes shared after the truncation.
      if (ftruncate(fd, 0) != 0 || FlockNoWait(fd, lockOp) != 0) {
        const int error = errno;
        close(fd);
        return Fail(MapErrno(error)), kNoHandle;
      }
    }
    // Tracked only once fully set up, which is why each failure path above closes the descriptor
    // itself.
    Track(fd);
    return fd;
  }
  return Fail(kOsErrSharingViolation), kNoHandle;
}

TqvHandle TqvOSFileSystem::FileCreate(const std::string& name) {
  return OpenShared(ResolveName(name), O_RDWR | O_CREAT, LOCK_SH, true);
}

TqvHandle TqvOSFileSystem::FileCreateNew(const std::string& name) {
  const std::string path = ResolveName(name);
  // The check runs on the case-resolved name, so an entry that differs only in case also counts as
  // existing; O_EXCL still guards the exact name.
  if (Exists(path)) return Fail(kOsErrAlreadyExists), kNoHandle;
  return OpenShared(path, O_RDWR | O_CREAT | O_EXCL, LOCK_SH, false);
}

// Returns 1 for the same file, 0 when the name is missing or names another file, and -1 with the
// last error when either cannot be examined.
int TqvOSFileSystem::IsSameFile(TqvHandle handle, const std::string& name) {
  struct stat held;
  if (fstat(handle, &held) != 0) return Fail(MapErrno(errno)), -1;
  const std::string path = ResolveName(name);
  struct stat named;
  if (stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return Fail(MapErrno(errno, path)), -1;
  }
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino ? 1 : 0;
}

bool TqvOSFileSystem::DeleteOpenFile(TqvHandle handle, const std::string& name) {
  const int same = IsSameFile(handle, name);
  if (same < 0) return false;
  // Refusing when the name now points elsewhere stops a holder of an old file from unlinking its
  // replacement.
  if (same == 0) return Fail(kOsErrFileNotFound);
  const std::string path = ResolveName(name);
  if (unlink(path.c_str()) != 0) return Fail(MapErrno(errno, path));
  return true;
}

TqvHandle TqvOSFileSystem::FileOpen(const std::string& name, uint8_t mode) {
  int flags;
  // Only the low two bits choose the access; any value that is not read, write or read/write is
  // refused.
  switch (mode & 3) {
  case omRead:
    flags = O_RDONLY;
    break;
  case omWrite:
    flags = O_WRONLY;
    break;
  case omReadWrite:
    flags = O_RDWR;
    break;
  default:
    return Fail(kOsErrInvalidParameter), kNoHandle;
  }
  const int lockOp = (mode & omExclusive) ? LOCK_EX : LOCK_SH;
  return OpenShared(ResolveName(name), flags, lockOp, false);
}

int64_t TqvOSFileSystem::FileRead(TqvHandle handle, void* buffer, int64_t count, int64_t position) {
  // This rejects a range whose end would overflow, e.g. position INT64_MAX with count 1.
  if (count < 0 || position < 0 || count > INT64_MAX - position)
    return Fail(kOsErrInvalidParameter), 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // Returns the bytes read. A short result means end of file (last error end of file) or an error,
  // and the bytes read before it stay in buffer.
  while (done < count) {
    // Each call moves at most kMaxTransfer bytes; the loop continues from where the last call
    // stopped.
    const ssize_t n = pread(handle, bytes + done, size_t(std::min(count - done, kMaxTransfer)),
                            off_t(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(TransferError(handle, errno));
      break;
    }
    if (n == 0) {
      Fail(kOsErrHandleEof);
      break;
    }
    done += n;
  }
  return done;
}

const uint8_t* TqvOSFileSystem::MapView(TqvHandle handle, int64_t length) {
  // Every failure returns nullptr without setting the last error. The handle check keeps
  // descriptors this object did not open from being mapped.
  if (length <= 0 || uint64_t(length) > SIZE_MAX) return nullptr;
  {
    TqvMutexLock guard(FHandlesMutex);
    if (FHandles.count(handle) == 0) return nullptr;
  }
  void* view = mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED, handle, 0);
  if (view == MAP_FAILED) return nullptr;
  // A view is used only under the guard that turns a read past a cut file
  // into zeros and a counted fault (util/qvViewGuard.h).
  if (!qvGuardView(static_cast<const uint8_t*>(view), length)) {
    munmap(view, size_t(length));
    return nullptr;
  }
  return static_cast<const uint8_t*>(view);
}

// The guard is removed before the pages are unmapped, the reverse of the order in MapView.
void TqvOSFileSystem::UnmapView(const uint8_t* view, int64_t length) {
  if (!view || length <= 0) return;
  qvUnguardView(view);
  munmap(const_cast<uint8_t*>(view), size_t(length));
}

int64_t TqvOSFileSystem::FileWrite(TqvHandle handle, const void* buffer, int64_t count,
                                   int64_t position) {
  if (count < 0 || position < 0 || count > INT64_MAX - position)
    return Fail(kOsErrInvalidParameter), 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(handle, bytes + done, size_t(std::min(count - done, kMaxTransfer)),
                             off_t(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(TransferError(handle, errno));
      break;
    }
    // pwrite returning 0 for a nonzero count is treated as a full disk, so the loop cannot spin.
    if (n == 0) {
      Fail(kOsErrDiskFull);
      break;
    }
    done += n;
  }
  return done;
}

// Writes the slices back to back from position, as if they were one buffer. On failure the bytes
// written so far are returned with the last error set.
int64_t TqvOSFileSystem::FileWriteGather(TqvHandle handle, const TqvIoSlice* slices, int count,
                                         int64_t position) {
  // Up to kBatch slices per call; a short transfer resumes inside its slice.
  constexpr int kBatch = 64;
  iovec vectors[kBatch];
  int64_t total = 0;
  // The total is summed first with overflow checks, so the end position cannot wrap before any
  // byte is written.
  for (int i = 0; i < count; ++i) {
    if (slices[i].Length < 0 || slices[i].Length > INT64_MAX - total)
      return Fail(kOsErrInvalidParameter), 0;
    total += slices[i].Length;
  }
  if (count < 0 || position < 0 || total > INT64_MAX - position)
    return Fail(kOsErrInvalidParameter), 0;
  int64_t done = 0;
  int next = 0;
  int64_t skip = 0; // bytes of slices[next] already written
  while (next < count) {
    int n = 0;
    int64_t batch = 0;
    // A batch holds at most kBatch vectors and kMaxTransfer bytes. A slice cut by the byte limit,
    // or an empty slice, ends the batch.
    for (int i = next; i < count && n < kBatch; ++i) {
      const int64_t offset = i == next ? skip : 0;
      const int64_t length = std::min(slices[i].Length - offset, kMaxTransfer - batch);
      if (length <= 0) break;
      vectors[n].iov_base =
          const_cast<uint8_t*>(static_cast<const uint8_t*>(slices[i].Data) + offset);
      vectors[n].iov_len = size_t(length);
      ++n;
      batch += length;
      if (length < slices[i].Length - offset) break;
    }
    if (n == 0) {
      // Only empty slices are left.
      skip = 0;
      ++next;
      continue;
    }
    const ssize_t written = pwritev(handle, vectors, n, off_t(position + done));
    if (written < 0) {
      // An interrupted call wrote nothing, so the loop rebuilds the same batch and retries it.
      if (errno == EINTR) continue;
      Fail(TransferError(handle, errno));
      return done;
    }
    if (written == 0) {
      Fail(kOsErrDiskFull);
      return done;
    }
    done += written;
    // Step over what was written.
    int64_t left = written;
    // Example: slices of 10 and 5 bytes with 12 written. The first slice is passed, leaving 2, and
    // 2 < 5 keeps next on the second slice with skip 2, so the next batch starts 2 bytes into it.
    while (next < count && left >= slices[next].Length - skip) {
      left -= slices[next].Length - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
  return done;
}

// A size has no failure value to return, so a failed fstat sets the last error and also throws.
int64_t TqvOSFileSystem::FileSize(TqvHandle handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) {
    const int32_t error = MapErrno(errno);
    Fail(error);
    throw EqvInOutError(FormatSizeError(error));
  }
  return int64_t(st.st_size);
}

void TqvOSFileSystem::SetFileSize(TqvHandle handle, int64_t size) {
  if (size < 0) {
    Fail(kOsErrInvalidParameter);
    throw EqvInOutError("Cannot set end of of file");
  }
  int result;
  // Retried on EINTR. Other failures go through TransferError, so a read-only handle reports
  // access denied.
  do
    result = ftruncate(handle, off_t(size));
  while (result != 0 && errno == EINTR);
  if (result != 0) {
    Fail(TransferError(handle, errno));
    throw EqvInOutError("Cannot set end of of file");
  }
}

bool TqvOSFileSystem::IsEndOfFile(TqvHandle handle, int64_t position) {
  struct stat st;
  // An unreadable size reports end of file, so read loops driven by this call stop.
  if (fstat(handle, &st) != 0) return Fail(MapErrno(errno)), true;
  return position >= int64_t(st.st_size);
}

void TqvOSFileSystem::FileClose(TqvHandle handle) {
  // Only descriptors this object opened are closed. Closing the same value again finds it
  // untracked and only sets invalid handle.
  if (!Untrack(handle)) {
    Fail(kOsErrInvalidHandle);
    return;
  }
  close(handle);
}

bool TqvOSFileSystem::FileSync(TqvHandle handle) {
  if (fdatasync(handle) != 0) return Fail(MapErrno(errno));
  return true;
}

bool TqvOSFileSystem::SyncDirectory(const std::string& fileName) {
  // Example: under base "/srv", "db/t.dat" syncs "/srv/db"; with no base, a bare name syncs ".".
  std::string path = ResolvePath(fileName);
  const size_t slash = path.find_last_of('/');
  path = slash == std::string::npos ? std::string(".")
         : slash == 0               ? std::string("/")
                                    : path.substr(0, slash);
  const int fd = open(LocateIgnoringCase(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(MapErrno(errno));
  const bool synced = fsync(fd) == 0;
  // errno is saved before close, which may change it.
  const int error = errno;
  close(fd);
  if (!synced) return Fail(MapErrno(error));
  return true;
}

// Returns 1 when locked, 0 when another handle holds an overlapping range, and -1 on other errors.
// The range is [start, end): start 100 and end 200 lock bytes 100 to 199.
int TqvOSFileSystem::LockRegion(TqvHandle handle, bool, int64_t start, int64_t end) {
  if (start < 0 || end <= start) return Fail(kOsErrInvalidParameter), -1;
  int result = SetOfdLock(handle, F_WRLCK, start, end - start);
  // A read-only handle cannot hold a write lock; it locks the range shared.
  if (result != 0 && errno == EBADF) result = SetOfdLock(handle, F_RDLCK, start, end - start);
  if (result == 0) return 1;
  if (errno == EAGAIN || errno == EACCES) return Fail(kOsErrLockViolation), 0;
  return Fail(MapErrno(errno)), -1;
}

bool TqvOSFileSystem::UnlockRegion(TqvHandle handle, bool, int64_t start, int64_t end) {
  if (start < 0 || end <= start) return Fail(kOsErrInvalidParameter);
  if (SetOfdLock(handle, F_UNLCK, start, end - start) != 0) return Fail(MapErrno(errno));
  return true;
}

bool TqvOSFileSystem::CreateDir(const std::string& name) {
  const std::string path = ResolveName(name);
  if (mkdir(path.c_str(), 0777) != 0) return Fail(MapErrno(errno, path));
  return true;
}

bool TqvOSFileSystem::RemoveDir(const std::string& name) {
  const std::string path = ResolveName(name);
  if (rmdir(path.c_str()) != 0) return Fail(MapErrno(errno, path));
  return true;
}

// Splits the resolved pattern at its last "/" into a directory, located case-insensitively, and a
// mask. A mask without wildcards is one stat of a case-resolved name; one with wildcards reads the
// whole directory and sorts the matches by name. Either way the first entry is delivered through
// FindNext.
bool TqvOSFileSystem::FindFirst(const std::string& pattern, uint32_t attrMask, TqvSearchRec& rec) {
  auto state = std::make_unique<OSFindState>();
  const std::string path = ResolvePath(pattern);
  const size_t slash = path.rfind('/');
  const std::string dirPart =
      slash == std::string::npos ? std::string() : path.substr(0, std::max<size_t>(slash, 1));
  const std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string dir = LocateIgnoringCase(dirPart);
  const std::string prefix = dir.empty() ? std::string() : dir == "/" ? dir : dir + "/";
  const bool wantDirs = (attrMask & faDirectory) != 0;
  // Old state is dropped first, so after a failed FindFirst a FindNext reports no more files.
  rec.State.reset();

  if (mask.empty()) return Fail(kOsErrFileNotFound);
  if (!HasWildcards(mask)) {
    const std::string full = LocateIgnoringCase(prefix + mask);
    struct stat st;
    if (stat(full.c_str(), &st) != 0) return Fail(MapErrno(errno, full));
    if (S_ISDIR(st.st_mode) && !wantDirs) return Fail(kOsErrFileNotFound);
    // The name comes from the located path, so the record shows the case found on disk.
    state->Entries.push_back(MakeEntry(full.substr(full.rfind('/') + 1), st));
  } else {
    DIR* handle = opendir(dir.empty() ? "." : dir.c_str());
    if (!handle)
      return Fail(errno == ENOENT || errno == ENOTDIR ? kOsErrPathNotFound : MapErrno(errno));
    while (const dirent* entry = readdir(handle)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == ".." || !MatchFileMask(name, mask)) continue;
      struct stat st;
      // fstatat follows symbolic links. An entry that vanished or cannot be examined is skipped
      // instead of failing the search.
      if (fstatat(dirfd(handle), entry->d_name, &st, 0) != 0) continue;
      if (S_ISDIR(st.st_mode) && !wantDirs) continue;
      state->Entries.push_back(MakeEntry(std::string(name), st));
    }
    closedir(handle);
    std::sort(state->Entries.begin(), state->Entries.end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
    if (state->Entries.empty()) return Fail(kOsErrFileNotFound);
  }
  rec.State = std::move(state);
  return FindNext(rec);
}

bool TqvOSFileSystem::FindNext(TqvSearchRec& rec) {
  // dynamic_cast rejects state of another kind left in rec, which then reads as no more files.
  auto* state = dynamic_cast<OSFindState*>(rec.State.get());
  if (!state || state->Next >= state->Entries.size()) return Fail(kOsErrNoMoreFiles);
  const auto& entry = state->Entries[state->Next++];
  rec.Name = entry.Name;
  rec.Attr = entry.Attr;
  rec.Size = entry.Size;
  return true;
}

void TqvOSFileSystem::FindClose(TqvSearchRec& rec) {
  rec.State.reset();
}

// Returns true with fd -1 when the file cannot be opened for lack of permission, and false with
// the last error when it is locked. The caller closes fd after the unlink or rename, so the lock
// is held across it.
bool TqvOSFileSystem::TakeForRemoval(const std::string& path, int& fd) {
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Without read permission nobody can be asked; the removal decides.
    if (errno == EACCES || errno == EPERM) return true;
    return Fail(MapErrno(errno, path));
  }
  if (FlockNoWait(fd, LOCK_EX) != 0) {
    const int error = errno;
    close(fd);
    fd = -1;
    return Fail(MapErrno(error));
  }
  return true;
}

bool TqvOSFileSystem::DeleteFile(const std::string& name) {
  const std::string path = ResolveName(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Fail(MapErrno(errno, path));
  // Only regular files are probed for holders. Symbolic links and other kinds are unlinked
  // directly, since lstat describes the link itself.
  if (S_ISDIR(st.st_mode)) return Fail(kOsErrAccessDenied);
  int fd = -1;
  if (S_ISREG(st.st_mode) && !TakeForRemoval(path, fd)) return false;
  const bool removed = unlink(path.c_str()) == 0;
  if (!removed) Fail(MapErrno(errno, path));
  if (fd >= 0) close(fd);
  return removed;
}

bool TqvOSFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  const std::string from = ResolveName(oldName);
  const std::string given = ResolvePath(newName);
  const size_t slash = given.rfind('/');
  // The target's directories are located case-insensitively, but its last component keeps the
  // caller's spelling.
  const std::string asGiven =
      slash == std::string::npos ? given
                                 : LocateIgnoringCase(given.substr(0, std::max<size_t>(slash, 1))) +
                                       (slash == 0 ? "" : "/") + given.substr(slash + 1);
  std::string to = LocateIgnoringCase(asGiven);
  // Example: renaming "Data.txt" to "data.txt" locates the target as "Data.txt" itself. Falling
  // back to the given spelling makes the rename change the case instead of naming the source
  // twice.
  if (to == from) to = asGiven; // only the case changes

  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return Fail(MapErrno(errno, from));
  int fd = -1;
  if (S_ISREG(st.st_mode) && !TakeForRemoval(from, fd)) return false;
  // RENAME_NOREPLACE makes the existence check and the rename one step, so an existing target
  // fails with EEXIST instead of being replaced.
  bool renamed = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
  if (!renamed && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without RENAME_NOREPLACE: a hard link fails atomically when
    // the target exists; directories fall back to a check before renaming.
    if (S_ISREG(st.st_mode)) {
      renamed = link(from.c_str(), to.c_str()) == 0 && unlink(from.c_str()) == 0;
    } else if (Exists(to)) {
      errno = EEXIST;
    } else {
      renamed = rename(from.c_str(), to.c_str()) == 0;
    }
  }
  if (!renamed) Fail(MapErrno(errno, to));
  if (fd >= 0) close(fd);
  return renamed;
}

std::string TqvOSFileSystem::ExpandFileName(const std::string& name) {
  // Relative names are expanded against getcwd. A name is returned unchanged when the working
  // directory cannot be read.
  if (!name.empty() && name[0] == '/') return zarvo::ExpandFileName(name, "/");
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return name;
  return zarvo::ExpandFileName(name, cwd);
}

} // namespace zarvo
