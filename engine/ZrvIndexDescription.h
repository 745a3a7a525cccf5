// The description of an index key as a list of parts, and the comparison of
// keys part by part. The index layer builds its key buffers, files and trees
// on these; the relation checks a description against its columns.
//
// Key image (what the comparisons read):
//   bytes 0..3   record number, 32-bit signed little-endian
//   then         every part in description order, each exactly its width
// A part holds the column value in its stored form; String parts are a
// length byte and the characters, WideString parts a 16-bit count and the
// UTF-16 units (the typed comparison reads both forms). A part whose column
// carries a null byte keeps it as the part's last byte unless the part is a
// string part (strings lose their null byte in keys).
//
// Everything here is pure; a description is a plain value.
#pragma once

#include "engine/ZrvCollation.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvo {

// Index numbers of the three special indexes of a relation (user indexes
// count 1, 2, ... on from the highest special slot in use), and the number
// of a name that names none of them.
constexpr int kZrvIndexNumberRecordId = -1;
constexpr int kZrvIndexNumberIndication = -2;
constexpr int kZrvIndexNumberPrimaryKey = -3;
constexpr int kZrvIndexNumberNone = -9999;

// One part of a key.
struct TZrvIndexPart {
  int Column = 0;                             // 1-based column number of the relation
  int Width = 0;                              // bytes the part takes in the key
  TZrvColumnKind Kind = TZrvColumnKind::Char; // kind of the stored part (or LinkedRecordNumber)
  bool Descending = false;                    // the part sorts in reverse
  bool NullByte = false;                      // the last byte of the part is a null indicator

  friend bool operator==(const TZrvIndexPart&, const TZrvIndexPart&) = default;
};

struct TZrvIndexDescription {
  static constexpr size_t kRecordNumberSize = 4;

  std::vector<TZrvIndexPart> Parts;

  // Sum of the part widths.
  size_t PartsLength() const noexcept;
  // Record number and parts: the size of a key image.
  size_t KeyLength() const noexcept { return kRecordNumberSize + PartsLength(); }

  friend bool operator==(const TZrvIndexDescription&, const TZrvIndexDescription&) = default;
};

// Compares the parts of two key images (each KeyLength() bytes) with the typed
// comparison of the part kinds, reversing descending parts; the first part that
// differs decides. −1, 0 or 1. Record numbers are not looked at.
int CompareKeyParts(const TZrvIndexDescription& description, const uint8_t* a, const uint8_t* b,
                    int level, const TZrvCollation& collation = NationalCollation()) noexcept;

// The order of index entries: the parts, and for equal parts the record numbers
// (ascending, also under descending parts). Clears `distinct` when the parts
// are equal. −1, 0 (the same entry) or 1.
int CompareKeys(const TZrvIndexDescription& description, const uint8_t* a, const uint8_t* b,
                int level, bool& distinct,
                const TZrvCollation& collation = NationalCollation()) noexcept;

// Equality of the parts as unique checks and range tests see it: String and
// WideString parts through the session's string comparison `collation`
// without regard to case (at level 1 the texts are read from code page 850),
// every other part byte by byte, null byte included. Record numbers are not
// looked at.
bool KeyPartsEqual(const TZrvIndexDescription& description, const uint8_t* a, const uint8_t* b,
                   int level, const TZrvCollation& collation = NationalCollation()) noexcept;

// The record number stored in a key image.
int32_t KeyRecordNumber(const uint8_t* key) noexcept;

} // namespace zarvo
