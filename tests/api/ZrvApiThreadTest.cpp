// Sessions side by side: calls in different sessions run at the same time,
// a call that waits inside one session holds up no other session, a callback
// may call the interface again in its own session, and a session closed
// under another thread's calls answers them as invalid handles. Run these
// under the tsan preset too (CI does).
#include "tests/api/ApiColumn.h"
#include "tests/support/TestPaths.h"
#include "zarvo/zarvo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvo::test {
namespace {

// A session with its own database holding "rows" (Name String(12), Qty
// Integer), optionally encrypted with `password`.
struct TSessionFixture {
  ZrvSession Session = 0;

  // Open uses ASSERT_* inside a void member, so a failed step returns only from Open and the test
  // goes on with a fatal failure recorded; callers see this as a non-positive or unusable Session.
  void Open(const std::string& path, const char16_t* password = nullptr) {
    // A positive handle means the session was created; zero stays the "not opened" value.
    Session = ZrvCreateSession(nullptr);
    ASSERT_GT(Session, 0);
    ASSERT_EQ(ZrvCreateDatabase(Session, ZRV_DATABASE_DIRECTORY, path.c_str(), 0, 0, nullptr), 0);
    ASSERT_EQ(ZrvOpenDatabase(Session, path.c_str(), nullptr, nullptr, 0), 0);
    const ZrvColumnDescriptor columns[] = {ApiColumn("Name", ZRV_KIND_STRING, 12),
                                           ApiColumn("Qty", ZRV_KIND_INTEGER, 0)};
    ZrvTableDescription table{};
    std::strcpy(table.FileName, "rows");
    table.Level = 5;
    // The table is encrypted only when a password is given, and the same password must later be
    // supplied to open it, as the blocking-callback test does through its callback.
    table.EncryptionKind = password != nullptr ? 5 : 0;
    ZrvTableSpecLists lists{};
    lists.Columns = columns;
    lists.ColumnCount = 2;
    // The column list lives on this stack frame, so it only has to stay valid for the
    // ZrvCreateTable call.
    ASSERT_EQ(ZrvCreateTable(Session, &table, password, &lists), 0);
  }
};

// Appends `count` rows through cursor `cursor`; the number that failed.
int Append(ZrvCursor cursor, const std::string& prefix, int count) {
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + std::to_string(i);
    // Short-circuiting skips the later steps of a row once one fails, so each row adds at most one
    // to `failed`. Field 1 is Name and field 2 is Qty; Qty gets i as text, so the rows carry Qty
    // 0..count-1.
    if (ZrvInsert(cursor) != 0 || ZrvSetFieldData(cursor, 1, name.c_str()) < 0 ||
        ZrvSetFieldData(cursor, 2, std::to_string(i).c_str()) < 0 || ZrvAppend(cursor) != 0)
      ++failed;
  }
  return failed;
}

TEST(ApiThreads, SessionsOnTwoThreadsWorkSideBySide) {
  TempDir directory;
  TSessionFixture a, b;
  a.Open(directory.File("a"));
  b.Open(directory.File("b"));
  // The lambda returns "" on success and otherwise a short message naming the failed step, which
  // EXPECT_EQ then prints.
  auto work = [](ZrvSession session, const std::string& prefix) {
    const ZrvRelation relation = ZrvOpenTable(session, u"rows", nullptr, ZRV_RIGHTS_ALL, 0, 0);
    const ZrvCursor cursor = ZrvOpenCursor(relation, "rows");
    if (relation <= 0 || cursor <= 0) return std::string("open failed");
    if (Append(cursor, prefix, 300) != 0) return std::string("append failed");
    // Every row reads back in order, with this session's names only.
    std::string seen;
    int row = 0;
    // Both calls return a positive position while on a record; any value <= 0 ends the scan,
    // whether end of table or error.
    for (int32_t position = ZrvFirst(cursor); position > 0;
         position = ZrvGetRecord(cursor, ZRV_RECORD_NEXT)) {
      // Name is String(12), so 16 wide chars hold it with its terminator.
      ZrvWideChar name[16] = {};
      if (ZrvGetFieldData(cursor, 1, 0, name, 16) < 0) return std::string("read");
      const std::string wanted = prefix + std::to_string(row++);
      // The prefix and digits are ASCII, so widening each char builds the expected UTF-16 name.
      if (std::u16string(name) != std::u16string(wanted.begin(), wanted.end()))
        return "row " + std::to_string(row);
    }
    // Catches a scan that ended early on an error rather than at the 300th row.
    if (row != 300) return "rows: " + std::to_string(row);
    return std::string(ZrvCloseCursor(cursor) == 0 && ZrvCloseTable(relation) == 0 ? "" : "close");
  };
  // std::launch::async forces a new thread for each call; a deferred launch would run both
  // serially inside get().
  auto first = std::async(std::launch::async, work, a.Session, "a");
  auto second = std::async(std::launch::async, work, b.Session, "b");
  EXPECT_EQ(first.get(), "");
  EXPECT_EQ(second.get(), "");
  // The sessions are closed only after both get() calls have joined their threads.
  EXPECT_EQ(ZrvCloseSession(a.Session), 0);
  EXPECT_EQ(ZrvCloseSession(b.Session), 0);
}

// Each session's filters call its own declaration of one procedure name,
// on two threads at once.
TEST(ApiThreads, FiltersOfTwoSessionsUseTheirOwnDeclarations) {
  TempDir directory;
  TSessionFixture a, b;
  a.Open(directory.File("a"));
  b.Open(directory.File("b"));
  // Both sessions declare the same signature with different bodies; a shared declaration would
  // make the two counts below equal.
  ASSERT_EQ(ZrvDeclareProcedure(a.Session, u"Keep(q: Integer): Integer", u"Sel(q < 40)"), 1);
  ASSERT_EQ(ZrvDeclareProcedure(b.Session, u"Keep(q: Integer): Integer", u"Sel(q >= 250)"), 1);
  auto work = [](ZrvSession session, const std::string& prefix) {
    const ZrvRelation relation = ZrvOpenTable(session, u"rows", nullptr, ZRV_RIGHTS_ALL, 0, 0);
    const ZrvCursor cursor = ZrvOpenCursor(relation, "rows");
    if (relation <= 0 || cursor <= 0) return std::string("open failed");
    if (Append(cursor, prefix, 300) != 0) return std::string("append failed");
    std::string counts;
    // Twenty rounds of set, activate, scan and deactivate widen the time the two threads' filter
    // work overlaps; only the last round's count is reported.
    for (int round = 0; round < 20; ++round) {
      if (ZrvSetFilter(cursor, u"Keep(Qty) = 1", 0) != 0 || ZrvActivateFilter(cursor, 1) != 0)
        return std::string("filter refused");
      int rows = 0;
      for (int32_t position = ZrvFirst(cursor); position > 0;
           position = ZrvGetRecord(cursor, ZRV_RECORD_NEXT))
        ++rows;
      counts = std::to_string(rows);
      if (ZrvActivateFilter(cursor, 0) != 0) return std::string("filter off");
    }
    return counts + (ZrvCloseCursor(cursor) == 0 && ZrvCloseTable(relation) == 0 ? "" : " close");
  };
  auto first = std::async(std::launch::async, work, a.Session, "a");
  auto second = std::async(std::launch::async, work, b.Session, "b");
  // Qty runs 0..299: `q < 40` keeps 0..39, so 40 rows; `q >= 250` keeps 250..299, so 50 rows.
  EXPECT_EQ(first.get(), "40");
  EXPECT_EQ(second.get(), "50");
  EXPECT_EQ(ZrvCloseSession(a.Session), 0);
  EXPECT_EQ(ZrvCloseSession(b.Session), 0);
}

// The password callback of session A waits until the test lets it go; while
// A's call waits there, it holds A and only A.
struct TBlockingCallback {
  std::mutex Mutex;
  std::condition_variable Changed;
  // Entered is set by the callback and Released by the test; both are read and written only under
  // Mutex, and Changed is notified after each change.
  bool Entered = false;
  bool Released = false;
  int32_t LastErrorInside = 0;
};

int32_t BlockingPassword(ZrvSession session, const ZrvWideChar*, ZrvWideChar* password,
                         void* userData) {
  auto& state = *static_cast<TBlockingCallback*>(userData);
  // The callback calls the interface again in its own session.
  char message[256];
  // Calls back into the same session while that session's ZrvOpenTable is still in progress inside
  // this callback.
  const int32_t lastError = ZrvGetLastError(session, message, int32_t(sizeof message));
  std::unique_lock lock(state.Mutex);
  state.LastErrorInside = lastError;
  state.Entered = true;
  state.Changed.notify_all();
  // wait releases Mutex while blocked, so the test can lock it to read Entered and later set
  // Released.
  state.Changed.wait(lock, [&] { return state.Released; });
  const std::u16string answer = u"secret";
  // Writes "secret" and a terminator, seven wide chars, into the caller's buffer.
  std::copy(answer.begin(), answer.end(), password);
  password[answer.size()] = 0;
  return 0;
}

TEST(ApiThreads, ACallWaitingInOneSessionHoldsUpNoOther) {
  TempDir directory;
  TSessionFixture a, b;
  a.Open(directory.File("a"), u"secret");
  b.Open(directory.File("b"));
  TBlockingCallback state;
  ASSERT_EQ(ZrvSetPasswordCallback(a.Session, BlockingPassword, &state), 0);
  auto opening = std::async(std::launch::async, [&] {
    // The wrong password makes A's open call the password callback, which then blocks on this
    // thread.
    return ZrvOpenTable(a.Session, u"rows", u"wrong", ZRV_RIGHTS_ALL, 0, 0);
  });
  {
    std::unique_lock lock(state.Mutex);
    // The predicate covers a notify that came before this wait began; ten seconds bounds a
    // callback that is never entered.
    ASSERT_TRUE(
        state.Changed.wait_for(lock, std::chrono::seconds(10), [&] { return state.Entered; }));
  }
  // A's call is inside the callback now. B works as if A did not exist.
  auto other = std::async(std::launch::async, [&] {
    const ZrvRelation relation = ZrvOpenTable(b.Session, u"rows", nullptr, ZRV_RIGHTS_ALL, 0, 0);
    const ZrvCursor cursor = ZrvOpenCursor(relation, "rows");
    const int failed = Append(cursor, "b", 20);
    const int32_t count = ZrvGetRecordCount(cursor);
    ZrvCloseCursor(cursor);
    ZrvCloseTable(relation);
    return failed == 0 ? count : -1;
  });
  // The wait is bounded so that, if B were held up by A, the test still releases A below instead
  // of hanging.
  const bool done = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  {
    std::lock_guard lock(state.Mutex);
    // Released is set under the lock, so the callback's predicate check cannot miss it between its
    // check and its wait.
    state.Released = true;
  }
  state.Changed.notify_all();
  EXPECT_TRUE(done) << "session B waited for session A";
  // B's table starts empty, so 20 appended rows give a count of 20; -1 signals a failed append.
  EXPECT_EQ(other.get(), 20);
  const ZrvRelation relation = opening.get();
  EXPECT_GT(relation, 0) << "the callback's password opened the table";
  // The error read inside the callback is the one the wrong password raised before the callback
  // was called.
  EXPECT_EQ(state.LastErrorInside, 38) << "the wrong password, read from inside the callback";
  EXPECT_EQ(ZrvCloseTable(relation), 0);
  EXPECT_EQ(ZrvCloseSession(a.Session), 0);
  EXPECT_EQ(ZrvCloseSession(b.Session), 0);
}

TEST(ApiThreads, ASessionClosedUnderAnotherThreadsCallsAnswersThemAsInvalid) {
  TempDir directory;
  TSessionFixture a;
  a.Open(directory.File("a"));
  const ZrvRelation relation = ZrvOpenTable(a.Session, u"rows", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  const ZrvCursor cursor = ZrvOpenCursor(relation, "rows");
  ASSERT_GT(cursor, 0);
  ASSERT_EQ(Append(cursor, "r", 50), 0);
  std::atomic<bool> stop{false};
  // These flags and counters are shared between the reader thread and this one, so they are
  // atomic.
  std::atomic<int> unexpected{0}, invalid{0};
  auto reader = std::async(std::launch::async, [&] {
    while (!stop.load()) {
      const int32_t count = ZrvGetRecordCount(cursor);
      // Only two answers are allowed: 50 rows while the session lives, or the invalid-cursor error
      // after it closes.
      if (count == ZRV_ERR_INVALID_CURSOR)
        ++invalid;
      else if (count != 50)
        ++unexpected;
      const int32_t moved = ZrvFirst(cursor);
      // ZrvFirst is expected to land on position 1 of the 50 rows, or to report the cursor as
      // invalid.
      if (moved != 1 && moved != ZRV_ERR_INVALID_CURSOR) ++unexpected;
    }
  });
  // Gives the reader time to run against the live session before it is closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ZrvCloseSession(a.Session), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls until the reader has seen at least one invalid answer, for at most ten seconds.
  while (invalid.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  // get() joins the reader and rethrows anything it threw.
  reader.get();
  EXPECT_GT(invalid.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
}

} // namespace
} // namespace zarvo::test
