// The compiled form of the native language and the abstract compiler
// `TZrvCoder`.
//
// Code format. Compiled code is a byte string that keeps the expression in
// source order (infix, with its brackets, commas and operators), every name
// resolved to a numbered reference and every literal converted to a binary
// constant. It is a sequence of items; each begins with one byte. All numbers
// are little-endian. The one table kCodeItems below lists every item with its
// operands, meaning and disassembler name; the compiler, CodeToText, the
// disassembler and the evaluation machine all walk code through it.
//
//   byte        operands                          meaning
//   33 40 41    -                                 "!" "(" ")"
//   44          -                                 "," argument separator; AND in conditions
//   46 58 59    -                                 "." ":" ";"
//   91 93 123 125 -                               "[" "]" "{" "}"
//   97          -                                 "_" (see the decision below)
//   42 43 45 47 -                                 "*" "+" "-" "/"
//   92 126      -                                 OR, NOT
//   127         -                                 "from" (lower bound of a range test)
//   128..133    -                                 "<" "<=" (also "upto") "=" "<>" ">=" ">"
//   134 135 136 -                                 "has" "like" "similar"
//   138         -                                 "in"
//   153 154     -                                 "Mod" "Div"
//   63          -                                 the NULL constant
//   68          1 byte                            integer constant 0..255
//   67          2 bytes                           integer constant 256..65535
//   66          8 bytes                           any other integer (signed 64-bit)
//   64          8 bytes                           real constant (IEEE double)
//   94          8 bytes                           time constant (100-ns units since midnight)
//   95          4 bytes                           date constant, year*512 + month*32 + day
//   96          8 bytes                           timestamp: packed date, milliseconds (2 x 32)
//   65          2-byte n, 2n bytes                string constant, UTF-16
//   69          1 byte                            table reference (session table number)
//   185         1 byte table, 2 bytes column      field reference
//   254         1 byte n, n+1 x (table, column)   field over a chain of n link/relation columns
//   255         2 bytes                           variable (also statistic variables)
//   251         2 bytes variable, 1 byte dims     array variable; its index list follows in [ ]
//   223         2 bytes                           named value: declared procedure by number,
//                                                 0 = the "Default" placeholder
//   231         2 bytes                           external procedure (index in the call list)
//   232         2 bytes                           global function (member number)
//   182 183     2 bytes                           property, method of the current object
//   184         2-byte n, 2n bytes                late-bound member by name (UTF-16)
//   186         2 bytes                           "as": conversion to the easy type
//   72          2 bytes                           host-resolved name ("@" name)
//   200..209    1 byte code                       built-in routine: group byte, code byte
//   210 221     1 byte length, body               "Print", "Fields" with their argument code
//   213         string item, body, 0              "Choice": the string's characters are the
//                                                 offsets of each alternative in the body and,
//                                                 last, the offset just behind the last one
//   215         250, 1 byte length, body, 0       "NLoop"
//   216..219 222 32-byte table set, 1 byte length, body
//                                                 "Sel", "Link", "Exists", "CountRecs",
//                                                 "LinkSum"; the set lists the tables the
//                                                 body uses (bit t of byte t/8)
//   71          -                                 "S" suffix after a record loop
//   220         -                                 "ExecMacro"; "(" module name string, the
//                                                 rest of the argument code and ")" follow
//   211         -                                 "Alles"
//   224         2 bytes length, body              value list of an "in" test
//   252         2 bytes                           skip distance: the byte count of the right
//                                                 operand of the AND or OR before it
//   253         -                                 assignment ":="
//   58 89 90    -                                 output width, centred / left / right; the
//                                                 width follows as an integer item
//   70          -                                 "F" flag after an output width
//   73 74 75 76 88 -                              print words HL, VL, EVL, VX, C_Form
//
// Decisions on bytes that had two meanings:
//   - 95 is the date constant only. The punctuation "_" compiles to 97.
//   - 223 is a named value only: the call of a declared procedure by its
//     1-based number in the session's procedure table (an argument list in
//     brackets follows). Number 0 names no procedure and stands for the
//     "Default" placeholder, so "Default" compiles to 223 0 0.
//
// Skip markers are always written by the compiler: every AND and OR at the
// level of a condition is followed by 252 and the length of its right
// operand, so the evaluation machine never rewrites code and one compiled
// condition can be shared.
//
// Limits: a length that does not fit its 1- or 2-byte field, a Choice offset
// beyond 65535, a code longer than kMaxCodeSize and nesting deeper than
// kMaxNesting are refused with error 60 ("The expression too long or
// contains too many nested levels").
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvColumnDef;

using TZrvTableSet = std::bitset<256>;

// Operand layouts of code items.
enum class TZrvOperands : uint8_t {
  None,
  U8,         // 1 byte
  U16,        // 2 bytes
  I64,        // 8 bytes
  F64,        // 8 bytes
  Time,       // 8 bytes
  Date,       // 4 bytes
  Stamp,      // 8 bytes
  Text,       // 2-byte count n, 2n bytes
  Table,      // 1 byte
  Field,      // 1 + 2 bytes
  Chain,      // n, then n+1 x 3 bytes
  Variable,   // 2 bytes
  ArrayVar,   // 2 + 1 bytes
  Routine,    // 1 code byte
  LengthBody, // 1 length byte, body
  Choice,     // string item, body, 0
  NLoop,      // 250, 1 length byte, body, 0
  Loop,       // 32-byte set, 1 length byte, body
  List,       // 2 length bytes, body
};

struct TZrvCodeItem {
  uint8_t Value;
  TZrvOperands Operands;
  const char* Name;    // disassembler name
  const char* Meaning; // what the item stands for
};

// Code bytes by name.
enum : uint8_t {
  zcNot33 = 33,
  zcOpen = 40,
  zcClose = 41,
  zcMul = 42,
  zcPlus = 43,
  zcComma = 44,
  zcMinus = 45,
  zcDot = 46,
  zcDiv = 47,
  zcColon = 58,
  zcSemicolon = 59,
  zcNull = 63,
  zcReal = 64,
  zcString = 65,
  zcInt64 = 66,
  zcInt16 = 67,
  zcInt8 = 68,
  zcTable = 69,
  zcFlagF = 70,
  zcSuffixS = 71,
  zcHost = 72,
  zcLeft = 89,
  zcRight = 90,
  zcOpenBracket = 91,
  zcOr = 92,
  zcCloseBracket = 93,
  zcTime = 94,
  zcDate = 95,
  zcStamp = 96,
  zcUnderscore = 97,
  zcOpenBrace = 123,
  zcCloseBrace = 125,
  zcNot = 126,
  zcFrom = 127,
  zcLess = 128,
  zcLessEqual = 129,
  zcEqual = 130,
  zcNotEqual = 131,
  zcGreaterEqual = 132,
  zcGreater = 133,
  zcHas = 134,
  zcLike = 135,
  zcSimilar = 136,
  zcIn = 138,
  zcMod = 153,
  zcIntDiv = 154,
  zcProperty = 182,
  zcMethod = 183,
  zcLateBound = 184,
  zcField = 185,
  zcAs = 186,
  zcRoutineFirst = 200,
  zcRoutineLast = 209,
  zcPrint = 210,
  zcAlles = 211,
  zcChoice = 213,
  zcNLoop = 215,
  zcSel = 216,
  zcLink = 217,
  zcExists = 218,
  zcCountRecs = 219,
  zcExecMacro = 220,
  zcFields = 221,
  zcLinkSum = 222,
  zcNamedValue = 223,
  zcValueList = 224,
  zcExternal = 231,
  zcGlobal = 232,
  zcNLoopMark = 250,
  zcArrayVar = 251,
  zcSkip = 252,
  zcAssign = 253,
  zcChain = 254,
  zcVariable = 255,
};

constexpr size_t kMaxCodeSize = 1 << 20;
constexpr int kMaxNesting = 64;
constexpr int kMaxChainSteps = 15;
constexpr int kTableSetBytes = 32;

// The item table, and the entry of one byte (null for bytes that start no
// item).
const std::vector<TZrvCodeItem>& CodeItems();
const TZrvCodeItem* CodeItem(uint8_t value);

// The byte count of the item at `pos` (operands and bodies included), or 0
// when the byte starts no item or the item does not fit inside `code`.
size_t CodeItemLength(std::string_view code, size_t pos);

// Integer constant in the shortest form (68, 67 or 66).
void AppendIntegerItem(std::string& code, int64_t value);
void AppendUInt16(std::string& code, uint16_t value);
uint16_t ReadUInt16(std::string_view code, size_t pos);

// The schema the compiler resolves names against: the tables open in the
// compiling session, numbered 1..254.
class IZrvCoderTables {
public:
  virtual ~IZrvCoderTables() = default;
  virtual bool IsOpen(int table) const = 0;
  virtual std::string TableName(int table) const = 0;
  virtual int TableLevel(int table) const = 0;
  // The number of the open table named `name` (any case), 0 when none.
  virtual int FindTable(std::string_view name) const = 0;
  virtual int ColumnCount(int table) const = 0;
  // Requires 1 <= column <= ColumnCount(table).
  virtual const TZrvColumnDef& Column(int table, int column) const = 0;
  // The column named `name` (any case), 0 when none.
  virtual int FindColumn(int table, std::string_view name) const = 0;
};

// One key part of an index specification.
struct TZrvKeyPart {
  static constexpr uint16_t kVariable = 0x4000;
  static constexpr uint16_t kDescending = 0x8000;
  static constexpr int16_t kExpression = -1;
  int Table = 0;
  int32_t Column = 0; // bit 14 variable, bit 15 descending; -1 calculated
  int Length = 0;     // key bytes
  int Type = 0;       // column kind, or the easy type of a calculated part
  std::u16string Expression;
};

// Where and why the last compilation failed.
struct TZrvCompileError {
  int Number = 0;
  std::u16string Argument;
  size_t Position = 0; // 0-based index into the source
  int Line = 1;        // 1-based
  int Column = 1;      // 1-based
};

class TZrvCoder {
public:
  virtual ~TZrvCoder() = default;
  /* 0 */ virtual void ReportCompileError(int number, std::u16string argument, size_t position,
                                          std::u16string_view source) = 0;
  /* 1 */ virtual int FindExternalProc(std::string_view name) = 0;
  /* 2 */ virtual void ParseCondition() = 0;
  /* 3 */ virtual void ParseSum() = 0;
  /* 4 */ virtual void ParseVariable() = 0;
  /* 5 */ virtual bool SameCondition(int table, std::u16string_view a, std::u16string_view b) = 0;
  /* 6 */ virtual int CompileCalculation(int expectedType, int defaultTable, size_t& position,
                                         std::u16string_view source, TZrvTableSet& usedTables,
                                         std::string& code) = 0;
  /* 7 */ virtual int DeclareVariable(std::u16string_view text, int& error) = 0;
  /* 8 */ virtual int ParseVariableDecl(std::u16string_view text, std::string& name,
                                        std::string& code, int& type) = 0;
  /* 9 */ virtual int CompileCondition(int defaultTable, std::u16string_view source,
                                       TZrvTableSet& usedTables, std::string& code) = 0;
  /* 10 */ virtual int CompileIndexSpec(int table, std::u16string_view spec,
                                        std::vector<TZrvKeyPart>& parts) = 0;
  /* 11 */ virtual int CompileIndexDef(int table, std::u16string_view spec,
                                       std::vector<TZrvKeyPart>& parts) = 0;
  /* 12 */ virtual int CompileIndexDefShort(int table, std::u16string_view spec,
                                            std::vector<TZrvKeyPart>& parts) = 0;
  /* 13 */ virtual std::u16string CodeToText(std::string_view code, size_t codePosition,
                                             size_t* textPosition) = 0;
  /* 14 */ virtual void ReportRuntimeError(int number, std::u16string argument,
                                           std::string_view code, size_t codePosition) = 0;
  /* 15 */ virtual int ResultType() const = 0;
};

} // namespace zarvo
