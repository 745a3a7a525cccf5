// Header reading and writing of TZrvDataFile1 at level 5: a fixed part and
// one encrypted, self-describing definition block (engine/ZrvDataFileFormat.h).
#include "engine/ZrvDataFile.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvHeaderBytes.h"
#include "engine/ZrvTypes.h"
#include "storage/ZrvProtection.h"
#include "util/qvCodePage.h"
#include "util/qvFloatText.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace zarvo {
namespace {

[[noreturn]] void Corrupt(const char* what) {
  TZrvHeaderReader::Corrupt(what);
}

// Positions inside the check string where BuildLevel5 writes the letter of kCheckLetters with the
// same index and LoadLevel5 tests for it after decryption; each position must be below
// kDf5FixedString.
constexpr int kCheckPositions[3] = {7, 24, 37};
constexpr char16_t kCheckLetters[3] = {u'z', u'r', u'v'};

// The stored tag of a kind-2 table: the scrambled 8-bit password, one byte
// per character.
std::u16string PasswordTag(std::u16string_view password) {
  // The password goes through WideToAnsiLossy and is cut to at most kDf5FixedString characters
  // before ScrambleTag, so two passwords that differ only beyond that length or in unconvertible
  // characters give the same tag.
  const std::string scrambled =
      ScrambleTag(WideToAnsiLossy(password).substr(0, size_t(kDf5FixedString)));
  std::u16string tag;
  // The cast through uint8_t keeps a byte above 127 in the range 0x80..0xFF; a plain char would
  // sign-extend to a unit near 0xFF80.
  for (char c : scrambled)
    tag.push_back(char16_t(uint8_t(c)));
  return tag;
}

// A range kept as the column's expression: "minimum;maximum", each in the
// shortest form that reads back to the same double.
std::u16string RangeText(const TRangeConstraint& range) {
  char text[64];
  // The minimum may use at most 30 characters, so the semicolon and the maximum still fit in the
  // 64-character buffer. Without a format argument, to_chars gives the shortest text that reads
  // back exactly: a range from 0.1 to 100 becomes "0.1;100".
  char* end = std::to_chars(text, text + 30, range.Minimum).ptr;
  *end++ = ';';
  end = std::to_chars(end, text + sizeof text, range.Maximum).ptr;
  return AnsiToWide(std::string_view(text, size_t(end - text)));
}

// Splits at the first semicolon and fails if the text has no ANSI form, has no semicolon, or
// either side is rejected by TryTextToFloat. The order of the two bounds is not checked, so "5;-2"
// loads as given.
bool ParseRange(std::u16string_view text, TRangeConstraint& range) {
  std::string ansi;
  if (!WideToAnsi(text, ansi)) return false;
  const size_t semicolon = ansi.find(';');
  return semicolon != std::string::npos &&
         TryTextToFloat(std::string_view(ansi).substr(0, semicolon), range.Minimum) &&
         TryTextToFloat(std::string_view(ansi).substr(semicolon + 1), range.Maximum);
}

size_t CountLines(std::u16string_view text) {
  // An empty text has no lines; otherwise the count is newlines plus one, so "a\nb" and "a\n" both
  // count 2.
  return text.empty() ? 0 : size_t(std::count(text.begin(), text.end(), u'\n')) + 1;
}

} // namespace

void TZrvDataFile1::LoadLevel5(TLoadState& state) {
  TZrvHeaderReader in(
      [this](int64_t offset, uint8_t* out, size_t length) { ReadBytesAt(offset, out, length); },
      FStorage.ByteSize(), kDf5KindOffset);

  // The fixed part is read from kDf5KindOffset onward, and reads are bounded by the storage size.
  const uint8_t kind = in.Byte();
  TZrvProtection protection = SetUpProtection(kind, 5, FPassword, puOpen);
  // A kind that SetUpProtection rejects as corrupt is reported as a damaged header; any other
  // error means the password does not open the file.
  if (protection.Error == kZrvErrCorruptHeader) Corrupt("protection kind");
  if (protection.Error) ZrvRaise(kZrvErrCredentials);
  FProtectionKind = protection.Kind;
  FEncryption = std::move(protection.Encryption);
  // Only kinds at or above ekClassic get a cipher; for the others the definition block is stored
  // in plain form and FCipher stays null.
  FCipher = FProtectionKind >= ekClassic ? FEncryption.get() : nullptr;

  FRecordCount = in.Int();
  if (FRecordCount < 0) Corrupt("negative record count");
  in.Skip(4);
  FNextAutoInc = in.Int();
  in.Skip(4);
  // The index area has the fixed size that level 5 gives it and is handed over as one span.
  ReadIndexArea({in.Take(size_t(kDfIndexAreaSize[5])), size_t(kDfIndexAreaSize[5])});

  const int32_t length = in.Int();
  const bool fast = FProtectionKind == ekClassic || FProtectionKind == ekFastEncrypt;
  // The block must be large enough for at least the check string and the tag. It must fit both
  // kDf5MaxBlock and the bytes left in the file. For the two fast kinds it may be at most 65535
  // bytes, which is the limit BuildLevel5 enforces when writing.
  if (length < 4 * (kDf5FixedString + 1) || length > kDf5MaxBlock || length > in.Remaining() ||
      (fast && length > 65535))
    Corrupt("definition block length");
  std::vector<uint8_t> block(static_cast<size_t>(length));
  in.Bytes(block.data(), block.size());
  // The records start directly after the definition block.
  FHeaderSize = in.Position();
  if (FCipher) FCipher->Decrypt(block.data(), block.size());

  TZrvHeaderReader b(block);
  // A wrong password decrypts to noise: the check letters tell before
  // anything else is believed.
  {
    // These bytes are the first string BuildLevel5 writes: a count word, then kDf5FixedString
    // UTF-16 units with the low byte first. Both the count and the three letters must match, or
    // the file is refused as a credentials error and not as a corrupt one.
    const uint16_t count = b.Word();
    const uint8_t* letters = b.Take(2 * kDf5FixedString);
    bool ok = count == kDf5FixedString;
    for (int i = 0; i < 3; ++i) {
      const int at = kCheckPositions[i];
      ok = ok && char16_t(letters[2 * at] | (letters[2 * at + 1] << 8)) == kCheckLetters[i];
    }
    if (!ok) ZrvRaise(kZrvErrCredentials);
  }
  const std::u16string tag = b.FixedWideString(size_t(kDf5FixedString), "password tag");
  // The tag is compared only for ekProtection; the other kinds read it and ignore it.
  if (FProtectionKind == ekProtection && tag != PasswordTag(FPassword))
    ZrvRaise(kZrvErrCredentials);

  FLanguageDriver = WideToAnsiLossy(b.WideString(255, "language driver"));
  // The skipped 4 and 2 bytes are the zeros that BuildLevel5 writes after the capacity and after
  // the record size.
  FCapacity = b.Int();
  b.Skip(4);
  FRecordSize = b.Word();
  b.Skip(2);
  if (FCapacity < 1) Corrupt("capacity");
  if (FRecordSize == 0 || FRecordSize > kDfMaxRecordSize) Corrupt("record size");
  const std::u16string autoIncNames = b.WideString(65535, "AutoInc indication");
  // The writer adds one zero byte after the name list only when the list is not empty, so the
  // reader must skip it under the same condition.
  if (!autoIncNames.empty()) b.Skip(1);

  const int columnCount = b.Word();
  // Between 1 and kDfMaxColumns columns; the stored count goes into state unchanged.
  if (columnCount == 0 || columnCount > kDfMaxColumns) Corrupt("column count");
  state.StoredColumnCount = columnCount;
  std::vector<TColumnDefinition> columns(static_cast<size_t>(columnCount));
  std::vector<std::pair<size_t, TRangeConstraint>> ranges;
  for (size_t i = 0; i < columns.size(); ++i) {
    TColumnDefinition& column = columns[i];
    const std::optional<TZrvColumnKind> kind = ColumnKindOf(b.Byte());
    if (!kind) Corrupt("column kind");
    column.Kind = *kind;
    column.Name = b.WideString(size_t(kDfMaxNameLength), "column name length");
    // Flag bits outside this mask are dropped on load.
    column.Flags = b.UInt() & (kDfCalculated | kDfRange | kDfAccessorOnly | kDfNullByte |
                               kDfNullable | kDfDiskBit3);
    column.Width = b.Word();
    // The expression is read before the kind-specific data because that is its place in the
    // stream; what it means depends on the range flag checked further down.
    std::u16string expression = b.WideString(65535, "expression");
    switch (column.Kind) {
    case TZrvColumnKind::String:
    case TZrvColumnKind::WideString:
      column.Details = b.WideString(65535, "details");
      column.Length = b.Word();
      if (column.Length > 32767) Corrupt("declared length");
      // The display precision of a string column is its declared length capped at 40: a length of
      // 100 gives 40, and a length of 12 gives 12.
      column.Precision = int16_t(std::min(column.Length, 40));
      break;
    case TZrvColumnKind::Float:
    case TZrvColumnKind::Time:
      column.Precision = b.Byte();
      break;
    case TZrvColumnKind::Memo:
    case TZrvColumnKind::WideMemo:
      column.Details = b.WideString(65535, "details");
      break;
    case TZrvColumnKind::Enumeration:
      column.EnumValues = b.WideString(65535, "enumeration values");
      if (CountLines(column.EnumValues) > size_t(kDfMaxEnumValues)) Corrupt("enumeration values");
      // An enumeration's precision is its number of values, one per line.
      column.Precision = int16_t(CountLines(column.EnumValues));
      break;
    case TZrvColumnKind::Link:
    case TZrvColumnKind::Relation:
      column.LinkTarget = b.WideString(255, "link target length");
      column.Precision = column.Kind == TZrvColumnKind::Link ? 1 : 0;
      break;
    case TZrvColumnKind::AutoInc:
      column.Precision = 10;
      break;
    default:
      break;
    }
    // For a range column the expression field holds "minimum;maximum". It is parsed into ranges
    // under the zero-based column index, and Expression stays empty; without the flag the text is
    // kept as the expression.
    if (column.Flags & kDfRange) {
      TRangeConstraint range;
      if (!ParseRange(expression, range)) Corrupt("range constraint");
      ranges.emplace_back(i, range);
    } else {
      column.Expression = std::move(expression);
    }
    CheckColumnShape(column, 5);
  }

  // Candidate keys, check constraints and foreign keys follow in that order, each section led by a
  // count word, matching the order in which BuildLevel5 writes them.
  for (int i = b.Word(); i > 0; --i) {
    const uint8_t kind = b.Byte();
    auto key =
        std::make_unique<TZrvCandidateKeyDef>(WideToAnsiLossy(b.WideString(255, "key name")), kind);
    key->Columns = LoadColumnList(WideToAnsiLossy(b.WideString(65535, "key columns")), true);
    state.Keys.Add(std::move(key));
  }
  // Cleared first, so that loading a header again replaces the constraints instead of appending to
  // them.
  FConstraints.clear();
  for (int i = b.Word(); i > 0; --i) {
    TConstraint constraint;
    constraint.Name = b.WideString(255, "constraint name");
    constraint.Condition = b.WideString(65535, "constraint condition");
    constraint.Description = b.WideString(65535, "constraint description");
    FConstraints.push_back(std::move(constraint));
  }
  for (int i = b.Word(); i > 0; --i) {
    auto key =
        std::make_unique<TZrvForeignKeyDef>(WideToAnsiLossy(b.WideString(255, "foreign key name")));
    key->ChildColumns = LoadColumnList(WideToAnsiLossy(b.WideString(65535, "child columns")), true);
    key->ParentTable = WideToAnsiLossy(b.WideString(255, "parent table"));
    key->ParentColumns =
        LoadColumnList(WideToAnsiLossy(b.WideString(65535, "parent columns")), true);
    // Both action bytes must be known values; the update action is read first.
    if (!ForeignKeyActionFromByte(b.Byte(), key->UpdateAction) ||
        !ForeignKeyActionFromByte(b.Byte(), key->DeleteAction))
      Corrupt("foreign key action");
    state.ForeignKeys.Add(std::move(key));
  }

  FIndication = {};
  // FinishColumns must run before the name lookup below, because the indication is matched against
  // FColumns.
  FinishColumns(columns, ranges);
  size_t entries = 0;
  // Names are matched without regard to case, and empty entries from the comma text are skipped. A
  // name that matches no column, or more names than FIndication has slots, marks the header as
  // corrupt.
  for (const std::string& name : FromCommaText(WideToAnsiLossy(autoIncNames))) {
    if (name.empty()) continue;
    const auto found =
        std::find_if(FColumns.begin(), FColumns.end(), [&](const TColumnDefinition& c) {
          return SameText(WideToAnsiLossy(c.Name), name);
        });
    if (found == FColumns.end() || entries == FIndication.size()) Corrupt("AutoInc indication");
    // Column numbers are assigned after loading: the position is the number.
    const auto number = uint16_t(found - FColumns.begin() + 1);
    FIndication[entries++] = {number, uint16_t(found->Width), uint8_t(KindCode(found->Kind))};
  }
}

// Builds the definition block in memory, pads and encrypts it, then writes the fixed part followed
// by the block; the layout mirrors what LoadLevel5 reads.
void TZrvDataFile1::BuildLevel5(TZrvHeaderWriter& out,
                                const TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                                const TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys) {
  // Column numbers must be final for the indication names.
  RebuildLookup();
  TZrvHeaderWriter b;
  std::u16string check;
  // The check string is random lowercase letters with the three check letters forced into their
  // positions, so a wrong password on load is unlikely to produce all three.
  for (int i = 0; i < kDf5FixedString; ++i)
    check.push_back(char16_t(u'a' + Random() % 26));
  for (int i = 0; i < 3; ++i)
    check[size_t(kCheckPositions[i])] = kCheckLetters[i];
  b.FixedWideString(check, size_t(kDf5FixedString));
  // Kinds other than ekProtection store an empty tag padded to the fixed length.
  b.FixedWideString(FProtectionKind == ekProtection ? PasswordTag(FPassword) : std::u16string(),
                    size_t(kDf5FixedString));
  b.WideString(AnsiToWide(FLanguageDriver));
  b.Int(FCapacity);
  b.Int(0);
  b.Word(uint16_t(FRecordSize));
  b.Word(0);
  const std::u16string autoIncNames = AutoIncIndicationNames();
  b.WideString(autoIncNames);
  // This extra byte is the one LoadLevel5 skips after a non-empty name list.
  if (!autoIncNames.empty()) b.Byte(0);

  b.Word(uint16_t(FColumns.size()));
  for (const TColumnDefinition& column : FColumns) {
    b.Byte(uint8_t(KindCode(column.Kind)));
    b.WideString(column.Name);
    b.UInt(column.Flags);
    b.Word(uint16_t(column.Width));
    // The range is looked up by column number; if several entries match, the last one wins, and if
    // none matches, a default-constructed range is written.
    if (column.Flags & kDfRange) {
      TRangeConstraint range;
      for (const TRangeConstraint& r : FRanges)
        if (r.Column == column.Number) range = r;
      b.WideString(RangeText(range));
    } else {
      b.WideString(column.Expression);
    }
    // Kind-specific data follows the same switch as in LoadLevel5. AutoInc columns write nothing
    // here, and the loader gives them precision 10.
    switch (column.Kind) {
    case TZrvColumnKind::String:
    case TZrvColumnKind::WideString:
      b.WideString(column.Details);
      b.Word(uint16_t(column.Length));
      break;
    case TZrvColumnKind::Float:
    case TZrvColumnKind::Time:
      b.Byte(uint8_t(column.Precision));
      break;
    case TZrvColumnKind::Memo:
    case TZrvColumnKind::WideMemo:
      b.WideString(column.Details);
      break;
    case TZrvColumnKind::Enumeration:
      b.WideString(column.EnumValues);
      break;
    case TZrvColumnKind::Link:
    case TZrvColumnKind::Relation:
      b.WideString(column.LinkTarget);
      break;
    default:
      break;
    }
  }
  b.Word(uint16_t(keys.Count()));
  for (size_t i = 0; i < keys.Count(); ++i) {
    b.Byte(keys[i].Kind);
    b.WideString(AnsiToWide(keys[i].Name()));
    b.WideString(AnsiToWide(StoreColumnList(keys[i].Columns, true)));
  }
  b.Word(uint16_t(FConstraints.size()));
  for (const TConstraint& constraint : FConstraints) {
    b.WideString(constraint.Name);
    b.WideString(constraint.Condition);
    b.WideString(constraint.Description);
  }
  b.Word(uint16_t(foreignKeys.Count()));
  for (size_t i = 0; i < foreignKeys.Count(); ++i) {
    const TZrvForeignKeyDef& key = foreignKeys[i];
    b.WideString(AnsiToWide(key.Name()));
    b.WideString(AnsiToWide(StoreColumnList(key.ChildColumns, true)));
    b.WideString(AnsiToWide(key.ParentTable));
    b.WideString(AnsiToWide(StoreColumnList(key.ParentColumns, true)));
    b.Byte(key.UpdateAction);
    b.Byte(key.DeleteAction);
  }

  // At least 8 KB of slack after the content, the records on an 8 KB boundary.
  const int64_t content = int64_t(b.Size());
  // The sum is rounded down to a multiple of kDf5HeaderAlign. With a hypothetical alignment of
  // 100, an offset plus content plus slack of 250 gives a header size of 200. The block is the
  // part after the fixed area, and it is padded with zeros up to that size.
  const int64_t headerSize =
      (kDf5BlockOffset + content + kDf5Slack) / kDf5HeaderAlign * kDf5HeaderAlign;
  const int64_t length = headerSize - kDf5BlockOffset;
  std::vector<uint8_t>& block = b.Bytes();
  block.resize(size_t(length), 0);
  if (FCipher) {
    // The fast cipher transforms at most 65535 bytes at a time.
    if ((FProtectionKind == ekClassic || FProtectionKind == ekFastEncrypt) && length > 65535)
      ZrvRaise(kZrvErrLevelNotSupported, "definition too large for the fast cipher");
    FCipher->Encrypt(block.data(), block.size());
  }

  // The fixed area is zero-filled first; the fields below are then patched in at their offsets:
  // signature, level word 5, protection kind, count, next AutoInc value, index area and block
  // length.
  out.Zeros(size_t(kDf5BlockOffset));
  std::vector<uint8_t>& bytes = out.Bytes();
  out.PutIntAt(0, int32_t(kDfSignature));
  out.PutWordAt(4, 5);
  bytes[kDf5KindOffset] = FProtectionKind;
  out.PutIntAt(kDf5CountOffset, 0);
  out.PutIntAt(kDf5NextAutoIncOffset, FNextAutoInc);
  const std::vector<uint8_t> area = BuildIndexArea();
  std::copy(area.begin(), area.end(), bytes.begin() + kDfIndexAreaOffset[5]);
  out.PutIntAt(kDf5BlockLengthOffset, int32_t(length));
  out.Raw(block.data(), block.size());
  // The records of this file begin at the end of the header just written.
  FHeaderSize = headerSize;
}

} // namespace zarvo
