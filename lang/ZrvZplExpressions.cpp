// Conditions and calculations of the native language for the engine.
#include "lang/ZrvZplExpressions.h"

#include "engine/ZrvColumnDef.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvRelationServices.h"
#include "engine/ZrvTypes.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvSolver.h"
#include "lang/ZrvVariables.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

namespace zarvo {

namespace {

// Each thread keeps the source position of its own last failure; the constructor below sets it
// when compiling or probing fails, RuntimeError when an evaluation fails, and LastCompilePosition
// reads it.
thread_local size_t tLastCompilePosition = 0;

} // namespace

// Each slot lives on the heap through unique_ptr, so the context pointer handed to its solver
// stays valid when tSlots grows.
struct TZrvThreadSolver::TSlot {
  TZrvCoreSolver Solver;
  TZrvSolverContext Context;
};

namespace {

// Machines of this thread, one per nesting level of evaluations.
thread_local std::vector<std::unique_ptr<TZrvThreadSolver::TSlot>> tSlots;
// The count of TZrvThreadSolver objects alive on this thread, which is also the index of the slot
// the next one takes.
thread_local size_t tDepth = 0;

} // namespace

// A slot is reused at each nesting depth and never freed. Its context is cleared and strict mode
// switched off, so nothing carries over from an earlier evaluation at the same depth.
TZrvThreadSolver::TZrvThreadSolver() {
  // Depth grows by one per construction, so a too-small vector is exactly one short. Example: a
  // first evaluation at depth 0 adds slot 0, and an evaluation nested inside it adds slot 1.
  if (tSlots.size() <= tDepth) tSlots.push_back(std::make_unique<TSlot>());
  FSlot = tSlots[tDepth++].get();
  FSlot->Context.Clear();
  FSlot->Solver.SetContext(&FSlot->Context);
  FSlot->Solver.SetStrict(false);
}

// Only the depth is wound back. Machines must be destroyed in reverse order of construction
// (scoped objects), or a later machine would take a slot that is still in use.
TZrvThreadSolver::~TZrvThreadSolver() {
  --tDepth;
}

TZrvCoreSolver& TZrvThreadSolver::Solver() noexcept {
  return FSlot->Solver;
}
TZrvSolverContext& TZrvThreadSolver::Context() noexcept {
  return FSlot->Context;
}

size_t LastCompilePosition() noexcept {
  return tLastCompilePosition;
}

// --- schema ----------------------------------------------------------------------------------

std::string TZrvRelationCoderTables::TableName(int) const {
  // Drops the directory part and a ".dat"/".DAT" ending. For example "data/Kunden.dat" becomes
  // "Kunden". A name of four characters or fewer keeps its ending.
  std::string name = FRelation.GetTableName();
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4 && (name.ends_with(".dat") || name.ends_with(".DAT")))
    name.resize(name.size() - 4);
  return name;
}

int TZrvRelationCoderTables::TableLevel(int) const {
  return FRelation.GetLevel();
}

// Only the stripped name of the one relation matches, and it gives table 1.
int TZrvRelationCoderTables::FindTable(std::string_view name) const {
  return SameText(TableName(1), name) ? 1 : 0;
}

int TZrvRelationCoderTables::ColumnCount(int table) const {
  return table == 1 ? FRelation.ColumnCount() : 0;
}

// The table number is ignored; callers only reach columns of table 1, since ColumnCount gives 0
// for any other table.
const TZrvColumnDef& TZrvRelationCoderTables::Column(int, int column) const {
  return FRelation.Column(column);
}

int TZrvRelationCoderTables::FindColumn(int table, std::string_view name) const {
  return table == 1 ? FRelation.FindColumnByName(name) : 0;
}

// --- compiled code ------------------------------------------------------------------------------

TZrvZplCode::TStoreUse::TStoreUse(TZrvZplStore* store) : FStore(store) {
  // The recursive mutex is held for this object's lifetime; a null store takes no lock.
  if (FStore) FStore->Mutex.lock();
}
TZrvZplCode::TStoreUse::~TStoreUse() {
  if (FStore) FStore->Mutex.unlock();
}
// With no store all three are cleared, so the machine has no variables, external calls or routine
// services.
void TZrvZplCode::TStoreUse::Apply(TZrvSolverContext& context) const noexcept {
  context.Variables = FStore ? &FStore->Variables : nullptr;
  context.ExternalCalls = FStore ? FStore->ExternalCalls : nullptr;
  context.Host = FStore ? FStore->Host : nullptr;
}

TZrvZplCode::TZrvZplCode(TZrvRelation& relation, std::u16string_view text, bool condition,
                         std::shared_ptr<TZrvZplStore> session)
    : FText(text), FStore(session ? std::move(session) : std::make_shared<TZrvZplStore>()) {
  // Only a session's store is locked while compiling; a private store is not yet reachable by
  // anyone else.
  const bool own = !FStore->OfSession;
  TStoreUse compiling(own ? nullptr : FStore.get());
  TZrvRelationCoderTables tables(relation);
  TZrvVariables& variables = FStore->Variables;
  TZrvCoreCoder coder(0, tables, variables);
  coder.SetExternalCalls(FStore->ExternalCalls);
  // Only table 1 may be named; `used` starts from the same set and is passed to the compiler.
  TZrvTableSet allowed;
  allowed.set(1);
  coder.SetAllowedTables(allowed);
  TZrvTableSet used = allowed;
  size_t position = 0;
  // A negative result means failure. The error number comes from LastError, or from the negated
  // result when LastError has none.
  const int result = condition ? coder.CompileCondition(1, text, used, FCode)
                               : coder.CompileCalculation(0, 1, position, text, used, FCode);
  // Clears the position first, so a successful compile does not leave an earlier expression's
  // position behind.
  SetLastExpressionPosition(-1);
  if (result < 0) {
    const TZrvCompileError& error = coder.LastError();
    tLastCompilePosition = error.Position;
    SetLastExpressionPosition(int32_t(std::min<size_t>(error.Position, INT32_MAX)));
    throw EZrvEngine(error.Number ? error.Number : -result, error.Argument);
  }
  // Code that declared no variable needs no store: its evaluations take no
  // lock and a variable it names anyway stays refused.
  if (own && variables.VariableCount() == 0) FStore.reset();
  // The probe runs with no record image (null record) in kModeProbe, on a machine of this thread's
  // current depth.
  TZrvThreadSolver machine;
  TZrvSolverContext& context = machine.Context();
  context.SetTable(1, &relation, nullptr);
  context.DefaultTable = 1;
  TStoreUse use(Store());
  use.Apply(context);
  TZrvVariant probe;
  size_t at = 0;
  // A positive value is an error number; it refuses the code before any record is read.
  const int error = machine.Solver().EvaluateCode(FCode, at, probe, kModeProbe);
  if (error > 0) {
    // Only a text that ends too early has a place to point at: its end.
    tLastCompilePosition = text.size();
    SetLastExpressionPosition(
        error == kZrvErrIncomplete ? int32_t(std::min<size_t>(text.size(), INT32_MAX)) : -1);
    throw EZrvEngine(error, machine.Solver().ErrorArgument());
  }
  // Kept for ResultKind; this is the kind the probe produced, not one read from a real record.
  FProbedKind = probe.Kind();
}

namespace {

// Raises the machine's error `number`; the place of the failing part in the
// code's text form becomes the expression's error position.
// The place in `source` of position `at` of the text form `text` that the
// compiler writes back for the same code: both are walked side by side,
// blanks skipped, the "$" and "Table." that the text form puts before a
// field too. −1 when they part otherwise.
int32_t SourcePosition(std::u16string_view text, size_t at, std::u16string_view source) {
  // `i` walks the text form and `j` walks the source. Example: text "Table.Price > 10" with at=12
  // (the ">") and source "Price>10": "Table." is skipped as a qualifier, "Price" matches, the
  // blank is skipped, and the result is 5, the ">" in the source.
  size_t i = 0, j = 0;
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (i < at) {
    if (blank(text[i])) {
      ++i;
      continue;
    }
    if (j < source.size() && blank(source[j])) {
      ++j;
      continue;
    }
    if (j < source.size() && WideUpper(text[i]) == WideUpper(source[j])) {
      ++i;
      ++j;
      continue;
    }
    if (text[i] == u'$') {
      ++i;
      continue;
    }
    // Any other mismatch is taken as a table qualifier. It is skipped only when everything up to
    // the next dot, before `at`, is ASCII letters, digits, underscore or characters from 0xC0 up.
    const size_t dot = text.find(u'.', i);
    if (dot == std::u16string_view::npos || dot >= at) return -1;
    for (size_t k = i; k < dot; ++k)
      if (!(text[k] == u'_' || (text[k] >= u'0' && text[k] <= u'9') ||
            (text[k] >= u'a' && text[k] <= u'z') || (text[k] >= u'A' && text[k] <= u'Z') ||
            text[k] >= 0xC0))
        return -1;
    i = dot + 1;
  }
  return int32_t(std::min<size_t>(j, INT32_MAX));
}

[[noreturn]] void RuntimeError(TZrvRelation& relation, int number, TZrvCoreSolver& solver,
                               const std::string& code, std::u16string_view source) {
  // The argument is read first, so the text-form translation below cannot replace it.
  const std::u16string argument = solver.ErrorArgument();
  int32_t position = -1;
  // A failed translation costs only the position; the machine's own error is still raised below.
  try {
    TZrvRelationCoderTables tables(relation);
    // An empty store is enough here: the coder only turns code back into text.
    TZrvVariables variables;
    TZrvCoreCoder coder(0, tables, variables);
    size_t at = 0;
    const std::u16string text =
        coder.CodeToText(code, std::min(solver.ErrorPosition(), code.size()), &at);
    position = SourcePosition(text, std::min(at, text.size()), source);
  } catch (const EZrvEngine&) {
    position = -1;
  }
  // With no position found, the thread's compile position becomes 0 while the expression position
  // stays -1.
  tLastCompilePosition = position < 0 ? 0 : size_t(position);
  SetLastExpressionPosition(position);
  throw EZrvEngine(number, argument);
}

// The record becomes table 1. Without relation services the comparison flags, collation and break
// flag keep the values the context was cleared to.
void Prepare(TZrvThreadSolver& machine, TZrvRelation& relation, const uint8_t* record,
             bool stored = false) {
  TZrvSolverContext& context = machine.Context();
  context.SetTable(1, &relation, record);
  context.DefaultTable = 1;
  context.Stored = stored;
  if (const IZrvRelationServices* services = relation.Services()) {
    context.ComparisonFlags = services->ComparisonFlags();
    context.Collation = &services->Collation();
    context.BreakFlag = services->BreakFlag();
  }
}

} // namespace

TZrvTruth TZrvZplCondition::Evaluate(TZrvRelation& relation, const uint8_t* record) {
  if (FCode.empty()) ZrvRaiseW(kZrvErrInvalidCondition, FText);
  TZrvThreadSolver machine;
  // The store lock is taken before the context is filled and held until return, including while
  // RuntimeError unwinds.
  TStoreUse use(Store());
  Prepare(machine, relation, record, Stored());
  use.Apply(machine.Context());
  // A negative value is the negated error number; otherwise it is one of the truth constants.
  const int truth = machine.Solver().TestCondition(FCode, kModeFull);
  if (truth < 0) RuntimeError(relation, -truth, machine.Solver(), FCode, FText);
  return truth == kTruthTrue    ? TZrvTruth::tvTrue
         : truth == kTruthFalse ? TZrvTruth::tvFalse
                                : TZrvTruth::tvUnknown;
}

int TZrvZplCondition::RestrictToIndex(TZrvAccessor& accessor) {
  std::vector<uint8_t> lower, upper;
  if (!KeyBounds(accessor.Relation(), accessor.IndexSlot(), lower, upper)) return 0;
  // An empty bound is passed as null, which leaves that side of the range open.
  if (accessor.SetKeyRange(lower.empty() ? nullptr : lower.data(),
                           upper.empty() ? nullptr : upper.data(), 1) < 0)
    return 0;
  return 1;
}

bool TZrvZplCondition::KeyBounds(TZrvRelation& relation, int slot, std::vector<uint8_t>& lower,
                                 std::vector<uint8_t>& upper) {
  lower.clear();
  upper.clear();
  IZrvIndex* index = relation.GetIndex(slot);
  const TZrvIndexDescription* description = index ? index->KeyDescription() : nullptr;
  if (!description || description->Parts.empty()) return false;
  const TZrvIndexPart& part = description->Parts[0];
  // Only the first part of an ascending index on an existing column can carry a range.
  if (part.Descending || part.Column < 1 || part.Column > relation.ColumnCount()) return false;
  const TZrvColumnKind kind = relation.Column(part.Column).Kind();
  const bool text = kind == TZrvColumnKind::Char || kind == TZrvColumnKind::String ||
                    kind == TZrvColumnKind::WideString;
  TZrvThreadSolver machine;
  Prepare(machine, relation, nullptr);
  TZrvCoreSolver::TRange range;
  if (!machine.Solver().DeriveRange(FCode, 1, part.Column, range)) return false;
  // Example prefix "Ab": the lower bound is "A" and the upper bound is "Ac". This is a wider range
  // that the condition narrows again. A last character of 'z', 'Z' or '9' (or a non-alphanumeric
  // one) gives no upper bound, and a one-character prefix gives no lower bound.
  if (text) {
    // Only a literal prefix of "like" maps safely onto a text key: the
    // comparison flags of the filter (case, partial) need not be the key's.
    if (!range.Prefix) return 0;
    std::u16string prefix = range.Lower.TextValue();
    range.HasLower = prefix.size() > 1;
    range.Lower.SetText(prefix.substr(0, prefix.size() - 1));
    const char16_t last = prefix.back();
    const bool step = (last >= u'a' && last < u'z') || (last >= u'A' && last < u'Z') ||
                      (last >= u'0' && last < u'9');
    range.HasUpper = step;
    prefix.back() = char16_t(last + 1);
    range.Upper.SetText(prefix);
    if (!range.HasLower && !range.HasUpper) return false;
  } else if (range.Prefix) {
    return false;
  }
  // Bounds through a row image, so the key has the index's own form; an
  // open bound (">", "<") is kept inclusive: the condition decides anyway.
  std::vector<uint8_t> row(size_t(relation.GetRecordSize()), 0);
  std::vector<uint8_t>* keys[2] = {&lower, &upper};
  const TZrvVariant* bounds[2] = {range.HasLower ? &range.Lower : nullptr,
                                  range.HasUpper ? &range.Upper : nullptr};
  for (int i = 0; i < 2; ++i) {
    if (!bounds[i]) continue;
    std::fill(row.begin(), row.end(), 0);
    try {
      relation.PutValue(row.data(), part.Column, *bounds[i]);
      keys[i]->assign(description->KeyLength(), 0);
      // The key buffer is sized to the index's key length before the index fills it.
      index->BuildKey(relation, row.data(), 0, keys[i]->data());
    } catch (const EZrvEngine&) {
      lower.clear(); // a bound the column cannot hold narrows nothing
      upper.clear();
      return false;
    }
  }
  return true;
}

void TZrvZplCalculation::Evaluate(TZrvRelation& relation, const uint8_t* record,
                                  TZrvVariant& result) {
  if (FCode.empty()) ZrvRaiseW(kZrvErrInvalidCondition, FText);
  TZrvThreadSolver machine;
  TStoreUse use(Store());
  Prepare(machine, relation, record, Stored());
  use.Apply(machine.Context());
  // Strict mode is set on every call, because each TZrvThreadSolver starts non-strict.
  machine.Solver().SetStrict(true);
  // A positive value is an error number; `result` is not meaningful then.
  const int error = machine.Solver().Evaluate(FCode, result);
  if (error > 0) RuntimeError(relation, error, machine.Solver(), FCode, FText);
}

// --- factory -------------------------------------------------------------------------------------

std::unique_ptr<TZrvCalculation> TZrvZplFactory::CreateCalculation(TZrvRelation& relation,
                                                                   std::u16string_view text) {
  return std::make_unique<TZrvZplCalculation>(relation, text);
}

// The stored flag is set after compiling; in the code shown it is read only in Evaluate, where
// Prepare passes it to the context.
std::unique_ptr<TZrvCalculation> TZrvZplFactory::CreateStoredCalculation(TZrvRelation& relation,
                                                                         std::u16string_view text) {
  auto calculation = std::make_unique<TZrvZplCalculation>(relation, text);
  calculation->SetStored(true);
  return calculation;
}

std::unique_ptr<TZrvCondition> TZrvZplFactory::CreateStoredCondition(TZrvRelation& relation,
                                                                     std::u16string_view text) {
  auto condition = std::make_unique<TZrvZplCondition>(relation, text);
  condition->SetStored(true);
  return condition;
}

std::unique_ptr<TZrvCondition> TZrvZplFactory::CreateCondition(TZrvRelation& relation,
                                                               std::u16string_view text) {
  return std::make_unique<TZrvZplCondition>(relation, text);
}

} // namespace zarvo
