// TZrvColumnKind: the column kinds, the dataset kinds that present them, and
// where a value of each kind sits in a record image. This is the one
// definition of that vocabulary: the engine, the dataset components, the
// workbench and the tests all derive from it, and the public C header's
// ZRV_KIND_* constants are checked against it in the C interface
// (api/ZrvApiRelations.cpp).
//
// A column kind is a byte (codes 0..21, below). The dataset layer presents the
// same kinds through `TZrvDataType` and may set bit 7 of the byte for its own
// use; every helper here looks at the low 7 bits only.
//
//   code kind          dataset kind    stored width (without null byte)
//    0   single char   (dtDate)        1
//    1   String        dtString        length + 1 up to 255, length + 2 above
//    2   SmallInt      dtSmallInt      2
//    3   Float         dtFloat         8 (IEEE double); 6 (48-bit real) at level 1
//    4   Byte          dtByte          1
//    5   Boolean       dtBoolean       1
//    6   Date          dtDate          4 (packed date)
//    7   Memo          dtMemo          4 (block address)
//    8   Enumeration   dtEnum          1
//    9   AutoInc       dtAutoInc       4
//   10   Link          dtLink          4
//   11   Blob          dtBlob          4 (block address)
//   12   Relation      dtRelation      0 (kept in a relation table)
//   13   Time          dtTime          2 (precision 1, 2) or 4 (precision 3, 4)
//   14,15 obsolete     (dtDate)        0; dropped when a table is opened
//   16   Integer       dtInteger       4
//   17   DateTime      dtDateTime      8
//   18   WideString    dtWideString    2 × length + 2
//   19   WideMemo      dtWideMemo      4 (block address)
//   20   LargeInt      dtLargeInt      8
//   21   GUID          dtGuid          16
//
//
// Record layout: a column occupies its stored width, plus one null-indicator
// byte (1 present, 0 NULL) at its end when it accepts NULL and its kind is not
// one whose zero value stands for NULL (Date, Memo, Enumeration, Link, Blob,
// Relation, WideMemo).
//
// Everything here is pure and thread-safe.
#pragma once

#include <cstdint>

namespace zarvo {

enum TZrvColumnKind : uint8_t {
  ckChar = 0,
  ckString = 1,
  ckSmallInt = 2,
  ckFloat = 3,
  ckByte = 4,
  ckBoolean = 5,
  ckDate = 6,
  ckMemo = 7,
  ckEnum = 8,
  ckAutoInc = 9,
  ckLink = 10,
  ckBlob = 11,
  ckRelation = 12,
  ckTime = 13,
  ckObsolete14 = 14,
  ckObsolete15 = 15,
  ckInteger = 16,
  ckDateTime = 17,
  ckWideString = 18,
  ckWideMemo = 19,
  ckLargeInt = 20,
  ckGuid = 21,
  // Not a column kind: an index part holding the record number of the
  // matching record in a linked table (compared as a signed 32-bit number).
  ckLinkedRecNo = 25,
};

constexpr int kZrvMaxColumnKind = 21;
constexpr uint8_t kZrvKindMask = 0x7F;

enum TZrvDataType : uint8_t {
  dtUnknown,
  dtString,
  dtInteger,
  dtSmallInt,
  dtFloat,
  dtByte,
  dtBoolean,
  dtDate,
  dtMemo,
  dtEnum,
  dtAutoInc,
  dtLink,
  dtBlob,
  dtTime,
  dtRelation,
  dtDateTime,
  dtWideString,
  dtWideMemo,
  dtLargeInt,
  dtGuid,
};
constexpr int kZrvDataTypeCount = 20;

// Display name of a dataset kind ("String" .. "GUID"), from the low 7 bits;
// "Unknown" for 0 and values above 19.
const char* DataTypeName(int dataType);

// Engine kind → dataset kind, from the low 7 bits. Codes without a dataset
// kind (0, 14, 15, 22 and above) are presented as dtDate.
TZrvDataType KindToDataType(int kind);

// Dataset kind → engine kind; −1 for dtUnknown and values outside the enumeration.
int DataTypeToKind(int dataType);

// The display name of an engine kind: DataTypeName(KindToDataType(kind)).
const char* KindName(int kind);

// Whether the low 7 bits of `kind` are a kind code (0..21).
bool IsKnownKind(int kind);

// Whether an engine kind has a dataset kind of its own (1..13, 16..21).
bool KindHasDataType(int kind);

// Whether a column of `kind` holds the address of a large object (Memo, Blob,
// WideMemo) rather than its value.
bool IsLargeObjectKind(int kind);

// Bytes a column of `kind` occupies in the record without a null byte.
// `length` is the declared length of String and WideString columns;
// `precision` that of Time columns (0 takes the default of the level: 3 at
// level 4 and above, 2 below). 0 for Relation, the obsolete kinds and codes
// above 21.
int KindStorageWidth(int kind, int length, int level, int precision = 0);

// Whether a column of `kind` may accept NULL at `level`: at level 4 and above
// every kind but AutoInc; below, every kind but 0, 1, 9 and 18.
bool KindAcceptsNull(int kind, int level);

// Whether a nullable column of `kind` carries a null-indicator byte (the last
// byte of the column: 1 present, 0 NULL). Date, Memo, Enumeration, Link,
// Blob, Relation and WideMemo never do: their zero value stands for NULL.
bool KindNeedsNullByte(int kind);

// Whether a NULL of `kind` is its zero value rather than a null byte: Date,
// Memo, Enumeration, Link, Blob, Relation and WideMemo. False for codes that
// are no kind.
bool ZeroStandsForNull(int kind);

} // namespace zarvo
