// The services of a session: the log's line layout and generations, a log
// that cannot be written, the session list, and language drivers loaded
// from the driver directory only.
#include "engine/session/ZrvServices.h"

#include "engine/session/SessionList.h"
#include "engine/session/ZrvSessionLog.h"
#include "tests/engine/session/SessionTestSupport.h"

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace zarvo::test {
namespace {

// Reads the whole file in binary mode, so the log's CRLF endings stay as written; a file that
// cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The expected lines show the layout: date as day.month.year, time, two spaces, the level, a
// space, the source cut or padded to 20 characters, a space, then the message with its newline
// turned into a space, ended by CRLF. For example, "Services" gets 12 spaces of padding plus the
// separator, and the 27-character source keeps only "A source longer than".
TEST(SessionLog, LinesHaveAFixedLayout) {
  struct TCase {
    TZrvLogTime Time;
    int Level;
    const char* Source;
    const char* Message;
    const char* Line;
  } cases[] = {
      {{2024, 1, 5, 9, 7, 3},
       2,
       "Services",
       "Error 37: gone",
       "05.01.2024 09:07:03  2 Services             Error 37: gone\r\n"},
      {{1999, 12, 31, 23, 59, 59},
       4,
       "A source longer than twenty",
       "two\nlines",
       "31.12.1999 23:59:59  4 A source longer than two lines\r\n"},
      {{2031, 10, 1, 0, 0, 0}, 1, "", "", "01.10.2031 00:00:00  1                      \r\n"},
  };
  // The time fields are in the order year, month, day, hour, minute, second, as the first case's
  // 05.01.2024 09:07:03 shows.
  for (const TCase& c : cases)
    EXPECT_EQ(TZrvSessionLog::FormatLine(c.Time, c.Level, c.Source, c.Message), c.Line);
  // The generation is padded to two digits, so log 1234 generation 3 gives ZrvLog1234_03.txt.
  EXPECT_EQ(TZrvSessionLog::FileName(1234, 3), "ZrvLog1234_03.txt");
}

// Each round switches the log on and then off again, and each switch-on starts a new file.
TEST(SessionLog, SwitchingOnRotatesFiveGenerations) {
  TempDir dir;
  TZrvSessionLog log;
  // Seven rounds against five kept generations: generation g must hold round 8 - g, so generation
  // 1 is the newest (round 7), generation 5 holds round 3, and rounds 1 and 2 are gone.
  for (int round = 1; round <= 7; ++round) {
    ASSERT_EQ(log.SetLevel(1, dir.Path(), 42), 0);
    EXPECT_TRUE(log.Write(1, "Test", "round " + std::to_string(round)));
    ASSERT_EQ(log.SetLevel(0, dir.Path(), 42), 0);
  }
  for (int generation = 1; generation <= 5; ++generation) {
    const std::string text = ReadFile(dir.File(TZrvSessionLog::FileName(42, generation)));
    EXPECT_NE(text.find("round " + std::to_string(8 - generation)), std::string::npos)
        << "generation " << generation;
  }
  // No sixth generation is kept, and the directory holds exactly the five log files.
  EXPECT_FALSE(std::filesystem::exists(dir.File(TZrvSessionLog::FileName(42, 6))));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            5);
}

// The private directory does not exist, so switching the log on fails with -3; that code becomes
// the last error and the level stays 0.
TEST(SessionLog, ALogThatCannotBeWrittenNeverFailsTheSession) {
  TZrvServices services(1);
  services.SetPrivateDirectory("/nonexistent/zarvo/log");
  EXPECT_EQ(services.SetLogLevel(2), -3);
  EXPECT_EQ(services.LastErrorCode(), -3);
  EXPECT_EQ(services.LogLevel(), 0);
  // Recording and logging go on as if the log were off.
  services.RecordError(kZrvErrTableExists, std::string_view("t.dat"));
  // The error message takes the table name in quotes even though nothing could be logged.
  EXPECT_EQ(services.LastErrorMessage(), "Table file \"t.dat\" already exists");
  EXPECT_TRUE(services.WriteLog(1, "Test", "nowhere"));
}

// --- session list ----------------------------------------------------------------------------

class TFakeSession final : public TZrvSession {
public:
  // FReleased counts Release calls, which lets a test see whether the list released a session it
  // refused; a null pointer counts nothing.
  explicit TFakeSession(int* released = nullptr) : FReleased(released) {}
  bool IsOpen() const override { return Open; }
  void Initialise(int) override {}
  void Release() noexcept override {
    if (FReleased) ++*FReleased;
  }
  bool Open = false;

private:
  int* FReleased;
};

// Session numbers are positions 1 to kMaxSessions (100); a 101st Add returns -1.
TEST(SessionList, NumbersArePositionsUpToAHundred) {
  TSessionList list;
  for (int i = 1; i <= TSessionList::kMaxSessions; ++i)
    ASSERT_EQ(list.Add(std::make_unique<TFakeSession>()), i);
  int released = 0;
  EXPECT_EQ(list.Add(std::make_unique<TFakeSession>(&released)), -1);
  // A refused session is released by the list, not handed back.
  EXPECT_EQ(released, 1) << "a session the list cannot take is released";
  EXPECT_EQ(list.Count(), 100);

  ASSERT_TRUE(list.Remove(37));
  ASSERT_TRUE(list.Remove(12));
  // Removing an already empty position reports false; positions 0 and 101 lie outside the list and
  // give null.
  EXPECT_FALSE(list.Remove(12));
  EXPECT_FALSE(list.Exists(12));
  EXPECT_EQ(list.Get(0), nullptr);
  EXPECT_EQ(list.Get(101), nullptr);
  // After 37 and 12 are freed, Add takes the lowest free position, 12, and the next Add fills 37.
  EXPECT_EQ(list.Add(std::make_unique<TFakeSession>()), 12) << "the first empty position";
  auto open = std::make_unique<TFakeSession>();
  open->Open = true;
  EXPECT_EQ(list.Add(std::move(open)), 37);
  EXPECT_TRUE(list.IsOpen(37));
  EXPECT_FALSE(list.IsOpen(12));
  // A number outside the list is reported as not open.
  EXPECT_FALSE(list.IsOpen(200));
}

// --- language drivers ---------------------------------------------------------------------------

int64_t DriverCalls() {
  // RTLD_NOLOAD only finds the driver library if a session has already loaded it, so this probe
  // never loads the library itself; it returns -1 when the library is not loaded or lacks the
  // counter symbol. The dlclose balances the reference this dlopen added.
  const std::string path =
      std::string(ZARVO_TEST_DRIVER_DIR) + "/" + TZrvLanguageDriver::LibraryFileName("tst");
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return -1;
  const auto calls = reinterpret_cast<int64_t (*)()>(dlsym(handle, "ZrvTestDriverCalls"));
  const int64_t result = calls ? calls() : -1;
  dlclose(handle);
  return result;
}

TEST(LanguageDriver, ComparisonsGoThroughTheLoadedDriver) {
  TZrvServices services(1);
  services.SetDriverDirectory(ZARVO_TEST_DRIVER_DIR);
  // Without a driver, strings compare in plain order ("a" before "b" gives -1).
  EXPECT_EQ(services.CompareStrings("a", "b", 0), -1);
  EXPECT_TRUE(services.Collation().IsNational());

  // The test driver orders in reverse, so from here "a" against "b" gives 1.
  ASSERT_EQ(services.SetLanguageDriver("tst"), 0) << services.LastErrorMessage();
  EXPECT_EQ(services.LanguageDriverName(), "tst");
  const int64_t before = DriverCalls();
  EXPECT_EQ(services.CompareStrings("a", "b", 0), 1) << "the driver orders in reverse";
  EXPECT_EQ(services.CompareStrings(u"apple", u"b", 0), 1);
  EXPECT_EQ(services.CompareStrings("same", "same", 0), 0);
  // Each of the three comparisons, narrow or wide, goes through the driver once.
  EXPECT_EQ(DriverCalls(), before + 3);
  uint8_t a[] = {1, 'a'}, b[] = {1, 'b'};
  // Stored string values are compared through the same collation, so they are reversed too.
  EXPECT_EQ(
      CompareStoredValues(TZrvColumnKind::String, a, b, sizeof a, false, 5, services.Collation()),
      1);

  // One driver per session; the empty name unloads it.
  EXPECT_EQ(services.SetLanguageDriver("TST"), 0);
  // Once a driver is loaded, its own name in any case is accepted, but another name fails with
  // -147 and the loaded driver stays.
  EXPECT_EQ(services.SetLanguageDriver("ger"), -147);
  EXPECT_EQ(services.LastErrorMessage(),
            "All tables within one session must use the same language driver");
  EXPECT_EQ(services.CompareStrings("a", "b", 0), 1) << "the first driver stays";
  // The empty name unloads the driver; the name then reads "*" and plain order returns.
  ASSERT_EQ(services.SetLanguageDriver(""), 0);
  EXPECT_EQ(services.LanguageDriverName(), "*");
  EXPECT_EQ(services.CompareStrings("a", "b", 0), -1);

  // Unknown names, names holding path separators, and over-long names are all refused with -138
  // and a message that quotes the name, and no driver is left loaded.
  for (const char* name : {"missing", "../tst", "t/st", "a-name-far-too-long-for-a-driver"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(services.SetLanguageDriver(name), -138);
    EXPECT_EQ(services.LastErrorMessage(), ZrvFormatMessage(138, name));
    EXPECT_EQ(services.LanguageDriverName(), "*");
  }
}

using LanguageDriverSession = SessionTest;

// The library is copied beside the database, but the driver directory points to a directory that
// does not hold it; the load fails with -138, so a library in the database directory is never
// used.
TEST_F(LanguageDriverSession, DriversComeFromTheDriverDirectoryNeverFromTheDatabase) {
  CreateAndOpen();
  const std::string library = TZrvLanguageDriver::LibraryFileName("tst");
  std::filesystem::copy_file(std::string(ZARVO_TEST_DRIVER_DIR) + "/" + library,
                             DatabaseFile(library));
  Session.Services().SetDriverDirectory(Private.Path());
  EXPECT_EQ(Session.Services().SetLanguageDriver("tst"), -138);

  // A table that names a driver loads it from the driver directory, and its
  // keys compare through it.
  Session.Services().SetDriverDirectory(ZARVO_TEST_DRIVER_DIR);
  TZrvTableSpec spec = PeopleSpec();
  spec.LanguageDriver = "tst";
  // Opening a table whose spec names a driver loads that driver into the session.
  ASSERT_EQ(Session.CreateTable("Sorted", {}, spec), 0);
  const int number = Session.OpenTable("Sorted", {});
  ASSERT_GT(number, 0) << Session.Services().LastErrorMessage();
  EXPECT_EQ(Session.Services().LanguageDriverName(), "tst");
  TZrvRelation& table = *Session.Relation(number);
  TZrvIndexDescription key;
  key.Parts.push_back(table.IndexPartOf(2));
  std::vector<uint8_t> row(size_t(table.GetRecordSize())), keyA(key.KeyLength()),
      keyB(key.KeyLength());
  table.PutString(row.data(), 2, "a");
  table.BuildKey(key, row.data(), 1, keyA.data());
  table.PutString(row.data(), 2, "b");
  table.BuildKey(key, row.data(), 2, keyB.data());
  // Keys are built from the values "a" and "b" in column 2, and the driver's reverse order makes
  // the first key compare greater.
  EXPECT_EQ(table.CompareKeys(key, keyA.data(), keyB.data()), 1);

  // A table with another driver cannot join the session.
  spec.LanguageDriver = "ger";
  // Creating a table with another driver succeeds; only opening it is refused with -147, and it
  // does not appear among the session's relations.
  ASSERT_EQ(Session.CreateTable("German", {}, spec), 0);
  EXPECT_EQ(Session.OpenTable("German", {}), -147);
  EXPECT_EQ(Session.RelationByName("German"), 0);
}

} // namespace
} // namespace zarvo::test
