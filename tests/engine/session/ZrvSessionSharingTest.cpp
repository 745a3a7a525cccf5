// Several sessions on one database: two in this process and one in a child
// process. A table that one of them has open can be neither deleted nor
// renamed by another; once it is closed, it can. Any number of writers and
// readers share a table; an exclusive open excludes everyone.
#include "engine/session/ZrvIdleScheduler.h"
#include "tests/engine/session/SessionTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarvo::test {
namespace {

using SessionSharing = SessionTest;

TEST_F(SessionSharing, TwoSessionsOfOneProcessShareTablesButNotTheirDeletion) {
  CreateAndOpen();
  ASSERT_EQ(Session.CreateTable("People", {}, PeopleSpec()), 0);
  TZrvLocalSession other(Manager);
  other.Initialise(2);
  ASSERT_EQ(other.OpenDatabase(DatabasePath(), {}), 0);

  const int mine = Session.OpenTable("People", {});
  const int theirs = other.OpenTable("people", {}, false, 0);
  ASSERT_GT(mine, 0);
  ASSERT_GT(theirs, 0) << other.Services().LastErrorMessage();
  ASSERT_EQ(AddPerson(Session, mine, "Ada", 36), 1);

  EXPECT_EQ(Session.DeleteTable("People", {}), -103);
  EXPECT_EQ(Session.Services().LastErrorMessage(),
            "Table \"People\" is still in use by this or another another application");
  EXPECT_EQ(Session.RenameTable("People", "Folks", {}), -103);
  EXPECT_TRUE(Exists(DatabaseFile("People.dat")));
  EXPECT_TRUE(Exists(DatabaseFile("People.mmo")));
  EXPECT_FALSE(Exists(DatabaseFile("Folks.dat")));

  ASSERT_EQ(other.CloseRelation(theirs), 0);
  ASSERT_EQ(Session.RenameTable("People", "Folks", {}), 0) << Session.Services().LastErrorMessage();
  ASSERT_EQ(Session.DeleteTable("Folks", {}), 0) << Session.Services().LastErrorMessage();
  EXPECT_FALSE(Exists(DatabaseFile("Folks.dat")));
  EXPECT_EQ(other.TableNames(), std::vector<std::string>{});
}

TEST_F(SessionSharing, ATableOpenInAnotherProcessIsNeitherDeletedNorRenamed) {
  CreateAndOpen();
  ASSERT_EQ(Session.CreateTable("People", {}, PeopleSpec()), 0);
  // No thread of this process runs while the child starts: the idle
  // scheduler's thread ends by itself once it has no session left (a fork
  // during one of its sweeps would leave its mutex locked in the child).
  ASSERT_EQ(Session.CloseDatabase(), 0);
  for (int wait = 0; wait < 2000 && TZrvIdleScheduler::Instance().IsRunning(); ++wait)
    usleep(1000);
  ASSERT_FALSE(TZrvIdleScheduler::Instance().IsRunning());
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's own session holds the table open until told to stop.
    int result = 1;
    {
      TZrvPageManager manager;
      TZrvLocalSession session(manager);
      session.Initialise(1);
      if (session.OpenDatabase(DatabasePath(), {}) == 0 && session.OpenTable("People", {}) > 0)
        result = 0;
      char byte = char(result);
      if (write(ready[1], &byte, 1) != 1) result = 2;
      if (read(done[0], &byte, 1) != 1) result = 3;
      session.Release();
    }
    _exit(result);
  }
  char byte = 1;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 0) << "the child could not open the table";

  ASSERT_EQ(Session.OpenDatabase(DatabasePath(), {}), 0);
  EXPECT_EQ(Session.DeleteTable("People", {}), -103);
  EXPECT_EQ(Session.RenameTable("People", "Folks", {}), -103);
  EXPECT_TRUE(Exists(DatabaseFile("People.dat")));
  const int shared = Session.OpenTable("People", {});
  EXPECT_GT(shared, 0) << "a second writer shares the table with the child";
  Session.CloseRelation(shared);

  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]})
    close(fd);

  EXPECT_EQ(Session.RenameTable("People", "Folks", {}), 0) << Session.Services().LastErrorMessage();
  EXPECT_EQ(Session.DeleteTable("Folks", {}), 0) << Session.Services().LastErrorMessage();
}

TEST_F(SessionSharing, WritersAndReadersShareATableButNotItsExclusiveUse) {
  CreateAndOpen();
  ASSERT_EQ(Session.CreateTable("People", {}, PeopleSpec()), 0);
  TZrvLocalSession other(Manager);
  other.Initialise(2);
  ASSERT_EQ(other.OpenDatabase(DatabasePath(), {}), 0);

  // Two writers share the table through its lock file, and each reads what
  // the other wrote; a reader comes in beside them.
  const int writer = Session.OpenTable("People", {});
  ASSERT_GT(writer, 0);
  ASSERT_EQ(AddPerson(Session, writer, "Ada", 36), 1);
  const int second = other.OpenTable("People", {});
  ASSERT_GT(second, 0) << other.Services().LastErrorMessage();
  EXPECT_EQ(AddPerson(other, second, "Bob", 1), 2);
  EXPECT_EQ(PersonNames(Session, writer), (std::vector<std::string>{"Ada", "Bob"}));
  ASSERT_EQ(other.CloseRelation(second), 0);
  const int reader = other.OpenTable("People", {}, false, 0);
  ASSERT_GT(reader, 0) << other.Services().LastErrorMessage();
  EXPECT_LT(AddPerson(other, reader, "Cy", 1), 0) << "the reader cannot write";

  // Exclusive use is refused while anyone has the table open, and refuses
  // everyone while it is held.
  ASSERT_EQ(other.CloseRelation(reader), 0);
  EXPECT_EQ(
      other.OpenTable("People", {}, false, TZrvLocalSession::kDefaultRights | kZrvRightExclusive),
      -kZrvErrSharingViolation);
  ASSERT_EQ(Session.CloseRelation(writer), 0);
  const int exclusive =
      other.OpenTable("People", {}, false, TZrvLocalSession::kDefaultRights | kZrvRightExclusive);
  ASSERT_GT(exclusive, 0) << other.Services().LastErrorMessage();
  EXPECT_EQ(Session.OpenTable("People", {}, false, 0), -kZrvErrSharingViolation);
  EXPECT_EQ(Session.OpenTable("People", {}), -kZrvErrSharingViolation);
  ASSERT_EQ(other.CloseRelation(exclusive), 0);

  // Once exclusive use has ended, the table is shared again.
  const int next = Session.OpenTable("People", {});
  ASSERT_GT(next, 0) << Session.Services().LastErrorMessage();
  EXPECT_EQ(AddPerson(Session, next, "Cy", 2), 3);
}

TEST_F(SessionSharing, ASecondSessionOnAManagedDatabaseReadsWhatTheFirstWrites) {
  CreateAndOpen(true);
  const int people = CreatePeople("People");
  ASSERT_EQ(AddPerson(Session, people, "Ada", 36), 1);
  ASSERT_EQ(Session.Relation(people)->Flush(false), 0);
  // The second session opens the catalogue and its tables beside the first;
  // both write, through the tables' lock files.
  TZrvLocalSession other(Manager);
  other.Initialise(2);
  ASSERT_EQ(other.OpenDatabase(DatabasePath(), {}), 0) << other.Services().LastErrorMessage();
  EXPECT_TRUE(other.IsManaged());
  const int theirs = other.RelationByName("People");
  ASSERT_GT(theirs, 0);
  EXPECT_EQ(PersonNames(other, theirs), std::vector<std::string>{"Ada"});
  EXPECT_EQ(AddPerson(other, theirs, "Bob", 1), 2);
  EXPECT_EQ(AddPerson(Session, people, "Cy", 2), 3);
  EXPECT_EQ(PersonNames(other, theirs), (std::vector<std::string>{"Ada", "Bob", "Cy"}));
}

} // namespace
} // namespace zarvo::test
