// Header reading and writing of TZrvDataFile1: the steps common to every
// level and the layouts of levels 1 to 4 (engine/ZrvDataFileFormat.h).
#include "engine/ZrvDataFile.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvHeaderBytes.h"
#include "engine/ZrvTypes.h"
#include "storage/ZrvProtection.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

namespace zarvo {
namespace {

// Forwards to the header reader's report so every check in this file raises in the same way. It is
// marked noreturn, so guards such as those in CheckColumnShape need no path after the call.
[[noreturn]] void Corrupt(const char* what) {
  TZrvHeaderReader::Corrupt(what);
}

// Reads a little-endian 32-bit value at p. For example, bytes 01 00 00 80 give 0x80000001, which
// is negative once cast to int32_t.
int32_t IntAt(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                 (uint32_t(p[3]) << 24));
}
// Reads a little-endian 16-bit value at p. For example, bytes 34 12 give 0x1234.
uint16_t WordAt(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

// Levels 1 to 3 keep four flag bits; bit 3 is the null byte, or for AutoInc
// and Link columns the separate bit 0x40. The nullable bit is not stored.
uint32_t NibbleToFlags(uint32_t nibble, TZrvColumnKind kind, int level) {
  // Only the low four bits of the stored nibble carry flags. Every higher flag is derived below.
  uint32_t flags = nibble & 15;
  // A column counts as nullable when it has a null byte, or when its kind accepts null at this
  // level without needing a null byte.
  if ((flags & kDfNullByte) || (KindAcceptsNull(kind, level) && !KindNeedsNullByte(kind)))
    flags |= kDfNullable;
  // For AutoInc and Link, bit 3 is moved from kDfNullByte to kDfDiskBit3. These columns therefore
  // get no null byte but stay nullable, because that bit was already set above. Example: AutoInc
  // nibble 1001 gives the low bit plus kDfDiskBit3 plus kDfNullable.
  if ((kind == TZrvColumnKind::AutoInc || kind == TZrvColumnKind::Link) && (flags & kDfNullByte)) {
    flags |= kDfDiskBit3;
    flags &= ~kDfNullByte;
  }
  return flags;
}

// Reverses NibbleToFlags. kDfDiskBit3 is folded back into bit 3 next to the low three bits, and
// every bit above the low four is dropped. The AutoInc example above writes 1001 again.
uint8_t FlagsToNibble(uint32_t flags) {
  return uint8_t((flags & kDfDiskBit3) ? ((flags & 7) | kDfNullByte) : (flags & 15));
}

// These are the flags a level 4 file may carry in its 32-bit flag word. Other stored bits are
// masked off when the word is read.
constexpr uint32_t kKnownFlags =
    kDfCalculated | kDfRange | kDfAccessorOnly | kDfNullByte | kDfNullable | kDfDiskBit3;

// Converts wide text to ANSI for every name, value and password comparison on levels 1 to 4.
std::string Ansi(std::u16string_view text) {
  return WideToAnsiLossy(text);
}

// Level 1 stores text in the OEM code page. The conversion runs in place on the copy taken by
// value.
std::string ToOem(std::string text) {
  AnsiToOem(text.data(), text.size());
  return text;
}

// Undoes ToOem when oem is set, then widens the ANSI text.
std::u16string FromStored(std::string text, bool oem) {
  if (oem) OemToAnsi(text.data(), text.size());
  return AnsiToWide(text);
}

// Removes at most one leading '@' from a stored expression or condition.
std::u16string WithoutAt(std::u16string text) {
  if (!text.empty() && text.front() == u'@') text.erase(0, 1);
  return text;
}

// These are the characters that may form the name part of a Link or Relation field. The first
// character not listed here ends the name.
bool IsLinkNameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'-' || c == u'@' || c == u'.' || c == 196 || c == 214 || c == 220 ||
         c == 223 || c == 228 || c == 246 || c == 252;
}

// "name(target)" of a Link or Relation column of levels 1 to 3.
void SplitLinkField(std::u16string_view field, TColumnDefinition& column) {
  // Scans the name characters from the start. For example, "Cust__(Customers)" stops at '(' with
  // "Cust__".
  size_t end = 0;
  while (end < field.size() && IsLinkNameChar(field[end]))
    ++end;
  std::u16string_view name = field.substr(0, end);
  // Trailing underscores are cut from the name, so the example becomes "Cust".
  while (!name.empty() && name.back() == u'_')
    name.remove_suffix(1);
  column.Name.assign(name);
  // The '(' is searched in the whole field, not only after the name. With no ')', the target runs
  // to the end of the field. With no '(', LinkTarget is left unchanged.
  const size_t open = field.find(u'(');
  if (open != std::u16string_view::npos) {
    const size_t close = field.find(u')', open + 1);
    column.LinkTarget.assign(field.substr(open + 1, close == std::u16string_view::npos
                                                        ? std::u16string_view::npos
                                                        : close - open - 1));
  }
}

// Builds the inverse of SplitLinkField, "name(target)", cut to capacity bytes. If the cut removes
// the ')', reading takes the target up to the end of the field.
std::string NameField(const TColumnDefinition& column, size_t capacity, bool oem) {
  std::string text = Ansi(column.Name);
  if (column.Kind == TZrvColumnKind::Link || column.Kind == TZrvColumnKind::Relation)
    text += "(" + Ansi(column.LinkTarget) + ")";
  if (text.size() > capacity) text.resize(capacity);
  return oem ? ToOem(std::move(text)) : text;
}

// The precision a level 4 file does not store.
int16_t DerivedPrecision(const TColumnDefinition& column) {
  // Level 4 omits precision for kinds other than Float, Enumeration and Time, so it is recomputed
  // here. String kinds use their length capped at 40, so length 12 gives 12 and length 100 gives
  // 40.
  switch (column.Kind) {
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString:
    return int16_t(std::min(column.Length, 40));
  case TZrvColumnKind::AutoInc:
    return 10;
  case TZrvColumnKind::Link:
    return 1;
  case TZrvColumnKind::Relation:
    return 0;
  default:
    return 2;
  }
}

// Uppercases each character so NormaliseColumns can compare names without regard to case.
std::u16string UpperWide(std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result)
    c = WideUpper(c);
  return result;
}

} // namespace

// --- common steps --------------------------------------------------------------

void TZrvDataFile1::LoadHeader(TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                               TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys) {
  // Collects the tag, the check block and the keys while a level is parsed. They are checked and
  // handed out afterwards.
  TLoadState state;
  // Six bytes cover the 32-bit signature and the level word that may follow it.
  if (FStorage.ByteSize() < 6) Corrupt("file shorter than a header");
  uint8_t head[6];
  ReadBytesAt(0, head, sizeof head);
  // A file carrying the signature names its level in the next word. Only 2 up to kZrvMaxLevel are
  // accepted. A file without the signature is level 1, which is why BuildLevel1To4 writes no
  // signature for level 1.
  if (uint32_t(IntAt(head)) == kDfSignature) {
    const int level = WordAt(head + 4);
    if (level < 2 || level > kZrvMaxLevel) Corrupt("unknown table level");
    FLevel = level;
  } else {
    FLevel = 1;
  }
  // Level 5 has its own layout reader. Levels 1 to 4 share LoadLevel1To4, and both set
  // FHeaderSize, FRecordSize and FRecordCount.
  if (FLevel == 5)
    LoadLevel5(state);
  else
    LoadLevel1To4(state);

  // A file shorter than its header promises keeps the records it holds. The
  // size on disk counts, not the size rounded up to whole cache tiles (whose
  // tail reads as zeros) — unless other users of this process share the file
  // and may hold appended records not yet flushed. The header keeps its
  // count until the table is changed: the owner reports the loss, and a
  // copy of the file made before anything else happens still shows it.
  const int64_t fileBytes =
      FStorage.OpenCount() > 1 ? FStorage.ByteSize() : FStorage.FileByteSize();
  // Counts whole records after the header. For example, 10,000 bytes with a 1,000-byte header and
  // 300-byte records give 30. A header claiming 35 is then lowered to 30. A file shorter than its
  // header gives 0.
  const int64_t complete = std::max<int64_t>(0, (fileBytes - FHeaderSize) / FRecordSize);
  // FStoredRecordCount keeps the header's own figure, so a lowered count can still be seen next to
  // it.
  FStoredRecordCount = FRecordCount;
  FCountLowered = FRecordCount > complete;
  if (FCountLowered) FRecordCount = int32_t(complete);

  // Names are made unique before the lookup is rebuilt from them. Protection is checked last, so
  // RecordOnePlausible sees the lowered count and reads no record when no whole record remains.
  NormaliseColumns();
  RebuildLookup();
  DerivePresence();
  if (FLevel < 5) VerifyProtection(state);
  // Keys leave through the out-parameters only after every check above has run.
  keys = std::move(state.Keys);
  foreignKeys = std::move(state.ForeignKeys);
}

// Checks that the value bytes fit the column kind. For Time it also settles Precision, which the
// loaders rely on being 1 to 4.
void TZrvDataFile1::CheckColumnShape(TColumnDefinition& column, int level) {
  const int32_t bytes = column.ValueBytes();
  if (bytes < 0) Corrupt("column width");
  bool ok;
  switch (column.Kind) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::Byte:
  case TZrvColumnKind::Boolean:
  case TZrvColumnKind::Enumeration:
    ok = bytes == 1;
    break;
  case TZrvColumnKind::SmallInt:
    ok = bytes == 2;
    break;
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Date:
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::Blob:
  case TZrvColumnKind::WideMemo:
    ok = bytes == 4;
    break;
  case TZrvColumnKind::LargeInt:
  case TZrvColumnKind::DateTime:
    ok = bytes == 8;
    break;
  case TZrvColumnKind::Guid:
    ok = bytes == 16;
    break;
  case TZrvColumnKind::Float:
    // Level 1 keeps Float as a 6-byte Real48, the same type its range constraints use. Later
    // levels use 8-byte doubles.
    ok = bytes == (level == 1 ? 6 : 8) && column.Precision >= 0 && column.Precision <= 15;
    break;
  case TZrvColumnKind::Time:
    ok = bytes == 2 || bytes == 4;
    // A 2-byte Time keeps precision 1 and otherwise becomes 2. A 4-byte Time keeps 4 and otherwise
    // becomes 3. For example, 4 bytes with precision 0 give 3.
    if (bytes == 2 && column.Precision != 1) column.Precision = 2;
    if (bytes == 4 && column.Precision != 4) column.Precision = 3;
    break;
  case TZrvColumnKind::String:
    // One character, a length byte and up to 255, or a 16-bit length.
    ok = bytes >= 1 && bytes != 257;
    break;
  case TZrvColumnKind::WideString:
    ok = bytes >= 2;
    break;
  case TZrvColumnKind::Relation:
    ok = bytes == 0;
    break;
  // Obsolete kinds pass here and are removed in FinishColumns.
  default: // the obsolete kinds are dropped
    ok = true;
    break;
  }
  if (!ok) Corrupt("column width does not fit its kind");
}

void TZrvDataFile1::FinishColumns(std::vector<TColumnDefinition>& columns,
                                  const std::vector<std::pair<size_t, TRangeConstraint>>& ranges) {
  // Offsets add up in 64 bits so the overrun test cannot wrap. For example, widths 4, 21 and 8
  // give offsets 0, 4 and 25, and 33 bytes must fit FRecordSize.
  int64_t offset = 0;
  for (TColumnDefinition& column : columns) {
    column.Offset = int32_t(offset);
    offset += column.Width;
    if (offset > FRecordSize) Corrupt("columns overrun the record");
  }
  // number maps each stored column to its new 1-based number, or 0 when dropped. Obsolete columns
  // keep their bytes in the record but leave FColumns.
  std::vector<uint16_t> number(columns.size(), 0);
  FColumns.clear();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].Kind == TZrvColumnKind::Obsolete14 ||
        columns[i].Kind == TZrvColumnKind::Obsolete15)
      continue;
    number[i] = uint16_t(FColumns.size() + 1);
    FColumns.push_back(std::move(columns[i]));
  }
  if (FColumns.empty()) Corrupt("no columns");
  FRanges.clear();
  // Ranges arrive keyed by stored index. A range whose column was dropped is discarded, and the
  // others take the new number.
  for (const auto& [at, range] : ranges) {
    if (!number[at]) continue;
    TRangeConstraint r = range;
    r.Column = number[at];
    FRanges.push_back(r);
  }
  // Indication entries hold 1-based stored numbers. For example, columns Integer, Obsolete14,
  // AutoInc give number = {1,0,2}, so an entry for column 3 becomes 2. An entry whose column was
  // dropped is cleared.
  for (TAutoIncEntry& entry : FIndication) {
    if (entry.Column == 0) continue;
    if (entry.Column > columns.size()) Corrupt("AutoInc indication");
    entry.Column = number[entry.Column - 1u];
    if (entry.Column == 0) entry = {};
  }
}

void TZrvDataFile1::NormaliseColumns() {
  // If there is no '/', rfind returns npos and npos + 1 is 0, so the whole name is used. For
  // example, "/data/Orders.DAT" gives "Orders".
  std::string base = FFileName.substr(FFileName.rfind('/') + 1);
  if (base.size() > 4 && SameText(std::string_view(base).substr(base.size() - 4), ".dat"))
    base.resize(base.size() - 4);
  for (size_t i = 0; i < FColumns.size(); ++i) {
    TColumnDefinition& column = FColumns[i];
    // A target of "@" refers to this table itself and is replaced by the file's base name.
    if ((column.Kind == TZrvColumnKind::Link || column.Kind == TZrvColumnKind::Relation) &&
        column.LinkTarget == u"@")
      column.LinkTarget = Utf8ToWide(base);
    // Empty names get "Column" plus the 1-based position, for example "Column3".
    if (column.Name.empty()) column.Name = AnsiToWide("Column" + std::to_string(i + 1));
    if (FLevel < 4) std::replace(column.Name.begin(), column.Name.end(), u' ', u'_');
  }
  // A name that an earlier column already has becomes "name_2", "name_3", ...
  std::unordered_multiset<std::u16string> taken;
  // taken holds every uppercase name, duplicates included, so a candidate suffix can be checked
  // against names that come later too.
  for (const TColumnDefinition& column : FColumns)
    taken.insert(UpperWide(column.Name));
  std::unordered_set<std::u16string> earlier;
  for (TColumnDefinition& column : FColumns) {
    std::u16string key = UpperWide(column.Name);
    if (earlier.count(key)) {
      // For example, Name, NAME, Name_2: the second becomes NAME_3 because NAME_2 is taken. The
      // base is shortened so name plus suffix stay within kDfMaxNameLength.
      for (int counter = 2;; ++counter) {
        const std::u16string suffix = AnsiToWide("_" + std::to_string(counter));
        std::u16string name =
            column.Name.substr(0, size_t(kDfMaxNameLength) - suffix.size()) + suffix;
        std::u16string upper = UpperWide(name);
        if (taken.count(upper)) continue;
        // Only one copy of the old name is erased, so the earlier column that still holds it stays
        // taken.
        taken.erase(taken.find(key));
        taken.insert(upper);
        column.Name = std::move(name);
        key = std::move(upper);
        break;
      }
    }
    earlier.insert(key);
  }
}

void TZrvDataFile1::VerifyProtection(const TLoadState& state) {
  const auto fail = [] { ZrvRaise(kZrvErrCredentials); };
  // ScrambleTag is applied both when writing the tag and here, and the comparisons below use its
  // result.
  const std::string tag = ScrambleTag(state.StoredTag);
  const std::string password = Ansi(FPassword);
  const auto first10 = [](std::string_view text) {
    return std::string(text.substr(0, kDfTagLength));
  };
  TZrvProtection protection;
  // A cipher tag selects its cipher, and the password only has to set that cipher up. An empty tag
  // means the table is unprotected.
  if (tag == "_en:zr_" || tag == "_en:bf_" || tag == "_en:rj_") {
    const uint8_t kind = tag == "_en:zr_"   ? ekFastEncrypt
                         : tag == "_en:bf_" ? ekBlowfish
                                            : ekRijndael;
    protection = SetUpProtection(kind, FLevel, FPassword, puOpen);
  } else if (tag.empty()) {
    protection = SetUpProtection(ekNone, FLevel, FPassword, puOpen);
  } else if (FLevel < 4) {
    // Text ";" code is classic encryption; a password-only table may have a
    // ";" in its password too, so the whole password is tried after that.
    protection.Error = kZrvErrCredentials;
    // Levels below 4 compare uppercase text cut to kDfTagLength. The part before ';' is tried as a
    // classic key first.
    const size_t semicolon = password.find(';');
    if (semicolon != std::string::npos &&
        AnsiUpperCase(first10(password.substr(0, semicolon))) == tag)
      protection = SetUpProtection(ekClassic, FLevel, FPassword, puOpen);
    if (protection.Error && AnsiUpperCase(first10(password)) == tag)
      protection = SetUpProtection(ekProtection, FLevel, FPassword, puOpen);
  } else {
    protection.Error = kZrvErrCredentials;
    // Level 4 compares the tag with case intact.
    if (first10(password) == tag)
      protection = SetUpProtection(ekProtection, FLevel, FPassword, puOpen);
  }
  if (protection.Error) fail();
  FProtectionKind = protection.Kind;
  FEncryption = std::move(protection.Encryption);
  // Only ekClassic and stronger kinds encrypt records. Weaker kinds leave FCipher null, so reads
  // skip decryption.
  FCipher = FProtectionKind >= ekClassic ? FEncryption.get() : nullptr;

  if (FLevel == 4) {
    std::array<uint8_t, 80> block = state.CheckBlock;
    if (FCipher) FCipher->Decrypt(block.data(), block.size());
    // Bytes 14 and 62 are check characters 7 and 31, which BuildLevel1To4 sets to the record size
    // and column count. A wrong key decrypts them to other values.
    if (WordAt(&block[14]) != FRecordSize || WordAt(&block[62]) != state.StoredColumnCount) fail();
  }
  // As a last test, the first record must decode to sane values under the chosen cipher.
  if (!RecordOnePlausible()) fail();
}

bool TZrvDataFile1::RecordOnePlausible() {
  // With no records there is nothing to test, so any password that passed the checks above is
  // accepted.
  if (FRecordCount == 0) return true;
  std::vector<uint8_t> record(static_cast<size_t>(FRecordSize));
  ReadBytesAt(FHeaderSize, record.data(), record.size());
  if (FCipher) FCipher->Decrypt(record.data(), record.size());
  for (const TColumnDefinition& column : FColumns) {
    const uint8_t* value = record.data() + column.Offset;
    const int32_t bytes = column.ValueBytes();
    switch (column.Kind) {
    case TZrvColumnKind::String:
      // A short String's length byte may not exceed Width - 1. For example, a width of 21 allows
      // at most 20. Strings over 256 bytes use a 16-bit length instead.
      if (bytes > 1 && bytes <= 256 && value[0] > column.Width - 1) return false;
      if (bytes > 256 && WordAt(value) > column.Width - 2) return false;
      break;
    case TZrvColumnKind::WideString:
      if (WordAt(value) > column.Width / 2) return false;
      break;
    case TZrvColumnKind::Enumeration:
      if (value[0] > kDfMaxEnumValues) return false;
      break;
    case TZrvColumnKind::Time:
      // Time values, the second half of a DateTime and AutoInc or Link numbers must not be
      // negative.
      if (bytes == 4 ? IntAt(value) < 0 : int16_t(WordAt(value)) < 0) return false;
      break;
    case TZrvColumnKind::DateTime:
      if (IntAt(value + 4) < 0) return false;
      break;
    case TZrvColumnKind::Link:
    case TZrvColumnKind::AutoInc:
      if (IntAt(value) < 0) return false;
      break;
    default:
      break;
    }
  }
  return true;
}

// --- index names -----------------------------------------------------------------

void TZrvDataFile1::ReadIndexArea(std::span<const uint8_t> area) {
  // The area must hold the whole index name layout for this level.
  CheckPrecondition(area.size() >= size_t(kDfIndexAreaSize[FLevel]), "ReadIndexArea: short area");
  std::vector<std::u16string> names;
  if (FLevel == 1) {
    // Level 1 keeps the count in the low four bits of byte 0. Its names are OEM text in fixed-size
    // entries after that byte.
    const int count = area[0] & 15;
    for (int i = 0; i < std::min(count, kDfIndexNamesInArea1); ++i) {
      const uint8_t* entry = area.data() + 1 + i * kDfIndexEntrySize1;
      if (entry[0] > kDfIndexNameLength1) Corrupt("index name length");
      names.push_back(
          FromStored(std::string(reinterpret_cast<const char*>(entry + 1), entry[0]), true));
    }
    // Names beyond those held in the area come from the companion file. All of them are added or
    // none are.
    if (count > kDfIndexNamesInArea1) {
      // Without a readable companion the table keeps its first five names.
      std::vector<std::u16string> more = ReadCompanionNames(count - kDfIndexNamesInArea1);
      if (more.size() == size_t(count - kDfIndexNamesInArea1))
        names.insert(names.end(), more.begin(), more.end());
    }
  } else if (FLevel <= 4) {
    // Levels 2 to 4 start with a 16-bit count followed by ANSI entries, each led by a length byte.
    const int count = WordAt(area.data());
    if (count > kDfMaxIndexNames[FLevel]) Corrupt("index name count");
    for (int i = 0; i < count; ++i) {
      const uint8_t* entry = area.data() + 2 + i * kDfIndexEntrySize;
      if (entry[0] > kDfIndexNameLength) Corrupt("index name length");
      names.push_back(
          AnsiToWide(std::string_view(reinterpret_cast<const char*>(entry + 1), entry[0])));
    }
  } else {
    // Level 5 entries hold a 16-bit length followed by little-endian UTF-16 characters.
    const int count = WordAt(area.data());
    if (count > kDfMaxIndexNames[5]) Corrupt("index name count");
    for (int i = 0; i < count; ++i) {
      const uint8_t* entry = area.data() + 2 + i * kDfIndexEntrySize5;
      const int length = WordAt(entry);
      if (length > kDfIndexNameLength) Corrupt("index name length");
      std::u16string name(size_t(length), u'\0');
      for (int c = 0; c < length; ++c)
        name[size_t(c)] = char16_t(WordAt(entry + 2 + 2 * c));
      names.push_back(std::move(name));
    }
  }
  FIndexNames = std::move(names);
}

std::vector<std::u16string> TZrvDataFile1::ReadCompanionNames(int wanted) {
  // Any failure to open or read the companion returns an empty list, and the caller then keeps
  // only the names from the area.
  std::vector<std::u16string> names;
  try {
    TZrvClientStorage companion(FStorage.Manager(), FStorage.OwnerNo(), FStorage.FileSystem());
    companion.SetPageSize(kDfPageSize);
    TZrvClientStoragePage& page = companion.OpenStorage(CompanionName(), false, true);
    // The companion must hold all kDfCinNames entries. At most that many are returned, so a larger
    // wanted count leaves the list short and the caller drops it.
    if (companion.ByteSize() < kDfCinNames * kDfIndexEntrySize1) return {};
    uint8_t bytes[kDfCinNames * kDfIndexEntrySize1];
    page.Load(0);
    page.ReadBytes(0, bytes, sizeof bytes);
    for (int i = 0; i < std::min(wanted, kDfCinNames); ++i) {
      const uint8_t* entry = bytes + i * kDfIndexEntrySize1;
      if (entry[0] > kDfIndexNameLength1) return {};
      names.push_back(
          FromStored(std::string(reinterpret_cast<const char*>(entry + 1), entry[0]), true));
    }
    companion.CloseStorage();
  } catch (const std::exception&) {
    return {};
  }
  return names;
}

std::vector<uint8_t> TZrvDataFile1::BuildIndexArea() const {
  // Raises when the names exceed this level's limit, before anything is written.
  if (FIndexNames.size() > size_t(kDfMaxIndexNames[FLevel]))
    ZrvRaise(kZrvErrTooManyIndexes, FFileName);
  std::vector<uint8_t> area(size_t(kDfIndexAreaSize[FLevel]), 0);
  const size_t count = FIndexNames.size();
  if (FLevel == 1) {
    // Level 1 stores the full count but writes only the names that fit the area.
    // WriteCompanionNames stores the rest.
    area[0] = uint8_t(count);
    for (size_t i = 0; i < std::min<size_t>(count, kDfIndexNamesInArea1); ++i) {
      std::string name = ToOem(Ansi(FIndexNames[i]).substr(0, kDfIndexNameLength1));
      uint8_t* entry = area.data() + 1 + i * kDfIndexEntrySize1;
      entry[0] = uint8_t(name.size());
      std::memcpy(entry + 1, name.data(), name.size());
    }
  } else if (FLevel <= 4) {
    area[0] = uint8_t(count);
    for (size_t i = 0; i < count; ++i) {
      const std::string name = Ansi(FIndexNames[i]).substr(0, kDfIndexNameLength);
      uint8_t* entry = area.data() + 2 + i * kDfIndexEntrySize;
      entry[0] = uint8_t(name.size());
      std::memcpy(entry + 1, name.data(), name.size());
    }
  } else {
    // Level 5 writes each character as a low byte followed by a high byte.
    area[0] = uint8_t(count);
    for (size_t i = 0; i < count; ++i) {
      const std::u16string_view name =
          std::u16string_view(FIndexNames[i]).substr(0, kDfIndexNameLength);
      uint8_t* entry = area.data() + 2 + i * kDfIndexEntrySize5;
      entry[0] = uint8_t(name.size());
      for (size_t c = 0; c < name.size(); ++c) {
        entry[2 + 2 * c] = uint8_t(name[c]);
        entry[3 + 2 * c] = uint8_t(name[c] >> 8);
      }
    }
  }
  return area;
}

void TZrvDataFile1::WriteCompanionNames() {
  // The buffer starts zeroed, so unused entries are stored with length 0.
  uint8_t bytes[kDfCinNames * kDfIndexEntrySize1] = {};
  // Writes the names from index kDfIndexNamesInArea1 onward, as OEM text cut to the level 1 name
  // length.
  for (size_t i = kDfIndexNamesInArea1; i < FIndexNames.size(); ++i) {
    const std::string name = ToOem(Ansi(FIndexNames[i]).substr(0, kDfIndexNameLength1));
    uint8_t* entry = bytes + (i - kDfIndexNamesInArea1) * kDfIndexEntrySize1;
    entry[0] = uint8_t(name.size());
    std::memcpy(entry + 1, name.data(), name.size());
  }
  TZrvClientStorage companion(FStorage.Manager(), FStorage.OwnerNo(), FStorage.FileSystem());
  companion.SetPageSize(kDfPageSize);
  // CreateStorage writes the companion afresh instead of opening an existing file.
  TZrvClientStoragePage& page = companion.CreateStorage(CompanionName());
  page.Assign(0);
  page.WriteBytes(bytes, 0, sizeof bytes, 0);
  companion.CloseStorage();
}

// --- levels 1 to 4: reading --------------------------------------------------------

void TZrvDataFile1::LoadLevel1To4(TLoadState& state) {
  const int level = FLevel;
  const bool oem = level == 1;
  // The reader pulls bytes through ReadBytesAt and stops at the storage size, so a truncated
  // header is reported as corrupt.
  TZrvHeaderReader in(
      [this](int64_t offset, uint8_t* out, size_t length) { ReadBytesAt(offset, out, length); },
      FStorage.ByteSize());

  // Fixed part.
  const size_t fixedSize = size_t(kDfDescriptionsOffset[level]);
  // The fixed part runs from offset 0 to where the column descriptions begin, and it includes the
  // index area.
  std::vector<uint8_t> fixed(fixedSize);
  in.Bytes(fixed.data(), fixedSize);
  FRecordCount = IntAt(&fixed[size_t(kDfCountOffset[level])]);
  FRecordSize = WordAt(&fixed[size_t(kDfRecordSizeOffset[level])]);
  // The top bit of the stored column count is masked off before the count is used.
  const int columnCount = WordAt(&fixed[size_t(kDfColumnCountOffset[level])]) & 0x7FFF;
  // Only level 4 stores a capacity. Other levels use kDfDefaultCapacity.
  FCapacity = level == 4 ? IntAt(&fixed[kDfCapacityOffset]) : kDfDefaultCapacity;
  FLanguageDriver.clear();
  if (level >= 3) {
    // Levels 3 and 4 hold a language driver as a length byte followed by its text.
    const uint8_t length = fixed[kDfLanguageDriverOffset];
    if (length > kDfMaxLanguageDriver) Corrupt("language driver");
    FLanguageDriver.assign(reinterpret_cast<const char*>(&fixed[kDfLanguageDriverOffset + 1]),
                           length);
  }
  if (FRecordCount < 0) Corrupt("negative record count");
  if (columnCount == 0 || columnCount > kDfMaxColumns) Corrupt("column count");
  if (FRecordSize == 0 || FRecordSize > kDfMaxRecordSize) Corrupt("record size");
  if (FCapacity < 1) Corrupt("capacity");
  state.StoredColumnCount = columnCount;
  ReadIndexArea(
      std::span(fixed).subspan(size_t(kDfIndexAreaOffset[level]), size_t(kDfIndexAreaSize[level])));

  // Column descriptions.
  std::vector<TColumnDefinition> columns(static_cast<size_t>(columnCount));
  for (TColumnDefinition& column : columns) {
    if (level <= 3) {
      // Levels 1 to 3 use fixed-size descriptions. Byte 0 is the position and byte 2 the name
      // length, with the name text starting at byte 3.
      const uint8_t* d = in.Take(size_t(level == 1 ? kDfDescriptionSize1 : kDfDescriptionSize23));
      const size_t field = size_t(level == 1 ? kDfNameField1 : kDfNameField23);
      if (d[2] > field) Corrupt("column name length");
      const std::u16string text =
          FromStored(std::string(reinterpret_cast<const char*>(d + 3), d[2]), oem);
      int code, widthMinusOne, precision;
      uint8_t nibble;
      column.Position = d[0];
      if (level == 1) {
        // In level 1, byte 45 holds the kind code in its low four bits and the flags in its high
        // four bits.
        column.LinkBytes = {d[38], d[39], d[40]};
        column.LinkWord = WordAt(d + 41);
        widthMinusOne = d[43];
        precision = d[44];
        code = d[45] & 15;
        nibble = uint8_t(d[45] >> 4);
      } else {
        // Levels 2 and 3 store width minus one and a signed precision as words. These are followed
        // by the kind code byte and a flag nibble.
        widthMinusOne = WordAt(d + 43);
        precision = int16_t(WordAt(d + 45));
        code = d[47];
        nibble = d[48] & 15;
      }
      const std::optional<TZrvColumnKind> known = ColumnKindOf(code);
      // Kinds that follow Integer in TZrvColumnKind are accepted only from level 3 on.
      if (!known || (*known >= TZrvColumnKind::Integer && level < 3)) Corrupt("column kind");
      const TZrvColumnKind kind = *known;
      column.Kind = kind;
      column.Flags = NibbleToFlags(nibble, kind, level);
      // A Relation occupies no record bytes, whatever width is stored.
      column.Width = kind == TZrvColumnKind::Relation ? 0 : widthMinusOne + 1;
      column.Precision = int16_t(precision);
      if (kind == TZrvColumnKind::Link || kind == TZrvColumnKind::Relation)
        SplitLinkField(text, column);
      else
        column.Name = text;
      // The stored precision of a Time column is a dummy: the width tells.
      if (kind == TZrvColumnKind::Time) column.Precision = column.ValueBytes() > 2 ? 3 : 2;
    } else {
      // A level 4 description holds a name, the width minus one, the kind code and a 32-bit flag
      // word. A link target and a precision follow only for the kinds listed below.
      column.Name = AnsiToWide(in.WordString(size_t(kDfMaxNameLength), "column name length"));
      const int widthMinusOne = in.Word();
      const std::optional<TZrvColumnKind> known = ColumnKindOf(in.Byte());
      if (!known) Corrupt("column kind");
      const TZrvColumnKind kind = *known;
      const uint32_t flags = in.UInt();
      column.Kind = kind;
      // When the kDfLevel4Flags marker is set, the flag word is taken as stored, masked to
      // kKnownFlags. Otherwise it is read as an old nibble.
      column.Flags =
          (flags & kDfLevel4Flags) ? (flags & kKnownFlags) : NibbleToFlags(flags, kind, 4);
      // A level 4 Memo must be 4 bytes wide, or the file is reported as an old version.
      if (kind == TZrvColumnKind::Memo && widthMinusOne != 3)
        ZrvRaise(kZrvErrOldVersion, FFileName);
      column.Width = kind == TZrvColumnKind::Relation ? 0 : widthMinusOne + 1;
      if (kind == TZrvColumnKind::Link || kind == TZrvColumnKind::Relation)
        column.LinkTarget = AnsiToWide(in.WordString(255, "link target length"));
      if (kind == TZrvColumnKind::Float || kind == TZrvColumnKind::Enumeration ||
          kind == TZrvColumnKind::Time)
        column.Precision = int16_t(in.Word());
    }
    // A String's length is its value bytes minus its length prefix. For example, 21 bytes give 20
    // and 302 bytes give 300. One byte holds a single character with no prefix, so the length is
    // 0.
    if (column.Kind == TZrvColumnKind::String)
      column.Length =
          column.ValueBytes() <= 1 ? 0 : column.ValueBytes() - (column.ValueBytes() <= 256 ? 1 : 2);
    if (column.Kind == TZrvColumnKind::WideString)
      column.Length = std::max(column.ValueBytes() - 2, 0) / 2;
    if (level == 4 && column.Kind != TZrvColumnKind::Float &&
        column.Kind != TZrvColumnKind::Enumeration && column.Kind != TZrvColumnKind::Time)
      column.Precision = DerivedPrecision(column);
    // Levels 1 to 3 keep a Float's precision in the low four bits only.
    if (column.Kind == TZrvColumnKind::Float && level < 4) column.Precision &= 15;
    CheckColumnShape(column, level);
    // Old files stored the full length of a String as its precision.
    if (level <= 3 && column.Kind == TZrvColumnKind::String &&
        column.Precision == column.Width - 1) {
      // For example, position 10 and the name "Street" give a bound of 61, so a stored 80 becomes
      // 61. A negative bound gives 0.
      const int bound = 77 - column.Position - int(column.Name.size());
      if (column.Precision > bound) column.Precision = int16_t(std::max(bound, 0));
    }
  }

  // 1, 2: protection tag and check block.
  {
    const uint8_t length = in.Byte();
    // The tag field always occupies kDfTagLength bytes. The length byte says how many of them
    // count.
    if (length > kDfTagLength) Corrupt("protection tag");
    const uint8_t* tag = in.Take(kDfTagLength);
    state.StoredTag.assign(reinterpret_cast<const char*>(tag), length);
  }
  if (level == 4) {
    // Level 4 stores the character count of the check block before its 80 bytes, and the count
    // must match kDfCheckBlockChars.
    if (in.Word() != kDfCheckBlockChars) Corrupt("check block");
    in.Bytes(state.CheckBlock.data(), state.CheckBlock.size());
  }
  // 3. Enumeration values.
  for (TColumnDefinition& column : columns) {
    if (column.Kind != TZrvColumnKind::Enumeration) continue;
    // The low four bits of an Enumeration's precision give its value count. The values are joined
    // with '\n', and Precision is then set to the bare count.
    const int count = column.Precision & 15;
    column.EnumValues.clear();
    for (int i = 0; i < count; ++i) {
      if (i) column.EnumValues.push_back(u'\n');
      column.EnumValues +=
          FromStored(in.ShortField(kDfMaxEnumValueLength, "enumeration value"), oem);
    }
    column.Precision = int16_t(count);
  }
  // 4. Expressions.
  if (level <= 3) {
    // Levels 1 to 3 store one expression for each calculated column, in column order. Level 4
    // stores a count followed by pairs of column number and text.
    for (TColumnDefinition& column : columns)
      if (column.Flags & kDfCalculated)
        column.Expression =
            WithoutAt(FromStored(in.ShortField(kDfExpressionEntry - 1, "expression"), oem));
  } else {
    const int count = in.Word();
    if (count > columnCount) Corrupt("expression count");
    for (int i = 0; i < count; ++i) {
      const int number = in.Word();
      if (number < 1 || number > columnCount) Corrupt("expression column");
      columns[size_t(number) - 1].Expression = WithoutAt(in.WideString(65535, "expression"));
    }
  }
  // 5. Range constraints.
  std::vector<std::pair<size_t, TRangeConstraint>> ranges;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!(columns[i].Flags & kDfRange)) continue;
    TRangeConstraint range;
    // Range bounds are read for each column flagged kDfRange, in column order. The stored index
    // travels with each range so FinishColumns can renumber it.
    range.Minimum = level == 1 ? in.Real48() : in.Double();
    range.Maximum = level == 1 ? in.Real48() : in.Double();
    ranges.emplace_back(i, range);
  }
  // 6 to 8: keys and constraints.
  if (level == 4) {
    // Level 4 next holds candidate keys, check constraints and foreign keys, each as a word count
    // followed by its entries.
    for (int i = in.Word(); i > 0; --i) {
      const uint8_t kind = in.Byte();
      auto key = std::make_unique<TZrvCandidateKeyDef>(in.WordString(255, "key name"), kind);
      key->Columns = LoadColumnList(in.WordString(65535, "key columns"), false);
      state.Keys.Add(std::move(key));
    }
    FConstraints.clear();
    for (int i = in.Word(); i > 0; --i) {
      TConstraint constraint;
      constraint.Name = AnsiToWide(in.WordString(255, "constraint name"));
      constraint.Condition = WithoutAt(in.WideString(65535, "constraint condition"));
      FConstraints.push_back(std::move(constraint));
    }
    for (int i = in.Word(); i > 0; --i) {
      auto key = std::make_unique<TZrvForeignKeyDef>(in.WordString(255, "foreign key name"));
      key->ParentTable = in.WordString(255, "parent table");
      key->ParentColumns = LoadColumnList(Ansi(in.WideString(65535, "parent columns")), false);
      key->ChildColumns = LoadColumnList(Ansi(in.WideString(65535, "child columns")), false);
      // The byte before the update and delete actions is read and discarded.
      in.Byte();
      if (!ForeignKeyActionFromByte(in.Byte(), key->UpdateAction) ||
          !ForeignKeyActionFromByte(in.Byte(), key->DeleteAction))
        Corrupt("foreign key action");
      state.ForeignKeys.Add(std::move(key));
    }
  }
  // 9. AutoInc indication and next value.
  FIndication = {};
  // The indication entries and the next AutoInc value are present only when some column is
  // AutoInc, including one dropped later as obsolete.
  if (std::any_of(columns.begin(), columns.end(),
                  [](const TColumnDefinition& c) { return c.Kind == TZrvColumnKind::AutoInc; })) {
    for (TAutoIncEntry& entry : FIndication) {
      entry.Column = in.Word();
      entry.Width = in.Word();
      entry.Kind = in.Byte();
    }
    FNextAutoInc = in.Int();
  }
  // The header ends where reading stopped. FinishColumns runs last because it needs FRecordSize
  // and the indication read above.
  FHeaderSize = in.Position();
  FinishColumns(columns, ranges);
}

// --- levels 1 to 4: writing ----------------------------------------------------------

std::string TZrvDataFile1::ProtectionTag() const {
  // Produces the tag that VerifyProtection accepts for the current protection kind and password.
  const std::string password = Ansi(FPassword);
  switch (FProtectionKind) {
  case ekProtection: {
    // A plain password is stored cut to kDfTagLength, and uppercased below level 4 because reading
    // compares it in uppercase there.
    std::string tag = password.substr(0, kDfTagLength);
    return FLevel < 4 ? AnsiUpperCase(tag) : tag;
  }
  case ekClassic:
    // Classic protection stores the uppercased part of the password before ';'.
    return AnsiUpperCase(password.substr(0, password.find(';')).substr(0, kDfTagLength));
  case ekFastEncrypt:
    return "_en:zr_";
  case ekBlowfish:
    return "_en:bf_";
  case ekRijndael:
    return "_en:rj_";
  default:
    return {};
  }
}

std::vector<uint8_t>
TZrvDataFile1::BuildHeader(const TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                           const TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys) {
  TZrvHeaderWriter out;
  // Dispatches by level, in the same way LoadHeader does when reading.
  if (FLevel == 5)
    BuildLevel5(out, keys, foreignKeys);
  else
    BuildLevel1To4(out, keys, foreignKeys);
  return std::move(out.Bytes());
}

void TZrvDataFile1::BuildLevel1To4(TZrvHeaderWriter& out,
                                   const TZrvNamedDefs<TZrvCandidateKeyDef>& keys,
                                   const TZrvNamedDefs<TZrvForeignKeyDef>& foreignKeys) {
  const int level = FLevel;
  const bool oem = level == 1;
  const std::string tag = ProtectionTag();
  // A password that reads like the tag of a cipher would open as one.
  if (FProtectionKind == ekProtection && (tag == "_en:zr_" || tag == "_en:bf_" || tag == "_en:rj_"))
    ZrvRaise(kZrvErrInvalidPassword, FFileName);

  // The fixed part is laid down as zeros and then patched at each level's offsets.
  out.Zeros(size_t(kDfDescriptionsOffset[level]));
  std::vector<uint8_t>& bytes = out.Bytes();
  // Level 1 gets no signature, which is how LoadHeader recognises it.
  if (level > 1) {
    out.PutIntAt(0, int32_t(kDfSignature));
    out.PutWordAt(4, uint16_t(level));
  }
  // The header built here carries a record count of zero.
  out.PutIntAt(size_t(kDfCountOffset[level]), 0);
  out.PutWordAt(size_t(kDfRecordSizeOffset[level]), uint16_t(FRecordSize));
  out.PutWordAt(size_t(kDfColumnCountOffset[level]), uint16_t(FColumns.size()));
  if (level >= 3) {
    bytes[kDfLanguageDriverOffset] = uint8_t(FLanguageDriver.size());
    std::memcpy(&bytes[kDfLanguageDriverOffset + 1], FLanguageDriver.data(),
                FLanguageDriver.size());
  }
  if (level == 4) out.PutIntAt(kDfCapacityOffset, FCapacity);
  const std::vector<uint8_t> area = BuildIndexArea();
  // The index area is copied into the fixed part at this level's offset.
  std::copy(area.begin(), area.end(), bytes.begin() + kDfIndexAreaOffset[level]);

  for (const TColumnDefinition& column : FColumns) {
    const bool time = column.Kind == TZrvColumnKind::Time;
    // A Relation has width 0, and level 4 instead writes 0xFFFF for it below.
    const int widthMinusOne = column.Kind == TZrvColumnKind::Relation ? 0 : column.Width - 1;
    if (level == 1) {
      out.Byte(column.Position);
      out.Byte(uint8_t(column.Number));
      out.ShortField(NameField(column, kDfNameField1, true), kDfNameField1);
      out.Raw(column.LinkBytes.data(), 3);
      out.Word(column.LinkWord);
      out.Byte(uint8_t(widthMinusOne));
      // Time precision is written as 5, because reading ignores it and takes the width instead.
      out.Byte(uint8_t(time ? 5 : column.Precision));
      out.Byte(uint8_t((KindCode(column.Kind) & 15) | (FlagsToNibble(column.Flags) << 4)));
    } else if (level <= 3) {
      out.Byte(column.Position);
      out.Byte(uint8_t(column.Number));
      out.ShortField(NameField(column, kDfNameField23, false), kDfNameField23);
      out.Word(uint16_t(widthMinusOne));
      out.Word(uint16_t(time ? 5 : column.Precision));
      out.Byte(uint8_t(KindCode(column.Kind)));
      out.Byte(FlagsToNibble(column.Flags));
      // Five zero bytes pad a level 2 or 3 description to its fixed size.
      out.Zeros(5);
    } else {
      out.WordString(Ansi(column.Name));
      out.Word(column.Kind == TZrvColumnKind::Relation ? 0xFFFF : uint16_t(widthMinusOne));
      out.Byte(uint8_t(KindCode(column.Kind)));
      // The kDfLevel4Flags marker tells LoadLevel1To4 to take the flag word as stored instead of
      // as a nibble.
      out.UInt(column.Flags | kDfLevel4Flags);
      if (column.Kind == TZrvColumnKind::Link || column.Kind == TZrvColumnKind::Relation)
        out.WordString(Ansi(column.LinkTarget));
      if (column.Kind == TZrvColumnKind::Float || column.Kind == TZrvColumnKind::Enumeration ||
          time)
        out.Word(uint16_t(column.Precision));
    }
  }

  // 1. Protection tag.
  out.ShortField(ScrambleTag(tag), kDfTagLength);
  // 2. Check block.
  if (level == 4) {
    // Each of the check block's characters is a random lowercase letter, except character 7, which
    // holds the record size, and character 31, which holds the column count. VerifyProtection
    // decrypts the block and compares these two with the header.
    std::array<uint8_t, 80> block;
    for (int i = 0; i < kDfCheckBlockChars; ++i) {
      uint16_t c = uint16_t(u'a' + Random() % 26);
      if (i == 7) c = uint16_t(FRecordSize);
      if (i == 31) c = uint16_t(FColumns.size());
      block[size_t(2 * i)] = uint8_t(c);
      block[size_t(2 * i + 1)] = uint8_t(c >> 8);
    }
    // The block is encrypted under the record cipher, so only the right key recovers the two
    // values.
    if (FCipher) FCipher->Encrypt(block.data(), block.size());
    out.Word(kDfCheckBlockChars);
    out.Raw(block.data(), block.size());
  }
  // 3. Enumeration values.
  for (const TColumnDefinition& column : FColumns) {
    if (column.Kind != TZrvColumnKind::Enumeration) continue;
    std::u16string_view rest = column.EnumValues;
    // Writes as many values as the low four bits of Precision give, split at '\n'. Values missing
    // from the text are written empty.
    for (int i = 0; i < (column.Precision & 15); ++i) {
      const size_t end = rest.find(u'\n');
      std::string value = Ansi(rest.substr(0, end));
      rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
      out.ShortField(oem ? ToOem(value) : value, kDfMaxEnumValueLength);
    }
  }
  // 4. Expressions.
  if (level <= 3) {
    for (const TColumnDefinition& column : FColumns) {
      if (!(column.Flags & kDfCalculated)) continue;
      const std::string text = Ansi(column.Expression);
      out.ShortField(oem ? ToOem(text) : text, kDfExpressionEntry - 1);
    }
  } else {
    // The count word is reserved first and patched once the columns with a non-empty expression
    // have been counted.
    const size_t at = out.Size();
    out.Word(0);
    uint16_t count = 0;
    for (const TColumnDefinition& column : FColumns) {
      if (column.Expression.empty()) continue;
      out.Word(column.Number);
      out.WideString(column.Expression);
      ++count;
    }
    out.PutWordAt(at, count);
  }
  // 5. Range constraints.
  for (const TColumnDefinition& column : FColumns) {
    if (!(column.Flags & kDfRange)) continue;
    TRangeConstraint range;
    // Uses the range whose column number matches. A column with no entry writes a default
    // TRangeConstraint.
    for (const TRangeConstraint& r : FRanges)
      if (r.Column == column.Number) range = r;
    if (level == 1) {
      out.Real48(range.Minimum);
      out.Real48(range.Maximum);
    } else {
      out.Double(range.Minimum);
      out.Double(range.Maximum);
    }
  }
  // 6 to 8.
  if (level == 4) {
    // Counts and names are written in the order that LoadLevel1To4 reads them back.
    out.Word(uint16_t(keys.Count()));
    for (size_t i = 0; i < keys.Count(); ++i) {
      out.Byte(keys[i].Kind);
      out.WordString(keys[i].Name());
      out.WordString(StoreColumnList(keys[i].Columns, false));
    }
    out.Word(uint16_t(FConstraints.size()));
    for (const TConstraint& constraint : FConstraints) {
      out.WordString(Ansi(constraint.Name));
      out.WideString(constraint.Condition);
    }
    out.Word(uint16_t(foreignKeys.Count()));
    for (size_t i = 0; i < foreignKeys.Count(); ++i) {
      const TZrvForeignKeyDef& key = foreignKeys[i];
      out.WordString(key.Name());
      out.WordString(key.ParentTable);
      out.WideString(AnsiToWide(StoreColumnList(key.ParentColumns, false)));
      out.WideString(AnsiToWide(StoreColumnList(key.ChildColumns, false)));
      out.Byte(key.UpdateAction);
      out.Byte(key.UpdateAction);
      out.Byte(key.DeleteAction);
    }
  }
  // 9. AutoInc.
  if (HasAutoInc()) {
    for (const TAutoIncEntry& entry : FIndication) {
      out.Word(entry.Column);
      out.Word(entry.Width);
      out.Byte(entry.Kind);
    }
    out.Int(FNextAutoInc);
  }
  // The header size is the number of bytes written, and LoadLevel1To4 derives the same figure from
  // the same layout.
  FHeaderSize = int64_t(out.Size());
}

} // namespace zarvo
