// The table the accessor and cursor tests work on, and conditions written in
// C++ for them.
//
// Columns: 1 Id (AutoInc), 2 Key (Integer: a number the test gives each row
// so that it can tell rows apart after they moved), 3 Value (Integer), 4 Name
// (String 20), 5 Note (Memo).
#pragma once

#include "engine/ZrvAccessor.h"
#include "engine/ZrvCalculation.h"
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvTypes.h"
#include "tests/support/MemoryTable.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarvo::test {

enum : int { cId = 1, cKey = 2, cValue = 3, cName = 4, cNote = 5 };

inline TZrvColumnDefs CursorColumns() {
  TZrvColumnDefs defs;
  defs.Add(MakeColumnDef("Id", TZrvColumnKind::AutoInc, 0, 4));
  defs.Add(MakeColumnDef("Key", TZrvColumnKind::Integer, 0, 4));
  defs.Add(MakeColumnDef("Value", TZrvColumnKind::Integer, 0, 4));
  defs.Add(MakeColumnDef("Name", TZrvColumnKind::String, 20, 4));
  defs.Add(MakeColumnDef("Note", TZrvColumnKind::Memo, 0, 4));
  return defs;
}

// Appends a row as a table insert does (AutoInc assigned); its record number.
inline int32_t AddRow(TMemoryTable& table, int64_t key, int64_t value, std::string_view name = {}) {
  std::vector<uint8_t> record(size_t(table.GetRecordSize()));
  table.InitRecord(record.data());
  table.PutInteger(record.data(), cKey, key);
  table.PutInteger(record.data(), cValue, value);
  table.PutString(record.data(), cName, name);
  return table.InsertRecord(record.data(), nullptr);
}

// Rows with keys 1..values.size() and the given values.
inline void AddRows(TMemoryTable& table, std::initializer_list<int64_t> values) {
  int64_t key = table.GetRecordCount();
  for (int64_t value : values)
    AddRow(table, ++key, value);
}

inline int64_t Column(const uint8_t* record, const TZrvRelation& table, int column) {
  int64_t value = 0;
  table.GetInteger(record, column, value);
  return value;
}

inline int64_t KeyOfRow(TMemoryTable& table, int32_t record) {
  return Column(table.Row(record).data(), table, cKey);
}

// The key of the accessor's current row (0 when it is not on a row).
inline int64_t CurrentKey(TZrvAccessor& accessor) {
  if (accessor.RecordNumber() < 1) return 0;
  return Column(accessor.Record(), accessor.Relation(), cKey);
}

// The keys of the view, walked from First with Next.
inline std::vector<int64_t> ViewKeys(TZrvAccessor& accessor) {
  std::vector<int64_t> keys;
  for (int16_t status = accessor.First(); status == 0; status = accessor.Next())
    keys.push_back(CurrentKey(accessor));
  return keys;
}

// A condition written in C++ over the Key and Value columns.
class TTestCondition : public TZrvCondition {
public:
  using TPredicate = std::function<bool(int64_t key, int64_t value)>;
  explicit TTestCondition(TPredicate predicate) : FPredicate(std::move(predicate)) {}
  TZrvTruth Evaluate(TZrvRelation& relation, const uint8_t* record) override {
    ++Evaluations;
    if (FailOnKey != 0 && Column(record, relation, cKey) == FailOnKey)
      ZrvRaise(kZrvErrDivisionByZero);
    return FPredicate(Column(record, relation, cKey), Column(record, relation, cValue))
               ? TZrvTruth::tvTrue
               : TZrvTruth::tvFalse;
  }
  int Evaluations = 0;
  int64_t FailOnKey = 0; // evaluation raises 178 on the row with this key

private:
  TPredicate FPredicate;
};

inline std::unique_ptr<TTestCondition> Where(TTestCondition::TPredicate predicate) {
  return std::make_unique<TTestCondition>(std::move(predicate));
}

// "Value between Low and High", which also tells how it narrows an index
// whose first part is the Value column, as the evaluation machine does.
class TValueBetween : public TTestCondition, public IZrvKeyRangeSource {
public:
  TValueBetween(int64_t low, int64_t high)
      : TTestCondition([low, high](int64_t, int64_t v) { return v >= low && v <= high; }),
        FLow(low), FHigh(high) {}
  int RestrictToIndex(TZrvAccessor& accessor) override {
    TZrvRelation& relation = accessor.Relation();
    const TZrvIndexDescription* description =
        relation.GetIndex(accessor.IndexSlot())->KeyDescription();
    if (description->Parts.empty() || description->Parts[0].Column != cValue) return 0;
    std::vector<uint8_t> record(size_t(relation.GetRecordSize()), 0);
    std::vector<uint8_t> low(description->KeyLength()), high(description->KeyLength());
    relation.PutInteger(record.data(), cValue, FLow);
    relation.BuildKey(*description, record.data(), 0, low.data());
    relation.PutInteger(record.data(), cValue, FHigh);
    relation.BuildKey(*description, record.data(), 0, high.data());
    accessor.SetKeyRange(low.data(), high.data(), 1);
    return 1;
  }

private:
  int64_t FLow, FHigh;
};

// The key image of `value` in an index over the Value column.
inline std::vector<uint8_t> ValueKey(TMemoryTable& table, int slot, int64_t value) {
  const TZrvIndexDescription& description = *table.GetIndex(slot)->KeyDescription();
  std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0), key(description.KeyLength());
  table.PutInteger(record.data(), cValue, value);
  table.BuildKey(description, record.data(), 0, key.data());
  return key;
}

} // namespace zarvo::test
