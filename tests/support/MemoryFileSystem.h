// An in-memory TqvFileSystem for tests: files are byte vectors, directories a
// set of names. It follows the operating-system file system's rules that the
// engine relies on: names match without regard to case, exclusive opens
// conflict (error 32), a file open anywhere is neither truncated by
// FileCreate nor deleted nor renamed (32), byte-range locks of different
// handles conflict (LockRegion returns 0, reads and writes are not blocked),
// rename never replaces (error 183), a short read sets error 38. Thread-safe:
// one mutex guards everything.
#pragma once

#include "util/qvFileSystem.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zarvo::test {

class TqvMemoryFileSystem : public TqvFileSystem {
public:
  explicit TqvMemoryFileSystem(uint32_t pageSize = 8192);

  std::string GetRootDir() override { return "/"; }
  uint32_t GetPageSize() override { return FPageSize; }
  void SetPageSize(uint32_t pageSize) override { FPageSize = pageSize; }
  void SetLastError(int32_t error) override;
  int32_t GetLastError() override;

  TqvHandle FileCreate(const std::string& name) override;
  TqvHandle FileOpen(const std::string& name, uint8_t mode) override;
  int64_t FileRead(TqvHandle handle, void* buffer, int64_t count, int64_t position) override;
  int64_t FileWrite(TqvHandle handle, const void* buffer, int64_t count, int64_t position) override;
  int64_t FileSize(TqvHandle handle) override;
  void SetFileSize(TqvHandle handle, int64_t size) override;
  bool IsEndOfFile(TqvHandle handle, int64_t position) override;
  void FileClose(TqvHandle handle) override;
  int LockRegion(TqvHandle handle, bool exclusive, int64_t start, int64_t end) override;
  bool UnlockRegion(TqvHandle handle, bool exclusive, int64_t start, int64_t end) override;
  bool CreateDir(const std::string& name) override;
  bool RemoveDir(const std::string& name) override;
  bool FindFirst(const std::string& pattern, uint32_t attrMask, TqvSearchRec& rec) override;
  bool FindNext(TqvSearchRec& rec) override;
  void FindClose(TqvSearchRec& rec) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  std::string ExpandFileName(const std::string& name) override;

  // Test helpers: the whole content of a file (empty when missing), and
  // replacing it.
  std::vector<uint8_t> Contents(const std::string& name);
  void SetContents(const std::string& name, std::vector<uint8_t> data);
  // Number of handles currently open.
  int OpenHandleCount();

private:
  struct File {
    std::vector<uint8_t> Data;
  };
  struct Open {
    std::shared_ptr<File> Target;
    std::string Key;
    uint8_t Mode;
  };
  struct Lock {
    TqvHandle Owner;
    int64_t Start;
    int64_t End;
  };

  static std::string Key(const std::string& name);
  Open* Find(TqvHandle handle);
  void Fail(int32_t error) { FLastError = error; }

  std::recursive_mutex FMutex;
  uint32_t FPageSize;
  std::map<std::string, std::shared_ptr<File>> FFiles; // key: folded full name
  std::map<std::string, std::string> FNames;           // key -> name as created
  std::set<std::string> FDirs;                         // folded directory names
  std::map<TqvHandle, Open> FHandles;
  std::map<std::string, std::vector<Lock>> FLocks;
  TqvHandle FNextHandle = 1;
  static thread_local int32_t FLastError;
};

} // namespace zarvo::test
