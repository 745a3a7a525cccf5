// Scoped table locks of a relation: the read or write lock is taken on
// construction and given back on destruction when it was granted.
//
// The waiting forms (ReadLock, WriteLock) or the trying forms (TryReadLock,
// TryWriteLock) are chosen by `wait`. Status() is the relation's status of
// the lock request (0 granted, a negated code otherwise; the relation has
// recorded the error).
//
// A guard is used on the thread that took it; not copyable.
#pragma once

#include "engine/ZrvRelation.h"

#include <cstdint>

namespace zarvo {

class TZrvReadLockGuard {
public:
  explicit TZrvReadLockGuard(TZrvRelation& relation, bool wait = true)
      : FRelation(relation), FStatus(wait ? relation.ReadLock() : relation.TryReadLock()) {}
  ~TZrvReadLockGuard() {
    if (FStatus >= 0) FRelation.ReadUnlock();
  }
  TZrvReadLockGuard(const TZrvReadLockGuard&) = delete;
  TZrvReadLockGuard& operator=(const TZrvReadLockGuard&) = delete;

  int16_t Status() const noexcept { return FStatus; }
  bool Granted() const noexcept { return FStatus >= 0; }

private:
  TZrvRelation& FRelation;
  int16_t FStatus;
};

class TZrvWriteLockGuard {
public:
  explicit TZrvWriteLockGuard(TZrvRelation& relation, bool wait = true)
      : FRelation(relation), FStatus(wait ? relation.WriteLock() : relation.TryWriteLock()) {}
  ~TZrvWriteLockGuard() {
    if (FStatus >= 0) FRelation.WriteUnlock();
  }
  TZrvWriteLockGuard(const TZrvWriteLockGuard&) = delete;
  TZrvWriteLockGuard& operator=(const TZrvWriteLockGuard&) = delete;

  int16_t Status() const noexcept { return FStatus; }
  bool Granted() const noexcept { return FStatus >= 0; }

private:
  TZrvRelation& FRelation;
  int16_t FStatus;
};

} // namespace zarvo
