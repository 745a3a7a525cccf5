// TZrvDbContext: the name scope in which expressions are evaluated — the
// record accessors of the relations a statement or filter can see, by
// relation number, and which of them is current.
//
// Slots 1..254 hold at most one accessor each, stored under the accessor's
// relation number; the list keeps the numbers in the order they were added
// and the first one added becomes current. A context that owns its
// accessors frees them when they are removed or replaced and when it goes;
// otherwise they are borrowed and must outlive their slot.
//
// Save and Restore bracket a nested evaluation: Save pushes the list, the
// current relation and the position of every accessor in the list; Restore
// pops them (accessors removed meanwhile are skipped, accessors added
// meanwhile leave the list).
//
// TZrvContextCalculation and TZrvContextCondition evaluate a compiled
// expression for one row of one relation of the context: that relation's
// accessor is put on the row and the relation made current for the duration,
// and both are restored afterwards, also when the evaluation fails.
//
// Thread-safety: one session's client thread.
#pragma once

#include "engine/ZrvCalculation.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zarvo {

class IZrvOpenRelations;
class TZrvAccessor;
class TZrvVariant;

class TZrvDbContext {
public:
  static constexpr int kMaxRelation = 254;

  // `relations` (borrowed, may be null) lets ResolveColumn look beyond the
  // context's own relations.
  explicit TZrvDbContext(IZrvOpenRelations* relations = nullptr, bool owner = true);
  ~TZrvDbContext();
  TZrvDbContext(const TZrvDbContext&) = delete;
  TZrvDbContext& operator=(const TZrvDbContext&) = delete;

  bool IsOwner() const noexcept { return FOwner; }

  // Stores the accessor under its relation number (1..254), replacing the
  // one there, and appends the number when it is new. The owning form
  // requires an owning context, the borrowing form one that does not own.
  // False (nothing stored) for a number outside 1..254.
  bool AddAccessor(std::unique_ptr<TZrvAccessor> accessor);
  bool AddAccessor(TZrvAccessor& accessor);
  // Removes relation `number` from the context (its accessor is freed when
  // owned). The current relation becomes the first remaining one (0: none).
  void RemoveRelation(int number) noexcept;

  // The accessor of relation `number`, or null.
  TZrvAccessor* Accessor(int number) const noexcept;
  // The accessor at list position `position` (0-based), or null.
  TZrvAccessor* AccessorAt(int position) const noexcept;
  TZrvAccessor* CurrentAccessor() const noexcept { return Accessor(FCurrent); }
  int CurrentRelation() const noexcept { return FCurrent; }
  // False (nothing changes) when `number` is not in the context.
  bool SetCurrentRelation(int number) noexcept;
  int Count() const noexcept { return int(FList.size()); }
  const std::vector<int>& Relations() const noexcept { return FList; }
  std::bitset<256> RelationSet() const noexcept;

  void Save();
  // False when nothing is saved.
  bool Restore();
  int SavedCount() const noexcept { return int(FSaved.size()); }

  // Resolves "column" or "table.column" (a leading "$" of the column is
  // ignored): first among the context's relations in list order, then among
  // all open relations. False when nothing matches.
  bool ResolveColumn(std::string_view text, int& relation, int& column) const;

private:
  struct TSaved {
    std::vector<int> List;
    int Current = 0;
  };

  IZrvOpenRelations* FRelations;
  bool FOwner;
  std::array<TZrvAccessor*, kMaxRelation + 1> FSlots{};
  std::array<std::unique_ptr<TZrvAccessor>, kMaxRelation + 1> FOwned;
  std::vector<int> FList;
  int FCurrent = 0;
  std::vector<TSaved> FSaved;
};

// Evaluates `inner` for row `record` of relation `relation` of `context`.
class TZrvContextCalculation final : public TZrvCalculation {
public:
  TZrvContextCalculation(TZrvDbContext& context, int relation,
                         std::unique_ptr<TZrvCalculation> inner);
  // Evaluates the inner expression on the image given (no repositioning).
  void Evaluate(TZrvRelation& relation, const uint8_t* record, TZrvVariant& result) override;
  // Raises EZrvEngine: 58 when the relation is not in the context, the
  // accessor's code when the row cannot be reached, or the evaluation's.
  void EvaluateRow(int32_t record, TZrvVariant& result);

private:
  TZrvDbContext& FContext;
  int FRelation;
  std::unique_ptr<TZrvCalculation> FInner;
};

class TZrvContextCondition final : public TZrvCondition {
public:
  TZrvContextCondition(TZrvDbContext& context, int relation, std::unique_ptr<TZrvCondition> inner);
  TZrvTruth Evaluate(TZrvRelation& relation, const uint8_t* record) override;
  // As TZrvContextCalculation::EvaluateRow.
  TZrvTruth EvaluateRow(int32_t record);

private:
  TZrvDbContext& FContext;
  int FRelation;
  std::unique_ptr<TZrvCondition> FInner;
};

} // namespace zarvo
