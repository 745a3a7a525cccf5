// TqvCriticalSection: a re-entrant mutex. The thread that holds it may enter
// it again; it is released when every Enter has been matched by a Leave.
//
// Thread-safety: that is its purpose. Leave must be called by the thread that
// entered.
#pragma once

#include <mutex>

namespace zarvo {

class TqvCriticalSection {
public:
  TqvCriticalSection() = default;
  TqvCriticalSection(const TqvCriticalSection&) = delete;
  TqvCriticalSection& operator=(const TqvCriticalSection&) = delete;

  // Waits without time-out. Raises EqvError "Enter mutex failed" when the
  // system refuses the lock.
  void Enter();
  void Leave();
  // Enters without waiting; true when entered.
  bool TryEnter();

private:
  std::recursive_mutex FMutex;
};

// Holds a critical section for the guard's lifetime.
class TqvCriticalSectionGuard {
public:
  explicit TqvCriticalSectionGuard(TqvCriticalSection& section) : FSection(section) {
    FSection.Enter();
  }
  ~TqvCriticalSectionGuard() { FSection.Leave(); }
  TqvCriticalSectionGuard(const TqvCriticalSectionGuard&) = delete;
  TqvCriticalSectionGuard& operator=(const TqvCriticalSectionGuard&) = delete;

private:
  TqvCriticalSection& FSection;
};

} // namespace zarvo
