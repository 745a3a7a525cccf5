// The local session on directory databases: opening and creating databases,
// the table list, opening by name, rename and delete with companion files,
// errors through the services and the log, managed databases, relation
// numbers, the password callback and temporary tables.
#include "engine/session/ZrvLocalSession.h"

#include "engine/ZrvTable.h"
#include "tests/engine/session/SessionTestSupport.h"
#include "util/qvOSFileSystem.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace zarvo::test {
namespace {

// Reads the whole file as bytes; binary mode keeps the CRLF line ends that the log comparison
// expects.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file's content with the bytes, unchanged.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

using LocalSessionTest = SessionTest;

TEST_F(LocalSessionTest, DatabaseLocationsAreToldApart) {
  // Creating inner makes the missing directories on the way, so DatabasePath() exists as a plain
  // directory for the opens below.
  ASSERT_EQ(Session.CreateDatabase(false, DatabasePath() + "/inner", {}, 0, false), 0)
      << "the directory chain is made";
  WriteFile(DatabaseFile("readme.txt"), "not a table");
  // single.zrvd starts with four fixed bytes, and with them it is answered with -117 below rather
  // than with the -37 of readme.txt.
  WriteFile(DatabaseFile("single.zrvd"), std::string("\x81\x75\xE4\x39", 4) + "rest");

  // A directory without control file gets one.
  ASSERT_EQ(Session.OpenDatabase(DatabasePath(), {}), 0);
  // Opening the plain directory has written this control file into it.
  EXPECT_EQ(ReadFile(DatabaseFile("db.zrvd")),
            "ZarvoDB database control file for directory-based database");
  EXPECT_EQ(Session.CreateDatabase(false, Dir.File("other"), {}, 0, false), -135)
      << "a session with an open database creates none";
  EXPECT_EQ(Session.Services().LastErrorMessage(),
            "Session must not be open to create a new database.");

  // A file that is not a database is refused, and so is an empty location:
  // neither is taken for a directory to write a control file into.
  struct TCase {
    std::string Location;
    int16_t Status;
    const char* Message;
  } cases[] = {
      {DatabaseFile("nothing"), -37, "File not found or access denied: \"%s\""},
      {DatabaseFile("readme.txt"), -37, "File not found or access denied: \"%s\""},
      {"", -37, "File not found or access denied: \"%s\""},
      {DatabaseFile("single.zrvd"), -117, "The feature is not supported by tables of this level"},
  };
  // Every refused location leaves the session closed, and the recorded message is ZrvFormatMessage
  // of the positive code with the location filled in.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Location);
    EXPECT_EQ(Session.OpenDatabase(c.Location, {}), c.Status);
    EXPECT_FALSE(Session.IsOpen());
    EXPECT_EQ(Session.Services().LastErrorMessage(), ZrvFormatMessage(-c.Status, c.Location));
  }
  // Creating over an existing file that is not a directory fails with the session's own
  // kResultCannotCreate.
  EXPECT_EQ(Session.CreateDatabase(false, DatabaseFile("readme.txt"), {}, 0, false),
            TZrvLocalSession::kResultCannotCreate);
  EXPECT_EQ(Session.CreateDatabase(true, Dir.File("one"), {}, 0, false), -117)
      << "single-file databases arrive with the container";
}

TEST_F(LocalSessionTest, TablesAreListedOpenedByNameRenamedAndDeleted) {
  CreateAndOpen();
  const int people = CreatePeople("People");
  ASSERT_EQ(Session.CreateTable("Cars", {}, PeopleSpec(3)), 0);
  EXPECT_EQ(Session.CreateTable("cars", {}, PeopleSpec(3)), -72) << "names ignore case";
  // Listed sorted by name, not in the order of creation.
  EXPECT_EQ(Session.TableNames(), (std::vector<std::string>{"Cars", "People"}));

  ASSERT_EQ(AddPerson(Session, people, "Ada", 36), 1);
  TZrvTable& table = *Session.Table(people);
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  ASSERT_EQ(table.InitRecord(row.data()), 0);
  table.PutString(row.data(), 2, "Bob");
  // The memo goes to field 4, which puts a companion People.mmo beside People.dat; the rename and
  // delete below move and remove both files.
  ASSERT_EQ(table.WriteMemo(row.data(), 4, "a note"), 0);
  ASSERT_EQ(table.InsertRecord(row.data(), nullptr), 2);

  // Opened by any case of its name, and only once.
  ASSERT_EQ(Session.CloseRelation(people), 0);
  const int again = Session.OpenTable("PEOPLE", {});
  ASSERT_GT(again, 0);
  // A second open under another case of the same name is refused with -35.
  EXPECT_EQ(Session.OpenTable("people", {}), -35);
  EXPECT_EQ(Session.Services().LastErrorMessage(), "A table named \"People\" is already open");
  // RelationByName accepts the name with the .dat extension, but not with another extension.
  EXPECT_EQ(Session.RelationByName("people.dat"), again);
  EXPECT_EQ(Session.RelationByName("people.rel"), 0);

  // Renamed while open: the files move and the table is open again.
  EXPECT_EQ(Session.RenameTable("people", "Cars", {}), -72) << "the target exists";
  ASSERT_EQ(Session.RenameTable("people", "Persons", {}), 0)
      << Session.Services().LastErrorMessage();
  EXPECT_FALSE(Exists(DatabaseFile("People.dat")));
  EXPECT_FALSE(Exists(DatabaseFile("People.mmo")));
  EXPECT_TRUE(Exists(DatabaseFile("Persons.dat")));
  EXPECT_TRUE(Exists(DatabaseFile("Persons.mmo")));
  const int persons = Session.RelationByName("persons");
  ASSERT_GT(persons, 0);
  EXPECT_EQ(PersonNames(Session, persons), (std::vector<std::string>{"Ada", "Bob"}));
  std::string note;
  ASSERT_EQ(Session.Relation(persons)->ReadRecord(2, row.data()), 0);
  int64_t address = 0;
  // Field 4 holds the memo's address, which ReadMemo takes to fetch the note from the renamed memo
  // file.
  Session.Relation(persons)->GetInteger(row.data(), 4, address);
  ASSERT_EQ(Session.Relation(persons)->ReadMemo(4, int32_t(address), note, 0, -1), 0);
  EXPECT_EQ(note, "a note");

  // Deleted with every file; the others stay.
  ASSERT_EQ(Session.DeleteTable("PERSONS", {}), 0) << Session.Services().LastErrorMessage();
  EXPECT_EQ(Session.RelationByName("Persons"), 0);
  EXPECT_FALSE(Exists(DatabaseFile("Persons.dat")));
  EXPECT_FALSE(Exists(DatabaseFile("Persons.mmo")));
  EXPECT_EQ(Session.TableNames(), (std::vector<std::string>{"Cars"}));
  // A table without files gives -37; a new name with a path part in it is refused as an
  // identifier.
  EXPECT_EQ(Session.DeleteTable("Ghost", {}), -37);
  EXPECT_EQ(Session.RenameTable("Cars", "../Cars", {}), -kZrvErrInvalidIdentifier);
}

TEST_F(LocalSessionTest, ErrorsAreRecordedAndLoggedWithTheirLineLayout) {
  CreateAndOpen();
  TZrvServices& services = Session.Services();
  // The fixed clock makes the time stamp of every log line predictable.
  services.Log().SetClock([] { return TZrvLogTime{2024, 1, 5, 9, 7, 3}; });
  // At log level 2, entries of levels 1 and 2 are written, as the expected file shows; the level 3
  // entry below is not.
  ASSERT_EQ(services.SetLogLevel(2), 0);
  const std::string missing = DatabaseFile("Missing.dat");
  EXPECT_EQ(Session.OpenTable("Missing", {}), -37);
  EXPECT_EQ(services.LastErrorCode(), -37);
  EXPECT_EQ(services.LastErrorMessage(), "File not found or access denied: \"" + missing + "\"");
  // kZrvErrRecordNotFound is recorded as -19 but leaves no line in the log.
  services.RecordError(kZrvErrRecordNotFound, std::string_view());
  EXPECT_EQ(services.LastErrorCode(), -19) << "recorded, but not logged";
  services.RecordError(kZrvErrAlreadyRecorded, std::string_view("ignored"));
  EXPECT_EQ(services.LastErrorCode(), -19) << "9999 leaves the recorded error";
  // WriteLog reports true even for an entry that it skips because of its level.
  EXPECT_TRUE(services.WriteLog(3, "Test", "above the level: not written"));
  const std::string path = services.Log().Path();
  // The log file lies in the private directory and is named from the connection id and a two-digit
  // suffix.
  EXPECT_EQ(path, Private.Path() + "/ZrvLog" + std::to_string(services.ConnectionId()) + "_01.txt");
  // Level 0 closes the log, which writes the closing line before the file is read.
  ASSERT_EQ(services.SetLogLevel(0), 0);

  // Each line holds the time stamp, the level, the source padded to a fixed width and the message,
  // ended by CRLF; error lines carry the positive code.
  EXPECT_EQ(ReadFile(path),
            "05.01.2024 09:07:03  1 Services             ZarvoDB log file opened\r\n"
            "05.01.2024 09:07:03  2 Services             Error 37: File not found or access "
            "denied: \"" +
                missing +
                "\"\r\n"
                "05.01.2024 09:07:03  1 Services             ZarvoDB log file closed\r\n");
}

TEST_F(LocalSessionTest, ManagedDatabaseKeepsItsCatalogueInStep) {
  // A managed database with a password and protection kind 6, which every table created in it
  // takes over.
  CreateAndOpen(true, u"db-secret", 6);
  ASSERT_TRUE(Session.IsManaged());
  // The two catalogue tables take relation numbers 1 and 2 and are left out of TableNames.
  EXPECT_EQ(Session.Relation(1)->GetTableName(), "sys_UserTables");
  EXPECT_EQ(Session.Relation(2)->GetTableName(), "sys_UserColumns");
  EXPECT_EQ(Session.TableNames(), std::vector<std::string>{});

  // A new table takes the database's password and encryption.
  const int people = CreatePeople("People");
  EXPECT_EQ(Session.Table(people)->DataFile().ProtectionKind(), 6);
  ASSERT_EQ(AddPerson(Session, people, "Ada", 36), 1);
  EXPECT_EQ(Session.TableNames(), std::vector<std::string>{"People"});

  // A catalogue entry that points out of the database is not followed.
  std::filesystem::copy_file(DatabaseFile("People.dat"), Dir.File("Outside.dat"));
  // A catalogue row is written straight into sys_UserTables: field 1 holds the table name and
  // field 2 a file path leading out of the database directory.
  TZrvRelation& catalogue = *Session.Relation(1);
  std::vector<uint8_t> entry(size_t(catalogue.GetRecordSize()));
  ASSERT_EQ(catalogue.InitRecord(entry.data()), 0);
  catalogue.PutWideString(entry.data(), 1, u"Outside");
  catalogue.PutWideString(entry.data(), 2, u"../Outside.dat");
  ASSERT_GT(catalogue.InsertRecord(entry.data(), nullptr), 0);

  // Reopening the database opens every table of the catalogue, but none
  // outside the database.
  ASSERT_EQ(Session.CloseDatabase(), 0);
  // A wrong password leaves the database closed.
  EXPECT_EQ(Session.OpenDatabase(DatabasePath(), u"wrong"), -kZrvErrCredentials);
  EXPECT_FALSE(Session.IsOpen());
  ASSERT_EQ(Session.OpenDatabase(DatabasePath(), u"db-secret"), 0);
  ASSERT_TRUE(Session.IsManaged());
  ASSERT_GT(Session.RelationByName("People"), 2);
  EXPECT_EQ(PersonNames(Session, Session.RelationByName("People")),
            std::vector<std::string>{"Ada"});
  // Outside stays closed with an invalid file name recorded, yet the catalogue still lists it.
  EXPECT_EQ(Session.RelationByName("Outside"), 0);
  EXPECT_EQ(Session.Services().LastErrorCode(), -kZrvErrInvalidFileName);
  EXPECT_EQ(Session.TableNames(), (std::vector<std::string>{"Outside", "People"}));
  TZrvRelation& listed = *Session.Relation(1);
  // The Outside entry, inserted last, is the last catalogue record and is deleted again here.
  ASSERT_EQ(listed.DeleteRecord(nullptr, listed.GetRecordCount()), 0);

  // The rename also updates the catalogue entry, so the reopened database finds Persons.
  ASSERT_EQ(Session.RenameTable("People", "Persons", {}), 0)
      << Session.Services().LastErrorMessage();
  EXPECT_EQ(Session.TableNames(), std::vector<std::string>{"Persons"});
  ASSERT_EQ(Session.CloseDatabase(), 0);
  ASSERT_EQ(Session.OpenDatabase(DatabasePath(), u"db-secret"), 0);
  const int persons = Session.RelationByName("Persons");
  EXPECT_GT(persons, 2) << "the renamed entry opens";

  // Removing a table takes it out of the catalogue and closes it; its files
  // stay until it is deleted.
  ASSERT_EQ(Session.RemoveTable(persons), 0);
  EXPECT_EQ(Session.RelationByName("Persons"), 0);
  EXPECT_EQ(Session.TableNames(), std::vector<std::string>{});
  EXPECT_TRUE(Exists(DatabaseFile("Persons.dat")));
  ASSERT_EQ(Session.DeleteTable("Persons", {}), 0) << Session.Services().LastErrorMessage();
  EXPECT_FALSE(Exists(DatabaseFile("Persons.dat")));
  // TableNames(true) also lists the catalogue tables.
  EXPECT_EQ(Session.TableNames(true),
            (std::vector<std::string>{"sys_UserColumns", "sys_UserTables"}));
}

TEST_F(LocalSessionTest, RelationNumbersRunFrom1To254) {
  CreateAndOpen();
  TZrvTableSpec spec;
  spec.Level = 3;
  spec.Columns = {{u"A", TZrvColumnKind::Integer, u"", u"", 0, 0}};
  // Tables t0 to t254 are created, one more than there are relation numbers; t0 to t253 are opened
  // as relations 1 to 254.
  for (int i = 0; i <= TZrvLocalSession::kMaxRelation; ++i)
    ASSERT_EQ(Session.CreateTable("t" + std::to_string(i), {}, spec), 0);
  for (int i = 0; i < TZrvLocalSession::kMaxRelation; ++i) {
    ASSERT_EQ(Session.OpenTable("t" + std::to_string(i), {}), i + 1);
    // A user on each relation keeps it from being closed to make room for another open.
    Session.AddUser(i + 1); // a cursor of the handle interface, say
  }
  EXPECT_EQ(Session.FirstFreeRelationNumber(), 0);
  EXPECT_EQ(Session.HighestRelationNumber(), 254);
  EXPECT_EQ(Session.OpenTable("t254", {}), -94) << "every relation is in use";
  EXPECT_EQ(Session.Services().LastErrorMessage(), "Cannot open more than 255 tables per session");

  // A relation no longer in use makes way.
  Session.RemoveUser(7);
  // With every number taken, the open closes t6, which held relation 7 and has no user left, and
  // reuses its number, so the count stays at 254.
  EXPECT_EQ(Session.OpenTable("t254", {}), 7);
  EXPECT_EQ(Session.RelationByName("t6"), 0);
  EXPECT_EQ(Session.RelationCount(), 254);
  // Numbers outside 1 to 254 give no relation.
  EXPECT_EQ(Session.Relation(0), nullptr);
  EXPECT_EQ(Session.Relation(255), nullptr);
}

TEST_F(LocalSessionTest, PasswordCallbackIsAskedABoundedNumberOfTimes) {
  CreateAndOpen();
  TZrvTableSpec spec = PeopleSpec();
  // Vault is protected, so an open without the right password turns to the callback.
  spec.ProtectionKind = 2;
  ASSERT_EQ(Session.CreateTable("Vault", u"secret", spec), 0);

  struct TCase {
    const char* Name;
    int RightOnCall;  // 0: never
    int GiveUpOnCall; // 0: never
    int ExpectedCalls;
    bool Opens;
  } cases[] = {
      {"keeps answering wrongly", 0, 0, TZrvLocalSession::kPasswordTries, false},
      {"right on the third call", 3, 0, 3, true},
      {"gives up at once", 0, 1, 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int calls = 0;
    // Each case installs a fresh callback, and calls counts its invocations through the reference
    // capture.
    Session.Services().SetPasswordCallback(
        [&](int sessionNo, std::u16string_view table, char16_t* buffer) {
          ++calls;
          EXPECT_EQ(sessionNo, 1);
          EXPECT_EQ(table, u"Vault");
          // The buffer is filled with a fixed value before every call and ends in a 0 terminator,
          // so the callback must write and terminate its answer itself.
          EXPECT_EQ(buffer[0], char16_t(0x5858));
          EXPECT_EQ(buffer[TZrvServices::kPasswordBufferChars - 1], 0);
          // Returning 1 gives up; returning 0 offers the buffer's text as the password.
          if (calls == c.GiveUpOnCall) return 1;
          const std::u16string answer = calls == c.RightOnCall ? u"secret" : u"guess";
          std::copy(answer.begin(), answer.end(), buffer);
          buffer[answer.size()] = 0;
          return 0;
        });
    // The given password is wrong, so the session asks the callback, kPasswordTries times when it
    // never gets the right answer.
    const int result = Session.OpenTableWithFallback("Vault", u"wrong");
    EXPECT_EQ(calls, c.ExpectedCalls);
    if (c.Opens) {
      EXPECT_GT(result, 0);
      EXPECT_EQ(Session.OpenTableWithFallback("Vault", {}), result) << "an open table is answered";
      Session.CloseRelation(result);
    } else {
      EXPECT_EQ(result, -kZrvErrCredentials);
    }
  }
}

TEST_F(LocalSessionTest, TemporaryTablesLiveInThePrivateDirectoryUntilClosed) {
  CreateAndOpen();
  const int number = Session.CreateTempTable("sort", PeopleSpec());
  ASSERT_GT(number, 0) << Session.Services().LastErrorMessage();
  EXPECT_TRUE(Session.IsTemporary(number));
  const std::string path = Session.Table(number)->GetFileName();
  // The name starts with the private directory and sort_, followed by eight characters and a
  // four-character extension.
  EXPECT_EQ(path.rfind(Private.Path() + "/sort_", 0), 0u) << path;
  EXPECT_EQ(path.size(), Private.Path().size() + 1 + 5 + 8 + 4);
  EXPECT_EQ(AddPerson(Session, number, "temp", 1), 1);
  EXPECT_TRUE(Exists(path));
  ASSERT_EQ(Session.CloseRelation(number), 0);
  // Closing deletes the data file and the .mmo companion named from the same stem.
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(path.substr(0, path.size() - 4) + ".mmo"));

  // A directory that takes no file ends the name search after a bounded
  // number of attempts.
  Session.Services().SetPrivateDirectory(Dir.File("missing/dir"));
  // Every name tried in a directory that takes no file fails, so the call returns a negative
  // status and no relation stays open.
  EXPECT_LT(Session.CreateTempTable("sort", PeopleSpec()), 0);
  EXPECT_EQ(Session.RelationCount(), 0);
}

TEST_F(LocalSessionTest, SessionFlagsShapeTheRightsOfUserOpens) {
  CreateAndOpen();
  ASSERT_EQ(Session.CreateTable("People", {}, PeopleSpec()), 0);
  // The flags shape only opens made after they are set: read-only takes the write rights away and
  // no-lock-file adds its own right, so the insert gets -160.
  Session.SetOpenFlags(TZrvLocalSession::kOpenReadOnly | TZrvLocalSession::kOpenNoLockFile);
  const int number = Session.OpenTable("People", {});
  ASSERT_GT(number, 0);
  EXPECT_EQ(Session.Relation(number)->Rights() & kZrvRightsWrite, 0);
  EXPECT_NE(Session.Relation(number)->Rights() & kZrvRightNoLockFile, 0);
  std::vector<uint8_t> row(size_t(Session.Relation(number)->GetRecordSize()));
  EXPECT_EQ(Session.Relation(number)->InsertRecord(row.data(), nullptr), -160);
  ASSERT_EQ(Session.CloseRelation(number), 0);

  // The flags are replaced, not added to: the exclusive open no longer carries the no-lock-file
  // right.
  Session.SetOpenFlags(TZrvLocalSession::kOpenExclusive);
  const int exclusive = Session.OpenTable("People", {});
  ASSERT_GT(exclusive, 0);
  EXPECT_TRUE(Session.Relation(exclusive)->IsExclusive());
  EXPECT_EQ(Session.Relation(exclusive)->Rights() & kZrvRightNoLockFile, 0);
}

TEST_F(LocalSessionTest, ClosingTheDatabaseReleasesRelationsAndFileSystems) {
  CreateAndOpen();
  CreatePeople("People");
  // While the database is open, its file system is registered with the manager; closing
  // unregisters it and the plain file system, and leaves no storage behind.
  TqvFileSystem* database = Session.Services().DatabaseFileSystem();
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(Manager.IsRegistered(*database));
  EXPECT_TRUE(Session.IsSwept());
  ASSERT_EQ(Session.CloseDatabase(), 0);
  EXPECT_FALSE(Session.IsOpen());
  EXPECT_FALSE(Session.IsSwept());
  EXPECT_EQ(Session.RelationCount(), 0);
  EXPECT_EQ(Session.Services().DatabaseFileSystem(), nullptr);
  EXPECT_FALSE(Manager.IsRegistered(Session.Services().PlainFileSystem()));
  EXPECT_EQ(Manager.StorageCount(), 0);
}

// A lock file entry that grants everything but write access to the table
// "Refusing".
class TRefusingLock final : public IZrvTableLock {
public:
  // Refuses write locks only for tables whose name contains Refusing; every other request
  // succeeds, and the rest of the interface does nothing.
  void Open(const std::string& name, bool) override {
    FOpen = true;
    FRefuse = name.find("Refusing") != std::string::npos;
  }
  void Close() noexcept override { FOpen = false; }
  bool IsOpen() const override { return FOpen; }
  bool Acquire(TZrvLockMode, TZrvLockMode wanted, bool) override {
    return !(FRefuse && wanted == TZrvLockMode::Write);
  }
  bool ReleaseIfWaited(TZrvLockMode, TZrvLockMode) override { return false; }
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
  bool FOpen = false;
  bool FRefuse = false;
};

TEST_F(LocalSessionTest, LockingSeveralRelationsTakesAllOrNone) {
  // The factory is set before the database opens, so every table opened afterwards locks through a
  // TRefusingLock.
  Session.SetTablePartsFactory([](TqvFileSystem&, TZrvPageManager&, int) {
    TZrvTableParts parts;
    parts.Lock = std::make_unique<TRefusingLock>();
    return parts;
  });
  CreateAndOpen();
  TZrvTableSpec spec;
  spec.Columns = {{u"A", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable}};
  int numbers[3] = {};
  const char* names[3] = {"First", "Second", "Refusing"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Session.CreateTable(names[i], {}, spec), 0);
    numbers[i] = Session.OpenTable(names[i], {});
    ASSERT_GT(numbers[i], 0);
  }
  // The third refuses: the first two are given back.
  const int all[] = {numbers[0], 0, numbers[1], numbers[2], -1};
  EXPECT_EQ(Session.LockRelations(all, true), -kZrvErrTableLocked);
  for (const int number : numbers)
    EXPECT_EQ(Session.Relation(number)->GetWriteLockDepth(), 0);
  // 77 is not an open relation: the call gives -58, and the lock already taken on the first
  // relation is released again.
  const int missing[] = {numbers[0], 77, -1};
  EXPECT_EQ(Session.LockRelations(missing, true), -58) << "a number that is not open";
  EXPECT_EQ(Session.Relation(numbers[0])->GetWriteLockDepth(), 0);

  // The bitset form selects relations by bit number, here the first two, and both take a write
  // lock.
  std::bitset<256> set;
  set.set(size_t(numbers[0])).set(size_t(numbers[1]));
  ASSERT_EQ(Session.LockRelations(set, true), 0);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Session.Relation(numbers[i])->GetWriteLockDepth(), 1);
  Session.UnlockRelations(set, true);
  // Refusing grants read locks; numbers[0], after the -1, is never locked.
  const int listed[] = {numbers[2], -1, numbers[0]};
  ASSERT_EQ(Session.LockRelations(listed, false), 0) << "the list ends at the negative number";
  EXPECT_EQ(Session.Relation(numbers[2])->GetReadLockDepth(), 1);
  EXPECT_EQ(Session.Relation(numbers[0])->GetReadLockDepth(), 0);
  Session.UnlockRelations(listed, false);
  for (const int number : numbers) {
    EXPECT_EQ(Session.Relation(number)->GetReadLockDepth(), 0);
    EXPECT_EQ(Session.Relation(number)->GetWriteLockDepth(), 0);
  }
}

TEST_F(LocalSessionTest, TableNamesOutsideTheDatabaseAreRefused) {
  // Without a database as with one: a table name never names a file
  // elsewhere, so nothing is created, opened, renamed or deleted there.
  const std::string path = Dir.File("loose.dat");
  EXPECT_EQ(Session.CreateTable(path, {}, PeopleSpec()), -kZrvErrInvalidIdentifier);
  CreateAndOpen();
  ASSERT_EQ(Session.CreateTable("People", {}, PeopleSpec()), 0);
  // Absolute paths, parent references, either kind of slash, .. and control characters are all
  // refused by every call that takes a table name.
  for (const std::string& name : {path, std::string("../loose"), std::string("sub/x"),
                                  std::string("a\\b"), std::string(".."), std::string("tab\tx")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Session.CreateTable(name, {}, PeopleSpec()), -kZrvErrInvalidIdentifier);
    EXPECT_EQ(Session.Services().LastErrorCode(), -kZrvErrInvalidIdentifier);
    EXPECT_EQ(Session.OpenTable(name, {}), -kZrvErrInvalidIdentifier);
    EXPECT_EQ(Session.OpenTableWithFallback(name, {}), -kZrvErrInvalidIdentifier);
    EXPECT_EQ(Session.DeleteTable(name, {}), -kZrvErrInvalidIdentifier);
    EXPECT_EQ(Session.RenameTable("People", name, {}), -kZrvErrInvalidIdentifier);
  }
  // Nothing was written at the outside path, and People is untouched.
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(DatabaseFile("People.dat")));
}

} // namespace
} // namespace zarvo::test
