/*
 * Wraps a std::recursive_mutex and turns only a refused lock into EqvError; try_lock reports by
 * result.
 */
#include "util/qvCriticalSection.h"

#include "util/qvExceptions.h"

#include <system_error>

namespace zarvo {

void TqvCriticalSection::Enter() {
  try {
    FMutex.lock();
  } catch (const std::system_error&) {
    throw EqvError("Enter mutex failed");
  }
}

void TqvCriticalSection::Leave() {
  FMutex.unlock();
}

bool TqvCriticalSection::TryEnter() {
  return FMutex.try_lock();
}

} // namespace zarvo
