/*
 * Checks a reentrant critical section and its scope guard. The owning thread may enter again, and
 * other threads stay out until every Enter has its Leave.
 */
#include "util/qvCriticalSection.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace zarvo {
namespace {

// Probes from a fresh thread, because a TryEnter by the owner would succeed through reentrancy. A
// successful probe leaves at once.
bool TryFromAnotherThread(TqvCriticalSection& section) {
  return std::async(std::launch::async,
                    [&] {
                      const bool entered = section.TryEnter();
                      if (entered) section.Leave();
                      return entered;
                    })
      .get();
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreadsUntilTheLastLeave) {
  TqvCriticalSection section;
  section.Enter();
  EXPECT_TRUE(section.TryEnter()); // the owner enters again
  {
    TqvCriticalSectionGuard guard(section);
    EXPECT_FALSE(TryFromAnotherThread(section));
  }
  section.Leave();
  // Entered twice and left once, so the count is still one and others stay out.
  EXPECT_FALSE(TryFromAnotherThread(section));
  section.Leave();
  EXPECT_TRUE(TryFromAnotherThread(section));
}

TEST(CriticalSection, SerialisesACounterAcrossThreads) {
  TqvCriticalSection section;
  int counter = 0;
  std::thread threads[4];
  for (auto& thread : threads)
    thread = std::thread([&] {
      for (int i = 0; i < 10000; ++i) {
        TqvCriticalSectionGuard guard(section);
        TqvCriticalSectionGuard nested(section);
        ++counter;
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, 40000);
}

} // namespace
} // namespace zarvo
