// The built-in routine library of the native language: one table per family
// (ZrvRoutines<Family>.cpp) maps routine names onto functions, and
// RegisterRoutines() enters every row under the (group, code) identity that
// the reserved-word table gives its name. An alias needs no row of its own:
// it shares the identity of its primary name.
//
// Routines receive evaluated arguments. The helpers below convert an
// argument to the type a routine demands or raise EZrvEngine 44 with the
// value's type name and the demanded one joined by " -> ".
//
// Thread-safety: the tables are constant; registration happens once, before
// the first evaluation (RegisterRoutines is idempotent and thread-safe).
#pragma once

#include "engine/ZrvVariant.h"
#include "lang/ZrvSolver.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarvo {

// One row of a family table.
struct TZrvRoutineDef {
  const char* Name; // the primary name in the reserved-word table
  TZrvRoutine Routine;
  int8_t MinArgs;
  int8_t MaxArgs; // -1: no limit
  uint8_t Flags;  // rfOutside, rfReferences
};

std::span<const TZrvRoutineDef> DateRoutines();
std::span<const TZrvRoutineDef> StringRoutines();
std::span<const TZrvRoutineDef> NumberRoutines();
std::span<const TZrvRoutineDef> TableRoutines();
std::span<const TZrvRoutineDef> TextFileRoutines();
std::span<const TZrvRoutineDef> SearchRoutines();
std::span<const TZrvRoutineDef> MiscRoutines();
std::span<const TZrvRoutineDef> PrintRoutines();
std::span<const TZrvRoutineDef> LargeValueRoutines();

// Enters every family table into the machine's registry (once).
void RegisterRoutines();

// The identity of a routine name; raises a precondition failure for a name
// the reserved-word table does not know as a routine.
void RoutineIdentity(std::string_view name, int& group, int& code);

namespace routine {

// The cap on counts and sizes taken from arguments (NTimes, FillStr, Str,
// Read, Redim): beyond it a routine fails with error 43 rather than
// allocate without bound.
constexpr int64_t kMaxResultLength = 1 << 20;

// Conversions of argument values; NULL is not accepted (callers test
// IsNull first where NULL has a meaning).
int64_t Integer(const TZrvVariant& value);
double Real(const TZrvVariant& value);
const std::u16string& Text(const TZrvVariant& value);
// Text of an argument as a file name: UTF-8, "" for NULL.
std::string FileName(const TZrvVariant& value);
// An optional argument: `index` < `count` and not NULL.
inline bool Given(const TZrvVariant* args, int count, int index) {
  return index < count && !args[index].IsNull();
}
// Whether any of the first `count` arguments is NULL.
bool AnyNull(const TZrvVariant* args, int count);
// The error `number` with `argument` as its text.
int Error(TZrvCoreSolver& solver, int number, std::u16string argument);
// UTF-16 from ASCII (messages, fixed texts).
std::u16string Ascii(std::string_view text);
// `text` HTML-escaped character by character (ToHtml, CgiWriteHtm).
std::u16string HtmlEscaped(std::u16string_view text);
// The table's name without its folder and its ".dat" extension (DbName,
// FindTable).
std::string BareTableName(const TZrvRelation& relation);

} // namespace routine

} // namespace zarvo
