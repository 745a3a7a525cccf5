// Index definitions: which columns (or which expression) an index is built
// on, in which direction, how long each key part is; the limits per table
// level; the index header every index file keeps in its B-tree's user area;
// the names and kinds of index files; and the field-list form in which users
// write a definition.
//
// ---------------------------------------------------------------------------
// Definition entries (5 bytes each, little-endian; a definition holds up to
// 256 of them, 1280 bytes, ended by an entry whose column number is 0):
//   off size field
//    0   2   column number, 1-based. Bit 15 (0x8000): the part sorts
//            descending. Bit 14 (0x4000): the part is a variable of the
//            expression language, not a column. 0xFFFF in the first entry:
//            an expression index.
//    2   2   part length: bytes the part takes in the key
//    4   1   column kind of the stored part (25: record number of the
//            matching row of a linked table)
// An expression index is the one entry (0xFFFF, part length, result kind);
// its text is a short string (length byte, up to 255 characters) at byte 10
// of the 1280-byte form, and UTF-16 in the level 4-5 header.
//
// Key image (the B-tree key): bytes 0-3 the record number (signed 32-bit),
// then every part in definition order, each exactly its part length; item
// length = 4 + sum of the part lengths. Keys are ordered by the parts (each
// with the typed comparison of its kind, reversed for descending parts) and,
// when every part is equal, by record number ascending.
//
// Limits:                       levels 1-3   levels 4-5
//   parts                       10 (61)      256 (61)
//   sum of part lengths         512 (11)     32767 (11)
//   index slots                 16 (67)      51 (67)
// An expression part counts 256 bytes. Below level 4 a unique index keeps
// its mark in the tenth entry of the header, so it has at most 9 parts.
//
// ---------------------------------------------------------------------------
// Index header: the user area of the tree (offsets relative to the area; the
// tree's user word holds the area's length).
//
// Levels 1-3, 57 bytes:
//   off size field
//    0   50  the first 10 definition entries; a unique index stores the tenth
//            as (0, 0, 255), and reading that pattern sets the unique flag
//   50   1   distinct flag
//   51   4   entry count
//   55   2   item length
// An expression index below level 4 keeps its text as a short string at
// byte 10 (at most 39 characters; 34 for a unique index).
//
// Levels 4-5, column index (5n + 11 bytes):
//    0   4   entry count
//    4   1   distinct flag
//    5   1   expression flag (0)
//    6   1   unique flag
//    7   2   number of definition entries n (1..256)
//    9   5n  definition entries
//   9+5n 2   item length
//
// Levels 4-5, expression index (2L + 16 bytes):
//    0   9   as above (expression flag 1, n = 1)
//    9   1   result kind
//   10   2   part length
//   12   2   expression length L in characters (0..255)
//   14   2L  expression, UTF-16
//  14+2L 2   item length
//
// What a reader does with a damaged header: every field is checked (area
// length against the layout, n against 1..256, L against 0..255, every
// entry's kind, part length and column against the limits, the item length
// against 4 + the sum of the part lengths, the entry count against 0..2^31-1,
// flags against 0 and 1); one that fails makes the header unreadable and the
// index damaged (error 95). Nothing is read outside the area.
// ---------------------------------------------------------------------------
//
// Thread-safety: everything here is a plain value or a pure function.
#pragma once

#include "engine/ZrvIndexDescription.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvRelation;

constexpr uint16_t kZrvIndexDescending = 0x8000;
constexpr uint16_t kZrvIndexVariable = 0x4000;
constexpr uint16_t kZrvIndexExpressionColumn = 0xFFFF;
constexpr int kZrvIndexEntrySize = 5;
constexpr int kZrvIndexMaxEntries = 256;
constexpr int kZrvIndexDefinitionSize = kZrvIndexEntrySize * kZrvIndexMaxEntries;
static_assert(kZrvIndexDefinitionSize == 1280);
// The key part of an expression index, and what it counts against the limit.
constexpr int kZrvIndexExpressionLength = 256;
constexpr int kZrvIndexMaxExpressionText = 255;
constexpr int kZrvIndexRecordNumberSize = 4;

// Header layouts.
constexpr int kZrvIndexHeaderSizeV3 = 57;
namespace zrv_index_v3 {
constexpr int kEntries = 0, kEntryCountInHeader = 10, kDistinct = 50, kEntryCount = 51,
              kItemLength = 55;
constexpr int kExpressionText = 10; // short string inside the entry block
static_assert(kItemLength + 2 == kZrvIndexHeaderSizeV3);
static_assert(kEntryCountInHeader * kZrvIndexEntrySize == kDistinct);
} // namespace zrv_index_v3
namespace zrv_index_v5 {
constexpr int kEntryCount = 0, kDistinct = 4, kExpressionFlag = 5, kUnique = 6, kCount = 7,
              kEntries = 9;
constexpr int kResultKind = 9, kPartLength = 10, kTextLength = 12, kText = 14;
constexpr int ColumnHeaderSize(int n) {
  return 5 * n + 11;
}
constexpr int ExpressionHeaderSize(int textLength) {
  return 2 * textLength + 16;
}
static_assert(ColumnHeaderSize(1) == kEntries + 5 + 2);
static_assert(ExpressionHeaderSize(0) == kText + 2);
} // namespace zrv_index_v5

// One stored definition entry.
struct TZrvIndexEntry {
  uint16_t Column = 0; // with the flag bits
  uint16_t Length = 0;
  uint8_t Kind = 0;

  int ColumnNumber() const { return Column & 0x3FFF; }
  bool Descending() const { return Column != kZrvIndexExpressionColumn && (Column & 0x8000); }
  bool IsVariable() const { return Column != kZrvIndexExpressionColumn && (Column & 0x4000); }
  friend bool operator==(const TZrvIndexEntry&, const TZrvIndexEntry&) = default;
};

// The limits of a table level.
struct TZrvIndexLimits {
  int MaxParts;
  int MaxKeySize; // sum of part lengths
  int MaxSlots;
};
TZrvIndexLimits IndexLimitsOf(int level) noexcept;

class TZrvIndexDefinition {
public:
  // Column parts, or the single expression entry.
  std::vector<TZrvIndexEntry> Entries;
  // The text of an expression index (empty otherwise).
  std::u16string Expression;

  bool IsExpression() const {
    return !Entries.empty() && Entries[0].Column == kZrvIndexExpressionColumn;
  }
  // Whether a key can be built without the expression language (no
  // expression, no variable part).
  bool NeedsLanguage() const;
  // Sum of the part lengths and the key length (4 + that sum).
  int PartsLength() const;
  int ItemLength() const { return kZrvIndexRecordNumberSize + PartsLength(); }
  // What the parts count against the level's key-size limit (an expression
  // part 256).
  int LimitLength() const;

  // The definition of a column description (descending parts get bit 15).
  static TZrvIndexDefinition FromDescription(const TZrvIndexDescription& description);
  // The key description of the parts: column parts take their null byte from
  // `relation`'s column (strings have none). Parts that need the language
  // (expression, variables) get column 0. False when a column part names no
  // column of `relation`, its kind differs, or (except for strings) its
  // length is not the column's width.
  bool ToDescription(const TZrvRelation& relation, TZrvIndexDescription& description) const;

  // The 1280-byte form (entries, then for an expression index its text as a
  // short string at byte 10).
  std::array<uint8_t, kZrvIndexDefinitionSize> ToBytes() const;

  friend bool operator==(const TZrvIndexDefinition&, const TZrvIndexDefinition&) = default;
};

// Raises kZrvErrTooManyIndexLevels (too many parts; below level 4 a unique index has at most 9) or
// 11 (key too large, or no key at all) for `level`.
void CheckIndexLimits(const TZrvIndexDefinition& definition, int level, bool unique);
// Kinds a key part may have (every column kind but Memo, Blob, Relation,
// WideMemo and the obsolete ones).
bool IsIndexableKind(TZrvColumnKind kind) noexcept;
// The kind a stored entry byte names: an indexable kind or
// LinkedRecordNumber; nullopt for any other byte (a damaged entry).
std::optional<TZrvColumnKind> IndexEntryKind(uint8_t code) noexcept;
// Raises kZrvErrInvalidIndexSpec with `name` unless every column part names an existing column of
// `relation` with the same, indexable kind and (except for strings) the
// column's width, and the key is not empty.
void CheckIndexDefinition(const TZrvIndexDefinition& definition, const TZrvRelation& relation,
                          std::string_view name);

// What the index header holds besides the tree's own fields.
struct TZrvIndexHeader {
  TZrvIndexDefinition Definition;
  bool Unique = false;
  bool Distinct = true;
  int32_t EntryCount = 0;
  uint16_t ItemLength = 0;
};

// The header bytes for `level` (its length is the tree's user word).
// Requires a definition within the level's limits.
std::vector<uint8_t> EncodeIndexHeader(const TZrvIndexHeader& header, int level);
// Reads a header of `level` from the user area `area`; false when any field
// does not hold (see the file comment).
bool DecodeIndexHeader(std::span<const uint8_t> area, int level, TZrvIndexHeader& header);

// --- names ---------------------------------------------------------------------

// 1..9 for the link indexes, kZrvIndexNumberRecordId, kZrvIndexNumberIndication
// or kZrvIndexNumberPrimaryKey for the special indexes, kZrvIndexNumberNone
// for any other name. Level 4 and above: the
// names "sys_In1".."sys_In9", "sys_Inr", "sys_Id", "sys_Primary"; below by
// the extension ".in1".."in9", ".inr", ".id". The legacy names "Nummer" and
// "Markierung" are -1 and -2 at every level. Without regard to case.
int IndexNumberOfName(std::string_view name, int level) noexcept;
// Raises kZrvErrInvalidIndexName with the name unless `name` may name a new user index of a
// table of `level` (or a temporary index when `temporary`); returns the name
// to use: below level 4 with ".ind" added when it has no extension, at
// level 1 with its base cut to 8 characters. A user name must be an
// identifier (1..40 characters; below level 4 letters, digits, "-", "_", "@"
// starting with a letter; from level 4 any characters above 31) that does
// not begin with "sys" or "tmpIdx" and, from level 4, has no extension and
// does not begin with "tmp".
std::string CheckNewIndexName(std::string_view name, int level, bool temporary);

// --- definition text -------------------------------------------------------------

// Parses a field list against `relation`: items separated by ",", each an
// optional "+" (ascending) or "-" (descending), a column name, and an
// optional ":" length in characters for String and WideString columns (a
// string part without length takes the column's size). Raises kZrvErrInvalidIndexSpec for an
// empty list or an item that is not of this form (and for an expression), 83
// for an unknown column, 162 for a column kind that cannot be indexed, 81 for
// a length beyond the column's, 61 for more than 256 items.
TZrvIndexDescription ParseIndexFields(const TZrvRelation& relation, std::string_view text);
// A field list as above, or "(" expression ")": an expression index whose
// one entry is (0xFFFF, 256, kind 0 until its result kind is known) and whose
// text is the expression (at most 255 characters, else 60).
TZrvIndexDefinition ParseIndexDefinition(const TZrvRelation& relation, std::string_view text);

} // namespace zarvo
