// The evaluation machine of the native language: `TZrvSolver` (abstract) and
// `TZrvCoreSolver`, which walk the code of lang/ZrvCoder.h and compute values
// (`TZrvVariant`) and truth values.
//
// The code is an infix item stream, so the machine is a recursive-descent
// evaluator over it, with these levels (lowest precedence first):
//   statements  condition { ";" condition }
//   condition   term { OR [skip] term }          three-valued, short-circuit
//   term        factor { AND [skip] factor }
//   factor      NOT factor | comparison
//   comparison  sum [ op sum | from sum upto sum | in list | in Alles ]
//   sum         product { ("+" | "-") product } [as type] [";" n]
//   product     operand { ("*" | "/" | Div | Mod) operand }
//   operand     "(" statements ")" | sign operand | constant | field | variable
//               | call | special form, then postfixes (widths, members)
// A condition or comparison used where a value is wanted gives the Integer 1
// (true) or 0 (false or unknown).
//
// Truth values: 0 true, 1 false, 2 unknown, combined by the tables below.
// NULL rules of the language (they are not SQL's): a comparison that involves
// NULL is false, not unknown; NULL as a whole condition is false; "+", "-"
// and "*" with NULL give NULL; unknown comes only from a failing comparison.
//
// Skip markers: the compiler writes 252 and the byte count of the right
// operand after every AND and OR of a condition; the machine jumps over the
// right operand when the left one decides. An operator without marker has
// its right operand walked with ParseOnly set (nothing computed, nothing
// stored). The machine never writes to the code it runs.
//
// Modes: 3 full evaluation; 2 condition test (unknown counts as true); 0 type
// probing (record loops and table-dependent forms give 0, errors 43 and 178
// are ignored, a missing record reads as the zero value of its column).
//
// Fields are read from the record images of a context (TZrvSolverContext):
// one relation and one current record image per table number. Reading a
// field, comparing, combining numbers and walking a record loop allocate
// nothing once the machine's value stack and loop buffers have grown to the
// size the code needs (text values keep their buffers between records).
//
// Errors are the engine's numbers; EvaluateCode returns them, and
// ErrorArgument() tells the argument text of the last one.
//
// Thread-safety: a machine is used by one thread at a time. The code is only
// read, so one compiled text may be evaluated by several machines (threads)
// at once.
#pragma once

#include "engine/ZrvCollation.h"
#include "engine/ZrvVariant.h"
#include "lang/ZrvCoder.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvRelation;
class TZrvVariables;
class TZrvCoreSolver;

// Truth values of conditions.
enum : int { kTruthTrue = 0, kTruthFalse = 1, kTruthUnknown = 2 };

// Evaluation modes.
enum : int { kModeProbe = 0, kModeTest = 2, kModeFull = 3 };

// What one evaluation sees: for each session table number 1..254 the
// relation and the image of its current record. Owned by the caller, who
// keeps relations and images alive during the evaluation.
class TZrvSolverContext {
public:
  struct TTable {
    TZrvRelation* Relation = nullptr;
    const uint8_t* Record = nullptr; // null: no current record
    uint8_t* Writable = nullptr;     // the image ":=" writes into (null: read-only)
  };

  // Puts `relation` with current `record` under `table` (1..254).
  void SetTable(int table, TZrvRelation* relation, const uint8_t* record,
                uint8_t* writable = nullptr) noexcept;
  void SetRecord(int table, const uint8_t* record) noexcept;
  // Back to an empty context; touches only the tables that were set.
  void Clear() noexcept;
  const TTable* Table(int table) const noexcept {
    return table > 0 && table < 255 && FTables[table].Relation ? &FTables[table] : nullptr;
  }
  // The table whose records a single-table loop walks (0: the only table).
  int DefaultTable = 0;
  // Session comparison flags (kZrvCompareCaseSensitive, kZrvComparePrefix).
  int ComparisonFlags = 0;
  // The session's string comparison.
  const TZrvCollation* Collation = &NationalCollation();
  // The session's break flag (may be null); long loops stop when it is set.
  const std::atomic<bool>* BreakFlag = nullptr;
  // Variables: null gives error 89 for every variable reference; with
  // VariablesReadOnly a ":=" to a variable is error 125.
  TZrvVariables* Variables = nullptr;
  bool VariablesReadOnly = false;
  // The caret option: text operands of comparisons with a "^" are turned
  // round it ("b^a" for "a^b") before they are compared.
  bool CaretSwap = false;

private:
  std::array<TTable, 256> FTables{};
  int FHighest = 0; // the highest table number set
};

// The display name of a value's type ("Integer", "Real", "String", "Time",
// "Date", "DateTime", "Nothing" for NULL).
std::u16string ValueTypeName(const TZrvVariant& value);

// A built-in routine: `args` holds `count` evaluated arguments; the result
// goes into `result`. Returns 0 or an engine error number.
using TZrvRoutine = int (*)(TZrvCoreSolver& solver, TZrvVariant* args, int count,
                            TZrvVariant& result);

// The routine library by identity (group 200..209, code). Routines register
// here; a routine that has not registered reports that it is not available.
// Registration happens at start-up, before any evaluation.
void RegisterRoutine(int group, int code, TZrvRoutine routine) noexcept;
TZrvRoutine FindRoutine(int group, int code) noexcept;

class TZrvSolver {
public:
  virtual ~TZrvSolver() = default;
  /* 0 */ virtual bool BreakRequested() const = 0;
  /* 4 */ virtual int CompareVariants(const TZrvVariant& a, const TZrvVariant& b) = 0;
  /* 11 */ virtual int EvaluateCode(std::string_view code, size_t& position, TZrvVariant& result,
                                    int mode) = 0;
  /* 18 */ virtual int TestCondition(std::string_view code, int mode) = 0;
};

class TZrvCoreSolver final : public TZrvSolver {
public:
  TZrvCoreSolver();
  ~TZrvCoreSolver() override;
  TZrvCoreSolver(const TZrvCoreSolver&) = delete;
  TZrvCoreSolver& operator=(const TZrvCoreSolver&) = delete;

  // The context of the following evaluations (borrowed; null: none, every
  // field is error 58).
  void SetContext(TZrvSolverContext* context) noexcept { FContext = context; }
  TZrvSolverContext* Context() const noexcept { return FContext; }
  void SetStrict(bool strict) noexcept { FStrict = strict; }
  bool Strict() const noexcept { return FStrict; }

  bool BreakRequested() const override;

  // 1 less, 2 equal, 3 greater, 0 when either is NULL, −44 for kinds that do
  // not compare (ErrorArgument() names them joined by "<->").
  int CompareVariants(const TZrvVariant& a, const TZrvVariant& b) override;

  // Evaluates the statements of `code` from `position` (0-based, out: where
  // evaluation stopped) into `result`. Returns 0, an error number, or −1 in
  // type probing when the value depends on a record.
  int EvaluateCode(std::string_view code, size_t& position, TZrvVariant& result, int mode) override;
  // The whole of `code` as a value in full evaluation.
  int Evaluate(std::string_view code, TZrvVariant& result);

  // The truth value (0 true, 1 false, 2 unknown) of condition `code`, or the
  // negated error number.
  int TestCondition(std::string_view code, int mode) override;
  // The decision of `code` by `mode`: mode 3 true only for true; mode 2 true
  // unless false; mode 0 true only for unknown. Errors give false and are
  // kept in LastError().
  bool EvaluateCondition(std::string_view code, int mode);

  // The key range a condition implies on the first part of an index: the
  // comparison of a field `column` of table `table` with a constant value,
  // joined by AND at the top level. Bounds are set when present.
  struct TRange {
    bool HasLower = false, HasUpper = false;
    bool LowerOpen = false, UpperOpen = false; // ">" and "<": bound excluded
    bool Prefix = false;                       // the bounds are a text prefix (like 'Ab*')
    TZrvVariant Lower, Upper;
  };
  // Whether `code` restricts `column` of `table`; fills `range`. Only
  // constants count as bounds, so the result holds for every record.
  bool DeriveRange(std::string_view code, int table, int column, TRange& range);

  int LastError() const noexcept { return FLastError; }
  const std::u16string& ErrorArgument() const noexcept { return FErrorArg; }
  // The code position where the last error was found.
  size_t ErrorPosition() const noexcept { return FErrorPos; }

  // For routines: the comparison flags and collation of the context.
  int ComparisonFlags() const noexcept;

  // Value helpers shared with the routine library.
  // Combines `a` op `b` into `a` (op: 42, 43, 45, 47, 153, 154); 0 or error.
  int Arithmetic(TZrvVariant& a, const TZrvVariant& b, uint8_t op);
  // "like": `*` any run, `?` one character, without regard to case unless
  // the flags say so.
  static bool Like(std::u16string_view text, std::u16string_view pattern, int flags);
  static bool Has(std::u16string_view text, std::u16string_view part, int flags);
  // The four-character sound code of `text` ("M460" for Miller).
  static void Soundex(std::u16string_view text, char16_t (&code)[4]);
  // Real rounded half away from zero to `decimals` (0..10) places.
  static double RoundTo(double value, int decimals);

private:
  struct TFailure {
    int Number;
  };
  class TTemp;
  friend class TTemp;

  [[noreturn]] void Fail(int number);
  [[noreturn]] void Fail(int number, std::u16string argument);
  [[noreturn]] void Mismatch(const TZrvVariant& a, const TZrvVariant& b, const char* joiner);

  uint8_t Peek() const noexcept { return FPos < FCode.size() ? uint8_t(FCode[FPos]) : 0; }
  bool AtEnd() const noexcept { return FPos >= FCode.size(); }
  void SkipItem();
  uint16_t U16(size_t at) const;
  void Need(size_t bytes) const;
  TZrvVariant& Temp();

  void Statements(TZrvVariant& out);
  int Condition(TZrvVariant& out, bool& logical);
  int Term(TZrvVariant& out, bool& logical);
  int Factor(TZrvVariant& out, bool& logical);
  int Comparison(TZrvVariant& out, bool& logical);
  int InList(const TZrvVariant& left);
  void Sum(TZrvVariant& out);
  void Product(TZrvVariant& out);
  void Operand(TZrvVariant& out);
  void OperandCore(TZrvVariant& out);
  void Postfix(TZrvVariant& out);
  void Field(TZrvVariant& out);
  void ReadField(int table, int column, TZrvVariant& out);
  void AssignField(int table, int column, const TZrvVariant& value);
  void Variable(TZrvVariant& out);
  void ArrayVariable(TZrvVariant& out);
  void Routine(TZrvVariant& out);
  int Arguments(int first);
  void SkipArguments();
  void Choice(TZrvVariant& out);
  void NLoop(TZrvVariant& out);
  void RecordLoop(TZrvVariant& out);
  void Convert(TZrvVariant& value, int easyType);
  bool IsTrue(const TZrvVariant& value) const;
  int Relational(uint8_t op, TZrvVariant& left, TZrvVariant& right);
  void CaretSwap(TZrvVariant& value) const;

  TZrvSolverContext* FContext = nullptr;
  bool FStrict = false;
  bool FParseOnly = false;
  int FMode = kModeFull;
  int FDepth = 0;
  bool FRecordDependent = false;
  std::string_view FCode;
  size_t FPos = 0;
  int FLastError = 0;
  size_t FErrorPos = 0;
  std::u16string FErrorArg;
  // The truth of the last parenthesised condition and the code position
  // just behind its ")": a comparison that is nothing but that group keeps
  // its three-valued truth.
  int FGroupTruth = kTruthFalse;
  size_t FGroupStart = std::string_view::npos;
  size_t FGroupEnd = std::string_view::npos;
  // Values of the evaluation in progress, reused from one evaluation to
  // the next; FUsed entries are taken.
  std::vector<TZrvVariant> FStack;
  size_t FUsed = 0;
  std::vector<std::vector<uint8_t>> FLoopBuffers;
  int FLoopDepth = 0;
  std::string FScratch;
};

} // namespace zarvo
