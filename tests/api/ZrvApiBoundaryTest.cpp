// The C interface against hostile names and files: table names that point
// out of the database, locations that are no database, a FIFO named like a
// table, damaged and missing companion files. Nothing may be written outside
// the database folder, nothing may hang, and each refusal carries the error
// that names the real cause.
#include "engine/ZrvErrors.h"
#include "tests/api/ApiColumn.h"
#include "tests/support/TestPaths.h"
#include "zarvo/zarvo.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zarvo::test {
namespace {

// Collects every path below `folder`, descending into subfolders, so that comparing a snapshot
// taken before with one taken after shows any file the engine created, moved or removed anywhere
// in the tree.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.insert(entry.path().string());
  return names;
}

// A session on the directory database "<temp>/db" holding the table
// "items" (Id AutoInc, Name String(12), Text Memo) with the index "ByName".
class ApiBoundary : public ::testing::Test {
protected:
  // Each step needs the one before it: a session, then a directory database created and opened,
  // then the table, then a relation to add the index. A failed ASSERT ends SetUp early.
  void SetUp() override {
    Session = ZrvCreateSession(nullptr);
    ASSERT_GT(Session, 0);
    ASSERT_EQ(ZrvCreateDatabase(Session, ZRV_DATABASE_DIRECTORY, Database.c_str(), 0, 0, nullptr),
              0);
    ASSERT_EQ(ZrvOpenDatabase(Session, Database.c_str(), nullptr, nullptr, 0), 0);
    ASSERT_EQ(Create("items"), 0);
    const ZrvRelation relation = ZrvOpenTable(Session, u"items", nullptr, ZRV_RIGHTS_ALL, 0, 0);
    ASSERT_GT(relation, 0);
    ASSERT_EQ(ZrvCreateIndex(relation, "ByName", "Name", nullptr, 0, nullptr, nullptr), 0);
    ASSERT_EQ(ZrvCloseTable(relation), 0);
  }
  // Tests that open further sessions close those themselves; only the fixture's session is closed
  // here.
  void TearDown() override { EXPECT_EQ(ZrvCloseSession(Session), 0); }

  // Builds the three-column level-5 table under `name` and returns the engine's code unchanged.
  // `table` is value-initialised and strncpy copies at most size-1 bytes, so an over-long name is
  // cut off but still ends in a zero byte.
  int32_t Create(const char* name) {
    const ZrvColumnDescriptor columns[] = {ApiColumn("Id", ZRV_KIND_AUTOINC, 1),
                                           ApiColumn("Name", ZRV_KIND_STRING, 12),
                                           ApiColumn("Text", ZRV_KIND_MEMO, 0)};
    ZrvTableDescription table{};
    std::strncpy(table.FileName, name, sizeof table.FileName - 1);
    table.Level = 5;
    ZrvTableSpecLists lists{};
    lists.Columns = columns;
    lists.ColumnCount = 3;
    return ZrvCreateTable(Session, &table, nullptr, &lists);
  }

  // The last engine error as "<number>: <message>".
  std::string LastError() {
    char buffer[1024];
    // ZrvGetLastError returns the error number and writes the message into `buffer`. The tests
    // compare the joined form, for example "173: ...".
    const int32_t code = ZrvGetLastError(Session, buffer, int32_t(sizeof buffer));
    return std::to_string(code) + ": " + buffer;
  }

  TempDir Directory;
  // Members are initialised in declaration order, so `Directory` must stay above `Database`, which
  // calls `Directory.File`.
  const std::string Database = Directory.File("db");
  ZrvSession Session = 0;
};

TEST_F(ApiBoundary, TableNamesNeverLeaveTheDatabase) {
  // Another database beside this one, with a table an absolute name could reach.
  const std::string other = Directory.File("other");
  std::filesystem::create_directory(other);
  // Copying both of the table's files makes "other/secret" a real, openable table. An escaped name
  // would therefore find something, not fail for lack of a file.
  std::filesystem::copy_file(Database + "/items.dat", other + "/secret.dat");
  std::filesystem::copy_file(Database + "/items.mmo", other + "/secret.mmo");
  // The snapshot is taken after the copies, so the final comparison sees only changes made by the
  // engine.
  const std::set<std::string> before = Listing(Directory.Path());

  const std::string absolute = other + "/secret";
  // The wide form is built one byte per unit from the narrow path, for the char16_t entry points.
  const std::u16string absoluteWide(absolute.begin(), absolute.end());
  // The names cover a parent escape, a parent plus a sibling folder, a subfolder, a backslash, a
  // bare "..", and a control character. Each one must fail at create time with error 173 and be
  // rejected by ZrvTableExists.
  for (const char* name : {"../x", "../other/secret", "sub/x", "a\\b", "..", "x\x01y"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Create(name), ZRV_ERR_CANNOT_CREATE_TABLE);
    EXPECT_EQ(LastError().substr(0, 5), "173: ");
    EXPECT_EQ(ZrvTableExists(Session, name), ZRV_ERR_INVALID_IDENTIFIER);
  }
  EXPECT_EQ(Create(absolute.c_str()), ZRV_ERR_CANNOT_CREATE_TABLE);
  EXPECT_EQ(ZrvTableExists(Session, absolute.c_str()), ZRV_ERR_INVALID_IDENTIFIER);
  EXPECT_EQ(ZrvOpenTable(Session, absoluteWide.c_str(), nullptr, ZRV_RIGHTS_ALL, 0, 0),
            ZRV_ERR_CANNOT_OPEN_TABLE);
  // The message quotes the whole absolute path, taken from the most recent failure, which is the
  // ZrvOpenTable call.
  EXPECT_EQ(LastError(), "173: \"" + absolute +
                             "\" is not a valid identifier (maximum length is 40 and column names "
                             "for level 3 and below may not contain spaces or other special "
                             "characters)");
  EXPECT_EQ(ZrvOpenTable(Session, u"../other/secret", nullptr, 0, 0, 0), ZRV_ERR_CANNOT_OPEN_TABLE);
  // Delete and rename are only checked for a non-zero result. The listing comparison below proves
  // that no file was removed or moved.
  EXPECT_NE(ZrvDeleteTable(Session, u"../other/secret", nullptr), 0);
  EXPECT_NE(ZrvRenameTable(Session, u"items", u"../moved", nullptr), 0);
  EXPECT_NE(ZrvRenameTable(Session, u"../other/secret", u"stolen", nullptr), 0);

  EXPECT_EQ(Listing(Directory.Path()), before) << "nothing was created, moved or removed";
}

TEST_F(ApiBoundary, OnlyADatabaseOpensAsADatabase) {
  const std::string folder = Directory.File("files");
  std::filesystem::create_directory(folder);
  const std::string plain = folder + "/passwd";
  std::ofstream(plain) << "root:x:0:0::/root:/bin/sh\n";
  const std::string fifo = folder + "/pipe";
  // A plain text file, a FIFO and a missing path sit beside each other; none of them is a
  // database.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::set<std::string> before = Listing(folder);
  // An empty location must not become the working directory.
  const std::filesystem::path working = std::filesystem::current_path();
  // With the folder as the working directory, an empty or null location resolved against it would
  // land in the folder. The listing check then catches any control file left there.
  std::filesystem::current_path(folder);

  const ZrvSession other = ZrvCreateSession(nullptr);
  ASSERT_GT(other, 0);
  const std::string missing = folder + "/none";
  for (const char* location :
       {static_cast<const char*>(nullptr), "", plain.c_str(), fifo.c_str(), missing.c_str()}) {
    SCOPED_TRACE(location ? location : "NULL");
    EXPECT_EQ(ZrvOpenDatabase(other, location, nullptr, nullptr, 0), ZRV_ERR_DATABASE_NOT_FOUND);
    char message[512];
    // Every location in the list must fail with error 37, null and empty included.
    EXPECT_EQ(ZrvGetLastError(other, message, int32_t(sizeof message)), 37) << message;
  }
  std::filesystem::current_path(working);
  EXPECT_EQ(Listing(folder), before) << "no control file beside a file that is no database";
  EXPECT_EQ(ZrvCloseSession(other), 0);
}

TEST_F(ApiBoundary, AMessageKeepsAUtf8LocationAsItIs) {
  // The directory is never created, so the open must fail. The name is written as UTF-8 bytes.
  const std::string location =
      Directory.File("\xC3\x84rger-\xE6\x97\xA5\xE6\x9C\xAC"); // Ärger-日本
  EXPECT_EQ(ZrvOpenDatabase(Session, location.c_str(), nullptr, nullptr, 0),
            ZRV_ERR_DATABASE_NOT_FOUND);
  EXPECT_EQ(LastError(), "37: File not found or access denied: \"" + location + "\"");
}

TEST_F(ApiBoundary, AFifoNamedLikeATableIsRefusedAtOnce) {
  // The ".dat" suffix makes the table name "pipe" resolve to this FIFO inside the database folder.
  const std::string fifo = Database + "/pipe.dat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Should the open wait for a writer after all, this one ends the wait so
  // that the test fails on its time instead of hanging.
  std::atomic<bool> done{false};
  // Waits at most 500 × 10 ms = 5 s, then opens the write end without blocking. That would release
  // a reader stuck in open. If there is no reader the open fails, hence the fd check.
  std::thread rescuer([&] {
    for (int i = 0; i < 500 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  const auto start = std::chrono::steady_clock::now();
  // Both read-only mode (0) and full rights must be refused.
  for (const int32_t mode : {0, int32_t(ZRV_RIGHTS_ALL)})
    EXPECT_EQ(ZrvOpenTable(Session, u"pipe", nullptr, mode, 0, 0), ZRV_ERR_CANNOT_OPEN_TABLE);
  const auto took = std::chrono::steady_clock::now() - start;
  done = true;
  // The 2 s limit is below the rescuer's 5 s wait, so a blocking open is released by the rescuer
  // but still fails the test here.
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(LastError(), "1: Cannot open file \"" + fifo + "\"");
  // `done` is already set, so the rescuer leaves its loop within about 10 ms and the join returns
  // quickly.
  rescuer.join();
}

TEST_F(ApiBoundary, MissingAndDamagedCompanionFilesAreNamed) {
  // Each case pairs a description, an action that damages the index file, and the exact message
  // expected. The cases run in order against the same database: the second one writes the file
  // that the first one removed.
  struct Case {
    const char* What;
    std::function<void()> Harm;
    std::string Error;
  } cases[] = {
      {"index file removed", [&] { std::filesystem::remove(Database + "/items!ByName.ind"); },
       "12: Error while opening index \"ByName\""},
      {"index file overwritten",
       [&] { std::ofstream(Database + "/items!ByName.ind") << std::string(9000, 'x'); },
       "95: Index \"ByName\" is corrupt and must be deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    c.Harm();
    const ZrvRelation relation = ZrvOpenTable(Session, u"items", nullptr, ZRV_RIGHTS_ALL, 0, 0);
    // Damage to the index does not stop the table from opening; it only shows when the index is
    // chosen.
    ASSERT_GT(relation, 0) << LastError();
    const ZrvCursor cursor = ZrvOpenCursor(relation, "c");
    ASSERT_GT(cursor, 0);
    // The call returns the general code, while LastError carries the specific number and names the
    // index.
    EXPECT_EQ(ZrvSetIndex(cursor, "ByName"), ZRV_ERR_INDEX_NOT_AVAILABLE);
    EXPECT_EQ(LastError(), c.Error);
    EXPECT_EQ(ZrvCloseCursor(cursor), 0);
    EXPECT_EQ(ZrvCloseTable(relation), 0);
  }

  // The memo file: the table cannot be opened, and the message says which
  // file is missing.
  std::filesystem::remove(Database + "/items.mmo");
  // Mode 0 opens read-only; even so, a missing memo file is fatal.
  EXPECT_EQ(ZrvOpenTable(Session, u"items", nullptr, 0, 0, 0), ZRV_ERR_CANNOT_OPEN_TABLE);
  EXPECT_EQ(LastError(), "31: Cannot open memo file \"" + Database + "/items.mmo\"");
}

TEST_F(ApiBoundary, StringLengthsNoLevelHoldsAreOutOfRange) {
  // A length of 40000 is out of range for both narrow and wide strings, and both give error 43.
  for (const int kind : {int(ZRV_KIND_STRING), int(ZRV_KIND_WIDESTRING)}) {
    SCOPED_TRACE(kind);
    const ZrvColumnDescriptor columns[] = {ApiColumn("S", kind, 40000)};
    ZrvTableDescription table{};
    std::strcpy(table.FileName, "wide");
    table.Level = 5;
    ZrvTableSpecLists lists{};
    lists.Columns = columns;
    lists.ColumnCount = 1;
    EXPECT_EQ(ZrvCreateTable(Session, &table, nullptr, &lists), ZRV_ERR_CANNOT_CREATE_TABLE);
    EXPECT_EQ(LastError(), "43: The value is outside the allowed range");
  }
}

} // namespace
} // namespace zarvo::test

namespace zarvo::test {
namespace {

TEST_F(ApiBoundary, AnInvalidDateIsRefusedAsBytesAsItIsAsText) {
  const ZrvColumnDescriptor columns[] = {ApiColumn("Day", ZRV_KIND_DATE, 0),
                                         ApiColumn("Stamp", ZRV_KIND_DATETIME, 0)};
  ZrvTableDescription table{};
  std::strcpy(table.FileName, "dates");
  table.Level = 5;
  ZrvTableSpecLists lists{};
  lists.Columns = columns;
  lists.ColumnCount = 2;
  ASSERT_EQ(ZrvCreateTable(Session, &table, nullptr, &lists), 0);
  const ZrvRelation relation = ZrvOpenTable(Session, u"dates", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  ASSERT_GT(relation, 0);
  const ZrvCursor cursor = ZrvOpenCursor(relation, "c");
  ASSERT_GT(cursor, 0);
  ASSERT_EQ(ZrvInsert(cursor), 0);

  // Packs a date with the day in the low 5 bits, the month in the next 4 and the year above them.
  // For example, 2024-02-29 gives 2024·512 + 2·32 + 29 = 1036381.
  const auto packed = [](int year, int month, int day) { return year * 512 + month * 32 + day; };
  // Splits the value into four bytes, least significant first.
  const auto dateBytes = [](int32_t value) {
    return std::vector<uint8_t>{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                uint8_t(value >> 24)};
  };
  const auto shown = [&](int column) {
    // Zero-initialised, so a read that writes nothing leaves an empty string.
    char16_t text[32] = {};
    ZrvGetFieldData(cursor, column, 0, text, 32);
    return std::u16string(text);
  };
  // February 29 of a non-leap year is refused as text with error 137. That code is kept so the
  // byte path can be checked against the same code.
  const int32_t asText = ZrvSetFieldData(cursor, 1, "29.02.2023");
  EXPECT_EQ(asText, ZRV_ERR_WRONG_DATA_TYPE);
  EXPECT_EQ(LastError().substr(0, 5), "137: ");
  const std::vector<uint8_t> leap = dateBytes(packed(2024, 2, 29));
  ASSERT_EQ(ZrvSetFieldDataBytes(cursor, 1, leap.data(), 4), 0);
  EXPECT_EQ(shown(1), u"29.02.2024");
  // The bad values are a non-leap February 29, month 13, and April 31.
  for (const int32_t bad : {packed(2023, 2, 29), packed(2024, 13, 1), packed(2024, 4, 31)}) {
    SCOPED_TRACE(bad);
    const std::vector<uint8_t> bytes = dateBytes(bad);
    EXPECT_EQ(ZrvSetFieldDataBytes(cursor, 1, bytes.data(), 4), asText);
    // Each refusal must leave the previously stored leap day unchanged.
    EXPECT_EQ(shown(1), u"29.02.2024") << "refused, not moved to another day";
  }

  // A timestamp whose date part is no calendar day is refused as well.
  std::vector<uint8_t> stamp = dateBytes(packed(2023, 2, 29));
  for (const uint8_t b : {0, 0, 0, 0, 1})
    stamp.push_back(b);
  EXPECT_EQ(ZrvSetFieldDataBytes(cursor, 2, stamp.data(), 9), ZRV_ERR_WRONG_DATA_TYPE);
  // The refused timestamp leaves the column empty, since nothing was ever stored there.
  EXPECT_EQ(shown(2), u"");
  // Cancelling discards the pending row, so no record is appended before the cursor and table are
  // closed.
  EXPECT_EQ(ZrvCancelInsert(cursor), 0);
  EXPECT_EQ(ZrvCloseCursor(cursor), 0);
  EXPECT_EQ(ZrvCloseTable(relation), 0);
}

} // namespace
} // namespace zarvo::test
