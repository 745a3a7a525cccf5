/*
 * Keeps a whole file tree in memory for tests. Files live in FFiles under a case-folded key and
 * are shared by pointer with every Open record in FHandles, so all handles on one file see each
 * other's writes at once. FNames keeps the spelling given at creation for listings, and FDirs
 * holds folded directory names with the root as the empty key. Byte-range locks sit per key in
 * FLocks and leave with their handle. Each public call takes the recursive mutex, and errors go to
 * a per-thread last-error slot.
 */
#include "tests/support/MemoryFileSystem.h"

#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvFileMask.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zarvo::test {

// Thread-local, so each thread reads back only the errors of its own calls, although the files are
// shared.
thread_local int32_t TqvMemoryFileSystem::FLastError = 0;

namespace {

class MemoryFindState : public TqvFindState {
public:
  struct Entry {
    std::string Name;
    bool IsDir;
    int64_t Size;
  };
  std::vector<Entry> Entries;
  size_t Next = 0;
};

// Gives the empty root key both for "/A" and for a bare "A".
std::string ParentOf(const std::string& key) {
  const size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// Half-open ranges: [0,10) and [10,20) do not overlap, while [0,10) and [9,11) do.
bool Overlaps(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  return a0 < b1 && b0 < a1;
}

} // namespace

// The root exists from the start, so top-level names have a parent.
TqvMemoryFileSystem::TqvMemoryFileSystem(uint32_t pageSize) : FPageSize(pageSize) {
  FDirs.insert("");
}

// Example: "/data/x/" becomes "/DATA/X", and "/" becomes the root key "".
std::string TqvMemoryFileSystem::Key(const std::string& name) {
  std::string key = AnsiUpperCase(name);
  while (key.size() > 1 && key.back() == '/')
    key.pop_back();
  if (key == "/") key.clear();
  return key;
}

void TqvMemoryFileSystem::SetLastError(int32_t error) {
  FLastError = error;
}
int32_t TqvMemoryFileSystem::GetLastError() {
  return FLastError;
}

TqvMemoryFileSystem::Open* TqvMemoryFileSystem::Find(TqvHandle handle) {
  auto it = FHandles.find(handle);
  return it == FHandles.end() ? nullptr : &it->second;
}

// An existing file keeps its File object and creation spelling but loses its bytes. The new handle
// is read-write with no sharing bits, so it never blocks later opens unless they ask for
// omExclusive.
TqvHandle TqvMemoryFileSystem::FileCreate(const std::string& name) {
  std::lock_guard guard(FMutex);
  const std::string key = Key(name);
  if (!FDirs.count(ParentOf(key))) return Fail(kOsErrPathNotFound), kNoHandle;
  if (FDirs.count(key)) return Fail(kOsErrAccessDenied), kNoHandle;
  // A file that is open anywhere is not truncated.
  for (auto& [h, open] : FHandles)
    if (open.Key == key) return Fail(kOsErrSharingViolation), kNoHandle;
  auto& file = FFiles[key];
  if (!file) {
    file = std::make_shared<File>();
    FNames[key] = name;
  }
  file->Data.clear();
  const TqvHandle handle = FNextHandle++;
  FHandles[handle] = Open{file, key, omReadWrite};
  return handle;
}

// Another handle on the same file conflicts only when either side asked for omExclusive; other
// sharing bits are not checked. A missing file gives file-not-found when its directory exists and
// path-not-found otherwise.
TqvHandle TqvMemoryFileSystem::FileOpen(const std::string& name, uint8_t mode) {
  std::lock_guard guard(FMutex);
  const std::string key = Key(name);
  auto it = FFiles.find(key);
  if (it == FFiles.end()) {
    Fail(FDirs.count(ParentOf(key)) ? kOsErrFileNotFound : kOsErrPathNotFound);
    return kNoHandle;
  }
  for (auto& [h, open] : FHandles) {
    if (open.Key != key) continue;
    if ((mode & omExclusive) || (open.Mode & omExclusive)) {
      Fail(kOsErrSharingViolation);
      return kNoHandle;
    }
  }
  const TqvHandle handle = FNextHandle++;
  FHandles[handle] = Open{it->second, key, mode};
  return handle;
}

// Reading at or past the end returns 0 with the end-of-file error. A read running past the end
// copies what there is and sets that error too: on a 10-byte file, count 4 at position 8 returns
// 2.
int64_t TqvMemoryFileSystem::FileRead(TqvHandle handle, void* buffer, int64_t count,
                                      int64_t position) {
  std::lock_guard guard(FMutex);
  Open* open = Find(handle);
  if (!open) return Fail(kOsErrInvalidHandle), 0;
  if (position < 0 || count < 0) return Fail(kOsErrInvalidParameter), 0;
  const auto& data = open->Target->Data;
  if (position >= int64_t(data.size())) return Fail(kOsErrHandleEof), 0;
  const int64_t n = std::min<int64_t>(count, int64_t(data.size()) - position);
  std::memcpy(buffer, data.data() + position, size_t(n));
  if (n < count) Fail(kOsErrHandleEof);
  return n;
}

int64_t TqvMemoryFileSystem::FileWrite(TqvHandle handle, const void* buffer, int64_t count,
                                       int64_t position) {
  std::lock_guard guard(FMutex);
  Open* open = Find(handle);
  if (!open) return Fail(kOsErrInvalidHandle), 0;
  // The limit check keeps position + count below from overflowing.
  if (position < 0 || count < 0 || count > std::numeric_limits<int64_t>::max() - position)
    return Fail(kOsErrInvalidParameter), 0;
  if ((open->Mode & 3) == omRead) return Fail(kOsErrAccessDenied), 0;
  auto& data = open->Target->Data;
  // Writing past the end grows the file, and any gap reads back as zero bytes.
  if (position + count > int64_t(data.size())) data.resize(size_t(position + count));
  if (count > 0) std::memcpy(data.data() + position, buffer, size_t(count));
  return count;
}

int64_t TqvMemoryFileSystem::FileSize(TqvHandle handle) {
  std::lock_guard guard(FMutex);
  Open* open = Find(handle);
  if (!open) throw EqvInOutError("Windows cannot determine file size (6).");
  return int64_t(open->Target->Data.size());
}

// Grows with zero bytes or shrinks; negative sizes and read-only handles throw.
void TqvMemoryFileSystem::SetFileSize(TqvHandle handle, int64_t size) {
  std::lock_guard guard(FMutex);
  Open* open = Find(handle);
  if (!open || size < 0 || (open->Mode & 3) == omRead)
    throw EqvInOutError("Cannot set end of of file");
  open->Target->Data.resize(size_t(size));
}

bool TqvMemoryFileSystem::IsEndOfFile(TqvHandle handle, int64_t position) {
  std::lock_guard guard(FMutex);
  Open* open = Find(handle);
  return !open || position >= int64_t(open->Target->Data.size());
}

// Only this handle's locks are released; other handles' locks on the same file stay.
void TqvMemoryFileSystem::FileClose(TqvHandle handle) {
  std::lock_guard guard(FMutex);
  Open* open = Find(handle);
  if (!open) return Fail(kOsErrInvalidHandle);
  auto& locks = FLocks[open->Key];
  locks.erase(
      std::remove_if(locks.begin(), locks.end(), [&](const Lock& l) { return l.Owner == handle; }),
      locks.end());
  FHandles.erase(handle);
}

// The exclusive flag is not used. Any lock already held on the file that overlaps the range makes
// this return 0 with the lock-violation error, while bad arguments return -1. Reads and writes
// never consult these locks.
int TqvMemoryFileSystem::LockRegion(TqvHandle handle, bool, int64_t start, int64_t end) {
  std::lock_guard guard(FMutex);
  Open* open = Find(handle);
  if (!open) return Fail(kOsErrInvalidHandle), -1;
  if (start < 0 || end <= start) return Fail(kOsErrInvalidParameter), -1;
  auto& locks = FLocks[open->Key];
  for (const Lock& l : locks)
    if (Overlaps(l.Start, l.End, start, end)) return Fail(kOsErrLockViolation), 0;
  locks.push_back(Lock{handle, start, end});
  return 1;
}

// Only a lock with this owner and exactly these bounds is released, so part of a lock cannot be
// unlocked.
bool TqvMemoryFileSystem::UnlockRegion(TqvHandle handle, bool, int64_t start, int64_t end) {
  std::lock_guard guard(FMutex);
  Open* open = Find(handle);
  if (!open) return false;
  auto& locks = FLocks[open->Key];
  for (auto it = locks.begin(); it != locks.end(); ++it) {
    if (it->Owner == handle && it->Start == start && it->End == end) {
      locks.erase(it);
      return true;
    }
  }
  Fail(158);
  return false;
}

// The parent must already exist, so nested directories need one call per level.
bool TqvMemoryFileSystem::CreateDir(const std::string& name) {
  std::lock_guard guard(FMutex);
  const std::string key = Key(name);
  if (FDirs.count(key) || FFiles.count(key)) return Fail(kOsErrAlreadyExists), false;
  if (!FDirs.count(ParentOf(key))) return Fail(kOsErrPathNotFound), false;
  FDirs.insert(key);
  FNames[key] = name;
  return true;
}

// The root cannot be removed, nor a directory still holding a file or a subdirectory.
bool TqvMemoryFileSystem::RemoveDir(const std::string& name) {
  std::lock_guard guard(FMutex);
  const std::string key = Key(name);
  if (!FDirs.count(key) || key.empty()) return Fail(kOsErrPathNotFound), false;
  for (auto& [k, f] : FFiles)
    if (ParentOf(k) == key) return Fail(kOsErrDirNotEmpty), false;
  for (auto& d : FDirs)
    if (ParentOf(d) == key && d != key) return Fail(kOsErrDirNotEmpty), false;
  FDirs.erase(key);
  return true;
}

// The pattern's last part is the mask and the rest is the directory searched, so only direct
// children are listed, in their creation spelling. Files come first in key order, then directories
// when faDirectory is asked for, the root excluded. The listing is taken whole now, so later
// changes do not show in it.
bool TqvMemoryFileSystem::FindFirst(const std::string& pattern, uint32_t attrMask,
                                    TqvSearchRec& rec) {
  std::lock_guard guard(FMutex);
  auto state = std::make_unique<MemoryFindState>();
  const std::string key = Key(pattern);
  const std::string dir = ParentOf(key);
  const std::string mask = key.substr(key.rfind('/') == std::string::npos ? 0 : key.rfind('/') + 1);
  auto nameOf = [&](const std::string& k) {
    const std::string& full = FNames.count(k) ? FNames[k] : k;
    const size_t slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
  };
  for (auto& [k, f] : FFiles)
    if (ParentOf(k) == dir && MatchFileMask(nameOf(k), mask))
      state->Entries.push_back({nameOf(k), false, int64_t(f->Data.size())});
  if (attrMask & faDirectory)
    for (auto& d : FDirs)
      if (!d.empty() && ParentOf(d) == dir && MatchFileMask(nameOf(d), mask))
        state->Entries.push_back({nameOf(d), true, 0});
  if (state->Entries.empty()) return Fail(kOsErrFileNotFound), false;
  rec.State = std::move(state);
  // FindNext locks the mutex again, which the recursive mutex allows.
  return FindNext(rec);
}

bool TqvMemoryFileSystem::FindNext(TqvSearchRec& rec) {
  std::lock_guard guard(FMutex);
  auto* state = dynamic_cast<MemoryFindState*>(rec.State.get());
  if (!state || state->Next >= state->Entries.size()) return Fail(kOsErrNoMoreFiles), false;
  const auto& entry = state->Entries[state->Next++];
  rec.Name = entry.Name;
  rec.Attr = entry.IsDir ? faDirectory : faArchive;
  rec.Size = entry.Size;
  return true;
}

void TqvMemoryFileSystem::FindClose(TqvSearchRec& rec) {
  rec.State.reset();
}

// Files with any open handle cannot be deleted.
bool TqvMemoryFileSystem::DeleteFile(const std::string& name) {
  std::lock_guard guard(FMutex);
  const std::string key = Key(name);
  if (!FFiles.count(key)) return Fail(kOsErrFileNotFound), false;
  for (auto& [h, open] : FHandles)
    if (open.Key == key) return Fail(kOsErrSharingViolation), false;
  FFiles.erase(key);
  FNames.erase(key);
  return true;
}

// A rename to the same key only changes the stored spelling, so "a.db" to "A.DB" succeeds. Any
// other existing target is refused rather than replaced, and the File object moves with its bytes.
bool TqvMemoryFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  std::lock_guard guard(FMutex);
  const std::string from = Key(oldName), to = Key(newName);
  if (!FFiles.count(from)) return Fail(kOsErrFileNotFound), false;
  for (auto& [h, open] : FHandles)
    if (open.Key == from) return Fail(kOsErrSharingViolation), false;
  if (from != to && (FFiles.count(to) || FDirs.count(to))) return Fail(kOsErrAlreadyExists), false;
  if (!FDirs.count(ParentOf(to))) return Fail(kOsErrPathNotFound), false;
  auto file = FFiles[from];
  FFiles.erase(from);
  FNames.erase(from);
  FFiles[to] = file;
  FNames[to] = newName;
  return true;
}

// Relative names go under the root: "a.db" gives "/a.db" and "" gives "/".
std::string TqvMemoryFileSystem::ExpandFileName(const std::string& name) {
  return name.empty() || name[0] != '/' ? "/" + name : name;
}

// Returns a copy; a missing file gives an empty vector, the same as an empty file.
std::vector<uint8_t> TqvMemoryFileSystem::Contents(const std::string& name) {
  std::lock_guard guard(FMutex);
  auto it = FFiles.find(Key(name));
  return it == FFiles.end() ? std::vector<uint8_t>() : it->second->Data;
}

// Creates the file when missing without checking its directory, and replaces the bytes even while
// handles are open, which then see the new content.
void TqvMemoryFileSystem::SetContents(const std::string& name, std::vector<uint8_t> data) {
  std::lock_guard guard(FMutex);
  const std::string key = Key(name);
  auto& file = FFiles[key];
  if (!file) {
    file = std::make_shared<File>();
    FNames[key] = name;
  }
  file->Data = std::move(data);
}

int TqvMemoryFileSystem::OpenHandleCount() {
  std::lock_guard guard(FMutex);
  return int(FHandles.size());
}

} // namespace zarvo::test
