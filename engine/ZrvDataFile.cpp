/*
 * Keeps one table's data file: a column definition built up in memory, a header written by Create
 * or read by Open, and fixed-size records stored after the header. AddColumn checks each column
 * against the file's level (1 to 5), places it at the end of the record and renumbers and rehashes
 * the columns through RebuildLookup. Open and Create need a closed object; after either, record n
 * lives at FHeaderSize + (n-1) * FRecordSize and is encrypted in place when a cipher is set.
 * AppendRecord, DeleteLastRecord and Empty rewrite the stored record count, and the AutoInc calls
 * keep the header's next value in step. Record calls return negative int16 codes through Failed,
 * while definition errors raise exceptions.
 */
#include "engine/ZrvDataFile.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvTypes.h"
#include "storage/ZrvProtection.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvFloatText.h"
#include "util/qvMemory.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <random>

namespace zarvo {
namespace {

// Returned when there is no such record. It has the same negated form as a Failed result, but it
// never reaches the reporter.
constexpr int32_t kNone = -kZrvErrRecordNotFound;
// "No write access to file": a table opened for reading refuses every write,
// which would otherwise reach the page cache it shares with writers.
constexpr int kNoWriteAccess = 115;

// True only if every character has an 8-bit form; an empty text passes.
bool HasAnsiForm(std::u16string_view text) {
  uint8_t c;
  for (char16_t ch : text)
    if (!WideCharToAnsi(ch, c)) return false;
  return true;
}

// Reads a little-endian 32-bit value: bytes 01 00 00 80 give 0x80000001, which is INT32_MIN + 1
// after the signed cast.
int32_t GetInt(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                 (uint32_t(p[3]) << 24));
}

// Writes the value least significant byte first, the inverse of GetInt.
void PutInt(uint8_t* p, int32_t value) {
  const uint32_t v = uint32_t(value);
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

// The values of an Enumeration column's details: the text split at commas.
std::vector<std::u16string_view> SplitValues(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> values;
  // An empty text yields no values rather than one empty value.
  if (text.empty()) return values;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    // For the last piece, at is npos and is passed as the count, so substr takes the rest. "a,,b"
    // gives "a", "" and "b", and a trailing comma yields a trailing empty value.
    values.push_back(text.substr(start, at == std::u16string_view::npos ? at : at - start));
    if (at == std::u16string_view::npos) break;
    start = at + 1;
  }
  return values;
}

// The text is converted to 8-bit form first, so a character without one makes the text not a
// number.
bool ParseNumber(std::u16string_view text, double& value) {
  std::string ansi;
  return WideToAnsi(text, ansi) && TryTextToFloat(ansi, value);
}

} // namespace

// Sums the upper-cased characters and keeps the low 7 bits, giving one of 128 buckets regardless
// of case. This is needed because FindColumn compares with SameText. "A" is 65, bucket 65; "AAA"
// is 195, and 195 & 127 gives bucket 67.
uint8_t ColumnNameBucket(std::u16string_view name) {
  uint32_t sum = 0;
  for (char16_t c : name)
    sum += WideUpper(c);
  return uint8_t(sum & 0x7F);
}

// --- object and settings ---------------------------------------------------

TZrvDataFile1::TZrvDataFile1(TZrvClientStorage& storage, std::string fileName,
                             TZrvErrorReporter reporter)
    : FStorage(storage), FFileName(std::move(fileName)), FReporter(std::move(reporter)) {
  // A bucket head of -1 means the bucket holds no column.
  FHashHead.fill(-1);
}

TZrvDataFile1::~TZrvDataFile1() {
  // Closes only an open storage that still has a page; the result of Close is dropped.
  if (FStorage.IsOpen() && FPage) Close();
}

void TZrvDataFile1::SetLevel(int level) {
  // The level may only change while the file is closed, since it governs every layout check in
  // AddColumn and Create.
  CheckPrecondition(IsValidLevel(level) && !IsOpen(), "SetLevel: level 1..5 on a closed file");
  FLevel = level;
}

void TZrvDataFile1::SetPassword(std::u16string_view password) {
  FPassword.assign(password);
}

void TZrvDataFile1::SetProtectionKind(uint8_t kind) {
  CheckPrecondition(kind <= 6, "SetProtectionKind: kind 0..6");
  FProtectionKind = kind;
}

void TZrvDataFile1::SetCapacity(int32_t capacity) {
  CheckPrecondition(capacity >= 1, "SetCapacity: capacity below 1");
  FCapacity = capacity;
}

uint32_t TZrvDataFile1::Random() {
  // An installed FRandom replaces the engine. Otherwise each thread has one Mersenne Twister,
  // seeded once from random_device.
  if (FRandom) return FRandom();
  static thread_local std::mt19937 engine{std::random_device{}()};
  return uint32_t(engine());
}

int16_t TZrvDataFile1::Failed(int code, std::string_view argument) {
  // Not-found is returned silently; every other code goes to the reporter with its argument. The
  // negated code lets callers return the result directly.
  if (FReporter && code != kZrvErrRecordNotFound) FReporter(code, argument);
  return int16_t(-code);
}

// --- definition ------------------------------------------------------------

bool TZrvDataFile1::IsValidColumnName(std::u16string_view name) const {
  if (!IsValidIdentifier(name, FLevel)) return false;
  // Levels 1 to 4 store names as 8-bit text; level 1 has room for 35.
  if (FLevel < 5 && !HasAnsiForm(name)) return false;
  // Only level 1 caps the length here; other levels rely on IsValidIdentifier.
  return FLevel != 1 || name.size() <= size_t(kDfNameField1);
}

int TZrvDataFile1::FindColumn(std::u16string_view name) const {
  // Follows the chain from the bucket head through FHashNext and returns the 0-based index, or -1.
  // RebuildLookup keeps each chain in ascending order, so the earliest matching column wins.
  for (int16_t at = FHashHead[ColumnNameBucket(name)]; at >= 0; at = FHashNext[size_t(at)])
    if (SameText(FColumns[size_t(at)].Name, name)) return at;
  return -1;
}

TColumnDefinition TZrvDataFile1::ColumnDefinition(int number) const {
  // The column number is 1-based; the definition is returned by value.
  CheckPrecondition(number >= 1 && number <= GetFieldCount(), "ColumnDefinition: no such column");
  return FColumns[size_t(number) - 1];
}

void TZrvDataFile1::AddColumn(std::u16string_view name, TZrvColumnKind kind,
                              std::u16string_view details, std::u16string_view expression,
                              int32_t size, uint32_t flags) {
  // The name in lossy 8-bit form travels with every error raised below.
  const std::string argument = WideToAnsiLossy(name);
  const auto raise = [&](int code) { ZrvRaise(code, argument); };

  // 1. Counts and kind.
  if (FColumns.size() >= size_t(kDfMaxColumns)) raise(kZrvErrTooManyColumns);
  // The two obsolete kinds are refused like unknown ones.
  if (!IsKnownKind(kind) || kind == TZrvColumnKind::Obsolete14 ||
      kind == TZrvColumnKind::Obsolete15)
    raise(kZrvErrUnknownFieldType);

  // 2. What the level allows.
  if (kind == TZrvColumnKind::String || kind == TZrvColumnKind::WideString) {
    // A length no level can hold is out of range; one that only a higher
    // level can hold is a matter of the level.
    if (size < 0 || size > 32767) raise(kZrvErrOutOfRange);
    // A size of 300 at level 3 is a level error, while 40000 is out of range at any level.
    if (size > 255 && FLevel < 4) raise(kZrvErrLevelNotSupported);
  }
  // This relies on the enum order: every kind from Integer onward needs level 3 or higher.
  if (kind >= TZrvColumnKind::Integer && FLevel <= 2) raise(kZrvErrLevelNotSupported);
  // Links without kDfDiskBit3 are counted. A new one is refused with code 73 once
  // kDfMaxIndexedLinks such links exist.
  if (kind == TZrvColumnKind::Link && !(flags & kDfDiskBit3)) {
    int indexed = 0;
    for (const TColumnDefinition& c : FColumns)
      if (c.Kind == TZrvColumnKind::Link && !(c.Flags & kDfDiskBit3)) ++indexed;
    if (indexed >= kDfMaxIndexedLinks) raise(73);
  }
  // A table holds at most one AutoInc column.
  if (kind == TZrvColumnKind::AutoInc && FAutoIncColumn != 0) raise(kZrvErrMoreThanOneAutoInc);

  // 3. Expression. A range is not an expression.
  const bool isRange = (flags & kDfRange) != 0;
  std::u16string_view text = expression;
  // Below level 5, a leading '@' is dropped from the text that is stored or parsed. The unstripped
  // expression still decides whether one was given.
  if (FLevel < 5 && !text.empty() && text.front() == u'@') text.remove_prefix(1);
  if (!expression.empty() && !isRange) {
    CheckColumnExpression(kind, FLevel, (flags & kDfCalculated) != 0, argument);
    // Levels up to 3 allow 255 characters that all have 8-bit forms; higher levels allow 65535
    // characters.
    const bool fits = FLevel <= 3 ? text.size() <= 255 && HasAnsiForm(text) : text.size() <= 65535;
    if (!fits) raise(kZrvErrLevelNotSupported);
  }

  // 4. Name.
  if (!IsValidColumnName(name)) raise(kZrvErrInvalidIdentifier);
  // The duplicate test ignores case, through FindColumn.
  if (FindColumn(name) >= 0) raise(kZrvErrDuplicateIdentifier);

  // 5. The column.
  TColumnDefinition column;
  column.Position = 1;
  column.Number = uint16_t(FColumns.size() + 1);
  column.Name.assign(name);
  column.Kind = kind;
  // Only these flags survive from the caller; any other bit is dropped.
  uint32_t f = flags & (kDfCalculated | kDfRange | kDfAccessorOnly | kDfNullByte | kDfNullable |
                        kDfDiskBit3);
  // kDfDiskBit3 is kept only for AutoInc and Link columns.
  if (kind != TZrvColumnKind::AutoInc && kind != TZrvColumnKind::Link) f &= ~kDfDiskBit3;
  if (!KindAcceptsNull(kind, FLevel)) f &= ~kDfNullable;
  // A null byte exactly when the column accepts NULL and its kind needs one.
  f &= ~kDfNullByte;
  // The caller's null-byte bit is ignored and derived here. A nullable column whose kind needs one
  // and lacks kDfDiskBit3 gets an extra byte, so 4 data bytes give width 5.
  if ((f & kDfNullable) && KindNeedsNullByte(kind) && !(f & kDfDiskBit3)) f |= kDfNullByte;
  column.Flags = f;

  int32_t data = 0;
  // Starts from the current value, so a column that is not AutoInc leaves FNextAutoInc unchanged
  // at commit.
  int32_t firstAutoInc = FNextAutoInc;
  switch (kind) {
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString:
    column.Length = size;
    // Precision is capped at 40: size 100 gives 40, size 10 gives 10.
    column.Precision = int16_t(std::min(size, 40));
    data = KindStorageWidth(kind, size, FLevel);
    column.Details.assign(details);
    break;
  case TZrvColumnKind::Float:
    data = KindStorageWidth(kind, 0, FLevel);
    // Precision is the low 4 bits of size: 18 gives 2.
    column.Precision = int16_t(size & 15);
    break;
  case TZrvColumnKind::Enumeration: {
    const auto values = SplitValues(details, u',');
    // The count of values, each value's length and, below level 5, their 8-bit form are all
    // checked.
    if (values.size() > size_t(kDfMaxEnumValues)) raise(kZrvErrLevelNotSupported);
    for (std::u16string_view value : values) {
      if (value.size() > size_t(kDfMaxEnumValueLength) || (FLevel < 5 && !HasAnsiForm(value)))
        raise(kZrvErrLevelNotSupported);
    }
    for (size_t i = 0; i < values.size(); ++i) {
      // Values are stored newline-separated: "a,b,c" becomes "a\nb\nc" with precision 3 and one
      // byte of storage.
      if (i) column.EnumValues.push_back(u'\n');
      column.EnumValues.append(values[i]);
    }
    column.Precision = int16_t(values.size());
    data = 1;
    break;
  }
  case TZrvColumnKind::AutoInc:
    data = 4;
    // A negative size starts numbering at 1 with precision 0; otherwise size is the first value,
    // so 100 starts at 100, with precision 10.
    firstAutoInc = size < 0 ? 1 : size;
    column.Precision = size < 0 ? 0 : 10;
    break;
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Relation:
    if (details.size() > 255 || (FLevel < 5 && !HasAnsiForm(details)))
      raise(kZrvErrLevelNotSupported);
    column.LinkTarget.assign(details);
    // A Link takes 4 bytes with precision 1; a Relation takes no record bytes.
    column.Precision = kind == TZrvColumnKind::Link ? 1 : 0;
    data = kind == TZrvColumnKind::Link ? 4 : 0;
    break;
  case TZrvColumnKind::Time: {
    // Size is clamped to 0..4, and 0 takes the default (3 at level 4 or higher, else 2). Precision
    // up to 2 uses 2 bytes, and 3 or 4 uses 4. Size 7 gives 4 and 4 bytes; size 0 at level 3 gives
    // 2 and 2 bytes.
    int precision = std::clamp(size, 0, 4);
    if (precision == 0) precision = FLevel >= 4 ? 3 : 2;
    column.Precision = int16_t(precision);
    data = precision <= 2 ? 2 : 4;
    break;
  }
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::WideMemo:
    column.Details.assign(details);
    data = 4;
    break;
  default:
    data = KindStorageWidth(kind, 0, FLevel);
    break;
  }
  // Width counts the null byte when the column has one.
  column.Width = data + (column.HasNullByte() ? 1 : 0);
  // Level 1 keeps width - 1 in a byte.
  if (FLevel == 1 && column.Width > 256) raise(kZrvErrLevelNotSupported);

  // 6. Record size.
  if (FRecordSize + column.Width > kDfMaxRecordSize) raise(kZrvErrTooManyColumns);

  // 7. Expression or range.
  TRangeConstraint range;
  // A range is written "min;max", and both halves must parse as numbers.
  if (isRange) {
    const size_t semicolon = text.find(u';');
    if (semicolon == std::u16string_view::npos ||
        !ParseNumber(text.substr(0, semicolon), range.Minimum) ||
        !ParseNumber(text.substr(semicolon + 1), range.Maximum))
      ZrvRaise(kZrvErrInvalidRange, argument);
    // At level 1, both bounds must convert to a 6-byte real; the converted bytes are not kept.
    uint8_t probe[6];
    if (FLevel == 1 && (!TqvMemory::DoubleToReal48(range.Minimum, probe) ||
                        !TqvMemory::DoubleToReal48(range.Maximum, probe)))
      ZrvRaise(kZrvErrInvalidRange, argument);
    // A range points to its column by 1-based number.
    range.Column = column.Number;
  } else {
    column.Expression.assign(text);
  }

  // Commit.
  column.Offset = FRecordSize;
  FRecordSize += column.Width;
  if (isRange) FRanges.push_back(range);
  if (kind == TZrvColumnKind::AutoInc) {
    FAutoIncColumn = column.Number;
    FNextAutoInc = firstAutoInc;
  }
  if (kind == TZrvColumnKind::Memo) FHasMemo = true;
  if (kind == TZrvColumnKind::Blob || kind == TZrvColumnKind::WideMemo) FHasBlob = true;
  FColumns.push_back(std::move(column));
  // Rebuilding after the push makes the new column findable by later FindColumn calls.
  RebuildLookup();
}

void TZrvDataFile1::AddConstraint(std::u16string_view name, std::u16string_view condition) {
  // Only lengths are checked here; the level is checked in Create.
  if (condition.size() > 65535 || name.size() > 255)
    ZrvRaise(kZrvErrLevelNotSupported, WideToAnsiLossy(name));
  // The third member starts empty.
  FConstraints.push_back({std::u16string(name), std::u16string(condition), {}});
}

// Each entry takes 5 bytes: the column number (2 bytes, little-endian), the width (2 bytes,
// little-endian) and the kind code.
void TZrvDataFile1::GetAutoIncIndication(std::span<uint8_t> buffer) const {
  CheckPrecondition(buffer.size() >= size_t(kDfAutoIncIndicationSize),
                    "GetAutoIncIndication: buffer too small");
  // The whole buffer is zeroed, including bytes beyond the entries.
  std::fill(buffer.begin(), buffer.end(), uint8_t(0));
  for (size_t i = 0; i < FIndication.size(); ++i) {
    uint8_t* p = buffer.data() + i * 5;
    p[0] = uint8_t(FIndication[i].Column);
    p[1] = uint8_t(FIndication[i].Column >> 8);
    p[2] = uint8_t(FIndication[i].Width);
    p[3] = uint8_t(FIndication[i].Width >> 8);
    p[4] = FIndication[i].Kind;
  }
}

// Reads as many 5-byte entries as FIndication holds, in the layout GetAutoIncIndication writes.
void TZrvDataFile1::SetAutoIncIndication(std::span<const uint8_t> indication) {
  CheckPrecondition(indication.size() >= size_t(kDfAutoIncIndicationSize),
                    "SetAutoIncIndication: 50 bytes required");
  for (size_t i = 0; i < FIndication.size(); ++i) {
    const uint8_t* p = indication.data() + i * 5;
    FIndication[i] = {uint16_t(p[0] | (p[1] << 8)), uint16_t(p[2] | (p[3] << 8)), p[4]};
  }
}

// Entries whose column is 0 or past the last column are skipped; the rest are joined as comma
// text.
std::u16string TZrvDataFile1::AutoIncIndicationNames() const {
  std::vector<std::string> names;
  for (const TAutoIncEntry& entry : FIndication)
    if (entry.Column >= 1 && entry.Column <= FColumns.size())
      names.push_back(WideToAnsiLossy(FColumns[entry.Column - 1u].Name));
  return AnsiToWide(ToCommaText(names));
}

void TZrvDataFile1::SetAutoIncIndicationNames(std::u16string_view names) {
  // The entries are built in a fresh array, so a raised error leaves FIndication unchanged.
  // Unfilled slots stay zero.
  std::array<TAutoIncEntry, kDfMaxAutoIncEntries> entries{};
  size_t count = 0;
  for (const std::string& name : FromCommaText(WideToAnsiLossy(names))) {
    // Empty names are skipped; an unknown name or more names than slots raises an error.
    if (name.empty()) continue;
    const int at = FindColumn(AnsiToWide(name));
    if (at < 0) ZrvRaise(kZrvErrFieldNotFound, name);
    if (count == entries.size()) ZrvRaise(kZrvErrInvalidParameter, "AutoInc indication");
    const TColumnDefinition& column = FColumns[size_t(at)];
    entries[count++] = {column.Number, uint16_t(column.Width), uint8_t(KindCode(column.Kind))};
  }
  FIndication = entries;
}

// --- derived data ----------------------------------------------------------

void TZrvDataFile1::RebuildLookup() {
  // Renumbers the columns 1..n and rebuilds every bucket chain from scratch, so it must run after
  // any change to FColumns.
  FHashHead.fill(-1);
  FHashNext.assign(FColumns.size(), -1);
  // Walking backwards while inserting at the head leaves each chain ascending. If columns 0 and 2
  // share a bucket, i=2 sets the head to 2, then i=0 links 0 to 2 and sets the head to 0.
  for (size_t i = FColumns.size(); i-- > 0;) {
    TColumnDefinition& column = FColumns[i];
    column.Number = uint16_t(i + 1);
    const uint8_t bucket = ColumnNameBucket(column.Name);
    FHashNext[i] = FHashHead[bucket];
    FHashHead[bucket] = int16_t(i);
  }
}

// Recomputes the AutoInc column and the memo and blob flags from the columns; the first AutoInc
// column found wins.
void TZrvDataFile1::DerivePresence() {
  FAutoIncColumn = 0;
  FHasMemo = FHasBlob = false;
  for (const TColumnDefinition& column : FColumns) {
    if (column.Kind == TZrvColumnKind::AutoInc && FAutoIncColumn == 0)
      FAutoIncColumn = column.Number;
    if (column.Kind == TZrvColumnKind::Memo) FHasMemo = true;
    if (column.Kind == TZrvColumnKind::Blob || column.Kind == TZrvColumnKind::WideMemo)
      FHasBlob = true;
  }
}

// Returns to an empty-table state. Open calls this before loading, and Close and CloseQuietly call
// it after dropping storage.
void TZrvDataFile1::ClearDefinitions() {
  FColumns.clear();
  FIndexNames.clear();
  FConstraints.clear();
  FRanges.clear();
  FIndication = {};
  FAutoIncColumn = 0;
  FNextAutoInc = 0;
  FHasMemo = FHasBlob = false;
  FCountLowered = false;
  FStoredRecordCount = 0;
  FRecordSize = 0;
  FRecordCount = 0;
  FHeaderSize = 0;
  FHashHead.fill(-1);
  FHashNext.clear();
}

// Cleans up after a failed Open. Close errors are swallowed so that the first error is the one
// that surfaces.
void TZrvDataFile1::CloseQuietly() {
  ClearDefinitions();
  FCipher = nullptr;
  FEncryption.reset();
  FHeaderPage.reset();
  FPage.reset();
  try {
    FStorage.CloseStorage();
  } catch (const std::exception&) {
  }
}

// --- open, create, close -----------------------------------------------------

void TZrvDataFile1::Open(bool exclusive, bool readOnly, TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                         TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys) {
  CheckPrecondition(!IsOpen(), "Open: the data file is open");
  // Clears old definitions so that LoadHeader fills an empty object.
  ClearDefinitions();
  // Catch clauses are tried in order, so the two specific storage failures are matched before the
  // general page-manager one.
  try {
    FStorage.SetPageSize(kDfPageSize);
    FStorage.OpenStorage(FFileName, exclusive, readOnly);
    FStorage.SetHeadBytes(kHeadBytes);
  } catch (const EZrvPMStorageAccessDenied&) {
    ZrvRaise(kZrvErrNoWriteAccess, FFileName);
  } catch (const EZrvPMStorageNotFound&) {
    ZrvRaise(kZrvErrFileNotFound, FFileName);
  } catch (const EZrvPageManager&) {
    ZrvRaise(kZrvErrCannotOpenFile, FFileName);
  }
  // Set before LoadHeader, so the header load sees the mode the file was opened in.
  FReadOnly = readOnly;
  // Any failure from here on closes the storage. Engine errors propagate unchanged; memory and
  // other errors become codes.
  try {
    FPage = FStorage.NewPage();
    FHeaderPage = FStorage.NewPage();
    LoadHeader(keys, foreignKeys);
  } catch (const EZrvEngine&) {
    CloseQuietly();
    throw;
  } catch (const std::bad_alloc&) {
    CloseQuietly();
    ZrvRaise(kZrvErrNotEnoughMemory, FFileName);
  } catch (const std::exception&) {
    CloseQuietly();
    ZrvRaise(kZrvErrRead, FFileName);
  }
}

int16_t TZrvDataFile1::Create(const TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                              const TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys) {
  CheckPrecondition(!IsOpen(), "Create: the data file is open");
  std::vector<uint8_t> header;
  try {
    // Protection kind 0 is created as kind 1.
    const uint8_t kind = FProtectionKind == 0 ? 1 : FProtectionKind;
    if (FLevel < 4 && kind > 3) ZrvRaise(kZrvErrLevelNotSupported, FFileName);
    if (GetFileSystem().FileExists(FFileName)) ZrvRaise(kZrvErrTableExists, FFileName);
    // A table nobody could open again is not written.
    if (FColumns.empty() || FRecordSize == 0) ZrvRaise(kZrvErrFieldSizeZero, FFileName);
    // Levels below 4 can hold no keys, foreign keys or constraints.
    if (FLevel < 4 && (keys.Count() || foreignKeys.Count() || !FConstraints.empty()))
      ZrvRaise(kZrvErrLevelNotSupported, FFileName);
    if (FLevel >= 3 && FLevel <= 4 && FLanguageDriver.size() > size_t(kDfMaxLanguageDriver))
      ZrvRaise(kZrvErrLevelNotSupported, FFileName);
    TZrvProtection protection = SetUpProtection(kind, FLevel, FPassword, puWrite);
    // A credentials failure is reported as an invalid password.
    if (protection.Error)
      ZrvRaise(protection.Error == kZrvErrCredentials ? kZrvErrInvalidPassword : protection.Error,
               FFileName);
    FProtectionKind = protection.Kind;
    FEncryption = std::move(protection.Encryption);
    // Only kinds from ekClassic up encrypt records; for lower kinds FEncryption is kept, but the
    // cipher stays null.
    FCipher = FProtectionKind >= ekClassic ? FEncryption.get() : nullptr;
    header = BuildHeader(keys, foreignKeys);
  } catch (const EZrvEngine& error) {
    FCipher = nullptr;
    FEncryption.reset();
    return Failed(error.Code(), error.DescriptionAnsi());
  }

  bool created = false;
  try {
    FStorage.SetPageSize(kDfPageSize);
    FStorage.CreateStorage(FFileName);
    FStorage.SetHeadBytes(kHeadBytes);
    // Set only after CreateStorage succeeds, so cleanup deletes only a file this call made.
    created = true;
    FPage = FStorage.NewPage();
    FHeaderPage = FStorage.NewPage();
    WriteBytesAt(0, header.data(), header.size());
    // At level 1, index names beyond what the header area holds go to the companion file.
    if (FLevel == 1 && FIndexNames.size() > size_t(kDfIndexNamesInArea1)) WriteCompanionNames();
    FStorage.Flush(false);
  } catch (const std::exception&) {
    // Nothing half-written stays behind.
    FHeaderPage.reset();
    FPage.reset();
    try {
      FStorage.DiscardChanges();
      FStorage.CloseStorage();
    } catch (const std::exception&) {
    }
    if (created) GetFileSystem().DeleteFile(FFileName);
    // A level-1 companion file goes with the data file.
    if (created && FLevel == 1) GetFileSystem().DeleteFile(CompanionName());
    FCipher = nullptr;
    FEncryption.reset();
    return Failed(kZrvErrWrite);
  }
  FReadOnly = false;
  FRecordCount = 0;
  // The lookup and presence flags are derived again only after the file is fully written.
  RebuildLookup();
  DerivePresence();
  return 0;
}

// Writes a pending lowered count if the storage changed, then closes anyway. A failure in either
// step sets the result, and the last failure wins.
int16_t TZrvDataFile1::Close() {
  int16_t result = 0;
  if (FStorage.IsOpen() && FCountLowered && !FReadOnly) {
    try {
      if (FStorage.IsModified()) StoreRecordCount(false);
    } catch (const std::exception&) {
      result = Failed(kZrvErrWrite);
    }
  }
  FHeaderPage.reset();
  FPage.reset();
  if (FStorage.IsOpen()) {
    try {
      FStorage.CloseStorage();
    } catch (const std::exception&) {
      result = Failed(kZrvErrWrite);
    }
  }
  FCipher = nullptr;
  FEncryption.reset();
  ClearDefinitions();
  return result;
}

// --- byte transfer -----------------------------------------------------------

void TZrvDataFile1::ReadBytesAt(int64_t offset, uint8_t* out, size_t length) {
  // Splits the transfer at page boundaries: a read that starts 10 bytes before a boundary takes 10
  // bytes from that page, then continues at offset 0 of the next page.
  while (length > 0) {
    const int64_t pageNo = offset / kDfPageSize;
    const int32_t inPage = int32_t(offset % kDfPageSize);
    const int32_t piece = int32_t(std::min<size_t>(length, size_t(kDfPageSize - inPage)));
    TZrvClientStoragePage& page = PageFor(pageNo);
    page.Load(pageNo);
    page.ReadBytes(inPage, out, piece);
    offset += piece;
    out += piece;
    length -= size_t(piece);
  }
}

void TZrvDataFile1::WriteBytesAt(int64_t offset, const uint8_t* data, size_t length) {
  while (length > 0) {
    const int64_t pageNo = offset / kDfPageSize;
    const int32_t inPage = int32_t(offset % kDfPageSize);
    const int32_t piece = int32_t(std::min<size_t>(length, size_t(kDfPageSize - inPage)));
    TZrvClientStoragePage& page = PageFor(pageNo);
    // Existing pages are loaded; pages past the end are assigned fresh, so writing past the end
    // grows the file.
    if (pageNo < FStorage.PageCount())
      page.Load(pageNo);
    else
      page.Assign(pageNo);
    page.WriteBytes(data, 0, piece, inPage);
    offset += piece;
    data += piece;
    length -= size_t(piece);
  }
}

void TZrvDataFile1::WriteRecordBytes(int32_t n, uint8_t* record) {
  // Header size 100, record size 20 and n=3 give offset 140.
  const int64_t offset = FHeaderSize + int64_t(n - 1) * FRecordSize;
  // Encrypts the caller's buffer in place before the write.
  if (FCipher) FCipher->Encrypt(record, size_t(FRecordSize));
  // The caller's buffer is plain again however the write ends.
  struct TRestore {
    TZrvDataFile1& File;
    uint8_t* Record;
    ~TRestore() {
      if (File.FCipher) File.FCipher->Decrypt(Record, size_t(File.FRecordSize));
    }
  } restore{*this, record};
  WriteBytesAt(offset, record, size_t(FRecordSize));
}

int16_t TZrvDataFile1::ReadRecord(int32_t n, std::span<uint8_t> buffer) {
  // An out-of-range n gives kNone without reporting; the buffer size is checked only for valid
  // numbers.
  if (n < 1 || n > FRecordCount) return kNone;
  CheckPrecondition(buffer.size() >= size_t(FRecordSize), "ReadRecord: buffer too small");
  try {
    ReadBytesAt(FHeaderSize + int64_t(n - 1) * FRecordSize, buffer.data(), size_t(FRecordSize));
  } catch (const std::exception&) {
    return Failed(kZrvErrRead);
  }
  // Stored bytes are encrypted, so they are decrypted in place after the read.
  if (FCipher) FCipher->Decrypt(buffer.data(), size_t(FRecordSize));
  return 0;
}

int16_t TZrvDataFile1::WriteRecord(int32_t n, std::span<uint8_t> buffer) {
  if (n < 1 || n > FRecordCount) return kNone;
  if (FReadOnly) return Failed(kNoWriteAccess);
  CheckPrecondition(buffer.size() >= size_t(FRecordSize), "WriteRecord: buffer too small");
  try {
    WriteRecordBytes(n, buffer.data());
  } catch (const std::exception&) {
    return Failed(kZrvErrRead);
  }
  return 0;
}

// Writes the count at the level's offset. With shorten, pages beyond ceil(GetDataSize() /
// kDfPageSize) are cut off.
void TZrvDataFile1::StoreRecordCount(bool shorten) {
  uint8_t bytes[4];
  PutInt(bytes, FRecordCount);
  WriteBytesAt(kDfCountOffset[FLevel], bytes, 4);
  if (shorten) {
    const int64_t pages = (GetDataSize() + kDfPageSize - 1) / kDfPageSize;
    if (pages < FStorage.PageCount()) FStorage.SetPageCount(pages);
  }
}

int32_t TZrvDataFile1::AppendRecord(std::span<uint8_t> buffer) {
  if (!IsOpen()) return Failed(kZrvErrWrite);
  if (FReadOnly) return Failed(kNoWriteAccess);
  if (!CanAppend()) return Failed(kZrvErrCapacityReached, FFileName);
  CheckPrecondition(buffer.size() >= size_t(FRecordSize), "AppendRecord: buffer too small");
  // The count is raised only after the record bytes are written, and it is restored if the count
  // write fails.
  const int32_t n = FRecordCount + 1;
  try {
    WriteRecordBytes(n, buffer.data());
    FRecordCount = n;
    StoreRecordCount(false);
  } catch (const std::exception&) {
    FRecordCount = n - 1;
    return Failed(kZrvErrRead);
  }
  return n;
}

int16_t TZrvDataFile1::DeleteLastRecord() {
  // An empty file has no last record to delete.
  if (FRecordCount == 0) return int16_t(kNone);
  if (FReadOnly) return Failed(kNoWriteAccess);
  FRecordCount--;
  try {
    uint8_t bytes[4];
    PutInt(bytes, FRecordCount);
    WriteBytesAt(kDfCountOffset[FLevel], bytes, 4);
  } catch (const std::exception&) {
    FRecordCount++;
    return Failed(kZrvErrRead);
  }
  try {
    StoreRecordCount(true);
  } catch (const std::exception&) {
    return Failed(kZrvErrWrite);
  }
  return 0;
}

int16_t TZrvDataFile1::Empty() {
  if (!IsOpen()) return Failed(kZrvErrWrite);
  if (FReadOnly) return Failed(kNoWriteAccess);
  // The old count is kept so that a failed header write leaves memory matching the file.
  const int32_t old = FRecordCount;
  FRecordCount = 0;
  try {
    uint8_t bytes[4] = {};
    WriteBytesAt(kDfCountOffset[FLevel], bytes, 4);
  } catch (const std::exception&) {
    FRecordCount = old;
    return Failed(kZrvErrRead);
  }
  try {
    StoreRecordCount(true);
  } catch (const std::exception&) {
    return Failed(kZrvErrWrite);
  }
  return 0;
}

// The navigation calls treat 0 as before the first record and count+1 as after the last. With 3
// records, Next(0) is 1, Next(3) is kNone, Prior(4) is 3, and Prior(1) is kNone.
int32_t TZrvDataFile1::First() const {
  return FRecordCount > 0 ? 1 : kNone;
}
int32_t TZrvDataFile1::Last() const {
  return FRecordCount > 0 ? FRecordCount : kNone;
}
int32_t TZrvDataFile1::Next(int32_t n) const {
  return n >= 0 && n < FRecordCount ? n + 1 : kNone;
}
int32_t TZrvDataFile1::Prior(int32_t n) const {
  return n >= 2 && n <= int64_t(FRecordCount) + 1 ? n - 1 : kNone;
}

// --- cache -------------------------------------------------------------------

int16_t TZrvDataFile1::Flush(bool sync) {
  // A closed storage has nothing to flush and reports success.
  if (!FStorage.IsOpen()) return 0;
  try {
    // A file that was cut short is padded to whole pages when anything is
    // written: the count it really has goes with the first change.
    if (FCountLowered && !FReadOnly && FStorage.IsModified()) StoreRecordCount(false);
    FStorage.Flush(sync);
  } catch (const std::exception&) {
    return Failed(kZrvErrWrite);
  }
  return 0;
}

int16_t TZrvDataFile1::DiscardCache() {
  if (!IsOpen()) return 0;
  // Flushes first so that pending writes are not lost when the cache is dropped, and releases both
  // pages before invalidating.
  if (const int16_t status = Flush(false)) return status;
  FPage->Release();
  FHeaderPage->Release();
  try {
    FStorage.Invalidate();
  } catch (const EZrvPageManager&) {
    // Another client of the shared storage holds changes: the cache is the
    // newest state of the file then, and stays.
  }
  return 0;
}

// Drops the cache, then rereads the record count from the header; a negative count is a corrupt
// header.
int16_t TZrvDataFile1::Refresh() {
  if (const int16_t status = DiscardCache()) return status;
  if (!IsOpen()) return 0;
  uint8_t bytes[4];
  try {
    ReadBytesAt(kDfCountOffset[FLevel], bytes, 4);
  } catch (const std::exception&) {
    return Failed(kZrvErrRead);
  }
  const int32_t count = GetInt(bytes);
  if (count < 0) return Failed(kZrvErrCorruptHeader);
  FRecordCount = count;
  return 0;
}

void TZrvDataFile1::ReleaseCache() {
  // The status of DiscardCache is dropped.
  DiscardCache();
}

// --- AutoInc -----------------------------------------------------------------

int16_t TZrvDataFile1::GetAutoIncValue(std::span<const uint8_t> record, int32_t& value) const {
  // With no AutoInc column, value is INT32_MIN and the result is -1.
  if (FAutoIncColumn == 0) {
    value = INT32_MIN;
    return -1;
  }
  const TColumnDefinition& column = FColumns[size_t(FAutoIncColumn) - 1];
  CheckPrecondition(record.size() >= size_t(column.Offset) + 4, "GetAutoIncValue: short record");
  value = GetInt(record.data() + column.Offset);
  return 0;
}

int16_t TZrvDataFile1::SetAutoIncValue(std::span<uint8_t> record, int32_t value) const {
  if (FAutoIncColumn == 0) return -1;
  const TColumnDefinition& column = FColumns[size_t(FAutoIncColumn) - 1];
  CheckPrecondition(record.size() >= size_t(column.Offset) + 4, "SetAutoIncValue: short record");
  PutInt(record.data() + column.Offset, value);
  return 0;
}

int32_t TZrvDataFile1::GetNextAutoInc() {
  if (IsOpen() && (FLevel == 5 || HasAutoInc())) {
    // Level 5 keeps the value at a fixed offset; lower levels keep it in the last 4 bytes of the
    // header. A closed file or one without AutoInc returns the in-memory value.
    const int64_t offset = FLevel == 5 ? kDf5NextAutoIncOffset : FHeaderSize - 4;
    uint8_t bytes[4];
    try {
      ReadBytesAt(offset, bytes, 4);
    } catch (const std::exception&) {
      ZrvRaise(kZrvErrRead, FFileName);
    }
    FNextAutoInc = GetInt(bytes);
  }
  return FNextAutoInc;
}

void TZrvDataFile1::StoreNextAutoInc(int32_t value) {
  if (IsOpen() && (FLevel == 5 || HasAutoInc())) {
    // The file is written before memory changes, so a raised error leaves FNextAutoInc as it was.
    if (FReadOnly) ZrvRaise(kNoWriteAccess, FFileName);
    const int64_t offset = FLevel == 5 ? kDf5NextAutoIncOffset : FHeaderSize - 4;
    uint8_t bytes[4];
    PutInt(bytes, value);
    try {
      WriteBytesAt(offset, bytes, 4);
    } catch (const std::exception&) {
      ZrvRaise(kZrvErrWrite, FFileName);
    }
  }
  FNextAutoInc = value;
}

int16_t TZrvDataFile1::SetNextAutoInc(int32_t value) {
  try {
    StoreNextAutoInc(value);
  } catch (const EZrvEngine& error) {
    return Failed(error.Code());
  }
  return 0;
}

// A record value below the next value is replaced by it, and the next value then moves past the
// record. With next 10, a record holding 0 gets 10 and next becomes 11; a record holding 15 keeps
// it and next becomes 16.
void TZrvDataFile1::AssignAutoInc(std::span<uint8_t> record) {
  int32_t value;
  if (GetAutoIncValue(record, value) != 0) return;
  const int32_t next = GetNextAutoInc();
  if (value < next) {
    value = next;
    SetAutoIncValue(record, value);
  }
  // INT32_MAX has no successor, so it is refused before value + 1 is computed.
  if (value == INT32_MAX) ZrvRaise(kZrvErrOutOfRange, FFileName);
  StoreNextAutoInc(value + 1);
}

// Only moves the next value upward, past a value the record already holds; the record itself is
// never changed.
void TZrvDataFile1::RaiseAutoInc(std::span<const uint8_t> record) {
  int32_t value;
  if (GetAutoIncValue(record, value) != 0) return;
  if (value < GetNextAutoInc()) return;
  if (value == INT32_MAX) ZrvRaise(kZrvErrOutOfRange, FFileName);
  StoreNextAutoInc(value + 1);
}

void TZrvDataFile1::ReleaseAutoInc(int32_t value) {
  if (!HasAutoInc()) return;
  // Gives a value back only if it was the last one handed out: with next 11, releasing 10 sets
  // next to 10, while releasing 9 does nothing. int64 keeps value + 1 from overflowing.
  if (int64_t(GetNextAutoInc()) == int64_t(value) + 1) StoreNextAutoInc(value);
}

// --- index names -------------------------------------------------------------

int16_t TZrvDataFile1::ReadIndexNames() {
  if (!IsOpen()) return Failed(kZrvErrRead);
  // The area size and offset depend on the level.
  std::vector<uint8_t> area(static_cast<size_t>(kDfIndexAreaSize[FLevel]));
  try {
    ReadBytesAt(kDfIndexAreaOffset[FLevel], area.data(), area.size());
    ReadIndexArea(area);
  } catch (const EZrvEngine& error) {
    return Failed(error.Code());
  } catch (const std::exception&) {
    return Failed(kZrvErrRead);
  }
  return 0;
}

int16_t TZrvDataFile1::WriteIndexNames() {
  if (!IsOpen()) return Failed(kZrvErrWrite);
  if (FReadOnly) return Failed(kNoWriteAccess);
  // The level caps how many index names fit.
  if (FIndexNames.size() > size_t(kDfMaxIndexNames[FLevel]))
    return Failed(kZrvErrTooManyIndexes, FFileName);
  try {
    const std::vector<uint8_t> area = BuildIndexArea();
    WriteBytesAt(kDfIndexAreaOffset[FLevel], area.data(), area.size());
    if (FLevel == 1 && FIndexNames.size() > size_t(kDfIndexNamesInArea1)) WriteCompanionNames();
  } catch (const std::exception&) {
    return Failed(kZrvErrWrite);
  }
  return 0;
}

int16_t TZrvDataFile1::DeleteIndexName(int index) {
  if (index < 0 || size_t(index) >= FIndexNames.size())
    return Failed(kZrvErrInvalidParameter, "index");
  // Changes only memory; WriteIndexNames stores the change.
  FIndexNames.erase(FIndexNames.begin() + index);
  return 0;
}

std::string TZrvDataFile1::CompanionName() const {
  std::string name = FFileName;
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // The extension is cut only after the last slash: "dir/t.dat" gives "dir/t.cin", and "dir.x/t"
  // gives "dir.x/t.cin".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name + ".cin";
}

} // namespace zarvo
