/*
 * Checks one foreign key of a child row by looking its values up in an index of the parent. The
 * constructor pairs each child column with its parent column and picks the first parent index
 * whose leading parts are the parent columns. It also fixes that index's slot, name and leading
 * parts, and sizes the buffers. HasParent moves the child's key values into a parent record image,
 * builds that index's key from it and seeks it. Index() finds the index again by name when its
 * slot moved. HasParent reuses the scratch, key and found buffers on every call.
 */
#include "engine/index/ZrvParentKey.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvNamedDef.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvRelationServices.h"
#include "engine/ZrvVariant.h"

#include <cstring>

namespace zarvo {
namespace {

// Column numbers found by name are nonzero; 0 means the name is unknown and is raised with that
// name.
int ColumnOf(const TZrvRelation& relation, const std::string& name) {
  const int column = relation.FindColumnByName(name);
  if (column == 0) ZrvRaise(kZrvErrFieldNotFound, name);
  return column;
}

} // namespace

TZrvParentKeyLookup::TZrvParentKeyLookup(TZrvRelation& child, const TZrvForeignKeyDef& key,
                                         TZrvRelation& parent)
    : FChild(child), FParent(parent) {
  if (key.ChildColumns.size() != key.ParentColumns.size() || key.ChildColumns.empty())
    ZrvRaise(kZrvErrColumnCountMismatch, key.Name());
  for (size_t i = 0; i < key.ChildColumns.size(); ++i) {
    const int c = ColumnOf(child, key.ChildColumns[i]);
    const int p = ColumnOf(parent, key.ParentColumns[i]);
    if (child.ColumnKind(c) != parent.ColumnKind(p)) ZrvRaise(kZrvErrIncompatibleJoin, key.Name());
    FChildColumns.push_back(c);
    FParentColumns.push_back(p);
    // A pair with equal width and flags is copied byte for byte in HasParent; any other pair goes
    // through a variant conversion.
    FSameLayout.push_back(child.ColumnWidth(c) == parent.ColumnWidth(p) &&
                          child.Column(c).Flags() == parent.Column(p).Flags());
  }
  // The first slot whose index leads with the parent columns, in the same order, wins; setting
  // FSlot ends the loop. Example: parent columns (3,5) match an index on (3,5,7) but not one on
  // (5,3).
  for (int slot = 0; slot <= parent.LastIndexSlot() && FSlot < 0; ++slot) {
    IZrvIndex* index = parent.GetIndex(slot);
    const TZrvIndexDescription* description = index ? index->KeyDescription() : nullptr;
    if (description == nullptr || description->Parts.size() < FParentColumns.size()) continue;
    bool match = true;
    for (size_t i = 0; i < FParentColumns.size() && match; ++i)
      match = description->Parts[i].Column == FParentColumns[i];
    if (!match) continue;
    FSlot = slot;
    FIndexName = index->IndexName();
    FLeading.Parts.assign(description->Parts.begin(),
                          description->Parts.begin() + std::ptrdiff_t(FParentColumns.size()));
    // Both buffers take the index's whole key length, though only the leading parts are compared
    // later.
    FKey.assign(description->KeyLength(), 0);
    FFound.assign(description->KeyLength(), 0);
  }
  if (FSlot < 0) {
    std::string columns;
    for (const std::string& name : key.ParentColumns)
      columns += (columns.empty() ? "" : ",") + name;
    ZrvRaise(kZrvErrIndexNotFound, key.ParentTable + "." + columns);
  }
  FScratch.assign(size_t(parent.GetRecordSize()), 0);
}

IZrvIndex& TZrvParentKeyLookup::Index() {
  IZrvIndex* index = FParent.GetIndex(FSlot);
  // The remembered slot still holding the same index name is the usual case; otherwise every slot
  // is searched and FSlot follows the index.
  if (index != nullptr && index->IndexName() == FIndexName) return *index;
  for (int slot = 0; slot <= FParent.LastIndexSlot(); ++slot) {
    index = FParent.GetIndex(slot);
    if (index != nullptr && index->IndexName() == FIndexName) {
      FSlot = slot;
      return *index;
    }
  }
  ZrvRaise(kZrvErrIndexNotFound, FIndexName);
}

bool TZrvParentKeyLookup::HasParent(const uint8_t* childRecord) {
  // Zeroing the image makes the columns outside the key the same on every call, since BuildKey
  // reads the whole parent record image.
  std::memset(FScratch.data(), 0, FScratch.size());
  for (size_t i = 0; i < FChildColumns.size(); ++i) {
    const int c = FChildColumns[i];
    const int p = FParentColumns[i];
    // A NULL in any key column passes at once, even when earlier columns were already copied.
    if (FChild.IsNull(childRecord, c)) return true;
    if (FSameLayout[i]) {
      std::memcpy(FScratch.data() + FParent.ColumnOffset(p), childRecord + FChild.ColumnOffset(c),
                  size_t(FChild.ColumnWidth(c)));
      continue;
    }
    TZrvVariant value;
    FChild.ReadValue(childRecord, c, value);
    try {
      FParent.PutValue(FScratch.data(), p, value);
    } catch (const EZrvEngine&) {
      return false; // a value the parent column cannot hold has no parent
    }
  }
  IZrvIndex& index = Index();
  index.BuildKey(FParent, FScratch.data(), 0, FKey.data());
  // Only the leading parts take part in the seek: a negative status is an error code raised
  // negated, and any other nonzero status means no entry was found.
  const int16_t status = index.SeekKey(FKey.data(), int(FLeading.Parts.size()), FFound.data());
  if (status < 0) ZrvRaise(-status, FIndexName);
  if (status != 0) return false;
  const TZrvCollation& collation =
      FParent.Services() ? FParent.Services()->Collation() : NationalCollation();
  // The found entry is compared again with the built key over the leading parts, using the
  // parent's level and collation, or the national collation when the parent has no services.
  return KeyPartsEqual(FLeading, FFound.data(), FKey.data(), FParent.GetLevel(), collation);
}

} // namespace zarvo
