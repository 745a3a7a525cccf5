// The declaration parser of the expression language: easy types, the type-name
// registry `TEasyContext`, the scanner and parser `TEasyParser` that turns a
// declaration list such as "a, b: Integer; VAR s: String[]" into `ParamDecl`
// records, and the exception `EParser`.
//
// Easy types are the 16-bit type ids of values, parameters and variables:
//   0 none (procedure without result)   1 Integer   2 Real   3 String
//   4 Time   5 Date   6 DateTime   7 Object   8 OleObject   10 Bit
//   32 Object inside class-id conversions   254 unknown (decided at run time)
//   255 Nothing (NULL)   1000 and above: a registered class (class id)
//
// ParamDecl, the record ParseDeclarations produces (88 bytes, little-endian):
//   | offset | size | field                                                   |
//   |--------|------|---------------------------------------------------------|
//   | 0      | 41   | name: length byte, up to 40 characters (longer: cut)     |
//   | 41     | 1    | 1 when the group began with "VAR" (by reference)        |
//   | 42     | 2    | easy type id, signed                                     |
//   | 44     | 4    | number of dimensions (0 scalar); at most 10              |
//   | 48     | 40   | 10 dimension sizes, 32-bit; an open array "[]" is one    |
//   |        |      | dimension of size -1                                     |
// A declaration with more than 10 dimensions is refused (error 102) rather
// than cut, so a record never claims sizes it does not hold.
//
// Scanner: blank and tab are white space; a CR starts a new line (line + 1,
// column 0), an LF is not counted. Identifiers start with a letter (A-Z, a-z,
// Ä Ö Ü ä ö ü ß, Windows-1252 codes) or "$" and continue with letters, digits,
// "-" and "_"; they are looked up without regard to case among the keywords.
// Numbers are digits and "."; strings run to the same quote; ".." starts a
// comment to the end of the line.
//
// Errors leave as `EParser` with the engine's message number: 45 (a
// character that starts no token), 50 (unknown type name), 56 (an expected
// keyword is missing), 102 (the generic syntax error, also for an
// unterminated string and a missing token after "VAR" or ";").
//
// Thread-safety: a parser serves one parse on one thread; the type tables
// are constant.
#pragma once

#include "lang/DynArray.h"
#include "lang/ZrvLangErrors.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

// Easy type ids.
enum : int16_t {
  etNone = 0,
  etInteger = 1,
  etReal = 2,
  etString = 3,
  etTime = 4,
  etDate = 5,
  etDateTime = 6,
  etObject = 7,
  etOleObject = 8,
  etBit = 10,
  etClassObject = 32,
  etUnknown = 254,
  etNothing = 255,
  etFirstClass = 1000,
};

// The display name of an easy type ("Integer", "Real", …, a class name,
// "<Unknown type>").
std::string EasyTypeName(int type);
// Class id → easy type: 0 stays 0, 32 becomes 7, 1000 and above stay; any
// other id is a programmer error (EqvPreconditionFailed "Invalid class id in
// ClassIdToEasyType").
int ClassIdToEasyType(int classId);
// Easy type → class id: 7 becomes 32, 1000 and above stay, all else 0.
int EasyTypeToClassId(int type);

// Upper-cases Windows-1252 text for name comparison: a-z and the Latin-1
// letters à..þ (except ÷) become their capitals; ß and ÿ stay.
char UpperAnsiChar(char c) noexcept;
bool SameNameAnsi(std::string_view a, std::string_view b) noexcept;
bool SameNameWide(std::u16string_view a, std::u16string_view b) noexcept;

// A parse failure with the engine message number, the message argument and
// where it happened.
class EParser : public std::runtime_error {
public:
  EParser(int number, std::string argument, std::string lineText, int column, int line);
  int Number() const noexcept { return FNumber; }
  const std::string& Argument() const noexcept { return FArgument; }
  const std::string& LineText() const noexcept { return FLineText; }
  int Column() const noexcept { return FColumn; }
  int Line() const noexcept { return FLine; }

private:
  int FNumber;
  std::string FArgument;
  std::string FLineText;
  int FColumn;
  int FLine;
};

// One entry of the type-name list.
struct TEasyClass {
  std::string Name;
  int16_t TypeId = 0;
  int16_t Spare = 0;
};

// The type names declarations may use.
class TEasyContext {
public:
  // Filled with "Real" 2, "Number" 2, "Integer" 1, "Time" 4, "Date" 5,
  // "DateTime" 6, "String" 3, "Object" 7.
  TEasyContext();
  // The type id of `name` (any case), or 0.
  int FindTypeName(std::string_view name) const;
  const std::vector<TEasyClass>& Types() const noexcept { return FTypes; }
  // A further type name for one parser's declarations (searched after the
  // built-in names), such as the C widths of external functions.
  void AddTypeName(std::string name, int16_t typeId);

private:
  std::vector<TEasyClass> FTypes;
  std::vector<TEasyClass> FOwned; // the second list: empty, kept for registrations
};

// One parameter declaration (the 88-byte record above, unpacked).
struct ParamDecl {
  static constexpr int kRecordSize = 88;
  static constexpr int kMaxDimensions = 10;
  static constexpr int kMaxName = 40;

  std::string Name;
  bool ByReference = false;
  int16_t Type = 0;
  int32_t DimensionCount = 0;
  std::array<int32_t, kMaxDimensions> Dimensions{};

  // The record form; `out` holds kRecordSize bytes.
  void Pack(uint8_t* out) const;
  static ParamDecl Unpack(const uint8_t* in);
};

// Token kinds of the declaration scanner.
enum TEasyTokenKind : int {
  etkUses = 1,
  etkProcedure = 2,
  etkEndProc = 3,
  etkOpen = 4,
  etkColon = 5,
  etkSemicolon = 6,
  etkComment = 7,
  etkIdentifier = 8,
  etkVarDef = 9,
  etkComma = 10,
  etkClose = 11,
  etkNewLine = 12,
  etkEnd = 13,
  etkEqual = 14,
  etkLessEqual = 15,
  etkLess = 16,
  etkGreater = 17,
  etkGreaterEqual = 18,
  etkMinus = 19,
  etkPlus = 20,
  etkNumber = 21,
  etkAssign = 24,
  etkHash = 25,
  etkNotEqual = 26,
  etkVar = 27,
  etkDot = 28,
  etkString = 29,
  etkStar = 30,
  etkSlash = 31,
  etkDllProc = 32,
  etkOpenBracket = 33,
  etkCloseBracket = 34,
  etkLibrary = 35,
  etkConst = 37,
  etkUnderscore = 38,
  etkBang = 39,
  etkQuestion = 40,
  etkInclude = 41,
  etkBackslash = 42,
};

class TEasyParser {
public:
  TEasyParser() = default;
  // The text to parse (Windows-1252), borrowed until the parse ends.
  void SetSource(std::string_view source) noexcept { FSource = source; }

  // Resets line and column, reads the first token; whether one was produced.
  bool StartScan();
  // Scans one token; false for a comment. Raises EParser 45 or 102.
  bool NextToken();
  // Parses a declaration list from the current token and appends one
  // ParamDecl record per declared name to `list` (element size 88).
  void ParseDeclarations(TDynArray& list);
  // The same, returning the records unpacked.
  std::vector<ParamDecl> ParseDeclarations();

  int TokenKind() const noexcept { return FKind; }
  const std::string& TokenText() const noexcept { return FText; }
  int Line() const noexcept { return FLine; }
  int Column() const noexcept { return FColumn; }
  const TEasyContext& Context() const noexcept { return FContext; }
  TEasyContext& Context() noexcept { return FContext; }

private:
  void ReadChar();
  [[noreturn]] void Fail(int number, std::string argument = {}) const;
  void Expect(int kind);

  TEasyContext FContext;
  std::string_view FSource;
  size_t FNext = 0; // index of the character after FChar
  int FChar = -1;   // current character, -1 at the end
  int FLine = 0;
  int FColumn = 0;
  std::string FLineText;
  int FKind = etkEnd;
  std::string FText;
  std::string FRawText;
  double FNumber = 0;
};

} // namespace zarvo
