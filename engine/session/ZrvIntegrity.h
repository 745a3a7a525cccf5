// TZrvIntegrity: the enforcement of foreign keys across the relations open
// in a session, through the callbacks every relation of the session gets.
//
// A foreign key of a child table names the parent table, the child columns
// and the parent columns (pairwise), an update action and a delete action.
//
// Parent check (before a child row is inserted or changed): a child row
// whose key columns are all present must have a parent row with equal parent
// columns (strings compared without regard to case through the session's
// collation, as index keys are); otherwise error 179 with the key's name. A
// child row with a NULL in its key columns refers to nothing and passes.
//
// Delete rule (phase 1 before a parent row is deleted, phase 0 after) and
// update rule (phase 1 before a parent row is changed, phase 0 after, only
// when the parent columns changed), for every open relation that has a
// foreign key whose parent is the changed relation:
//   reject      phase 1: a child row referring to the old parent values
//               refuses the change with error 180 and the key's name;
//   cascade     phase 0: delete: every such child row is deleted (running the
//               child's own rules); update: the child rows get the new parent
//               values;
//   set null    phase 0: the child columns of every such row become NULL;
//   set default phase 0: they get the child columns' default values.
// Phase 0 runs after the parent row changed: a failure there is recorded
// under its code with the key's name and returned, but the parent's change
// stays. A rule that would keep finding the same child (a default equal to
// the old parent key) stops after one pass over the child's rows.
//
// Searching. Each side of a key is searched through an index of the
// relation whose leading parts are exactly the key columns (IZrvIndex::
// SeekKey), when there is one; otherwise the relation's rows are read in
// record order. Values move between the two sides byte for byte when both
// columns have the same kind and width, else through the column value
// conversions; a value that does not fit the other side matches nothing.
//
// Hot path: the parent check allocates nothing once a key has been seen
// (the column mapping is cached until Forget) unless a value has to be
// converted between different column kinds.
//
// Thread-safety: one session's client thread.
#pragma once

#include "engine/ZrvIndexDescription.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvForeignKeyDef;
class TZrvRelation;

// The relations a session has open, as the rules see them.
class IZrvOpenRelations {
public:
  virtual ~IZrvOpenRelations() = default;
  // Relation `number` (1..254) when it is open, else null.
  virtual TZrvRelation* OpenRelation(int number) = 0;
  // The parent table `name` (a table name with or without extension): the
  // open relation of that name, else one opened now for the purpose; null
  // when it cannot be had.
  virtual TZrvRelation* ParentRelation(std::string_view name) = 0;
};

class TZrvIntegrity {
public:
  explicit TZrvIntegrity(IZrvOpenRelations& relations);
  ~TZrvIntegrity();
  TZrvIntegrity(const TZrvIntegrity&) = delete;
  TZrvIntegrity& operator=(const TZrvIntegrity&) = delete;

  // Installs the parent check, the update rule, the delete rule and a
  // session callback that answers 0 on `relation` (bound to this object,
  // which must outlive the relation's use of them).
  void Connect(TZrvRelation& relation);
  // Drops every cached mapping (call when any relation closes or reopens).
  void Forget() noexcept;

  // The callbacks. Each returns 0 or the negated code of the error it has
  // recorded through the relation concerned.
  int16_t ParentCheck(TZrvRelation& child, const TZrvForeignKeyDef& key, const uint8_t* record);
  int16_t DeleteRule(TZrvRelation& parent, int phase, const uint8_t* record);
  int16_t UpdateRule(TZrvRelation& parent, const uint8_t* newRecord, int phase,
                     const uint8_t* oldRecord);

  // One side of a key: a relation and its key columns, with the index that
  // serves them when there is one.
  struct TSide {
    TZrvRelation* Relation = nullptr;
    std::vector<int> Columns;
    TZrvIndexDescription Key; // the parts of Columns
    int Slot = -1;            // index whose leading parts are Key's, or -1
  };

private:
  struct TMapping;
  enum class TChildAction : uint8_t { caDelete, caSetNull, caSetDefault, caUpdate };

  TMapping* MappingFor(TZrvRelation& child, const TZrvForeignKeyDef& key, int16_t& status);
  // Runs `phase` of the delete (newRecord null) or update rule.
  int16_t ApplyRules(TZrvRelation& parent, const uint8_t* oldRecord, const uint8_t* newRecord,
                     int phase);
  int16_t ApplyToChildren(TZrvRelation& parent, TMapping& mapping, const TZrvForeignKeyDef& key,
                          TChildAction action, const uint8_t* oldRecord, const uint8_t* newRecord);

  IZrvOpenRelations& FRelations;
  std::vector<std::unique_ptr<TMapping>> FMappings;
  // Work buffers of the parent check.
  std::vector<uint8_t> FProbe;
  std::vector<uint8_t> FKey;
  std::vector<uint8_t> FFound;
  std::vector<uint8_t> FRow;
};

} // namespace zarvo
