// Column values inside a record image of a data file, by column kind.
//
// The record image is the plain record as TZrvDataFile1 hands it out
// (decrypted, the stored bytes otherwise: 8-bit text in Windows-1252, in
// code page 850 at level 1, which these functions convert from and to). A column occupies Width
// bytes at Offset; with flag 0x08 its last byte is the null indicator (1 present, 0 NULL). Kinds
// without a null byte use their zero value for NULL (Date, Memo, Enumeration, Link, Blob,
// WideMemo). Encodings:
//   Char                 one character, 0 for the empty text
//   String               one character when the value takes 1 byte; a length
//                        byte and up to 255 characters up to 256 bytes; a
//                        16-bit length and the characters beyond
//   WideString           16-bit count and UTF-16 characters
//   SmallInt, Integer, AutoInc, Link, LargeInt   signed, 2, 4, 4, 4, 8 bytes
//   Byte, Boolean, Enumeration (ordinal)         1 byte
//   Float                IEEE double; a 48-bit real at level 1
//   Date                 year * 512 + month * 32 + day
//   Time                 minutes (2 bytes) or milliseconds (4 bytes)
//   DateTime             packed date, then milliseconds
//   Memo, Blob, WideMemo 32-bit block address
//   GUID                 16 bytes
//
// Reading trusts nothing in the record: stored lengths are clamped to the
// column's capacity, and a date, time or timestamp that is not a valid value
// (a month outside 1..12, a negative time, ...) raises EZrvEngine kZrvErrInvalidDate,
// kZrvErrInvalidTime or kZrvErrInvalidTimestamp instead of producing a value. Writing raises
// kZrvErrTypeMismatch (value kind does not fit), 43 (number out of range), 81 (text longer than the
// capacity).
//
// Pure functions; thread-safe.
#pragma once

#include "engine/ZrvDataFile.h"
#include "engine/ZrvVariant.h"

#include <cstdint>
#include <span>

namespace zarvo {

// Characters a String or WideString column holds (0 for other kinds).
int32_t FieldCapacity(const TColumnDefinition& column);

// Whether the column is NULL in `record`. Requires the column inside it.
bool IsFieldNull(const TColumnDefinition& column, std::span<const uint8_t> record);

// Decodes the column's value (NULL as vkNull). Requires the column inside
// `record`; `level` is the table level (48-bit reals at level 1).
void GetFieldValue(const TColumnDefinition& column, int level, std::span<const uint8_t> record,
                   TZrvVariant& value);

// Encodes `value` into the column (unused bytes zeroed). NULL clears the
// column. Accepts the value kinds of the column kind (integers also for
// Float, Boolean and Enumeration; a braced GUID text for GUID).
void SetFieldValue(const TColumnDefinition& column, int level, std::span<uint8_t> record,
                   const TZrvVariant& value);

} // namespace zarvo
