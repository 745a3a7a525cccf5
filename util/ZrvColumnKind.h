// TZrvColumnKind: the column kinds, the dataset kinds that present them, and
// where a value of each kind sits in a record image. This is the one
// definition of that vocabulary: the engine, the dataset components, the
// workbench and the tests all derive from it, and the public C header's
// ZRV_KIND_* constants are checked against it in the C interface
// (api/ZrvApiRelations.cpp).
//
// A column kind is a byte (codes 0..21, below). The dataset layer presents the
// same kinds through `TZrvDataType` and may set bit 7 of the byte for its own
// use. A number becomes a kind only through ColumnKindOf, which refuses every
// code that names no kind.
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
#include <optional>

namespace zarvo {

enum class TZrvColumnKind : uint8_t {
  Char = 0,
  String = 1,
  SmallInt = 2,
  Float = 3,
  Byte = 4,
  Boolean = 5,
  Date = 6,
  Memo = 7,
  Enumeration = 8,
  AutoInc = 9,
  Link = 10,
  Blob = 11,
  Relation = 12,
  Time = 13,
  Obsolete14 = 14,
  Obsolete15 = 15,
  Integer = 16,
  DateTime = 17,
  WideString = 18,
  WideMemo = 19,
  LargeInt = 20,
  Guid = 21,
  // Not a column kind: an index part holding the record number of the
  // matching record in a linked table (compared as a signed 32-bit number).
  LinkedRecordNumber = 25,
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

// The byte that stands for `kind` in files, records and at the C interface.
constexpr int KindCode(TZrvColumnKind kind) noexcept {
  return static_cast<int>(kind);
}

// The kind whose code is `code` (0..21); nullopt for any other value. This is
// the one way from a stored or passed number to a kind: a reader turns
// nullopt into its damaged-input error, the C interface into its
// unknown-kind error. Callers that hold a dataset byte mask bit 7 first.
std::optional<TZrvColumnKind> ColumnKindOf(int code) noexcept;

// Display name of a dataset kind ("String" .. "GUID"), from the low 7 bits;
// "Unknown" for 0 and values above 19.
const char* DataTypeName(int dataType);

// Engine kind → dataset kind. Kinds without a dataset kind (Char, the
// obsolete kinds, LinkedRecordNumber) are presented as dtDate.
TZrvDataType KindToDataType(TZrvColumnKind kind);

// Dataset kind → engine kind; nullopt for dtUnknown and values outside the
// enumeration.
std::optional<TZrvColumnKind> DataTypeToKind(int dataType);

// The display name of an engine kind: DataTypeName(KindToDataType(kind)).
const char* KindName(TZrvColumnKind kind);

// Whether `kind` is a column kind (0..21), not LinkedRecordNumber.
bool IsKnownKind(TZrvColumnKind kind);

// Whether an engine kind has a dataset kind of its own (1..13, 16..21).
bool KindHasDataType(TZrvColumnKind kind);

// Whether a column of `kind` holds the address of a large object (Memo, Blob,
// WideMemo) rather than its value.
bool IsLargeObjectKind(TZrvColumnKind kind);

// Bytes a column of `kind` occupies in the record without a null byte.
// `length` is the declared length of String and WideString columns;
// `precision` that of Time columns (0 takes the default of the level: 3 at
// level 4 and above, 2 below). 0 for Relation, the obsolete kinds and
// LinkedRecordNumber.
int KindStorageWidth(TZrvColumnKind kind, int length, int level, int precision = 0);

// Whether a column of `kind` may accept NULL at `level`: at level 4 and above
// every kind but AutoInc; below, every kind but 0, 1, 9 and 18.
bool KindAcceptsNull(TZrvColumnKind kind, int level);

// Whether a nullable column of `kind` carries a null-indicator byte (the last
// byte of the column: 1 present, 0 NULL). Date, Memo, Enumeration, Link,
// Blob, Relation and WideMemo never do: their zero value stands for NULL.
bool KindNeedsNullByte(TZrvColumnKind kind);

// Whether a NULL of `kind` is its zero value rather than a null byte: Date,
// Memo, Enumeration, Link, Blob, Relation and WideMemo. False for
// LinkedRecordNumber.
bool ZeroStandsForNull(TZrvColumnKind kind);

} // namespace zarvo
