// TZrvResWords: the reserved words of the native language — operators,
// keywords, special forms, aggregates and built-in routines — with their
// identity (group, code), kind, parameter text, required argument count and
// result type. One table per routine family (ZrvResWords<Family>.cpp) lists
// the entries as data; the table here joins them once, sorted by name.
//
// Names are Windows-1252 and are looked up without regard to case, the
// Latin-1 letters included (ä finds Ä; ß has no capital and matches itself).
// A word's identity is (Group, Code); several names may share it. As a
// 16-bit member id the identity is Group * 256 + Code.
//
// Groups: 0 operators, keywords and special forms; 200 date and time;
// 201 strings, conversion and host services; 202 numbers; 203 tables and
// records; 204 text files; 206 string search and trimming; 207
// miscellaneous; 209 print attributes; 227 aggregates.
//
// Kinds: 0 not documented, 1 function (typed signature), 2 operator or
// aggregate, 3 procedure or routine with free-form parameters.
//
// Thread-safety: the table is built once (thread-safe static) and constant.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarvo {

struct TZrvResWord {
  const char* Name;
  uint8_t Code;
  uint8_t Group;
  uint16_t Language; // 2 primary (English) name, 1 second name
  uint16_t Kind;
  const char* Params;
  int32_t MinArgs;
  const char* ResultType;
};

enum : uint8_t {
  rgOperator = 0,
  rgDate = 200,
  rgString = 201,
  rgNumber = 202,
  rgTable = 203,
  rgTextFile = 204,
  rgSearch = 206,
  rgMisc = 207,
  rgPrint = 209,
  rgAggregate = 227,
};

enum : uint16_t { rkUndocumented = 0, rkFunction = 1, rkOperator = 2, rkProcedure = 3 };

// The family tables.
std::span<const TZrvResWord> ResWordsDate();
std::span<const TZrvResWord> ResWordsString();
std::span<const TZrvResWord> ResWordsNumber();
std::span<const TZrvResWord> ResWordsTable();
std::span<const TZrvResWord> ResWordsTextFile();
std::span<const TZrvResWord> ResWordsSearch();
std::span<const TZrvResWord> ResWordsMisc();
std::span<const TZrvResWord> ResWordsPrint();
std::span<const TZrvResWord> ResWordsAggregate();
std::span<const TZrvResWord> ResWordsOperator();

class TZrvResWords {
public:
  // The joined table, sorted by name (case-insensitive).
  static std::span<const TZrvResWord> Table();
  static size_t Count() { return Table().size(); }

  // The entry named `name` (any case; Windows-1252 or UTF-16), or null.
  static const TZrvResWord* Find(std::string_view name);
  static const TZrvResWord* Find(std::u16string_view name);
  // The 1-based table position of (group, code), or -1.
  static int Index(int group, int code);
  // The entry at 1-based `position`; requires 1 <= position <= Count().
  static const TZrvResWord& At(int position);
  // The primary name of (group, code); empty when there is none.
  static std::string PrimaryName(int group, int code);
  // MinArgs when non-zero, else the number of parameters in Params (count
  // of "," plus count of ";" plus 1; 0 for empty Params).
  static int ParamCount(int position);
  // "(" Params ")" and ": " ResultType, each only when not empty; both
  // empty give "*Weder Parameter noch Rückgabewert*" (Windows-1252).
  static std::string SignatureText(int position);
  static int Kind(int position);
};

// Whether (group, code) is a special form: aggregates and the group-0 words
// Print, Choice, NLoop, Sel, Link, Exists, CountRecs, ExecMacro, Fields and
// LinkSum.
bool IsSpecialForm(int group, int code);

} // namespace zarvo
