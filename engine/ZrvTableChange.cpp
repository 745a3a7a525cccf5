// TZrvTable: reading and changing rows — InitRecord, the AutoInc rules,
// insert, update, delete, Empty — with the undo journal that takes a failed
// change back, and the undo operations of the redo log.
#include "engine/ZrvCalculation.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvLargeObjectList.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/ZrvVariant.h"
#include "util/qvCodePage.h"
#include "util/qvFloatText.h"

#include <cstring>

namespace zarvo {
namespace {

constexpr int32_t kFirstOfYearOne = 545; // packed 1.1.0001

} // namespace

// Undoes the journal unless the change was committed.
class TZrvTable::TUndoScope {
public:
  explicit TUndoScope(TZrvTable& table) : FTable(table) { FTable.FSteps.clear(); }
  ~TUndoScope() {
    if (!FCommitted) FTable.Rollback();
    FTable.FSteps.clear();
  }
  TUndoScope(const TUndoScope&) = delete;
  TUndoScope& operator=(const TUndoScope&) = delete;
  void Commit() noexcept { FCommitted = true; }

private:
  TZrvTable& FTable;
  bool FCommitted = false;
};

// Each step is undone on its own; an undo that fails cannot be helped here
// and leaves at most a stray key, entry or large object for check and repair.
void TZrvTable::Rollback() noexcept {
  for (size_t i = FSteps.size(); i-- > 0;) {
    const TStep& step = FSteps[i];
    try {
      switch (step.Kind) {
      case TStepKind::skKeyInserted:
        FParts.Indexes->DeleteKey(step.Position, step.Record, step.Number);
        break;
      case TStepKind::skKeyDeleted:
        FParts.Indexes->InsertKey(step.Position, step.Record, step.Number);
        break;
      case TStepKind::skFulltextAdded:
        FParts.Fulltext->RemoveRecord(step.Position, step.Record, step.Number);
        break;
      case TStepKind::skFulltextRemoved:
        FParts.Fulltext->AddRecord(step.Position, step.Record, step.Number);
        break;
      case TStepKind::skLargeObjectWritten:
        FParts.LargeObjects->Free(TZrvLargeObjectFile(step.Position), step.Number);
        break;
      case TStepKind::skRecordWritten:
        std::memcpy(FScratchImage.data(), step.Record, FScratchImage.size());
        FData->WriteRecord(step.Number, FScratchImage);
        break;
      case TStepKind::skAppended:
        FData->DeleteLastRecord();
        break;
      case TStepKind::skShrunk:
        std::memcpy(FScratchImage.data(), step.Record, FScratchImage.size());
        FData->AppendRecord(FScratchImage);
        break;
      case TStepKind::skAutoIncTaken:
        FData->SetNextAutoInc(step.Number);
        break;
      }
    } catch (...) {
    }
  }
}

// --- reading ---------------------------------------------------------------------------

int16_t TZrvTable::ReadRecord(int32_t record, uint8_t* buffer) {
  return StatusOf([&] {
    TReadLockScope lock(*this);
    const int16_t status = FData->ReadRecord(record, {buffer, size_t(FData->RecordSize())});
    if (status < 0 && status != -kZrvErrRecordNotFound)
      return RecordError(-status, Utf8ToWide(FPath));
    return status;
  });
}

// --- AutoInc ---------------------------------------------------------------------------

int16_t TZrvTable::AssignAutoInc(uint8_t* record) {
  if (AutoIncColumn() == 0) return RecordError(kZrvErrNoRecordId, DisplayName());
  return StatusOf([&] {
    TWriteLockScope lock(*this);
    FData->AssignAutoInc({record, size_t(FData->RecordSize())});
  });
}

void TZrvTable::RaiseAutoInc(const uint8_t* record) {
  if (AutoIncColumn() == 0) return;
  StatusOf([&] {
    TWriteLockScope lock(*this);
    FData->RaiseAutoInc({record, size_t(FData->RecordSize())});
  });
}

void TZrvTable::ReleaseAutoInc(int32_t value) {
  if (AutoIncColumn() == 0) return;
  StatusOf([&] {
    TWriteLockScope lock(*this);
    FData->ReleaseAutoInc(value);
  });
}

int32_t TZrvTable::GetNextAutoInc() {
  return StatusOf([&] { return FData->GetNextAutoInc(); });
}

// --- new records -----------------------------------------------------------------------

// Constant defaults need no language: a number, a quoted text, TRUE or FALSE.
void TZrvTable::ApplyConstantDefaults(uint8_t* buffer, bool& needsCalculation) {
  needsCalculation = false;
  for (int column = 1; column <= ColumnCount(); ++column) {
    const TZrvColumnDef& def = Column(column);
    if (def.CalculationClass() != kClassDefault) continue;
    std::u16string_view text = def.Expression();
    if (!text.empty() && text.front() == u'@') text.remove_prefix(1);
    while (!text.empty() && text.front() == u' ')
      text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ')
      text.remove_suffix(1);
    const std::string ansi = WideToAnsiLossy(text);
    double number = 0;
    if (text.size() >= 2 && (text.front() == u'\'' || text.front() == u'"') &&
        text.back() == text.front() &&
        text.substr(1, text.size() - 2).find(text.front()) == std::u16string_view::npos) {
      PutValue(buffer, column, TZrvVariant::Text(std::u16string(text.substr(1, text.size() - 2))));
    } else if (!ansi.empty() && TryTextToFloat(ansi, number)) {
      PutValue(buffer, column,
               ansi.find_first_of(".eE") == std::string::npos && number >= -9.2e18 &&
                       number <= 9.2e18
                   ? TZrvVariant::Integer(int64_t(number))
                   : TZrvVariant::Float(number));
    } else if (def.Kind() == TZrvColumnKind::Boolean &&
               (SameText(ansi, "TRUE") || SameText(ansi, "FALSE"))) {
      PutBoolean(buffer, column, SameText(ansi, "TRUE"));
    } else {
      needsCalculation = true;
    }
  }
}

int16_t TZrvTable::InitRecord(uint8_t* buffer) {
  const int16_t status = StatusOf([&]() -> int16_t {
    std::memset(buffer, 0, size_t(FData->RecordSize()));
    for (int column = 1; column <= ColumnCount(); ++column) {
      const TZrvColumnDef& def = Column(column);
      if (def.AcceptsNull() ||
          (def.Kind() != TZrvColumnKind::Date && def.Kind() != TZrvColumnKind::DateTime))
        continue;
      uint8_t* at = buffer + def.Offset();
      const uint32_t packed = kFirstOfYearOne;
      for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(packed >> (8 * i));
      if (def.HasNullByte()) at[def.Width() - 1] = 1;
    }
    if ((CalculationClasses() & kClassDefault) == 0) return 0;
    bool needsCalculation = false;
    ApplyConstantDefaults(buffer, needsCalculation);
    return needsCalculation ? Calculate(buffer, kClassDefault) : int16_t(0);
  });
  if (status < 0) return status;
  return AutoIncColumn() != 0 ? AssignAutoInc(buffer) : int16_t(0);
}

// --- checks ----------------------------------------------------------------------------

void TZrvTable::CheckValues(const uint8_t* record) {
  for (int column = 1; column <= ColumnCount(); ++column) {
    const TZrvColumnDef& def = Column(column);
    if (def.AcceptsNull()) continue;
    const TZrvColumnKind kind = def.Kind();
    if (IsLargeObjectKind(kind) || kind == TZrvColumnKind::Relation ||
        kind == TZrvColumnKind::AutoInc)
      continue;
    if (IsNull(record, column)) ZrvRaise(kZrvErrNotNull, def.Name());
  }
  for (const TRangeConstraint& range : FData->RangeConstraints()) {
    const int column = range.Column;
    if (column < 1 || column > ColumnCount() || IsNull(record, column)) continue;
    double value = 0;
    const TZrvColumnKind kind = ColumnKind(column);
    if (kind == TZrvColumnKind::Float) {
      GetFloat(record, column, value);
    } else if (kind == TZrvColumnKind::SmallInt || kind == TZrvColumnKind::Integer ||
               kind == TZrvColumnKind::Byte || kind == TZrvColumnKind::LargeInt ||
               kind == TZrvColumnKind::AutoInc || kind == TZrvColumnKind::Link) {
      int64_t integer = 0;
      GetInteger(record, column, integer);
      value = double(integer);
    } else {
      continue;
    }
    if (value < range.Minimum || value > range.Maximum)
      ZrvRaise(kZrvErrOutOfRange, ColumnName(column));
  }
}

void TZrvTable::CheckUnique(const uint8_t* record, int32_t recordNumber) {
  IZrvTableIndexSet& indexes = *FParts.Indexes;
  const int count = indexes.Count();
  for (int i = 0; i < count; ++i) {
    indexes.EnsureOpen(i);
    if (indexes.IsUnique(i) && indexes.HasOtherKey(i, record, recordNumber))
      ZrvRaise(kZrvErrNotUnique, indexes.Name(i));
  }
}

void TZrvTable::CheckConstraints(const uint8_t* record) {
  for (size_t i = 0; i < FChecks.Count(); ++i) {
    if (!FConditions[i]) FConditions[i] = CompileCondition(*this, FCheckTexts[i], GetLevel());
    if (FConditions[i]->Evaluate(*this, record) == TZrvTruth::tvFalse)
      ZrvRaiseW(kZrvErrConstraintViolated, FCheckTexts[i]);
  }
}

void TZrvTable::CheckForeignKeys(const uint8_t* record) {
  for (size_t i = 0; i < FForeignKeys.Count(); ++i) {
    const int16_t status = CallIntegrityCheck(FForeignKeys[i], record);
    if (status < 0) throw ERecordedStatus{status};
  }
}

// --- companions of a row, each step journaled ----------------------------------------

void TZrvTable::InsertKeys(const uint8_t* record, int32_t recordNumber) {
  IZrvTableIndexSet& indexes = *FParts.Indexes;
  const int count = indexes.Count();
  for (int i = 0; i < count; ++i) {
    indexes.InsertKey(i, record, recordNumber);
    FSteps.push_back({TStepKind::skKeyInserted, i, recordNumber, record});
  }
}

void TZrvTable::DeleteKeys(const uint8_t* record, int32_t recordNumber) {
  IZrvTableIndexSet& indexes = *FParts.Indexes;
  const int count = indexes.Count();
  for (int i = 0; i < count; ++i) {
    indexes.DeleteKey(i, record, recordNumber);
    FSteps.push_back({TStepKind::skKeyDeleted, i, recordNumber, record});
  }
}

void TZrvTable::AddFulltext(const uint8_t* record, int32_t recordNumber) {
  IZrvFulltextSet& fulltext = *FParts.Fulltext;
  const int count = fulltext.Count();
  for (int i = 0; i < count; ++i) {
    fulltext.AddRecord(i, record, recordNumber);
    FSteps.push_back({TStepKind::skFulltextAdded, i, recordNumber, record});
  }
}

void TZrvTable::RemoveFulltext(const uint8_t* record, int32_t recordNumber) {
  IZrvFulltextSet& fulltext = *FParts.Fulltext;
  const int count = fulltext.Count();
  for (int i = 0; i < count; ++i) {
    fulltext.RemoveRecord(i, record, recordNumber);
    FSteps.push_back({TStepKind::skFulltextRemoved, i, recordNumber, record});
  }
}

// The contents of the list go to new chains; their addresses replace those
// in `buffer` (the caller's image is given back when the change fails).
void TZrvTable::WriteLargeObjects(uint8_t* buffer, const TZrvLargeObjectList* list) {
  if (list == nullptr || list->IsEmpty()) return;
  std::vector<uint8_t> wide;
  for (const TZrvLargeObject& item : *list) {
    if (item.Column < 1 || item.Column > ColumnCount()) continue;
    const TZrvColumnKind kind = ColumnKind(item.Column);
    if (!IsLargeObjectKind(kind)) continue;
    std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(item.Text.data()),
                                   item.Text.size()};
    if (kind == TZrvColumnKind::WideMemo) {
      wide.resize(item.WideText.size() * 2);
      for (size_t i = 0; i < item.WideText.size(); ++i) {
        wide[2 * i] = uint8_t(item.WideText[i]);
        wide[2 * i + 1] = uint8_t(item.WideText[i] >> 8);
      }
      bytes = wide;
    }
    const TZrvLargeObjectFile file = FileOfKind(kind);
    const int32_t address = FParts.LargeObjects->Write(file, 0, bytes);
    if (address != 0) FSteps.push_back({TStepKind::skLargeObjectWritten, file, address, nullptr});
    PutInteger(buffer, item.Column, address);
  }
}

// Fills `values` in place: after the first changes of a table it reuses the
// storage of the entries and of FValueBytes and allocates nothing.
void TZrvTable::CollectLargeObjects(const uint8_t* record, TZrvLargeObjectList& values) {
  values.Clear();
  for (int column : FLargeObjectColumns) {
    int64_t address = 0;
    if (!GetInteger(record, column, address) || address == 0) continue;
    const TZrvColumnKind kind = ColumnKind(column);
    TZrvLargeObject& item = values.Reuse(column);
    if (kind == TZrvColumnKind::Memo) {
      FParts.LargeObjects->ReadMemo(int32_t(address), item.Text, 0, -1);
    } else {
      FParts.LargeObjects->ReadBlob(int32_t(address), FValueBytes);
      if (kind == TZrvColumnKind::WideMemo) {
        item.WideText.resize(FValueBytes.size() / 2);
        for (size_t i = 0; i < item.WideText.size(); ++i)
          item.WideText[i] = char16_t(FValueBytes[2 * i] | FValueBytes[2 * i + 1] << 8);
      } else {
        // Pointer and length: the iterator form builds a temporary string.
        item.Text.assign(reinterpret_cast<const char*>(FValueBytes.data()), FValueBytes.size());
      }
    }
  }
}

// Frees the chains of `record`. Called only when nothing refers to them any
// more, so a failure (a damaged file above all) leaves unused blocks at worst.
void TZrvTable::FreeLargeObjects(const uint8_t* record) noexcept {
  for (int column : FLargeObjectColumns) {
    int64_t address = 0;
    if (!GetInteger(record, column, address) || address == 0) continue;
    FreeChain(FileOfKind(ColumnKind(column)), int32_t(address));
  }
}

// A record can span two pages, so a write that fails may have changed part
// of it: the step is journaled before the write.
void TZrvTable::WriteImage(int32_t record, const uint8_t* image, const uint8_t* previous) {
  FSteps.push_back({TStepKind::skRecordWritten, 0, record, previous});
  std::memcpy(FScratchImage.data(), image, FScratchImage.size());
  CheckStatus(FData->WriteRecord(record, FScratchImage));
}

// --- writing a change ------------------------------------------------------------------

// A table nobody shares keeps its changes cached until a flush, and the cache
// trims clean pages only: a long load would hold every page it touched. Once
// the table's modified pages pass the write-back limit they are written
// through the ordinary flush, in its crash-safe order.
bool TZrvTable::OverWriteBackLimit() {
  if (FHoldWrites) return false;
  const int64_t limit = FStorage->Manager().WriteBackLimit();
  int64_t bytes = FStorage->ModifiedBytes();
  if (bytes > limit) return true;
  bytes += FParts.LargeObjects->ModifiedBytes();
  if (bytes > limit) return true;
  return bytes + FParts.Indexes->ModifiedBytes() > limit;
}

void TZrvTable::FlushChange(bool mustWrite) {
  FChanged = true;
  if (!mustWrite && !FlushesEachChange() && !OverWriteBackLimit()) return;
  const int16_t status = FlushFiles();
  if (status < 0) throw ERecordedStatus{status};
}

void TZrvTable::FlushFreed() {
  FChanged = true;
  if (!FlushesEachChange() && !OverWriteBackLimit()) return;
  if (const int16_t status = FlushFiles(); status < 0) FPendingWriteError.store(status);
}

bool TZrvTable::HasLargeObjects(const uint8_t* record) {
  for (int column : FLargeObjectColumns) {
    int64_t address = 0;
    if (GetInteger(record, column, address) && address != 0) return true;
  }
  return false;
}

// --- insert ------------------------------------------------------------------------------

int32_t TZrvTable::InsertRecord(uint8_t* buffer, TZrvLargeObjectList* largeObjects) {
  if (!IsOpen()) return RecordError(kZrvErrCannotOpenFile, Utf8ToWide(FPath));
  if (!HasRight(kZrvRightInsert)) return RecordError(kZrvErrNoWritePermission, GetTableName());
  if (const int16_t pending = TakePendingWriteError()) return pending;
  const size_t size = size_t(FData->RecordSize());
  // The caller's image, given back when the insert fails.
  FMovedImage.assign(buffer, buffer + size);
  return StatusOf([&]() -> int32_t {
    TWriteLockScope lock(*this);
    try {
      TUndoScope undo(*this);
      if (!FData->CanAppend()) ZrvRaiseW(kZrvErrCapacityReached, Utf8ToWide(FPath));
      const int32_t number = FData->GetRecordCount() + 1;
      if (AutoIncColumn() != 0) {
        // Under the write lock only this insert moves the counter: it is
        // read from the header once and stays what the file object holds.
        const int32_t next = FData->GetNextAutoInc();
        int32_t value = 0;
        FData->GetAutoIncValue({buffer, size}, value);
        if (value <= 0)
          FData->AssignAutoInc({buffer, size});
        else if (value >= next)
          FData->RaiseAutoInc({buffer, size});
        if (FData->NextAutoIncHeld() != next)
          FSteps.push_back({TStepKind::skAutoIncTaken, 0, next, nullptr});
      }
      if (FIntegrityChecks) {
        CheckValues(buffer);
        CheckUnique(buffer, number);
        CheckConstraints(buffer);
        CheckForeignKeys(buffer);
      }
      // Logged before anything changes; an insert that fails later leaves
      // an entry beyond the record count, which rollback skips.
      if (FParts.RedoLog->TransactionActive()) FParts.RedoLog->LogInsert(number);
      WriteLargeObjects(buffer, largeObjects);
      InsertKeys(buffer, number);
      AddFulltext(buffer, number);
      const int32_t appended = FData->AppendRecord({buffer, size});
      CheckStatus(appended);
      FSteps.push_back({TStepKind::skAppended, 0, appended, nullptr});
      FlushChange(false);
      undo.Commit();
      return appended;
    } catch (...) {
      // Undone by now; the caller gets its image back as it gave it.
      std::memcpy(buffer, FMovedImage.data(), size);
      throw;
    }
  });
}

// --- update ------------------------------------------------------------------------------

int16_t TZrvTable::UpdateRecord(uint8_t* buffer, const uint8_t* oldBuffer, int32_t record,
                                TZrvLargeObjectList* largeObjects) {
  if (!IsOpen()) return RecordError(kZrvErrCannotOpenFile, Utf8ToWide(FPath));
  if (!HasRight(kZrvRightChange)) return RecordError(kZrvErrNoWritePermission, GetTableName());
  if (const int16_t pending = TakePendingWriteError()) return pending;
  const size_t size = size_t(FData->RecordSize());
  FMovedImage.assign(buffer, buffer + size);
  return StatusOf([&]() -> int16_t {
    TWriteLockScope lock(*this);
    bool committed = false;
    try {
      TUndoScope undo(*this);
      {
        if (record < 1 || record > FData->GetRecordCount()) ZrvRaise(kZrvErrRecordNotFound);
        // The companions hold the row as it is stored.
        CheckStatus(FData->ReadRecord(record, FOldImage));
        const uint8_t* old = FOldImage.data();
        if (FIntegrityChecks) {
          const int16_t calculated = Calculate(buffer, kClassCalculated);
          if (calculated < 0) throw ERecordedStatus{calculated};
          CheckValues(buffer);
          CheckUnique(buffer, record);
          CheckConstraints(buffer);
          CheckForeignKeys(buffer);
          const int16_t rule = CallUpdateRule(buffer, 1, oldBuffer ? oldBuffer : old);
          if (rule < 0) throw ERecordedStatus{rule};
        }
        RemoveFulltext(old, record);
        const bool logging = FParts.RedoLog->TransactionActive();
        if (logging) {
          CollectLargeObjects(old, FPreviousValues);
          FParts.RedoLog->LogChange(record, old, FPreviousValues);
        }
        WriteLargeObjects(buffer, largeObjects);
        WriteImage(record, buffer, old);
        IZrvTableIndexSet& indexes = *FParts.Indexes;
        for (int i = 0; i < indexes.Count(); ++i) {
          if (!indexes.KeyChanged(i, old, buffer)) continue;
          indexes.DeleteKey(i, old, record);
          FSteps.push_back({TStepKind::skKeyDeleted, i, record, old});
          indexes.InsertKey(i, buffer, record);
          FSteps.push_back({TStepKind::skKeyInserted, i, record, buffer});
        }
        AddFulltext(buffer, record);
        // Chains replaced below are freed only once the new image is in
        // the file.
        // (Inside a transaction they are freed only after the commit.)
        FlushChange(largeObjects != nullptr && !largeObjects->IsEmpty() && !DefersToCommit());
        undo.Commit();
        committed = true;
      }
    } catch (...) {
      // Undone by now; the caller gets its image back as it gave it.
      std::memcpy(buffer, FMovedImage.data(), size);
      throw;
    }
    // The new image is in place: the chains it replaced can go. While a
    // log is undone they may still belong to a row the undo moved.
    bool freed = false;
    if (committed && FIntegrityChecks && largeObjects != nullptr) {
      for (const TZrvLargeObject& item : *largeObjects) {
        if (item.Column < 1 || item.Column > ColumnCount() ||
            !IsLargeObjectKind(ColumnKind(item.Column)))
          continue;
        int64_t before = 0;
        int64_t after = 0;
        GetInteger(FOldImage.data(), item.Column, before);
        GetInteger(buffer, item.Column, after);
        if (before == 0 || before == after) continue;
        FreeChain(FileOfKind(ColumnKind(item.Column)), int32_t(before));
        freed = true;
      }
    }
    if (freed) FlushFreed();
    NotifyRecordChanged(record);
    if (FIntegrityChecks) {
      const int16_t rule = CallUpdateRule(buffer, 0, oldBuffer ? oldBuffer : FOldImage.data());
      if (rule < 0) return rule;
    }
    return 0;
  });
}

// --- delete ------------------------------------------------------------------------------

int16_t TZrvTable::DeleteRecord(const uint8_t*, int32_t record) {
  if (!IsOpen()) return RecordError(kZrvErrCannotOpenFile, Utf8ToWide(FPath));
  if (!HasRight(kZrvRightDelete)) return RecordError(kZrvErrNoPermission, GetTableName());
  if (const int16_t pending = TakePendingWriteError()) return pending;
  // Fails with 105 while another listener edits the row.
  const int16_t locked = LockRecord(record, nullptr);
  if (locked < 0) return locked;
  UnlockRecord(record);
  return StatusOf([&]() -> int16_t {
    TWriteLockScope lock(*this);
    const int32_t count = FData->GetRecordCount();
    if (record < 1 || record > count) ZrvRaise(kZrvErrRecordNotFound);
    // A delete that moves a row or frees large objects is written at once;
    // changes still in the cache go first, so that its flush carries it
    // alone (the change mark names one move).
    // Also inside a transaction for a move: rolling back the change of
    // `record` frees the chains of the row stored there, so that row must
    // never be a moved copy whose original still stands at the end of the
    // file (the change mark names the move, and a reopen completes it).
    const bool mustWrite = record < count || (!FLargeObjectColumns.empty() && !DefersToCommit());
    if (mustWrite && FChanged && !FlushesEachChange())
      if (const int16_t flushed = FlushFiles(); flushed < 0) return flushed;
    {
      TUndoScope undo(*this);
      // The row as stored (the caller's image may be stale).
      CheckStatus(FData->ReadRecord(record, FOldImage));
      const uint8_t* deleted = FOldImage.data();
      if (FIntegrityChecks) {
        const int16_t rule = CallDeleteRule(1, deleted);
        if (rule < 0) throw ERecordedStatus{rule};
      }
      if (FParts.RedoLog->TransactionActive()) {
        // Logged before anything changes. A delete that moves the last row
        // into the gap is logged as the change of `record` into that row and
        // the deletion of the last row, so that every entry tells by the
        // record count alone whether its change reached the files.
        CollectLargeObjects(deleted, FPreviousValues);
        if (record < count) {
          CheckStatus(FData->ReadRecord(count, FMovedImage));
          CollectLargeObjects(FMovedImage.data(), FMovedValues);
          FParts.RedoLog->LogChange(record, deleted, FPreviousValues);
          FParts.RedoLog->LogDelete(count, FMovedImage.data(), FMovedValues);
          // The move is written at once, the change mark naming it first:
          // the log that undoes it is durable before either.
          FParts.RedoLog->BeforeFlush(true);
        } else {
          FParts.RedoLog->LogDelete(record, deleted, FPreviousValues);
        }
      }
      DeleteKeys(deleted, record);
      RemoveFulltext(deleted, record);
      if (record < count) {
        // The last row moves into the gap.
        CheckStatus(FData->ReadRecord(count, FMovedImage));
        const uint8_t* moved = FMovedImage.data();
        IZrvTableIndexSet& indexes = *FParts.Indexes;
        for (int i = 0; i < indexes.Count(); ++i) {
          indexes.DeleteKey(i, moved, count);
          FSteps.push_back({TStepKind::skKeyDeleted, i, count, moved});
          indexes.InsertKey(i, moved, record);
          FSteps.push_back({TStepKind::skKeyInserted, i, record, moved});
        }
        RemoveFulltext(moved, count);
        AddFulltext(moved, record);
        WriteImage(record, moved, deleted);
      }
      if (FData->DeleteLastCutsPages()) BeforeCuttingData();
      const int16_t shrunk = FData->DeleteLastRecord();
      // A shrink that failed after the count was stored has deleted the row;
      // only the file size lags behind.
      if (shrunk < 0 && FData->GetRecordCount() == count) CheckStatus(shrunk);
      FSteps.push_back(
          {TStepKind::skShrunk, 0, count, record < count ? FMovedImage.data() : FOldImage.data()});
      if (record < count && (mustWrite || FlushesEachChange())) SetPendingMove(record, count);
      FlushChange(mustWrite);
      undo.Commit();
    }
    // Nothing refers to the deleted row's large objects any more.
    if (HasLargeObjects(FOldImage.data())) {
      FreeLargeObjects(FOldImage.data());
      FlushFreed();
    }
    NotifyRecordMoved(record, count);
    if (record < count) {
      MoveRecordLock(count, record);
      FParts.Lock->AppendMove(count, record);
    }
    // The rules that act on child rows run once this table is consistent
    // again (a child may be a row of this very table). Their failure is the
    // result, although this row stays deleted.
    if (FIntegrityChecks) return CallDeleteRule(0, FOldImage.data());
    return 0;
  });
}

// --- empty -------------------------------------------------------------------------------

int16_t TZrvTable::Empty() {
  if (!IsOpen()) return RecordError(kZrvErrCannotOpenFile, Utf8ToWide(FPath));
  // Rebuilding the indexes needs the restructure right: checked before
  // anything is removed.
  if (!HasRight(kZrvRightRestructure))
    return RecordError(kZrvErrNoRestructureRight, GetTableName());
  // Emptying is not logged, so it cannot be part of a transaction.
  if (FParts.RedoLog->TransactionActive())
    return RecordError(kZrvErrTransactionRunning, GetTableName());
  return StatusOf([&] {
    TWriteLockScope lock(*this);
    FChanged = true;
    CheckStatus(FData->Empty());
    if (AutoIncColumn() != 0) CheckStatus(FData->SetNextAutoInc(1));
    FParts.LargeObjects->Empty();
    {
      TZrvNotificationSuspension quiet(*this);
      CheckStatus(Flush(false));
    }
    FParts.Indexes->Empty();
    FParts.Fulltext->Empty();
    NotifyEmptied();
  });
}

} // namespace zarvo
