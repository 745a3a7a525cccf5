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
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvAccessor;
class TZrvRelation;
class TExternalCalls;
class TEasyObject;
class TZrvObjectValue;
class TZrvVariable;
struct TMemberAttributes;
struct TEasyMemberParam;
class TZrvRoutineHost;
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
    // The positioned view that table routines move and edit (null: the
    // machine opens a view of its own for the length of the evaluation).
    TZrvAccessor* Accessor = nullptr;
  };

  // Puts `relation` with current `record` under `table` (1..254).
  void SetTable(int table, TZrvRelation* relation, const uint8_t* record,
                uint8_t* writable = nullptr) noexcept;
  void SetRecord(int table, const uint8_t* record) noexcept;
  void SetAccessor(int table, TZrvAccessor* accessor) noexcept;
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
  // Set for expressions stored in a table (calculated columns, defaults,
  // checks, index expressions): routines that act outside the table (files,
  // directories, host services, objects, table edits) fail with error 34.
  bool Stored = false;
  // The session's services for routines: current directory, format
  // settings, host callbacks (borrowed; null: the machine's own).
  TZrvRoutineHost* Host = nullptr;
  // The session's external call list (borrowed; null: every external
  // procedure is error 119).
  TExternalCalls* ExternalCalls = nullptr;
  // The highest table number set.
  int Highest() const noexcept { return FHighest; }

private:
  std::array<TTable, 256> FTables{};
  int FHighest = 0; // the highest table number set
};

// The display name of a value's type ("Integer", "Real", "String", "Time",
// "Date", "DateTime", "Nothing" for NULL).
std::u16string ValueTypeName(const TZrvVariant& value);

// A built-in routine: `args` holds `count` evaluated arguments; the result
// goes into `result`. Returns 0 or an engine error number (the argument text
// through SetErrorArgument); may raise EZrvEngine.
using TZrvRoutine = int (*)(TZrvCoreSolver& solver, TZrvVariant* args, int count,
                            TZrvVariant& result);

// How the machine calls a routine.
enum : uint8_t {
  // Acts outside the expression (files, directories, host services, objects,
  // table changes): runs only in full evaluation (other modes give Integer 0
  // and mark the result as depending on the record), and an expression
  // stored in a table gets error 34.
  rfOutside = 0x01,
  // Arguments that are a bare field or a bare array variable are passed by
  // reference (TZrvCoreSolver::FieldArgument, ArrayArgument).
  rfReferences = 0x02,
  // A NULL argument makes the result NULL without running the routine.
  rfNullIn = 0x04,
  // Reads the host's state (environment, files): runs only in full
  // evaluation, like rfOutside, but is allowed in stored expressions.
  rfFullOnly = 0x08,
};

struct TZrvRoutineEntry {
  TZrvRoutine Routine = nullptr;
  uint8_t Flags = 0;
  int8_t MinArgs = 0; // fewer arguments: error 56 with "," (177 without brackets)
  int8_t MaxArgs = 0; // more: error 56 with ")"; -1 no limit
};

// The routine library by identity (group 200..209, code). Routines register
// here; a routine that has not registered reports that it is not available.
// Registration happens at start-up, before any evaluation.
void RegisterRoutine(int group, int code, const TZrvRoutineEntry& entry) noexcept;
TZrvRoutineEntry FindRoutine(int group, int code) noexcept;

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
  // The mode of the evaluation in progress.
  int Mode() const noexcept { return FMode; }
  // The argument text of the error a routine is about to return.
  void SetErrorArgument(std::u16string argument) { FErrorArg = std::move(argument); }
  // The result depends on the record (type probing).
  void MarkRecordDependent() noexcept { FRecordDependent = true; }
  // The session's routine services (the context's, else the machine's own).
  TZrvRoutineHost& Host();
  // For routines with rfReferences: whether argument `index` (0-based) was a
  // bare field (then `table` and `column` tell which) or a bare array
  // variable (its value, or null).
  bool FieldArgument(int index, int& table, int& column) const noexcept;
  class TZrvArrayValue* ArrayArgument(int index) const noexcept;
  // The view that table routines use for `table` (the context's, else one
  // the machine opens for the length of the outermost evaluation); null when
  // the table is not in the context.
  TZrvAccessor* TableAccessor(int table);
  // After a table routine moved `table`: its fields read the view's record.
  void FollowAccessor(int table);
  // MoveBegin: the view of `table` stands before its first row (the view
  // itself cannot); the next forward step reads the first row.
  void SetBeforeFirst(int table, bool value) noexcept {
    if (table > 0 && table < 255) FBeforeFirst[size_t(table)] = value;
  }
  bool TakeBeforeFirst(int table) noexcept {
    if (table <= 0 || table >= 255 || !FBeforeFirst[size_t(table)]) return false;
    FBeforeFirst[size_t(table)] = false;
    return true;
  }
  // Compiles `text` against the tables of the context and evaluates it in
  // full (Val, ValStr). Returns 0 or the error (argument in ErrorArgument).
  int EvaluateText(std::u16string_view text, TZrvVariant& result);

  // Statistic variables of the context's store (aggregates and user
  // aggregates). UpdateStatistics feeds the current records into every
  // statistic variable whose tables meet `tables` (one without tables is
  // fed by every feed); a feed that starts while another runs does
  // nothing. Returns 0 or the error of an argument. The resets empty a variable's value: by level
  // (aggregates of exactly that level with codes 4..12), the sub-totals (ZSum, ZCount), or every
  // statistic variable whose tables meet `tables`.
  int UpdateStatistics(const std::bitset<256>& tables);
  void ResetStatistics(int level);
  void ResetSubTotals();
  void ResetStatistics(const std::bitset<256>& tables);

  // Procedure calls nest at most this deep (error 60 beyond).
  static constexpr int kMaxCallDepth = 64;

  // The language's error object: number 0 clears it; other numbers are
  // stored into the variable "Fehler" and, with the message formatted with
  // `argument`, into the "Exception" object. Evaluations that fail call it.
  void SetErrorObject(int number, std::u16string_view argument);
  void SetErrorObjectText(int number, std::u16string_view message);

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
  void ReadColumn(int table, int column, const uint8_t* record, TZrvVariant& out);
  void AssignField(int table, int column, const TZrvVariant& value);
  void Variable(TZrvVariant& out);
  void ArrayVariable(TZrvVariant& out);
  void Routine(TZrvVariant& out);
  int Arguments(int first, bool references);
  void CallMember(TZrvVariant& out);
  // Calls (ZrvSolverCalls.cpp).
  struct TCallArgument {
    TZrvVariant Value;
    int Ref = 0;                           // by reference: the variable (absolute)
    class TZrvArrayValue* Array = nullptr; // array parameters
  };
  void CallArguments(const std::vector<TEasyMemberParam>& signature, int minArgs,
                     std::vector<TCallArgument>& args);
  void InvokeMember(TEasyObject& object, int member, const TMemberAttributes& attributes,
                    TZrvVariant& out, bool assign);
  void MemberOf(const TZrvVariant& target, uint8_t kind, size_t at, TZrvVariant& out);
  void LateBound(const TZrvVariant& target, std::u16string_view name, TZrvVariant& out);
  void CallGlobal(TZrvVariant& out);
  void CallProcedure(TZrvVariant& out);
  void CallExternal(TZrvVariant& out);
  void Print(TZrvVariant& out);
  void WriteBack(const class TUserStackBuilder& stack, const std::vector<TCallArgument>& args);
  void ZeroOfType(int easyType, TZrvVariant& out);
  // Statistics (ZrvSolverStatistics.cpp).
  void GatherStatistics(const std::bitset<256>& tables, std::vector<TZrvVariable*>& out);
  void FeedStatistics(const std::vector<TZrvVariable*>& variables);
  void ResetStatistic(TZrvVariable& variable);
  void RunAggregateCode(TZrvVariable& aggregate, const std::string& code, TZrvVariant* result);
  // Runs `body` as a full evaluation of its own (state saved and restored,
  // failures caught); returns 0 or the error number.
  template <class F> int Guarded(F&& body);
  void FollowChain(size_t at, int& table, int& column);
  int32_t FindRecordById(TZrvRelation& relation, int64_t id, uint8_t* buffer);
  void LoopTables(const std::array<int, 255>& tables, int count, int index, uint8_t kind,
                  TZrvVariant& out, TZrvVariant& value, int64_t& matches, bool& any, bool& stop);
  void ReleaseOwnedAccessors() noexcept;
  void RootTables(std::string_view code, std::bitset<256>& roots, int depth);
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
  // References of the current routine call (rfReferences): per argument the
  // field (table, column) or the array; reset by every call.
  struct TArgReference {
    int Table = 0, Column = 0;
    class TZrvArrayValue* Array = nullptr;
  };
  std::array<TArgReference, 12> FArgRefs{};
  // Views the machine opened for table routines (see TableAccessor).
  // Each with the table's record before the view took over, given back
  // when the view is released.
  struct TOwnedAccessor {
    int Table;
    std::unique_ptr<TZrvAccessor> Accessor;
    const uint8_t* Record;
  };
  std::vector<TOwnedAccessor> FOwnedAccessors;
  std::unique_ptr<TZrvRoutineHost> FOwnHost;
  // Buffers of link chains (one per step) and the key of a record-id search.
  std::vector<std::vector<uint8_t>> FChainBuffers;
  std::vector<uint8_t> FKey, FFound;
  const uint8_t* FChainRecord = nullptr; // the record a link chain reached
  int FTopLevel = 0;                     // nesting of EvaluateCode/TestCondition calls
  std::bitset<256> FBeforeFirst;
  // Statistic feeds: the variables of the running feed (kept for its
  // records) and whether one runs.
  std::vector<TZrvVariable*> FFeed;
  bool FFeeding = false;
  const std::vector<TZrvVariable*>* FLinkFeed = nullptr; // of the innermost "Link" loop
  // The object a bare member item (182, 183) calls: the instance of the
  // user aggregate being reset or fed.
  std::shared_ptr<IZrvObject> FCurrentObject;
  // One instance of each global-function class, made on its first call.
  std::vector<std::pair<int, std::shared_ptr<TZrvObjectValue>>> FGlobals;
  int FCallDepth = 0;
};

} // namespace zarvo
