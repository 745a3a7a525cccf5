/*
 * Gives the abstract file system its defaults and a recursive copy between two file systems. The
 * defaults report syncing as done, give no mapped views and delete open files by name, and
 * FileCreateNew and FileExists are built from the pure virtual create and search calls. CopyTree
 * allocates one buffer, and CopyDirectory walks the source, creating directories and copying files
 * chunk by chunk, while guards close handles and searches on every exit.
 */
#include "util/qvFileSystem.h"

#include "util/qvExceptions.h"

#include <algorithm>
#include <vector>

namespace zarvo {

namespace {

// CopyTree allocates one buffer of this size and shares it across the whole recursion.
constexpr int64_t kCopyChunk = 32768;

// Avoids doubling the delimiter; an empty dir yields the bare name.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

[[noreturn]] void RaiseCopy(const char* what, const std::string& name) {
  throw EqvInOutError(std::string(what) + " \"" + name + "\".");
}

// Closes a handle of a file system when it goes out of scope.
class HandleGuard {
public:
  HandleGuard(TqvFileSystem& fs, TqvHandle handle) : FFs(fs), FHandle(handle) {}
  ~HandleGuard() {
    // Negative handles are skipped, so a guard may hold a failed open.
    if (FHandle >= 0) FFs.FileClose(FHandle);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;

private:
  TqvFileSystem& FFs;
  TqvHandle FHandle;
};

class FindGuard {
public:
  FindGuard(TqvFileSystem& fs, TqvSearchRec& rec) : FFs(fs), FRec(rec) {}
  ~FindGuard() { FFs.FindClose(FRec); }
  FindGuard(const FindGuard&) = delete;
  FindGuard& operator=(const FindGuard&) = delete;

private:
  TqvFileSystem& FFs;
  TqvSearchRec& FRec;
};

} // namespace

TqvFileSystem::TqvFileSystem() : FScratch(new uint8_t[kScratchSize]) {}

TqvFileSystem::~TqvFileSystem() = default;

std::string TqvFileSystem::GetRootDir() {
  return "/";
}

uint32_t TqvFileSystem::Open() {
  return GetPageSize();
}

void TqvFileSystem::Close() {}

int64_t TqvFileSystem::FileWriteGather(TqvHandle handle, const TqvIoSlice* slices, int count,
                                       int64_t position) {
  int64_t done = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t written = FileWrite(handle, slices[i].Data, slices[i].Length, position + done);
    // A negative result counts as zero, and stopping at the first short slice keeps the written
    // bytes one prefix: slices of 10 and 20 where the second writes 5 return 15.
    done += written > 0 ? written : 0;
    if (written != slices[i].Length) break;
  }
  return done;
}

bool TqvFileSystem::FileSync(TqvHandle) {
  return true;
}

bool TqvFileSystem::SyncDirectory(const std::string&) {
  return true;
}

bool TqvFileSystem::ForceDirectories(const std::string&) {
  return true;
}

TqvHandle TqvFileSystem::FileCreateNew(const std::string& name) {
  // Check, then create: another process can create the file between these two calls.
  if (FileExists(name)) {
    SetLastError(kOsErrAlreadyExists);
    return kNoHandle;
  }
  return FileCreate(name);
}

const uint8_t* TqvFileSystem::MapView(TqvHandle, int64_t) {
  return nullptr;
}

void TqvFileSystem::UnmapView(const uint8_t*, int64_t) {}

int TqvFileSystem::IsSameFile(TqvHandle, const std::string&) {
  return 1;
}

bool TqvFileSystem::DeleteOpenFile(TqvHandle, const std::string& name) {
  return DeleteFile(name);
}

bool TqvFileSystem::FileExists(const std::string& name) {
  TqvSearchRec rec;
  // The attribute test also rejects a directory that the search matched.
  const bool found = FindFirst(name, 0, rec) && (rec.Attr & faDirectory) == 0;
  FindClose(rec);
  return found;
}

void TqvFileSystem::CopyTree(TqvFileSystem& source, const std::string& sourceDir,
                             const std::string& destDir) {
  std::vector<uint8_t> buffer(kCopyChunk);
  CopyDirectory(source, sourceDir, destDir, buffer.data());
}

void TqvFileSystem::CopyDirectory(TqvFileSystem& source, const std::string& sourceDir,
                                  const std::string& destDir, uint8_t* buffer) {
  TqvSearchRec rec;
  // Declared before the loop, so FindClose runs on every exit, including a raise from a nested
  // level.
  FindGuard findGuard(source, rec);
  for (bool found = source.FindFirst(Join(sourceDir, "*.*"), faAnyFile, rec); found;
       found = source.FindNext(rec)) {
    if (rec.Name == "." || rec.Name == "..") continue;
    const std::string from = Join(sourceDir, rec.Name);
    const std::string to = Join(destDir, rec.Name);
    if (rec.Attr & faDirectory) {
      if (!CreateDir(to)) RaiseCopy("Cannot create directory", to);
      CopyDirectory(source, from, to, buffer);
      continue;
    }
    const TqvHandle in = source.FileOpen(from, omRead);
    if (in < 0) RaiseCopy("Cannot open source file", from);
    HandleGuard inGuard(source, in);
    const TqvHandle out = FileCreate(to);
    if (out < 0) RaiseCopy("Cannot create file", to);
    // Guards are destroyed in reverse order, so the destination closes before the source, also on
    // a raise.
    HandleGuard outGuard(*this, out);
    const int64_t size = source.FileSize(in);
    // 70000 bytes, for example, are copied as 32768, 32768 and 4464; a zero-length file is only
    // created.
    for (int64_t position = 0; position < size; position += kCopyChunk) {
      const int64_t chunk = std::min(kCopyChunk, size - position);
      if (source.FileRead(in, buffer, chunk, position) != chunk)
        RaiseCopy("Cannot read source file", from);
      if (FileWrite(out, buffer, chunk, position) != chunk) RaiseCopy("Cannot write file", to);
    }
  }
}

} // namespace zarvo
