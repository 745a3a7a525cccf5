// A TqvFileSystem decorator for tests that makes an inner file system fail on
// purpose: the n-th read or write from now on fails, a file is cut short, or
// every write since a file's last FileSync is lost as in a crash.
//
// Failures: FailRead/FailWrite arm a counter; the n-th transfer after arming
// (n = 1 is the next one) whose file name matches the mask (qvFileMask rules;
// "" matches every name) transfers nothing and sets the last error to the
// given number. Each arming fires once.
//
// Crash model: a file's durable content is what it held at its last
// successful FileSync, or before the first change made through this file
// system. Crash() closes every handle opened through the decorator (their
// byte-range locks and sharing go with them) and puts each changed file back
// to its durable content; a file created and never synced disappears.
// Deleting and renaming are durable at once. Files are told apart by their
// names as the caller gives them, without regard to case; use one spelling
// per file.
//
// Death: DieAfter(n) lets n more changes (file writes, size changes,
// creations, deletions, renames) through and refuses every later one (error
// 29, nothing changed), as when the process is killed at that moment while
// the operating system keeps what it was given. Revive() ends it. Changes()
// counts the changes made so far, so that a test can kill a workload at
// every one of its writes in turn. Disarm and Crash end a death too.
//
// Handles are the inner file system's. After Crash the old handles are dead:
// using one gives error 6. The inner file system must outlive the decorator.
//
// Thread-safety: all operations may be called from any thread; one mutex
// serialises them.
#pragma once

#include "util/qvFileSystem.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::test {

class TqvFaultFileSystem : public TqvFileSystem {
public:
  static constexpr int32_t kReadFault = 30;
  static constexpr int32_t kWriteFault = 29;

  explicit TqvFaultFileSystem(TqvFileSystem& inner);

  // The n-th matching read (or write) from now on fails with `error`.
  void FailRead(int n, std::string mask = "", int32_t error = kReadFault);
  void FailWrite(int n, std::string mask = "", int32_t error = kWriteFault);
  void Disarm();
  // Cuts the file to `size` bytes at once, through one of its open handles
  // when there is one; the cut also applies to its durable content.
  bool CutFile(const std::string& name, int64_t size);
  // Simulates a crash of the process (and of the machine's cache).
  void Crash();
  void DieAfter(int n);
  void Revive();
  bool Dead();
  int Changes();
  // Successful FileSync and SyncDirectory calls so far.
  int FileSyncs();
  int DirectorySyncs();

  std::string GetRootDir() override { return FInner.GetRootDir(); }
  uint32_t GetPageSize() override { return FInner.GetPageSize(); }
  void SetPageSize(uint32_t pageSize) override { FInner.SetPageSize(pageSize); }
  void SetLastError(int32_t error) override { FInner.SetLastError(error); }
  uint32_t Open() override { return FInner.Open(); }
  void Close() override { FInner.Close(); }
  int32_t GetLastError() override { return FInner.GetLastError(); }

  TqvHandle FileCreate(const std::string& name) override;
  TqvHandle FileOpen(const std::string& name, uint8_t mode) override;
  int64_t FileRead(TqvHandle handle, void* buffer, int64_t count, int64_t position) override;
  int64_t FileWrite(TqvHandle handle, const void* buffer, int64_t count, int64_t position) override;
  int64_t FileSize(TqvHandle handle) override;
  void SetFileSize(TqvHandle handle, int64_t size) override;
  bool IsEndOfFile(TqvHandle handle, int64_t position) override;
  void FileClose(TqvHandle handle) override;
  bool FileSync(TqvHandle handle) override;
  bool SyncDirectory(const std::string& fileName) override;
  int LockRegion(TqvHandle handle, bool exclusive, int64_t start, int64_t end) override;
  bool UnlockRegion(TqvHandle handle, bool exclusive, int64_t start, int64_t end) override;
  bool CreateDir(const std::string& name) override { return FInner.CreateDir(name); }
  bool RemoveDir(const std::string& name) override { return FInner.RemoveDir(name); }
  bool FindFirst(const std::string& pattern, uint32_t attrMask, TqvSearchRec& rec) override {
    return FInner.FindFirst(pattern, attrMask, rec);
  }
  bool FindNext(TqvSearchRec& rec) override { return FInner.FindNext(rec); }
  void FindClose(TqvSearchRec& rec) override { FInner.FindClose(rec); }
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  std::string ExpandFileName(const std::string& name) override {
    return FInner.ExpandFileName(name);
  }
  bool ForceDirectories(const std::string& name) override { return FInner.ForceDirectories(name); }

private:
  struct Fault {
    int Remaining = 0; // 0: disarmed
    std::string Mask;
    int32_t Error = 0;
  };
  struct OpenFile {
    std::string Name;
    bool CanRead;
    bool CanWrite;
  };
  using Content = std::optional<std::vector<uint8_t>>; // nullopt: no file

  static std::string Key(const std::string& name);
  static bool Trips(Fault& fault, const std::string& name);
  OpenFile* Find(TqvHandle handle);
  std::vector<uint8_t> ReadAll(TqvHandle handle);
  // Remembers the durable content of the file behind `handle` before its
  // first change since the last sync.
  void RememberBeforeChange(TqvHandle handle, const OpenFile& file);

  TqvFileSystem& FInner;
  std::mutex FMutex;
  Fault FReadFault, FWriteFault;
  std::map<TqvHandle, OpenFile> FOpen;
  // A change is let through (counted) unless the process is dead.
  bool MayChange();
  int FChanges = 0;
  int FLivesLeft = -1; // changes still allowed; -1: no death armed
  int FFileSyncs = 0;
  int FDirectorySyncs = 0;
  std::map<std::string, std::pair<std::string, Content>> FDurable; // key -> name, content
};

} // namespace zarvo::test
