// Tables of every level and protection kind: definitions and records survive
// closing and reopening; passwords; encrypted records; AutoInc counters;
// AddColumn's checks; index names; record transfers at the edges.
#include "engine/ZrvDateTime.h"
#include "engine/ZrvRecordFields.h"
#include "tests/engine/DataFileTestSupport.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

// Builds a variant of the given kind from plain numbers. Any kind not listed, including vkInteger,
// falls back to SetInteger.
TZrvVariant Make(uint16_t kind, int64_t a, int32_t b = 0) {
  TZrvVariant v;
  switch (kind) {
  case vkBoolean:
    v.SetBoolean(a != 0);
    break;
  case vkDate:
    v.SetDate(int32_t(a));
    break;
  case vkTime:
    v.SetTime(a);
    break;
  case vkTimeStamp:
    // A timestamp takes both arguments: `a` as the date part and `b` as the second part.
    v.SetTimeStamp({int32_t(a), b});
    break;
  default:
    v.SetInteger(a);
    break;
  }
  return v;
}

// One row of the kind table: column kind, size passed to AddColumn, enumeration or link spec, and
// a value that kind holds.
struct KindCase {
  TZrvColumnKind Kind;
  int Size;
  std::u16string Spec;
  TZrvVariant Value;
};

// One column of every kind with a value that kind holds.
std::vector<KindCase> EveryKind() {
  // Memo, Blob and WideMemo columns are given plain integers, and Relation is given Null, so the
  // round trip compares exactly what was set.
  return {
      {TZrvColumnKind::Char, 0, u"", TZrvVariant::Text(u"x")},
      {TZrvColumnKind::String, 12, u"", TZrvVariant::Text(u"M\u00fcller & Co")},
      {TZrvColumnKind::SmallInt, 0, u"", Make(vkInteger, -1234)},
      {TZrvColumnKind::Float, 2, u"", TZrvVariant::Float(3.25)},
      {TZrvColumnKind::Byte, 0, u"", Make(vkInteger, 200)},
      {TZrvColumnKind::Boolean, 0, u"", Make(vkBoolean, 1)},
      {TZrvColumnKind::Date, 0, u"", Make(vkDate, DateToDayNumber(PackDate(2024, 2, 29)))},
      {TZrvColumnKind::Memo, 0, u"", Make(vkInteger, 77)},
      {TZrvColumnKind::Enumeration, 0, u"Red,Green,Blue", Make(vkInteger, 2)},
      {TZrvColumnKind::AutoInc, 1, u"", Make(vkInteger, 5)},
      {TZrvColumnKind::Link, 0, u"Other", Make(vkInteger, 9)},
      {TZrvColumnKind::Blob, 0, u"", Make(vkInteger, 88)},
      {TZrvColumnKind::Relation, 0, u"Rel", TZrvVariant::Null()},
      {TZrvColumnKind::Time, 0, u"", Make(vkTime, MinutesToTimeUnits(605))},
      {TZrvColumnKind::Integer, 0, u"", Make(vkInteger, -100000)},
      {TZrvColumnKind::DateTime, 0, u"", Make(vkTimeStamp, PackDate(1999, 12, 31), 86399999)},
      {TZrvColumnKind::WideString, 8, u"", TZrvVariant::Text(u"\u03a9mega")},
      {TZrvColumnKind::WideMemo, 0, u"", Make(vkInteger, 66)},
      {TZrvColumnKind::LargeInt, 0, u"", Make(vkInteger, -(int64_t(1) << 40))},
      {TZrvColumnKind::Guid, 0, u"", TZrvVariant::Text(u"{01234567-89AB-CDEF-0123-456789ABCDEF}")},
  };
}

// The name is "C" plus the kind's numeric code. C2 is the SmallInt column, since the golden layout
// writes SmallInt with code 2, and the Calc expression and the second record refer to it.
std::u16string ColumnName(TZrvColumnKind kind) {
  return AnsiToWide("C" + std::to_string(KindCode(kind)));
}

// Kind 1 gets no password. Kind 3 gets the "text;number" form, which classic encryption below
// level 4 requires (see PasswordsOpenByLevelRules). Every other kind gets "Key".
std::u16string PasswordFor(uint8_t kind) {
  return kind == 1 ? u"" : kind == 3 ? u"Key;4711" : u"Key";
}

// Returns the code of an EZrvEngine thrown by the action, or 0 if nothing was thrown. Other
// exception types propagate to the test.
int Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const EZrvEngine& error) {
    return error.Code();
  }
  return 0;
}

class DataFile : public DataFileTest {
protected:
  // A record with `values` in the columns of the open file (by name).
  std::vector<uint8_t> Record(const std::vector<std::pair<std::u16string, TZrvVariant>>& values) {
    // The record starts zeroed at the open file's record size, so any column not named keeps its
    // zero bytes.
    std::vector<uint8_t> record(size_t(File->RecordSize()), 0);
    for (const auto& [name, value] : values) {
      const int at = File->FindColumn(name);
      EXPECT_GE(at, 0);
      // Values are encoded with the file's own level, because a column's byte layout depends on
      // it.
      SetFieldValue(File->Columns()[size_t(at)], File->Level(), record, value);
    }
    return record;
  }
};

TEST_F(DataFile, EveryLevelKindAndProtectionRoundTrips) {
  // Covers all 30 combinations of levels 1–5 and protection kinds 1–6.
  for (int level = 1; level <= 5; ++level) {
    for (uint8_t protection = 1; protection <= 6; ++protection) {
      SCOPED_TRACE(testing::Message() << "level " << level << " protection " << int(protection));
      Fs.DeleteFile(kName);
      const std::u16string password = PasswordFor(protection);
      TZrvDataFile1& f = Fresh(level, protection, password);
      std::vector<std::pair<std::u16string, TZrvVariant>> values;
      for (const KindCase& c : EveryKind()) {
        const auto add = [&] {
          f.AddColumn(ColumnName(c.Kind), c.Kind, c.Spec, u"", c.Size, kDfNullable);
        };
        // Kinds from Integer onward are rejected by AddColumn below level 3 with an exception.
        // They are skipped, so those columns and values are missing from the table.
        if (c.Kind >= TZrvColumnKind::Integer && level <= 2) {
          EXPECT_EQ(Raised(add), kZrvErrLevelNotSupported) << KindCode(c.Kind);
          continue;
        }
        add();
        values.emplace_back(ColumnName(c.Kind), c.Value);
      }
      // The calculated column refers to C2 with the "@" prefix.
      f.AddColumn(u"Calc", TZrvColumnKind::SmallInt, u"", u"@C2 + 1", 0,
                  kDfCalculated | kDfNullable);
      // The range "1;250.5" has a fractional upper bound on a Byte column. It is still accepted,
      // unlike the malformed ranges in the AddColumn cases.
      f.AddColumn(u"Ranged", TZrvColumnKind::Byte, u"", u"1;250.5", 0, kDfRange);
      // Table constraints are added only from level 4 up.
      if (level >= 4) f.AddConstraint(u"Check", u"C2 > 0");
      f.IndexNames() = {u"ByC1", u"ByC2"};
      // Protection kinds 4–6 need level 4 or higher. Create returns the negated error and leaves
      // no file behind.
      if (protection > 3 && level < 4) {
        EXPECT_EQ(f.Create(Keys, ForeignKeys), -kZrvErrLevelNotSupported);
        EXPECT_FALSE(Fs.FileExists(kName));
        continue;
      }
      ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);

      std::vector<uint8_t> first = Record(values);
      std::vector<uint8_t> second = Record({{u"C2", Make(vkInteger, 7)}});
      const std::vector<uint8_t> plain = first;
      // AppendRecord returns the new record number, starting at 1.
      EXPECT_EQ(f.AppendRecord(first), 1);
      // Encryption must not leave the caller's buffer encrypted. Encrypting in place without
      // restoring would fail this check.
      EXPECT_EQ(first, plain) << "the caller's buffer is plain after writing";
      EXPECT_EQ(f.AppendRecord(second), 2);
      const TTableDefinition columns = f.Columns();
      const std::vector<TRangeConstraint> ranges = f.RangeConstraints();
      const std::vector<TConstraint> constraints = f.Constraints();
      const uint8_t stored = f.ProtectionKind();
      // A level 4 table asked for kind 3 stores kind 4. Every other combination keeps the
      // requested kind.
      EXPECT_EQ(stored, level == 4 && protection == 3 ? 4 : protection);

      ASSERT_EQ(Reopen(password), 0);
      EXPECT_EQ(File->Level(), level);
      EXPECT_EQ(File->ProtectionKind(), stored);
      EXPECT_EQ(File->Columns(), columns);
      EXPECT_EQ(File->RangeConstraints(), ranges);
      EXPECT_EQ(File->Constraints(), constraints);
      EXPECT_EQ(File->IndexNames(), (std::vector<std::u16string>{u"ByC1", u"ByC2"}));
      // Appending records did not move the AutoInc counter, so it is still 1 after reopening.
      EXPECT_EQ(File->GetNextAutoInc(), 1);
      ASSERT_EQ(File->GetRecordCount(), 2);
      std::vector<uint8_t> read(plain.size());
      ASSERT_EQ(File->ReadRecord(1, read), 0);
      // The whole record must match byte for byte after decryption, not only the fields checked
      // below.
      EXPECT_EQ(read, plain);
      for (const auto& [name, expected] : values) {
        TZrvVariant value;
        GetFieldValue(File->Columns()[size_t(File->FindColumn(name))], level, read, value);
        EXPECT_EQ(value.Kind(), expected.Kind()) << WideToUtf8(name);
        EXPECT_EQ(value.AsText(), expected.AsText()) << WideToUtf8(name);
      }
      ASSERT_EQ(File->ReadRecord(2, read), 0);
      EXPECT_EQ(read, second);

      if (protection >= 2) {
        // Both a wrong password and no password are refused with the credentials error, and the
        // failed open leaves the file closed.
        EXPECT_EQ(Reopen(u"Wrong;99"), kZrvErrCredentials);
        EXPECT_EQ(Reopen(u""), kZrvErrCredentials);
        EXPECT_FALSE(File->IsOpen());
      }
      File.reset();
    }
  }
}

// Each case creates with one password and reopens with another. Level 2 compares without case.
// Level 3 kind 3 checks the text part without case but rejects a different text. Level 4 compares
// only the first ten characters, with case. Level 5 needs an exact match.
TEST_F(DataFile, PasswordsOpenByLevelRules) {
  struct Case {
    int Level;
    uint8_t Kind;
    std::u16string Created, Given;
    int Result;
  } cases[] = {
      {2, 2, u"Secret", u"SECRET", 0},
      {2, 2, u"Secret", u"sEcReT", 0},
      {2, 2, u"Secret", u"Secrets", kZrvErrCredentials},
      {3, 2, u"a;b", u"a;b", 0}, // a ";" in a password that only protects
      {3, 3, u"Text;123", u"TEXT;123", 0},
      {3, 3, u"Text;123", u"Other;123", kZrvErrCredentials},
      {4, 2, u"Secret-Password", u"Secret-Pas", 0},
      {4, 2, u"Secret-Password", u"Secret-Pass-Other", 0},
      {4, 2, u"Secret-Password", u"secret-password", kZrvErrCredentials},
      {5, 2, u"Secret", u"Secret", 0},
      {5, 2, u"Secret", u"SECRET", kZrvErrCredentials},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Created) + " / " + WideToUtf8(c.Given));
    Fs.DeleteFile(kName);
    TZrvDataFile1& f = Fresh(c.Level, c.Kind, c.Created);
    f.AddColumn(u"A", TZrvColumnKind::String, u"", u"", 5, 0);
    ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
    std::vector<uint8_t> record = Record({{u"A", TZrvVariant::Text(u"abc")}});
    ASSERT_EQ(f.AppendRecord(record), 1);
    EXPECT_EQ(Reopen(c.Given), c.Result);
    File.reset();
  }
  // Classic encryption below level 4 needs the numeric code.
  Fs.DeleteFile(kName);
  // Level 2 with kind 3 and a password without ";number" is refused at Create with no file
  // written.
  TZrvDataFile1& f = Fresh(2, 3, u"NoCode");
  f.AddColumn(u"A", TZrvColumnKind::Byte, u"", u"", 0, 0);
  EXPECT_EQ(f.Create(Keys, ForeignKeys), -kZrvErrInvalidPassword);
  EXPECT_FALSE(Fs.FileExists(kName));
}

TEST_F(DataFile, EncryptedRecordsOnDisk) {
  // All encrypting kinds are tried at level 5, where each is allowed.
  for (const uint8_t kind : {uint8_t(3), uint8_t(4), uint8_t(5), uint8_t(6)}) {
    SCOPED_TRACE(int(kind));
    Fs.DeleteFile(kName);
    TZrvDataFile1& f = Fresh(5, kind, kind == 3 ? u"Key;1" : u"Key");
    f.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 30, 0);
    f.AddColumn(u"Number", TZrvColumnKind::Integer, u"", u"", 0, 0);
    ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
    std::vector<uint8_t> record =
        Record({{u"Name", TZrvVariant::Text(u"same text")}, {u"Number", Make(vkInteger, 42)}});
    const std::vector<uint8_t> plain = record;
    ASSERT_EQ(f.AppendRecord(record), 1);
    ASSERT_EQ(f.AppendRecord(record), 2);
    const size_t size = size_t(f.RecordSize());
    const auto onDisk = [&](int n) {
      const std::vector<uint8_t> disk = Disk();
      // Record n starts at HeaderSize + RecordSize × (n − 1). For n = 2 that is one record past
      // the header.
      const size_t at = size_t(f.HeaderSize()) + size * size_t(n - 1);
      return std::vector<uint8_t>(disk.begin() + long(at), disk.begin() + long(at + size));
    };
    // Identical plain records produce identical stored bytes, so the stored form depends only on
    // the record content and the key.
    EXPECT_EQ(onDisk(1), onDisk(2));
    EXPECT_NE(onDisk(1), plain);

    if (kind == 4) {
      // One changed byte in the middle changes bytes before and after it.
      record[10] ^= 0x20;
      ASSERT_EQ(f.WriteRecord(2, record), 0);
      const std::vector<uint8_t> a = onDisk(1), b = onDisk(2);
      size_t firstDiff = size, lastDiff = 0;
      for (size_t i = 0; i < size; ++i)
        if (a[i] != b[i]) {
          firstDiff = std::min(firstDiff, i);
          lastDiff = i;
        }
      EXPECT_LT(firstDiff, 10u);
      EXPECT_GT(lastDiff, 10u);
    }
    File.reset();
  }
}

TEST_F(DataFile, AddColumnChecksInOrderAndLeavesTheDefinitionAlone) {
  struct Case {
    int Level;
    std::u16string Name;
    TZrvColumnKind Kind;
    int Size;
    std::u16string Spec, Expression;
    uint32_t Flags;
    int Code;
  } cases[] = {
      {4, u"K", TZrvColumnKind::LinkedRecordNumber, 0, u"", u"", 0, 144},
      {4, u"K", TZrvColumnKind::Obsolete14, 0, u"", u"", 0, 144},
      {3, u"S", TZrvColumnKind::String, 256, u"", u"", 0, 117},
      {4, u"S", TZrvColumnKind::String, 32768, u"", u"", 0, 43}, // no level holds it: out of range
      {5, u"W", TZrvColumnKind::WideString, 40000, u"", u"", 0, 43},
      {4, u"W", TZrvColumnKind::WideString, -1, u"", u"", 0, 43},
      {2, u"I", TZrvColumnKind::Integer, 0, u"", u"", 0, 117},
      {3, u"E", TZrvColumnKind::SmallInt, 0, u"", u"1", 0, 117}, // a default needs level 4
      {4, u"M", TZrvColumnKind::Memo, 0, u"", u"1", kDfCalculated, 117},
      {4, u"E", TZrvColumnKind::Enumeration, 0, u"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p", u"", 0, 117},
      {4, u"E", TZrvColumnKind::Enumeration, 0, u"a-value-of-21-letters", u"", 0, 117},
      {3, u"Bad Name", TZrvColumnKind::Byte, 0, u"", u"", 0, 173},
      {1, u"A_name_that_does_not_fit_level_one_x", TZrvColumnKind::Byte, 0, u"", u"", 0, 173},
      {4, u"existing", TZrvColumnKind::Byte, 0, u"", u"", 0, 71},
      {4, u"Big", TZrvColumnKind::String, 32767, u"", u"", 0, 59},
      {4, u"R", TZrvColumnKind::Byte, 0, u"", u"1;x", kDfRange, 70},
      {4, u"R", TZrvColumnKind::Byte, 0, u"", u"5", kDfRange, 70},
      {1, u"R", TZrvColumnKind::Float, 0, u"", u"0;1e300", kDfRange, 70},
      {4, u"A", TZrvColumnKind::AutoInc, 0, u"", u"", 0, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Name) + " level " + std::to_string(c.Level));
    TZrvDataFile1& f = Fresh(c.Level);
    // Every case starts with an AutoInc and a pad column. The "existing" case clashes with
    // "Existing" (differing only in case), the second AutoInc clashes with it, and the 32767-wide
    // String fails together with Pad.
    f.AddColumn(u"Existing", TZrvColumnKind::AutoInc, u"", u"", 0, 0);
    f.AddColumn(u"Pad", TZrvColumnKind::String, u"", u"", c.Level >= 4 ? 100 : 10, 0);
    const int32_t size = f.RecordSize();
    // Each row fixes one rejected input and the error code AddColumn throws for it, covering kind,
    // size, level, flags, name and range checks.
    EXPECT_EQ(Raised([&] { f.AddColumn(c.Name, c.Kind, c.Spec, c.Expression, c.Size, c.Flags); }),
              c.Code);
    // A rejected AddColumn must leave the field count, record size and range list exactly as
    // before.
    EXPECT_EQ(f.GetFieldCount(), 2);
    EXPECT_EQ(f.RecordSize(), size);
    EXPECT_TRUE(f.RangeConstraints().empty());
  }

  // Counts: the 1001st column, the tenth indexed Link column.
  TZrvDataFile1& f = Fresh(4);
  for (int i = 0; i < 1000; ++i)
    f.AddColumn(AnsiToWide("B" + std::to_string(i)), TZrvColumnKind::Byte, u"", u"", 0, 0);
  // A thousand Byte columns are accepted. The next one throws 59, the same code as the over-wide
  // String case.
  EXPECT_EQ(Raised([&] { f.AddColumn(u"One more", TZrvColumnKind::Byte, u"", u"", 0, 0); }), 59);
  TZrvDataFile1& g = Fresh(4);
  for (int i = 0; i < 9; ++i)
    g.AddColumn(AnsiToWide("L" + std::to_string(i)), TZrvColumnKind::Link, u"T", u"", 0, 0);
  // Nine Link columns are accepted, and a tenth indexed one throws. The same column is accepted
  // when flagged kDfDiskBit3.
  EXPECT_EQ(Raised([&] { g.AddColumn(u"L9", TZrvColumnKind::Link, u"T", u"", 0, 0); }), 73);
  g.AddColumn(u"Unindexed", TZrvColumnKind::Link, u"T", u"", 0, kDfDiskBit3);
  EXPECT_EQ(g.GetFieldCount(), 10);
}

TEST_F(DataFile, ColumnShapesFollowKindAndFlags) {
  struct Case {
    int Level;
    TZrvColumnKind Kind;
    int Size;
    uint32_t Flags;
    int Width, Precision;
    uint32_t Stored;
  } cases[] = {
      {4, TZrvColumnKind::String, 10, kDfNullable, 12, 10, kDfNullable | kDfNullByte},
      {3, TZrvColumnKind::String, 10, kDfNullable, 11, 10, 0}, // no NULL for String below level 4
      {4, TZrvColumnKind::String, 300, 0, 302, 40, 0},
      {1, TZrvColumnKind::Float, 4, kDfNullable, 7, 4, kDfNullable | kDfNullByte},
      {4, TZrvColumnKind::Time, 0, 0, 4, 3, 0},
      {3, TZrvColumnKind::Time, 0, 0, 2, 2, 0},
      {4, TZrvColumnKind::Time, 2, 0, 2, 2, 0},
      {4, TZrvColumnKind::Date, 0, kDfNullable | kDfNullByte, 4, 2, kDfNullable},
      {4, TZrvColumnKind::AutoInc, -3, kDfNullable, 4, 0, 0},
      {4, TZrvColumnKind::Link, 0, kDfDiskBit3 | kDfNullable, 4, 1, kDfDiskBit3 | kDfNullable},
      {4, TZrvColumnKind::Byte, 0, kDfDiskBit3, 1, 2, 0},
      {4, TZrvColumnKind::WideString, 5, kDfNullable, 13, 5, kDfNullable | kDfNullByte},
      {4, TZrvColumnKind::Relation, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level << " kind " << KindCode(c.Kind));
    TZrvDataFile1& f = Fresh(c.Level);
    f.AddColumn(u"X", c.Kind, u"", u"", c.Size, c.Flags);
    const TColumnDefinition column = f.ColumnDefinition(1);
    EXPECT_EQ(column.Width, c.Width);
    EXPECT_EQ(column.Precision, c.Precision);
    EXPECT_EQ(column.Flags, c.Stored);
  }
  TZrvDataFile1& f = Fresh(4);
  f.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", -3, 0);
  // A negative AutoInc size starts the counter at 1.
  EXPECT_EQ(f.GetNextAutoInc(), 1); // a negative size starts at 1
}

TEST_F(DataFile, AutoIncCounterRules) {
  TZrvDataFile1& f = Fresh(4);
  f.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
  f.AddColumn(u"V", TZrvColumnKind::Byte, u"", u"", 0, 0);
  ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
  std::vector<uint8_t> record(size_t(f.RecordSize()), 0);
  const auto withId = [&](int32_t id) {
    EXPECT_EQ(f.SetAutoIncValue(record, id), 0);
    return std::span<uint8_t>(record);
  };
  int32_t id = 0;

  // AssignAutoInc on a record whose id is 0 writes the counter (1) into it and moves the counter
  // to 2.
  f.AssignAutoInc(withId(0));
  EXPECT_EQ(f.GetAutoIncValue(record, id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(f.GetNextAutoInc(), 2);
  // The record's id of 10 is kept, and the counter moves past it to 11.
  f.AssignAutoInc(withId(10)); // a larger value of its own is kept
  f.GetAutoIncValue(record, id);
  EXPECT_EQ(id, 10);
  EXPECT_EQ(f.GetNextAutoInc(), 11);
  // RaiseAutoInc only moves the counter upward: 20 lifts it to 21, and 5 leaves it there.
  f.RaiseAutoInc(withId(20));
  EXPECT_EQ(f.GetNextAutoInc(), 21);
  f.RaiseAutoInc(withId(5));
  EXPECT_EQ(f.GetNextAutoInc(), 21);
  // ReleaseAutoInc lowers the counter only for the value just below it. Releasing 3 changes
  // nothing, while releasing 20 takes the counter from 21 back to 20.
  f.ReleaseAutoInc(3);
  EXPECT_EQ(f.GetNextAutoInc(), 21);
  f.ReleaseAutoInc(20);
  EXPECT_EQ(f.GetNextAutoInc(), 20);
  // An id of INT32_MAX leaves no next value, so AssignAutoInc throws out of range.
  EXPECT_EQ(Raised([&] { f.AssignAutoInc(withId(INT32_MAX)); }), kZrvErrOutOfRange);

  ASSERT_EQ(Reopen(), 0);
  EXPECT_EQ(File->GetNextAutoInc(), 20); // stored in the header

  TZrvDataFile1& none = Fresh(4);
  none.AddColumn(u"V", TZrvColumnKind::Byte, u"", u"", 0, 0);
  // Without an AutoInc column both calls return -1, and the out value is set to INT32_MIN.
  EXPECT_EQ(none.GetAutoIncValue(record, id), -1);
  EXPECT_EQ(id, INT32_MIN);
  EXPECT_EQ(none.SetAutoIncValue(record, 1), -1);
}

TEST_F(DataFile, AutoIncIndicationSurvivesReopenAtEveryLevel) {
  for (int level = 2; level <= 5; ++level) {
    SCOPED_TRACE(level);
    TZrvDataFile1& f = Fresh(level);
    f.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
    f.AddColumn(u"V", TZrvColumnKind::Byte, u"", u"", 0, 0);
    f.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 12, 0);
    // The names "Name,V" resolve to column numbers 3 and 2. A third entry of 0 follows them, and
    // the original text is kept for AutoIncIndicationNames.
    f.SetAutoIncIndicationNames(u"Name,V");
    ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
    ASSERT_EQ(Reopen(), 0);
    const auto& entries = File->AutoIncIndication();
    EXPECT_EQ(entries[0].Column, 3);
    EXPECT_EQ(entries[1].Column, 2);
    EXPECT_EQ(entries[2].Column, 0);
    EXPECT_EQ(File->AutoIncIndicationNames(), u"Name,V");
    File->Close();
    Fs.DeleteFile(kName);
  }
}

TEST_F(DataFile, IndexNamesOfEveryLevel) {
  for (int level = 1; level <= 5; ++level) {
    SCOPED_TRACE(level);
    Fs.DeleteFile(kName);
    // Level 1 keeps its index names in the companion "/t.cin". The check below confirms no other
    // level creates it.
    Fs.DeleteFile("/t.cin");
    TZrvDataFile1& f = Fresh(level);
    f.AddColumn(u"A", TZrvColumnKind::Byte, u"", u"", 0, 0);
    ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
    std::vector<std::u16string> names;
    for (int i = 0; i < 7; ++i)
      names.push_back(AnsiToWide("Index" + std::to_string(i)));
    // Only level 5 is given a non-ASCII index name.
    if (level == 5) names.push_back(u"\u0394elta");
    f.IndexNames() = names;
    ASSERT_EQ(f.WriteIndexNames(), 0);
    EXPECT_EQ(Fs.FileExists("/t.cin"), level == 1);
    ASSERT_EQ(Reopen(), 0);
    EXPECT_EQ(File->IndexNames(), names);

    EXPECT_EQ(File->DeleteIndexName(0), 0);
    // An out-of-range position returns the negated invalid-parameter code, and the list is
    // unchanged.
    EXPECT_EQ(File->DeleteIndexName(99), -kZrvErrInvalidParameter);
    EXPECT_EQ(File->WriteIndexNames(), 0);
    names.erase(names.begin());
    EXPECT_EQ(File->ReadIndexNames(), 0);
    EXPECT_EQ(File->IndexNames(), names);

    // 51 names at level 4 and above, or 16 below it, exceed what WriteIndexNames accepts.
    File->IndexNames().assign(size_t(level >= 4 ? 51 : 16), u"X");
    EXPECT_EQ(File->WriteIndexNames(), -kZrvErrTooManyIndexes);
    if (level == 1) {
      // Without its companion a level 1 table keeps five names.
      Fs.DeleteFile("/t.cin");
      ASSERT_EQ(Reopen(), 0);
      // After the companion is deleted, only the first five names survive in the level 1 file
      // itself.
      names.resize(5);
      EXPECT_EQ(File->IndexNames(), names);
    }
    File.reset();
  }
}

TEST_F(DataFile, Level1KeepsTextInCodePage850) {
  TZrvDataFile1& f = Fresh(1);
  f.AddColumn(u"Gr\u00f6\u00dfe", TZrvColumnKind::String, u"", u"", 10, 0);
  f.AddColumn(u"Mood", TZrvColumnKind::Enumeration, u"s\u00fc\u00df", u"", 0, 0);
  ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
  std::vector<uint8_t> record = Record({{u"Gr\u00f6\u00dfe", TZrvVariant::Text(u"M\u00fcller")}});
  const std::vector<uint8_t> plain = record;
  ASSERT_EQ(f.AppendRecord(record), 1);
  EXPECT_EQ(record, plain);

  const std::vector<uint8_t> disk = Disk();
  const auto contains = [&](std::string_view text) {
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    return std::search(disk.begin(), disk.end(), bytes.begin(), bytes.end()) != disk.end();
  };
  // Text at level 1 is written length-prefixed in code page 850, and the column name and
  // enumeration value below follow the same rule.
  EXPECT_TRUE(contains("\x06M\x81ller")); // ü is 0x81 in code page 850
  EXPECT_TRUE(contains("\x05Gr\x94\xE1"
                       "e"));
  EXPECT_TRUE(contains("\x03s\x81\xE1"));
  // The Latin-1 form must not appear anywhere, so no text was written unconverted.
  EXPECT_FALSE(contains("M\xFCller"));

  ASSERT_EQ(Reopen(), 0);
  // Reopening converts the stored code page 850 text back to the original wide strings.
  EXPECT_EQ(File->ColumnDefinition(1).Name, u"Gr\u00f6\u00dfe");
  EXPECT_EQ(File->ColumnDefinition(2).EnumValues, u"s\u00fc\u00df");
  std::vector<uint8_t> read(plain.size());
  ASSERT_EQ(File->ReadRecord(1, read), 0);
  EXPECT_EQ(read, plain);
}

TEST_F(DataFile, RecordNumbersAndNavigation) {
  TZrvDataFile1& f = Fresh(4);
  f.AddColumn(u"A", TZrvColumnKind::Integer, u"", u"", 0, 0);
  ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
  std::vector<uint8_t> record(4, 0);
  // An empty file returns -19 from First, Last and ReadRecord alike.
  EXPECT_EQ(f.First(), -19);
  EXPECT_EQ(f.Last(), -19);
  EXPECT_EQ(f.ReadRecord(1, record), -19);
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(f.AppendRecord(record), i);
  EXPECT_EQ(f.First(), 1);
  EXPECT_EQ(f.Last(), 3);
  // Next(0) gives the first record. Next on the last record and Prior on the first both return
  // -19.
  EXPECT_EQ(f.Next(0), 1);
  EXPECT_EQ(f.Next(2), 3);
  EXPECT_EQ(f.Next(3), -19);
  EXPECT_EQ(f.Prior(1), -19);
  EXPECT_EQ(f.Prior(3), 2);
  // Zero, negative, past-the-end and extreme numbers are all refused for both reading and writing.
  for (int32_t n : {0, -1, 4, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(f.ReadRecord(n, record), -19) << n;
    EXPECT_EQ(f.WriteRecord(n, record), -19) << n;
  }
  // Three 4-byte Integer records add 12 bytes to the header size.
  EXPECT_EQ(f.GetDataSize(), f.HeaderSize() + 12);
}

TEST_F(DataFile, DeletingAndEmptyingShortenTheFile) {
  TZrvDataFile1& f = Fresh(4);
  // A String of 998 has a record width of 1000, following the size-plus-two widths in the shapes
  // table.
  f.AddColumn(u"Text", TZrvColumnKind::String, u"", u"", 998, 0);
  ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
  std::vector<uint8_t> record(size_t(f.RecordSize()), 'x');
  record[0] = record[1] = 0;
  for (int i = 1; i <= 12; ++i)
    ASSERT_EQ(f.AppendRecord(record), i);
  // Rounds up to whole 4096-byte pages. For example, 5000 bytes becomes 8192.
  const auto pagesOf = [&](int64_t bytes) { return (bytes + 4095) / 4096 * 4096; };
  EXPECT_EQ(Disk().size(), size_t(pagesOf(f.GetDataSize())));

  while (f.GetRecordCount() > 3)
    ASSERT_EQ(f.DeleteLastRecord(), 0);
  // Deleting from the end truncates the file to the pages holding the header and three 1000-byte
  // records.
  EXPECT_EQ(Disk().size(), size_t(pagesOf(f.HeaderSize() + 3 * 1000)));
  ASSERT_EQ(Reopen(), 0);
  EXPECT_EQ(File->GetRecordCount(), 3);

  // Empty shrinks the file to the header's pages. A further DeleteLastRecord on the empty table
  // returns -19.
  EXPECT_EQ(File->Empty(), 0);
  EXPECT_EQ(Disk().size(), size_t(pagesOf(File->HeaderSize())));
  EXPECT_EQ(File->DeleteLastRecord(), -19);
  ASSERT_EQ(Reopen(), 0);
  EXPECT_EQ(File->GetRecordCount(), 0);
}

TEST_F(DataFile, RefreshSeesRecordsAppendedBySomeoneElse) {
  TZrvDataFile1& writer = Fresh(3);
  writer.AddColumn(u"A", TZrvColumnKind::Integer, u"", u"", 0, 0);
  ASSERT_EQ(writer.Create(Keys, ForeignKeys), 0);
  // The reader goes through a second storage on the same file system. Its count stays at 0 until
  // Refresh rereads the file.
  TZrvClientStorage otherStorage(Manager, 2, Fs);
  TZrvDataFile1 reader(otherStorage, kName);
  reader.Open(false, true, Keys, ForeignKeys);
  std::vector<uint8_t> record(4, 1);
  ASSERT_EQ(writer.AppendRecord(record), 1);
  ASSERT_EQ(writer.AppendRecord(record), 2);
  EXPECT_EQ(reader.GetRecordCount(), 0);
  EXPECT_EQ(reader.Refresh(), 0);
  EXPECT_EQ(reader.GetRecordCount(), 2);
  EXPECT_EQ(reader.ReadRecord(2, record), 0);
  reader.Close();
}

} // namespace
} // namespace zarvo::test
