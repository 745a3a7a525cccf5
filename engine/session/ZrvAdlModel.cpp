/*
 * Parses equate joins into column numbers and index parts for each side, and works out from the
 * driving relation which open relations can be reached and through which link. AddJoin resolves
 * each side's table with NumberOf. Rebuild clears every entry, records the open and non-table
 * relations, and grows the reached set in rounds until a round adds nothing. LinkKeys turns the
 * entry that Rebuild left into the two key descriptions, so it reflects the joins and open
 * relations as of the last Rebuild.
 */
#include "engine/session/ZrvAdlModel.h"

#include "engine/ZrvCursor.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/session/ZrvIntegrity.h"
#include "util/qvCodePage.h"
#include "util/qvFileName.h"
#include "util/qvTextScan.h"

namespace zarvo {
namespace {

// Kinds whose values can be compared with each other.
int KindClass(TZrvColumnKind kind) {
  // Returns a comparability class: 1 for the integer-like kinds and Float, 2 for the text kinds,
  // and one class each for the rest. AddJoin pairs two parts only when both classes match and
  // neither is 0, so an Integer may meet a Float or a Link, but a Date never meets a DateTime.
  switch (kind) {
  case TZrvColumnKind::SmallInt:
  case TZrvColumnKind::Byte:
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::LargeInt:
  case TZrvColumnKind::Enumeration:
  case TZrvColumnKind::Float:
    return 1;
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString:
    return 2;
  case TZrvColumnKind::Date:
    return 3;
  case TZrvColumnKind::DateTime:
    return 4;
  case TZrvColumnKind::Time:
    return 5;
  case TZrvColumnKind::Boolean:
    return 6;
  case TZrvColumnKind::Guid:
    return 7;
  default:
    return 0; // memo, blob and relation columns are never join parts
  }
}

bool IsLinkColumn(const TZrvRelation& relation, int column) {
  // Relation columns count as links here as well as Link columns, so Rebuild follows both kinds;
  // ConnectCursors looks only at Link.
  const TZrvColumnKind kind = relation.ColumnKind(column);
  return kind == TZrvColumnKind::Link || kind == TZrvColumnKind::Relation;
}

const std::string& LinkedTableOf(const TZrvRelation& relation, int column) {
  static const std::string none;
  // Only a TZrvAdlColumnDef names a linked table. Any other column yields the empty string, which
  // NumberOf maps to 0, so Rebuild skips that column.
  const auto* def = dynamic_cast<const TZrvAdlColumnDef*>(&relation.Column(column));
  return def ? def->LinkedTable() : none;
}

} // namespace

TZrvAdlModel::TZrvAdlModel(IZrvOpenRelations& relations) : FRelations(relations) {}

int TZrvAdlModel::NumberOf(std::string_view name) const {
  // Returns the lowest-numbered open relation whose table's base file name matches by SameText, so
  // directories play no part. An empty name matches nothing.
  if (name.empty()) return 0;
  for (int number = 1; number <= kMaxRelation; ++number) {
    TZrvRelation* relation = FRelations.OpenRelation(number);
    if (relation != nullptr && SameText(FileBaseName(relation->GetTableName()), FileBaseName(name)))
      return number;
  }
  return 0;
}

void TZrvAdlModel::AddJoin(std::string_view text) {
  // The count is checked before parsing: with 253 items stored, the next call raises whatever its
  // text.
  if (FJoins.size() >= size_t(kMaxJoins)) ZrvRaise(kZrvErrNotEnoughMemory, text);
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos || text.find('=', equals + 1) != std::string_view::npos)
    ZrvRaise(kZrvErrEquateJoin, text);
  TJoinItem item;
  item.Text.assign(text);
  const std::string_view sides[2] = {text.substr(0, equals), text.substr(equals + 1)};
  for (int side = 0; side < 2; ++side) {
    std::string_view rest = sides[side];
    std::string table;
    int number = 0;
    // Each comma-separated part is table.column, or a bare column that keeps the table of the
    // previous part on the same side. In "a.x, y = b.u, b.v", y belongs to a. The first part of a
    // side must name its table, and a second, different table on one side raises.
    while (true) {
      const size_t comma = rest.find(',');
      std::string_view part = TrimBlanks(rest.substr(0, comma));
      if (part.empty()) ZrvRaise(kZrvErrEquateJoin, text);
      std::string_view column = part;
      if (const size_t dot = part.rfind('.'); dot != std::string_view::npos) {
        const std::string_view named = TrimBlanks(part.substr(0, dot));
        column = TrimBlanks(part.substr(dot + 1));
        if (!table.empty() && !SameText(named, table)) ZrvRaise(kZrvErrEquateJoin, text);
        table.assign(named);
      }
      if (table.empty()) ZrvRaise(kZrvErrEquateJoin, text);
      // The relation number is looked up once per side, from the first table; later parts can only
      // repeat that name.
      if (number == 0) {
        number = NumberOf(table);
        if (number == 0) ZrvRaise(kZrvErrInvalidTableName, table);
      }
      TZrvRelation& relation = *FRelations.OpenRelation(number);
      const int found = relation.FindColumnByName(column);
      if (found == 0) ZrvRaise(kZrvErrFieldNotFound, column);
      if (item.Columns[side].size() >= size_t(kMaxJoinParts))
        ZrvRaise(kZrvErrIncompatibleJoin, text);
      item.Columns[side].push_back(found);
      item.Key[side].Parts.push_back(relation.IndexPartOf(found));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    item.Relation[side] = number;
  }
  if (item.Relation[0] == item.Relation[1]) ZrvRaise(kZrvErrEquateJoin, text);
  if (item.Columns[0].size() != item.Columns[1].size()) ZrvRaise(kZrvErrIncompatibleJoin, text);
  for (size_t i = 0; i < item.Columns[0].size(); ++i) {
    const int a = KindClass(item.Key[0].Parts[i].Kind);
    if (a == 0 || a != KindClass(item.Key[1].Parts[i].Kind))
      ZrvRaise(kZrvErrIncompatibleJoin, text);
  }
  FJoins.push_back(std::move(item));
}

void TZrvAdlModel::SetDrivingRelation(int number) {
  FDriving = number;
  Rebuild();
}

void TZrvAdlModel::Rebuild() {
  for (TEntry& entry : FEntries)
    entry = TEntry{};
  FReached.reset();
  FOpen.reset();
  FVirtual.reset();
  for (int number = 1; number <= kMaxRelation; ++number) {
    TZrvRelation* relation = FRelations.OpenRelation(number);
    if (relation == nullptr) continue;
    FOpen.set(size_t(number));
    if (dynamic_cast<TZrvTable*>(relation) == nullptr) FVirtual.set(size_t(number));
  }
  if (FDriving < 1 || FDriving > kMaxRelation || !FOpen.test(size_t(FDriving))) return;
  FReached.set(size_t(FDriving));
  std::vector<bool> used(FJoins.size(), false);
  bool changed = true;
  // Each round follows column links and then join items, and repeats while anything was added.
  // Example: the driving relation is 1, and relation 2 has Link column 3 naming table 1, so 2 is
  // reached with {1, lkColumn, 3}. Join item 0 between 2 and 4 then reaches 4 with {2, lkJoin, 0}
  // in the same round.
  while (changed) {
    changed = false;
    for (int from = 1; from <= kMaxRelation; ++from) {
      if (!FOpen.test(size_t(from))) continue;
      TZrvRelation& relation = *FRelations.OpenRelation(from);
      for (int column = 1; column <= relation.ColumnCount(); ++column) {
        if (!IsLinkColumn(relation, column)) continue;
        const int to = NumberOf(LinkedTableOf(relation, column));
        if (to == 0 || to == from) continue;
        // A relation keeps the first entry it gets; only a link between a reached and an unreached
        // relation adds one.
        if (FReached.test(size_t(from)) && !FReached.test(size_t(to))) {
          // The linked rows are found through the target's record-id index.
          FEntries[to] = {from, lkRecordId, column};
          FReached.set(size_t(to));
          changed = true;
        } else if (FReached.test(size_t(to)) && !FReached.test(size_t(from))) {
          FEntries[from] = {to, lkColumn, column};
          FReached.set(size_t(from));
          changed = true;
        }
      }
    }
    for (size_t i = 0; i < FJoins.size(); ++i) {
      // Each join item serves at most once. Items whose sides are both reached or both unreached
      // are tried again in the next round.
      if (used[i]) continue;
      const TJoinItem& item = FJoins[i];
      const int a = item.Relation[0];
      const int b = item.Relation[1];
      if (a < 1 || b < 1 || !FOpen.test(size_t(a)) || !FOpen.test(size_t(b))) continue;
      if (FReached.test(size_t(a)) && !FReached.test(size_t(b))) {
        FEntries[b] = {a, lkJoin, int(i)};
        FReached.set(size_t(b));
      } else if (FReached.test(size_t(b)) && !FReached.test(size_t(a))) {
        FEntries[a] = {b, lkJoin, int(i)};
        FReached.set(size_t(a));
      } else {
        continue;
      }
      used[i] = true;
      changed = true;
    }
  }
}

const TZrvAdlModel::TEntry& TZrvAdlModel::Entry(int number) const noexcept {
  static const TEntry none;
  return number >= 1 && number <= kMaxRelation ? FEntries[number] : none;
}

bool TZrvAdlModel::LinkKeys(int number, TZrvIndexDescription& own,
                            TZrvIndexDescription& linked) const {
  own.Parts.clear();
  linked.Parts.clear();
  const TEntry& entry = Entry(number);
  TZrvRelation* self = FRelations.OpenRelation(number);
  TZrvRelation* other = FRelations.OpenRelation(entry.LinkedRelation);
  // An unreached relation, or one whose own or linking relation is no longer open, has no link.
  if (entry.Kind == lkNone || self == nullptr || other == nullptr) return false;
  switch (entry.Kind) {
  case lkJoin: {
    const TJoinItem& item = FJoins.at(size_t(entry.ItemOrColumn));
    // The side follows from where this relation stands in the item: when number is on the right,
    // own is Key[1] and linked is Key[0].
    const int side = item.Relation[0] == number ? 0 : 1;
    own = item.Key[side];
    linked = item.Key[1 - side];
    return true;
  }
  case lkColumn:
    // This relation's link column against the other's record id.
    own.Parts.push_back(self->IndexPartOf(entry.ItemOrColumn));
    // The record id is the AutoInc column; without one there is nothing to match the link column
    // against, so false is returned.
    if (other->AutoIncColumn() == 0) return false;
    linked.Parts.push_back(other->IndexPartOf(other->AutoIncColumn()));
    return true;
  case lkRecordId:
    if (self->AutoIncColumn() == 0) return false;
    own.Parts.push_back(self->IndexPartOf(self->AutoIncColumn()));
    linked.Parts.push_back(other->IndexPartOf(entry.ItemOrColumn));
    return true;
  case lkNone:
    break;
  }
  return false;
}

int16_t TZrvAdlModel::ConnectCursors(TZrvCursor& master, TZrvCursor& detail) {
  // Scans the detail's columns in order and uses the first Link column whose linked table has the
  // master table's base file name; Relation columns are not considered. The result is
  // SetLinkField's status.
  TZrvRelation& relation = detail.Relation();
  const std::string masterName = master.Relation().GetTableName();
  for (int column = 1; column <= relation.ColumnCount(); ++column) {
    if (relation.ColumnKind(column) != TZrvColumnKind::Link) continue;
    if (!SameText(FileBaseName(LinkedTableOf(relation, column)), FileBaseName(masterName)))
      continue;
    detail.SetMaster(&master);
    return detail.SetLinkField(relation.ColumnName(column));
  }
  return -kZrvErrRecordNotFound;
}

} // namespace zarvo
