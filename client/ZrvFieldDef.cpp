/*
 * Turns the engine's column descriptors into field definitions and maps between engine kinds and
 * the client's data types. FieldDefFromDescriptor decodes the descriptor texts and checks that the
 * column lies inside the record and that its width suits its kind at the table level. It then
 * fills the type-dependent Size or Precision and derives Required from nullability. A descriptor
 * that fails any check raises EZrvDataSetError.
 */
#include "client/ZrvFieldDef.h"

#include "client/ZrvClientText.h"
#include "client/ZrvDataSetError.h"

#include <cstring>

namespace zarvo::client {
namespace {

std::string FixedText(const char* field, size_t width, TZrvCodePage codePage) {
  // strnlen stops at the field width, so a text that fills its field without a terminating zero is
  // read only up to the field's end.
  return StoredToUtf8(std::string_view(field, strnlen(field, width)), codePage);
}

// Whether a value width (without null byte) fits the kind.
bool ValueWidthFits(const TZrvFieldDef& def, int32_t level) {
  // The width without the null byte, compared below with what each kind stores.
  const int32_t w = def.ValueWidth();
  switch (def.Kind) {
  case ZRV_KIND_CHAR:
    return w == 1;
  case ZRV_KIND_STRING:
    return w >= 1;
  case ZRV_KIND_WIDESTRING:
    // Must be at least 2 and even: a width of 10 fits, 9 does not.
    return w >= 2 && (w - 2) % 2 == 0;
  case ZRV_KIND_SMALLINT:
    return w == 2;
  case ZRV_KIND_FLOAT:
    // A 6-byte float is accepted only at table level 1.
    return w == 8 || (w == 6 && level == 1);
  case ZRV_KIND_BYTE:
  case ZRV_KIND_BOOLEAN:
  case ZRV_KIND_ENUM:
    return w == 1;
  case ZRV_KIND_DATE:
  case ZRV_KIND_MEMO:
  case ZRV_KIND_AUTOINC:
  case ZRV_KIND_LINK:
  case ZRV_KIND_BLOB:
  case ZRV_KIND_INTEGER:
  case ZRV_KIND_WIDEMEMO:
    return w == 4;
  case ZRV_KIND_RELATION:
    // Relation content lives outside the record, so the whole column, null byte included, must be
    // 0 wide.
    return def.Width == 0;
  case ZRV_KIND_TIME:
    return w == 2 || w == 4;
  case ZRV_KIND_DATETIME:
  case ZRV_KIND_LARGEINT:
    return w == 8;
  case ZRV_KIND_GUID:
    return w == 16;
  default:
    return false;
  }
}

} // namespace

const char* DataTypeName(TZrvDataType dataType) {
  static constexpr const char* kNames[] = {
      "Unknown",  "String",   "Integer",     "SmallInt", "Float",    "Byte", "Boolean",
      "Date",     "Memo",     "Enumeration", "AutoInc",  "Link",     "Blob", "Time",
      "Relation", "DateTime", "WideString",  "WideMemo", "LargeInt", "GUID"};
  // Indexed by the enumeration value; values outside the table give Unknown.
  return unsigned(dataType) < std::size(kNames) ? kNames[dataType] : "Unknown";
}

TZrvDataType KindToDataType(int kind) {
  // Both one-character and string columns become dtString; FieldDefFromDescriptor tells them apart
  // by Kind.
  switch (kind) {
  case ZRV_KIND_CHAR:
  case ZRV_KIND_STRING:
    return dtString;
  case ZRV_KIND_SMALLINT:
    return dtSmallInt;
  case ZRV_KIND_FLOAT:
    return dtFloat;
  case ZRV_KIND_BYTE:
    return dtByte;
  case ZRV_KIND_BOOLEAN:
    return dtBoolean;
  case ZRV_KIND_DATE:
    return dtDate;
  case ZRV_KIND_MEMO:
    return dtMemo;
  case ZRV_KIND_ENUM:
    return dtEnum;
  case ZRV_KIND_AUTOINC:
    return dtAutoInc;
  case ZRV_KIND_LINK:
    return dtLink;
  case ZRV_KIND_BLOB:
    return dtBlob;
  case ZRV_KIND_RELATION:
    return dtRelation;
  case ZRV_KIND_TIME:
    return dtTime;
  case ZRV_KIND_INTEGER:
    return dtInteger;
  case ZRV_KIND_DATETIME:
    return dtDateTime;
  case ZRV_KIND_WIDESTRING:
    return dtWideString;
  case ZRV_KIND_WIDEMEMO:
    return dtWideMemo;
  case ZRV_KIND_LARGEINT:
    return dtLargeInt;
  case ZRV_KIND_GUID:
    return dtGuid;
  default:
    return dtUnknown;
  }
}

int DataTypeToKind(TZrvDataType dataType) {
  static constexpr int kKinds[] = {-1,
                                   ZRV_KIND_STRING,
                                   ZRV_KIND_INTEGER,
                                   ZRV_KIND_SMALLINT,
                                   ZRV_KIND_FLOAT,
                                   ZRV_KIND_BYTE,
                                   ZRV_KIND_BOOLEAN,
                                   ZRV_KIND_DATE,
                                   ZRV_KIND_MEMO,
                                   ZRV_KIND_ENUM,
                                   ZRV_KIND_AUTOINC,
                                   ZRV_KIND_LINK,
                                   ZRV_KIND_BLOB,
                                   ZRV_KIND_TIME,
                                   ZRV_KIND_RELATION,
                                   ZRV_KIND_DATETIME,
                                   ZRV_KIND_WIDESTRING,
                                   ZRV_KIND_WIDEMEMO,
                                   ZRV_KIND_LARGEINT,
                                   ZRV_KIND_GUID};
  // Keeps one table entry per data type up to dtGuid, in enumeration order. dtUnknown and
  // out-of-range values give -1.
  static_assert(std::size(kKinds) == size_t(dtGuid) + 1);
  return unsigned(dataType) < std::size(kKinds) ? kKinds[dataType] : -1;
}

TZrvFieldDef FieldDefFromDescriptor(const ZrvColumnDescriptor& d, int32_t level,
                                    int32_t recordSize) {
  // Descriptor texts are Windows-1252 whatever the table level.
  constexpr TZrvCodePage kCp = TZrvCodePage::Windows1252;
  TZrvFieldDef def;
  def.Name = FixedText(d.Name, sizeof d.Name, kCp);
  def.CalcExpression = FixedText(d.Expression, sizeof d.Expression, kCp);
  def.Details = FixedText(d.Details, sizeof d.Details, kCp);
  def.FieldNo = d.ColumnNumber;
  def.Kind = d.Kind;
  def.Flags = d.Flags;
  def.Offset = d.Offset;
  def.Width = d.Width;
  def.DataTypeZrv = KindToDataType(d.Kind);
  if (def.DataTypeZrv == dtUnknown)
    throw EZrvDataSetError("Field '" + def.Name + "' has the unknown kind " +
                           std::to_string(d.Kind));
  // Widened to 64 bits so offset plus width cannot overflow. A column at offset 90 and 12 wide in
  // a 100-byte record is refused.
  if (int64_t(def.Offset) + def.Width > recordSize || !ValueWidthFits(def, level))
    throw EZrvDataSetError("Field '" + def.Name + "' does not fit the record layout");

  switch (def.DataTypeZrv) {
  case dtString:
    // A one-character column reports size 1 whatever the descriptor says. Float and Time read the
    // descriptor size as precision.
    def.Size = d.Kind == ZRV_KIND_CHAR ? 1 : d.Size;
    break;
  case dtWideString:
    def.Size = d.Size;
    break;
  case dtFloat:
  case dtTime:
    def.Precision = d.Size;
    break;
  case dtEnum:
    def.Size = 20;
    break;
  case dtAutoInc:
    def.AutoGenerated = true;
    break;
  case dtLink:
    def.Size = 255;
    break;
  case dtRelation:
    def.Size = 8192;
    break;
  case dtGuid:
    def.Size = 38;
    break;
  default:
    break;
  }
  // Required is the opposite of Nullable, so a column without NULL must be filled before posting.
  def.Required = !def.Nullable();
  return def;
}

} // namespace zarvo::client
