// TqvCriticalSection: a re-entrant mutex. The thread that holds it may enter
// it again; it is released when every Enter has been matched by a Leave.
//
// Thread-safety: that is its purpose. Leave must be called by the thread that
// entered. Clang's thread-safety analysis knows it as a capability; where
// nothing re-enters, TqvMutex (util/qvMutex.h) is the plain one to use.
#pragma once

#include "util/qvThreadAnnotations.h"

#include <mutex>

namespace zarvo {

class CAPABILITY("mutex") TqvCriticalSection {
public:
  TqvCriticalSection() = default;
  TqvCriticalSection(const TqvCriticalSection&) = delete;
  TqvCriticalSection& operator=(const TqvCriticalSection&) = delete;

  // Waits without time-out. Raises EqvError "Enter mutex failed" when the
  // system refuses the lock.
  void Enter() ACQUIRE();
  void Leave() RELEASE();
  // Enters without waiting; true when entered.
  bool TryEnter() TRY_ACQUIRE(true);

private:
  std::recursive_mutex FMutex;
};

// Holds a critical section for the guard's lifetime.
class SCOPED_CAPABILITY TqvCriticalSectionGuard {
public:
  explicit TqvCriticalSectionGuard(TqvCriticalSection& section) ACQUIRE(section)
      : FSection(section) {
    FSection.Enter();
  }
  ~TqvCriticalSectionGuard() RELEASE() { FSection.Leave(); }
  TqvCriticalSectionGuard(const TqvCriticalSectionGuard&) = delete;
  TqvCriticalSectionGuard& operator=(const TqvCriticalSectionGuard&) = delete;

private:
  TqvCriticalSection& FSection;
};

} // namespace zarvo
