// Column kinds at the engine's edge (the checks that raise engine errors and
// the value check), table levels and identifiers: the vocabulary every part
// of the engine speaks. The kinds themselves, their dataset kinds and their
// record layout are defined once in util/ZrvColumnKind.h.
//
// Everything here is pure and thread-safe.
#pragma once

#include "util/ZrvColumnKind.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarvo {

class TZrvVariant;

// The kind whose code is the low 7 bits of `code`; raises EZrvEngine
// kZrvErrUnknownFieldType with `argument` when they name no kind (above 21).
TZrvColumnKind CheckKind(int code, std::string_view argument);

// ---------------------------------------------------------------------------
// Storage
// ---------------------------------------------------------------------------

// Raises EZrvEngine kZrvErrLevelNotSupported with `argument` when a column of this kind and length
// cannot exist at `level`: kinds 16..21 need level 3; a String or WideString
// longer than 255 needs level 4; no string is longer than 32767.
void CheckKindForLevel(TZrvColumnKind kind, int length, int level, std::string_view argument);

// Raises EZrvEngine kZrvErrLevelNotSupported with `argument` when a column expression is not
// allowed: never on Memo, Blob, Relation and WideMemo columns; at level 3 and
// below only on calculated columns.
void CheckColumnExpression(TZrvColumnKind kind, int level, bool calculated,
                           std::string_view argument);

// ---------------------------------------------------------------------------
// Value check
// ---------------------------------------------------------------------------

// What the value check needs to know about a column.
struct TZrvColumnShape {
  TZrvColumnKind Kind = TZrvColumnKind::String;
  int Length = 0; // declared length of String and WideString columns
  bool Nullable = false;
  std::string_view Name;                   // argument of error 47
  std::span<const std::string> EnumValues; // declared values of an Enumeration
};

// Whether `value` can be stored in the column as it is: value kind and range.
// Returns 0, or the error code with its argument in `argument`:
//   47  NULL (or empty GUID text) into a column that does not accept NULL;
//       the column name
//   44  a value kind the column does not take, or text without an 8-bit form
//       for an 8-bit column; source kind name, "->", column kind name
//   43  a number or date outside the kind's range; the column name
//   81  text longer than the declared length; the column name
//   50  Enumeration text that names no value; the text
// Accepted: Char text of 0 or 1 characters; String and WideString text;
// SmallInt, Byte, Integer, LargeInt, AutoInc, Link, Memo and Blob integers
// (Byte 0..255, AutoInc and Link 0..2147483647); Boolean integers or booleans
// 0 and 1; Enumeration integers 0..number of values or one of the values as
// text; Float floats; Date dates (0 or years 1..9999); Time times
// (0..24 hours); DateTime timestamps with a valid date and milliseconds
// 0..86 399 999; Relation text; GUID braced GUID text.
int CheckValueCode(const TZrvVariant& value, const TZrvColumnShape& column, std::string& argument);

// As CheckValueCode, raising EZrvEngine with the code and argument.
void CheckValue(const TZrvVariant& value, const TZrvColumnShape& column);

// The name of a value kind in error texts: "Integer", "Float", "String",
// "Time", "Date", "DateTime", "Boolean", "Blob" (binary); "Unknown" otherwise.
const char* ValueKindName(int valueKind);

// ---------------------------------------------------------------------------
// GUIDs: 16 bytes in the usual in-memory layout (32-bit, two 16-bit numbers
// little-endian, then 8 bytes), written as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
// ---------------------------------------------------------------------------

constexpr size_t kZrvGuidTextLength = 38;

// Parses the braced form (hex digits in either case). False for anything else.
bool TryParseGuid(std::u16string_view text, uint8_t (&bytes)[16]);
bool TryParseGuid(std::string_view text, uint8_t (&bytes)[16]);
// Writes the braced form with upper-case digits: kZrvGuidTextLength characters.
size_t GuidText(const uint8_t* bytes, char* out);
std::string GuidText(const uint8_t* bytes);

// ---------------------------------------------------------------------------
// Table levels
// ---------------------------------------------------------------------------

constexpr int kZrvMinLevel = 1;
constexpr int kZrvMaxLevel = 5;

// What a table level allows.
struct TZrvLevelInfo {
  int Level;
  bool Oem;               // 8-bit text stored in code page 850
  bool Real48;            // Float columns as 48-bit reals
  bool Signature;         // file signature and level field
  bool LanguageDriver;    // a language-driver name in the header
  bool ExtendedKinds;     // kinds 16..21
  bool Constraints;       // capacity, candidate keys, checks, foreign keys
  bool AnyPrintableNames; // column names of any characters above 31
  bool NullForAllKinds;   // NULL for every kind but AutoInc
  bool StrongEncryption;  // the strong encryption kinds
  bool WideNames;         // index names and column names as wide strings
  int MaxIndexes;
  int MaxIndexNameLength;
  int MaxStringLength;
};

// The facts of `level`. Raises EZrvEngine kZrvErrLevelNotSupported for a level outside 1..5.
const TZrvLevelInfo& LevelInfo(int level);
constexpr bool IsValidLevel(int level) {
  return level >= kZrvMinLevel && level <= kZrvMaxLevel;
}

// ---------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------

constexpr size_t kZrvMaxIdentifierLength = 40;

// Names of tables, columns, indexes and constraints: 1 to 40 characters. At
// level 3 and below the first character is a letter A-Z, a-z, Ä, Ö, Ü, ß, ä,
// ö, ü and the others letters of that set, digits, "-", "_" or "@"; at level
// 4 and above every character code is above 31 (blanks and punctuation are
// allowed). 8-bit names are Windows-1252.
bool IsValidIdentifier(std::string_view name, int level);
bool IsValidIdentifier(std::u16string_view name, int level);

// A valid identifier that does not begin with "sys" or "tmpIdx" (in any case).
bool IsValidIndexName(std::string_view name, int level);
bool IsValidIndexName(std::u16string_view name, int level);

// Raising forms: EZrvEngine 173 and 176 with the name as argument.
void CheckIdentifier(std::string_view name, int level);
void CheckIdentifier(std::u16string_view name, int level);
void CheckIndexName(std::string_view name, int level);
void CheckIndexName(std::u16string_view name, int level);

} // namespace zarvo
