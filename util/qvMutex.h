// TqvMutex: a plain (not re-entrant) mutex that clang's thread-safety
// analysis knows, and TqvMutexLock, which holds one for a scope.
//
// Use it wherever the holder never calls back into code that takes the same
// mutex; TqvCriticalSection (util/qvCriticalSection.h) is the re-entrant one,
// for the few places where re-entry is real.
//
// Thread-safety: that is its purpose. Unlock must come from the thread that
// locked.
#pragma once

#include "util/qvThreadAnnotations.h"

#include <mutex>

namespace zarvo {

class CAPABILITY("mutex") TqvMutex {
public:
  TqvMutex() = default;
  TqvMutex(const TqvMutex&) = delete;
  TqvMutex& operator=(const TqvMutex&) = delete;

  void Lock() ACQUIRE() { FMutex.lock(); }
  void Unlock() RELEASE() { FMutex.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return FMutex.try_lock(); }
  // Tells the analysis that the caller holds the mutex (checked nowhere).
  void AssertHeld() const ASSERT_CAPABILITY(this) {}
  // For std::condition_variable, which waits on the standard type.
  std::mutex& Native() { return FMutex; }

private:
  std::mutex FMutex;
};

class SCOPED_CAPABILITY TqvMutexLock {
public:
  explicit TqvMutexLock(TqvMutex& mutex) ACQUIRE(mutex) : FMutex(mutex) { FMutex.Lock(); }
  ~TqvMutexLock() RELEASE() { FMutex.Unlock(); }
  TqvMutexLock(const TqvMutexLock&) = delete;
  TqvMutexLock& operator=(const TqvMutexLock&) = delete;

private:
  TqvMutex& FMutex;
};

} // namespace zarvo
