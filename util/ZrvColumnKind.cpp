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

constexpr const char* kDataTypeNames[kZrvDataTypeCount] = {
    "Unknown",  "String",   "Integer",     "SmallInt", "Float",    "Byte", "Boolean",
    "Date",     "Memo",     "Enumeration", "AutoInc",  "Link",     "Blob", "Time",
    "Relation", "DateTime", "WideString",  "WideMemo", "LargeInt", "GUID"};

int Masked(int kind) {
  return kind & kZrvKindMask;
}

} // namespace

bool IsKnownKind(int kind) {
  return Masked(kind) <= kZrvMaxColumnKind;
}

bool KindHasDataType(int kind) {
  const int k = Masked(kind);
  return IsKnownKind(kind) && k != ckChar && k != ckObsolete14 && k != ckObsolete15;
}

bool ZeroStandsForNull(int kind) {
  return IsKnownKind(kind) && !kKinds[Masked(kind)].NullByte;
}

bool IsLargeObjectKind(int kind) {
  const int k = Masked(kind);
  return k == ckMemo || k == ckBlob || k == ckWideMemo;
}

const char* DataTypeName(int dataType) {
  const int t = dataType & 0x7F;
  return t < kZrvDataTypeCount ? kDataTypeNames[t] : kDataTypeNames[0];
}

TZrvDataType KindToDataType(int kind) {
  return IsKnownKind(kind) ? kKinds[Masked(kind)].DataType : dtDate;
}

int DataTypeToKind(int dataType) {
  if (dataType <= dtUnknown || dataType >= kZrvDataTypeCount) return -1;
  for (int kind = 1; kind <= kZrvMaxColumnKind; ++kind)
    if (kKinds[kind].DataType == dataType && kind != ckObsolete14 && kind != ckObsolete15)
      return kind;
  return -1;
}

const char* KindName(int kind) {
  return DataTypeName(KindToDataType(kind));
}

int KindStorageWidth(int kind, int length, int level, int precision) {
  if (!IsKnownKind(kind)) return 0;
  if (length < 0) length = 0;
  switch (Masked(kind)) {
  case ckString:
    return length <= 255 ? length + 1 : length + 2;
  case ckWideString:
    return 2 * length + 2;
  case ckFloat:
    return level < 2 ? 6 : 8;
  case ckTime:
    if (precision == 0) precision = level >= 4 ? 3 : 2;
    return precision <= 2 ? 2 : 4;
  default:
    return kKinds[Masked(kind)].Width;
  }
}

bool KindAcceptsNull(int kind, int level) {
  if (!IsKnownKind(kind)) return false;
  if (level >= 4) return Masked(kind) != ckAutoInc;
  return kKinds[Masked(kind)].NullableLow;
}

bool KindNeedsNullByte(int kind) {
  return IsKnownKind(kind) && kKinds[Masked(kind)].NullByte;
}

} // namespace zarvo
