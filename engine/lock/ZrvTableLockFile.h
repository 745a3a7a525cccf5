// TZrvTableLockFile: a table's lock part (IZrvTableLock) over the lock file
// of engine/lock/ZrvLockFile.h. It adds nothing to the protocol; it maps the
// table's calls onto the lock file's. While no lock file is open (an
// exclusive open, a read-only open without one) it grants everything, as the
// table's null lock part does.
//
// Thread-safety: none; the table calls it under its critical section.
#pragma once

#include "engine/ZrvTableParts.h"
#include "engine/lock/ZrvLockFile.h"

#include <cstdint>
#include <string>

namespace zarvo {

class TZrvTableLockFile final : public IZrvTableLock {
public:
  // `ownerId` is the session's connection id, `userName` its user name
  // (Windows-1252). The file system must outlive the object.
  TZrvTableLockFile(TqvFileSystem& fileSystem, uint32_t ownerId, std::string userName)
      : FFile(fileSystem, ownerId, std::move(userName)) {}

  void Open(const std::string& dataFileName, bool relationTable) override {
    FFile.OpenLockFile(dataFileName, relationTable);
  }
  void Close() noexcept override { FFile.CloseLockFile(); }
  bool IsOpen() const override { return FFile.IsOpen(); }
  bool Acquire(TZrvLockMode held, TZrvLockMode wanted, bool noWait) override {
    return !FFile.IsOpen() || FFile.AcquireTableLock(held, wanted, noWait);
  }
  bool ReleaseIfWaited(TZrvLockMode held, TZrvLockMode needed) override {
    return FFile.IsOpen() && FFile.ReleaseIfWaited(held, needed);
  }
  void Release(TZrvLockMode held, TZrvLockMode needed) override {
    if (FFile.IsOpen()) FFile.ReleaseTableLock(held, needed);
  }
  bool TryExclusive() override { return !FFile.IsOpen() || FFile.IsOnlySession(); }
  void ReleaseExclusive() override {
    if (FFile.IsExclusive()) FFile.ReleaseExclusive();
  }
  bool HasChanged(int64_t& changeCounter, int& indexCount) override {
    if (!FFile.IsOpen()) return false;
    uint64_t counter = 0;
    const bool changed = FFile.HasChanged(counter, indexCount);
    changeCounter = int64_t(counter);
    return changed;
  }
  void SetSeenChangeCounter(int64_t changeCounter) override {
    FFile.SetSeenChangeCounter(uint64_t(changeCounter));
  }
  void SetIndexCount(int count) override {
    if (FFile.IsOpen()) FFile.SetIndexCount(count);
  }
  bool LockRecord(int32_t record) override { return !FFile.IsOpen() || FFile.LockRecord(record); }
  void UnlockRecord() override {
    if (FFile.IsOpen()) FFile.UnlockRecord();
  }
  void MoveRecordLock(int32_t oldRecord, int32_t newRecord) override {
    if (FFile.IsOpen()) FFile.MoveRecordLock(oldRecord, newRecord);
  }
  void AppendMove(int32_t oldRecord, int32_t newRecord) override {
    if (FFile.IsOpen()) FFile.AppendMove(oldRecord, newRecord);
  }
  bool ReadMove(int32_t& newRecord, int32_t& oldRecord) override {
    return FFile.IsOpen() && FFile.ReadMove(newRecord, oldRecord);
  }
  bool GetUsage(TZrvLockUsage& usage) override {
    if (!FFile.IsOpen()) return false;
    usage = FFile.GetUsage();
    return true;
  }

  void SetDeadWriterHandler(std::function<void()> handler) override {
    FFile.SetDeadSessionsCallback([handler = std::move(handler)](const TZrvDeadSessions& dead) {
      if (dead.HeldWriteLock && handler) handler();
    });
  }

  TZrvLockFile& File() noexcept { return FFile; }

private:
  TZrvLockFile FFile;
};

} // namespace zarvo
