// The C interface from C++: the mapping of engine errors onto result codes,
// output buffers that are never overrun, and the boundary that lets no
// exception out. The C program in tests/api drives the same functions
// through the shared library; these tests link the engine directly so they
// can reach a session behind a handle.
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiResults.h"
#include "api/ZrvApiText.h"
#include "engine/ZrvCursor.h"
#include "engine/ZrvDataFileFormat.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/session/ZrvLocalSession.h"
#include "tests/api/ApiColumn.h"
#include "tests/support/TestPaths.h"
#include "util/qvCodePage.h"
#include "zarvo/zarvo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zarvo::test {
namespace {

// A session with an open directory database holding the table "items"
// (Id AutoInc, Name String(12), Count Integer, Text Memo, Data Blob,
// Wide WideMemo, Label WideString(10)) and a cursor on it.
class ApiTest : public ::testing::Test {
protected:
  void SetUp() override {
    Session = ZrvCreateSession(nullptr);
    ASSERT_GT(Session, 0);
    const std::string database = Directory.File("db");
    ASSERT_EQ(ZrvCreateDatabase(Session, ZRV_DATABASE_DIRECTORY, database.c_str(), 0, 0, nullptr),
              0);
    ASSERT_EQ(ZrvOpenDatabase(Session, database.c_str(), nullptr, nullptr, 0), 0);
    // Columns are numbered from 1 in the calls, in this order: 1 Id, 2 Name, 3 Count, 4 Text, 5
    // Data, 6 Wide, 7 Label. The tests address columns by these numbers, so inserting or
    // reordering a descriptor shifts every one of them.
    const ZrvColumnDescriptor columns[] = {ApiColumn("Id", ZRV_KIND_AUTOINC, 1, 0, "", "Name"),
                                           ApiColumn("Name", ZRV_KIND_STRING, 12),
                                           ApiColumn("Count", ZRV_KIND_INTEGER, 0),
                                           ApiColumn("Text", ZRV_KIND_MEMO, 0),
                                           ApiColumn("Data", ZRV_KIND_BLOB, 0),
                                           ApiColumn("Wide", ZRV_KIND_WIDEMEMO, 0),
                                           ApiColumn("Label", ZRV_KIND_WIDESTRING, 10)};
    ZrvTableDescription table{};
    std::strcpy(table.FileName, "items");
    table.Level = 5;
    ZrvTableSpecLists lists{};
    lists.Columns = columns;
    // ColumnCount is what the call reads, so it must match the array's seven entries.
    lists.ColumnCount = 7;
    ASSERT_EQ(ZrvCreateTable(Session, &table, nullptr, &lists), 0);
    // A positive value is a relation handle and a negative one is a result code, which ASSERT_GT
    // catches. Every step above is an ASSERT, so a failure stops SetUp and leaves the later
    // handles at 0.
    Relation = ZrvOpenTable(Session, u"items", nullptr, ZRV_RIGHTS_ALL, 0, 0);
    ASSERT_GT(Relation, 0);
    Cursor = ZrvOpenCursor(Relation, "items");
    ASSERT_GT(Cursor, 0);
  }

  // Only the session is closed here, and handles the tests leave open are left to it. The Session
  // > 0 check skips the close when SetUp failed before a session existed.
  void TearDown() override {
    if (Session > 0) {
      EXPECT_EQ(ZrvCloseSession(Session), 0);
    }
  }

  // Reaches the engine session behind the handle through the registry, so tests can check state
  // the C interface does not report. The registry's answer is dereferenced without a check, so
  // this is only valid while Session is open.
  TZrvLocalSession& Engine() { return *ZrvApi().Session(Session); }

  // Adds one row through the cycle Insert, set fields, Append. Name and Count are both set as
  // text, so a count such as "1" is parsed into the Integer column, and Id is left to the AutoInc
  // column.
  void Append(const char* name, const char* count) {
    ASSERT_EQ(ZrvInsert(Cursor), 0);
    ASSERT_EQ(ZrvSetFieldData(Cursor, 2, name), 0);
    ASSERT_EQ(ZrvSetFieldData(Cursor, 3, count), 0);
    ASSERT_EQ(ZrvAppend(Cursor), 0);
  }

  TempDir Directory;
  ZrvSession Session = 0;
  ZrvRelation Relation = 0;
  ZrvCursor Cursor = 0;
};

// The last ApiColumn argument given to Id in SetUp comes back in the descriptor's Details field.
TEST_F(ApiTest, DescriptorReportsTheAutoIncIndication) {
  ZrvColumnDescriptor d{};
  ASSERT_EQ(ZrvGetColumnDescriptor(Cursor, 1, &d), 0);
  EXPECT_STREQ(d.Details, "Name");
}

// ---------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------

TEST(ApiResults, EngineErrorsMapOntoInterfaceCodes) {
  // Each row gives an engine status, the fallback passed in and the code expected back. A
  // non-negative status passes unchanged. A status with no mapping returns the fallback, as -1 and
  // -72 do with CANNOT_CREATE_TABLE.
  struct Case {
    int32_t Status, Fallback, Expected;
  };
  const Case cases[] = {
      {7, ZRV_ERR_READ, 7}, // success passes
      {0, ZRV_ERR_READ, 0},
      {-19, ZRV_ERR_READ, ZRV_ERR_NO_RECORD},  // end of the view
      {-182, ZRV_ERR_READ, ZRV_ERR_NO_RECORD}, // not positioned
      {-38, ZRV_ERR_CANNOT_OPEN_TABLE, ZRV_ERR_WRONG_PASSWORD},
      {-30, ZRV_ERR_CANNOT_WRITE_RECORD, ZRV_ERR_UNIQUE_VIOLATION},
      {-181, ZRV_ERR_CANNOT_WRITE_RECORD, ZRV_ERR_NOT_IN_EDIT_MODE},
      {-83, ZRV_ERR_CANNOT_WRITE_RECORD, ZRV_ERR_UNKNOWN_COLUMN},
      {-44, ZRV_ERR_CANNOT_WRITE_RECORD, ZRV_ERR_WRONG_DATA_TYPE},
      {-47, ZRV_ERR_CANNOT_WRITE_RECORD, ZRV_ERR_WRONG_DATA_TYPE},
      {-160, ZRV_ERR_CANNOT_WRITE_RECORD, ZRV_ERR_READ_ONLY},
      {-104, ZRV_ERR_READ, ZRV_ERR_NO_ACCESS_NOW},
      {-103, ZRV_ERR_CANNOT_DELETE_TABLE, ZRV_ERR_TABLE_LOCKED},
      {-6, ZRV_ERR_READ, ZRV_ERR_NO_INDEX},
      {-117, ZRV_ERR_READ, ZRV_ERR_WRONG_CONTEXT},
      {-123, ZRV_ERR_READ, ZRV_ERR_ENGINE_FAILURE},
      {-1, ZRV_ERR_CANNOT_CREATE_TABLE, ZRV_ERR_CANNOT_CREATE_TABLE}, // no code of its own
      {-72, ZRV_ERR_CANNOT_CREATE_TABLE, ZRV_ERR_CANNOT_CREATE_TABLE},
      {-186, ZRV_ERR_ENGINE, ZRV_ERR_WRONG_PASSWORD},
      {-187, ZRV_ERR_ENGINE, ZRV_ERR_ENGINE}, // outside the engine's numbers
      {-9999, ZRV_ERR_ENGINE, ZRV_ERR_ENGINE},
  };
  // The status is streamed into the failure text, so a broken row can be told apart among the
  // EXPECTs of the loop.
  for (const Case& c : cases)
    EXPECT_EQ(ZrvApiResult(c.Status, c.Fallback), c.Expected) << "status " << c.Status;
}

// The open calls have mappings of their own. -38 is DATABASE_NOT_FOUND when opening a database but
// WRONG_PASSWORD when opening a table. The table mapping passes a positive status through, as 3
// shows.
TEST(ApiResults, OpeningDatabasesAndTablesHaveTheirOwnMapping) {
  EXPECT_EQ(ZrvApiOpenDatabaseResult(0), 0);
  EXPECT_EQ(ZrvApiOpenDatabaseResult(-37), ZRV_ERR_DATABASE_NOT_FOUND);
  EXPECT_EQ(ZrvApiOpenDatabaseResult(-38), ZRV_ERR_DATABASE_NOT_FOUND);
  EXPECT_EQ(ZrvApiOpenDatabaseResult(-26), ZRV_ERR_CANNOT_CREATE_SESSION);
  EXPECT_EQ(ZrvApiOpenDatabaseResult(-117), ZRV_ERR_WRONG_CONTEXT); // a container

  EXPECT_EQ(ZrvApiOpenTableResult(3), 3);
  EXPECT_EQ(ZrvApiOpenTableResult(-94), ZRV_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(ZrvApiOpenTableResult(-38), ZRV_ERR_WRONG_PASSWORD);
  EXPECT_EQ(ZrvApiOpenTableResult(-37), ZRV_ERR_CANNOT_OPEN_TABLE);
  EXPECT_EQ(ZrvApiOpenTableResult(-35), ZRV_ERR_CANNOT_OPEN_TABLE);
}

// ZrvGetErrorMessage fills the buffer and returns the length of the full text. Codes without an
// entry, such as -4, -206 and 12345, get "Unknown error". The loop from -205 to 1 then checks that
// each code the table claims to know has a non-empty text.
TEST(ApiResults, MessagesAreTheTableTexts) {
  const std::pair<int32_t, const char*> cases[] = {
      {ZRV_OK, "No error"},
      {ZRV_ERR_UNKNOWN, "Unknown error"},
      {ZRV_ERR_WRONG_CONTEXT, "Function can not be called in this context"},
      {ZRV_ERR_SQL_SYNTAX, "The SQL command has an error at row %d, column %d"},
      {ZRV_ERR_ENGINE_FAILURE,
       "An error occured in the database engine. Please save your work and re-start the "
       "application"},
      {ZRV_ERR_INVALID_CURSOR, "The table handle is invalid"},
      {ZRV_ERR_IMPORT_FAILED, "Import failed"},
      {-4, "Unknown error"}, // a gap of the table
      {-206, "Unknown error"},
      {12345, "Unknown error"},
  };
  for (const auto& [code, text] : cases) {
    char buffer[160];
    EXPECT_EQ(ZrvGetErrorMessage(code, buffer, int32_t(sizeof buffer)), int32_t(std::strlen(text)));
    EXPECT_STREQ(buffer, text) << code;
  }
  // Every code the header names has a text of its own.
  for (int32_t code = -205; code <= 1; ++code) {
    if (ZrvApiHasMessage(code)) {
      EXPECT_NE(ZrvApiMessage(code), "") << code;
    }
  }
  EXPECT_FALSE(ZrvApiHasMessage(-4));
}

// After a failing call the session keeps the engine's number as a positive value, 37 here, with a
// message that names the table. The mapping test shows -37 turning into CANNOT_OPEN_TABLE for a
// table and DATABASE_NOT_FOUND for a database.
TEST_F(ApiTest, FailuresLeaveTheEngineErrorInTheSession) {
  char message[200];
  EXPECT_EQ(ZrvOpenTable(Session, u"missing", nullptr, ZRV_RIGHTS_ALL, 0, 0),
            ZRV_ERR_CANNOT_OPEN_TABLE);
  EXPECT_EQ(ZrvGetLastError(Session, message, int32_t(sizeof message)), 37);
  EXPECT_NE(std::string(message).find("missing"), std::string::npos) << message;

  EXPECT_EQ(ZrvOpenDatabase(Session, Directory.File("nowhere").c_str(), nullptr, nullptr, 0),
            ZRV_ERR_DATABASE_NOT_FOUND);
  EXPECT_EQ(ZrvGetLastError(Session, message, int32_t(sizeof message)), 37);
}

// ---------------------------------------------------------------------------
// Output buffers: never written past the capacity, always the full size back
// ---------------------------------------------------------------------------

// Calls `fill(buffer, capacity)` for every capacity from 0 to the full size
// and a little beyond, with a buffer larger than the capacity whose bytes
// are preset: nothing at or past capacity * unit may change, and the result
// is always `full`.
template <class Fill>
void CheckCapacities(const char* what, int32_t full, size_t unit, bool terminated, Fill fill) {
  SCOPED_TRACE(what);
  // Capacity runs from 0, where nothing at all may be written, to full + 3, where the value fits
  // with room to spare. A fresh buffer each round keeps bytes from an earlier round from hiding a
  // later overrun.
  for (int32_t capacity = 0; capacity <= full + 3; ++capacity) {
    // Worked example: full 5 and unit 2 give a buffer of 26 bytes, and at capacity 3 bytes 6 to 25
    // must still read 0xA5.
    std::vector<uint8_t> buffer(size_t(full + 8) * unit, 0xA5);
    EXPECT_EQ(fill(buffer.data(), capacity), full) << "capacity " << capacity;
    // ASSERT ends the helper at the first overrun, so one bad capacity does not flood the log with
    // every later byte.
    for (size_t i = size_t(capacity) * unit; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], 0xA5) << "byte " << i << " written at capacity " << capacity;
    // A terminated result must hold a zero unit somewhere in its first capacity units, and for
    // unit 2 both bytes must be 0. Capacity 0 has no room for a terminator and is skipped.
    if (terminated && capacity > 0) {
      bool zero = false;
      for (size_t i = 0; i + unit <= size_t(capacity) * unit && !zero; i += unit)
        zero = buffer[i] == 0 && (unit == 1 || buffer[i + 1] == 0);
      EXPECT_TRUE(zero) << "not terminated at capacity " << capacity;
    }
  }
}

// Each output call goes through CheckCapacities with the full size it must report: 20 bytes for
// the message, 5 for the single table name "items", 5 UTF-16 units for Name "first", and 300 bytes
// for the memo. The file-name length and the record size are measured first.
TEST_F(ApiTest, OutputBuffersRespectTheirCapacity) {
  Append("first", "1");
  ASSERT_EQ(ZrvFirst(Cursor), 1);
  const std::string memo(300, 'm');
  ASSERT_EQ(ZrvEdit(Cursor), 0);
  // Column 4 is the Text memo. Memo and record bytes carry no terminator, so their checks pass
  // false for terminated.
  ASSERT_EQ(ZrvSetFieldDataBytes(Cursor, 4, memo.data(), int32_t(memo.size())), 0);
  ASSERT_EQ(ZrvPost(Cursor), 0);

  CheckCapacities("message", 20, 1, true, [](uint8_t* b, int32_t c) {
    return ZrvGetErrorMessage(ZRV_ERR_UNKNOWN_COLUMN, reinterpret_cast<char*>(b), c);
  });
  CheckCapacities("table names", 5, 1, true, [&](uint8_t* b, int32_t c) {
    return ZrvGetTableNames(Session, reinterpret_cast<char*>(b), c);
  });
  char path[512];
  // The path is measured once with a 512-byte buffer, so its length can serve as the expected full
  // size below.
  const int32_t pathLength = ZrvGetTableFileName(Relation, nullptr, path, int32_t(sizeof path));
  ASSERT_GT(pathLength, 0);
  CheckCapacities("file name", pathLength, 1, true, [&](uint8_t* b, int32_t c) {
    return ZrvGetTableFileName(Relation, nullptr, reinterpret_cast<char*>(b), c);
  });
  CheckCapacities("field", 5, 2, true, [&](uint8_t* b, int32_t c) {
    return ZrvGetFieldData(Cursor, 2, 0, reinterpret_cast<char16_t*>(b), c);
  });
  CheckCapacities("memo", 300, 1, false,
                  [&](uint8_t* b, int32_t c) { return ZrvReadBlob(Cursor, 4, b, c); });
  const int32_t size = ZrvGetRecordSize(Cursor);
  CheckCapacities("record", size, 1, false,
                  [&](uint8_t* b, int32_t c) { return ZrvGetRecordBuffer(Cursor, b, c); });
  // This open fails on purpose, so the session holds an error message for the last-error check
  // below.
  ZrvOpenTable(Session, u"missing", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  char message[200];
  ZrvGetLastError(Session, message, int32_t(sizeof message));
  const int32_t messageLength = int32_t(std::strlen(message));
  // ZrvGetLastError returns the engine number 37, not a length. The lambda checks that code and
  // hands CheckCapacities the length of the message read earlier, so the helper still checks the
  // bytes written at each capacity.
  CheckCapacities("last error", messageLength, 1, true, [&](uint8_t* b, int32_t c) {
    const int32_t code = ZrvGetLastError(Session, reinterpret_cast<char*>(b), c);
    EXPECT_EQ(code, 37);
    return int32_t(std::strlen(message));
  });

  // A buffer that cannot be written is refused, not used.
  EXPECT_EQ(ZrvGetTableNames(Session, nullptr, 4), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvGetTableNames(Session, path, -1), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvGetTableNames(Session, nullptr, 0), 5);
  EXPECT_EQ(ZrvReadBlob(Cursor, 4, nullptr, -5), ZRV_ERR_WRONG_CONTEXT);
}

TEST_F(ApiTest, TextIsCutAtCharacterBoundaries) {
  // "Äpfel" is 6 bytes of UTF-8; the cut never leaves half of the "Ä".
  ZrvColumnDescriptor one[] = {ApiColumn("V", ZRV_KIND_BYTE, 0)};
  ZrvTableDescription table{};
  std::strcpy(table.FileName, "\xC4pfel"); // Windows-1252 in the record
  table.Level = 5;
  ZrvTableSpecLists lists{};
  lists.Columns = one;
  lists.ColumnCount = 1;
  ASSERT_EQ(ZrvCreateTable(Session, &table, nullptr, &lists), 0);
  char names[64];
  // Names come back in UTF-8, joined by ';': "items;" is 6 bytes and the new name 6 more, 12 in
  // all. Capacity 8 leaves 7 bytes before the terminator, one short of the two-byte character, so
  // only "items;" is written. Capacity 9 leaves 8 bytes and the character fits. The full length 12
  // is returned either way.
  ASSERT_EQ(ZrvGetTableNames(Session, names, int32_t(sizeof names)), 12);
  EXPECT_STREQ(names, "items;\xC3\x84pfel");
  EXPECT_EQ(ZrvGetTableNames(Session, names, 8), 12);
  EXPECT_STREQ(names, "items;");
  EXPECT_EQ(ZrvGetTableNames(Session, names, 9), 12);
  EXPECT_STREQ(names, "items;\xC3\x84");
  // ZrvTableExists takes the name in UTF-8 and finds the table that was created from its code-page
  // form.
  EXPECT_EQ(ZrvTableExists(Session, "\xC3\x84pfel"), 1);

  // A surrogate pair is kept whole or left out.
  const char16_t smile[] = u"a\U0001F600b";
  ASSERT_EQ(ZrvInsert(Cursor), 0);
  // Column 7 is the Label WideString. A length of -1 takes the text up to its terminator, which
  // stores four UTF-16 units, as the reads below report.
  ASSERT_EQ(ZrvSetFieldDataWide(Cursor, 7, smile, -1), 0);
  char16_t wide[8];
  std::fill(std::begin(wide), std::end(wide), u'#');
  // The text is 4 units: 'a', the two units of the pair, and 'b'. Capacity 3 leaves 2 units before
  // the terminator, too few for 'a' plus the whole pair, so only "a" is written. Capacity 4 leaves
  // 3 units, enough for 'a' and the pair. The return stays 4, the full length.
  EXPECT_EQ(ZrvGetFieldData(Cursor, 7, 0, wide, 3), 4);
  EXPECT_EQ(std::u16string(wide), u"a");
  EXPECT_EQ(ZrvGetFieldData(Cursor, 7, 0, wide, 4), 4);
  EXPECT_EQ(std::u16string(wide), u"a\U0001F600");
  ASSERT_EQ(ZrvCancelInsert(Cursor), 0);
}

// Column 2 is a String held in an 8-bit code page, so UTF-8 input must convert into it. A
// character with an 8-bit form is stored, one without it is refused as a type mismatch, and so are
// bytes that are not valid UTF-8. Column 7 holds UTF-16 and takes the same character.
TEST_F(ApiTest, TextWithoutAnEightBitFormIsATypeMismatch) {
  ASSERT_EQ(ZrvInsert(Cursor), 0);
  EXPECT_EQ(ZrvSetFieldData(Cursor, 2, "\xE2\x82\xAC uro"), 0); // the euro sign has one
  EXPECT_EQ(ZrvSetFieldData(Cursor, 2, "\xE6\x97\xA5"), ZRV_ERR_WRONG_DATA_TYPE);
  EXPECT_EQ(ZrvSetFieldData(Cursor, 2, "\xC3"), ZRV_ERR_WRONG_DATA_TYPE); // not UTF-8
  EXPECT_EQ(ZrvSetFieldData(Cursor, 7, "\xE6\x97\xA5"), 0);               // a wide column takes it
  // Cursor names go through the same conversion and are refused the same way.
  EXPECT_EQ(ZrvOpenCursor(Relation, "\xE6\x97\xA5"), ZRV_ERR_WRONG_DATA_TYPE);
  ASSERT_EQ(ZrvAppend(Cursor), 0);
  char16_t wide[16];
  // The euro sign followed by " uro" reads back as 5 UTF-16 units, one of them for the converted
  // sign.
  EXPECT_EQ(ZrvGetFieldData(Cursor, 2, 0, wide, 16), 5);
  EXPECT_EQ(std::u16string(wide), u"\u20AC uro");
  EXPECT_EQ(ZrvGetFieldData(Cursor, 7, 0, wide, 16), 1);
  EXPECT_EQ(std::u16string(wide), u"\u65E5");
}

// ---------------------------------------------------------------------------
// The boundary lets nothing escape
// ---------------------------------------------------------------------------

TEST_F(ApiTest, ExceptionsBecomeCodesAndAreRecorded) {
  // Each case throws from inside Guard and gives the code Guard returns, the number then held in
  // the session, and its message.
  struct Case {
    std::function<void()> Raise;
    int32_t Result;
    int32_t Recorded;
    const char* Message;
  };
  const Case cases[] = {
      {[] { ZrvRaise(kZrvErrTableLocked); }, ZRV_ERR_NO_ACCESS_NOW, 104,
       "Table is locked by another session"},
      {[] { ZrvRaise(kZrvErrCannotOpenFile, "x.dat"); }, ZRV_ERR_CANNOT_OPEN_TABLE, 1,
       "Cannot open file \"x.dat\""},
      {[] { throw std::runtime_error("boom"); }, ZRV_ERR_ENGINE_FAILURE, 123, "Exception: boom"},
      {[] { throw std::bad_alloc(); }, ZRV_ERR_ENGINE_FAILURE, 123, "Exception: std::bad_alloc"},
      {[] { throw 42; }, ZRV_ERR_ENGINE_FAILURE, 123, "Exception: unknown exception"},
  };
  for (const Case& c : cases) {
    // Guard gets CANNOT_OPEN_TABLE as its fallback. The locked-table error has its own code,
    // NO_ACCESS_NOW. The cannot-open-file error, recorded as 1, has none, so it returns the
    // fallback, as -1 does in the mapping test. Non-engine exceptions return ENGINE_FAILURE and
    // are recorded as 123 with "Exception: " and their text.
    const int32_t result =
        ZrvApi().Guard(ZRV_ERR_CANNOT_OPEN_TABLE, [&](TZrvApiCall& in) -> int32_t {
          // EnterSession ties the call to the session, which is where ZrvGetLastError reads the
          // recorded error.
          in.EnterSession(Session);
          c.Raise();
          return 0;
        });
    EXPECT_EQ(result, c.Result) << c.Message;
    char message[128];
    EXPECT_EQ(ZrvGetLastError(Session, message, int32_t(sizeof message)), c.Recorded);
    EXPECT_STREQ(message, c.Message);
  }
  // Without a session there is nowhere to record, and still no escape.
  EXPECT_EQ(ZrvApi().Guard(ZRV_ERR_READ, [](TZrvApiCall&) -> int32_t { throw 1; }),
            ZRV_ERR_ENGINE_FAILURE);
}

// Null pointers, negative sizes and argument values the calls do not accept get WRONG_CONTEXT.
// Byte payloads whose length does not suit the column kind get WRONG_DATA_TYPE.
TEST_F(ApiTest, HostileArgumentsAreRefused) {
  ZrvColumnDescriptor descriptor{};
  EXPECT_EQ(ZrvGetColumnDescriptor(Cursor, 1, nullptr), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvCreateTable(Session, nullptr, nullptr, nullptr), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvGetTableInfo(Relation, nullptr), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvSetSessionInfo(Session, nullptr), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvGetRecord(Cursor, 7), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvMoveBy(Cursor, 1, 9), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvGetFieldData(Cursor, 2, 1, nullptr, 0), ZRV_ERR_WRONG_CONTEXT);
  // The set calls need a row in edit, so one is inserted and then cancelled, leaving the table
  // unchanged.
  ASSERT_EQ(ZrvInsert(Cursor), 0);
  EXPECT_EQ(ZrvSetFieldDataBytes(Cursor, 4, nullptr, 5), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvSetFieldDataBytes(Cursor, 6, "abc", 3), ZRV_ERR_WRONG_DATA_TYPE); // odd UTF-16
  EXPECT_EQ(ZrvSetFieldDataBytes(Cursor, 3, "ab", 2), ZRV_ERR_WRONG_DATA_TYPE);  // not 4 bytes
  EXPECT_EQ(ZrvSetRecordBuffer(Cursor, nullptr, 4), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvSetRecordBuffer(Cursor, &descriptor, -1), ZRV_ERR_WRONG_CONTEXT);
  ASSERT_EQ(ZrvCancelInsert(Cursor), 0);

  // Record fields without terminator are read to their end and no further:
  // the record sits at the very end of its allocation.
  auto info = std::make_unique<ZrvSessionInfo>();
  // Every character field is filled with 'A' and none is terminated. PrivateDir is emptied,
  // because a private directory that is set gets created on disk (see SessionSettingsRoundTrip).
  // The values read back show UserName taken as 40 characters and Extra as 256, the full width of
  // each field.
  std::memset(info.get(), 'A', sizeof(ZrvSessionInfo));
  info->PrivateDir[0] = 0;
  EXPECT_EQ(ZrvSetSessionInfo(Session, info.get()), 0);
  ZrvSessionInfo back{};
  EXPECT_EQ(ZrvGetSessionInfo(Session, &back), 0);
  EXPECT_EQ(std::string(back.UserName), std::string(40, 'A'));
  EXPECT_EQ(std::string(back.Extra), std::string(256, 'A'));

  auto table = std::make_unique<ZrvTableDescription>();
  // The table description is filled with 'B', keeping only Level 5 and EncryptionKind 0, and the
  // column is filled with 'C' apart from Kind and Size. The call reads these unterminated fields
  // and refuses them with CANNOT_CREATE_TABLE. With no column array, or with a negative count, it
  // answers WRONG_CONTEXT instead.
  std::memset(table.get(), 'B', sizeof(ZrvTableDescription));
  table->Level = 5;
  table->EncryptionKind = 0;
  ZrvTableSpecLists lists{};
  lists.ColumnCount = 1;
  auto column = std::make_unique<ZrvColumnDescriptor>();
  std::memset(column.get(), 'C', sizeof(ZrvColumnDescriptor));
  column->Kind = ZRV_KIND_BYTE;
  column->Size = 0;
  lists.Columns = column.get();
  EXPECT_EQ(ZrvCreateTable(Session, table.get(), nullptr, &lists), ZRV_ERR_CANNOT_CREATE_TABLE);
  lists.Columns = nullptr;
  EXPECT_EQ(ZrvCreateTable(Session, table.get(), nullptr, &lists), ZRV_ERR_WRONG_CONTEXT);
  lists.ColumnCount = -3;
  EXPECT_EQ(ZrvCreateTable(Session, table.get(), nullptr, &lists), ZRV_ERR_WRONG_CONTEXT);
}

// ---------------------------------------------------------------------------
// Sessions, databases and relations behind handles
// ---------------------------------------------------------------------------

TEST_F(ApiTest, SessionSettingsRoundTrip) {
  ZrvSessionInfo info{};
  std::strcpy(info.NetworkId, "net-7");
  const std::string privateDir = Directory.File("private/deeper");
  std::strcpy(info.PrivateDir, privateDir.c_str());
  std::strcpy(info.UserName, "J\xFCrgen"); // Windows-1252 in the record
  std::strcpy(info.Extra, "kept");
  // ConnectionId is not taken from the record: the value read back is the engine's own connection
  // id.
  info.ConnectionId = 99; // read only
  ASSERT_EQ(ZrvSetSessionInfo(Session, &info), 0);
  ZrvSessionInfo back{};
  ASSERT_EQ(ZrvGetSessionInfo(Session, &back), 0);
  EXPECT_STREQ(back.NetworkId, "net-7");
  // The private directory is reported back with a trailing '/' added.
  EXPECT_EQ(std::string(back.PrivateDir), privateDir + "/");
  EXPECT_STREQ(back.UserName, "J\xFCrgen");
  EXPECT_STREQ(back.Extra, "kept");
  EXPECT_EQ(uint32_t(back.ConnectionId), Engine().Services().ConnectionId());
  EXPECT_EQ(Engine().Services().UserName(), "J\xFCrgen");
  // The private directory is made when missing.
  EXPECT_EQ(access(privateDir.c_str(), F_OK), 0);

  // The two option values land in engine option slots 0 and 1.
  EXPECT_EQ(ZrvSetSessionOptions(Session, 3, 1), 0);
  EXPECT_EQ(Engine().Services().Option(0), 3);
  EXPECT_EQ(Engine().Services().Option(1), 1);
  // The first size is the index page and the second the blob block, as the engine getters show.
  EXPECT_EQ(ZrvSetPageSizes(Session, 8192, 1024), 0);
  EXPECT_EQ(Engine().Services().IndexPageSize(), 8192);
  EXPECT_EQ(Engine().Services().BlobBlockSize(), 1024);
  // Sizes the files cannot have are refused at the call, and change nothing.
  const int32_t refused[][2] = {{8192, 3},   {8192, 1000},  {8192, 70000},
                                {100, 1024}, {12288, 1024}, {0x2000000, 1024}};
  // Each refused pair fails with WRONG_CONTEXT and records 49. Both sizes stay at 8192 and 1024,
  // so a bad value in one argument also keeps the valid one from being set.
  for (const auto& sizes : refused) {
    SCOPED_TRACE(std::to_string(sizes[0]) + "/" + std::to_string(sizes[1]));
    EXPECT_EQ(ZrvSetPageSizes(Session, sizes[0], sizes[1]), ZRV_ERR_WRONG_CONTEXT);
    char message[256];
    EXPECT_EQ(ZrvGetLastError(Session, message, int32_t(sizeof message)), 49);
    EXPECT_EQ(Engine().Services().IndexPageSize(), 8192);
    EXPECT_EQ(Engine().Services().BlobBlockSize(), 1024);
  }
  // An index page size of 0 keeps the current one, so only the blob block size moves, to 16384.
  EXPECT_EQ(ZrvSetPageSizes(Session, 0, 16384), 0) << "0 keeps the index page size";
  EXPECT_EQ(Engine().Services().IndexPageSize(), 8192);
  EXPECT_EQ(Engine().Services().BlobBlockSize(), 16384);
}

TEST_F(ApiTest, TextCallsNeedTextAndSetNullWithEmptyText) {
  Append("pear", "7");
  ASSERT_GE(ZrvFirst(Cursor), 0);
  ASSERT_EQ(ZrvEdit(Cursor), 0);
  // Null text is refused whatever the length, 0 or -1, whereas empty text is a value.
  EXPECT_EQ(ZrvSetFieldData(Cursor, 3, nullptr), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvSetFieldDataWide(Cursor, 3, nullptr, 0), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvSetFieldDataWide(Cursor, 3, nullptr, -1), ZRV_ERR_WRONG_CONTEXT);
  // Empty text: NULL in the Integer column, the empty string in the String.
  EXPECT_EQ(ZrvSetFieldData(Cursor, 3, ""), 0);
  EXPECT_EQ(ZrvSetFieldData(Cursor, 2, ""), 0);
  ASSERT_EQ(ZrvPost(Cursor), 0);
  ZrvColumnDescriptor count{};
  ASSERT_EQ(ZrvGetColumnDescriptor(Cursor, 3, &count), 0);
  std::vector<uint8_t> image(size_t(ZrvGetRecordSize(Cursor)));
  // The record image shows the NULL: the Count column has a null byte as the last byte of its
  // width, and it reads 0. The field then reads back with length 0.
  ASSERT_GE(ZrvGetRecordBuffer(Cursor, image.data(), int32_t(image.size())), 0);
  ASSERT_TRUE(count.Flags & ZRV_COLUMN_NULL_BYTE);
  EXPECT_EQ(image[size_t(count.Offset + count.Width - 1)], 0) << "the null indicator";
  char16_t text[16];
  EXPECT_EQ(ZrvGetFieldData(Cursor, 3, 0, text, 16), 0);

  // A column that takes no NULL says so instead of storing something else.
  ASSERT_EQ(ZrvEdit(Cursor), 0);
  // Column 1 is the AutoInc Id, which takes no NULL, so the empty text is refused and the session
  // records 47. Count then takes "12" with an explicit length of 2.
  EXPECT_EQ(ZrvSetFieldDataWide(Cursor, 1, u"", 0), ZRV_ERR_WRONG_DATA_TYPE);
  char message[256];
  EXPECT_EQ(ZrvGetLastError(Session, message, int32_t(sizeof message)), 47);
  EXPECT_EQ(ZrvSetFieldDataWide(Cursor, 3, u"12", 2), 0);
  ASSERT_EQ(ZrvPost(Cursor), 0);
  EXPECT_EQ(ZrvGetFieldData(Cursor, 3, 0, text, 16), 2);
}

// Records what the password callback was asked. A null Answer makes the callback give up.
struct PasswordCalls {
  int Calls = 0;
  std::u16string Table;
  ZrvSession Session = 0;
  const char16_t* Answer = nullptr; // null: give up
};

// The session calls this with its own handle, the table name and a buffer for the password. It
// returns 1 to give up, or 0 after writing Answer and a terminator into the buffer.
int32_t AnswerPassword(ZrvSession session, const ZrvWideChar* table, ZrvWideChar* password,
                       void* userData) {
  auto& calls = *static_cast<PasswordCalls*>(userData);
  ++calls.Calls;
  calls.Table = table;
  calls.Session = session;
  if (calls.Answer == nullptr) return 1;
  std::u16string answer(calls.Answer);
  std::copy(answer.begin(), answer.end(), password);
  password[answer.size()] = 0;
  return 0;
}

// The table is created encrypted with the password "open sesame". Without a callback, opening with
// no password is WRONG_PASSWORD at once.
TEST_F(ApiTest, WrongPasswordsAskTheCallback) {
  ZrvColumnDescriptor one[] = {ApiColumn("V", ZRV_KIND_BYTE, 0)};
  ZrvTableDescription table{};
  std::strcpy(table.FileName, "locked");
  table.Level = 5;
  table.EncryptionKind = 5; // Blowfish
  ZrvTableSpecLists lists{};
  lists.Columns = one;
  lists.ColumnCount = 1;
  ASSERT_EQ(ZrvCreateTable(Session, &table, u"open sesame", &lists), 0);

  EXPECT_EQ(ZrvOpenTable(Session, u"locked", nullptr, ZRV_RIGHTS_ALL, 0, 0),
            ZRV_ERR_WRONG_PASSWORD);
  PasswordCalls calls;
  ASSERT_EQ(ZrvSetPasswordCallback(Session, AnswerPassword, &calls), 0);
  // A failed open asks the callback once, passing the table name and the session. When it gives
  // up, the open still fails. When it answers the right password, the open succeeds even though
  // "guess" was passed.
  EXPECT_EQ(ZrvOpenTable(Session, u"locked", u"guess", ZRV_RIGHTS_ALL, 0, 0),
            ZRV_ERR_WRONG_PASSWORD);
  EXPECT_EQ(calls.Calls, 1);
  EXPECT_EQ(calls.Table, u"locked");
  EXPECT_EQ(calls.Session, Session);

  calls.Answer = u"open sesame";
  const ZrvRelation relation = ZrvOpenTable(Session, u"locked", u"guess", ZRV_RIGHTS_ALL, 0, 0);
  EXPECT_GT(relation, 0);
  ZrvTableDescription info{};
  // The reopened relation reports the encryption kind and level it was created with, and a file
  // name containing locked.dat.
  ASSERT_EQ(ZrvGetTableInfo(relation, &info), 0);
  EXPECT_EQ(info.EncryptionKind, 5);
  EXPECT_EQ(info.Level, 5);
  EXPECT_NE(std::string(info.FileName).find("locked.dat"), std::string::npos);
  EXPECT_EQ(ZrvCloseTable(relation), 0);

  // A null callback removes it, so the next failed open makes no call.
  ASSERT_EQ(ZrvSetPasswordCallback(Session, nullptr, nullptr), 0);
  calls.Calls = 0;
  EXPECT_EQ(ZrvOpenTable(Session, u"locked", nullptr, ZRV_RIGHTS_ALL, 0, 0),
            ZRV_ERR_WRONG_PASSWORD);
  EXPECT_EQ(calls.Calls, 0);
}

// A second session with its own database, created with 1 where SetUp passed 0. It reports level 1
// and kind 1 and starts with no tables.
TEST_F(ApiTest, ManagedDatabasesAddAndRemoveTables) {
  const ZrvSession other = ZrvCreateSession("");
  ASSERT_GT(other, 0);
  const std::string database = Directory.File("managed");
  ASSERT_EQ(ZrvCreateDatabase(other, ZRV_DATABASE_DIRECTORY, database.c_str(), 1, 0, nullptr), 0);
  ASSERT_EQ(ZrvOpenDatabase(other, database.c_str(), nullptr, nullptr, 0), 0);
  int32_t level = -1, kind = -1;
  EXPECT_EQ(ZrvGetDatabaseInfo(other, &level, &kind), 0);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(kind, 1);
  char names[128];
  EXPECT_EQ(ZrvGetTableNames(other, names, int32_t(sizeof names)), 0);

  // A table file copied into the directory becomes a table of the database.
  ZrvColumnDescriptor one[] = {ApiColumn("V", ZRV_KIND_BYTE, 0)};
  ZrvTableDescription table{};
  std::strcpy(table.FileName, "loose");
  table.Level = 5;
  ZrvTableSpecLists lists{};
  lists.Columns = one;
  lists.ColumnCount = 1;
  ASSERT_EQ(ZrvCreateTable(Session, &table, nullptr, &lists), 0);
  // The table is made in the first database and its file copied across. The copy is not listed
  // until ZrvAddTable registers it, which also returns an open relation.
  std::filesystem::copy_file(Directory.File("db/loose.dat"), database + "/loose.dat");
  EXPECT_EQ(ZrvGetTableNames(other, names, int32_t(sizeof names)), 0);
  const ZrvRelation added = ZrvAddTable(other, "loose.dat");
  EXPECT_GT(added, 0);
  EXPECT_EQ(ZrvGetTableNames(other, names, int32_t(sizeof names)), 5);
  EXPECT_STREQ(names, "loose");
  // Adding the same file again meets the relation already open. A path outside the directory
  // cannot be opened. The first session's database was created with 0, is not managed, and refuses
  // the call.
  EXPECT_EQ(ZrvAddTable(other, "loose.dat"), ZRV_ERR_RELATION_OPEN);
  EXPECT_EQ(ZrvAddTable(other, "/elsewhere/x.dat"), ZRV_ERR_CANNOT_OPEN_TABLE);
  EXPECT_EQ(ZrvAddTable(Session, "items.dat"), ZRV_ERR_WRONG_CONTEXT); // not managed

  const ZrvCursor cursor = ZrvOpenCursor(added, "c");
  // An open cursor on the relation makes removal TABLE_LOCKED. Once the table is removed it is
  // neither listed nor found, and the handle from ZrvAddTable is no longer valid.
  EXPECT_EQ(ZrvRemoveTable(other, "loose"), ZRV_ERR_TABLE_LOCKED);
  EXPECT_EQ(ZrvCloseCursor(cursor), 0);
  EXPECT_EQ(ZrvRemoveTable(other, "loose"), 0);
  EXPECT_EQ(ZrvGetTableNames(other, names, int32_t(sizeof names)), 0);
  EXPECT_EQ(ZrvGetTableInfo(added, &table), ZRV_ERR_INVALID_RELATION); // closed with it
  EXPECT_EQ(ZrvTableExists(other, "loose"), 0);
  EXPECT_EQ(ZrvCloseSession(other), 0);
}

TEST_F(ApiTest, RenameAndDeleteFollowTheHandles) {
  Append("kept", "5");
  // The cursor must be closed first, because a rename is refused while one is open on the table.
  ASSERT_EQ(ZrvCloseCursor(Cursor), 0);
  // The relation stays open and keeps its handle across the rename.
  EXPECT_EQ(ZrvRenameTable(Session, u"items", u"things", nullptr), 0);
  char path[512];
  ASSERT_GT(ZrvGetTableFileName(Relation, nullptr, path, int32_t(sizeof path)), 0);
  EXPECT_NE(std::string(path).find("things.dat"), std::string::npos) << path;
  // The row appended before the rename is still there: a new cursor on the same relation handle
  // counts 1.
  Cursor = ZrvOpenCursor(Relation, "again");
  ASSERT_GT(Cursor, 0);
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 1);
  EXPECT_EQ(ZrvTableExists(Session, "items"), 0);
  EXPECT_EQ(ZrvTableExists(Session, "things"), 1);

  // Not while a cursor is open on it.
  EXPECT_EQ(ZrvRenameTable(Session, u"things", u"other", nullptr), ZRV_ERR_TABLE_LOCKED);
  EXPECT_EQ(ZrvDeleteTable(Session, u"things", nullptr), ZRV_ERR_TABLE_LOCKED);
  EXPECT_EQ(ZrvCloseCursor(Cursor), 0);
  // Deleting also closes the relation, so closing it afterwards meets an invalid handle. A second
  // delete finds no table.
  EXPECT_EQ(ZrvDeleteTable(Session, u"things", nullptr), 0);
  EXPECT_EQ(ZrvTableExists(Session, "things"), 0);
  EXPECT_EQ(ZrvCloseTable(Relation), ZRV_ERR_INVALID_RELATION);
  EXPECT_EQ(ZrvDeleteTable(Session, u"things", nullptr), ZRV_ERR_CANNOT_DELETE_TABLE);
}

TEST_F(ApiTest, ClosingTheDatabaseInvalidatesItsHandles) {
  const ZrvRelation again = ZrvOpenTable(Session, u"items", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  // Opening a table that is already open returns the same handle and counts a second open. The
  // close is refused because the fixture's cursor is still open.
  EXPECT_EQ(again, Relation); // one relation, one handle, two opens
  EXPECT_EQ(ZrvCloseTable(again), ZRV_ERR_CANNOT_CLOSE_RELATION); // the cursor is open
  // Closing the database ends its cursor and relation, and the session's database calls; each is
  // then refused with its own code.
  ASSERT_EQ(ZrvCloseDatabase(Session), 0);
  EXPECT_EQ(ZrvFirst(Cursor), ZRV_ERR_INVALID_CURSOR);
  EXPECT_EQ(ZrvOpenCursor(Relation, "late"), ZRV_ERR_INVALID_RELATION);
  EXPECT_EQ(ZrvGetDatabaseType(Session), ZRV_ERR_WRONG_CONTEXT);
  // The slot of the closed cursor is free again.
  ASSERT_EQ(ZrvOpenDatabase(Session, Directory.File("db").c_str(), nullptr, nullptr, 0), 0);
  const ZrvRelation reopened = ZrvOpenTable(Session, u"items", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  ASSERT_GT(reopened, 0);
  // After reopening, the first new cursor gets the same handle value as the closed one, because
  // its slot was freed with the database.
  EXPECT_EQ(ZrvOpenCursor(reopened, "new"), Cursor);
}

TEST_F(ApiTest, ReadOnlyRelationsRefuseChanges) {
  // Rights 0 ask for read-only, but the table is already open, so the existing relation comes back
  // with two opens. The cursor and both opens must be closed before a fresh open with rights 0
  // gives a read-only relation.
  const ZrvRelation readOnly = ZrvOpenTable(Session, u"items", nullptr, 0, 0, 0);
  EXPECT_EQ(readOnly, Relation); // the table is open already: same relation
  ASSERT_EQ(ZrvCloseCursor(Cursor), 0);
  ASSERT_EQ(ZrvCloseTable(Relation), 0);
  ASSERT_EQ(ZrvCloseTable(Relation), 0);
  Relation = ZrvOpenTable(Session, u"items", nullptr, 0, 0, 0);
  ASSERT_GT(Relation, 0);
  Cursor = ZrvOpenCursor(Relation, "ro");
  EXPECT_EQ(ZrvCanModify(Cursor), 0);
  EXPECT_EQ(ZrvInsert(Cursor), ZRV_ERR_READ_ONLY);
}

TEST_F(ApiTest, RecordImagesNeverSetWhatTheEngineOwns) {
  Append("row", "1");
  // A row is read into an image, then written back through the edit buffer with single changes
  // made at offsets taken from the descriptors.
  ASSERT_EQ(ZrvFirst(Cursor), 1);
  const int32_t size = ZrvGetRecordSize(Cursor);
  std::vector<uint8_t> image(static_cast<size_t>(size));
  ASSERT_EQ(ZrvGetRecordBuffer(Cursor, image.data(), size), size);
  ZrvColumnDescriptor name{}, text{};
  ASSERT_EQ(ZrvGetColumnDescriptor(Cursor, 2, &name), 0);
  ASSERT_EQ(ZrvGetColumnDescriptor(Cursor, 4, &text), 0);

  ASSERT_EQ(ZrvEdit(Cursor), 0);
  // A memo address in the image is not the client's to set: it is ignored.
  std::vector<uint8_t> changed = image;
  // A byte in the memo column's slot is changed. The write succeeds, and the memo stays empty:
  // ReadBlob with a null buffer and capacity 0 returns length 0.
  changed[text.Offset] = 0x77;
  EXPECT_EQ(ZrvSetRecordBuffer(Cursor, changed.data(), size), 0);
  // A string longer than the column is a wrong value.
  changed = image;
  // The length byte claims name.Size + 5 characters while name.Size 'x' bytes follow. The write
  // takes the column size as the length, so the field reads back name.Size units.
  changed[name.Offset] = uint8_t(name.Size + 5);
  std::memset(changed.data() + name.Offset + 1, 'x', size_t(name.Size));
  EXPECT_EQ(ZrvSetRecordBuffer(Cursor, changed.data(), size), 0); // read as the capacity
  ASSERT_EQ(ZrvPost(Cursor), 0);
  char16_t wide[32];
  EXPECT_EQ(ZrvGetFieldData(Cursor, 2, 0, wide, 32), name.Size);
  EXPECT_EQ(ZrvReadBlob(Cursor, 4, nullptr, 0), 0); // still no memo
}

// An image writes the columns it covers whole, in column order, and stops
// at the first value refused: the columns after it are not written.
TEST_F(ApiTest, RecordImagesWriteTheColumnsTheyCoverUpToARefusal) {
  Append("row", "1");
  ASSERT_EQ(ZrvFirst(Cursor), 1);
  const int32_t size = ZrvGetRecordSize(Cursor);
  std::vector<uint8_t> image(static_cast<size_t>(size));
  ZrvColumnDescriptor id{}, name{}, count{};
  ASSERT_EQ(ZrvGetColumnDescriptor(Cursor, 1, &id), 0);
  ASSERT_EQ(ZrvGetColumnDescriptor(Cursor, 2, &name), 0);
  ASSERT_EQ(ZrvGetColumnDescriptor(Cursor, 3, &count), 0);
  // The writes below rely on Id, Name and Count lying in that order. An image ending at
  // count.Offset then covers Id and Name whole and none of Count.
  ASSERT_LT(id.Offset, name.Offset);
  ASSERT_LT(name.Offset, count.Offset);
  // Writes a length byte and the text into Name's slot. The bytes after the text keep whatever the
  // image already held.
  const auto setName = [&](std::vector<uint8_t>& bytes, const char* text) {
    bytes[size_t(name.Offset)] = uint8_t(std::strlen(text));
    std::memcpy(bytes.data() + name.Offset + 1, text, std::strlen(text));
  };
  // Reads a column as UTF-16 and keeps only the returned length; a negative result becomes an
  // empty string.
  const auto fieldText = [&](int column) {
    char16_t text[32] = {};
    const int32_t length = ZrvGetFieldData(Cursor, column, 0, text, 32);
    return std::u16string(text, size_t(std::max(length, 0)));
  };

  // An image that ends before Count changes Name and leaves Count alone.
  ASSERT_EQ(ZrvEdit(Cursor), 0);
  ASSERT_EQ(ZrvGetRecordBuffer(Cursor, image.data(), size), size);
  std::vector<uint8_t> changed = image;
  setName(changed, "new");
  const int32_t fortyTwo = 42;
  std::memcpy(changed.data() + count.Offset, &fortyTwo, sizeof fortyTwo);
  // The image length is count.Offset, so the 42 stored at Count's offset lies outside it and Count
  // keeps 1.
  EXPECT_EQ(ZrvSetRecordBuffer(Cursor, changed.data(), count.Offset), 0);
  ASSERT_EQ(ZrvPost(Cursor), 0);
  EXPECT_EQ(fieldText(2), u"new");
  EXPECT_EQ(fieldText(3), u"1");

  // A negative id is refused; Name after it stays as it was.
  ASSERT_EQ(ZrvEdit(Cursor), 0);
  ASSERT_EQ(ZrvGetRecordBuffer(Cursor, image.data(), size), size);
  changed = image;
  const int32_t negative = -5;
  std::memcpy(changed.data() + id.Offset, &negative, sizeof negative);
  setName(changed, "zzz");
  // Id comes first and -5 is refused, so Name, which follows it, is not written. The edit buffer
  // read back equals the image taken before the change, and after Post Name is still "new".
  EXPECT_LT(ZrvSetRecordBuffer(Cursor, changed.data(), size), 0);
  ASSERT_EQ(ZrvGetRecordBuffer(Cursor, changed.data(), size), size);
  EXPECT_EQ(changed, image);
  ASSERT_EQ(ZrvPost(Cursor), 0);
  EXPECT_EQ(fieldText(2), u"new");
}

TEST_F(ApiTest, DeleteViewAndOrder) {
  Append("a", "1");
  Append("b", "2");
  // An unknown index name is NO_INDEX, and an empty name returns the cursor to record order.
  // Activating and deactivating with no filter set both succeed.
  EXPECT_EQ(ZrvSetIndex(Cursor, "NoSuchIndex"), ZRV_ERR_NO_INDEX);
  EXPECT_EQ(ZrvSetIndex(Cursor, ""), 0);
  EXPECT_EQ(ZrvActivateFilter(Cursor, 1), 0);
  EXPECT_EQ(ZrvActivateFilter(Cursor, 0), 0);
  // Nothing marked, no filter: the view is every row, and the count says
  // how many went.
  int progressCalls = 0;
  const ZrvProgressCallback progress = [](int32_t, int32_t, void* data) -> int32_t {
    ++*static_cast<int*>(data);
    return 0;
  };
  // Both rows go and the call returns 2, with the callback called three times. A second call on
  // the now empty view deletes 0.
  EXPECT_EQ(ZrvDeleteView(Cursor, progress, &progressCalls), 2);
  EXPECT_EQ(progressCalls, 3);
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 0);
  EXPECT_EQ(ZrvDeleteView(Cursor, nullptr, nullptr), 0) << "an empty view";
}

TEST_F(ApiTest, OperationsWithoutEngineWorkYetAnswerWrongContext) {
  // The first two calls succeed with nothing to change. The rest are refused with WRONG_CONTEXT,
  // except ZrvLinkToMaster with its 0 argument, which answers INVALID_CURSOR. A session string
  // containing ';' and a single-file database are refused as well.
  EXPECT_EQ(ZrvSetFilter(Cursor, u"", 1), 0); // removing a filter that is not there
  EXPECT_EQ(ZrvSetRange(Cursor, nullptr), 0);
  EXPECT_EQ(ZrvCreateStatement(Session), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvCompressDatabase(Session), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvRestructureTable(Relation, nullptr, nullptr, nullptr, nullptr, nullptr),
            ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvExportText(Cursor, "x.txt", nullptr, 0, nullptr, nullptr, nullptr, nullptr),
            ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvLinkToMaster(Cursor, 0, "Id"), ZRV_ERR_INVALID_CURSOR);
  EXPECT_EQ(ZrvCreateSession("srv;user"), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvCreateDatabase(Session, ZRV_DATABASE_SINGLE_FILE, "x.zrvd", 0, 0, nullptr),
            ZRV_ERR_WRONG_CONTEXT);
}

// ---------------------------------------------------------------------------
// Indexes
// ---------------------------------------------------------------------------

std::string IndexText(const ZrvIndexDescription& index) {
  // Reads UTF-16 units from the description starting at byte 44, at most 256 of them, and stops at
  // the first 0. It copies each unit with memcpy, so the offset needs no alignment, then converts
  // the text to UTF-8 for plain string comparisons.
  std::u16string text;
  for (size_t i = 0; i < 256; ++i) {
    char16_t unit;
    std::memcpy(&unit, reinterpret_cast<const uint8_t*>(&index) + 44 + 2 * i, 2);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return WideToUtf8(text);
}

TEST_F(ApiTest, IndexesOrderCursorsAndAreListed) {
  Append("pear", "3");
  Append("apple", "3");
  Append("fig", "1");
  // The listing loops below count from 1 up to before + 2.
  const int32_t before = ZrvGetIndexCount(Relation);
  ASSERT_GE(before, 1); // the record-id index of the AutoInc column

  int calls = 0;
  const ZrvProgressCallback progress = [](int32_t, int32_t, void* data) -> int32_t {
    ++*static_cast<int*>(data);
    return 0;
  };
  // ByCountName orders by Count, then Name, with Name also passed as the descending column; the
  // progress callback must run at least once. ByName is unique, which the three distinct names
  // allow.
  EXPECT_EQ(ZrvCreateIndex(Relation, "ByCountName", "Count; Name", "Name", 0, progress, &calls), 0);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(ZrvCreateIndex(Relation, "ByName", "Name", nullptr, ZRV_INDEX_UNIQUE, nullptr, nullptr),
            0);
  ASSERT_EQ(ZrvGetIndexCount(Relation), before + 2);

  std::vector<std::string> names;
  for (int32_t n = 1; n <= before + 2; ++n) {
    ZrvIndexDescription index{};
    ASSERT_EQ(ZrvGetIndexInfo(Relation, n, &index), 0);
    names.push_back(index.Name);
    // A descending column is listed with '-' before it, hence "Count;-Name". Every index other
    // than the two made here must carry the system flag.
    if (std::string(index.Name) == "ByCountName") {
      EXPECT_EQ(IndexText(index), "Count;-Name");
      EXPECT_EQ(index.Options, 0);
    } else if (std::string(index.Name) == "ByName") {
      EXPECT_EQ(IndexText(index), "Name");
      EXPECT_EQ(index.Options, ZRV_INDEX_UNIQUE);
    } else {
      EXPECT_NE(index.Options & ZRV_INDEX_SYSTEM, 0) << index.Name;
    }
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "ByCountName"), names.end());
  ZrvIndexDescription none{};
  // Index numbers run from 1 to the count, so 0 and one past the end are NO_INDEX.
  EXPECT_EQ(ZrvGetIndexInfo(Relation, before + 3, &none), ZRV_ERR_NO_INDEX);
  EXPECT_EQ(ZrvGetIndexInfo(Relation, 0, &none), ZRV_ERR_NO_INDEX);

  // Count ascending, Name descending: fig, pear, apple.
  ASSERT_EQ(ZrvSetIndex(Cursor, "bycountname"), 0);
  EXPECT_EQ(ZrvIsSequenced(Cursor), 0);
  std::vector<std::string> order;
  char16_t wide[32];
  // ZrvFirst and the NEXT moves return a positive value while they are on a row; the loop stops at
  // the first value of 0 or less.
  for (int32_t at = ZrvFirst(Cursor); at > 0; at = ZrvGetRecord(Cursor, ZRV_RECORD_NEXT)) {
    ASSERT_GT(ZrvGetFieldData(Cursor, 2, 0, wide, 32), 0);
    order.push_back(WideToUtf8(wide));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"fig", "pear", "apple"}));
  // Records 1 (pear), 2 (apple), 3 (fig) compared in that order.
  EXPECT_EQ(ZrvCompareBookmarks(Cursor, 1, 2, nullptr), ZRV_BOOKMARK_LESS);
  EXPECT_EQ(ZrvCompareBookmarks(Cursor, 1, 3, nullptr), ZRV_BOOKMARK_GREATER);
  EXPECT_EQ(ZrvCompareBookmarks(Cursor, 1, 2, "ByName"), ZRV_BOOKMARK_GREATER);
  EXPECT_EQ(ZrvCompareBookmarks(Cursor, 1, 2, ""), ZRV_BOOKMARK_LESS); // the cursor's order
  EXPECT_EQ(ZrvCompareBookmarks(Cursor, 1, 2, "Nope"), ZRV_ERR_NO_INDEX);
  EXPECT_EQ(ZrvCompareBookmarks(Cursor, 1, 9, nullptr), ZRV_ERR_NO_RECORD);

  // A cursor ordered by an index keeps it.
  EXPECT_EQ(ZrvDeleteIndex(Relation, "ByCountName"), ZRV_ERR_INDEX_IN_USE);
  // A null name returns the cursor to record order, which frees ByCountName for deletion; a second
  // delete finds nothing.
  ASSERT_EQ(ZrvSetIndex(Cursor, nullptr), 0);
  EXPECT_EQ(ZrvDeleteIndex(Relation, "ByCountName"), 0);
  EXPECT_EQ(ZrvDeleteIndex(Relation, "ByCountName"), ZRV_ERR_NO_INDEX);
  EXPECT_EQ(ZrvGetIndexCount(Relation), before + 1);
  EXPECT_EQ(ZrvUpdateIndex(Relation, "ByName"), 0);
  // A null name is accepted and succeeds; an unknown name is NO_INDEX.
  EXPECT_EQ(ZrvUpdateIndex(Relation, nullptr), 0);
  EXPECT_EQ(ZrvUpdateIndex(Relation, "Nope"), ZRV_ERR_NO_INDEX);

  // Listed again after a reopen, before any use has opened the index file.
  ASSERT_EQ(ZrvCloseCursor(Cursor), 0);
  ASSERT_EQ(ZrvCloseTable(Relation), 0);
  Relation = ZrvOpenTable(Session, u"items", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  ASSERT_GT(Relation, 0);
  Cursor = ZrvOpenCursor(Relation, "items");
  bool listed = false;
  for (int32_t n = 1; n <= ZrvGetIndexCount(Relation); ++n) {
    ZrvIndexDescription index{};
    ASSERT_EQ(ZrvGetIndexInfo(Relation, n, &index), 0);
    // After the reopen, ByName must be listed again with its UNIQUE option.
    if (std::string(index.Name) != "ByName") continue;
    listed = true;
    EXPECT_EQ(index.Options, ZRV_INDEX_UNIQUE);
  }
  EXPECT_TRUE(listed);
}

// Without a lock file nothing asks the table to share its changes: they
// reach the files once the table has been idle for a moment, not only when it
// is closed (another process reading the files sees them then).
TEST_F(ApiTest, ChangesReachTheFilesOnceTheTableIsIdle) {
  // The record count as the file on disk holds it (level 5 header).
  const std::string file = Directory.File("db") + "/items.dat";
  // Reads the 4-byte record count at the level-5 header offset straight from the file, low byte
  // first, so it sees only what has reached the disk. A short read leaves the bytes at 0.
  const auto countOnDisk = [&] {
    std::ifstream in(file, std::ios::binary);
    uint8_t bytes[4] = {};
    in.seekg(kDfCountOffset[5]);
    in.read(reinterpret_cast<char*>(bytes), 4);
    return int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                   uint32_t(bytes[3]) << 24);
  };
  ASSERT_EQ(countOnDisk(), 0);
  for (int i = 0; i < 300; ++i)
    Append("row", "1");
  int32_t count = 0;
  // Polls every 10 ms for at most 200 rounds, about 2 seconds, and stops as soon as the file shows
  // 300.
  for (int wait = 0; wait < 200 && count != 300; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = countOnDisk();
  }
  EXPECT_EQ(count, 300);
  // Writing still works after the flush, and the cursor counts 301 rows.
  Append("one more", "2"); // the table goes on as before
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 301);
}

TEST_F(ApiTest, KeyRangesSelectOnTheFirstIndexColumn) {
  Append("pear", "3");
  Append("apple", "5");
  Append("fig", "1");
  Append("kiwi", "3");
  ASSERT_EQ(ZrvCreateIndex(Relation, "ByCount", "Count; Name", nullptr, 0, nullptr, nullptr), 0);
  // ZrvSetKeyRange needs an index on the cursor, so the range is refused while the cursor is in
  // record order.
  EXPECT_EQ(ZrvSetKeyRange(Cursor, "1", "3"), ZRV_ERR_WRONG_CONTEXT); // record order
  ASSERT_EQ(ZrvSetIndex(Cursor, "ByCount"), 0);
  // Walks the cursor from the first row and collects the names. An empty range gives an empty
  // list, because ZrvFirst then returns 0 or less.
  const auto names = [&] {
    std::vector<std::string> seen;
    char16_t wide[32];
    for (int32_t at = ZrvFirst(Cursor); at > 0; at = ZrvGetRecord(Cursor, ZRV_RECORD_NEXT)) {
      EXPECT_GT(ZrvGetFieldData(Cursor, 2, 0, wide, 32), 0);
      seen.push_back(WideToUtf8(wide));
    }
    return seen;
  };
  using TNames = std::vector<std::string>;
  // Bounds are text for the first index column, Count, which holds pear 3, apple 5, fig 1 and kiwi
  // 3. So "3" to "3" gives kiwi and pear in Name order. A null or empty bound leaves that side
  // open, so "4" to "" gives apple alone, and "6" to "9" holds no row.
  const struct {
    const char* Lower;
    const char* Upper;
    TNames Names;
  } cases[] = {
      {"3", "3", {"kiwi", "pear"}},
      {"2", "9", {"kiwi", "pear", "apple"}},
      {nullptr, "3", {"fig", "kiwi", "pear"}},
      {"4", "", {"apple"}},
      {"6", "9", {}},
      {nullptr, nullptr, {"fig", "kiwi", "pear", "apple"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(ZrvSetKeyRange(Cursor, c.Lower, c.Upper), 0);
    // Each newly set range reports position 0.
    EXPECT_EQ(ZrvGetPosition(Cursor), 0);
    EXPECT_EQ(names(), c.Names) << (c.Lower ? c.Lower : "-") << ".." << (c.Upper ? c.Upper : "-");
  }
  // A bound that is not a number for Count is WRONG_DATA_TYPE. Setting the index again clears the
  // range, so all four rows show.
  EXPECT_EQ(ZrvSetKeyRange(Cursor, "many", nullptr), ZRV_ERR_WRONG_DATA_TYPE);
  ASSERT_EQ(ZrvSetKeyRange(Cursor, "5", "5"), 0);
  ASSERT_EQ(ZrvSetIndex(Cursor, "ByCount"), 0); // drops the range
  EXPECT_EQ(names().size(), 4u);

  // The record-id index finds a row by its id.
  std::string recordIds;
  // Finds the system index whose field text is "Id". The range "3" to "3" on it selects fig, the
  // third row appended, whose record number is 3.
  for (int32_t n = 1; n <= ZrvGetIndexCount(Relation); ++n) {
    ZrvIndexDescription index{};
    ASSERT_EQ(ZrvGetIndexInfo(Relation, n, &index), 0);
    if (IndexText(index) == "Id") recordIds = index.Name;
  }
  ASSERT_FALSE(recordIds.empty());
  ASSERT_EQ(ZrvSetIndex(Cursor, recordIds.c_str()), 0);
  ASSERT_EQ(ZrvSetKeyRange(Cursor, "3", "3"), 0);
  EXPECT_EQ(names(), TNames{"fig"});
  EXPECT_EQ(ZrvGetRecordNumber(Cursor), 3);

  ASSERT_EQ(ZrvInsert(Cursor), 0);
  // A range cannot be set while a row is being inserted.
  EXPECT_EQ(ZrvSetKeyRange(Cursor, "1", "2"), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvCancelInsert(Cursor), 0);
}

TEST_F(ApiTest, IndexCreationFailures) {
  Append("same", "1");
  Append("same", "2");
  // Each case must fail with its own code and leave no index behind. Both rows have the Name
  // "same", so a unique index on Name fails.
  struct Case {
    const char* Name;
    const char* Fields;
    int32_t Options;
    int32_t Expected;
  };
  const Case cases[] = {
      {"Twice", "Name", ZRV_INDEX_UNIQUE, ZRV_ERR_UNIQUE_VIOLATION}, // two rows, one key
      {"sysMine", "Name", 0, ZRV_ERR_INVALID_IDENTIFIER},
      {"Gone", "Missing", 0, ZRV_ERR_UNKNOWN_COLUMN},
      {"Big", "Text", 0, ZRV_ERR_WRONG_DATA_TYPE}, // a memo has no key
      {"Empty", "", 0, ZRV_ERR_INVALID_INDEX_DEFINITION},
      {"Cased", "Name", 2, ZRV_ERR_WRONG_CONTEXT},
  };
  const int32_t count = ZrvGetIndexCount(Relation);
  for (const Case& c : cases)
    EXPECT_EQ(ZrvCreateIndex(Relation, c.Name, c.Fields, nullptr, c.Options, nullptr, nullptr),
              c.Expected)
        << c.Name;
  EXPECT_EQ(ZrvGetIndexCount(Relation), count); // nothing left behind

  // A system index is not the client's to delete.
  ZrvIndexDescription system{};
  // Index 1 is a system index in the listing, and deleting it is refused.
  ASSERT_EQ(ZrvGetIndexInfo(Relation, 1, &system), 0);
  EXPECT_EQ(ZrvDeleteIndex(Relation, system.Name), ZRV_ERR_CANNOT_DELETE_INDEX);

  // Without the right to restructure.
  ASSERT_EQ(ZrvCloseCursor(Cursor), 0);
  ASSERT_EQ(ZrvCloseTable(Relation), 0);
  // Rights to insert and change do not include restructuring, so creating an index is READ_ONLY.
  Relation = ZrvOpenTable(Session, u"items", nullptr, ZRV_RIGHT_INSERT | ZRV_RIGHT_CHANGE, 0, 0);
  ASSERT_GT(Relation, 0);
  EXPECT_EQ(ZrvCreateIndex(Relation, "ByName", "Name", nullptr, 0, nullptr, nullptr),
            ZRV_ERR_READ_ONLY);
  // The cursor was closed above and none was opened on the new relation, so the fixture holds no
  // stale cursor handle.
  Cursor = 0;
}

} // namespace
} // namespace zarvo::test

namespace zarvo::test {
namespace {

// Transactions through the C interface: rollback gives back rows and memo
// values, commit keeps them, a second start is refused, and ending while a
// written table is still in use is refused with the transaction running on.
TEST_F(ApiTest, TransactionsCommitAndRollBackThroughTheInterface) {
  Append("kept", "1");
  // Starting a second transaction while one runs is refused with TRANSACTION, and the session
  // keeps the message shown.
  ASSERT_EQ(ZrvStartTransaction(Session), 0);
  EXPECT_EQ(ZrvStartTransaction(Session), ZRV_ERR_TRANSACTION);
  char message[200];
  ZrvGetLastError(Session, message, sizeof message);
  EXPECT_STREQ(message, "There is already a transaction running");
  Append("gone", "2");
  ASSERT_GE(ZrvFirst(Cursor), 0);
  ASSERT_EQ(ZrvEdit(Cursor), 0);
  // Inside the transaction a row is added and a memo is written to the first row, so the rollback
  // must undo both. The items.tra file exists while the transaction holds changes.
  ASSERT_EQ(ZrvSetFieldData(Cursor, 4, "a memo of the transaction"), 0);
  ASSERT_EQ(ZrvPost(Cursor), 0);
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 2);
  EXPECT_TRUE(std::filesystem::exists(Directory.File("db") + "/items.tra"));
  ASSERT_EQ(ZrvRollbackTransaction(Session), 0);
  EXPECT_FALSE(std::filesystem::exists(Directory.File("db") + "/items.tra"));
  // The cursor must be refreshed to see the rolled-back table; only then does it count 1 row and
  // read "kept".
  ASSERT_EQ(ZrvRefreshCursor(Cursor), 0);
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 1);
  ASSERT_GE(ZrvFirst(Cursor), 0);
  char16_t text[40] = u"#";
  EXPECT_EQ(ZrvGetFieldData(Cursor, 2, 0, text, 40), 4);
  EXPECT_EQ(std::u16string(text), u"kept");
  {
    TZrvTable* table = Engine().Table(Engine().RelationByName("items"));
    std::vector<uint8_t> row(size_t(table->GetRecordSize()));
    // Row 1 is read raw from the engine table and its Text column taken as an integer, which the
    // test requires to be 0 after the rollback.
    ASSERT_EQ(table->ReadRecord(1, row.data()), 0);
    int64_t memo = -1;
    table->GetInteger(row.data(), 4, memo);
    EXPECT_EQ(memo, 0) << "the memo written in the transaction is gone";
  }

  ASSERT_EQ(ZrvStartTransaction(Session), 0);
  Append("new", "3");
  // A read of the table that is still going on.
  TZrvTable* table = Engine().Table(Engine().RelationByName("items"));
  ASSERT_NE(table, nullptr);
  // A held read lock stands for a read still in progress. Commit is then TABLE_LOCKED and the
  // transaction stays running, so the same commit succeeds once the lock is released.
  ASSERT_EQ(table->ReadLock(), 0);
  EXPECT_EQ(ZrvCommitTransaction(Session), ZRV_ERR_TABLE_LOCKED);
  EXPECT_TRUE(Engine().InTransaction());
  ASSERT_EQ(table->ReadUnlock(), 0);
  ASSERT_EQ(ZrvCommitTransaction(Session), 0);
  // A commit with no transaction running returns 0. The .tra file is gone and the new row stays.
  // Session handle 0 is INVALID_SESSION.
  EXPECT_EQ(ZrvCommitTransaction(Session), 0) << "nothing to end";
  EXPECT_FALSE(std::filesystem::exists(Directory.File("db") + "/items.tra"));
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 2);
  EXPECT_EQ(ZrvStartTransaction(0), ZRV_ERR_INVALID_SESSION);
}

} // namespace
} // namespace zarvo::test
