// Statistic variables of the evaluation machine: the run-time form of the
// aggregates ("Sum", "Count", …) and of user aggregates (objects with
// "Reset" and "Calculate"), fed record by record by record loops ("Link",
// "LoopRecs") or by the host's own iteration.
//
// State of an aggregate (TZrvStatisticFunction): Value empty until the first
// value arrives (read as NULL, a count as 0); Started for "First"; Extra
// holds the kept values of "MaxN"/"MinN" (at most the level, at least one,
// in order: largest first for "MaxN", smallest first for "MinN"; the value
// is the last kept one once the level is reached, NULL before) and the sum
// and count of "Avg". NULL values are ignored by every aggregate.
#include "engine/ZrvErrors.h"
#include "lang/EasyObjects.h"
#include "lang/ZrvLangErrors.h"
#include "lang/ZrvSolverInternals.h"
#include "lang/ZrvVariables.h"

#include <algorithm>

namespace zarvo {

namespace {

enum : uint8_t {
  agFirst = 1,
  agLast = 2,
  agPick = 3,
  agSum = 4,
  agMax = 5,
  agMin = 6,
  agMaxN = 7,
  agMinN = 8,
  agCount = 9,
  agAvg = 10,
  agZSum = 11,
  agZCount = 12,
};

} // namespace

void TZrvCoreSolver::GatherStatistics(const std::bitset<256>& tables,
                                      std::vector<TZrvVariable*>& out) {
  out.clear();
  TZrvVariables* vars = FContext ? FContext->Variables : nullptr;
  if (!vars) return;
  for (int ref = 1; ref <= vars->VariableCount(); ++ref) {
    TZrvVariable* v = vars->Variable(ref);
    if (!v || !(v->Flags & TZrvVariable::vfStatistic)) continue;
    if (v->UsedTables.none() || (v->UsedTables & tables).any()) out.push_back(v);
  }
}

// Runs `code` (a member call) on the aggregate's instance, made on first use.
void TZrvCoreSolver::RunAggregateCode(TZrvVariable& variable, const std::string& code,
                                      TZrvVariant* result) {
  auto& aggregate = static_cast<TZrvUserAggregate&>(variable);
  if (!aggregate.Instance) {
    aggregate.Instance = CreateInstanceValue(aggregate.ClassId, 0);
    if (!aggregate.Instance) Fail(kLangErrUnknownClass, Wide(aggregate.Name));
  }
  std::shared_ptr<IZrvObject> saved = std::move(FCurrentObject);
  FCurrentObject = aggregate.Instance;
  struct TRestore {
    std::shared_ptr<IZrvObject>& Slot;
    std::shared_ptr<IZrvObject>& Saved;
    ~TRestore() { Slot = std::move(Saved); }
  } restore{FCurrentObject, saved};
  TCodeScope scope(FCode, FPos, code);
  TTemp value(*this);
  Statements(*value);
  if (result) *result = *value;
}

void TZrvCoreSolver::ResetStatistic(TZrvVariable& v) {
  if (auto* st = dynamic_cast<TZrvStatisticFunction*>(&v)) {
    st->Reset();
    return;
  }
  if (auto* user = dynamic_cast<TZrvUserAggregate*>(&v)) {
    user->Value.Clear();
    RunAggregateCode(*user, user->ResetCode, nullptr);
  }
}

void TZrvCoreSolver::FeedStatistics(const std::vector<TZrvVariable*>& variables) {
  if (FFeeding) return;
  FFeeding = true;
  struct TEnd {
    bool& Flag;
    ~TEnd() { Flag = false; }
  } end{FFeeding};
  for (TZrvVariable* v : variables) {
    if (auto* user = dynamic_cast<TZrvUserAggregate*>(v)) {
      TTemp value(*this);
      RunAggregateCode(*user, user->CalculateCode, &*value);
      if (!value->IsEmpty()) user->Value = *value;
      continue;
    }
    auto* st = dynamic_cast<TZrvStatisticFunction*>(v);
    if (!st || st->Key.size() < 3) continue;
    // The argument code follows group, code and level in the key; "Pick"
    // has its condition after the value.
    TTemp value(*this);
    int pick = kTruthTrue;
    {
      TCodeScope scope(FCode, FPos, std::string_view(st->Key).substr(3));
      bool logical = false;
      const int truth = Condition(*value, logical);
      if (logical) value->SetInteger(truth == kTruthTrue ? 1 : 0);
      if (st->Code == agPick) {
        if (Peek() != zcComma) Fail(kLangErrExpected, u",");
        SkipItem();
        TTemp condition(*this);
        bool l = false;
        pick = Condition(*condition, l);
      }
    }
    const TZrvVariant& x = *value;
    if (x.IsNull() || x.IsEmpty()) continue;
    TZrvVariant& kept = st->Value;
    switch (st->Code) {
    case agFirst:
      if (!st->Started) kept = x;
      break;
    case agLast:
      kept = x;
      break;
    case agPick:
      if (pick == kTruthTrue) kept = x;
      break;
    case agSum:
    case agZSum:
      if (kept.IsEmpty()) {
        kept = x;
      } else if (const int error = Arithmetic(kept, x, zcPlus)) {
        Fail(error);
      }
      break;
    case agMax:
    case agMin: {
      if (kept.IsEmpty()) {
        kept = x;
        break;
      }
      const int c = CompareVariants(x, kept);
      if (c < 0) Fail(kZrvErrTypeMismatch);
      if ((st->Code == agMax && c == 3) || (st->Code == agMin && c == 1)) kept = x;
      break;
    }
    case agMaxN:
    case agMinN: {
      const size_t keep = std::max<size_t>(st->Level, 1);
      const int before = st->Code == agMaxN ? 3 : 1; // x goes before an element it beats
      size_t at = 0;
      while (at < st->Extra.size()) {
        const int c = CompareVariants(x, st->Extra[at]);
        if (c < 0) Fail(kZrvErrTypeMismatch);
        if (c == before) break;
        ++at;
      }
      if (at >= keep) break;
      if (st->Extra.size() == keep) st->Extra.pop_back();
      st->Extra.insert(st->Extra.begin() + ptrdiff_t(at), x);
      if (st->Extra.size() == keep) kept = st->Extra.back();
      break;
    }
    case agCount:
    case agZCount:
      kept.SetInteger(kept.IsEmpty() ? 1 : kept.IntegerValue() + 1);
      break;
    case agAvg: {
      if (st->Extra.size() != 2) {
        st->Extra.assign(2, TZrvVariant());
        st->Extra[0].SetFloat(0);
        st->Extra[1].SetInteger(0);
      }
      const double add = x.Kind() == vkInteger ? double(x.IntegerValue()) : x.FloatValue();
      st->Extra[0].SetFloat(st->Extra[0].FloatValue() + add);
      st->Extra[1].SetInteger(st->Extra[1].IntegerValue() + 1);
      kept.SetFloat(st->Extra[0].FloatValue() / double(st->Extra[1].IntegerValue()));
      break;
    }
    default:
      break;
    }
    st->Started = true;
  }
}

int TZrvCoreSolver::UpdateStatistics(const std::bitset<256>& tables) {
  if (FFeeding) return 0;
  std::vector<TZrvVariable*> variables;
  GatherStatistics(tables, variables);
  return Guarded([&] { FeedStatistics(variables); });
}

void TZrvCoreSolver::ResetStatistics(int level) {
  TZrvVariables* vars = FContext ? FContext->Variables : nullptr;
  if (!vars) return;
  for (int ref = 1; ref <= vars->VariableCount(); ++ref)
    if (auto* st = dynamic_cast<TZrvStatisticFunction*>(vars->Variable(ref)))
      if (st->Level == level && st->Code >= agSum && st->Code <= agZCount) st->Reset();
}

void TZrvCoreSolver::ResetSubTotals() {
  TZrvVariables* vars = FContext ? FContext->Variables : nullptr;
  if (!vars) return;
  for (int ref = 1; ref <= vars->VariableCount(); ++ref)
    if (auto* st = dynamic_cast<TZrvStatisticFunction*>(vars->Variable(ref)))
      if (st->Code == agZSum || st->Code == agZCount) st->Reset();
}

void TZrvCoreSolver::ResetStatistics(const std::bitset<256>& tables) {
  std::vector<TZrvVariable*> variables;
  GatherStatistics(tables, variables);
  Guarded([&] {
    for (TZrvVariable* v : variables)
      ResetStatistic(*v);
  });
}

} // namespace zarvo
