/*
 * Wraps another file system for tests, passing each call through while injecting failures. Every
 * handle opened here is tracked in FOpen with its name and allowed directions. Reads and writes
 * check that record, then the armed fault, and for changes the death counter in MayChange. Before
 * a file's first change since its last FileSync, its prior bytes (or their absence) go into
 * FDurable, which Crash writes back. Public methods take FMutex; the private helpers expect it to
 * be held already.
 */
#include "tests/support/FaultFileSystem.h"

#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvFileMask.h"

namespace zarvo::test {

TqvFaultFileSystem::TqvFaultFileSystem(TqvFileSystem& inner) : FInner(inner) {}

// Folds case only, so names that differ in case share one durable record while other spellings of
// a path stay distinct.
std::string TqvFaultFileSystem::Key(const std::string& name) {
  return AnsiUpperCase(name);
}

// Counts down only for names matching the mask and fires when the count reaches zero, which also
// leaves it disarmed. For FailWrite(2, "*.LOG"): other names are ignored, the first matching write
// takes Remaining from 2 to 1 and passes, the second takes it to 0 and fails, and later ones pass.
bool TqvFaultFileSystem::Trips(Fault& fault, const std::string& name) {
  if (fault.Remaining == 0) return false;
  if (!fault.Mask.empty() && !MatchFileMask(name, fault.Mask)) return false;
  return --fault.Remaining == 0;
}

void TqvFaultFileSystem::FailRead(int n, std::string mask, int32_t error) {
  std::lock_guard guard(FMutex);
  FReadFault = Fault{n, std::move(mask), error};
}

void TqvFaultFileSystem::FailWrite(int n, std::string mask, int32_t error) {
  std::lock_guard guard(FMutex);
  FWriteFault = Fault{n, std::move(mask), error};
}

void TqvFaultFileSystem::Disarm() {
  std::lock_guard guard(FMutex);
  FReadFault = Fault{};
  FWriteFault = Fault{};
  // Death is cleared as well, but the change and sync counters keep their values.
  FLivesLeft = -1;
}

void TqvFaultFileSystem::DieAfter(int n) {
  std::lock_guard guard(FMutex);
  FLivesLeft = n;
}

void TqvFaultFileSystem::Revive() {
  std::lock_guard guard(FMutex);
  FLivesLeft = -1;
}

bool TqvFaultFileSystem::Dead() {
  std::lock_guard guard(FMutex);
  return FLivesLeft == 0;
}

int TqvFaultFileSystem::Changes() {
  std::lock_guard guard(FMutex);
  return FChanges;
}

// Once FLivesLeft is 0 every change is refused; at -1 none is. A change is counted when let
// through, even if the inner call then fails. After DieAfter(2), two changes take FLivesLeft to 1
// and then 0, and the third is refused.
bool TqvFaultFileSystem::MayChange() {
  if (FLivesLeft == 0) {
    FInner.SetLastError(kWriteFault);
    return false;
  }
  if (FLivesLeft > 0) --FLivesLeft;
  ++FChanges;
  return true;
}

// Only handles opened through this object are known, so handles from before a Crash fail here.
TqvFaultFileSystem::OpenFile* TqvFaultFileSystem::Find(TqvHandle handle) {
  auto it = FOpen.find(handle);
  if (it != FOpen.end()) return &it->second;
  FInner.SetLastError(kOsErrInvalidHandle);
  return nullptr;
}

std::vector<uint8_t> TqvFaultFileSystem::ReadAll(TqvHandle handle) {
  std::vector<uint8_t> data(size_t(FInner.FileSize(handle)));
  data.resize(size_t(FInner.FileRead(handle, data.data(), int64_t(data.size()), 0)));
  return data;
}

// Only the first change since the record was dropped saves anything; later changes keep the older,
// durable copy.
void TqvFaultFileSystem::RememberBeforeChange(TqvHandle handle, const OpenFile& file) {
  const std::string key = Key(file.Name);
  if (FDurable.count(key)) return;
  FDurable[key] = {file.Name, ReadAll(handle)};
}

// The death check comes first, so a dead process creates nothing. The prior state is captured
// before the inner create truncates: the old bytes if the file opens, no file if it is missing.
// Any other open error records nothing, so Crash leaves that file as it is.
TqvHandle TqvFaultFileSystem::FileCreate(const std::string& name) {
  std::lock_guard guard(FMutex);
  if (!MayChange()) return kNoHandle;
  const std::string key = Key(name);
  if (!FDurable.count(key)) {
    const TqvHandle old = FInner.FileOpen(name, omRead | omDenyNone);
    if (old >= 0) {
      Content before = ReadAll(old);
      FInner.FileClose(old);
      FDurable[key] = {name, std::move(before)};
    } else if (FInner.GetLastError() == kOsErrFileNotFound) {
      FDurable[key] = {name, std::nullopt};
    }
  }
  const TqvHandle handle = FInner.FileCreate(name);
  if (handle >= 0) FOpen[handle] = OpenFile{name, true, true};
  return handle;
}

TqvHandle TqvFaultFileSystem::FileOpen(const std::string& name, uint8_t mode) {
  std::lock_guard guard(FMutex);
  const uint8_t access = mode & 3;
  // Write-only handles are opened readable too, so that the content before
  // a change can be read through them; reads are still refused below.
  const uint8_t innerMode = access == omWrite ? uint8_t((mode & ~3) | omReadWrite) : mode;
  const TqvHandle handle = FInner.FileOpen(name, innerMode);
  if (handle >= 0) FOpen[handle] = OpenFile{name, access != omWrite, access != omRead};
  return handle;
}

int64_t TqvFaultFileSystem::FileRead(TqvHandle handle, void* buffer, int64_t count,
                                     int64_t position) {
  std::lock_guard guard(FMutex);
  OpenFile* file = Find(handle);
  if (!file) return 0;
  // Refused reads return before Trips, so they do not count toward an armed read fault.
  if (!file->CanRead) return FInner.SetLastError(kOsErrAccessDenied), 0;
  if (Trips(FReadFault, file->Name)) return FInner.SetLastError(FReadFault.Error), 0;
  return FInner.FileRead(handle, buffer, count, position);
}

int64_t TqvFaultFileSystem::FileWrite(TqvHandle handle, const void* buffer, int64_t count,
                                      int64_t position) {
  std::lock_guard guard(FMutex);
  OpenFile* file = Find(handle);
  if (!file) return 0;
  if (!file->CanWrite) return FInner.SetLastError(kOsErrAccessDenied), 0;
  // A tripped write is neither counted as a change nor uses up a life, since MayChange runs after
  // it.
  if (Trips(FWriteFault, file->Name)) return FInner.SetLastError(FWriteFault.Error), 0;
  if (!MayChange()) return 0;
  // The old content is read through this same handle, which is why write-only handles are opened
  // readable.
  RememberBeforeChange(handle, *file);
  return FInner.FileWrite(handle, buffer, count, position);
}

int64_t TqvFaultFileSystem::FileSize(TqvHandle handle) {
  std::lock_guard guard(FMutex);
  if (!Find(handle)) throw EqvInOutError("Windows cannot determine file size (6).");
  return FInner.FileSize(handle);
}

void TqvFaultFileSystem::SetFileSize(TqvHandle handle, int64_t size) {
  std::lock_guard guard(FMutex);
  OpenFile* file = Find(handle);
  // A size change needs a writable handle and a life, and saves the durable copy first.
  if (!file || !file->CanWrite || !MayChange()) throw EqvInOutError("Cannot set end of of file");
  RememberBeforeChange(handle, *file);
  FInner.SetFileSize(handle, size);
}

bool TqvFaultFileSystem::IsEndOfFile(TqvHandle handle, int64_t position) {
  std::lock_guard guard(FMutex);
  return !Find(handle) || FInner.IsEndOfFile(handle, position);
}

void TqvFaultFileSystem::FileClose(TqvHandle handle) {
  std::lock_guard guard(FMutex);
  if (FOpen.erase(handle))
    FInner.FileClose(handle);
  else
    FInner.SetLastError(kOsErrInvalidHandle);
}

// A successful sync makes the current content durable by dropping the saved copy; a failed inner
// sync keeps it.
bool TqvFaultFileSystem::FileSync(TqvHandle handle) {
  std::lock_guard guard(FMutex);
  OpenFile* file = Find(handle);
  if (!file || !FInner.FileSync(handle)) return false;
  FDurable.erase(Key(file->Name));
  ++FFileSyncs;
  return true;
}

bool TqvFaultFileSystem::SyncDirectory(const std::string& fileName) {
  std::lock_guard guard(FMutex);
  if (!FInner.SyncDirectory(fileName)) return false;
  ++FDirectorySyncs;
  return true;
}

int TqvFaultFileSystem::FileSyncs() {
  std::lock_guard guard(FMutex);
  return FFileSyncs;
}

int TqvFaultFileSystem::DirectorySyncs() {
  std::lock_guard guard(FMutex);
  return FDirectorySyncs;
}

int TqvFaultFileSystem::LockRegion(TqvHandle handle, bool exclusive, int64_t start, int64_t end) {
  std::lock_guard guard(FMutex);
  if (!Find(handle)) return -1;
  return FInner.LockRegion(handle, exclusive, start, end);
}

bool TqvFaultFileSystem::UnlockRegion(TqvHandle handle, bool exclusive, int64_t start,
                                      int64_t end) {
  std::lock_guard guard(FMutex);
  if (!Find(handle)) return false;
  return FInner.UnlockRegion(handle, exclusive, start, end);
}

// The saved copy is dropped so Crash does not recreate a deleted file.
bool TqvFaultFileSystem::DeleteFile(const std::string& name) {
  std::lock_guard guard(FMutex);
  if (!MayChange()) return false;
  if (!FInner.DeleteFile(name)) return false;
  FDurable.erase(Key(name));
  return true;
}

bool TqvFaultFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  std::lock_guard guard(FMutex);
  if (!MayChange()) return false;
  if (!FInner.RenameFile(oldName, newName)) return false;
  // The saved copy moves to the new name, so a crash restores the old bytes under the new name.
  auto it = FDurable.find(Key(oldName));
  if (it != FDurable.end()) {
    Content content = std::move(it->second.second);
    FDurable.erase(it);
    FDurable[Key(newName)] = {newName, std::move(content)};
  }
  return true;
}

// Bypasses faults and the death counter. A saved copy is shortened only when longer than size:
// after CutFile("a", 10), a 100-byte copy keeps its first 10 bytes and a 5-byte copy stays whole.
bool TqvFaultFileSystem::CutFile(const std::string& name, int64_t size) {
  std::lock_guard guard(FMutex);
  const std::string key = Key(name);
  auto durable = FDurable.find(key);
  if (durable != FDurable.end() && durable->second.second &&
      int64_t(durable->second.second->size()) > size)
    durable->second.second->resize(size_t(size));
  // An already open writable handle is used first, as a fresh open might be refused by the inner
  // file system's sharing rules; only the first such handle is tried.
  for (auto& [handle, file] : FOpen) {
    if (Key(file.Name) != key || !file.CanWrite) continue;
    try {
      if (FInner.FileSize(handle) > size) FInner.SetFileSize(handle, size);
      return true;
    } catch (const EqvError&) {
      return false;
    }
  }
  const TqvHandle handle = FInner.FileOpen(name, omReadWrite | omDenyNone);
  if (handle < 0) return false;
  bool cut = true;
  try {
    if (FInner.FileSize(handle) > size) FInner.SetFileSize(handle, size);
  } catch (const EqvError&) {
    cut = false;
  }
  FInner.FileClose(handle);
  return cut;
}

// Handles are closed first so their locks and sharing are gone before files are recreated. Each
// saved file is rewritten from scratch and synced, or deleted if it had not existed; the change
// counter keeps its value.
void TqvFaultFileSystem::Crash() {
  std::lock_guard guard(FMutex);
  for (const auto& [handle, file] : FOpen)
    FInner.FileClose(handle);
  FOpen.clear();
  for (const auto& [key, durable] : FDurable) {
    const auto& [name, content] = durable;
    if (!content) {
      FInner.DeleteFile(name);
      continue;
    }
    const TqvHandle handle = FInner.FileCreate(name);
    if (handle < 0) continue;
    FInner.FileWrite(handle, content->data(), int64_t(content->size()), 0);
    FInner.FileSync(handle);
    FInner.FileClose(handle);
  }
  FDurable.clear();
  FReadFault = Fault{};
  FWriteFault = Fault{};
  FLivesLeft = -1;
}

} // namespace zarvo::test
