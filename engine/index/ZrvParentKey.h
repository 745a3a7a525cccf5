// TZrvParentKeyLookup: the check of one foreign key against its parent
// table — "is there a row of the parent with these key values" — answered
// from an index of the parent whose leading parts are the parent columns of
// the key. The session builds one per foreign key when it connects the child
// table and calls HasParent before a row of the child is inserted or changed.
//
// Values are compared as unique checks compare them: String and WideString
// parts with the parent's collation without regard to case, other parts byte
// by byte. A child row with a NULL in any of the key's columns refers to no
// parent and passes.
//
// Thread-safety: one thread at a time, as the two relations; the lookup is
// valid while the parent's index stays in its slot (it finds the index again
// by name when the slot changed).
#pragma once

#include "engine/ZrvIndexDescription.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarvo {

class IZrvIndex;
class TZrvForeignKeyDef;
class TZrvRelation;

class TZrvParentKeyLookup {
public:
  // Both relations are borrowed and must outlive the lookup. Raises kZrvErrFieldNotFound for a
  // child or parent column that does not exist, 57 when the two column lists
  // differ in length, 146 when a pair of columns differs in kind, and 6 (with
  // "<parent>.<columns>") when no index of the parent leads with the parent
  // columns.
  TZrvParentKeyLookup(TZrvRelation& child, const TZrvForeignKeyDef& key, TZrvRelation& parent);

  // Whether `childRecord` (a record image of the child) has a parent row, or
  // a NULL in one of the key's columns. Raises the index's errors.
  bool HasParent(const uint8_t* childRecord);
  // The parent's index slot that answers.
  int ParentSlot() const { return FSlot; }

private:
  IZrvIndex& Index();

  TZrvRelation& FChild;
  TZrvRelation& FParent;
  std::vector<int> FChildColumns;
  std::vector<int> FParentColumns;
  std::vector<bool> FSameLayout; // the column bytes can be copied as they are
  int FSlot = -1;
  std::string FIndexName;
  TZrvIndexDescription FLeading; // the index's leading parts
  std::vector<uint8_t> FScratch; // a parent record image
  std::vector<uint8_t> FKey;
  std::vector<uint8_t> FFound;
};

} // namespace zarvo
