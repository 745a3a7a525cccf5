// TZrvCoreCoder: the compiler of the native language. It turns calculations,
// conditions, index specifications and variable declarations into the code
// of lang/ZrvCoder.h, resolving names against the open tables of its session
// (IZrvCoderTables), the session's variable store and the class registry.
//
// Translation reads the source character by character; for each position
// one rule applies (blanks; ":="; output widths; ".."; D'..' and T'..'
// literals; punctuation; strings; operators; "?" and "??"; "(" and "[" with a
// balance check; "{name}"; "@name"; "$name"; ".member"; number, date and time
// literals; "^X"; names; anything else is error 45). A plain name is offered
// to candidates in a fixed order, the first that accepts it emits its code:
//   normal: constant words, "as" type, member of the current value, external
//           procedure, global function, built-in routine or operator word,
//           special form, value of the enumeration column last referenced,
//           variable, named value, user aggregate, field, table, value of
//           any enumeration column; otherwise error 50
//   strict: constant words, "as", member, enumeration value (last column),
//           variable, named value, user aggregate, enumeration value (any),
//           external procedure, global function, built-in routine, special
//           form, table, field; otherwise error 50
// Argument lists of members and global functions go through the sub-parser,
// a recursive-descent parser with the precedence condition < term < factor
// < comparison < sum < product < signed < primary.
//
// Special forms compile their bracketed argument text as a unit of its own:
// aggregates become statistic variables of the store, "Sel", "Link",
// "Exists", "CountRecs" and "LinkSum" carry the set of tables their body uses
// and its length, "Print", "Fields", "NLoop", "Choice" and "ExecMacro" their
// bodies as the code table says. Types the compiler needs (aggregate
// arguments, declarations, calculated index parts) come from a type probe of
// the code that has no side effects.
//
// Errors: compilation stops at the first error; the public operations return
// the negated error number and LastError() tells the number, the argument
// and where in the source it happened (also passed to the error callback).
//
// Thread-safety: one compiler per session, used by one thread; it is
// re-entrant for the nested compilations of special forms.
#pragma once

#include "lang/ZrvCoder.h"
#include "lang/ZrvVariables.h"
#include "util/ZrvColumnKind.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvo {

// The expression type (et...) of a value of a column of `kind`.
int ZrvEasyTypeOfColumn(TZrvColumnKind kind);

class TZrvCoreCoder : public TZrvCoder {
public:
  using THostResolve = std::function<int(std::u16string_view name)>;
  using THostName = std::function<std::u16string(int id)>;
  using TModuleExists = std::function<bool(std::u16string_view name)>;
  using TModuleDone = std::function<void(std::u16string_view name)>;
  using TExternalProc = std::function<int(std::string_view name)>;
  using TErrorCallback = std::function<void(const TZrvCompileError&, std::u16string_view source)>;

  // `tables` and `variables` are borrowed and must outlive the compiler.
  TZrvCoreCoder(int sessionId, const IZrvCoderTables& tables, TZrvVariables& variables);
  ~TZrvCoreCoder() override;

  // Settings.
  void SetStrict(bool strict) noexcept { FStrict = strict; }
  bool Strict() const noexcept { return FStrict; }
  void SetEnumAsValue(bool value) noexcept { FEnumAsValue = value; }
  void SetCheckDefVariables(bool value) noexcept { FCheckDefVariables = value; }
  void SetModuleId(int id) noexcept { FModuleId = id; }
  // The default table of declarations (CompileCalculation takes its own).
  void SetDefaultTable(int table) noexcept { FDefaultTable = table; }
  // The tables searched for unqualified field names besides the default.
  void SetAllowedTables(const TZrvTableSet& tables) noexcept { FAllowed = tables; }
  void SetHostResolve(THostResolve callback) { FHostResolve = std::move(callback); }
  // The name of host id `id` (for the text form), empty when unknown.
  void SetHostName(THostName callback) { FHostName = std::move(callback); }
  void SetModuleCallbacks(TModuleExists exists, TModuleDone done) {
    FModuleExists = std::move(exists);
    FModuleDone = std::move(done);
  }
  void SetExternalProcs(TExternalProc find) { FExternalProc = std::move(find); }
  // The session's external call list: names, argument lists and result
  // types of external procedures (borrowed; replaces SetExternalProcs).
  void SetExternalCalls(const class TExternalCalls* calls) noexcept { FExternalCalls = calls; }
  const class TExternalCalls* ExternalCalls() const noexcept { return FExternalCalls; }

  // Declares procedure `header` ("Name(a: Integer; VAR s: String): Real",
  // parameters in the declaration syntax of lang/EasyParser.h, the result
  // type optional) with `body`, an expression compiled in the procedure's
  // frame (its parameters hide variables of the same names; the procedure
  // may call itself). Returns the procedure number, or 0 with `error` set:
  // 50 (unknown type name), 56 or 102 (syntax), 164 (a type parameters
  // cannot have), or the body's compile error.
  int DeclareProcedure(std::u16string_view header, std::u16string_view body, int& error);
  void SetErrorCallback(TErrorCallback callback) { FErrorCallback = std::move(callback); }

  const TZrvCompileError& LastError() const noexcept { return FLastError; }
  const TZrvVariables& Variables() const noexcept { return FVariables; }
  const IZrvCoderTables& Tables() const noexcept { return FTables; }

  // Compiles `source` from `position` (0-based; out: where it stopped) for
  // `defaultTable` (0: none). `usedTables` is in: the allowed tables, out:
  // the tables the code references. Returns 0 or the negated error.
  int CompileCalculation(int expectedType, int defaultTable, size_t& position,
                         std::u16string_view source, TZrvTableSet& usedTables,
                         std::string& code) override;
  // The same from position 0 with the compiler's allowed tables.
  int CompileCondition(int defaultTable, std::u16string_view source, TZrvTableSet& usedTables,
                       std::string& code) override;
  bool SameCondition(int table, std::u16string_view a, std::u16string_view b) override;

  // "name = expression": compiles, probes the type and creates (or replaces)
  // the definition variable; returns its reference, or 0 with `error` set.
  int DeclareVariable(std::u16string_view text, int& error) override;
  // Splits and compiles a declaration; returns 0 or the negated error.
  int ParseVariableDecl(std::u16string_view text, std::string& name, std::string& code,
                        int& type) override;

  // Index specifications: "+Name:20,-Date" or "(expression)" for `table`.
  // Return 0 or the negated error.
  int CompileIndexSpec(int table, std::u16string_view spec,
                       std::vector<TZrvKeyPart>& parts) override;
  int CompileIndexDef(int table, std::u16string_view spec,
                      std::vector<TZrvKeyPart>& parts) override;
  int CompileIndexDefShort(int table, std::u16string_view spec,
                           std::vector<TZrvKeyPart>& parts) override;

  // Readable text of `code`; with `textPosition` the length of the text
  // produced before code position `codePosition`.
  std::u16string CodeToText(std::string_view code, size_t codePosition = 0,
                            size_t* textPosition = nullptr) override;

  void ReportCompileError(int number, std::u16string argument, size_t position,
                          std::u16string_view source) override;
  void ReportRuntimeError(int number, std::u16string argument, std::string_view code,
                          size_t codePosition) override;
  int FindExternalProc(std::string_view name) override;

  // Sub-parser entries: parse from SubPosition() of the text given to
  // SetSubSource, append the code to the sub-parser output and advance the
  // position. Failures raise EZrvEngine with the error number.
  void SetSubSource(std::u16string_view source, size_t position);
  size_t SubPosition() const noexcept { return FPosition; }
  std::string TakeSubCode() { return std::exchange(FSubOutput, {}); }
  void ParseCondition() override;
  void ParseSum() override;
  void ParseVariable() override;

  int ResultType() const override { return FValueType; }

  // The easy type of the value of `code` by a probe without side effects
  // (254 when it cannot be told); raises EZrvEngine 44 for operand types
  // that do not combine. With `firstOfList` the code is an argument list
  // and its first element is typed.
  int ProbeType(std::string_view code, bool firstOfList = false);

private:
  struct TUnit;
  struct TFailure;
  class TSubParser;
  friend class TSubParser;

  [[noreturn]] void Fail(int number, std::u16string argument, size_t position);
  int Guard(const std::function<void()>& body, size_t fallbackPosition);
  void SubEntry(const std::function<void()>& body);

  // The main loop over [from, to); `separators`: a top-level "," separates
  // arguments rather than joining conditions.
  std::string Translate(size_t from, size_t to, bool separators);
  void TranslateLoop(TUnit& unit);
  void TranslateName(TUnit& unit, size_t start, std::u16string name);
  bool TryCandidate(int candidate, TUnit& unit, size_t start, const std::u16string& name);
  void Literal(TUnit& unit, size_t& pos);
  void OutputWidth(TUnit& unit, size_t& pos, uint8_t code);
  size_t MatchClose(size_t open, size_t to, char16_t close);
  void SpecialForm(TUnit& unit, int group, int code, const std::u16string& name, size_t& pos);
  void MemberAfterDot(TUnit& unit, size_t& pos);
  void MemberArguments(TUnit& unit, size_t& pos);

  // Name resolution parts.
  bool ResolveField(TUnit& unit, const std::u16string& name, size_t start);
  bool ResolveTable(TUnit& unit, const std::u16string& name);
  bool ResolveVariable(TUnit& unit, const std::u16string& name);
  bool ResolveEnumValue(TUnit& unit, const std::u16string& name, bool anyTable);
  bool IsAllowed(int table) const;

  // Emission.
  void Emit(TUnit& unit, std::string_view bytes, int valueType);
  void EmitOperator(TUnit& unit, uint8_t code);
  void EmitString(TUnit& unit, std::u16string_view text, size_t position);

  std::string InsertSkipMarkers(const std::string& code, bool separators, size_t position);

  int ColumnEasyType(int table, int column) const;
  int RoutineResultType(int group, int code) const;

  const IZrvCoderTables& FTables;
  TZrvVariables& FVariables;
  int FSessionId;
  bool FStrict = false;
  bool FEnumAsValue = true;
  bool FCheckDefVariables = true;
  int FModuleId = 0;
  TZrvTableSet FAllowed;
  TZrvTableSet FUsed;
  int FDefaultTable = 0;
  int FEnumTable = 0;
  int FEnumColumn = 0;
  int FValueType = 0;
  int FDepth = 0;
  bool FInSubParser = false; // a "." after a plain column is error 144 there, else 25
  std::u16string_view FSource;
  size_t FPosition = 0;
  std::string FSubOutput; // the output of the sub-parser entries
  THostResolve FHostResolve;
  THostName FHostName;
  TModuleExists FModuleExists;
  TModuleDone FModuleDone;
  TExternalProc FExternalProc;
  const class TExternalCalls* FExternalCalls = nullptr;
  TErrorCallback FErrorCallback;
  TZrvCompileError FLastError;
};

} // namespace zarvo
