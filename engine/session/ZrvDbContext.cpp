/*
 * Keeps the record accessors of a context in a table indexed by relation number, along with the
 * order they were added and which one is current, and wraps compiled expressions so they can be
 * evaluated on a chosen row of one of those relations. FSlots is the lookup that every accessor
 * query uses. FOwned holds only what an owning context frees, and FList drives iteration,
 * Save/Restore and the fallback of the current relation. TRowScope ties a row evaluation to the
 * context: it saves the accessor's position, switches the current relation and undoes both when
 * the scope ends.
 */
#include "engine/session/ZrvDbContext.h"

#include "engine/ZrvAccessor.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/session/ZrvIntegrity.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvFileName.h"

#include <algorithm>

namespace zarvo {
namespace {

// True when `table` matches, by SameText, either the relation's display name or the base name of
// its table file, so a qualifier may be written either way.
bool NamesRelation(TZrvRelation& relation, std::string_view table) {
  return SameText(relation.DisplayName(), table) ||
         SameText(FileBaseName(relation.GetTableName()), table);
}

// Restores the accessor and the current relation when the scope ends.
class TRowScope {
public:
  // Raises before saving anything when the relation has no accessor; since a throwing constructor
  // skips the destructor, RestoreState only ever runs on a non-null accessor whose state was
  // saved.
  TRowScope(TZrvDbContext& context, int relation) : FContext(context) {
    FAccessor = context.Accessor(relation);
    if (FAccessor == nullptr) ZrvRaise(kZrvErrInvalidTableName, std::to_string(relation));
    FPrevious = context.CurrentRelation();
    FAccessor->SaveState();
    context.SetCurrentRelation(relation);
  }
  // Undoes the constructor in reverse order, and also runs when GoTo or the evaluation raises.
  ~TRowScope() {
    FAccessor->RestoreState();
    FContext.SetCurrentRelation(FPrevious);
  }
  TRowScope(const TRowScope&) = delete;
  TRowScope& operator=(const TRowScope&) = delete;

  TZrvAccessor& Accessor() { return *FAccessor; }

  // Stands on row `record` and gives its image.
  const uint8_t* GoTo(int32_t record) {
    // A negative status becomes the raised code by negation, e.g. -7 raises code 7 with the row
    // number as text.
    const int16_t status = FAccessor->GoTo(record);
    if (status < 0) ZrvRaise(-status, std::to_string(record));
    return FAccessor->Record();
  }

private:
  TZrvDbContext& FContext;
  TZrvAccessor* FAccessor = nullptr;
  int FPrevious = 0;
};

} // namespace

TZrvDbContext::TZrvDbContext(IZrvOpenRelations* relations, bool owner)
    : FRelations(relations), FOwner(owner) {}

TZrvDbContext::~TZrvDbContext() {
  // Accessors unregister from their relations, which are still open.
  for (auto& owned : FOwned)
    owned.reset();
}

bool TZrvDbContext::AddAccessor(std::unique_ptr<TZrvAccessor> accessor) {
  CheckPrecondition(FOwner && accessor != nullptr, "TZrvDbContext::AddAccessor: not owner");
  const int number = accessor->RelationNumber();
  if (number < 1 || number > kMaxRelation) return false;
  // The raw pointer is taken before the move below empties `accessor`; assigning FOwned frees any
  // accessor previously owned under this number.
  FSlots[size_t(number)] = accessor.get();
  FOwned[size_t(number)] = std::move(accessor);
  // A replaced number keeps its list position and only a new one is appended, so FList never holds
  // duplicates.
  if (std::find(FList.begin(), FList.end(), number) == FList.end()) FList.push_back(number);
  // FCurrent 0 means no current relation, which works because 0 is never a valid relation number.
  if (FCurrent == 0) FCurrent = number;
  return true;
}

bool TZrvDbContext::AddAccessor(TZrvAccessor& accessor) {
  CheckPrecondition(!FOwner, "TZrvDbContext::AddAccessor: owning context");
  const int number = accessor.RelationNumber();
  if (number < 1 || number > kMaxRelation) return false;
  FSlots[size_t(number)] = &accessor;
  if (std::find(FList.begin(), FList.end(), number) == FList.end()) FList.push_back(number);
  if (FCurrent == 0) FCurrent = number;
  return true;
}

// In a borrowing context the FOwned slot is already empty, so the reset does nothing; e.g. with
// list {3,7,5} and current 3, removing 3 makes 7 current.
void TZrvDbContext::RemoveRelation(int number) noexcept {
  if (number < 1 || number > kMaxRelation) return;
  FSlots[size_t(number)] = nullptr;
  FOwned[size_t(number)].reset();
  FList.erase(std::remove(FList.begin(), FList.end(), number), FList.end());
  if (FCurrent == number) FCurrent = FList.empty() ? 0 : FList.front();
}

TZrvAccessor* TZrvDbContext::Accessor(int number) const noexcept {
  return number >= 1 && number <= kMaxRelation ? FSlots[size_t(number)] : nullptr;
}

// E.g. with FList {5,2}, position 1 yields relation 2's accessor, and negative or past-the-end
// positions give null.
TZrvAccessor* TZrvDbContext::AccessorAt(int position) const noexcept {
  return position >= 0 && size_t(position) < FList.size() ? Accessor(FList[size_t(position)])
                                                          : nullptr;
}

bool TZrvDbContext::SetCurrentRelation(int number) noexcept {
  if (Accessor(number) == nullptr) return false;
  FCurrent = number;
  return true;
}

// Bit n is set for each relation number n in the list, and bits 0 and 255 stay clear since numbers
// lie in 1..254.
std::bitset<256> TZrvDbContext::RelationSet() const noexcept {
  std::bitset<256> set;
  for (const int number : FList)
    set.set(size_t(number));
  return set;
}

// Every number in FList has a non-null slot, because AddAccessor fills the slot first,
// RemoveRelation drops both together and Restore keeps only numbers with an accessor, so the
// dereference holds.
void TZrvDbContext::Save() {
  FSaved.push_back({FList, FCurrent});
  for (const int number : FList)
    FSlots[size_t(number)]->SaveState();
}

// E.g. Save with list {2,4} and current 4; then 4 is removed and 6 added; Restore rebuilds the
// list as {2} and makes 2 current, while 6 keeps its slot but not its list place.
bool TZrvDbContext::Restore() {
  if (FSaved.empty()) return false;
  TSaved saved = std::move(FSaved.back());
  FSaved.pop_back();
  FList.clear();
  for (const int number : saved.List) {
    TZrvAccessor* accessor = Accessor(number);
    if (accessor == nullptr) continue;
    accessor->RestoreState();
    FList.push_back(number);
  }
  FCurrent = Accessor(saved.Current) ? saved.Current : (FList.empty() ? 0 : FList.front());
  return true;
}

bool TZrvDbContext::ResolveColumn(std::string_view text, int& relation, int& column) const {
  std::string_view table;
  std::string_view name = text;
  // Splitting at the last dot makes "a.b.c" look up column "c" in a relation named "a.b".
  if (const size_t dot = text.rfind('.'); dot != std::string_view::npos) {
    table = text.substr(0, dot);
    name = text.substr(dot + 1);
  }
  const auto tryRelation = [&](int number, TZrvRelation& candidate) {
    if (!table.empty() && !NamesRelation(candidate, table)) return false;
    const int found = candidate.FindColumnByName(name);
    // FindColumnByName gives 0 for no match, so 0 never names a column.
    if (found == 0) return false;
    relation = number;
    column = found;
    return true;
  };
  for (const int number : FList)
    if (tryRelation(number, FSlots[size_t(number)]->Relation())) return true;
  // The second pass may revisit relations already tried in the first, and `relation` and `column`
  // are written only on a match.
  if (FRelations == nullptr) return false;
  for (int number = 1; number <= kMaxRelation; ++number) {
    TZrvRelation* candidate = FRelations->OpenRelation(number);
    if (candidate != nullptr && tryRelation(number, *candidate)) return true;
  }
  return false;
}

// --- context expressions ------------------------------------------------------------------

TZrvContextCalculation::TZrvContextCalculation(TZrvDbContext& context, int relation,
                                               std::unique_ptr<TZrvCalculation> inner)
    : FContext(context), FRelation(relation), FInner(std::move(inner)) {}

void TZrvContextCalculation::Evaluate(TZrvRelation& relation, const uint8_t* record,
                                      TZrvVariant& result) {
  FInner->Evaluate(relation, record, result);
}

void TZrvContextCalculation::EvaluateRow(int32_t record, TZrvVariant& result) {
  TRowScope scope(FContext, FRelation);
  // `image` comes from the accessor, so the inner evaluation runs while the scope still holds the
  // row.
  const uint8_t* image = scope.GoTo(record);
  FInner->Evaluate(scope.Accessor().Relation(), image, result);
}

TZrvContextCondition::TZrvContextCondition(TZrvDbContext& context, int relation,
                                           std::unique_ptr<TZrvCondition> inner)
    : FContext(context), FRelation(relation), FInner(std::move(inner)) {}

TZrvTruth TZrvContextCondition::Evaluate(TZrvRelation& relation, const uint8_t* record) {
  return FInner->Evaluate(relation, record);
}

// Same sequence as the calculation's EvaluateRow, returning the condition's truth value instead.
TZrvTruth TZrvContextCondition::EvaluateRow(int32_t record) {
  TRowScope scope(FContext, FRelation);
  const uint8_t* image = scope.GoTo(record);
  return FInner->Evaluate(scope.Accessor().Relation(), image);
}

} // namespace zarvo
