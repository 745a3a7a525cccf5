// TZrvAdlModel: how the relations open in a session are linked to each
// other, as seen from one driving relation.
//
// Links come from three sources:
//   kind 1  a join item: an equate join "t1.a, t1.b = t2.x, t2.y" between
//           two open relations (1 to 10 column pairs, one table on each
//           side; a column without table prefix belongs to the table of the
//           item before it);
//   kind 2  a Link or Relation column of the reached relation itself that
//           names a relation already reached (the rows are found through
//           that column);
//   kind 3  a Link or Relation column of a reached relation naming this one
//           (the rows are found through this relation's record-id index).
// Rebuild starts at the driving relation and adds relations until nothing
// changes: first the column links in both directions, then each join item at
// most once in either direction. Every relation reached records the relation
// it was reached from, the kind and the column (kinds 2, 3) or join item
// (kind 1) of the link.
//
// Errors (AddJoin raises EZrvEngine): 151 a side without exactly one table,
// 58 a table that is not open, 83 an unknown column, 146 parts that do not
// pair up or whose kinds cannot be compared, 99 more than 253 join items.
//
// Thread-safety: one session's client thread.
#pragma once

#include "engine/ZrvIndexDescription.h"

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class IZrvOpenRelations;
class TZrvCursor;
class TZrvRelation;

enum TZrvLinkKind : uint8_t { lkNone = 0, lkJoin = 1, lkColumn = 2, lkRecordId = 3 };

class TZrvAdlModel {
public:
  static constexpr int kMaxRelation = 254;
  static constexpr int kMaxJoins = 253;
  static constexpr int kMaxJoinParts = 10;

  struct TJoinItem {
    std::string Text;
    int Relation[2] = {0, 0};
    std::vector<int> Columns[2];
    TZrvIndexDescription Key[2];
  };
  struct TEntry {
    int LinkedRelation = 0; // the relation it was reached from
    TZrvLinkKind Kind = lkNone;
    int ItemOrColumn = 0; // join item (0-based) or column number
  };

  explicit TZrvAdlModel(IZrvOpenRelations& relations);

  // Parses and adds an equate join (see the errors above).
  void AddJoin(std::string_view text);
  void ClearJoins() noexcept { FJoins.clear(); }
  int JoinCount() const noexcept { return int(FJoins.size()); }
  const TJoinItem& Join(int item) const { return FJoins.at(size_t(item)); }

  // Sets the driving relation and rebuilds.
  void SetDrivingRelation(int number);
  int DrivingRelation() const noexcept { return FDriving; }
  void Rebuild();

  // The entry of relation `number` (kind lkNone when not reached through a
  // link; the driving relation has none either).
  const TEntry& Entry(int number) const noexcept;
  bool IsReached(int number) const noexcept {
    return number >= 1 && number <= kMaxRelation && FReached.test(size_t(number));
  }
  const std::bitset<256>& Reached() const noexcept { return FReached; }
  // The open relations at the last rebuild, and those of them that are not
  // stored tables.
  const std::bitset<256>& OpenSet() const noexcept { return FOpen; }
  const std::bitset<256>& VirtualSet() const noexcept { return FVirtual; }

  // The key parts on each side of the link of relation `number`: its own and
  // those of the relation it was reached from. False when it has no link.
  bool LinkKeys(int number, TZrvIndexDescription& own, TZrvIndexDescription& linked) const;

  // Makes `detail` follow `master` when the detail's relation has a Link
  // column naming the master's table: 0, or -19 when there is none.
  static int16_t ConnectCursors(TZrvCursor& master, TZrvCursor& detail);

private:
  // The open relation whose table name is `name`, 0 when none.
  int NumberOf(std::string_view name) const;

  IZrvOpenRelations& FRelations;
  std::vector<TJoinItem> FJoins;
  int FDriving = 0;
  TEntry FEntries[kMaxRelation + 1];
  std::bitset<256> FReached;
  std::bitset<256> FOpen;
  std::bitset<256> FVirtual;
};

} // namespace zarvo
