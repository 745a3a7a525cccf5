// The idle scheduler: one thread sweeps every session with an open database
// while their client threads open, close and change tables (run these under
// the tsan preset), it never waits for a client, and it gives an idle table
// lock back.
#include "engine/blob/ZrvTableLargeObjects.h"
#include "tests/engine/session/SessionTestSupport.h"
#include "util/qvClock.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
// GCC marks a thread-sanitizer build with this macro, and Clang reports it through __has_feature.
// The fork test below reads the result.
#define ZRV_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZRV_TEST_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// Detected the same way as the thread sanitizer. Under the address sanitizer the forked child only
// starts a thread when the parent's thread had already ended.
#define ZRV_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRV_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace zarvo::test {
namespace {

using IdleScheduler = SessionTest;

// Opening a database puts the session under the scheduler. The loop runs for at least 300 ms and
// until at least four more sweeps have happened, so sweeps overlap opening and closing B,
// inserting into and deleting from A, and creating and closing temporary tables.
TEST_F(IdleScheduler, SweepsWhileTheClientOpensClosesAndChangesTables) {
  CreateAndOpen();
  ASSERT_TRUE(Session.IsSwept());
  for (const char* name : {"A", "B", "C"})
    ASSERT_EQ(Session.CreateTable(name, {}, PeopleSpec()), 0);
  const int a = Session.OpenTable("A", {});
  ASSERT_GT(a, 0);
  const int64_t start = Session.IdleSweeps();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  int round = 0;
  while (std::chrono::steady_clock::now() < until || Session.IdleSweeps() < start + 4) {
    // Slots come and go under the sweeps.
    const int b = Session.OpenTable("B", {});
    ASSERT_GT(b, 0);
    ASSERT_GT(AddPerson(Session, b, "row", round), 0);
    ASSERT_EQ(Session.CloseRelation(b), 0);
    ASSERT_GT(AddPerson(Session, a, "row", round), 0);
    if (round % 3 == 0) {
      ASSERT_EQ(Session.Relation(a)->DeleteRecord(nullptr, 1), 0);
    }
    const int c = Session.CreateTempTable("tmp", PeopleSpec());
    ASSERT_GT(c, 0);
    ASSERT_EQ(Session.CloseRelation(c), 0);
    ++round;
  }
  EXPECT_GE(Session.IdleSweeps(), start + 4);
  ASSERT_EQ(Session.CloseDatabase(), 0);
  // Closing the database takes the session off the sweeps.
  EXPECT_FALSE(Session.IsSwept());
}

// A child forked while the thread runs (or just ended, not yet joined) has
// no such thread: its first Register starts one of its own instead of
// waiting for the parent's.
TEST(IdleSchedulerFork, AForkedChildStartsItsOwnThread) {
  // The count is atomic because the scheduler thread increments it while the test thread reads it.
  struct TCounter : IZrvIdleClient {
    std::atomic<int> Sweeps{0};
    void SweepIdle(int64_t) noexcept override { Sweeps.fetch_add(1); }
  };
#if ZRV_TEST_THREAD_SANITIZER
  GTEST_SKIP() << "the thread sanitizer reports the parent's threads in a forked child";
#endif
#if ZRV_TEST_ADDRESS_SANITIZER
  // The address sanitizer's runtime cannot start a thread in a child forked
  // while another thread lived: there the child checks the state it
  // inherited only.
  constexpr bool kChildStartsThreads = false;
#else
  constexpr bool kChildStartsThreads = true;
#endif
  TZrvIdleScheduler scheduler;
  TCounter first, second;
  ASSERT_TRUE(scheduler.Register(first));
  ASSERT_TRUE(scheduler.IsRunning());
  // The first pass forks while the thread runs. The second pass forks after unregistering the only
  // client, once the thread has ended but before anyone has joined it.
  for (const bool endBeforeFork : {false, true}) {
    SCOPED_TRACE(endBeforeFork ? "thread ended, not joined" : "thread running");
    if (endBeforeFork) {
      scheduler.Unregister(first);
      // Waits up to 2 s for the thread to stop after its last client leaves.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (scheduler.IsRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_FALSE(scheduler.IsRunning());
    }
    // fork copies only the calling thread, so the child must see no running scheduler.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(5);                         // a hang ends the child with SIGALRM
      bool ok = !scheduler.IsRunning(); // the parent's thread is not here
      // Under the address sanitizer only the ended-thread pass registers in the child. In every
      // other case the child's Register must start a new thread.
      if (ok && (kChildStartsThreads || endBeforeFork)) {
        ok = scheduler.Register(second);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (ok && second.Sweeps.load() == 0 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The child passes only if its own thread swept the client at least once within 2 s.
        ok = ok && second.Sweeps.load() > 0;
        scheduler.Unregister(second);
      }
      // _exit skips atexit handlers and static destructors in the child, and its status reaches
      // the parent's waitpid.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  scheduler.Unregister(first);
}

// Three sessions share one scheduler. Each opens its own directory database, which starts the
// single thread. Every session must reach 3 sweeps within 5 s. After all databases close, the
// thread must end and the first session's sweep count must stop growing.
TEST_F(IdleScheduler, OneThreadServesEverySessionAndEndsWithTheLast) {
  TZrvIdleScheduler scheduler;
  std::vector<std::unique_ptr<TZrvLocalSession>> sessions;
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(std::make_unique<TZrvLocalSession>(Manager, scheduler));
    sessions.back()->Initialise(40 + i);
    sessions.back()->Services().SetPrivateDirectory(Private.Path());
    const std::string path = Dir.File("db" + std::to_string(i));
    ASSERT_EQ(sessions.back()->CreateDatabase(false, path, {}, 0, false), 0);
    ASSERT_EQ(sessions.back()->OpenDatabase(path, {}), 0);
  }
  EXPECT_TRUE(scheduler.IsRunning());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto allSwept = [&] {
    for (const auto& session : sessions)
      if (session->IdleSweeps() < 3) return false;
    return true;
  };
  while (!allSwept() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(allSwept());
  for (auto& session : sessions)
    ASSERT_EQ(session->CloseDatabase(), 0);
  const int64_t swept = sessions[0]->IdleSweeps();
  while (scheduler.IsRunning() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(scheduler.IsRunning()) << "no thread while no database is open";
  EXPECT_EQ(sessions[0]->IdleSweeps(), swept) << "a closed database is not swept";
}

TEST_F(IdleScheduler, ASweepNeverWaitsForTheClient) {
  CreateAndOpen();
  CreatePeople("People");
  // The guard holds the session's critical section on this thread for the rest of the test.
  // SweepIdleLocks on another thread must return false within 5 s instead of blocking on it.
  TqvCriticalSectionGuard busy(Session.CriticalSection());
  auto sweep = std::async(std::launch::async,
                          [&] { return Session.SweepIdleLocks(TqvClock::Milliseconds()); });
  ASSERT_EQ(sweep.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(sweep.get()) << "skipped while the client holds the session";
}

// A lock file that grants everything and has a waiting session (once, or at
// every chance).
class TWaitedLock final : public IZrvTableLock {
public:
  // A fake lock that grants every request. ReleaseIfWaited acts as if another session were waiting
  // and counts each release it allows.
  TWaitedLock(std::atomic<int>& releases, bool once) : FReleases(releases), FOnce(once) {}
  void Open(const std::string&, bool) override { FOpen = true; }
  void Close() noexcept override { FOpen = false; }
  bool IsOpen() const override { return FOpen; }
  bool Acquire(TZrvLockMode, TZrvLockMode, bool) override { return true; }
  bool ReleaseIfWaited(TZrvLockMode held, TZrvLockMode needed) override {
    // No release when the needed mode is not below the held one. In once mode, no release after
    // the first one either.
    if ((FOnce && FWaited) || needed >= held) return false;
    FWaited = true;
    FReleases.fetch_add(1);
    return true;
  }
  void Release(TZrvLockMode, TZrvLockMode) override {}
  bool TryExclusive() override { return true; }
  void ReleaseExclusive() override {}
  bool HasChanged(int64_t&, int&) override { return false; }
  void SetIndexCount(int) override {}
  bool LockRecord(int32_t) override { return true; }
  void UnlockRecord() override {}
  void MoveRecordLock(int32_t, int32_t) override {}
  void AppendMove(int32_t, int32_t) override {}
  bool ReadMove(int32_t&, int32_t&) override { return false; }

private:
  std::atomic<int>& FReleases;
  bool FOnce;
  bool FOpen = false;
  bool FWaited = false;
};

TEST_F(IdleScheduler, AnIdleTableLockIsGivenBackWhenAnotherSessionWaits) {
  std::atomic<int> releases{0};
  // Only the lock is replaced. Large objects stay the real table implementation.
  Session.SetTablePartsFactory([&](TqvFileSystem& fileSystem, TZrvPageManager& manager, int no) {
    TZrvTableParts parts;
    parts.LargeObjects = std::make_unique<TZrvTableLargeObjects>(fileSystem, manager, no);
    parts.Lock = std::make_unique<TWaitedLock>(releases, true);
    return parts;
  });
  CreateAndOpen();
  const int number = CreatePeople("People");
  TZrvTable& table = *Session.Table(number);
  // The first insert into the empty table is record 1.
  ASSERT_EQ(AddPerson(Session, number, "Ada", 1), 1);
  {
    // The lock state is read under the critical section because the scheduler thread may change it
    // at any time.
    TqvCriticalSectionGuard guard(Session.CriticalSection());
    EXPECT_EQ(table.LockState(), TZrvLockMode::Write) << "the write lock is kept after the insert";
  }
  // Idle for 50 ms: the next sweeps give the lock back.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (releases.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Once mode allows exactly one release, however many sweeps run.
  ASSERT_EQ(releases.load(), 1);
  {
    TqvCriticalSectionGuard guard(Session.CriticalSection());
    EXPECT_EQ(table.LockState(), TZrvLockMode::None);
  }
  // Reading the table again takes the lock back, and the row is still there.
  EXPECT_EQ(PersonNames(Session, number), std::vector<std::string>{"Ada"}) << "taken again";
  ASSERT_EQ(Session.CloseDatabase(), 0);
}

TEST_F(IdleScheduler, ReleasesBetweenBurstsOfWorkLoseNothing) {
  std::atomic<int> releases{0};
  Session.SetTablePartsFactory([&](TqvFileSystem& fileSystem, TZrvPageManager& manager, int no) {
    TZrvTableParts parts;
    parts.LargeObjects = std::make_unique<TZrvTableLargeObjects>(fileSystem, manager, no);
    // Here every sweep that finds the table idle may release the lock.
    parts.Lock = std::make_unique<TWaitedLock>(releases, false);
    return parts;
  });
  CreateAndOpen();
  const int number = CreatePeople("People");
  // Bursts of changes and reads, each followed by a pause long enough for
  // the unlock thread to give the table lock back (which flushes it).
  std::vector<std::string> expected;
  for (int burst = 0; burst < 5; ++burst) {
    for (int i = 0; i < 20; ++i) {
      const std::string name = "p" + std::to_string(burst) + "_" + std::to_string(i);
      ASSERT_GT(AddPerson(Session, number, name, i), 0);
      expected.push_back(name);
    }
    ASSERT_EQ(PersonNames(Session, number), expected);
    // The 90 ms pause gives the sweeps time to find the table idle and release its lock between
    // bursts.
    const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(90);
    while (std::chrono::steady_clock::now() < pause)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // With five pauses, at least two releases must have happened.
  EXPECT_GE(releases.load(), 2);
  // Closing and reopening the table shows that every row written across the releases was kept.
  ASSERT_EQ(Session.CloseRelation(number), 0);
  const int again = Session.OpenTable("People", {});
  ASSERT_GT(again, 0);
  EXPECT_EQ(PersonNames(Session, again), expected);
  // The table parts count into `releases`: the session stops first.
  ASSERT_EQ(Session.CloseDatabase(), 0);
}

} // namespace
} // namespace zarvo::test
