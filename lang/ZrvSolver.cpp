// The walk of the evaluation machine over compiled code (see ZrvSolver.h).
#include "lang/ZrvSolver.h"

#include "engine/ZrvAccessor.h"
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvTypes.h"
#include "lang/EasyObjects.h"
#include "lang/EasyParser.h"
#include "lang/UserStackBuilder.h"
#include "lang/ZrvCoderTables.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvLangErrors.h"
#include "lang/ZrvResWords.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvRoutines.h"
#include "lang/ZrvSolverInternals.h"
#include "lang/ZrvVariables.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <tuple>

namespace zarvo {

namespace {

// Values the machine may hold at once (operands, arguments, loop values).
constexpr size_t kStackSize = 512;
// The bound on FDepth. FDepth is raised by each Operand, by each NOT in Factor and by each
// evaluation of a definition variable.
constexpr int kMaxDepth = 4 * kMaxNesting;
// Marks an OR that carries no skip marker, so Condition must walk its right term to find where
// that term ends.
constexpr size_t kNoGroup = std::string_view::npos;

// Truth tables, mode 0 (rows: left true, false, unknown; columns: right).
constexpr int kNot[3] = {kTruthFalse, kTruthTrue, kTruthUnknown};
// Rows and columns are indexed by the truth value itself. For example, kAnd[false][unknown] is
// false, and unknown AND unknown stays unknown.
constexpr int kAnd[3][3] = {{kTruthTrue, kTruthFalse, kTruthUnknown},
                            {kTruthFalse, kTruthFalse, kTruthFalse},
                            {kTruthUnknown, kTruthFalse, kTruthUnknown}};
// For example, kOr[unknown][true] is true, while kOr[false][unknown] stays unknown.
constexpr int kOr[3][3] = {{kTruthTrue, kTruthTrue, kTruthTrue},
                           {kTruthTrue, kTruthFalse, kTruthUnknown},
                           {kTruthTrue, kTruthUnknown, kTruthUnknown}};

// The error a routine reports while the library does not offer it.
constexpr int kNotAvailable = 123;

// Written once, under gRegistration, before FindRoutine reads it.
TZrvRoutineEntry gRoutines[10][256] = {};
// Makes RegisterRoutines fill gRoutines exactly once, even when several threads reach FindRoutine
// at the same time.
std::once_flag gRegistration;

// Sum and Postfix look one byte ahead with this test to tell a width, precision or rounding count
// from other uses of ":", ";", "." and "_".
bool IsIntegerItem(uint8_t b) {
  return b == zcInt8 || b == zcInt16 || b == zcInt64;
}

} // namespace

// Produces the type names used in mismatch messages. Boolean reads as Integer; other kinds from
// vkFirstClass up take EasyTypeName, and the remaining kinds take the name of etUnknown.
std::u16string ValueTypeName(const TZrvVariant& v) {
  switch (v.Kind()) {
  case vkInteger:
  case vkBoolean:
    return u"Integer";
  case vkFloat:
    return u"Real";
  case vkText:
    return u"String";
  case vkTime:
    return u"Time";
  case vkDate:
    return u"Date";
  case vkTimeStamp:
    return u"DateTime";
  case vkNull:
    return u"Nothing";
  case vkObject:
    return u"OleObject";
  default:
    return Wide(EasyTypeName(v.Kind() >= vkFirstClass ? int(v.Kind()) : int(etUnknown)));
  }
}

// Entries whose group or code lies outside the table are dropped silently, so gRoutines is never
// indexed out of its bounds.
void RegisterRoutine(int group, int code, const TZrvRoutineEntry& entry) noexcept {
  if (group >= zcRoutineFirst && group <= zcRoutineLast && code >= 0 && code < 256)
    gRoutines[group - zcRoutineFirst][code] = entry;
}

void RegisterRoutines() {
  // Each routine lands at the group and code that RoutineIdentity gives for its name. A later
  // family with the same identity overwrites an earlier entry.
  std::call_once(gRegistration, [] {
    for (auto family :
         {DateRoutines(), StringRoutines(), NumberRoutines(), TableRoutines(), TextFileRoutines(),
          SearchRoutines(), MiscRoutines(), PrintRoutines(), LargeValueRoutines()})
      for (const TZrvRoutineDef& def : family) {
        int group = 0, code = 0;
        RoutineIdentity(def.Name, group, code);
        RegisterRoutine(group, code, {def.Routine, def.Flags, def.MinArgs, def.MaxArgs});
      }
  });
}

// An out-of-range identity returns an empty entry without triggering registration. Routine treats
// an entry with no Routine as not available.
TZrvRoutineEntry FindRoutine(int group, int code) noexcept {
  if (group < zcRoutineFirst || group > zcRoutineLast || code < 0 || code > 255) return {};
  RegisterRoutines();
  return gRoutines[group - zcRoutineFirst][code];
}

// --- context ---------------------------------------------------------------------------

void TZrvSolverContext::SetTable(int table, TZrvRelation* relation, const uint8_t* record,
                                 uint8_t* writable) noexcept {
  // Only table numbers 1 to 254 are stored. FHighest lets Clear and the table scans stop at the
  // highest number ever set.
  if (table <= 0 || table >= 255) return;
  FTables[table] = {relation, record, writable};
  FHighest = std::max(FHighest, table);
}

// Collation returns to the national collation rather than null, so comparisons keep working after
// a Clear.
void TZrvSolverContext::Clear() noexcept {
  for (int t = 1; t <= FHighest; ++t)
    FTables[size_t(t)] = {};
  FHighest = 0;
  DefaultTable = 0;
  ComparisonFlags = 0;
  Collation = &NationalCollation();
  BreakFlag = nullptr;
  Variables = nullptr;
  VariablesReadOnly = false;
  CaretSwap = false;
  Stored = false;
  Host = nullptr;
}

void TZrvSolverContext::SetRecord(int table, const uint8_t* record) noexcept {
  if (table > 0 && table < 255) FTables[table].Record = record;
}

void TZrvSolverContext::SetAccessor(int table, TZrvAccessor* accessor) noexcept {
  if (table > 0 && table < 255) FTables[table].Accessor = accessor;
}

// --- machine ---------------------------------------------------------------------------

TZrvCoreSolver::TZrvCoreSolver() : FStack(kStackSize) {
  for (TZrvVariant& value : FStack)
    value.KeepBuffer(true);
  // Nested loops hold references to their buffers: the list never moves.
  FLoopBuffers.reserve(size_t(kMaxNesting) + 1);
}
TZrvCoreSolver::~TZrvCoreSolver() {
  ReleaseOwnedAccessors();
}

// Uses the context's host when there is one. Otherwise the solver creates its own host on first
// use and keeps it, so routines always get a host.
TZrvRoutineHost& TZrvCoreSolver::Host() {
  if (FContext && FContext->Host) return *FContext->Host;
  if (!FOwnHost) FOwnHost = std::make_unique<TZrvRoutineHost>();
  return *FOwnHost;
}

// FArgRefs holds the references of the latest routine call that asked for them. An index out of
// range, or an entry with table 0, returns false.
bool TZrvCoreSolver::FieldArgument(int index, int& table, int& column) const noexcept {
  if (index < 0 || size_t(index) >= FArgRefs.size() || FArgRefs[size_t(index)].Table == 0)
    return false;
  table = FArgRefs[size_t(index)].Table;
  column = FArgRefs[size_t(index)].Column;
  return true;
}

TZrvArrayValue* TZrvCoreSolver::ArrayArgument(int index) const noexcept {
  if (index < 0 || size_t(index) >= FArgRefs.size()) return nullptr;
  return FArgRefs[size_t(index)].Array;
}

// Tries the context's accessor first, then one this solver made earlier for the table, then makes
// a new one. A new accessor is installed in the context, and the record pointer in use is saved
// for ReleaseOwnedAccessors.
TZrvAccessor* TZrvCoreSolver::TableAccessor(int table) {
  const TZrvSolverContext::TTable* t = FContext ? FContext->Table(table) : nullptr;
  if (!t) return nullptr;
  if (t->Accessor) return t->Accessor;
  for (const TOwnedAccessor& owned : FOwnedAccessors)
    if (owned.Table == table) return owned.Accessor.get();
  auto accessor = std::make_unique<TZrvAccessor>(*t->Relation, "ZarvoPL");
  TZrvAccessor* view = accessor.get();
  FOwnedAccessors.push_back({table, std::move(accessor), t->Record});
  FContext->SetAccessor(table, view);
  return view;
}

// After the accessor has moved, points the context's record at the accessor's buffer. The record
// becomes null when the accessor sits on no record and is not editing.
void TZrvCoreSolver::FollowAccessor(int table) {
  const TZrvSolverContext::TTable* t = FContext ? FContext->Table(table) : nullptr;
  if (!t || !t->Accessor) return;
  TZrvAccessor& accessor = *t->Accessor;
  FContext->SetRecord(table, accessor.RecordNumber() > 0 || accessor.EditState() != 0
                                 ? accessor.Record()
                                 : nullptr);
}

// Unhooks only those accessors that are still installed in the context, and restores the record
// pointer saved when each was created.
void TZrvCoreSolver::ReleaseOwnedAccessors() noexcept {
  for (const TOwnedAccessor& owned : FOwnedAccessors)
    if (FContext && FContext->Table(owned.Table) &&
        FContext->Table(owned.Table)->Accessor == owned.Accessor.get()) {
      FContext->SetAccessor(owned.Table, nullptr);
      FContext->SetRecord(owned.Table, owned.Record); // never left pointing into the view
    }
  FOwnedAccessors.clear();
  FBeforeFirst.reset();
}

void TZrvCoreSolver::SetErrorObject(int number, std::u16string_view argument) {
  SetErrorObjectText(number, argument);
}

// Does nothing without variables. The Error variable is then always set; the exception object is
// updated only if it exists as a single variable holding an exception value. Number 0 clears the
// description.
void TZrvCoreSolver::SetErrorObjectText(int number, std::u16string_view description) {
  TZrvVariables* vars = FContext ? FContext->Variables : nullptr;
  if (!vars) return;
  vars->SetSystemInteger(TZrvVariables::svError, number);
  const TZrvVariable* v = vars->Variable(TZrvVariables::kSystemBase + TZrvVariables::svException);
  const auto* single = dynamic_cast<const TZrvSingleVariable*>(v);
  if (!single) return;
  auto* value = dynamic_cast<TZrvExceptionValue*>(single->Value.ObjectValue().get());
  if (!value) return;
  value->Object.Number = int16_t(number);
  value->Object.Description.assign(number ? description : std::u16string_view());
}

bool TZrvCoreSolver::BreakRequested() const {
  return FContext && FContext->BreakFlag && FContext->BreakFlag->load(std::memory_order_relaxed);
}

int TZrvCoreSolver::ComparisonFlags() const noexcept {
  return FContext ? FContext->ComparisonFlags : 0;
}

// Failures travel as TFailure up to EvaluateCode or TestCondition, which turn them into an error
// number and restore the saved state.
void TZrvCoreSolver::Fail(int number) {
  throw TFailure{number};
}

void TZrvCoreSolver::Fail(int number, std::u16string argument) {
  FErrorArg = std::move(argument);
  throw TFailure{number};
}

void TZrvCoreSolver::Mismatch(const TZrvVariant& a, const TZrvVariant& b, const char* joiner) {
  Fail(kZrvErrTypeMismatch, ValueTypeName(a) + Wide(joiner) + ValueTypeName(b));
}

// Hands out the next slot of the fixed-size stack. The stack never grows, so a slot reference
// stays valid. Slots are given back by resetting FUsed, for example by Routine's release guard.
TZrvVariant& TZrvCoreSolver::Temp() {
  if (FUsed >= FStack.size()) Fail(kLangErrTooComplex);
  return FStack[FUsed++];
}

// Throws TFailure directly instead of calling Fail, so FErrorArg keeps whatever was stored before.
void TZrvCoreSolver::Need(size_t bytes) const {
  if (FPos + bytes > FCode.size()) throw TFailure{kLangErrIncomplete};
}

uint16_t TZrvCoreSolver::U16(size_t at) const {
  if (at + 2 > FCode.size()) throw TFailure{kLangErrIncomplete};
  return ReadUInt16(FCode, at);
}

// A length of 0 means the item is truncated or unknown to CodeItemLength.
void TZrvCoreSolver::SkipItem() {
  const size_t n = CodeItemLength(FCode, FPos);
  if (n == 0) throw TFailure{kLangErrIncomplete};
  FPos += n;
}

// --- entry points ------------------------------------------------------------------------

int TZrvCoreSolver::EvaluateCode(std::string_view code, size_t& position, TZrvVariant& result,
                                 int mode) {
  // Nested evaluations (routines, definitions) keep the outer state.
  const std::string_view savedCode = FCode;
  const size_t savedPos = FPos, savedUsed = FUsed;
  const int savedMode = FMode, savedDepth = FDepth;
  const bool savedParse = FParseOnly, savedDependent = FRecordDependent;
  const size_t savedGroup = FGroupEnd;
  FCode = code;
  FPos = position;
  FMode = mode;
  FParseOnly = false;
  FRecordDependent = false;
  // FTopLevel counts nested evaluations. Owned accessors are released only when the outermost
  // evaluation ends, so a nested call cannot pull them from under its caller.
  ++FTopLevel;
  int error = 0;
  try {
    // Statements must consume the whole code. A leftover item means an operator is missing,
    // reported as expected "or".
    Statements(result);
    if (!AtEnd()) Fail(kLangErrExpected, u"or");
  } catch (const TFailure& failure) {
    error = failure.Number;
  } catch (const EZrvEngine& engine) {
    error = engine.Code();
    FErrorArg = engine.Description();
  }
  if (--FTopLevel == 0) ReleaseOwnedAccessors();
  if (error > 0) {
    FErrorPos = FPos;
    // Probe mode forgives out-of-range and division-by-zero errors and returns 0 for them. Only
    // full mode writes the error object.
    if (mode == kModeProbe && (error == kZrvErrOutOfRange || error == kZrvErrDivisionByZero))
      error = 0;
    if (error > 0 && mode == kModeFull) SetErrorObject(error, FErrorArg);
  }
  // -1 reports a successful probe whose value depends on a record, or on work that is skipped
  // outside full mode.
  if (error == 0 && mode == kModeProbe && FRecordDependent) error = -1;
  FLastError = error > 0 ? error : 0;
  // Tells the caller where evaluation stopped, which is also the error position on failure.
  position = FPos;
  FCode = savedCode;
  FPos = savedPos;
  FUsed = savedUsed;
  FMode = savedMode;
  FDepth = savedDepth;
  FParseOnly = savedParse;
  FRecordDependent = savedDependent;
  FGroupEnd = savedGroup;
  return error;
}

int TZrvCoreSolver::Evaluate(std::string_view code, TZrvVariant& result) {
  size_t position = 0;
  return EvaluateCode(code, position, result, kModeFull);
}

// Returns a truth value (0 or more) on success, or the negated error number. Unlike EvaluateCode,
// it neither saves nor resets FRecordDependent.
int TZrvCoreSolver::TestCondition(std::string_view code, int mode) {
  const std::string_view savedCode = FCode;
  const size_t savedPos = FPos, savedUsed = FUsed;
  const int savedMode = FMode, savedDepth = FDepth;
  const bool savedParse = FParseOnly;
  const size_t savedGroup = FGroupEnd;
  FCode = code;
  FPos = 0;
  FMode = mode;
  FParseOnly = false;
  ++FTopLevel;
  int result;
  try {
    TTemp value(*this);
    bool logical = false;
    result = Condition(*value, logical);
    if (!AtEnd()) Fail(kLangErrExpected, u"or");
    FLastError = 0;
  } catch (const TFailure& failure) {
    result = -failure.Number;
  } catch (const EZrvEngine& engine) {
    FErrorArg = engine.Description();
    result = -engine.Code();
  }
  if (--FTopLevel == 0) ReleaseOwnedAccessors();
  if (result < 0) {
    FErrorPos = FPos;
    FLastError = -result;
    if (mode == kModeFull) SetErrorObject(-result, FErrorArg);
  }
  FCode = savedCode;
  FPos = savedPos;
  FUsed = savedUsed;
  FMode = savedMode;
  FDepth = savedDepth;
  FParseOnly = savedParse;
  FGroupEnd = savedGroup;
  return result;
}

// A failure counts as false in every mode. Test mode lets unknown pass, and any other mode asks
// only whether the result is unknown.
bool TZrvCoreSolver::EvaluateCondition(std::string_view code, int mode) {
  const int truth = TestCondition(code, mode);
  if (truth < 0) return false;
  switch (mode) {
  case kModeFull:
    return truth == kTruthTrue;
  case kModeTest:
    return truth != kTruthFalse;
  default:
    return truth == kTruthUnknown;
  }
}

// --- conditions ------------------------------------------------------------------------------

void TZrvCoreSolver::Statements(TZrvVariant& out) {
  // Statements are separated by ";", and out holds the value of the last one. A ";" at the very
  // end is accepted.
  for (;;) {
    bool logical = false;
    const int truth = Condition(out, logical);
    // A logical statement leaves 1 or 0, so the caller sees a plain integer and never a truth
    // code.
    if (logical && !FParseOnly) out.SetInteger(truth == kTruthTrue ? 1 : 0);
    if (Peek() != zcSemicolon) return;
    SkipItem();
    if (AtEnd()) return;
  }
}

// condition: term { OR [skip] term }
int TZrvCoreSolver::Condition(TZrvVariant& out, bool& logical) {
  int truth = Term(out, logical);
  while (Peek() == zcOr) {
    SkipItem();
    size_t skip = kNoGroup;
    if (Peek() == zcSkip) {
      // The skip marker holds a 16-bit byte count of the right term. A true left side then jumps
      // over it; for example, with skip 12 the walk resumes 12 bytes after the marker.
      skip = U16(FPos + 1);
      FPos += 3;
    }
    logical = true;
    // Type probing walks both operands: the right one must be typed too.
    if (truth == kTruthTrue && !FParseOnly && FMode != kModeProbe) {
      if (skip != kNoGroup) {
        if (FPos + skip > FCode.size()) Fail(kLangErrIncomplete);
        FPos += skip;
        continue;
      }
      // Without marker the right operand is walked but not computed.
      FParseOnly = true;
      TTemp right(*this);
      bool l = false;
      // FParseOnly is reset even when the walk throws, so the outer evaluation does not stay in
      // parse-only mode.
      try {
        Term(*right, l);
      } catch (...) {
        FParseOnly = false;
        throw;
      }
      FParseOnly = false;
      continue;
    }
    // The right term is computed into a temporary, so out keeps the left value while the two
    // truths are combined through kOr.
    TTemp right(*this);
    bool l = false;
    const int other = Term(*right, l);
    truth = kOr[truth][other];
  }
  return truth;
}

// term: factor { AND [skip] factor }. A "," without marker separates
// arguments and ends the term.
int TZrvCoreSolver::Term(TZrvVariant& out, bool& logical) {
  int truth = Factor(out, logical);
  // AND is encoded as a comma followed by a skip marker, with its 16-bit length at FPos+2, so four
  // bytes are consumed. A comma with no marker ends the term.
  while (Peek() == zcComma && FPos + 1 < FCode.size() && uint8_t(FCode[FPos + 1]) == zcSkip) {
    const size_t skip = U16(FPos + 2);
    FPos += 4;
    logical = true;
    // A false left side jumps over the right factor, mirroring OR. Probe mode still walks the
    // factor.
    if (truth == kTruthFalse && !FParseOnly && FMode != kModeProbe) {
      if (FPos + skip > FCode.size()) Fail(kLangErrIncomplete);
      FPos += skip;
      continue;
    }
    TTemp right(*this);
    bool l = false;
    const int other = Factor(*right, l);
    truth = kAnd[truth][other];
  }
  return truth;
}

int TZrvCoreSolver::Factor(TZrvVariant& out, bool& logical) {
  // NOT recurses through Factor, so "not not x" nests, and each level counts against kMaxDepth.
  if (Peek() == zcNot) {
    SkipItem();
    if (++FDepth > kMaxDepth) Fail(kLangErrTooComplex);
    bool l = false;
    const int truth = Factor(out, l);
    --FDepth;
    logical = true;
    // NOT maps unknown to unknown through kNot.
    return kNot[truth];
  }
  return Comparison(out, logical);
}

// Text is true when not empty, and Boolean is read through DateValue. NULL, empty values and all
// other kinds are false.
bool TZrvCoreSolver::IsTrue(const TZrvVariant& v) const {
  switch (v.Kind()) {
  case vkInteger:
  case vkTime:
    return v.IntegerValue() != 0;
  case vkFloat:
    return v.FloatValue() != 0;
  case vkText:
    return !v.TextValue().empty();
  case vkDate:
  case vkBoolean:
    return v.DateValue() != 0;
  case vkTimeStamp:
    return v.TimeStampValue().Date != 0 || v.TimeStampValue().Time != 0;
  default:
    return false;
  }
}

// With the context's CaretSwap on, the part after the first caret moves to the front. For example,
// "Smith^John" becomes "John^Smith"; text without a caret is unchanged.
void TZrvCoreSolver::CaretSwap(TZrvVariant& v) const {
  if (!FContext || !FContext->CaretSwap || v.Kind() != vkText) return;
  const std::u16string& text = v.TextValue();
  const size_t caret = text.find(u'^');
  if (caret == std::u16string::npos) return;
  std::u16string swapped = text.substr(caret + 1) + u'^' + text.substr(0, caret);
  v.SetText(std::move(swapped));
}

// comparison: sum [ op sum | from sum upto sum | in list ]
int TZrvCoreSolver::Comparison(TZrvVariant& out, bool& logical) {
  const size_t start = FPos;
  Sum(out);
  const uint8_t op = Peek();
  // The relational operators from zcFrom to zcSimilar form one contiguous code range; zcIn is
  // tested on its own.
  const bool isOperator = (op >= zcFrom && op <= zcSimilar) || op == zcIn;
  if (!isOperator) {
    // A bracket that forms the whole comparison reuses the truth that OperandCore stored. This
    // keeps an unknown from "(a or b)" instead of reading the stored 0 as false.
    if (FPos == FGroupEnd && start == FGroupStart) {
      logical = true;
      return FGroupTruth;
    }
    if (FParseOnly) return kTruthFalse;
    // An empty value, meaning no value at all as opposed to NULL, fails here.
    if (out.IsEmpty()) Fail(kLangErrNoValue);
    return IsTrue(out) ? kTruthTrue : kTruthFalse;
  }
  if (!FParseOnly && out.IsEmpty()) Fail(kLangErrNoValue);
  SkipItem();
  logical = true;
  int truth = kTruthFalse;
  if (op == zcIn) {
    CaretSwap(out);
    truth = InList(out);
  } else if (op == zcFrom) {
    TTemp low(*this), high(*this);
    Sum(*low);
    // "from a upto b" stores a zcLessEqual item between its two bounds. Without it the walk fails
    // with 48.
    if (Peek() != zcLessEqual) Fail(48);
    SkipItem();
    Sum(*high);
    if (!FParseOnly) {
      CaretSwap(out);
      CaretSwap(*low);
      CaretSwap(*high);
      const int a = CompareVariants(out, *low);
      if (a < 0) Fail(kZrvErrTypeMismatch);
      const int b = CompareVariants(out, *high);
      if (b < 0) Fail(kZrvErrTypeMismatch);
      // CompareVariants gives 1 for less, 2 for equal and 3 for greater, and both bounds are
      // inclusive. For example, x = 5 with "from 1 upto 5" gives a = 3 and b = 2, so the result is
      // true.
      truth = (a == 2 || a == 3) && (b == 1 || b == 2) ? kTruthTrue : kTruthFalse;
    }
  } else {
    TTemp right(*this);
    Sum(*right);
    if (!FParseOnly) {
      CaretSwap(out);
      CaretSwap(*right);
      truth = Relational(op, out, *right);
    }
  }
  // The comparison's result is stored as 1 or 0 in out, replacing the left operand.
  if (!FParseOnly) out.SetInteger(truth == kTruthTrue ? 1 : 0);
  return truth;
}

int TZrvCoreSolver::Relational(uint8_t op, TZrvVariant& left, TZrvVariant& right) {
  const int flags = ComparisonFlags();
  // Has, like and similar need two texts. With NULL on either side they are false; any other mix
  // of kinds fails as a bad token.
  if (op == zcHas || op == zcLike || op == zcSimilar) {
    if (left.Kind() == vkText && right.Kind() == vkText) {
      const std::u16string& a = left.TextValue();
      const std::u16string& b = right.TextValue();
      if (op == zcHas) return Has(a, b, flags) ? kTruthTrue : kTruthFalse;
      if (op == zcLike) return Like(a, b, flags) ? kTruthTrue : kTruthFalse;
      // Similar compares the four-character Soundex codes of both texts.
      char16_t x[4], y[4];
      Soundex(a, x);
      Soundex(b, y);
      return std::memcmp(x, y, sizeof x) == 0 ? kTruthTrue : kTruthFalse;
    }
    if (left.IsNull() || right.IsNull()) return kTruthFalse;
    Fail(kLangErrBadToken, op == zcHas ? u"has" : op == zcLike ? u"like" : u"similar");
  }
  const int c = CompareVariants(left, right);
  if (c < 0) Fail(kZrvErrTypeMismatch);
  // A result of 0 from CompareVariants makes every operator false, including "<>".
  if (c == 0) return kTruthFalse;
  bool result = false;
  switch (op) {
  case zcLess:
    result = c == 1;
    break;
  case zcLessEqual:
    result = c != 3;
    break;
  case zcEqual:
    result = c == 2;
    break;
  case zcNotEqual:
    result = c != 2;
    break;
  case zcGreaterEqual:
    result = c != 1;
    break;
  case zcGreater:
    result = c == 3;
    break;
  default:
    Fail(kLangErrBadToken, Wide(CodeItem(op) ? CodeItem(op)->Name : "?"));
  }
  return result ? kTruthTrue : kTruthFalse;
}

// "in" [list]: true as soon as one item compares equal.
int TZrvCoreSolver::InList(const TZrvVariant& left) {
  // "in Alles" checks that the value is text and then fails as not available.
  if (Peek() == zcAlles) {
    SkipItem();
    if (FParseOnly) return kTruthFalse;
    if (left.Kind() != vkText) Fail(kZrvErrTypeMismatch, ValueTypeName(left) + u"->String");
    Fail(kNotAvailable, u"full-text match of the current record is not available yet");
  }
  if (Peek() != zcValueList) Fail(kLangErrExpected, u"[");
  // The list item carries a 16-bit body length. The body is walked in its own scope, and FPos is
  // then set to the body's end, so breaking out of the loop at a match leaves FPos correct.
  const size_t length = U16(FPos + 1);
  if (FPos + 3 + length > FCode.size()) Fail(kLangErrIncomplete);
  const std::string_view body = FCode.substr(FPos + 3, length);
  const size_t end = FPos + 3 + length;
  int truth = kTruthFalse;
  {
    TCodeScope scope(FCode, FPos, body);
    TTemp item(*this);
    while (!AtEnd()) {
      Sum(*item);
      if (!FParseOnly && truth != kTruthTrue) {
        const int c = CompareVariants(left, *item);
        if (c < 0) Fail(kZrvErrTypeMismatch);
        if (c == 2) {
          truth = kTruthTrue;
          break;
        }
      }
      if (AtEnd()) break;
      if (Peek() != zcComma) Fail(kLangErrExpected, u",");
      SkipItem();
      // After a comma, a list entry may start with a three-byte skip marker, which is jumped over.
      if (Peek() == zcSkip) FPos += 3;
    }
  }
  FPos = end;
  return truth;
}

// --- values --------------------------------------------------------------------------------

// sum: product { (+|-) product } [as type] [; n]
void TZrvCoreSolver::Sum(TZrvVariant& out) {
  Product(out);
  while (Peek() == zcPlus || Peek() == zcMinus) {
    const uint8_t op = Peek();
    SkipItem();
    if (!FParseOnly && out.IsEmpty()) Fail(kLangErrNoValue);
    TTemp right(*this);
    Product(*right);
    if (FParseOnly) continue;
    const int error = Arithmetic(out, *right, op);
    if (error) {
      // Outside full mode, range and division errors are dropped by taking the right operand's
      // value, so probing continues with a value of a type that appears in the sum.
      if ((error == kZrvErrOutOfRange || error == kZrvErrDivisionByZero) && FMode != kModeFull)
        out = *right;
      else
        Fail(error);
    }
  }
  // "as type" is stored as a 16-bit type number after zcAs and converted only when computing.
  if (Peek() == zcAs) {
    const int type = U16(FPos + 1);
    FPos += 3;
    if (!FParseOnly) Convert(out, type);
  }
  // "; n" rounds only when the ";" is followed by an integer literal and the value is numeric;
  // otherwise the ";" is left to Statements. Integers are unchanged, and decimals are capped at
  // 10, so 2.345;12 rounds with 10.
  if (Peek() == zcSemicolon && FPos + 1 < FCode.size() && IsIntegerItem(uint8_t(FCode[FPos + 1])) &&
      (FParseOnly || out.Kind() == vkInteger || out.Kind() == vkFloat)) {
    SkipItem();
    TTemp n(*this);
    OperandCore(*n);
    if (!FParseOnly && out.Kind() == vkFloat) {
      const int64_t decimals = n->IntegerValue();
      out.SetFloat(RoundTo(out.FloatValue(), int(std::min<int64_t>(decimals, 10))));
    }
  }
}

// product: operand { (* | / | Div | Mod) operand }
void TZrvCoreSolver::Product(TZrvVariant& out) {
  Operand(out);
  // The four multiplicative operators share the same error handling as Sum.
  while (Peek() == zcMul || Peek() == zcDiv || Peek() == zcMod || Peek() == zcIntDiv) {
    const uint8_t op = Peek();
    SkipItem();
    if (!FParseOnly && out.IsEmpty()) Fail(kLangErrNoValue);
    TTemp right(*this);
    Operand(*right);
    if (FParseOnly) continue;
    const int error = Arithmetic(out, *right, op);
    if (error) {
      if ((error == kZrvErrOutOfRange || error == kZrvErrDivisionByZero) && FMode != kModeFull)
        out = *right;
      else
        Fail(error);
    }
  }
}

void TZrvCoreSolver::Operand(TZrvVariant& out) {
  // FDepth bounds the nesting of operands, so deeply nested or self-referring code fails as too
  // complex instead of recursing without limit.
  if (++FDepth > kMaxDepth) Fail(kLangErrTooComplex);
  OperandCore(out);
  Postfix(out);
  --FDepth;
}

// Output widths, precisions, members and the "S" suffix after an operand.
void TZrvCoreSolver::Postfix(TZrvVariant& out) {
  for (;;) {
    const uint8_t b = Peek();
    // ":", left and right markers followed by an integer are output widths and do not change the
    // value, so both items are skipped. A bare ":" is skipped too, while a bare left or right
    // marker ends the postfix.
    if (b == zcColon || b == zcLeft || b == zcRight) {
      if (FPos + 1 < FCode.size() && IsIntegerItem(uint8_t(FCode[FPos + 1]))) {
        SkipItem();
        SkipItem();
        continue;
      }
      if (b != zcColon) return;
      SkipItem();
    } else if (b == zcFlagF || b == zcSuffixS) {
      // The F flag and the S suffix do not change the value.
      SkipItem();
    } else if ((b == zcDot || b == zcUnderscore) && FPos + 1 < FCode.size() &&
               IsIntegerItem(uint8_t(FCode[FPos + 1]))) {
      // "." or "_" followed by an integer is a precision and is likewise skipped.
      SkipItem();
      SkipItem();
    } else if (b == zcDot && FPos + 1 < FCode.size() &&
               (uint8_t(FCode[FPos + 1]) == zcProperty || uint8_t(FCode[FPos + 1]) == zcMethod ||
                uint8_t(FCode[FPos + 1]) == zcLateBound)) {
      // A member access consumes the dot, and CallMember replaces out with the member's result.
      // The loop then continues, so chained members work.
      SkipItem();
      CallMember(out);
    } else {
      return;
    }
  }
}

void TZrvCoreSolver::OperandCore(TZrvVariant& out) {
  if (AtEnd()) {
    if (FParseOnly) return;
    Fail(kLangErrIncomplete); // an operator without its right operand
  }
  const uint8_t b = Peek();
  const size_t at = FPos;
  switch (b) {
  case zcOpen: {
    SkipItem();
    bool logical = false;
    int truth = Condition(out, logical);
    while (Peek() == zcSemicolon) { // statements in brackets: the last one counts
      SkipItem();
      logical = false;
      truth = Condition(out, logical);
    }
    if (Peek() != zcClose) Fail(kLangErrExpected, u")");
    SkipItem();
    if (!FParseOnly) {
      if (logical) out.SetInteger(truth == kTruthTrue ? 1 : 0);
      // Records the group's truth and its span from "(" to just after ")". Comparison reuses the
      // truth when nothing follows the bracket.
      FGroupTruth = logical ? truth : IsTrue(out) ? kTruthTrue : kTruthFalse;
    }
    FGroupStart = at;
    FGroupEnd = FPos;
    return;
  }
  case zcPlus:
  case zcMinus:
    SkipItem();
    Operand(out);
    // Unary minus leaves NULL as it is, and fails with 42 when Negate refuses the value's kind.
    if (FParseOnly || b == zcPlus || out.IsNull()) return;
    if (!out.Negate()) Fail(42, u"- & " + ValueTypeName(out));
    return;
  case zcNot: {
    SkipItem();
    bool logical = false;
    const int truth = Factor(out, logical);
    // NOT as an operand yields 1 or 0 rather than a truth code.
    if (!FParseOnly) out.SetInteger(kNot[truth] == kTruthTrue ? 1 : 0);
    return;
  }
  case zcNull:
    SkipItem();
    if (!FParseOnly) out.SetNull();
    return;
  // Literals take these lengths: Int8 one byte after the code, Int16 two, Int64, Real and Time
  // eight, Date four, and a stamp two four-byte halves. Need checks the whole item first, and
  // memcpy reads native byte order.
  case zcInt8:
    Need(2);
    FPos += 2;
    if (!FParseOnly) out.SetInteger(uint8_t(FCode[at + 1]));
    return;
  case zcInt16:
    Need(3);
    FPos += 3;
    if (!FParseOnly) out.SetInteger(U16(at + 1));
    return;
  case zcInt64:
  case zcReal:
  case zcTime: {
    Need(9);
    FPos += 9;
    if (FParseOnly) return;
    if (b == zcReal) {
      double v;
      std::memcpy(&v, FCode.data() + at + 1, 8);
      out.SetFloat(v);
    } else {
      int64_t v;
      std::memcpy(&v, FCode.data() + at + 1, 8);
      if (b == zcInt64)
        out.SetInteger(v);
      else
        out.SetTime(v);
    }
    return;
  }
  case zcDate: {
    Need(5);
    FPos += 5;
    int32_t packed;
    std::memcpy(&packed, FCode.data() + at + 1, 4);
    // A date literal is stored packed and turned into a day number here.
    if (!FParseOnly) out.SetDate(DateToDayNumber(packed));
    return;
  }
  case zcStamp: {
    Need(9);
    FPos += 9;
    TZrvTimeStamp v;
    std::memcpy(&v.Date, FCode.data() + at + 1, 4);
    std::memcpy(&v.Time, FCode.data() + at + 5, 4);
    if (!FParseOnly) out.SetTimeStamp(v);
    return;
  }
  case zcString: {
    // A string is a 16-bit unit count followed by two bytes per UTF-16 unit. For example, a count
    // of 3 makes the item 3 + 6 = 9 bytes long.
    const size_t n = U16(at + 1);
    Need(3 + 2 * n);
    FPos += 3 + 2 * n;
    if (FParseOnly) return;
    std::u16string& text = out.TextBuffer();
    text.resize(n);
    for (size_t i = 0; i < n; ++i)
      text[i] = char16_t(ReadUInt16(FCode, at + 3 + 2 * i));
    return;
  }
  case zcTable:
    Need(2);
    FPos += 2;
    // A table literal evaluates to its table number.
    if (!FParseOnly) out.SetInteger(uint8_t(FCode[at + 1]));
    return;
  case zcField:
  case zcChain:
    Field(out);
    return;
  case zcVariable:
    Variable(out);
    return;
  case zcArrayVar:
    ArrayVariable(out);
    return;
  case zcAlles:
    SkipItem();
    if (!FParseOnly) out.TextBuffer().assign(1, char16_t(211));
    return;
  case zcChoice:
    Choice(out);
    return;
  case zcNLoop:
    NLoop(out);
    return;
  case zcSel: {
    const size_t n = CodeItemLength(FCode, FPos);
    if (n == 0) Fail(kLangErrIncomplete);
    // The body follows the two-byte header and the table set. Outside full mode the value is 0,
    // and the result is marked as depending on the record.
    const std::string_view body = FCode.substr(at + 2 + kTableSetBytes, n - 2 - kTableSetBytes);
    FPos += n;
    if (FParseOnly) return;
    if (FMode != kModeFull) {
      out.SetInteger(0);
      FRecordDependent = true;
      return;
    }
    int truth;
    {
      TCodeScope scope(FCode, FPos, body);
      bool logical = false;
      truth = Condition(out, logical);
    }
    out.SetInteger(truth == kTruthTrue ? 1 : 0);
    return;
  }
  case zcLink:
  case zcExists:
  case zcCountRecs:
  case zcLinkSum:
    RecordLoop(out);
    return;
  case zcExecMacro: {
    SkipItem();
    // "(" module-name string, the rest of the arguments, ")"
    std::u16string name;
    // Only the module name is read, for the message. The arguments are skipped unevaluated, and
    // outside parse-only mode the call fails with 37, naming the module.
    if (Peek() == zcOpen && FPos + 1 < FCode.size() && uint8_t(FCode[FPos + 1]) == zcString) {
      const size_t n = U16(FPos + 2);
      for (size_t i = 0; i < n; ++i)
        name += char16_t(U16(FPos + 4 + 2 * i));
    }
    SkipArguments();
    if (!FParseOnly) Fail(37, name);
    return;
  }
  case zcNamedValue:
    CallProcedure(out);
    return;
  case zcProperty:
  case zcMethod:
  case zcLateBound: {
    // A member of the current object (the instance of a user aggregate).
    TZrvVariant target;
    // Without a current object the member is looked up on NULL.
    if (FCurrentObject)
      target.SetObject(FCurrentObject);
    else
      target.SetNull();
    MemberOf(target, b, at, out);
    return;
  }
  case zcExternal:
    CallExternal(out);
    return;
  case zcGlobal:
    CallGlobal(out);
    return;
  case zcPrint:
    Print(out);
    return;
  case zcHost: {
    Need(3);
    const int id = U16(at + 1);
    FPos += 3;
    if (FParseOnly) return;
    TZrvRoutineHost& host = Host();
    // Host values are numbered. A host without a HostValue callback reports the number as the
    // unknown identifier "@id".
    if (!host.HostValue) Fail(kLangErrUnknownIdentifier, u"@" + Wide(std::to_string(id)));
    const int error = host.HostValue(id, out);
    if (error) Fail(error);
    return;
  }
  case zcFields:
    SkipItem();
    if (FParseOnly) return;
    // Fields gives an empty value when probing and fails as not available in any other mode.
    if (FMode == kModeProbe) {
      out.Clear();
      return;
    }
    Fail(kNotAvailable, u"Fields is not available yet");
  default:
    break;
  }
  // A byte in the routine range starts a routine call. Any other byte fails, naming the code item
  // when one is known.
  if (b >= zcRoutineFirst && b <= zcRoutineLast) {
    Routine(out);
    return;
  }
  const TZrvCodeItem* item = CodeItem(b);
  Fail(kLangErrBadToken, Wide(item ? item->Name : "?"));
}

// --- fields --------------------------------------------------------------------------------

void TZrvCoreSolver::Field(TZrvVariant& out) {
  const size_t at = FPos;
  int table, column;
  // A plain field is a table byte and a 16-bit column, four bytes in all.
  if (Peek() == zcField) {
    Need(4);
    table = uint8_t(FCode[at + 1]);
    column = U16(at + 2);
    FPos += 4;
  } else {
    const size_t n = CodeItemLength(FCode, FPos);
    if (n == 0) Fail(kLangErrIncomplete);
    FPos += n;
    // An assignment through a chain is walked and its value computed, but full mode refuses to
    // store it.
    if (Peek() == zcAssign) {
      SkipItem();
      Sum(out);
      if (!FParseOnly && FMode == kModeFull)
        Fail(kNotAvailable, u"assignments over link chains are not available yet");
      return;
    }
    if (FParseOnly) return;
    FollowChain(at, table, column);
    // The record reached by the chain, possibly null, is read with the table and column of the
    // last pair.
    return ReadColumn(table, column, FChainRecord, out);
  }
  if (Peek() == zcAssign) {
    SkipItem();
    Sum(out);
    // The field is written only in full mode. In every mode out keeps the assigned value as the
    // expression's result.
    if (!FParseOnly && FMode == kModeFull) AssignField(table, column, out);
    return;
  }
  if (!FParseOnly) ReadField(table, column, out);
}

// 254 n, then n + 1 x (table, column): the first n pairs are Link columns,
// each naming a record of the next pair's table by its record id; the last
// pair is the field read from the record reached. A link that is empty or
// names no record leaves no record (the field reads as NULL).
void TZrvCoreSolver::FollowChain(size_t at, int& table, int& column) {
  const int steps = uint8_t(FCode[at + 1]);
  // Buffers are added for each step and reused by later chains. FChainRecord points into one of
  // them until the next chain is followed.
  if (steps > kMaxChainSteps) Fail(kLangErrIncomplete);
  if (FChainBuffers.size() < size_t(steps)) FChainBuffers.resize(size_t(steps));
  const uint8_t* record = nullptr;
  for (int i = 0; i <= steps; ++i) {
    const size_t pair = at + 2 + 3 * size_t(i);
    table = uint8_t(FCode[pair]);
    column = ReadUInt16(FCode, pair + 1);
    const TZrvSolverContext::TTable* t = FContext ? FContext->Table(table) : nullptr;
    if (!t) Fail(kZrvErrInvalidTableName, u"#" + Wide(std::to_string(table)));
    TZrvRelation& relation = *t->Relation;
    if (column < 1 || column > relation.ColumnCount()) Fail(kZrvErrInvalidTableName);
    if (i == 0) {
      // Only the first pair uses the context's current record. A missing record while probing
      // marks the result as record dependent.
      record = t->Record;
      if (!record && FMode == kModeProbe) FRecordDependent = true;
    }
    if (i == steps) break;
    // A link step: the record id in this column, the record in the next table.
    const TZrvColumnKind kind = relation.Column(column).Kind();
    // Link, AutoInc, Integer and LinkedRecordNumber columns are accepted as holding record ids.
    if (kind != TZrvColumnKind::Link && kind != TZrvColumnKind::AutoInc &&
        kind != TZrvColumnKind::Integer && kind != TZrvColumnKind::LinkedRecordNumber)
      Fail(kNotAvailable, u"chains over " + Wide(relation.ColumnName(column)) +
                              u" (not a Link column) are not available yet");
    int64_t id = 0;
    // A missing, NULL or non-positive id makes the next record null. The null then carries through
    // to the final field, which ReadColumn reads as NULL or as a zero value.
    const bool present = record && !relation.IsNull(record, column) &&
                         relation.GetInteger(record, column, id) && id > 0;
    const size_t next = at + 2 + 3 * size_t(i + 1);
    const TZrvSolverContext::TTable* target = FContext->Table(uint8_t(FCode[next]));
    if (!target) Fail(kZrvErrInvalidTableName, u"#" + Wide(std::to_string(uint8_t(FCode[next]))));
    std::vector<uint8_t>& buffer = FChainBuffers[size_t(i)];
    if (buffer.size() < size_t(target->Relation->RecordBufferSize()))
      buffer.resize(size_t(target->Relation->RecordBufferSize()));
    // Buffer i holds the record found in the table of pair i+1.
    record = present && FindRecordById(*target->Relation, id, buffer.data()) > 0 ? buffer.data()
                                                                                 : nullptr;
  }
  FChainRecord = record;
}

// The record of `relation` whose AutoInc column holds `id`, read into
// `buffer`: through the record-id index when there is one, else by a scan.
// Returns the record number, 0 when there is none.
int32_t TZrvCoreSolver::FindRecordById(TZrvRelation& relation, int64_t id, uint8_t* buffer) {
  // Without an AutoInc column no record can be found, and 0 is returned.
  const int idColumn = relation.AutoIncColumn();
  if (idColumn < 1) return 0;
  auto matches = [&](int32_t record) {
    int64_t value = 0;
    return relation.ReadRecord(record, buffer) >= 0 && !relation.IsNull(buffer, idColumn) &&
           relation.GetInteger(buffer, idColumn, value) && value == id;
  };
  const uint8_t slot = relation.RecordIdSlot();
  IZrvIndex* index = slot != TZrvRelation::kNoSlot ? relation.GetIndex(slot) : nullptr;
  const TZrvIndexDescription* description = index ? index->KeyDescription() : nullptr;
  // The index is used only when its first key part is the id column. The key is built from a
  // zeroed record holding only the id, and the hit is confirmed by reading the record; a miss
  // there returns 0 without a scan.
  if (description && !description->Parts.empty() && description->Parts[0].Column == idColumn) {
    std::memset(buffer, 0, size_t(relation.RecordBufferSize()));
    relation.PutInteger(buffer, idColumn, id);
    FKey.assign(description->KeyLength(), 0);
    FFound.assign(description->KeyLength(), 0);
    index->BuildKey(relation, buffer, 0, FKey.data());
    if (index->SeekKey(FKey.data(), 1, FFound.data()) == 0) {
      const int32_t record = KeyRecordNumber(FFound.data());
      if (record > 0 && matches(record)) return record;
    }
    return 0;
  }
  // Without a usable index, records are scanned in order, and a break request is checked at each
  // one.
  for (int32_t record = relation.FirstRecord(); record > 0; record = relation.NextRecord(record)) {
    if (BreakRequested()) Fail(kZrvErrCanceled);
    if (matches(record)) return record;
  }
  return 0;
}

void TZrvCoreSolver::ReadField(int table, int column, TZrvVariant& out) {
  const TZrvSolverContext::TTable* t = FContext ? FContext->Table(table) : nullptr;
  if (!t) Fail(kZrvErrInvalidTableName);
  ReadColumn(table, column, t->Record, out);
}

void TZrvCoreSolver::ReadColumn(int table, int column, const uint8_t* record, TZrvVariant& out) {
  const TZrvSolverContext::TTable* t = FContext ? FContext->Table(table) : nullptr;
  if (!t) Fail(kZrvErrInvalidTableName);
  const TZrvRelation& relation = *t->Relation;
  if (column < 1 || column > relation.ColumnCount()) Fail(kZrvErrInvalidTableName);
  const TZrvColumnDef& def = relation.Column(column);
  const TZrvColumnKind kind = def.Kind();
  bool present = record != nullptr && !relation.IsNull(record, column);
  if (!record && FMode == kModeProbe) FRecordDependent = true;
  // Strict mode reads a missing value as NULL. Outside it a missing record gives the zero value of
  // the column's kind: empty text, 0 or date 0. Blob columns are always NULL.
  if (!present && (FStrict || (record && kind == TZrvColumnKind::Blob))) {
    out.SetNull();
    return;
  }
  // Outside strict mode a missing value reads as the zero value of its type.
  switch (kind) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString: {
    std::u16string& text = out.TextBuffer();
    if (present) relation.GetWideString(record, column, text);
    return;
  }
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::WideMemo: {
    std::u16string& text = out.TextBuffer();
    if (!present) return;
    int64_t address = 0;
    // A memo column holds an address into memo storage. Wide memos are read straight into the
    // text; others are read by length into FScratch and converted from ANSI. Either read failure
    // fails with 112.
    relation.GetInteger(record, column, address);
    TZrvRelation& writable = *t->Relation;
    if (kind == TZrvColumnKind::WideMemo) {
      if (writable.ReadWideMemo(column, int32_t(address), text) < 0) Fail(112);
    } else {
      const int32_t length = writable.GetMemoLength(column, int32_t(address));
      if (length < 0 || writable.ReadMemo(column, int32_t(address), FScratch, 0, length) < 0)
        Fail(112);
      text = AnsiToWide(FScratch);
    }
    return;
  }
  case TZrvColumnKind::Relation:
  case TZrvColumnKind::Guid: {
    std::u16string& text = out.TextBuffer();
    if (present) text = relation.DisplayText(record, column);
    return;
  }
  case TZrvColumnKind::Float: {
    double v = 0;
    if (present) relation.GetFloat(record, column, v);
    out.SetFloat(v);
    return;
  }
  case TZrvColumnKind::Date: {
    int32_t packed = 0;
    if (present) relation.GetDate(record, column, packed);
    // A packed date of 0 stays 0 instead of being converted to a day number.
    out.SetDate(packed ? DateToDayNumber(packed) : 0);
    return;
  }
  case TZrvColumnKind::Time: {
    int64_t units = 0;
    if (present) relation.GetTime(record, column, units);
    out.SetTime(units);
    return;
  }
  case TZrvColumnKind::DateTime: {
    TZrvTimeStamp v{0, 0};
    if (present) relation.GetTimeStamp(record, column, v);
    out.SetTimeStamp(v);
    return;
  }
  case TZrvColumnKind::Blob:
    out.SetNull();
    return;
  // Every remaining column kind is read as an integer.
  default: {
    int64_t v = 0;
    if (present) relation.GetInteger(record, column, v);
    out.SetInteger(v);
    return;
  }
  }
}

void TZrvCoreSolver::AssignField(int table, int column, const TZrvVariant& value) {
  const TZrvSolverContext::TTable* t = FContext ? FContext->Table(table) : nullptr;
  if (!t) Fail(kZrvErrInvalidTableName);
  // A table without a writable record is refused with 34, and an empty value fails before PutValue
  // is reached.
  if (!t->Writable) Fail(34);
  TZrvRelation& relation = *t->Relation;
  if (column < 1 || column > relation.ColumnCount()) Fail(kZrvErrInvalidTableName);
  if (value.IsEmpty()) Fail(kLangErrNoValue);
  relation.PutValue(t->Writable, column, value); // raises EZrvEngine (44, 47, 43, 81)
}

// --- variables ------------------------------------------------------------------------------

void TZrvCoreSolver::Variable(TZrvVariant& out) {
  // A variable item is three bytes: the code and a 16-bit reference.
  const int ref = U16(FPos + 1);
  FPos += 3;
  TZrvVariables* vars = FContext ? FContext->Variables : nullptr;
  if (Peek() == zcAssign) {
    SkipItem();
    Sum(out);
    // The variable is written only in full mode, but out holds the computed value in every mode.
    if (FParseOnly || FMode != kModeFull) return;
    if (!vars) Fail(kLangErrVariableExpected);
    if (FContext->VariablesReadOnly || vars->IsConstant(ref)) Fail(kLangErrConstant);
    if (out.IsEmpty()) Fail(kLangErrNoValue);
    vars->WriteVariable(ref, out);
    return;
  }
  if (FParseOnly) return;
  const TZrvVariable* variable = vars ? vars->Variable(ref) : nullptr;
  if (!variable) Fail(kLangErrVariableExpected);
  // A definition holds compiled code and runs through a nested EvaluateCode in the same mode. A -1
  // from a probe there marks this result as record dependent.
  if (auto* definition = dynamic_cast<const TZrvDefVariable*>(variable)) {
    // A named expression: its code, evaluated here (a definition that
    // names itself ends at the nesting bound).
    if (++FDepth > kMaxDepth) Fail(kLangErrTooComplex);
    size_t position = 0;
    const int error = EvaluateCode(definition->Code, position, out, FMode);
    --FDepth;
    if (error > 0) Fail(error);
    if (error < 0) FRecordDependent = true;
  } else {
    out = vars->ReadVariable(ref, FMode);
  }
  // An object value followed by "." continues into member access.
  if (out.Kind() == vkObject && Peek() == zcDot) Postfix(out);
}

void TZrvCoreSolver::ArrayVariable(TZrvVariant& out) {
  // The item takes four bytes, with the reference in the two bytes after the code.
  Need(4);
  const int ref = U16(FPos + 1);
  FPos += 4;
  if (Peek() != zcOpenBracket) Fail(kLangErrExpected, u"[");
  SkipItem();
  std::vector<int32_t> indices;
  while (Peek() != zcCloseBracket) {
    if (AtEnd()) Fail(kLangErrExpected, u"]");
    TTemp index(*this);
    Sum(*index);
    if (!FParseOnly) {
      if (index->Kind() == vkFloat) {
        // A float index is rounded with nearbyint and must fit 32 bits; under the default
        // rounding, 2.5 becomes 2. Commas between indices are optional.
        const double d = std::nearbyint(index->FloatValue());
        if (!(d >= -2147483648.0 && d <= 2147483647.0)) Fail(kZrvErrOutOfRange);
        index->SetInteger(int64_t(d));
      }
      if (index->Kind() != vkInteger)
        Fail(kZrvErrTypeMismatch, ValueTypeName(*index) + u" -> Integer");
      if (index->IntegerValue() < INT32_MIN || index->IntegerValue() > INT32_MAX)
        Fail(kLangErrValueExceedsRange);
      indices.push_back(int32_t(index->IntegerValue()));
    }
    if (Peek() == zcComma) SkipItem();
  }
  SkipItem();
  TZrvVariables* vars = FContext ? FContext->Variables : nullptr;
  TZrvArrayValue* array = vars ? vars->ArrayOf(ref) : nullptr;
  if (Peek() == zcAssign) {
    SkipItem();
    Sum(out);
    if (FParseOnly || FMode != kModeFull) return;
    if (!array) Fail(kLangErrVariableExpected);
    if (FContext->VariablesReadOnly) Fail(kLangErrConstant);
    // The array is assigned only in full mode and only with writable variables.
    array->Set(indices, out); // raises 44 or 81
    return;
  }
  if (FParseOnly) return;
  if (!array) Fail(kLangErrVariableExpected);
  out = array->Get(indices);
}

// --- calls -----------------------------------------------------------------------------------

void TZrvCoreSolver::SkipArguments() {
  // Counts round and square brackets to find the matching close. When no "(" follows, nothing is
  // skipped.
  if (Peek() != zcOpen) return;
  int depth = 0;
  do {
    const uint8_t b = Peek();
    if (b == zcOpen || b == zcOpenBracket)
      ++depth;
    else if (b == zcClose || b == zcCloseBracket)
      --depth;
    SkipItem();
  } while (depth > 0 && !AtEnd());
  if (depth > 0) Fail(kLangErrExpected, u")");
}

// "(" argument { "," argument } ")" into consecutive values from FUsed.
// Returns the count; the caller gives the values back. With `references`,
// an argument that is a bare field or a bare array variable is noted in
// FArgRefs (a field is evaluated as well; an array gives Integer 0).
int TZrvCoreSolver::Arguments(int first, bool references) {
  (void)first;
  // Clears the references before any argument is evaluated, so no stale entry from an earlier call
  // remains.
  if (references) FArgRefs.fill({});
  // Calls inside the arguments note references of their own: this call's
  // are kept aside and take effect when all arguments are evaluated.
  std::array<TArgReference, std::tuple_size_v<decltype(FArgRefs)>> refs{};
  // On every exit, exceptions included, TPublish copies this call's references into FArgRefs. This
  // happens after nested calls have finished using FArgRefs.
  struct TPublish {
    TZrvCoreSolver& S;
    decltype(refs)& Refs;
    bool On;
    ~TPublish() {
      if (On) S.FArgRefs = Refs;
    }
  } publish{*this, refs, references};
  if (Peek() != zcOpen) return 0;
  SkipItem();
  int count = 0;
  if (Peek() == zcClose) {
    SkipItem();
    return 0;
  }
  // An argument ends at a comma or ")". A comma followed by a skip marker is an AND and does not
  // end it.
  auto endsArgument = [&](size_t at) {
    return at < FCode.size() && (uint8_t(FCode[at]) == zcComma || uint8_t(FCode[at]) == zcClose) &&
           !(uint8_t(FCode[at]) == zcComma && at + 1 < FCode.size() &&
             uint8_t(FCode[at + 1]) == zcSkip);
  };
  for (;;) {
    TZrvVariant& arg = Temp();
    ++count;
    bool evaluated = false;
    // Only the first refs.size() arguments can be noted as references.
    if (references && size_t(count) <= refs.size()) {
      TArgReference& ref = refs[size_t(count) - 1];
      // A bare field is noted here and still evaluated below like any other argument.
      if (Peek() == zcField && FPos + 4 <= FCode.size() && endsArgument(FPos + 4)) {
        ref.Table = uint8_t(FCode[FPos + 1]);
        ref.Column = U16(FPos + 2);
      } else if (Peek() == zcArrayVar && FPos + 4 <= FCode.size() && endsArgument(FPos + 4)) {
        TZrvVariables* vars = FContext ? FContext->Variables : nullptr;
        ref.Array = vars ? vars->ArrayOf(U16(FPos + 1)) : nullptr;
        FPos += 4;
        if (!FParseOnly) arg.SetInteger(0);
        evaluated = true;
      }
    }
    if (!evaluated) {
      bool logical = false;
      const int truth = Condition(arg, logical);
      if (logical && !FParseOnly) arg.SetInteger(truth == kTruthTrue ? 1 : 0);
    }
    if (Peek() == zcComma) {
      SkipItem();
      continue;
    }
    if (Peek() != zcClose) Fail(kLangErrExpected, u")");
    SkipItem();
    return count;
  }
}

void TZrvCoreSolver::Routine(TZrvVariant& out) {
  // A routine item is the group byte followed by the code byte.
  Need(2);
  const int group = Peek();
  const int code = uint8_t(FCode[FPos + 1]);
  FPos += 2;
  const TZrvRoutineEntry entry = FindRoutine(group, code);
  const bool brackets = Peek() == zcOpen;
  // The arguments occupy FStack from first onward. The release guard resets FUsed on every exit,
  // so the slots come back even when the routine fails.
  const size_t first = FUsed;
  struct TRelease {
    TZrvCoreSolver& S;
    size_t Mark;
    ~TRelease() { S.FUsed = Mark; }
  } release{*this, first};
  const int count = Arguments(int(first), (entry.Flags & rfReferences) != 0);
  if (FParseOnly) return;
  TZrvVariant* args = count ? &FStack[first] : nullptr;
  if (entry.Routine) {
    // Argument counts are checked only for routines that exist. Too few inside brackets reports an
    // expected ",".
    if (count < entry.MinArgs)
      Fail(brackets ? kLangErrExpected : kLangErrNotEnoughArguments, brackets ? u"," : u"");
    // A MaxArgs below 0 means there is no upper limit.
    if (entry.MaxArgs >= 0 && count > entry.MaxArgs) Fail(kLangErrExpected, u")");
  }
  // For group 203 the first argument is a table number. It must be an integer from 0 to 254, and a
  // nonzero number must be open in the context; 255 or a Real fails, and 0 passes.
  if (group == 203 && count > 0) {
    const TZrvVariant& t = args[0];
    const int64_t number = t.Kind() == vkInteger ? t.IntegerValue() : -1;
    if (number < 0 || number > 254 || (number > 0 && !(FContext && FContext->Table(int(number)))))
      Fail(kZrvErrInvalidTableName, u"#" + Wide(std::to_string(number)));
  }
  if (!entry.Routine) {
    // When probing, a routine that is not available gives an empty value and marks the result as
    // record dependent instead of failing.
    if (FMode == kModeProbe) {
      out.Clear();
      FRecordDependent = true;
      return;
    }
    std::string name = TZrvResWords::PrimaryName(group, code);
    if (name.empty()) name = std::to_string(group) + ":" + std::to_string(code);
    Fail(kNotAvailable, Wide(name) + u" is not available yet");
  }
  // A stored context refuses rfOutside routines with 34.
  if ((entry.Flags & rfOutside) && FContext && FContext->Stored) Fail(34);
  // Outside full mode these routines are never called. The result type looked up by group and code
  // decides between empty text and 0.
  if ((entry.Flags & (rfOutside | rfFullOnly)) && FMode != kModeFull) {
    // Nothing happens: 0, or the empty string for a routine with a text result.
    const int position = TZrvResWords::Index(group, code);
    const std::string_view type = position > 0 ? TZrvResWords::At(position).ResultType : "";
    if (SameText(type, "string"))
      out.TextBuffer().clear();
    else
      out.SetInteger(0);
    FRecordDependent = true;
    return;
  }
  // With rfNullIn, any NULL argument makes the result NULL without calling the routine.
  if (entry.Flags & rfNullIn)
    for (int i = 0; i < count; ++i)
      if (args[i].IsNull()) {
        out.SetNull();
        return;
      }
  // Clears FErrorArg, so a failing routine reports only the argument it sets itself.
  FErrorArg.clear();
  const int error = entry.Routine(*this, args, count, out);
  if (error) Fail(error);
}

// "." and a member of the object value `out`: 182 property, 183 method (a
// member number), 184 a name bound late; the arguments follow.
void TZrvCoreSolver::CallMember(TZrvVariant& out) {
  const uint8_t kind = Peek();
  const size_t at = FPos;
  // In parse-only mode the member is walked with an empty target.
  if (FParseOnly) {
    TZrvVariant none;
    MemberOf(none, kind, at, out);
    return;
  }
  // The target is a copy of out, because MemberOf writes its result into out.
  TTemp target(*this);
  *target = out;
  MemberOf(*target, kind, at, out);
}

int TZrvCoreSolver::EvaluateText(std::u16string_view text, TZrvVariant& result) {
  // The tables of the context as the compiler sees them.
  class TContextTables final : public IZrvCoderTables {
  public:
    // Shows the compiler the context's open tables by number. Table names lose their directory and
    // any ".dat" ending.
    explicit TContextTables(const TZrvSolverContext* context) : FContext(context) {}
    bool IsOpen(int table) const override { return FContext && FContext->Table(table); }
    std::string TableName(int table) const override {
      return IsOpen(table) ? Name(*FContext->Table(table)->Relation) : std::string();
    }
    int TableLevel(int table) const override {
      return IsOpen(table) ? FContext->Table(table)->Relation->GetLevel() : 5;
    }
    int FindTable(std::string_view name) const override {
      for (int t = 1; FContext && t <= FContext->Highest(); ++t)
        if (IsOpen(t) && SameText(TableName(t), name)) return t;
      return 0;
    }
    int ColumnCount(int table) const override {
      return IsOpen(table) ? FContext->Table(table)->Relation->ColumnCount() : 0;
    }
    const TZrvColumnDef& Column(int table, int column) const override {
      return FContext->Table(table)->Relation->Column(column);
    }
    int FindColumn(int table, std::string_view name) const override {
      return IsOpen(table) ? FContext->Table(table)->Relation->FindColumnByName(name) : 0;
    }
    // For example, "data/Orders.DAT" becomes "Orders". A name of four characters or fewer is kept
    // whole.
    static std::string Name(const TZrvRelation& relation) {
      std::string name = relation.GetTableName();
      const size_t slash = name.find_last_of('/');
      if (slash != std::string::npos) name.erase(0, slash + 1);
      if (name.size() > 4 && SameText(std::string_view(name).substr(name.size() - 4), ".dat"))
        name.resize(name.size() - 4);
      return name;
    }

  private:
    const TZrvSolverContext* FContext;
  };
  TContextTables tables(FContext);
  TZrvVariables scratch;
  // Without context variables the code is compiled against an empty scratch set.
  TZrvVariables& variables = FContext && FContext->Variables ? *FContext->Variables : scratch;
  TZrvCoreCoder coder(0, tables, variables);
  TZrvTableSet allowed;
  // Only tables that are open in the context may be used by the compiled code.
  for (int t = 1; FContext && t <= FContext->Highest(); ++t)
    if (FContext->Table(t)) allowed.set(size_t(t));
  coder.SetAllowedTables(allowed);
  const int defaultTable = FContext ? FContext->DefaultTable : 0;
  coder.SetDefaultTable(defaultTable);
  std::string code;
  size_t position = 0;
  TZrvTableSet used = allowed;
  // A compile error returns the coder's number, or the syntax error when that number is 0.
  // Compiled code then runs in full mode.
  if (coder.CompileCalculation(0, defaultTable, position, text, used, code) < 0) {
    FErrorArg = coder.LastError().Argument;
    return coder.LastError().Number ? coder.LastError().Number : kLangErrSyntax;
  }
  size_t at = 0;
  return EvaluateCode(code, at, result, kModeFull);
}

// 213, selector string item (offsets), body, 0
void TZrvCoreSolver::Choice(TZrvVariant& out) {
  // Layout: the code, a 16-bit entry count at +2, that many 16-bit body offsets, the body, and a
  // closing 0 byte. Alternative k, counted from 0, starts at offset k.
  const size_t at = FPos;
  const size_t n = CodeItemLength(FCode, FPos);
  if (n == 0) Fail(kLangErrIncomplete);
  FPos += n;
  if (FParseOnly) return;
  const size_t count = ReadUInt16(FCode, at + 2);
  const size_t bodyStart = at + 4 + 2 * count;
  const std::string_view body = FCode.substr(bodyStart, at + n - 1 - bodyStart);
  // A choice with fewer than two entries fails.
  if (count < 2) Fail(kLangErrNotEnoughArguments);
  const std::string_view code = FCode;
  auto offset = [&, code](size_t i) -> size_t {
    const size_t o = ReadUInt16(code, at + 4 + 2 * i);
    if (o > body.size()) Fail(kLangErrIncomplete);
    return o;
  };
  const size_t alternatives = count - 1;
  TCodeScope scope(FCode, FPos, body);
  auto evaluate = [&](size_t k, TZrvVariant& value) {
    FPos = offset(k);
    bool logical = false;
    const int truth = Condition(value, logical);
    if (logical) value.SetInteger(truth == kTruthTrue ? 1 : 0);
  };
  if (FMode != kModeProbe) {
    TTemp selector(*this);
    Sum(*selector);
    int64_t k = 0;
    if (selector->Kind() == vkInteger)
      k = selector->IntegerValue();
    else if (selector->Kind() == vkFloat && std::isfinite(selector->FloatValue()))
      k = int64_t(std::llround(std::clamp(selector->FloatValue(), -1e15, 1e15)));
    else if (!selector->IsNull())
      Fail(kZrvErrTypeMismatch, ValueTypeName(*selector) + u" -> Integer");
    // An out-of-range or NULL selector picks the last alternative; with 3 alternatives, 0 or 5
    // picks the third. A Real is clamped and rounded half away from zero, so 2.5 selects the
    // third.
    if (k < 1 || uint64_t(k) > alternatives) k = int64_t(alternatives);
    evaluate(size_t(k - 1), out);
    return;
  }
  // Type probing: every alternative, the result takes the first type that
  // the others can be stored into.
  out.Clear();
  TTemp value(*this);
  for (size_t k = 0; k < alternatives; ++k) {
    evaluate(k, *value);
    if (value->IsNull() || value->IsEmpty()) continue;
    if (out.IsEmpty() || out.IsNull()) {
      out = *value;
      continue;
    }
    // Integer and Real mix into Real, while other differing kinds fail as a mismatch. For example,
    // alternatives 1, 2.5 and 3 give 2.5.
    const bool numeric = (out.Kind() == vkInteger || out.Kind() == vkFloat) &&
                         (value->Kind() == vkInteger || value->Kind() == vkFloat);
    if (!numeric && out.Kind() != value->Kind()) Mismatch(out, *value, " -> ");
    if (numeric && value->Kind() == vkFloat) out = *value;
  }
}

// 215, 250, length, body, 0: NLoop(variable, upper bound, expressions…)
void TZrvCoreSolver::NLoop(TZrvVariant& out) {
  const size_t at = FPos;
  const size_t n = CodeItemLength(FCode, FPos);
  if (n == 0) Fail(kLangErrIncomplete);
  FPos += n;
  if (FParseOnly) return;
  // The body leaves out the three header bytes and the closing 0.
  const std::string_view body = FCode.substr(at + 3, n - 4);
  TCodeScope scope(FCode, FPos, body);
  if (Peek() != zcVariable) Fail(kLangErrVariableExpected);
  // Inside the body scope, offset 0 is the variable item, so its reference sits at 1 and the ","
  // at 3.
  const int ref = U16(1);
  FPos = 3;
  if (Peek() != zcComma) Fail(kLangErrExpected, u",");
  SkipItem();
  TTemp upper(*this);
  Sum(*upper);
  if (upper->Kind() != vkInteger) Fail(kZrvErrTypeMismatch, ValueTypeName(*upper) + u" -> Integer");
  const size_t expressions = FPos;
  TZrvVariables* vars = FContext ? FContext->Variables : nullptr;
  if (!vars || !vars->Variable(ref)) Fail(kLangErrVariableExpected);
  if (FMode == kModeFull) {
    if (FContext->VariablesReadOnly || vars->IsConstant(ref)) Fail(kLangErrConstant);
    TTemp value(*this);
    TTemp counter(*this);
    // The variable runs from 0 to upper inclusive; upper 2 runs the expressions three times, with
    // 0, 1 and 2. A negative upper runs none. Their values are discarded, and the result is upper
    // in every mode.
    for (int64_t i = 0; i <= upper->IntegerValue(); ++i) {
      if (BreakRequested()) Fail(kZrvErrCanceled);
      counter->SetInteger(i);
      vars->WriteVariable(ref, *counter);
      FPos = expressions;
      while (Peek() == zcComma) {
        SkipItem();
        bool logical = false;
        Condition(*value, logical);
      }
    }
  }
  out = *upper;
}

// 217 Link, 218 Exists, 219 CountRecs, 222 LinkSum: 32-byte table set,
// length, body. One table (or none: the context's default table) is walked
// from its first record. Several tables are walked as nested loops over
// every combination of their records, the context's default table staying
// on its current record when the body uses it; the body's condition decides
// which combinations count (it states the join).
void TZrvCoreSolver::RecordLoop(TZrvVariant& out) {
  const size_t at = FPos;
  const uint8_t kind = Peek();
  const size_t n = CodeItemLength(FCode, FPos);
  if (n == 0) Fail(kLangErrIncomplete);
  FPos += n;
  if (FParseOnly) return;
  if (FMode != kModeFull) {
    out.SetInteger(0);
    FRecordDependent = true;
    return;
  }
  std::array<int, 255> tables{};
  int count = 0;
  bool usesDefault = false;
  const int defaultTable = FContext ? FContext->DefaultTable : 0;
  // Tables reached over link chains are not walked: only those whose
  // fields the body names, or where its chains start.
  std::bitset<256> roots;
  // Chains are found through RootTables, so only tables named directly or starting a chain are
  // walked.
  RootTables(FCode.substr(at + 2 + kTableSetBytes, n - 2 - kTableSetBytes), roots, 0);
  for (int t = 1; t < 255; ++t)
    if ((uint8_t(FCode[at + 1 + size_t(t) / 8]) & (1u << (t % 8))) && roots[size_t(t)]) {
      if (!FContext || !FContext->Table(t))
        Fail(kZrvErrInvalidTableName, u"#" + Wide(std::to_string(t)));
      tables[size_t(count++)] = t;
      usesDefault = usesDefault || t == defaultTable;
    }
  if (count == 0) {
    if (!FContext || !FContext->Table(defaultTable)) Fail(kZrvErrInvalidTableName);
    tables[0] = defaultTable;
    count = 1;
  } else if (count > 1 && usesDefault && FContext->Table(defaultTable)->Record) {
    // The default table keeps its current record.
    std::remove(tables.begin(), tables.begin() + count, defaultTable);
    // std::remove moves the remaining tables forward, and the count drops by the one removed.
    --count;
  }
  // Each walked table takes one level of FLoopDepth, and the levels are limited to kMaxNesting
  // across nested loops.
  if (FLoopDepth + count > kMaxNesting) Fail(kLangErrTooComplex);
  const std::string_view body = FCode.substr(at + 2 + kTableSetBytes, n - 2 - kTableSetBytes);
  // "Link" resets the statistic variables of its tables and feeds them
  // every record that matches.
  std::vector<TZrvVariable*> feed;
  const std::vector<TZrvVariable*>* savedFeed = FLinkFeed;
  struct TFeedRestore {
    const std::vector<TZrvVariable*>*& Slot;
    const std::vector<TZrvVariable*>* Saved;
    ~TFeedRestore() { Slot = Saved; }
  } feedRestore{FLinkFeed, savedFeed};
  // Link gathers the statistic variables of every table in the set plus the walked ones, resets
  // them and publishes the list in FLinkFeed. TFeedRestore puts the outer list back on any exit.
  if (kind == zcLink) {
    std::bitset<256> set;
    for (int t = 1; t < 255; ++t)
      if (uint8_t(FCode[at + 1 + size_t(t) / 8]) & (1u << (t % 8))) set.set(size_t(t));
    for (int i = 0; i < count; ++i)
      set.set(size_t(tables[size_t(i)]));
    GatherStatistics(set, feed);
    for (TZrvVariable* v : feed)
      ResetStatistic(*v);
    FLinkFeed = &feed;
  }
  TTemp value(*this);
  int64_t matches = 0;
  bool any = false, stop = false;
  out.SetInteger(0);
  {
    TCodeScope scope(FCode, FPos, body);
    LoopTables(tables, count, 0, kind, out, *value, matches, any, stop);
  }
  // CountRecs gives the number of matches and LinkSum the sum gathered in out. Exists and Link
  // give 1 or 0.
  if (kind == zcCountRecs)
    out.SetInteger(matches);
  else if (kind != zcLinkSum)
    out.SetInteger(any ? 1 : 0);
}

// The tables whose fields `code` names directly or where its link chains
// start, bodies of special forms included.
void TZrvCoreSolver::RootTables(std::string_view code, std::bitset<256>& roots, int depth) {
  // Recurses into the bodies of loops, length bodies, lists, NLoop and choices. For a chain, the
  // first table is at pos+2, after the step count.
  if (depth > kMaxNesting) Fail(kLangErrTooComplex);
  for (size_t pos = 0; pos < code.size();) {
    const size_t n = CodeItemLength(code, pos);
    if (n == 0) Fail(kLangErrIncomplete);
    const uint8_t b = uint8_t(code[pos]);
    const TZrvCodeItem* item = CodeItem(b);
    if (b == zcField)
      roots.set(uint8_t(code[pos + 1]));
    else if (b == zcChain)
      roots.set(uint8_t(code[pos + 2]));
    else if (item && (item->Operands == TZrvOperands::Loop))
      RootTables(code.substr(pos + 2 + kTableSetBytes, n - 2 - kTableSetBytes), roots, depth + 1);
    else if (item && item->Operands == TZrvOperands::LengthBody)
      RootTables(code.substr(pos + 2, n - 2), roots, depth + 1);
    else if (item && item->Operands == TZrvOperands::List)
      RootTables(code.substr(pos + 3, n - 3), roots, depth + 1);
    else if (item && item->Operands == TZrvOperands::NLoop)
      RootTables(code.substr(pos + 3, n - 4), roots, depth + 1);
    else if (item && item->Operands == TZrvOperands::Choice) {
      const size_t strings = ReadUInt16(code, pos + 2);
      const size_t body = 4 + 2 * strings;
      if (body < n) RootTables(code.substr(pos + body, n - body - 1), roots, depth + 1);
    }
    pos += n;
  }
}

void TZrvCoreSolver::LoopTables(const std::array<int, 255>& tables, int count, int index,
                                uint8_t kind, TZrvVariant& out, TZrvVariant& value,
                                int64_t& matches, bool& any, bool& stop) {
  // Once every table has a record, the body runs from its start. LinkSum adds each non-NULL value
  // into out; the other forms count a match when the body is true. Exists sets stop, which ends
  // every loop level.
  if (index == count) {
    FPos = 0;
    if (kind == zcLinkSum) {
      Sum(value);
      if (!value.IsNull()) {
        const int error = Arithmetic(out, value, zcPlus);
        if (error) Fail(error);
      }
      return;
    }
    bool logical = false;
    if (Condition(value, logical) != kTruthTrue) return;
    any = true;
    ++matches;
    stop = kind == zcExists;
    if (kind == zcLink && FLinkFeed) FeedStatistics(*FLinkFeed);
    return;
  }
  const int table = tables[size_t(index)];
  TZrvRelation& relation = *FContext->Table(table)->Relation;
  if (FLoopBuffers.size() <= size_t(FLoopDepth)) FLoopBuffers.resize(size_t(FLoopDepth) + 1);
  // Each depth has its own buffer, so outer levels keep their records while inner levels read.
  std::vector<uint8_t>& buffer = FLoopBuffers[size_t(FLoopDepth)];
  if (buffer.size() < size_t(relation.RecordBufferSize()))
    buffer.resize(size_t(relation.RecordBufferSize()));
  struct TRestore {
    TZrvCoreSolver& S;
    int Table;
    const uint8_t* Record;
    ~TRestore() {
      S.FContext->SetRecord(Table, Record);
      --S.FLoopDepth;
    }
  } restore{*this, table, FContext->Table(table)->Record};
  ++FLoopDepth;
  for (int32_t record = relation.FirstRecord(); record > 0 && !stop;
       record = relation.NextRecord(record)) {
    if (BreakRequested()) Fail(kZrvErrCanceled);
    const int16_t status = relation.ReadRecord(record, buffer.data());
    // A record that is not found ends the walk. Any other negative status fails with its number.
    if (status == -kZrvErrRecordNotFound) break;
    if (status < 0) Fail(-status);
    FContext->SetRecord(table, buffer.data());
    LoopTables(tables, count, index + 1, kind, out, value, matches, any, stop);
  }
}

// --- conversion ("as") ---------------------------------------------------------------------------

void TZrvCoreSolver::Convert(TZrvVariant& v, int type) {
  // NULL passes through every conversion unchanged.
  if (v.IsNull()) return;
  switch (type) {
  case etInteger:
    if (v.Kind() == vkInteger) return;
    if (v.Kind() == vkFloat) {
      // Truncates toward zero, so -2.7 becomes -2. A value outside the int64 range, or NaN, fails
      // as out of range.
      const double d = std::trunc(v.FloatValue());
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) Fail(kZrvErrOutOfRange);
      v.SetInteger(int64_t(d));
      return;
    }
    if (v.Kind() == vkDate) {
      // A date converts to its day number.
      v.SetInteger(v.DateValue());
      return;
    }
    break;
  case etReal:
    if (v.Kind() == vkFloat) return;
    if (v.Kind() == vkInteger) {
      v.SetFloat(double(v.IntegerValue()));
      return;
    }
    if (v.Kind() == vkDate) {
      v.SetFloat(double(v.DateValue()));
      return;
    }
    if (v.Kind() == vkTimeStamp) {
      v.SetFloat(TimeStampToReal(v.TimeStampValue()));
      return;
    }
    break;
  case etString:
    // Conversion to text succeeds for every kind through AsText.
    if (v.Kind() != vkText) v.SetText(v.AsText());
    return;
  case etDate:
    if (v.Kind() == vkDate) return;
    // An integer from 0 to INT32_MAX becomes a date as a day number. A timestamp keeps only its
    // date part.
    if (v.Kind() == vkInteger && v.IntegerValue() >= 0 && v.IntegerValue() <= INT32_MAX) {
      v.SetDate(int32_t(v.IntegerValue()));
      return;
    }
    if (v.Kind() == vkTimeStamp) {
      v.SetDate(DateToDayNumber(v.TimeStampValue().Date));
      return;
    }
    break;
  case etDateTime:
    if (v.Kind() == vkTimeStamp) return;
    if (v.Kind() == vkDate || v.Kind() == vkTime) {
      v.SetTimeStamp(v.AsTimeStamp());
      return;
    }
    if (v.Kind() == vkFloat || v.Kind() == vkInteger) {
      const double d = v.AsFloat();
      // Numbers from 0 up to but excluding 3.7e6 become timestamps; any other number fails as out
      // of range.
      if (!(d >= 0 && d < 3.7e6)) Fail(kZrvErrOutOfRange);
      v.SetTimeStamp(RealToTimeStamp(d));
      return;
    }
    break;
  case etTime:
    // Only a Time value converts to Time.
    if (v.Kind() == vkTime) return;
    break;
  default:
    break;
  }
  // Every combination not handled above fails as a mismatch that names both types.
  Fail(kZrvErrTypeMismatch, ValueTypeName(v) + u" -> " + Wide(EasyTypeName(type)));
}

} // namespace zarvo
