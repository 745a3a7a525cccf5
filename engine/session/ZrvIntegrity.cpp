/*
 * Enforces foreign keys between open relations through callbacks installed on each relation: a
 * check that a child row's key has a parent row, and delete and update rules that reject, cascade,
 * set NULL or set defaults in child rows. Each foreign key is resolved once into a cached mapping
 * that holds column numbers and, where one fits, an index slot for each side. FindRow then locates
 * matching rows by index seek or by a scan in record order. Rule handling walks every open
 * relation's foreign keys that name the changed table, working on copies of the images and of the
 * cached mapping because nested changes may overwrite or drop them.
 */
#include "engine/session/ZrvIntegrity.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvNamedDef.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvRelationLocks.h"
#include "engine/ZrvVariant.h"
#include "util/qvCodePage.h"
#include "util/qvFileName.h"

#include <cstring>

namespace zarvo {
namespace {

// Relation numbers 1..254 are probed through OpenRelation when looking for children.
constexpr int kMaxRelation = 254;

// Names are compared by base file name, so a directory part on either side does not prevent a
// match.
bool SameTableName(std::string_view a, std::string_view b) {
  return SameText(FileBaseName(a), FileBaseName(b));
}

// Work buffers of one search.
struct TBuffers {
  std::vector<uint8_t> Probe;
  std::vector<uint8_t> Key;
  std::vector<uint8_t> Found;
  std::vector<uint8_t> Row;
};

// False on an empty list or any unknown column; true without a matching index leaves Slot at -1,
// which makes FindRow scan. E.g. key (A,B) is served by index (A,B,C) but not by (B,A) or (A).
bool ResolveSide(TZrvRelation& relation, const std::vector<std::string>& names,
                 TZrvIntegrity::TSide& side) {
  side.Relation = &relation;
  side.Columns.clear();
  side.Key.Parts.clear();
  side.Slot = -1;
  if (names.empty()) return false;
  for (const std::string& name : names) {
    const int column = relation.FindColumnByName(name);
    if (column == 0) return false;
    side.Columns.push_back(column);
    side.Key.Parts.push_back(relation.IndexPartOf(column));
  }
  // An index whose leading parts are exactly the key's serves the search.
  for (int slot = relation.FirstIndexSlot(); slot <= relation.LastIndexSlot(); ++slot) {
    IZrvIndex* index = relation.GetIndex(slot);
    const TZrvIndexDescription* description = index ? index->KeyDescription() : nullptr;
    // An index with fewer parts than the key cannot serve it.
    if (description == nullptr || description->Parts.size() < side.Key.Parts.size()) continue;
    bool leading = true;
    for (size_t i = 0; i < side.Key.Parts.size() && leading; ++i) {
      const TZrvIndexPart& a = description->Parts[i];
      const TZrvIndexPart& b = side.Key.Parts[i];
      leading = a.Column == b.Column && a.Kind == b.Kind && a.Width == b.Width &&
                a.NullByte == b.NullByte;
    }
    if (leading) {
      side.Slot = slot;
      break;
    }
  }
  return true;
}

// Copies column `sourceColumn` of `source` into `targetColumn` of `target`;
// false when the source value is NULL. Raises EZrvEngine when the value does
// not fit the target column.
bool CopyValue(TZrvRelation& target, int targetColumn, uint8_t* targetImage, TZrvRelation& source,
               int sourceColumn, const uint8_t* sourceImage) {
  // NULL is reported without touching the target, so each caller decides what a NULL key means.
  if (source.IsNull(sourceImage, sourceColumn)) return false;
  const TZrvColumnDef& to = target.Column(targetColumn);
  const TZrvColumnDef& from = source.Column(sourceColumn);
  // Same kind, width, null-byte presence and level let the raw bytes be copied; otherwise the
  // value goes through a variant, and PutValue may raise when it does not fit.
  if (to.Kind() == from.Kind() && to.Width() == from.Width() &&
      to.HasNullByte() == from.HasNullByte() && target.GetLevel() == source.GetLevel()) {
    std::memcpy(targetImage + to.Offset(), sourceImage + from.Offset(), size_t(to.Width()));
    return true;
  }
  TZrvVariant value;
  source.ReadValue(sourceImage, sourceColumn, value);
  target.PutValue(targetImage, targetColumn, value);
  return true;
}

// A zeroed image of `target` with the key values of `sourceImage`; false
// when a source value is NULL (the key refers to nothing).
bool BuildProbe(const TZrvIntegrity::TSide& target, const TZrvIntegrity::TSide& source,
                const uint8_t* sourceImage, std::vector<uint8_t>& probe) {
  // The probe is sized for the target and zeroed, so columns outside the key stay zero; column i
  // of the source pairs with column i of the target, and copying stops at the first NULL, leaving
  // a partial probe that callers discard.
  probe.assign(size_t(target.Relation->GetRecordSize()), 0);
  for (size_t i = 0; i < target.Columns.size(); ++i)
    if (!CopyValue(*target.Relation, target.Columns[i], probe.data(), *source.Relation,
                   source.Columns[i], sourceImage))
      return false;
  return true;
}

// The first row of `side` (at or after `from` when rows are read in record
// order) whose key columns equal those of `probe`: its number, 0 when none,
// or a negated code (recorded).
int32_t FindRow(const TZrvIntegrity::TSide& side, const uint8_t* probe, int32_t from,
                TBuffers& buffers) {
  TZrvRelation& relation = *side.Relation;
  // Rows are read under a read lock held until return; when it is not granted, the lock's status
  // is returned.
  TZrvReadLockGuard lock(relation);
  if (!lock.Granted()) return lock.Status();
  const size_t keyLength = side.Key.KeyLength();
  if (side.Slot >= 0) {
    IZrvIndex* index = relation.GetIndex(side.Slot);
    const TZrvIndexDescription* whole = index ? index->KeyDescription() : nullptr;
    if (whole != nullptr) {
      // The probe is built into a key of the full index layout, of which SeekKey is asked to match
      // only the first Parts.size() parts.
      buffers.Key.assign(whole->KeyLength(), 0);
      buffers.Found.assign(whole->KeyLength(), 0);
      // Record number 0 is passed because the probe is not a stored row.
      relation.BuildKey(*whole, probe, 0, buffers.Key.data());
      const int16_t status =
          index->SeekKey(buffers.Key.data(), int(side.Key.Parts.size()), buffers.Found.data());
      if (status < 0) return status;
      // Any positive status counts as no matching row.
      if (status != 0) return 0;
      // The leading parts sit at the same offsets in both descriptions.
      if (!relation.KeysEqual(side.Key, buffers.Key.data(), buffers.Found.data())) return 0;
      return KeyRecordNumber(buffers.Found.data());
    }
  }
  // Without a usable index every row from `from` up to the record count is read and its key
  // compared; e.g. `from` 0 starts at row 1.
  buffers.Key.assign(keyLength, 0);
  buffers.Found.assign(keyLength, 0);
  buffers.Row.assign(size_t(relation.GetRecordSize()), 0);
  relation.BuildKey(side.Key, probe, 0, buffers.Key.data());
  const int32_t count = relation.GetRecordCount();
  for (int32_t record = from < 1 ? 1 : from; record <= count; ++record) {
    const int16_t status = relation.ReadRecord(record, buffers.Row.data());
    if (status < 0) return status;
    // The row's own number is passed here, unlike the probe's 0.
    relation.BuildKey(side.Key, buffers.Row.data(), record, buffers.Found.data());
    if (relation.KeysEqual(side.Key, buffers.Key.data(), buffers.Found.data())) return record;
  }
  return 0;
}

} // namespace

// The two sides of one foreign key of one child relation.
struct TZrvIntegrity::TMapping {
  // Both pointers serve only as identity for the cache lookup in MappingFor, compared by address.
  const TZrvRelation* ChildRelation = nullptr;
  const TZrvForeignKeyDef* Key = nullptr;
  TSide Child;
  TSide Parent;
};

TZrvIntegrity::TZrvIntegrity(IZrvOpenRelations& relations) : FRelations(relations) {}

TZrvIntegrity::~TZrvIntegrity() = default;

// Each callback captures `this`, so the integrity object must outlive the relation's use of them;
// the session callback always reports 0.
void TZrvIntegrity::Connect(TZrvRelation& relation) {
  relation.SetIntegrityCallback(
      [this](TZrvRelation& child, const TZrvForeignKeyDef& key, const uint8_t* record) {
        return ParentCheck(child, key, record);
      });
  relation.SetUpdateCallback(
      [this](TZrvRelation& parent, const uint8_t* newRecord, int phase, const uint8_t* oldRecord) {
        return UpdateRule(parent, newRecord, phase, oldRecord);
      });
  relation.SetDeleteCallback([this](TZrvRelation& parent, int phase, const uint8_t* record) {
    return DeleteRule(parent, phase, record);
  });
  relation.SetSessionCallback([](TZrvRelation&) { return int16_t(0); });
}

// Cached mappings hold raw relation pointers; after clearing, MappingFor rebuilds each one on next
// use.
void TZrvIntegrity::Forget() noexcept {
  FMappings.clear();
}

TZrvIntegrity::TMapping* TZrvIntegrity::MappingFor(TZrvRelation& child,
                                                   const TZrvForeignKeyDef& key, int16_t& status) {
  // A cache hit leaves status 0; each failure path records an error on the child, returns its
  // result as status and yields a null mapping.
  status = 0;
  for (const auto& mapping : FMappings)
    if (mapping->ChildRelation == &child && mapping->Key == &key) return mapping.get();
  // Looking the parent up may open it; only then is the mapping built, so
  // that nothing refers to a mapping the open might have dropped.
  TZrvRelation* parent = FRelations.ParentRelation(key.ParentTable);
  if (parent == nullptr) {
    status = child.RecordError(kZrvErrParentTableNotFound, key.ParentTable);
    return nullptr;
  }
  auto mapping = std::make_unique<TMapping>();
  mapping->ChildRelation = &child;
  mapping->Key = &key;
  if (!ResolveSide(child, key.ChildColumns, mapping->Child)) {
    status = child.RecordError(kZrvErrIndexNotFound, ToCommaText(key.ChildColumns));
    return nullptr;
  }
  // Both sides must list the same number of columns, since column i of one is paired with column i
  // of the other.
  if (!ResolveSide(*parent, key.ParentColumns, mapping->Parent) ||
      mapping->Parent.Columns.size() != mapping->Child.Columns.size()) {
    status = child.RecordError(kZrvErrIndexNotFound, ToCommaText(key.ParentColumns));
    return nullptr;
  }
  FMappings.push_back(std::move(mapping));
  return FMappings.back().get();
}

// --- parent check ----------------------------------------------------------------------

int16_t TZrvIntegrity::ParentCheck(TZrvRelation& child, const TZrvForeignKeyDef& key,
                                   const uint8_t* record) {
  int16_t status = 0;
  TMapping* mapping = MappingFor(child, key, status);
  if (mapping == nullptr) return status;
  TBuffers buffers;
  // The member buffers are borrowed by swap so their allocations are reused across checks, and
  // they are swapped back before the result is returned.
  buffers.Probe.swap(FProbe);
  buffers.Key.swap(FKey);
  buffers.Found.swap(FFound);
  buffers.Row.swap(FRow);
  int32_t found = 0;
  bool present = false;
  try {
    // A NULL in any child key column leaves `present` false: such a row refers to nothing and
    // passes.
    present = BuildProbe(mapping->Parent, mapping->Child, record, buffers.Probe);
    if (present) found = FindRow(mapping->Parent, buffers.Probe.data(), 1, buffers);
  } catch (const EZrvEngine&) {
    // A value the parent column cannot hold: no parent row has it.
    present = true;
    found = 0;
  }
  FProbe.swap(buffers.Probe);
  FKey.swap(buffers.Key);
  FFound.swap(buffers.Found);
  FRow.swap(buffers.Row);
  if (!present) return 0;
  // A negative FindRow result is a code passed straight back; 0 means no parent row and is
  // recorded against the child with the key's name.
  if (found < 0) return int16_t(found);
  if (found == 0) return child.RecordError(kZrvErrNoParentRow, key.Name());
  return 0;
}

// --- delete and update rules -------------------------------------------------------------

int16_t TZrvIntegrity::DeleteRule(TZrvRelation& parent, int phase, const uint8_t* record) {
  // A null new image is what tells ApplyRules it is handling a delete.
  return ApplyRules(parent, record, nullptr, phase);
}

int16_t TZrvIntegrity::UpdateRule(TZrvRelation& parent, const uint8_t* newRecord, int phase,
                                  const uint8_t* oldRecord) {
  // Without both images there is nothing to compare, so the update passes.
  if (newRecord == nullptr || oldRecord == nullptr) return 0;
  return ApplyRules(parent, oldRecord, newRecord, phase);
}

int16_t TZrvIntegrity::ApplyRules(TZrvRelation& parent, const uint8_t* oldRecord,
                                  const uint8_t* newRecord, int phase) {
  const std::string parentName = parent.GetTableName();
  // The images belong to the table (work buffers that a nested change of the
  // same table overwrites): the rules work on copies, made only when some
  // key refers to this table.
  std::vector<uint8_t> oldCopy, newCopy;
  // Every open relation is a possible child, and each of its foreign keys whose parent table
  // matches by base name is handled.
  for (int number = 1; number <= kMaxRelation; ++number) {
    TZrvRelation* child = FRelations.OpenRelation(number);
    if (child == nullptr) continue;
    for (int k = 0; k < child->GetForeignKeyCount(); ++k) {
      const TZrvForeignKeyDef* key = child->GetForeignKey(k);
      if (key == nullptr || !SameTableName(key->ParentTable, parentName)) continue;
      const TZrvForeignKeyAction action = newRecord ? key->UpdateAction : key->DeleteAction;
      // Reject rules run only in phase 1 and all other actions only outside it; e.g. a cascade key
      // is skipped in phase 1, and a reject key in any other phase.
      if ((phase == 1) != (action == tiaReject)) continue;
      // The copies are made once, on the first key that refers to this table.
      if (oldCopy.empty()) {
        const size_t size = size_t(parent.GetRecordSize());
        oldCopy.assign(oldRecord, oldRecord + size);
        if (newRecord) newCopy.assign(newRecord, newRecord + size);
      }
      int16_t status = 0;
      TMapping* found = MappingFor(*child, *key, status);
      if (found == nullptr) return status;
      // A copy: the changes below may close relations and drop the cache.
      TMapping mapping = *found;
      // The parent side is pointed at the relation being changed, whatever the cached mapping
      // resolved it to.
      mapping.Parent.Relation = &parent;
      if (newRecord) {
        // Only a change of the parent columns concerns the children.
        const TSide& side = mapping.Parent;
        std::vector<uint8_t> a(side.Key.KeyLength()), b(side.Key.KeyLength());
        parent.BuildKey(side.Key, oldCopy.data(), 0, a.data());
        parent.BuildKey(side.Key, newCopy.data(), 0, b.data());
        // E.g. an update that changes only non-key columns yields equal keys and leaves the
        // children alone.
        if (parent.KeysEqual(side.Key, a.data(), b.data())) continue;
      }
      TChildAction childAction = TChildAction::caDelete;
      switch (action) {
      case tiaReject:
      case tiaCascade:
        // tiaReject is mapped here too, but it is handled separately below and never reaches
        // ApplyToChildren.
        childAction = newRecord ? TChildAction::caUpdate : TChildAction::caDelete;
        break;
      case tiaSetNull:
        childAction = TChildAction::caSetNull;
        break;
      case tiaSetDefault:
        childAction = TChildAction::caSetDefault;
        break;
      }
      if (action == tiaReject) {
        TBuffers buffers;
        int32_t row = 0;
        try {
          // Children are searched with the parent's old key; a NULL in it means no child can refer
          // to it.
          if (!BuildProbe(mapping.Child, mapping.Parent, oldCopy.data(), buffers.Probe)) continue;
          row = FindRow(mapping.Child, buffers.Probe.data(), 1, buffers);
        } catch (const EZrvEngine&) {
          continue; // no child can hold the old values
        }
        if (row < 0) return int16_t(row);
        // Any child still holding the old key rejects the change, and the violation is recorded on
        // the parent.
        if (row > 0) return parent.RecordError(kZrvErrIntegrityViolated, key->Name());
        continue;
      }
      status = ApplyToChildren(parent, mapping, *key, childAction, oldCopy.data(),
                               newRecord ? newCopy.data() : nullptr);
      // The first failure ends the rule handling for all remaining keys.
      if (status < 0) return status;
    }
  }
  return 0;
}

int16_t TZrvIntegrity::ApplyToChildren(TZrvRelation& parent, TMapping& mapping,
                                       const TZrvForeignKeyDef& key, TChildAction action,
                                       const uint8_t* oldRecord, const uint8_t* newRecord) {
  TZrvRelation& child = *mapping.Child.Relation;
  // A status that is already recorded passes through unchanged; any other is negated into a code
  // and recorded on the parent with the key's name.
  const auto fail = [&](int16_t status) -> int16_t {
    if (status == -kZrvErrAlreadyRecorded) return status;
    return parent.RecordError(-status, key.Name());
  };
  TBuffers buffers;
  std::vector<uint8_t> defaults;
  try {
    // A NULL in the old parent key means no child row refers to it.
    if (!BuildProbe(mapping.Child, mapping.Parent, oldRecord, buffers.Probe)) return 0;
  } catch (const EZrvEngine&) {
    return 0; // no child can hold the old values
  }
  // The child stays write-locked for all the changes below.
  TZrvWriteLockGuard lock(child);
  if (!lock.Granted()) return fail(lock.Status());
  if (action == TChildAction::caSetDefault) {
    defaults.assign(size_t(child.GetRecordSize()), 0);
    const int16_t status = child.InitRecord(defaults.data());
    if (status < 0) return fail(status);
    // An auto-increment value drawn by InitRecord is released again, because the defaults image is
    // only a source of column bytes and is never stored as a row.
    if (child.AutoIncColumn() != 0) {
      int64_t id = 0;
      child.GetInteger(defaults.data(), child.AutoIncColumn(), id);
      child.ReleaseAutoInc(int32_t(id));
    }
  }
  const bool indexed = mapping.Child.Slot >= 0;
  // Each row is handled at most once per pass over the child's rows, even
  // when the change leaves it matching (a default equal to the old key).
  int32_t rounds = child.GetRecordCount() + 1;
  int32_t from = 1;
  std::vector<uint8_t> row(size_t(child.GetRecordSize()));
  while (rounds-- > 0) {
    const int32_t record = FindRow(mapping.Child, buffers.Probe.data(), from, buffers);
    if (record < 0) return fail(int16_t(record));
    if (record == 0) break;
    if (action == TChildAction::caDelete) {
      const int16_t status = child.DeleteRecord(nullptr, record);
      if (status < 0) return fail(status);
      from = indexed ? 1 : record; // the last row moved into the gap
      continue;
    }
    // The row is locked only for this read-modify-write; raises are caught into status, so
    // UnlockRecord runs on both success and failure.
    int16_t status = child.LockRecord(record, nullptr);
    if (status < 0) return fail(status);
    try {
      status = child.ReadRecord(record, row.data());
      if (status >= 0) {
        for (size_t i = 0; i < mapping.Child.Columns.size(); ++i) {
          const int column = mapping.Child.Columns[i];
          if (action == TChildAction::caSetNull) {
            child.PutNull(row.data(), column);
          } else if (action == TChildAction::caSetDefault) {
            const TZrvColumnDef& def = child.Column(column);
            // Only the column's Width bytes at its offset are taken from the default image.
            std::memcpy(row.data() + def.Offset(), defaults.data() + def.Offset(),
                        size_t(def.Width()));
          } else if (!CopyValue(child, column, row.data(), parent, mapping.Parent.Columns[i],
                                newRecord)) {
            // For a cascade, the new parent value goes into each child column, and a NULL parent
            // value makes the child column NULL.
            child.PutNull(row.data(), column);
          }
        }
        status = child.UpdateRecord(row.data(), nullptr, record, nullptr);
      }
    } catch (const EZrvEngine& error) {
      // An engine error becomes a negated code, so the record is still unlocked before failing.
      status = int16_t(-error.Code());
    }
    child.UnlockRecord(record);
    if (status < 0) return fail(status);
    // With an index, FindRow returns the first match, which is no longer this row unless the
    // change left it matching; a scan continues after the row just changed.
    from = indexed ? 1 : record + 1;
  }
  return 0;
}

} // namespace zarvo
