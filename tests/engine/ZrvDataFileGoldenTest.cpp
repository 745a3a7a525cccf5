// The data file writes its headers byte for byte as laid out for each level.
// Every expected file here is written out by hand from the layout tables.
#include "storage/ZrvDCPEncryption.h"
#include "tests/engine/DataFileTestSupport.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

// The protection tag as stored: bytes reversed, every bit inverted.
std::string Scrambled(std::string_view tag) {
  // Reverses the byte order and then inverts every bit. For example, "AB" (0x41 0x42) becomes 0xBD
  // 0xBE.
  std::string out(tag.rbegin(), tag.rend());
  for (char& c : out)
    c = char(uint8_t(c) ^ 0xFF);
  return out;
}

// Random letters a, b, c, ... in call order.
TZrvRandomSource Counting() {
  // The mutable capture keeps one counter per returned source, so each call yields 0, 1, 2, … from
  // the start. That makes the letters written into the check and definition blocks predictable.
  return [n = 0u]() mutable { return n++; };
}

// This fixture reuses DataFileTest's Fresh, Disk, Reopen, Keys, ForeignKeys and File, and adds
// nothing of its own.
class DataFileGolden : public DataFileTest {};

TEST_F(DataFileGolden, Level2HeaderWithEverySection) {
  // This is level 2 with protection kind 2. The password is expected in the header as the
  // scrambled upper-case "SECRET", not as typed.
  TZrvDataFile1& f = Fresh(2, 2, u"secret");
  f.AddColumn(u"Nr", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
  f.AddColumn(u"Name", TZrvColumnKind::String, u"", u"", 10, 0);
  f.AddColumn(u"Mood", TZrvColumnKind::Enumeration, u"Low,High", u"", 0, 0);
  f.AddColumn(u"Ref", TZrvColumnKind::Link, u"Other", u"", 0, 0);
  // The calculated flags 0x21 appear in the expected layout as 0x09 in the column's nibble byte,
  // and the expression is stored without its leading "@".
  f.AddColumn(u"Twice", TZrvColumnKind::Float, u"", u"@Nr*2", 2, 0x21);
  f.AddColumn(u"Score", TZrvColumnKind::SmallInt, u"", u"0;100", 0, 0x02);
  f.SetAutoIncIndicationNames(u"Nr");
  // Keys and ForeignKeys are the fixture's empty sets, so no key sections are expected.
  ASSERT_EQ(f.Create(Keys, ForeignKeys), 0);
  f.IndexNames() = {u"ByName"};
  ASSERT_EQ(f.WriteIndexNames(), 0);

  TBytes e;
  // The expected header is rebuilt field by field. The 6 here matches the six columns added above.
  e.U32(0xFF57AA64).U16(2).U32(0).U16(31).U16(6);
  // The single index name sits in a 44-byte field, and zeros follow up to offset 691, where the
  // column table begins.
  e.U16(1).Field("ByName", 44).PadTo(691);
  // Each column entry has a fixed shape: two bytes, a 40-byte name, width minus one, precision,
  // kind code, flag nibble and five zero bytes.
  const auto column = [&](int number, std::string_view name, int widthMinusOne, int precision,
                          int kind, int nibble) {
    e.U8(1)
        .U8(number)
        .Field(name, 40)
        .U16(widthMinusOne)
        .U16(precision)
        .U8(kind)
        .U8(nibble)
        .Zeros(5);
  };
  column(1, "Nr", 3, 10, 9, 0);
  column(2, "Name", 10, 10, 1, 0);
  column(3, "Mood", 0, 2, 8, 0);
  // A Link column's stored name carries its target in parentheses, so "Ref" with spec "Other"
  // becomes "Ref(Other)".
  column(4, "Ref(Other)", 3, 1, 10, 0);
  column(5, "Twice", 8, 2, 3, 0x09);
  column(6, "Score", 1, 2, 2, 0x02);
  // The password field is 10 bytes of the scrambled tag.
  e.Field(Scrambled("SECRET"), 10);
  // Each enumeration value gets its own 20-byte field, in the order given by the comma-separated
  // spec.
  e.Field("Low", 20).Field("High", 20);
  e.Field("Nr*2", 255);
  // The range spec "0;100" is stored as two doubles: the low bound first, then the high bound.
  e.F64(0).F64(100);
  e.U16(1).U16(4).U8(9).Zeros(45).U32(1);
  // The exact header length is checked before padding, so any section that grows or shrinks fails
  // here rather than in the disk comparison.
  ASSERT_EQ(e.Size(), 1394u);
  EXPECT_EQ(f.HeaderSize(), 1394);
  // The file on disk is compared up to the next 4096-byte boundary, with zeros after the header.
  e.PadTo(4096);
  EXPECT_EQ(Disk(), e.B);
}

TEST_F(DataFileGolden, Level4HeaderPlainAndWithCheckBlockEncrypted) {
  // Kind 1 is the unprotected case. Kind 5 is the Blowfish-encrypted case with the password "Blue
  // Fish".
  for (const uint8_t kind : {uint8_t(1), uint8_t(5)}) {
    SCOPED_TRACE(int(kind));
    Fs.DeleteFile(kName);
    TZrvDataFile1& f = Fresh(4, kind, kind == 5 ? u"Blue Fish" : u"");
    // A counting source makes the check block's letters deterministic, so it can be rebuilt below.
    f.SetRandomSource(Counting());
    f.SetLanguageDriver("DE");
    f.SetCapacity(5000);
    f.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", -1, 0);
    f.AddColumn(u"Title", TZrvColumnKind::String, u"", u"", 20, 0x20);
    f.AddColumn(u"Price", TZrvColumnKind::Float, u"", u"", 2, 0x20);
    f.AddColumn(u"When", TZrvColumnKind::Time, u"", u"", 0, 0);
    f.AddColumn(u"Notes", TZrvColumnKind::Memo, u"", u"", 0, 0x20);
    f.AddColumn(u"Qty", TZrvColumnKind::Integer, u"", u"1", 0, 0x20);
    f.AddConstraint(u"Positive", u"Price > 0");
    f.IndexNames() = {u"ByTitle"};
    TZrvNamedDefs<TZrvCandidateKeyDef> keys;
    keys.Add(std::make_unique<TZrvCandidateKeyDef>("PK", TZrvCandidateKeyDef::kPrimary));
    keys[0].Columns = {"Id"};
    TZrvNamedDefs<TZrvForeignKeyDef> foreign;
    foreign.Add(std::make_unique<TZrvForeignKeyDef>("FK_Other"));
    foreign[0].ParentTable = "Other";
    foreign[0].ParentColumns = {"Id"};
    foreign[0].ChildColumns = {"Qty"};
    foreign[0].UpdateAction = tiaCascade;
    ASSERT_EQ(f.Create(keys, foreign), 0);

    TBytes e;
    // The language driver is written as a length byte (2) followed by "DE", and the capacity 5000
    // follows the column count.
    e.U32(0xFF57AA64).U16(4).U8(2).Raw("DE").U8(0).U32(0).U16(48).U16(6).U32(5000);
    e.U16(1).Field("ByTitle", 44).PadTo(2274);
    // At this level each column is a length-prefixed name, width, kind code and 32-bit flags.
    // Price and When also carry an extra U16.
    e.Str16("Id").U16(3).U8(9).U32(0x80);
    e.Str16("Title").U16(21).U8(1).U32(0xA8);
    e.Str16("Price").U16(8).U8(3).U32(0xA8).U16(2);
    e.Str16("When").U16(3).U8(13).U32(0x80).U16(3);
    e.Str16("Notes").U16(3).U8(7).U32(0xA0);
    e.Str16("Qty").U16(4).U8(16).U32(0xA8);
    // The protection tag is empty for the plain file. For kind 5 it is the scrambled "_en:bf_".
    e.Field(kind == 1 ? "" : Scrambled("_en:bf_"), 10);
    TBytes check;
    for (int i = 0; i < 40; ++i)
      check.U16(i == 7 ? 48 : i == 31 ? 6 : 'a' + i % 26);
    // Only the encrypted kind stores the 80 check-block bytes encrypted under the password. Kind 1
    // keeps them plain.
    if (kind == 5) TZrvBlowfishEncryption(u"Blue Fish").Encrypt(check.B.data(), 80);
    e.U16(40).Raw({reinterpret_cast<const char*>(check.B.data()), 80});
    // One default-value entry follows: column 6 (Qty) with the wide text "1".
    e.U16(1).U16(6).Wide(u"1");
    e.U16(1).U8(1).Str16("PK").Str16("Id");
    e.U16(1).Str16("Positive").Wide(u"Price > 0");
    // The foreign-key entry stores names, parent table and column lists, then three action bytes
    // for the cascade update.
    e.U16(1).Str16("FK_Other").Str16("Other").Wide(u"Id").Wide(u"Qty").U8(3).U8(3).U8(0);
    e.Zeros(50).U32(1);
    // HeaderSize is the exact unpadded length, so it must equal the expected bytes before PadTo.
    EXPECT_EQ(f.HeaderSize(), int64_t(e.Size()));
    e.PadTo(4096);
    EXPECT_EQ(Disk(), e.B);
    // Closing before the next iteration lets DeleteFile remove the file so Fresh can recreate it.
    File.reset();
  }
}

TEST_F(DataFileGolden, Level5HeaderAndItsEncryptedDefinitionBlock) {
  for (const uint8_t kind : {uint8_t(1), uint8_t(6)}) {
    SCOPED_TRACE(int(kind));
    Fs.DeleteFile(kName);
    TZrvDataFile1& f = Fresh(5, kind, kind == 6 ? u"pw" : u"");
    f.SetRandomSource(Counting());
    f.AddColumn(u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0);
    f.AddColumn(u"Name", TZrvColumnKind::WideString, u"x", u"", 10, 0x20);
    f.AddColumn(u"Score", TZrvColumnKind::Float, u"", u"1;9.5", 3, 0x02);
    f.AddColumn(u"Kind", TZrvColumnKind::Enumeration, u"A,B", u"", 0, 0x20);
    f.AddConstraint(u"C1", u"Score > 1");
    f.SetAutoIncIndicationNames(u"Id");
    f.IndexNames() = {u"ByName"};
    TZrvNamedDefs<TZrvCandidateKeyDef> keys;
    keys.Add(std::make_unique<TZrvCandidateKeyDef>("PK", TZrvCandidateKeyDef::kPrimary));
    keys[0].Columns = {"$Id"};
    TZrvNamedDefs<TZrvForeignKeyDef> foreign;
    foreign.Add(std::make_unique<TZrvForeignKeyDef>("FK"));
    foreign[0].ChildColumns = {"$Name"};
    foreign[0].ParentTable = "P";
    foreign[0].ParentColumns = {"$Code"};
    foreign[0].UpdateAction = tiaSetNull;
    foreign[0].DeleteAction = tiaSetDefault;
    ASSERT_EQ(f.Create(keys, foreign), 0);

    // This is the definition block stored after the 4529-byte fixed header. Kind 6 stores it
    // encrypted.
    TBytes block;
    std::u16string letters;
    for (int i = 0; i < 40; ++i)
      letters.push_back(char16_t('a' + i % 26));
    // Three counter letters are overwritten with fixed letters in the expected block.
    letters[7] = u'z';
    letters[24] = u'r';
    letters[37] = u'v';
    block.Wide40(letters).Wide40(u"").Wide(u"").U32(10000000).U32(0).U16(36).U16(0);
    block.Wide(u"Id").U8(0);
    block.U16(4);
    block.U8(9).Wide(u"Id").U32(0).U16(4).Wide(u"");
    block.U8(18).Wide(u"Name").U32(0x28).U16(23).Wide(u"").Wide(u"x").U16(10);
    block.U8(3).Wide(u"Score").U32(0x02).U16(8).Wide(u"1;9.5").U8(3);
    // Enumeration values are stored newline-separated, so the spec "A,B" becomes "A\nB".
    block.U8(8).Wide(u"Kind").U32(0x20).U16(1).Wide(u"").Wide(u"A\nB");
    // Key column names are stored without their "$" prefix, which Reopen restores below.
    block.U16(1).U8(1).Wide(u"PK").Wide(u"Id");
    block.U16(1).Wide(u"C1").Wide(u"Score > 1").Wide(u"");
    block.U16(1).Wide(u"FK").Wide(u"Name").Wide(u"P").Wide(u"Code").U8(1).U8(2);
    // The header grows by the block plus 16384 bytes and is rounded down to a multiple of 8192.
    // For a 300-byte block: (4529 + 300 + 16384) / 8192 × 8192 = 16384.
    const size_t header = (4529 + block.Size() + 16384) / 8192 * 8192;
    // The block is padded so that the fixed part plus the block fills exactly the computed header.
    block.PadTo(header - 4529);

    TBytes e;
    e.U32(0xFF57AA64).U16(5).U8(kind).U32(0).U32(0).U32(1).U32(0);
    e.U16(1).Wide(u"ByName").PadTo(23 + 4502);
    // The fixed part ends with the padded block length, which is why it totals 4529 bytes.
    e.U32(uint32_t(header - 4529));
    ASSERT_EQ(e.Size(), 4529u);
    EXPECT_EQ(f.HeaderSize(), int64_t(header));

    std::vector<uint8_t> disk = Disk();
    ASSERT_EQ(disk.size(), header);
    EXPECT_EQ(std::vector<uint8_t>(disk.begin(), disk.begin() + 4529), e.B);
    std::vector<uint8_t> stored(disk.begin() + 4529, disk.end());
    // The encrypted block must differ from the plain one on disk, and Rijndael decryption with
    // "pw" must recover it exactly.
    if (kind == 6) {
      EXPECT_NE(stored, block.B);
      TZrvRijndaelEncryption(u"pw").Decrypt(stored.data(), stored.size());
    }
    EXPECT_EQ(stored, block.B);

    // The keys come back with their "$" names.
    ASSERT_EQ(Reopen(kind == 6 ? u"pw" : u""), 0);
    // After reopening, the key and foreign-key definitions are read back from the stored block.
    ASSERT_EQ(Keys.Count(), 1u);
    EXPECT_EQ(Keys[0].Columns, std::vector<std::string>{"$Id"});
    ASSERT_EQ(ForeignKeys.Count(), 1u);
    EXPECT_EQ(ForeignKeys[0].ParentColumns, std::vector<std::string>{"$Code"});
    EXPECT_EQ(ForeignKeys[0].DeleteAction, tiaSetDefault);
    File.reset();
  }
}

} // namespace
} // namespace zarvo::test
