/*
 * Answers the kind queries from a constexpr table indexed by kind code and a name table indexed by
 * dataset kind. Each table lookup is guarded by IsKnownKind, so LinkedRecordNumber (25) never
 * indexes the 22-row table and gets 0, false, nullptr or dtDate instead. KindStorageWidth replaces
 * the table's -1 widths with values computed from length, level or precision.
 */
#include "util/ZrvColumnKind.h"

namespace zarvo {
namespace {

// One row per engine kind code 0..21.
struct KindRow {
  TZrvDataType DataType;
  int Width;        // fixed stored width; −1 when it depends on length, level or precision
  bool NullableLow; // may accept NULL at levels 1..3
  bool NullByte;    // a nullable column carries a null-indicator byte
};

// Rows must stay in enum code order, because Row indexes the table by code.
constexpr KindRow kKinds[kZrvMaxColumnKind + 1] = {
    /*  0 char       */ {dtDate, 1, false, true},
    /*  1 String     */ {dtString, -1, false, true},
    /*  2 SmallInt   */ {dtSmallInt, 2, true, true},
    /*  3 Float      */ {dtFloat, -1, true, true},
    /*  4 Byte       */ {dtByte, 1, true, true},
    /*  5 Boolean    */ {dtBoolean, 1, true, true},
    /*  6 Date       */ {dtDate, 4, true, false},
    /*  7 Memo       */ {dtMemo, 4, true, false},
    /*  8 Enum       */ {dtEnum, 1, true, false},
    /*  9 AutoInc    */ {dtAutoInc, 4, false, true},
    /* 10 Link       */ {dtLink, 4, true, false},
    /* 11 Blob       */ {dtBlob, 4, true, false},
    /* 12 Relation   */ {dtRelation, 0, true, false},
    /* 13 Time       */ {dtTime, -1, true, true},
    /* 14 obsolete   */ {dtDate, 0, true, true},
    /* 15 obsolete   */ {dtDate, 0, true, true},
    /* 16 Integer    */ {dtInteger, 4, true, true},
    /* 17 DateTime   */ {dtDateTime, 8, true, true},
    /* 18 WideString */ {dtWideString, -1, false, true},
    /* 19 WideMemo   */ {dtWideMemo, 4, true, false},
    /* 20 LargeInt   */ {dtLargeInt, 8, true, true},
    /* 21 GUID       */ {dtGuid, 16, true, true},
};

// Entry order matches the TZrvDataType values, so a value is its own index.
constexpr const char* kDataTypeNames[kZrvDataTypeCount] = {
    "Unknown",  "String",   "Integer",     "SmallInt", "Float",    "Byte", "Boolean",
    "Date",     "Memo",     "Enumeration", "AutoInc",  "Link",     "Blob", "Time",
    "Relation", "DateTime", "WideString",  "WideMemo", "LargeInt", "GUID"};

int Row(TZrvColumnKind kind) {
  return KindCode(kind);
}

} // namespace

std::optional<TZrvColumnKind> ColumnKindOf(int code) noexcept {
  if (code < 0 || code > kZrvMaxColumnKind) return std::nullopt;
  return static_cast<TZrvColumnKind>(code);
}

bool IsKnownKind(TZrvColumnKind kind) {
  return KindCode(kind) <= kZrvMaxColumnKind;
}

bool KindHasDataType(TZrvColumnKind kind) {
  // Char and the obsolete kinds have table rows, but their dtDate entries are placeholders.
  return IsKnownKind(kind) && kind != TZrvColumnKind::Char && kind != TZrvColumnKind::Obsolete14 &&
         kind != TZrvColumnKind::Obsolete15;
}

bool ZeroStandsForNull(TZrvColumnKind kind) {
  return IsKnownKind(kind) && !kKinds[Row(kind)].NullByte;
}

bool IsLargeObjectKind(TZrvColumnKind kind) {
  return kind == TZrvColumnKind::Memo || kind == TZrvColumnKind::Blob ||
         kind == TZrvColumnKind::WideMemo;
}

const char* DataTypeName(int dataType) {
  // Masking drops the dataset layer's bit 7, so 0x82 reads as 2 ("Integer"); values 20..127 give
  // "Unknown".
  const int t = dataType & 0x7F;
  return t < kZrvDataTypeCount ? kDataTypeNames[t] : kDataTypeNames[0];
}

TZrvDataType KindToDataType(TZrvColumnKind kind) {
  return IsKnownKind(kind) ? kKinds[Row(kind)].DataType : dtDate;
}

std::optional<TZrvColumnKind> DataTypeToKind(int dataType) {
  if (dataType <= dtUnknown || dataType >= kZrvDataTypeCount) return std::nullopt;
  // The loop starts at 1 and skips 14 and 15, so dtDate maps to Date (6) rather than to Char or an
  // obsolete row. Every other dataset kind appears in exactly one row.
  for (int code = 1; code <= kZrvMaxColumnKind; ++code) {
    const auto kind = static_cast<TZrvColumnKind>(code);
    if (kKinds[code].DataType == dataType && kind != TZrvColumnKind::Obsolete14 &&
        kind != TZrvColumnKind::Obsolete15)
      return kind;
  }
  return std::nullopt;
}

const char* KindName(TZrvColumnKind kind) {
  return DataTypeName(KindToDataType(kind));
}

int KindStorageWidth(TZrvColumnKind kind, int length, int level, int precision) {
  if (!IsKnownKind(kind)) return 0;
  // A negative length counts as 0, so a String column then takes 1 byte.
  if (length < 0) length = 0;
  switch (kind) {
  case TZrvColumnKind::String:
    // Length 10 gives 11 bytes, 255 gives 256, and 300 gives 302.
    return length <= 255 ? length + 1 : length + 2;
  case TZrvColumnKind::WideString:
    // Length 10 gives 22 bytes.
    return 2 * length + 2;
  case TZrvColumnKind::Float:
    return level < 2 ? 6 : 8;
  case TZrvColumnKind::Time:
    // Precision 0 becomes 3 at level 4 and above (4 bytes), and 2 below (2 bytes).
    if (precision == 0) precision = level >= 4 ? 3 : 2;
    return precision <= 2 ? 2 : 4;
  default:
    // Fixed-width kinds take their width from the table; Relation and the obsolete kinds give 0.
    return kKinds[Row(kind)].Width;
  }
}

bool KindAcceptsNull(TZrvColumnKind kind, int level) {
  if (!IsKnownKind(kind)) return false;
  // From level 4 on, the table's NullableLow is ignored.
  if (level >= 4) return kind != TZrvColumnKind::AutoInc;
  return kKinds[Row(kind)].NullableLow;
}

bool KindNeedsNullByte(TZrvColumnKind kind) {
  return IsKnownKind(kind) && kKinds[Row(kind)].NullByte;
}

} // namespace zarvo
