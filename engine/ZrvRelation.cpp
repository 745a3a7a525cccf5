/*
 * Gives the relation base class default behaviour that table kinds override. Most operations
 * either return a neutral value or record a not-supported error, which RecordError turns into a
 * negative status. The base owns the column definitions and a zeroed record buffer, and calculates
 * computed columns in repeated rounds until they settle. It also keeps index slots with three
 * special slot references that follow removals. Listeners are notified through Broadcast, which
 * tolerates removal during a walk. Suspended notifications are dropped and replaced by one
 * Refreshed when resumed.
 */
#include "engine/ZrvRelation.h"

#include "engine/ZrvCalculation.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvNamedDef.h"
#include "engine/ZrvRelationServices.h"
#include "engine/ZrvTypes.h"
#include "engine/ZrvVariant.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <algorithm>
#include <cstring>

namespace zarvo {
namespace {

// Error codes the base reports for what it cannot do itself.
constexpr int kNotSupported = kZrvErrLevelNotSupported; // 117
// These codes are returned negated through RecordError or raised with ZrvRaise below.
constexpr int kNoRecordIdColumn = 64;
constexpr int kInvalidIndexDefinition = 98;
constexpr int kInconsistentIndex = 28;

// A name has an extension when a dot follows the last "/". "dir/x.ind" has one; "dir.x/name" has
// none.
bool HasExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

} // namespace

// --- index key access ----------------------------------------------------------------

void IZrvIndex::BuildKey(TZrvRelation& relation, const uint8_t* record, int32_t recordNumber,
                         uint8_t* key) {
  // An index without a key description raises UnavailableError's code with the index's name.
  const TZrvIndexDescription* description = KeyDescription();
  if (description == nullptr) ZrvRaise(UnavailableError(), IndexName());
  relation.BuildKey(*description, record, recordNumber, key);
}

int IZrvIndex::UnavailableError() const {
  return kNotSupported;
}

// These defaults return -kNotSupported as a status; IndexTraversal records that as an error.
int16_t IZrvIndex::SeekKey(const uint8_t*, int, uint8_t*) {
  return -kNotSupported;
}
int32_t IZrvIndex::KeyCount() {
  return -kNotSupported;
}
int16_t IZrvIndex::Walk(TWalk, uint8_t*) {
  return -kNotSupported;
}

TZrvRelation::TZrvRelation() = default;
TZrvRelation::~TZrvRelation() = default;

// --- virtual operations ------------------------------------------------------------

std::string TZrvRelation::GetDirectory(int) {
  return {};
}
TZrvEncryption* TZrvRelation::GetEncryption() {
  return nullptr;
}

int16_t TZrvRelation::AttachIndex(int, const std::string& indexFileName) {
  return RecordError(kNotSupported, indexFileName);
}

int32_t TZrvRelation::GetCheckCount() {
  return 0;
}
const TZrvCheckDef* TZrvRelation::GetCheck(int) {
  return nullptr;
}
int32_t TZrvRelation::GetForeignKeyCount() {
  return 0;
}
const TZrvForeignKeyDef* TZrvRelation::GetForeignKey(int) {
  return nullptr;
}
void TZrvRelation::IndexRemoved(int) {}

void TZrvRelation::PrepareColumns() {
  // Columns are numbered from 1. When several are AutoInc, the last one wins.
  FLevel = GetLevel();
  FCalculationClasses = 0;
  FAutoIncColumn = 0;
  for (int column = 1; column <= FColumns.Count(); ++column) {
    FCalculationClasses |= FColumns[column].CalculationClass();
    if (FColumns[column].Kind() == TZrvColumnKind::AutoInc) FAutoIncColumn = column;
  }
  if (FAutoIncColumn == 0) return;
  TZrvIndexDescription indication;
  GetAutoIncIndication(indication);
  // The base indication has no parts, so the indication stays unset unless an override supplies a
  // valid description.
  if (indication.Parts.empty() || !IsValidIndexDescription(indication)) return;
  std::vector<std::string> names;
  for (const TZrvIndexPart& part : indication.Parts)
    names.push_back(ColumnName(part.Column));
  // The cast requires the AutoInc column's definition to be a TZrvRecordIdColumnDef.
  static_cast<TZrvRecordIdColumnDef&>(FColumns[FAutoIncColumn]).SetIndication(ToCommaText(names));
}

int16_t TZrvRelation::Close() {
  return 0;
}
int TZrvRelation::FirstIndexSlot() {
  return 0;
}
int TZrvRelation::LastIndexSlot() {
  return FLastIndexSlot;
}
IZrvIndex* TZrvRelation::GetIndex(int slot) {
  return IndexInSlot(slot);
}

std::string TZrvRelation::GetIndexFileName(const std::string& indexName) {
  const int level = GetLevel();
  // The directory depends on the index kind the name maps to through IndexKindOfName.
  std::string name = GetDirectory(IndexKindOfName(indexName, level));
  // Index names are 8-bit text; names at the operating system are UTF-8.
  const std::string fileName = AnsiToUtf8(indexName);
  // At level 4 and above, index "Name" of table "Cust" becomes "Cust!Name.ind" after the
  // directory. Below level 4, "Name" becomes "Name.ind", while "Name.in2" keeps its extension. The
  // extension test looks at the 8-bit name.
  if (level >= 4) {
    name += GetTableName();
    name += '!';
    name += fileName;
    name += ".ind";
  } else {
    name += fileName;
    if (!HasExtension(indexName)) name += ".ind";
  }
  return name;
}

int16_t TZrvRelation::SaveIndexList() {
  return 0;
}

TqvFileSystem* TZrvRelation::GetFileSystem(int indexKind) {
  // Without services there is no file system, and the result is null.
  return FServices ? FServices->FileSystem(indexKind) : nullptr;
}

int64_t TZrvRelation::GetBlobSize(int, int32_t) {
  return RecordError(kNotSupported, FDisplayName);
}
int32_t TZrvRelation::GetMemoLength(int, int32_t) {
  return RecordError(kNotSupported, FDisplayName);
}

int16_t TZrvRelation::ReadMemo(int, int32_t, std::string&, int32_t, int32_t) {
  return RecordError(kNotSupported, FDisplayName);
}

int32_t TZrvRelation::GetBlobSignature(int, int32_t) {
  return RecordError(kNotSupported, FDisplayName);
}

int16_t TZrvRelation::ReadBlob(int, int32_t, std::vector<uint8_t>&) {
  return RecordError(kNotSupported, FDisplayName);
}

int16_t TZrvRelation::ReadWideMemo(int, int32_t, std::u16string&) {
  return RecordError(kNotSupported, FDisplayName);
}

int16_t TZrvRelation::CheckIndexes(TZrvRelation*) {
  return RecordError(kNotSupported, FDisplayName);
}
int16_t TZrvRelation::ReloadColumns() {
  return 0;
}

int16_t TZrvRelation::CloseAndRelease() {
  const int16_t status = Close();
  // Columns are released only when Close succeeds, so a failed close keeps them usable.
  if (status >= 0) ReleaseColumns();
  return status;
}

void TZrvRelation::ReleaseCaches() {}
std::string TZrvRelation::GetDatabaseDirectory() {
  return {};
}

bool TZrvRelation::GetColumnOrigin(int column, std::string& relationName, std::string& columnName) {
  // By default a column comes from this table under its own name; numbers out of range give false.
  if (column < 1 || column > ColumnCount()) return false;
  relationName = GetTableName();
  columnName = ColumnName(column);
  return true;
}

int32_t TZrvRelation::GetCapacity() {
  return INT32_MAX;
}
int TZrvRelation::FindColumn(std::string_view name) {
  return FindColumnByName(name);
}
void TZrvRelation::GetAutoIncIndication(TZrvIndexDescription& description) {
  description.Parts.clear();
}

int TZrvRelation::AddIndex(const std::string& indexFileName) {
  // The search looks for the first empty slot within the level's slot count. A failing AttachIndex
  // status is returned unchanged, and a full set of slots records kZrvErrTooManyIndexes.
  const int slots = GetLevel() >= 4 ? kIndexSlots : kIndexSlotsBelowLevel4;
  for (int slot = 0; slot < slots; ++slot) {
    if (FIndexes[size_t(slot)]) continue;
    const int16_t status = AttachIndex(slot, indexFileName);
    if (status < 0) return status;
    if (slot > FLastIndexSlot) FLastIndexSlot = int16_t(slot);
    return slot;
  }
  return RecordError(kZrvErrTooManyIndexes, indexFileName);
}

namespace {

int16_t IndexTraversal(TZrvRelation& relation, int slot, IZrvIndex::TWalk step, uint8_t* key) {
  IZrvIndex* index = relation.IndexInSlot(slot);
  // An empty slot records kZrvErrIndexNotFound with the slot number as text.
  if (index == nullptr) return relation.RecordError(kZrvErrIndexNotFound, std::to_string(slot));
  const int16_t status = index->Walk(step, key);
  // Only the default not-supported status is recorded, under the index's name; other statuses pass
  // through.
  if (status == -kNotSupported) return relation.RecordError(kNotSupported, index->IndexName());
  return status;
}

} // namespace

int16_t TZrvRelation::IndexFirst(int slot, uint8_t* key) {
  return IndexTraversal(*this, slot, IZrvIndex::TWalk::First, key);
}
int16_t TZrvRelation::IndexNext(int slot, uint8_t* key) {
  return IndexTraversal(*this, slot, IZrvIndex::TWalk::Next, key);
}
int16_t TZrvRelation::IndexLast(int slot, uint8_t* key) {
  return IndexTraversal(*this, slot, IZrvIndex::TWalk::Last, key);
}
int16_t TZrvRelation::IndexPrior(int slot, uint8_t* key) {
  return IndexTraversal(*this, slot, IZrvIndex::TWalk::Prior, key);
}

int16_t TZrvRelation::AssignAutoInc(uint8_t*) {
  // The error tells a relation with no AutoInc column apart from one whose base cannot assign a
  // value.
  return RecordError(FAutoIncColumn == 0 ? kNoRecordIdColumn : kNotSupported, FDisplayName);
}

void TZrvRelation::RaiseAutoInc(const uint8_t*) {}
void TZrvRelation::ReleaseAutoInc(int32_t) {}

int16_t TZrvRelation::UpdateRecord(uint8_t*, const uint8_t*, int32_t, TZrvLargeObjectList*) {
  return 0;
}

int32_t TZrvRelation::GetNextAutoInc() {
  return RecordError(FAutoIncColumn == 0 ? kNoRecordIdColumn : kNotSupported, FDisplayName);
}

int16_t TZrvRelation::WriteMemo(uint8_t*, int column, std::string_view) {
  // The error names the column when the number is valid, and the relation otherwise.
  return RecordError(kNotSupported,
                     column >= 1 && column <= ColumnCount() ? ColumnName(column) : FDisplayName);
}

int16_t TZrvRelation::WriteBlob(uint8_t*, int column, std::span<const uint8_t>) {
  return RecordError(kNotSupported,
                     column >= 1 && column <= ColumnCount() ? ColumnName(column) : FDisplayName);
}

int16_t TZrvRelation::WriteWideMemo(uint8_t*, int column, std::u16string_view) {
  return RecordError(kNotSupported,
                     column >= 1 && column <= ColumnCount() ? ColumnName(column) : FDisplayName);
}

int16_t TZrvRelation::GetRecordText(int32_t, std::u16string& text) {
  text.clear();
  // The code depends on whether a record-id slot is set.
  return RecordError(FRecordIdSlot == kNoSlot ? kInvalidIndexDefinition : kNotSupported,
                     FDisplayName);
}

int TZrvRelation::FindFulltextIndex(std::string_view) {
  return 0;
}

int16_t TZrvRelation::FulltextSearch(const std::string& indexName, std::u16string_view, int,
                                     TZrvFulltextResult&) {
  return RecordError(kZrvErrIndexNotFound, indexName);
}

int32_t TZrvRelation::GetUserCount() {
  // By default there is one user and no lock is held.
  return 1;
}
int32_t TZrvRelation::GetReadLockDepth() {
  return 0;
}
int32_t TZrvRelation::GetWriteLockDepth() {
  return 0;
}
bool TZrvRelation::CheckForeignChanges() {
  return false;
}
int16_t TZrvRelation::TryReadLock() {
  return RecordError(kNotSupported, FDisplayName);
}
int16_t TZrvRelation::TryWriteLock() {
  return RecordError(kNotSupported, FDisplayName);
}
int16_t TZrvRelation::TryExclusiveLock() {
  return RecordError(kNotSupported, FDisplayName);
}
int16_t TZrvRelation::ReadLock() {
  return RecordError(kNotSupported, FDisplayName);
}
int16_t TZrvRelation::WriteLock() {
  return RecordError(kNotSupported, FDisplayName);
}
int16_t TZrvRelation::ReadUnlock() {
  return RecordError(kNotSupported, FDisplayName);
}
int16_t TZrvRelation::WriteUnlock() {
  return RecordError(kNotSupported, FDisplayName);
}
int16_t TZrvRelation::ExclusiveUnlock() {
  return RecordError(kNotSupported, FDisplayName);
}

int16_t TZrvRelation::LockRecord(int32_t, IRelationListener*) {
  return RecordError(kNotSupported, FDisplayName);
}

void TZrvRelation::MoveRecordLock(int32_t, int32_t) {}
void TZrvRelation::UnlockRecord(int32_t) {}

int16_t TZrvRelation::Synchronise(int, int64_t) {
  return RecordError(kNotSupported, FDisplayName);
}

// --- Calculate ---------------------------------------------------------------------

int16_t TZrvRelation::Calculate(uint8_t* buffer, int classes) {
  // Nothing runs when no column belongs to a requested class. Otherwise CalculateRounds runs
  // inside StatusOf, whose result is returned.
  if ((FCalculationClasses & classes) == 0) return 0;
  return StatusOf([&] { CalculateRounds(buffer, classes); });
}

void TZrvRelation::CalculateRounds(uint8_t* buffer, int classes) {
  const int count = FColumns.Count();
  const size_t size = size_t(FColumns.RecordSize());
  for (int column = 1; column <= count; ++column) {
    TZrvColumnDef& def = FColumns[column];
    // Calculations are compiled on first use, once per column, at the level PrepareColumns stored.
    if ((def.CalculationClass() & classes) != 0 && def.Calculation() == nullptr)
      def.SetCalculation(CompileCalculation(*this, def.Expression(), FLevel));
  }
  // The snapshot lets the first round detect whether anything changed.
  FCalculationCopy.assign(buffer, buffer + size);
  TZrvVariant result;
  // Columns may depend on each other in any order: repeat until a round
  // changes nothing, at most once per column.
  for (int round = 0; round < count; ++round) {
    for (int column = 1; column <= count; ++column) {
      TZrvColumnDef& def = FColumns[column];
      if ((def.CalculationClass() & classes) == 0) continue;
      def.Calculation()->Evaluate(*this, buffer, result);
      PutValue(buffer, column, result);
    }
    bool changed = false;
    // Only calculated columns are compared, and the scan stops at the first change.
    for (int column = 1; column <= count && !changed; ++column)
      changed = (FColumns[column].CalculationClass() & classes) != 0 &&
                ColumnChanged(buffer, FCalculationCopy.data(), column);
    if (!changed) return;
    // The next round compares against this round's result, not the original record.
    std::memcpy(FCalculationCopy.data(), buffer, size);
  }
}

// A column counts as changed when its text form differs: values that render
// alike (a float changed below its decimals) do not keep the rounds going.
bool TZrvRelation::ColumnChanged(const uint8_t* buffer, const uint8_t* copy, int column) const {
  const TZrvColumnDef& def = FColumns[column];
  // Identical bytes skip the text comparison.
  if (std::memcmp(buffer + def.Offset(), copy + def.Offset(), size_t(def.Width())) == 0)
    return false;
  char16_t now[kDisplayTextSize], before[kDisplayTextSize];
  const size_t a = DisplayText(buffer, column, now, kDisplayTextSize);
  const size_t b = DisplayText(copy, column, before, kDisplayTextSize);
  // A length above the buffer size means the texts could not be compared in full, so the column
  // counts as changed.
  if (a > kDisplayTextSize || b > kDisplayTextSize) return true;
  return a != b || std::memcmp(now, before, a * sizeof(char16_t)) != 0;
}

// --- identity, errors, callbacks -------------------------------------------------------

void TZrvRelation::AddAuxiliaryObject(std::unique_ptr<IZrvObject> object) {
  FAuxiliaryObjects.push_back(std::move(object));
}

int16_t TZrvRelation::RecordError(int code, std::u16string_view argument) {
  // An error already recorded is not passed on again; only its negated code is returned.
  if (code == kZrvErrAlreadyRecorded) return -kZrvErrAlreadyRecorded;
  if (FServices) FServices->RecordError(code, argument);
  // A code comes back negated, so a caller tests for a negative status.
  return int16_t(-code);
}

int16_t TZrvRelation::RecordError(int code, std::string_view argument) {
  return RecordError(code, std::u16string_view(AnsiToWide(argument)));
}

int16_t TZrvRelation::RecordError(const EZrvEngine& error) {
  return RecordError(error.Code(), std::u16string_view(error.Description()));
}

int16_t TZrvRelation::CallIntegrityCheck(const TZrvForeignKeyDef& key, const uint8_t* record) {
  // Each callback is optional, and a missing one reports 0.
  return FIntegrityCallback ? FIntegrityCallback(*this, key, record) : 0;
}

int16_t TZrvRelation::CallSessionCallback() {
  return FSessionCallback ? FSessionCallback(*this) : 0;
}

int16_t TZrvRelation::CallUpdateRule(const uint8_t* newRecord, int phase,
                                     const uint8_t* oldRecord) {
  return FUpdateCallback ? FUpdateCallback(*this, newRecord, phase, oldRecord) : 0;
}

int16_t TZrvRelation::CallDeleteRule(int phase, const uint8_t* record) {
  return FDeleteCallback ? FDeleteCallback(*this, phase, record) : 0;
}

// --- listeners ---------------------------------------------------------------------------

void TZrvRelation::AddListener(IRelationListener* listener) {
  CheckPrecondition(listener != nullptr, "TZrvRelation::AddListener: no listener");
  // Adding a listener twice has no effect.
  if (std::find(FListeners.begin(), FListeners.end(), listener) == FListeners.end())
    FListeners.push_back(listener);
}

// While listeners are being called, a removed one leaves a hole so that the
// walk by position neither skips nor repeats anybody; the holes go once the
// outermost walk is over.
void TZrvRelation::RemoveListener(IRelationListener* listener) noexcept {
  const auto at = std::find(FListeners.begin(), FListeners.end(), listener);
  if (at == FListeners.end()) return;
  if (FBroadcastDepth > 0) {
    *at = nullptr;
    FListenerHoles = true;
  } else {
    FListeners.erase(at);
  }
}

int TZrvRelation::ListenerCount() const noexcept {
  // Holes left during a walk are not counted.
  return int(FListeners.size() - size_t(std::count(FListeners.begin(), FListeners.end(), nullptr)));
}

template <class Call> void TZrvRelation::Broadcast(Call call) {
  // Depth counts nested broadcasts. The loop re-reads the size, so a listener added during a walk
  // is called in the same walk.
  ++FBroadcastDepth;
  try {
    for (size_t i = 0; i < FListeners.size(); ++i)
      if (IRelationListener* listener = FListeners[i]) call(*listener);
  } catch (...) {
    // The depth is restored before the exception goes on, so holes are still cleared.
    EndBroadcast();
    throw;
  }
  EndBroadcast();
}

void TZrvRelation::EndBroadcast() noexcept {
  if (--FBroadcastDepth == 0 && FListenerHoles) {
    std::erase(FListeners, nullptr);
    FListenerHoles = false;
  }
}

void TZrvRelation::ResumeNotifications() {
  // An unmatched resume is ignored. Only the resume that brings the count to zero sends Refreshed.
  if (FSuspendCount == 0) return;
  if (--FSuspendCount == 0) NotifyRefreshed();
}

void TZrvRelation::NotifyRecordMoved(int32_t deleted, int32_t moved) {
  // While notifications are suspended, they are dropped rather than queued; the final resume sends
  // Refreshed in their place.
  if (FSuspendCount > 0) return;
  Broadcast([&](IRelationListener& l) { l.RecordMoved(deleted, moved); });
}

void TZrvRelation::NotifyRecordChanged(int32_t record) {
  if (FSuspendCount > 0) return;
  Broadcast([&](IRelationListener& l) { l.RecordChanged(record); });
}

void TZrvRelation::NotifyRefreshed() {
  if (FSuspendCount > 0) return;
  Broadcast([&](IRelationListener& l) { l.Refreshed(); });
}

void TZrvRelation::NotifyEmptied() {
  if (FSuspendCount > 0) return;
  Broadcast([&](IRelationListener& l) { l.Emptied(); });
}

void TZrvRelation::NotifyIndexRemoved(int slot) {
  // Index removal and the two queries below are broadcast even while notifications are suspended.
  Broadcast([&](IRelationListener& l) { l.IndexRemoved(slot); });
}

bool TZrvRelation::IsIndexInUse(int slot) {
  bool unused = true;
  // The flag starts true, and any listener that clears it marks the index as in use.
  Broadcast([&](IRelationListener& l) { l.CheckIndexUse(slot, unused); });
  return !unused;
}

bool TZrvRelation::IsRecordBeingEdited(int32_t record) {
  bool editing = false;
  // Once a listener reports editing, the || skips IsEditing on the remaining listeners.
  Broadcast([&](IRelationListener& l) { editing = editing || l.IsEditing(record); });
  return editing;
}

// --- columns -------------------------------------------------------------------------------

int TZrvRelation::FindColumnByName(std::string_view name) const {
  // Abbreviated names are accepted only when services allow it.
  return FColumns.Find(name, FServices != nullptr && FServices->AllowsAbbreviations());
}

void TZrvRelation::SetColumns(TZrvColumnDefs columns) {
  FColumns = std::move(columns);
  FRecordSize = FColumns.RecordSize();
  // The new buffer is zero-filled, and the old one is freed. PrepareColumns must come after it
  // because it reads the new columns.
  FRecord.reset(new uint8_t[size_t(FRecordSize)]());
  PrepareColumns();
}

void TZrvRelation::ReleaseColumns() noexcept {
  FColumns.Clear();
  FRecord.reset();
  FRecordSize = 0;
  FAutoIncColumn = 0;
  FCalculationClasses = 0;
}

const TZrvCollation& TZrvRelation::SessionCollation() const {
  return FServices ? FServices->Collation() : NationalCollation();
}

// --- index slots -------------------------------------------------------------------------

IZrvIndex* TZrvRelation::IndexInSlot(int slot) const noexcept {
  // A slot out of range gives null instead of failing.
  return slot >= 0 && slot < kIndexSlots ? FIndexes[size_t(slot)].get() : nullptr;
}

void TZrvRelation::SetIndexSlot(int slot, std::unique_ptr<IZrvIndex> index) {
  CheckPrecondition(slot >= 0 && slot < kIndexSlots, "Index slot out of range");
  FIndexes[size_t(slot)] = std::move(index);
  // The generation counts every change to the slots.
  ++FIndexSlotGeneration;
  if (FIndexes[size_t(slot)] && slot > FLastIndexSlot) FLastIndexSlot = int16_t(slot);
  // Clearing the highest slot moves FLastIndexSlot down past empty slots, to -1 when none are
  // left.
  while (FLastIndexSlot >= 0 && !FIndexes[size_t(FLastIndexSlot)])
    --FLastIndexSlot;
}

std::unique_ptr<IZrvIndex> TZrvRelation::RemoveIndexSlot(int slot) {
  if (IndexInSlot(slot) == nullptr) return nullptr;
  std::unique_ptr<IZrvIndex> removed = std::move(FIndexes[size_t(slot)]);
  ++FIndexSlotGeneration;
  // Later indexes shift down by one and keep their order: removing slot 2 moves slot 3 to 2 and
  // slot 4 to 3.
  for (int i = slot; i + 1 < kIndexSlots; ++i)
    FIndexes[size_t(i)] = std::move(FIndexes[size_t(i + 1)]);
  FIndexes[kIndexSlots - 1].reset();
  FLastIndexSlot = -1;
  for (int i = kIndexSlots - 1; i >= 0; --i)
    if (FIndexes[size_t(i)]) {
      FLastIndexSlot = int16_t(i);
      break;
    }
  // Special slot references follow the shift: one that equals the removed slot is cleared, and one
  // above it drops by one.
  for (uint8_t* special : {&FRecordIdSlot, &FIndicationSlot, &FPrimaryKeySlot}) {
    if (*special == kNoSlot) continue;
    if (*special == slot)
      *special = kNoSlot;
    else if (*special > slot)
      --*special;
  }
  // Listeners hear of the removal before the IndexRemoved hook; the caller receives ownership of
  // the removed index.
  NotifyIndexRemoved(slot);
  IndexRemoved(slot);
  return removed;
}

int TZrvRelation::SlotOfIndexNumber(int number) const noexcept {
  const auto slotOf = [](uint8_t special) { return special == kNoSlot ? -1 : int(special); };
  // Special numbers map to their slots, or -1 when unset.
  switch (number) {
  case kZrvIndexNumberRecordId:
    return slotOf(FRecordIdSlot);
  case kZrvIndexNumberIndication:
    return slotOf(FIndicationSlot);
  case kZrvIndexNumberPrimaryKey:
    return slotOf(FPrimaryKeySlot);
  default:
    break;
  }
  if (number < 1) return -1;
  const int highest =
      std::max({slotOf(FRecordIdSlot), slotOf(FIndicationSlot), slotOf(FPrimaryKeySlot)});
  // Ordinary numbers count from 1 past the highest special slot. With special slots 0 and 1,
  // number 1 is slot 2; with none set, number 1 is slot 0.
  const int slot = highest + number;
  return slot < kIndexSlots ? slot : -1;
}

int TZrvRelation::IndexKindOfName(std::string_view name, int level) {
  // At level 4 and above, "sys_Id", "sys_Inr" and "sys_In1".."sys_In9" map to 3, other "sys_"
  // names to 4, "tmp" names to 2, and names with an extension to 0.
  if (level >= 4) {
    if (HasExtension(name)) return 0;
    if (StartsWithNoCase(name, "sys_")) {
      const std::string_view rest = name.substr(4);
      const bool linkIndex =
          rest.size() == 3 && StartsWithNoCase(rest, "In") && rest[2] >= '1' && rest[2] <= '9';
      return SameText(rest, "Id") || SameText(rest, "Inr") || linkIndex ? 3 : 4;
    }
    return StartsWithNoCase(name, "tmp") ? 2 : 1;
  }
  // Below level 4 the extension decides: "Orders.in3" maps to 3, "Orders.ind" to 1, "Orders.$ab"
  // to 2, and "Orders" to 1.
  if (!HasExtension(name)) return 1;
  const std::string_view extension = name.substr(name.rfind('.'));
  if (SameText(extension, ".inr") || SameText(extension, ".id")) return 3;
  if (extension.size() == 4 && StartsWithNoCase(extension, ".in") && extension[3] >= '1' &&
      extension[3] <= '9')
    return 3;
  if (SameText(extension, ".ind") || SameText(extension, ".$$i")) return 1;
  if (extension.size() == 4 && extension[1] == '$') return 2;
  return 0;
}

// --- index descriptions and keys -----------------------------------------------------------

namespace {

// Kinds whose index parts may be shorter than the column (a prefix of the
// text). Every other part, the single character included, is the stored
// value with its null byte, exactly the column's width.
bool IsStringKind(TZrvColumnKind kind) {
  return kind == TZrvColumnKind::String || kind == TZrvColumnKind::WideString;
}

} // namespace

TZrvIndexPart TZrvRelation::IndexPartOf(int column, bool descending) const {
  const TZrvColumnDef& def = Column(column);
  TZrvIndexPart part;
  part.Column = column;
  part.Kind = def.Kind();
  part.Descending = descending;
  // String parts store only the value, without the null byte; other parts take the full width with
  // the null byte.
  if (IsStringKind(def.Kind())) {
    part.Width = def.ValueWidth();
  } else {
    part.Width = def.Width();
    part.NullByte = def.HasNullByte();
  }
  return part;
}

bool TZrvRelation::IsValidIndexDescription(const TZrvIndexDescription& description) const {
  if (description.Parts.empty()) return false;
  for (const TZrvIndexPart& part : description.Parts) {
    if (part.Column < 1 || part.Column > ColumnCount() || part.Width <= 0) return false;
    const TZrvColumnDef& def = Column(part.Column);
    if (part.Kind != def.Kind()) return false;
    if (IsStringKind(def.Kind())) {
      // A string part may be any width from its minimum and never carries a null byte; other parts
      // must match the column exactly.
      if (part.Width < (def.Kind() == TZrvColumnKind::WideString ? 2 : 1) || part.NullByte)
        return false;
    } else if (part.Width != def.Width() || part.NullByte != def.HasNullByte()) {
      return false;
    }
  }
  return true;
}

void TZrvRelation::CheckIndexDescription(const TZrvIndexDescription& description,
                                         std::string_view indexName) const {
  if (!IsValidIndexDescription(description)) ZrvRaise(kInconsistentIndex, indexName);
}

void TZrvRelation::BuildKey(const TZrvIndexDescription& description, const uint8_t* record,
                            int32_t recordNumber, uint8_t* key) const {
  // The key is zeroed first, so unused bytes stay 0. The record number follows in 4 little-endian
  // bytes, then each part at its own width in description order.
  std::memset(key, 0, description.KeyLength());
  const uint32_t number = uint32_t(recordNumber);
  for (int i = 0; i < 4; ++i)
    key[i] = uint8_t(number >> (8 * i));
  size_t at = TZrvIndexDescription::kRecordNumberSize;
  for (const TZrvIndexPart& part : description.Parts) {
    const TZrvColumnDef& def = Column(part.Column);
    const uint8_t* p = record + def.Offset();
    uint8_t* out = key + at;
    const size_t width = size_t(part.Width);
    if (def.Kind() == TZrvColumnKind::String) {
      // Stored characters as they are (code page 850 at level 1, which the
      // typed comparison expects).
      std::string_view chars;
      // A NULL value gives no characters; stored lengths are clamped to the column's capacity, as
      // when reading.
      if (!IsNull(record, part.Column)) {
        const int valueWidth = def.ValueWidth();
        if (valueWidth == 1)
          chars = {reinterpret_cast<const char*>(p), p[0] != 0 ? 1u : 0u};
        else if (valueWidth <= 256)
          chars = {reinterpret_cast<const char*>(p + 1),
                   std::min<size_t>(p[0], size_t(valueWidth - 1))};
        else
          chars = {reinterpret_cast<const char*>(p + 2),
                   std::min<size_t>(size_t(p[0] | p[1] << 8), size_t(valueWidth - 2))};
      }
      // The characters are cut to the part: with width 11 a length byte and at most 10 characters;
      // with width 1 only the first character.
      if (width == 1) {
        out[0] = chars.empty() ? 0 : uint8_t(chars[0]);
      } else if (width <= 256) {
        const size_t n = std::min(chars.size(), width - 1);
        out[0] = uint8_t(n);
        if (n != 0) std::memcpy(out + 1, chars.data(), n);
      } else {
        const size_t n = std::min(chars.size(), width - 2);
        out[0] = uint8_t(n);
        out[1] = uint8_t(n >> 8);
        if (n != 0) std::memcpy(out + 2, chars.data(), n);
      }
    } else if (def.Kind() == TZrvColumnKind::WideString) {
      size_t units = 0;
      if (!IsNull(record, part.Column))
        units = std::min<size_t>(size_t(p[0] | p[1] << 8), size_t((def.ValueWidth() - 2) / 2));
      // Units are limited by the stored count, the column's capacity and the part's width, and
      // copied as stored.
      units = std::min(units, (width - 2) / 2);
      out[0] = uint8_t(units);
      out[1] = uint8_t(units >> 8);
      std::memcpy(out + 2, p + 2, 2 * units);
    } else {
      // Other kinds copy the raw bytes, null byte included, never more than the column's width.
      std::memcpy(out, p, std::min(width, size_t(def.Width())));
    }
    at += width;
  }
}

int TZrvRelation::CompareKeys(const TZrvIndexDescription& description, const uint8_t* a,
                              const uint8_t* b) const {
  // Comparison uses the stored level and the session collation, or the national collation when
  // there are no services.
  return CompareKeyParts(description, a, b, FLevel, SessionCollation());
}

bool TZrvRelation::KeysEqual(const TZrvIndexDescription& description, const uint8_t* a,
                             const uint8_t* b) const {
  return KeyPartsEqual(description, a, b, FLevel, SessionCollation());
}

} // namespace zarvo
