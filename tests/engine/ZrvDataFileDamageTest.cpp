// Damaged, old and short files; failing transfers; stored values that are
// not values. Nothing here may crash, and no failure may look like success.
#include "engine/ZrvDateTime.h"
#include "engine/ZrvRecordFields.h"
#include "tests/engine/DataFileTestSupport.h"
#include "tests/support/FaultFileSystem.h"
#include "util/qvCodePage.h"

#include <functional>
#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

// Describes one column of a level 2 file. A column stores width - 1, so the defaults describe a
// one-byte Byte column.
struct OldColumn {
  std::string Name;
  TZrvColumnKind Kind = TZrvColumnKind::Byte;
  int WidthMinusOne = 0;
};

// A level 2 file written out by hand: fixed part, descriptions, empty tag.
std::vector<uint8_t> Level2(const std::vector<OldColumn>& columns, int32_t count = 0) {
  // The record size written to the header is the sum of the column widths.
  int size = 0;
  for (const OldColumn& c : columns)
    size += c.WidthMinusOne + 1;
  TBytes e;
  // Writes the signature, level 2, record count, record size and column count, then zeros up to
  // offset 691, where the first description starts.
  e.U32(0xFF57AA64).U16(2).U32(uint32_t(count)).U16(size).U16(int(columns.size())).PadTo(691);
  // Each description holds a 1, the one-based column number, the name, width - 1, a 2, the kind
  // code, a zero and five zero bytes.
  for (size_t i = 0; i < columns.size(); ++i)
    e.U8(1)
        .U8(int(i + 1))
        .Field(columns[i].Name, 40)
        .U16(columns[i].WidthMinusOne)
        .U16(2)
        .U8(uint8_t(KindCode(columns[i].Kind)))
        .U8(0)
        .Zeros(5);
  // An empty 10-byte tag closes the header.
  e.Field("", 10);
  return e.B;
}

class DataFileDamage : public DataFileTest {
protected:
  // A level 4 table with a column of several kinds, keys, a constraint and
  // one record: a file every header section of which is in use.
  std::vector<uint8_t> RichLevel4() {
    // Create refuses a file that already exists, so any earlier file with this name is removed
    // first.
    Fs.DeleteFile(kName);
    TZrvDataFile1& f = Fresh(4);
    f.AddColumn(u"Notes", TZrvColumnKind::Memo, u"", u"", 0, 0);
    f.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
    f.AddColumn(u"Mood", TZrvColumnKind::Enumeration, u"a,b", u"", 0, 0);
    f.AddColumn(u"Calc", TZrvColumnKind::Integer, u"", u"Id * 2", 0, kDfCalculated);
    f.AddColumn(u"Range", TZrvColumnKind::SmallInt, u"", u"1;9", 0, kDfRange);
    f.AddConstraint(u"C", u"Id > 0");
    f.IndexNames() = {u"ByMood"};
    EXPECT_EQ(f.Create(Keys, ForeignKeys), 0);
    // Appends one all-zero record, so the file holds a record past the header.
    std::vector<uint8_t> record(size_t(f.RecordSize()), 0);
    EXPECT_EQ(f.AppendRecord(record), 1);
    // The bytes are copied before the file object is destroyed; the tests then work only on this
    // copy.
    std::vector<uint8_t> bytes = Disk();
    File.reset();
    return bytes;
  }
};

TEST_F(DataFileDamage, AThousandColumnsOpenAThousandAndOneAreCorrupt) {
  std::vector<OldColumn> columns;
  for (int i = 0; i < 1001; ++i)
    columns.push_back({"B" + std::to_string(i)});
  // One column more than 1000 is refused as a corrupt header.
  EXPECT_EQ(OpenBytes(Level2(columns)), kZrvErrCorruptHeader);
  columns.pop_back();
  ASSERT_EQ(OpenBytes(Level2(columns)), 0);
  // Each column is one byte wide, so 1000 columns make a record of 1000 bytes.
  EXPECT_EQ(File->GetFieldCount(), 1000);
  EXPECT_EQ(File->RecordSize(), 1000);
}

TEST_F(DataFileDamage, OldNamesBecomeUsable) {
  const std::string forty(40, 'x');
  // Each case pairs the names stored in the file with the names the opened columns receive.
  struct Case {
    std::vector<std::string> Stored, Opened;
  } cases[] = {
      {{"Name", "NAME"}, {"Name", "NAME_2"}},
      {{"My Col", "My_Col"}, {"My_Col", "My_Col_2"}},
      {{"", "A"}, {"Column1", "A"}},
      {{"A", "a", "A_2"}, {"A", "a_3", "A_2"}},
      {{forty, forty}, {forty, forty.substr(0, 38) + "_2"}},
  };
  // "NAME" clashes with "Name" regardless of case and becomes "NAME_2". The space in "My Col"
  // becomes an underscore, so the later stored "My_Col" is the one that gets "_2". An empty name
  // becomes "Column1". "a" skips "_2" because a later stored column already uses "A_2". A
  // forty-character duplicate is cut to 38 characters before "_2", so it stays within 40.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Stored[0] + "," + c.Stored[1]);
    std::vector<OldColumn> columns;
    for (const std::string& name : c.Stored)
      columns.push_back({name});
    ASSERT_EQ(OpenBytes(Level2(columns)), 0);
    std::vector<std::string> opened;
    for (const TColumnDefinition& column : File->Columns())
      opened.push_back(WideToUtf8(column.Name));
    EXPECT_EQ(opened, c.Opened);
    // The last renamed column is found under its new name.
    EXPECT_EQ(File->FindColumn(AnsiToWide(c.Opened.back())), int(c.Opened.size()) - 1);
  }
  // Link targets inside the name field; "@" is the table itself.
  ASSERT_EQ(OpenBytes(Level2({{"Ref__(Other)", TZrvColumnKind::Link, 3},
                              {"Self(@)", TZrvColumnKind::Relation, 0}})),
            0);
  // Trailing underscores before the bracket are dropped from the name, and the text in brackets
  // becomes the link target.
  EXPECT_EQ(File->ColumnDefinition(1).Name, u"Ref");
  EXPECT_EQ(File->ColumnDefinition(1).LinkTarget, u"Other");
  // "@" is replaced by the table's own name, "t" here.
  EXPECT_EQ(File->ColumnDefinition(2).LinkTarget, u"t");
  // A Relation column opens with width 0, although its description stored width - 1 = 0, which
  // means one byte.
  EXPECT_EQ(File->ColumnDefinition(2).Width, 0);
}

TEST_F(DataFileDamage, ShortFileHasItsCountLoweredUntilTheTableChanges) {
  // Cut at a tile boundary, and in the middle of a tile: the records that
  // really exist count, not the zeros the cache reads past the end. Opening
  // reports the loss and rewrites nothing; the first change stores the
  // count the table has then.
  for (const size_t cut : {size_t(8192), size_t(8192 + 350)}) {
    SCOPED_TRACE(cut);
    TZrvDataFile1& f = Fresh(3);
    // The record is 100 bytes, the size the count arithmetic below uses.
    f.AddColumn(u"Text", TZrvColumnKind::String, u"", u"", 99, 0);
    ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
    std::vector<uint8_t> record(100, 0);
    for (int i = 1; i <= 200; ++i)
      ASSERT_EQ(f.AppendRecord(record), i);
    const int64_t header = f.HeaderSize();
    std::vector<uint8_t> bytes = Disk();
    File.reset();
    ASSERT_GT(bytes.size(), cut);
    bytes.resize(cut);
    // Counts whole records between the header and the cut; a partial record at a mid-tile cut does
    // not count.
    const int32_t complete = int32_t((int64_t(cut) - header) / 100);

    // Both a read-only and a writable open lower the count and leave the bytes on disk unchanged.
    for (const bool readOnly : {true, false}) {
      Fs.SetContents(kName, bytes);
      File = std::make_unique<TZrvDataFile1>(Storage, kName);
      File->Open(false, readOnly, Keys, ForeignKeys);
      EXPECT_EQ(File->GetRecordCount(), complete);
      EXPECT_TRUE(File->CountLowered());
      // The header still says 200.
      EXPECT_EQ(File->StoredRecordCount(), 200);
      EXPECT_EQ(File->ReadRecord(complete, record), 0);
      // The first record past the real data is refused with -19 rather than read as zeros.
      EXPECT_EQ(File->ReadRecord(complete + 1, record), -19);
      File.reset();
      // Opening and closing wrote nothing back to the file.
      EXPECT_EQ(Fs.Contents(kName), bytes);
    }

    ASSERT_EQ(Reopen(), 0);
    // The first change after reopening appends at complete + 1 and stores that count.
    EXPECT_EQ(File->AppendRecord(record), complete + 1);
    File.reset();
    const std::vector<uint8_t> disk = Fs.Contents(kName);
    // Compares the low two bytes of the record count, which is stored little-endian from offset 10
    // in this level 3 header.
    EXPECT_EQ(disk[10] | (disk[11] << 8), complete + 1);
    ASSERT_EQ(Reopen(), 0);
    // Once the stored count matches the file again, opening no longer lowers it.
    EXPECT_FALSE(File->CountLowered());
    File.reset();
    Fs.DeleteFile(kName);
  }
}

TEST_F(DataFileDamage, DamagedHeadersAreRefusedWithTheirCode) {
  const std::vector<uint8_t> level4 = RichLevel4();
  // Offsets inside the level 4 file: the first description (Notes) starts at
  // 2274 with its name length, then 5 name bytes, width - 1, kind.
  const auto patch = [](std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> with) {
    std::copy(with.begin(), with.end(), bytes.begin() + long(at));
    return bytes;
  };
  const auto cut = [](std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  // Where the sections start: after the five descriptions.
  size_t tag = 2274;
  // Each description is 2 length bytes, the name, 2 width bytes, the kind and 4 more bytes, plus 2
  // for an Enumeration. Notes takes 2 + 5 + 2 + 1 + 4 = 14 bytes, so the second description starts
  // at 2288 and a cut at 2290 falls inside it.
  for (size_t column = 0; column < 5; ++column) {
    const size_t nameLength = level4[tag] | (level4[tag + 1] << 8);
    // The kind byte follows the name and the 2 width bytes.
    const uint8_t kind = level4[tag + 2 + nameLength + 2];
    tag += 2 + nameLength + 2 + 1 + 4 + (kind == KindCode(TZrvColumnKind::Enumeration) ? 2 : 0);
  }
  // Level 4 offsets used by the cases: level at 4, record count at 10, record size at 14, column
  // count at 16, capacity at 18, index name count at 22 and the first index name at 24. The tag
  // length byte sits at tag, the check block length at tag + 11, and the block itself from tag +
  // 13. In the level 2 files the first name starts at 691 + 2 and the first kind byte is at 691 +
  // 47.
  struct Case {
    const char* What;
    std::vector<uint8_t> Bytes;
    int Code;
  } cases[] = {
      {"empty file", {}, 134},
      {"three bytes", {0x64, 0xAA, 0x57}, 134},
      {"level 6", patch(level4, 4, {6, 0}), 134},
      {"level 1 after the signature", patch(level4, 4, {1, 0}), 134},
      {"negative count", patch(level4, 10, {0, 0, 0, 0x80}), 134},
      {"no columns", patch(level4, 16, {0, 0}), 134},
      {"1001 columns", patch(level4, 16, {0xE9, 0x03}), 134},
      {"record size 0", patch(level4, 14, {0, 0}), 134},
      {"record size 40000", patch(level4, 14, {0x40, 0x9C}), 134},
      {"record size below the columns", patch(level4, 14, {4, 0}), 134},
      {"capacity 0", patch(level4, 18, {0, 0, 0, 0}), 134},
      {"51 index names", patch(level4, 22, {51, 0}), 134},
      {"index name of 45", patch(level4, 24, {45}), 134},
      {"column name of 41", patch(level4, 2274, {41, 0}), 134},
      {"column name past the end", patch(level4, 2274, {0xFF, 0xFF}), 134},
      {"kind 22", patch(level4, 2274 + 2 + 5 + 2, {22}), 134},
      {"old Memo layout", patch(level4, 2274 + 2 + 5, {7, 0}), 124},
      {"Memo width that does not fit", patch(level4, 2274 + 2 + 5 + 3, {0x80 | 0x08, 0, 0, 0}),
       134},
      {"tag of 11", patch(level4, tag, {11}), 134},
      {"check block of 39", patch(level4, tag + 11, {39, 0}), 134},
      {"check block wrong", patch(level4, tag + 13 + 14, {1, 1}), 38},
      {"cut in the descriptions", cut(level4, 2290), 134},
      {"cut in the descriptions of a long header",
       cut(Level2(std::vector<OldColumn>(200, {"A"})), 8192), 134},
      {"level 2 with 16 index names", patch(Level2({{"A"}}), 14, {16, 0}), 134},
      {"level 2 kind 16", patch(Level2({{"A"}}), 691 + 47, {16}), 134},
      {"level 2 String of 257 bytes", Level2({{"A", TZrvColumnKind::String, 256}}), 134},
      {"level 2 name of 41", patch(Level2({{"A"}}), 691 + 2, {41}), 134},
      {"level 1 negative count", {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 1, 0, 0, 0, 0, 0}, 134},
  };
  // Every damaged header is refused with its code and leaves the file closed. The unpatched bytes
  // then still open, showing that the patch alone caused each refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(OpenBytes(c.Bytes), c.Code);
    EXPECT_FALSE(File->IsOpen());
  }
  EXPECT_EQ(OpenBytes(level4), 0);
}

TEST_F(DataFileDamage, DamagedLevel5HeadersAreRefused) {
  TZrvDataFile1& f = Fresh(5);
  f.AddColumn(u"A", TZrvColumnKind::Integer, u"", u"", 0, 0);
  ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
  const std::vector<uint8_t> good = Disk();
  File.reset();
  // Each case copies the good bytes, so damage from one case never carries into the next.
  const auto patch = [&](size_t at, std::vector<uint8_t> with) {
    std::vector<uint8_t> bytes = good;
    std::copy(with.begin(), with.end(), bytes.begin() + long(at));
    return bytes;
  };
  // The plain block: check string (82 bytes), tag (82), driver (2),
  // capacity (4), reserved (4), record size (2).
  const size_t block = 4529;
  // Kind is at 6, the count at 7 and the index name count at 23. The 4 bytes at 4525, just before
  // the block, hold its length, which is refused when it points past the file, is negative or is
  // too short. Inside the block, 82 + 82 + 2 = 166 is the capacity and 166 + 4 + 4 = 174 the
  // record size. Column descriptions follow from 178, with their count 2 bytes in.
  struct Case {
    const char* What;
    std::vector<uint8_t> Bytes;
    int Code;
  } cases[] = {
      {"kind 9", patch(6, {9}), 134},
      {"kind 0", patch(6, {0}), 134},
      {"negative count", patch(7, {0, 0, 0, 0x80}), 134},
      {"block beyond the file", patch(4525, {0, 0, 0, 0x10}), 134},
      {"negative block length", patch(4525, {0, 0, 0, 0x80}), 134},
      {"block too short", patch(4525, {10, 0, 0, 0}), 134},
      {"51 index names", patch(23, {51, 0}), 134},
      {"check letter", patch(block + 2 + 14, {'y'}), 38},
      {"record size 0", patch(block + 174, {0, 0}), 134},
      {"record size with bit 15", patch(block + 174, {4, 0x80}), 134},
      {"capacity 0", patch(block + 166, {0, 0, 0, 0}), 134},
      {"column count 0", patch(block + 178 + 2, {0, 0}), 134},
      {"kind 30", patch(block + 178 + 4, {30}), 134},
      {"name past the block", patch(block + 178 + 5, {0xFF, 0xFF}), 134},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(OpenBytes(c.Bytes), c.Code);
  }
  // The unpatched bytes still open.
  EXPECT_EQ(OpenBytes(good), 0);
}

TEST_F(DataFileDamage, AnImplausibleFirstRecordRefusesTheTable) {
  TZrvDataFile1& f = Fresh(3);
  f.AddColumn(u"S", TZrvColumnKind::String, u"", u"", 10, 0);
  f.AddColumn(u"W", TZrvColumnKind::WideString, u"", u"", 3, 0);
  f.AddColumn(u"E", TZrvColumnKind::Enumeration, u"a,b", u"", 0, 0);
  f.AddColumn(u"T", TZrvColumnKind::Time, u"", u"", 4, 0);
  f.AddColumn(u"X", TZrvColumnKind::DateTime, u"", u"", 0, 0);
  f.AddColumn(u"L", TZrvColumnKind::Link, u"Other", u"", 0, 0);
  f.AddColumn(u"A", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
  ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
  std::vector<uint8_t> record(size_t(f.RecordSize()), 0);
  ASSERT_EQ(f.AppendRecord(record), 1);
  ASSERT_EQ(f.AppendRecord(record), 2);
  const std::vector<uint8_t> good = Disk();
  // Record 1 starts right after the header, and record 2 one record size later.
  const size_t first = size_t(f.HeaderSize());
  const size_t second = first + size_t(f.RecordSize());
  std::vector<size_t> offsets;
  for (const TColumnDefinition& column : f.Columns())
    offsets.push_back(size_t(column.Offset));
  File.reset();
  // Byte 3 of a four-byte little-endian value is its top byte, so 0x80 there makes a Time, Link or
  // AutoInc negative. Byte 7 of the DateTime is the top byte of its second word, the milliseconds.
  struct Case {
    const char* What;
    size_t Column, Byte;
    uint8_t Value;
    int Code;
  } cases[] = {
      {"String length past the width", 0, 0, 11, 38},
      {"String length at the width", 0, 0, 10, 0},
      {"WideString count past half the width", 1, 0, 5, 38},
      {"Enumeration 16", 2, 0, 16, 38},
      {"negative Time", 3, 3, 0x80, 38},
      {"negative DateTime milliseconds", 4, 7, 0x80, 38},
      {"negative Link", 5, 3, 0x80, 38},
      {"negative AutoInc", 6, 3, 0x80, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> bytes = good;
    // A String length byte of 10 equals the width and is accepted; 11 is refused.
    bytes[first + offsets[c.Column] + c.Byte] = c.Value;
    EXPECT_EQ(OpenBytes(bytes), c.Code);
    // Only record 1 is looked at.
    bytes = good;
    bytes[second + offsets[c.Column] + c.Byte] = c.Value;
    EXPECT_EQ(OpenBytes(bytes), 0);
  }
}

TEST_F(DataFileDamage, StoredValuesAreClampedOrRefused) {
  TZrvDataFile1& f = Fresh(4);
  f.AddColumn(u"S", TZrvColumnKind::String, u"", u"", 10, 0);
  f.AddColumn(u"W", TZrvColumnKind::WideString, u"", u"", 3, 0);
  f.AddColumn(u"D", TZrvColumnKind::Date, u"", u"", 0, 0);
  f.AddColumn(u"T", TZrvColumnKind::Time, u"", u"", 2, 0);
  f.AddColumn(u"M", TZrvColumnKind::Time, u"", u"", 4, 0);
  f.AddColumn(u"X", TZrvColumnKind::DateTime, u"", u"", 0, 0);
  // ColumnDefinition numbers columns from 1: 1 is S and 6 is X.
  const auto column = [&](int n) { return f.ColumnDefinition(n); };
  // Writes v little-endian at byte offset at.
  const auto put32 = [](std::vector<uint8_t>& r, int32_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
      r[size_t(at + i)] = uint8_t(uint32_t(v) >> (8 * i));
  };
  // Builds an all-zero record, lets store fill one column, then reads that column at level 4. An
  // engine error comes back as its code in decimal, so one string comparison checks both outcomes.
  const auto read = [&](int n, std::function<void(std::vector<uint8_t>&, int32_t)> store) {
    std::vector<uint8_t> record(size_t(f.RecordSize()), 0);
    store(record, column(n).Offset);
    TZrvVariant value;
    try {
      GetFieldValue(column(n), 4, record, value);
    } catch (const EZrvEngine& error) {
      return std::to_string(error.Code());
    }
    return WideToUtf8(value.AsText());
  };
  // Lengths beyond the capacity read as much as the column holds.
  EXPECT_EQ(read(1,
                 [](auto& r, int32_t at) {
                   // A length byte of 200 in a column 10 wide yields only the ten bytes after it.
                   r[size_t(at)] = 200;
                   std::fill(r.begin() + at + 1, r.begin() + at + 11, 'q');
                 }),
            "qqqqqqqqqq");
  EXPECT_EQ(read(2,
                 [](auto& r, int32_t at) {
                   // A count of 0xFFFF in a WideString of 3 characters yields those three, read
                   // two bytes apart from at + 2.
                   r[size_t(at)] = r[size_t(at) + 1] = 0xFF;
                   for (int i = 0; i < 3; ++i)
                     r[size_t(at + 2 + 2 * i)] = 'w';
                 }),
            "www");
  // Month 13, month 0, 29 February 2023 and a negative date are refused, while 29 February 2024 is
  // a leap day. T holds minutes in two bytes, so 0xFFFB is -5 and 1440 = 24 * 60 is a full day. M
  // holds milliseconds, so 86400000 = 24 * 3600 * 1000 is a full day. X is refused for a bad date
  // or for milliseconds outside one day.
  struct Case {
    int Column;
    int32_t First, Second;
    const char* Result;
  } cases[] = {
      {3, PackDate(2023, 13, 1), 0, "137"},
      {3, PackDate(2023, 0, 1), 0, "137"},
      {3, PackDate(2023, 2, 29), 0, "137"},
      {3, -PackDate(2023, 2, 1), 0, "137"},
      {3, PackDate(2024, 2, 29), 0, "29.02.2024"},
      {4, 0xFFFB, 0, "140"}, // -5 minutes
      {4, 1440, 0, "140"},
      {5, 86400000, 0, "140"},
      {5, -1, 0, "140"},
      {6, PackDate(2024, 15, 1), 0, "158"},
      {6, PackDate(2024, 1, 1), -1, "158"},
      {6, PackDate(2024, 1, 1), 86400000, "158"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Result);
    EXPECT_EQ(read(c.Column,
                   [&](auto& r, int32_t at) {
                     put32(r, at, c.First);
                     // Only the DateTime has a second word, written 4 bytes after the first.
                     if (c.Column == 6) put32(r, at + 4, c.Second);
                   }),
              c.Result);
  }
}

TEST_F(DataFileDamage, FastCipherRefusesADefinitionBlockBeyondItsLength) {
  // Each kind gets a fresh file, because Create refuses an existing one.
  for (const uint8_t kind : {uint8_t(4), uint8_t(5)}) {
    Fs.DeleteFile(kName);
    TZrvDataFile1& f = Fresh(5, kind, u"pw");
    // Adds 1000 columns with 40-character names: 36 c's and a four-digit number.
    for (int i = 0; i < 1000; ++i)
      f.AddColumn(AnsiToWide(std::string(36, 'c') + std::to_string(1000 + i)), TZrvColumnKind::Byte,
                  u"", u"", 0, 0);
    // Kind 4 refuses this definition and leaves no file behind; kind 5 creates it.
    EXPECT_EQ(f.Create(Keys, ForeignKeys), kind == 4 ? -kZrvErrLevelNotSupported : 0);
    EXPECT_EQ(Fs.FileExists(kName), kind == 5);
    File.reset();
  }
}

TEST_F(DataFileDamage, CreateRefusesAnExistingFileAndAnEmptyDefinition) {
  std::vector<int> reported;
  File = std::make_unique<TZrvDataFile1>(
      Storage, kName, [&](int code, std::string_view) { reported.push_back(code); });
  // With no columns there is nothing to size.
  EXPECT_EQ(File->Create(Keys, ForeignKeys), -kZrvErrFieldSizeZero);
  File->AddColumn(u"R", TZrvColumnKind::Relation, u"X", u"", 0, 0);
  // A lone Relation column adds no bytes, so the record is still empty.
  EXPECT_EQ(File->Create(Keys, ForeignKeys), -kZrvErrFieldSizeZero);
  Fs.SetContents(kName, {1, 2, 3});
  File->AddColumn(u"A", TZrvColumnKind::Byte, u"", u"", 0, 0);
  // An existing file is refused and left byte for byte as it was.
  EXPECT_EQ(File->Create(Keys, ForeignKeys), -kZrvErrTableExists);
  EXPECT_EQ(Fs.Contents(kName), (std::vector<uint8_t>{1, 2, 3}));
  // Each refusal also reaches the report callback, once per failed Create, with a positive code.
  EXPECT_EQ(reported, (std::vector<int>{143, 143, 72}));
}

// The same table files on a file system that fails on purpose.
class DataFileFaults : public ::testing::Test {
protected:
  void SetUp() override {
    File = std::make_unique<TZrvDataFile1>(
        Storage, "/t.dat", [&](int code, std::string_view) { Reported.push_back(code); });
  }
  void TearDown() override { File.reset(); }

  TqvMemoryFileSystem Inner{4096};
  // The fault layer wraps the memory file system, so failures can be injected while Inner still
  // shows what reached the disk.
  TqvFaultFileSystem Fs{Inner};
  TZrvPageManager Manager;
  TZrvClientStorage Storage{Manager, 1, Fs};
  TZrvNamedDefs<TZrvCandidateKeyDef> Keys;
  TZrvNamedDefs<TZrvForeignKeyDef> ForeignKeys;
  std::unique_ptr<TZrvDataFile1> File;
  std::vector<int> Reported;
};

TEST_F(DataFileFaults, FailedTransfersAreReportedAndNeverLookLikeSuccess) {
  File->AddColumn(u"Text", TZrvColumnKind::String, u"", u"", 998, 0);
  // Makes one write fail.
  Fs.FailWrite(1);
  EXPECT_EQ(File->Create(Keys, ForeignKeys), -kZrvErrWrite);
  EXPECT_FALSE(Inner.FileExists("/t.dat")) << "no half-written file stays behind";
  EXPECT_FALSE(File->IsOpen());

  // The same object can create the table again after the failure.
  ASSERT_EQ(File->Create(Keys, ForeignKeys), 0);
  std::vector<uint8_t> record(1000, 0);
  for (int i = 1; i <= 20; ++i)
    ASSERT_EQ(File->AppendRecord(record), i);
  ASSERT_EQ(File->Close(), 0);

  File->Open(false, false, Keys, ForeignKeys);
  Fs.FailRead(1);
  EXPECT_EQ(File->ReadRecord(20, record), -kZrvErrRead);
  // A failed read is not remembered, so the retry succeeds.
  EXPECT_EQ(File->ReadRecord(20, record), 0);

  record[5] = 'x';
  // The write itself succeeds; the injected failure hits the following Flush.
  ASSERT_EQ(File->WriteRecord(3, record), 0);
  Fs.FailWrite(1);
  EXPECT_EQ(File->Flush(), -kZrvErrWrite);
  Fs.FailWrite(1);
  // Close fails on the write as well, yet still leaves the file closed.
  EXPECT_EQ(File->Close(), -kZrvErrWrite);
  EXPECT_FALSE(File->IsOpen());
  // One report per failure: create, read, flush and close.
  EXPECT_EQ(Reported, (std::vector<int>{3, 2, 3, 3}));

  // A failing header read is a read error of the file.
  Fs.FailRead(1);
  // Open raises an exception instead of answering a code, so the test catches the engine error.
  try {
    File->Open(false, false, Keys, ForeignKeys);
    ADD_FAILURE() << "opened";
  } catch (const EZrvEngine& error) {
    EXPECT_EQ(error.Code(), kZrvErrRead);
  }

  // A read-only table refuses writes; its count stays.
  File->Open(false, true, Keys, ForeignKeys);
  const int32_t count = File->GetRecordCount();
  // Every write path of a read-only table answers -115.
  EXPECT_EQ(File->AppendRecord(record), -115);
  EXPECT_EQ(File->WriteRecord(1, record), -115);
  EXPECT_EQ(File->DeleteLastRecord(), -115);
  EXPECT_EQ(File->Empty(), -115);
  EXPECT_EQ(File->WriteIndexNames(), -115);
  EXPECT_EQ(File->GetRecordCount(), count);
}

TEST_F(DataFileFaults, OnlyASyncedFlushSurvivesACrash) {
  File->AddColumn(u"A", TZrvColumnKind::Integer, u"", u"", 0, 0);
  ASSERT_EQ(File->Create(Keys, ForeignKeys), 0);
  std::vector<uint8_t> record(4, 7);
  for (int i = 1; i <= 3; ++i)
    ASSERT_EQ(File->AppendRecord(record), i);
  // Records 1 to 3 are flushed with a sync.
  ASSERT_EQ(File->Flush(true), 0);
  for (int i = 4; i <= 5; ++i)
    ASSERT_EQ(File->AppendRecord(record), i);
  // Records 4 and 5 are flushed without a sync, and the crash drops them.
  ASSERT_EQ(File->Flush(false), 0);
  Fs.Crash();
  File->Close();
  File->Open(false, false, Keys, ForeignKeys);
  // Reopening sees only the three synced records, with record 3 intact.
  EXPECT_EQ(File->GetRecordCount(), 3);
  EXPECT_EQ(File->ReadRecord(3, record), 0);
  EXPECT_EQ(record, std::vector<uint8_t>(4, 7));
}

TEST_F(DataFileFaults, OpeningAMissingFile) {
  // Open raises file-not-found for a file that does not exist.
  try {
    File->Open(false, false, Keys, ForeignKeys);
    ADD_FAILURE() << "opened";
  } catch (const EZrvEngine& error) {
    EXPECT_EQ(error.Code(), kZrvErrFileNotFound);
  }
}

} // namespace
} // namespace zarvo::test
