// Routines of the family "tables and records" (group 203). The first
// argument is a table number of the context (0: the default table); the
// machine refuses a number that is not open with error 58 and "#" and the
// number.
//
// The routines work on the table's view (TZrvAccessor): the context's, or
// one the machine opens for the length of the outermost evaluation. After a
// routine that moves or edits the view, the fields of that table read the
// view's record. Results are record numbers, or the negated engine code as
// the view returns it (−19 at an end). Routines that move or change a view
// act outside the table's record: they run only in full evaluation, and an
// expression stored in a table gets error 34.
//
// Routines whose subsystem is not built yet (full text, dBase
// files, sessions of other programs) are registered and report error 123
// "… is not available yet", as do the ones listed in the README.
#include "engine/ZrvAccessor.h"
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTableTransaction.h"
#include "engine/ZrvTypes.h"
#include "lang/EasyParser.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvRoutines.h"
#include "lang/ZrvVariables.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <climits>
#include <string>

namespace zarvo {

namespace {

using namespace routine;

int TableNumber(TZrvCoreSolver& solver, const TZrvVariant* a) {
  const int64_t t = Integer(a[0]);
  return t == 0 && solver.Context() ? solver.Context()->DefaultTable : int(t);
}

TZrvRelation& Relation(TZrvCoreSolver& solver, const TZrvVariant* a) {
  const int table = TableNumber(solver, a);
  const auto* t = solver.Context() ? solver.Context()->Table(table) : nullptr;
  if (!t) throw EZrvEngine(kZrvErrInvalidTableName, u"#" + Ascii(std::to_string(table)));
  return *t->Relation;
}

TZrvAccessor& View(TZrvCoreSolver& solver, const TZrvVariant* a) {
  TZrvAccessor* view = solver.TableAccessor(TableNumber(solver, a));
  if (!view)
    throw EZrvEngine(kZrvErrInvalidTableName, u"#" + Ascii(std::to_string(TableNumber(solver, a))));
  return *view;
}

int Column(TZrvRelation& relation, const TZrvVariant& value) {
  const int64_t column = Integer(value);
  if (column < 1 || column > relation.ColumnCount())
    throw EZrvEngine(kZrvErrNotAField, Ascii(std::to_string(column)));
  return int(column);
}

// The record number after a move, or the negated status.
int Moved(TZrvCoreSolver& solver, const TZrvVariant* a, int16_t status, TZrvVariant& r) {
  TZrvAccessor& view = View(solver, a);
  solver.FollowAccessor(TableNumber(solver, a));
  if (status < 0 || view.RecordNumber() > 0) solver.TakeBeforeFirst(TableNumber(solver, a));
  r.SetInteger(status < 0 ? status : view.RecordNumber());
  return 0;
}

int FirstRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Moved(s, a, View(s, a).First(), r);
}
int LastRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Moved(s, a, View(s, a).Last(), r);
}
int NextRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  return Moved(s, a, s.TakeBeforeFirst(TableNumber(s, a)) ? view.First() : view.Next(), r);
}
int PrevRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Moved(s, a, View(s, a).Prior(), r);
}
int ReadRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  const int64_t record = Integer(a[1]);
  return Moved(s, a, View(s, a).GoTo(int32_t(std::clamp<int64_t>(record, -1, INT32_MAX))), r);
}
// Before the first row: the next NextRec or ReadNext reads the first one.
int MoveBegin(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  const int16_t status = View(s, a).GoTo(-1);
  s.SetBeforeFirst(TableNumber(s, a), status >= 0);
  return Moved(s, a, status < 0 ? status : 0, r);
}
int MoveEnd(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Moved(s, a, View(s, a).GoTo(-1), r);
}

int NewRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  const int16_t status = View(s, a).New();
  s.FollowAccessor(TableNumber(s, a));
  r.SetInteger(status);
  return 0;
}
int ModifyRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  const int16_t status = View(s, a).Edit();
  s.FollowAccessor(TableNumber(s, a));
  r.SetInteger(status);
  return 0;
}
int PostRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Moved(s, a, View(s, a).Post(), r);
}
int EditOff(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Moved(s, a, View(s, a).Cancel(), r);
}
// WriteRec (Table, RecNo): posts the row being edited (RecNo is the row
// the edit began on and is only checked).
int WriteRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  const int64_t record = Integer(a[1]);
  if (view.EditState() == 2 && record > 0 && record != view.EditRecordNumber()) {
    r.SetInteger(-182);
    return 0;
  }
  return Moved(s, a, view.Post(), r);
}
int DelRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  int16_t status = view.GoTo(int32_t(std::clamp<int64_t>(Integer(a[1]), -1, INT32_MAX)));
  if (status >= 0) status = view.Delete();
  return Moved(s, a, status, r);
}

int SetField(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  const int column = Column(view.Relation(), a[1]);
  const int16_t status = a[2].IsNull() ? view.SetField(column, TZrvVariant::Null())
                                       : view.SetFieldText(column, a[2].AsText());
  s.FollowAccessor(TableNumber(s, a));
  r.SetInteger(status);
  return 0;
}

// The display text of a field of the current record (of the view when the
// machine or the program moved it, else of the context's record).
int GetField(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvRelation& relation = Relation(s, a);
  const int column = Column(relation, a[1]);
  const auto* t = s.Context()->Table(TableNumber(s, a));
  r.SetText(t->Record && !relation.IsNull(t->Record, column)
                ? relation.DisplayText(t->Record, column)
                : std::u16string());
  return 0;
}

// --- bookmarks ---------------------------------------------------------------------------------

int SetMark(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  const int64_t record = Integer(a[1]);
  if (record < 1 || record > view.Relation().GetRecordCount()) {
    r.SetInteger(-19);
    return 0;
  }
  if (view.Bookmarks().IndexOf(int32_t(record)) < 0) view.Bookmarks().Add(int32_t(record));
  view.BookmarksChanged();
  r.SetInteger(view.Bookmarks().Count());
  return 0;
}
int IsMark(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(View(s, a).Bookmarks().IndexOf(int32_t(Integer(a[1]))) >= 0 ? 1 : 0);
  return 0;
}
int DelMark(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  r.SetInteger(view.Bookmarks().Remove(int32_t(Integer(a[1]))) ? 1 : 0);
  view.BookmarksChanged();
  return 0;
}
int DelMarks(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  view.Bookmarks().Clear();
  view.BookmarksChanged();
  r.SetInteger(0);
  return 0;
}
int NMarks(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(View(s, a).Bookmarks().Count());
  return 0;
}

// --- structure and information -------------------------------------------------------------------

int DbName(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetAnsiText(BareTableName(Relation(s, a)));
  return 0;
}

int DbDir(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  const std::string name = Relation(s, a).GetTableName();
  const size_t slash = name.find_last_of('/');
  r.SetText(slash == std::string::npos ? std::u16string() : Utf8ToWide(name.substr(0, slash)));
  return 0;
}

// Label (Table, ColNo [, Complete]): the column's name; with Complete 1 its
// text form (name, kind, size and flags).
int Label(TZrvCoreSolver& s, TZrvVariant* a, int n, TZrvVariant& r) {
  TZrvRelation& relation = Relation(s, a);
  const int column = Column(relation, a[1]);
  if (Given(a, n, 2) && Integer(a[2]) != 0)
    r.SetAnsiText(ColumnDefText(relation.Column(column)));
  else
    r.SetAnsiText(relation.ColumnName(column));
  return 0;
}

int LabelNo(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  std::string name;
  r.SetInteger(WideToAnsi(Text(a[1]), name) ? Relation(s, a).FindColumnByName(name) : 0);
  return 0;
}

int MaxLabel(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(Relation(s, a).ColumnCount());
  return 0;
}

int GetType(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvRelation& relation = Relation(s, a);
  r.SetAnsiText(KindName(relation.ColumnKind(Column(relation, a[1]))));
  return 0;
}

int EnumColumn(TZrvRelation& relation, const TZrvVariant& value) {
  const int column = Column(relation, value);
  if (relation.ColumnKind(column) != TZrvColumnKind::Enumeration)
    throw EZrvEngine(kZrvErrWrongFieldType, Utf8ToWide(AnsiToUtf8(relation.ColumnName(column))));
  return column;
}

int EnumStr(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvRelation& relation = Relation(s, a);
  r.SetAnsiText(relation.EnumValueText(EnumColumn(relation, a[1]), int(Integer(a[2]))));
  return 0;
}

int EnumVal(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvRelation& relation = Relation(s, a);
  r.SetInteger(relation.EnumOrdinal(EnumColumn(relation, a[1]), Text(a[2])));
  return 0;
}

int FileSize(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(Relation(s, a).GetRecordCount());
  return 0;
}

int RecNo(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(View(s, a).RecordNumber());
  return 0;
}

int CurrentRecordId(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvRelation& relation = Relation(s, a);
  const auto* t = s.Context()->Table(TableNumber(s, a));
  const int column = relation.AutoIncColumn();
  int64_t id = 0;
  if (column < 1) return Error(s, 64, u"");
  if (t->Record && !relation.IsNull(t->Record, column)) relation.GetInteger(t->Record, column, id);
  r.SetInteger(id);
  return 0;
}

IZrvIndex* IndexOfNumber(TZrvRelation& relation, int64_t number, int& slot) {
  slot = number >= 1 && number <= 255 ? relation.SlotOfIndexNumber(int(number)) : -1;
  return slot >= 0 ? relation.IndexInSlot(slot) : nullptr;
}

int IndName(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  int slot = 0;
  IZrvIndex* index = IndexOfNumber(Relation(s, a), Integer(a[1]), slot);
  r.SetAnsiText(index ? index->IndexName() : std::string());
  return 0;
}

// The number of the index the view is ordered by (0: record order).
int IndNo(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  TZrvRelation& relation = view.Relation();
  int found = 0;
  if (view.OrderMode() == TZrvAccessor::omIndex)
    for (int number = 1; number <= 255 && !found; ++number)
      if (relation.SlotOfIndexNumber(number) == view.IndexSlot()) found = number;
  r.SetInteger(found);
  return 0;
}

// Access (Table, IndexName): orders the view by the index of that name
// (empty: record order). The result is 0 or the negated code.
int Access(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  TZrvRelation& relation = view.Relation();
  const std::u16string& name = Text(a[1]);
  if (name.empty()) {
    r.SetInteger(view.SetOrder(0, TZrvRelation::kNoSlot));
    return 0;
  }
  for (int slot = 0; slot <= relation.LastUsedSlot(); ++slot)
    if (IZrvIndex* index = relation.IndexInSlot(slot))
      if (SameText(Utf8ToWide(AnsiToUtf8(index->IndexName())), name)) {
        r.SetInteger(view.SetOrder(2, slot));
        return 0;
      }
  return Error(s, 6, name);
}

// --- locking, emptying and indexes
// -----------------------------------------------------------------

// Lock (Table, ForWrite, DontWait): a read or write lock of the table, tried
// once with DontWait, else waited for as the table's lock rules say. The
// result is 0 or the negated code.
int Lock(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvRelation& relation = Relation(s, a);
  const bool write = Integer(a[1]) != 0, nowait = Integer(a[2]) != 0;
  r.SetInteger(write ? (nowait ? relation.TryWriteLock() : relation.WriteLock())
                     : (nowait ? relation.TryReadLock() : relation.ReadLock()));
  return 0;
}
// Unlock (Table, LockType): 1 gives a write lock back, anything else a read
// lock.
int Unlock(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvRelation& relation = Relation(s, a);
  r.SetInteger(Integer(a[1]) == 1 ? relation.WriteUnlock() : relation.ReadUnlock());
  return 0;
}

// ClearDat (Table): deletes every row.
int ClearDat(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  const int16_t status = Relation(s, a).Empty();
  s.FollowAccessor(TableNumber(s, a));
  r.SetInteger(status);
  return 0;
}

// The stored table behind a table number (index changes need one).
TZrvTable* StoredTable(TZrvCoreSolver& s, const TZrvVariant* a) {
  return dynamic_cast<TZrvTable*>(&Relation(s, a));
}

std::string IndexNameOf(TZrvCoreSolver& s, const TZrvVariant* a) {
  int slot = 0;
  IZrvIndex* index = IndexOfNumber(Relation(s, a), Integer(a[1]), slot);
  return index ? index->IndexName() : std::string();
}

// IndDef (Table, IndexNo [, Options]): the index's fields as a field list
// ("Name, -Date"); with Options 1 string parts carry their key length
// (":20").
int IndDef(TZrvCoreSolver& s, TZrvVariant* a, int n, TZrvVariant& r) {
  TZrvRelation& relation = Relation(s, a);
  int slot = 0;
  IZrvIndex* index = IndexOfNumber(relation, Integer(a[1]), slot);
  const TZrvIndexDescription* description = index ? index->KeyDescription() : nullptr;
  std::string text;
  if (description)
    for (const TZrvIndexPart& part : description->Parts) {
      if (part.Column < 1 || part.Column > relation.ColumnCount()) continue;
      if (!text.empty()) text += ", ";
      if (part.Descending) text += '-';
      text += relation.ColumnName(part.Column);
      const TZrvColumnKind kind = relation.ColumnKind(part.Column);
      if (Given(a, n, 2) && Integer(a[2]) == 1 &&
          (kind == TZrvColumnKind::String || kind == TZrvColumnKind::Char ||
           kind == TZrvColumnKind::WideString))
        text += ":" + std::to_string(part.Width - 1);
    }
  r.SetAnsiText(text);
  return 0;
}

// GenIndex (Table, IndexDef, IndexName [, Unique [, Capacity]]): a new user
// index; 0 or the negated code (30 for duplicate keys of a unique index).
int GenIndex(TZrvCoreSolver& s, TZrvVariant* a, int n, TZrvVariant& r) {
  TZrvTable* table = StoredTable(s, a);
  std::string definition, name;
  if (!WideToAnsi(Text(a[1]), definition) || !WideToAnsi(Text(a[2]), name))
    return Error(s, 98, Text(a[1]));
  r.SetInteger(table ? table->CreateIndex(name, definition, Given(a, n, 3) && Integer(a[3]) != 0)
                     : -117);
  s.FollowAccessor(TableNumber(s, a));
  return 0;
}
int DelIndex(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvTable* table = StoredTable(s, a);
  const std::string name = IndexNameOf(s, a);
  r.SetInteger(!table ? -117 : name.empty() ? -6 : table->DeleteIndex(name));
  return 0;
}
int RegenInd(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvTable* table = StoredTable(s, a);
  const std::string name = IndexNameOf(s, a);
  r.SetInteger(!table ? -117 : name.empty() ? -6 : table->RebuildIndexes(name));
  return 0;
}
int RegenAll(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvTable* table = StoredTable(s, a);
  r.SetInteger(table ? table->RebuildIndexes(std::string()) : -117);
  return 0;
}

// The slot of the index named `name` (any case), or kNoSlot.
int SlotOfName(TZrvRelation& relation, std::u16string_view name) {
  for (int slot = 0; slot <= relation.LastUsedSlot(); ++slot)
    if (IZrvIndex* index = relation.IndexInSlot(slot))
      if (SameText(Utf8ToWide(AnsiToUtf8(index->IndexName())), name)) return slot;
  return TZrvRelation::kNoSlot;
}

// FindRec (Table, Searched, Index [, Mode]): orders the view by the index
// and moves to the first row whose first index field reads Searched (Mode
// 0, without regard to case) or begins with it (Mode 1). The record number,
// or −19 when there is none (the view stays where it was).
int FindRec(TZrvCoreSolver& s, TZrvVariant* a, int n, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  TZrvRelation& relation = view.Relation();
  const int slot = SlotOfName(relation, Text(a[2]));
  IZrvIndex* index = slot == TZrvRelation::kNoSlot ? nullptr : relation.IndexInSlot(slot);
  const TZrvIndexDescription* description = index ? index->KeyDescription() : nullptr;
  if (!description || description->Parts.empty()) return Error(s, 6, Text(a[2]));
  const int column = description->Parts[0].Column;
  const bool prefix = Given(a, n, 3) && Integer(a[3]) == 1;
  const std::u16string& searched = Text(a[1]);
  const int32_t before = view.RecordNumber();
  int16_t status = view.SetOrder(2, slot);
  for (status = status < 0 ? status : view.First(); status >= 0; status = view.Next()) {
    if (s.BreakRequested()) return 114;
    std::u16string text;
    view.FieldWideText(column, text);
    const std::u16string_view part =
        prefix ? std::u16string_view(text).substr(0, searched.size()) : std::u16string_view(text);
    if (s.CompareVariants(TZrvVariant::Text(std::u16string(part)), TZrvVariant::Text(searched)) ==
        2)
      return Moved(s, a, status, r);
  }
  if (before > 0) view.GoTo(before);
  return Moved(s, a, -19, r);
}

// SetFilter (Table, LowerBound [, UpperBound]): restricts the view to the
// values of the first field of its index between the bounds (given as
// text; an empty bound is open); both empty take the restriction away.
int SetFilter(TZrvCoreSolver& s, TZrvVariant* a, int n, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  const std::u16string lower = a[1].IsNull() ? std::u16string() : a[1].AsText();
  const std::u16string upper = Given(a, n, 2) ? a[2].AsText() : std::u16string();
  if (lower.empty() && upper.empty()) {
    view.ClearRange();
    r.SetInteger(0);
    return 0;
  }
  int column = 0;
  if (view.OrderMode() == TZrvAccessor::omIndex)
    if (IZrvIndex* index = view.Relation().IndexInSlot(view.IndexSlot()))
      if (const TZrvIndexDescription* d = index->KeyDescription(); d && !d->Parts.empty())
        column = d->Parts[0].Column;
  r.SetInteger(view.SetRangeFromText(view.OrderMode() == TZrvAccessor::omIndex ? 2 : 0, column,
                                     lower, upper));
  return 0;
}

// --- bookmark lists and arrays
// ---------------------------------------------------------------------

// The record numbers in the array argument `index` (Integer or Real
// elements, storage order; values that name no row are left out).
std::vector<int32_t> ArrayRecords(TZrvCoreSolver& s, int index, int32_t count) {
  TZrvArrayValue* array = s.ArrayArgument(index);
  if (!array || array->Type() == etString) throw EZrvEngine(kZrvErrArrayExpected, std::u16string());
  std::vector<int32_t> records;
  std::vector<int32_t> at(size_t(array->Dimensions()), 0);
  for (int64_t k = 0; k < array->ElementCount(); ++k) {
    const TZrvVariant v = array->Get(at);
    const int64_t record = v.Kind() == vkInteger ? v.IntegerValue() : int64_t(v.FloatValue());
    if (record >= 1 && record <= count) records.push_back(int32_t(record));
    for (int d = array->Dimensions() - 1; d >= 0; --d) {
      if (++at[size_t(d)] <= array->Bound(d + 1)) break;
      at[size_t(d)] = 0;
    }
  }
  return records;
}

void SetMarks(TZrvAccessor& view, const std::vector<int32_t>& records) {
  view.Bookmarks().Clear();
  for (int32_t record : records)
    if (view.Bookmarks().IndexOf(record) < 0) view.Bookmarks().Add(record);
  view.BookmarksChanged();
}

std::vector<int32_t> Marks(TZrvAccessor& view) {
  std::vector<int32_t> marks;
  for (int32_t i = 0; i < view.Bookmarks().Top(); ++i)
    if (view.Bookmarks()[i] > 0) marks.push_back(view.Bookmarks()[i]);
  return marks;
}

// PutMarks (Table, Bookmarks): the marks become the array's records.
int PutMarks(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  SetMarks(view, ArrayRecords(s, 1, view.Relation().GetRecordCount()));
  r.SetInteger(view.Bookmarks().Count());
  return 0;
}
// AndMarks (Table, Bookmarks): keeps the marks the array holds too.
// NotMarks (Table, Bookmarks): takes the array's records out of the marks.
int CombineMarks(TZrvCoreSolver& s, TZrvVariant* a, TZrvVariant& r, bool keep) {
  TZrvAccessor& view = View(s, a);
  std::vector<int32_t> other = ArrayRecords(s, 1, view.Relation().GetRecordCount());
  std::sort(other.begin(), other.end());
  std::vector<int32_t> result;
  for (int32_t record : Marks(view))
    if (std::binary_search(other.begin(), other.end(), record) == keep) result.push_back(record);
  SetMarks(view, result);
  r.SetInteger(view.Bookmarks().Count());
  return 0;
}
int AndMarks(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return CombineMarks(s, a, r, true);
}
int NotMarks(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return CombineMarks(s, a, r, false);
}
// GetMarks (Table, Marks): the array becomes one dimension holding the
// marked records from index 0 (its bound the count − 1; an empty list
// leaves one element 0). The count is the result.
int GetMarks(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  TZrvArrayValue* array = s.ArrayArgument(1);
  if (!array || array->Type() == etString) return Error(s, kZrvErrArrayExpected, u"");
  const std::vector<int32_t> marks = Marks(view);
  if (int64_t(marks.size()) > routine::kMaxResultLength) return Error(s, 43, u"");
  array->Resize({marks.empty() ? 0 : int32_t(marks.size()) - 1});
  array->ClearValues();
  for (size_t i = 0; i < marks.size(); ++i)
    array->Set({int32_t(i)}, TZrvVariant::Integer(marks[i]));
  r.SetInteger(int64_t(marks.size()));
  return 0;
}

// SortMark (Table, IndexDefinition): orders the marks by a field list
// ("Name, -Date": "-" descending), ties by record number.
int SortMark(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  TZrvRelation& relation = view.Relation();
  std::string spec;
  if (!WideToAnsi(Text(a[1]), spec)) return Error(s, 98, Text(a[1]));
  std::vector<std::pair<int, bool>> keys; // column, descending
  size_t from = 0;
  while (from <= spec.size()) {
    size_t to = spec.find_first_of(",;", from);
    if (to == std::string::npos) to = spec.size();
    std::string item = spec.substr(from, to - from);
    while (!item.empty() && item.front() == ' ')
      item.erase(0, 1);
    while (!item.empty() && item.back() == ' ')
      item.pop_back();
    bool descending = false;
    if (!item.empty() && (item[0] == '-' || item[0] == '+')) {
      descending = item[0] == '-';
      item.erase(0, 1);
    }
    if (const size_t colon = item.find(':'); colon != std::string::npos) item.resize(colon);
    const int column = relation.FindColumnByName(item);
    if (column < 1) return Error(s, 98, Text(a[1]));
    keys.emplace_back(column, descending);
    from = to + 1;
  }
  // Every marked record's key values, read once.
  struct TEntry {
    int32_t Record;
    std::vector<TZrvVariant> Values;
  };
  std::vector<TEntry> entries;
  std::vector<uint8_t> buffer(size_t(relation.RecordBufferSize()));
  for (int32_t record : Marks(view)) {
    if (s.BreakRequested()) return 114;
    TEntry entry{record, {}};
    if (relation.ReadRecord(record, buffer.data()) < 0) continue;
    for (const auto& [column, descending] : keys) {
      entry.Values.emplace_back();
      relation.ReadValue(buffer.data(), column, entry.Values.back());
    }
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const TEntry& x, const TEntry& y) {
    for (size_t k = 0; k < keys.size(); ++k) {
      const bool xNull = x.Values[k].IsNull(), yNull = y.Values[k].IsNull();
      int c = xNull || yNull ? (xNull == yNull ? 2
                                : xNull        ? 1
                                               : 3)
                             : s.CompareVariants(x.Values[k], y.Values[k]);
      if (c <= 0 || c == 2) continue;
      if (keys[k].second) c = 4 - c;
      return c == 1;
    }
    return x.Record < y.Record;
  });
  std::vector<int32_t> sorted;
  for (const TEntry& entry : entries)
    sorted.push_back(entry.Record);
  SetMarks(view, sorted);
  r.SetInteger(int64_t(sorted.size()));
  return 0;
}

// SetRecord (SourceTable, TargetTable): every column of the target's row
// being edited takes the value of the source's current row in the column of
// the same name (columns the source lacks, and AutoInc columns, stay). The
// number of columns set, or the negated code of the first that failed.
int SetRecord(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvRelation& source = Relation(s, a);
  const int targetTable =
      Integer(a[1]) == 0 && s.Context() ? s.Context()->DefaultTable : int(Integer(a[1]));
  TZrvAccessor* target = s.TableAccessor(targetTable);
  if (!target) return Error(s, kZrvErrInvalidTableName, u"#" + Ascii(std::to_string(targetTable)));
  const auto* t = s.Context()->Table(TableNumber(s, a));
  if (!t->Record) return Error(s, kZrvErrTypeMismatch, u"");
  TZrvRelation& relation = target->Relation();
  int set = 0;
  for (int column = 1; column <= relation.ColumnCount(); ++column) {
    if (relation.ColumnKind(column) == TZrvColumnKind::AutoInc) continue;
    const int from = source.FindColumnByName(relation.ColumnName(column));
    if (from < 1) continue;
    TZrvVariant value;
    source.ReadValue(t->Record, from, value);
    const int16_t status = target->SetField(column, value);
    if (status < 0) {
      r.SetInteger(status);
      return 0;
    }
    ++set;
  }
  s.FollowAccessor(targetTable);
  r.SetInteger(set);
  return 0;
}

// --- the primary table, the AutoInc counter, records as arrays and sums ----------------------

// PrimFile (Table): the table becomes the primary one of the evaluation —
// the table that number 0 stands for in the table routines and that a loop
// over one table walks. The number of the previous primary table.
int PrimFile(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  const int table = TableNumber(s, a);
  Relation(s, a); // an open table, else error 58
  r.SetInteger(s.Context()->DefaultTable);
  s.Context()->DefaultTable = table;
  return 0;
}

// SetAuto (Table, StartValue): the next AutoInc value the table hands out
// becomes StartValue, but never one at or below a value in use (the values
// are the rows' record ids: a second row with the same id would make links
// ambiguous), so the counter goes to the highest value in use + 1 at
// least. The next value, or the negated code (−64 for a table without an
// AutoInc column, −117 for one that is not stored in a file). StartValue
// outside 1 .. 2^31 − 2 is error 43.
int SetAuto(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvTable* table = StoredTable(s, a);
  const int64_t start = Integer(a[1]);
  if (start < 1 || start >= INT32_MAX) return Error(s, kZrvErrOutOfRange, u"");
  if (!table) {
    r.SetInteger(-117);
    return 0;
  }
  const int column = table->AutoIncColumn();
  if (column < 1) {
    r.SetInteger(-64);
    return 0;
  }
  int16_t status = table->WriteLock();
  if (status < 0) {
    r.SetInteger(status);
    return 0;
  }
  int64_t next = start;
  std::vector<uint8_t> buffer(size_t(table->RecordBufferSize()));
  const int32_t count = table->GetRecordCount();
  for (int32_t record = 1; record <= count && status >= 0; ++record) {
    if (s.BreakRequested()) {
      table->WriteUnlock();
      return 114;
    }
    int64_t value = 0;
    status = table->ReadRecord(record, buffer.data());
    if (status >= 0 && !table->IsNull(buffer.data(), column) &&
        table->GetInteger(buffer.data(), column, value) && value >= next)
      next = value + 1;
  }
  if (status >= 0 && next >= INT32_MAX) status = -kZrvErrOutOfRange;
  if (status >= 0) status = table->DataFile().SetNextAutoInc(int32_t(next));
  table->WriteUnlock();
  r.SetInteger(status < 0 ? int64_t(status) : next);
  return 0;
}

// The array argument `index` as a record: Integer, Real or String
// elements, else error 51.
TZrvArrayValue& RecordArray(TZrvCoreSolver& s, int index) {
  TZrvArrayValue* array = s.ArrayArgument(index);
  if (!array || array->Type() < etInteger || array->Type() > etString)
    throw EZrvEngine(kZrvErrArrayExpected, std::u16string());
  return *array;
}

// GetRec (Table, Data): the array becomes one dimension with an element for
// the record number (index 0) and one for each column (index = column
// number): the display texts in a String array (cut to 255 characters),
// the numbers in an Integer or Real one (columns of other kinds and NULL
// read 0). The number of columns, or −182 off every row.
int GetRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvRelation& relation = Relation(s, a);
  TZrvArrayValue& array = RecordArray(s, 1);
  const auto* t = s.Context()->Table(TableNumber(s, a));
  if (!t->Record) {
    r.SetInteger(-182);
    return 0;
  }
  const int columns = relation.ColumnCount();
  array.Resize({columns});
  array.ClearValues();
  TZrvAccessor* view = s.TableAccessor(TableNumber(s, a));
  const int32_t number = view ? view->RecordNumber() : 0;
  array.Set({0}, array.Type() == etString ? TZrvVariant::Text(Ascii(std::to_string(number)))
                                          : TZrvVariant::Integer(number));
  for (int column = 1; column <= columns; ++column) {
    if (relation.IsNull(t->Record, column)) continue;
    TZrvVariant value;
    if (array.Type() == etString)
      value.SetText(relation.DisplayText(t->Record, column));
    else if (!relation.ReadValue(t->Record, column, value) ||
             (value.Kind() != vkInteger && value.Kind() != vkFloat && value.Kind() != vkBoolean))
      continue;
    array.Set({column}, value);
  }
  r.SetInteger(columns);
  return 0;
}

// PutRec (Table, Buffer): the row being edited takes the elements 1 .. n of
// a one-dimensional array as its columns 1 .. n (texts of a String array as
// typed values, an empty text as NULL; numbers as values). AutoInc,
// Relation, Memo, Blob and WideMemo columns, element 0 and elements beyond
// the last column are left out. The number of columns set, or the negated
// code of the first that failed (−181 when the row is not being edited).
int PutRec(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvAccessor& view = View(s, a);
  TZrvArrayValue& array = RecordArray(s, 1);
  if (array.Dimensions() != 1) return Error(s, kZrvErrArrayExpected, u"");
  TZrvRelation& relation = view.Relation();
  const int last = std::min<int>(relation.ColumnCount(), array.Bound(1));
  int set = 0;
  for (int column = 1; column <= last; ++column) {
    const TZrvColumnKind kind = relation.ColumnKind(column);
    if (kind == TZrvColumnKind::AutoInc || kind == TZrvColumnKind::Relation ||
        IsLargeObjectKind(kind))
      continue;
    const TZrvVariant value = array.Get({column});
    const int16_t status = array.Type() != etString ? view.SetField(column, value)
                           : value.TextValue().empty()
                               ? view.SetField(column, TZrvVariant::Null())
                               : view.SetFieldText(column, value.TextValue());
    if (status < 0) {
      s.FollowAccessor(TableNumber(s, a));
      r.SetInteger(status);
      return 0;
    }
    ++set;
  }
  s.FollowAccessor(TableNumber(s, a));
  r.SetInteger(set);
  return 0;
}

// FSum (Table, FieldNo): the sum of a numeric column over every row of the
// table, NULLs left out (with the rules of "+": Integers wrap around); NULL
// when no row has a value. A column of another kind is error 139.
int FSum(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvRelation& relation = Relation(s, a);
  const int column = Column(relation, a[1]);
  const TZrvColumnKind kind = relation.ColumnKind(column);
  const bool real = kind == TZrvColumnKind::Float;
  if (!real && kind != TZrvColumnKind::SmallInt && kind != TZrvColumnKind::Byte &&
      kind != TZrvColumnKind::Integer && kind != TZrvColumnKind::LargeInt &&
      kind != TZrvColumnKind::AutoInc)
    return Error(s, kZrvErrAggregateType, u"");
  std::vector<uint8_t> buffer(size_t(relation.RecordBufferSize()));
  const int32_t count = relation.GetRecordCount();
  uint64_t whole = 0;
  double fraction = 0;
  bool any = false;
  for (int32_t record = 1; record <= count; ++record) {
    if (s.BreakRequested()) return 114;
    if (relation.ReadRecord(record, buffer.data()) < 0 || relation.IsNull(buffer.data(), column))
      continue;
    TZrvVariant value;
    if (!relation.ReadValue(buffer.data(), column, value) || value.IsNull()) continue;
    any = true;
    if (real)
      fraction += Real(value);
    else
      whole += uint64_t(Integer(value));
  }
  if (!any)
    r = TZrvVariant::Null();
  else if (real)
    r.SetFloat(fraction);
  else
    r.SetInteger(int64_t(whole));
  return 0;
}

int NotAvailable(TZrvCoreSolver& s, std::u16string what) {
  return Error(s, 123, std::move(what) + u" is not available yet");
}
// Transactions: one per session over all its tables; the table argument
// names any open table of the session. TransOn starts it (0, -183 while one
// runs), TransOff commits and RollBack rolls it back (0 without one, -170
// while a written table is still in use, or the first failure of a table).
TZrvTransaction& SessionTransaction(TZrvCoreSolver& s, const TZrvVariant* a) {
  TZrvRelation& relation = Relation(s, a);
  auto* table = dynamic_cast<TZrvTable*>(&relation);
  TZrvTransaction* transaction = table ? table->SessionTransaction() : nullptr;
  if (!transaction) throw EZrvEngine(kZrvErrLevelNotSupported, relation.GetTableName());
  return *transaction;
}
int TransOn(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvTransaction& transaction = SessionTransaction(s, a);
  r.SetInteger(transaction.Start()
                   ? 0
                   : Relation(s, a).RecordError(kZrvErrTransactionRunning, std::u16string_view()));
  return 0;
}
int TransOff(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(SessionTransaction(s, a).End(true));
  s.FollowAccessor(TableNumber(s, a));
  return 0;
}
int RollBack(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(SessionTransaction(s, a).End(false));
  s.FollowAccessor(TableNumber(s, a));
  return 0;
}
int FullText(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant&) {
  return NotAvailable(s, u"full-text search");
}
int DBase(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant&) {
  return NotAvailable(s, u"conversion to dBase files");
}
// NetUsers (Table): the sessions, of this program and of others, that have
// the table open, or the negated code.
int NetUsers(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(Relation(s, a).GetUserCount());
  return 0;
}
int RelationTables(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant&) {
  return NotAvailable(s, u"relation tables of Relation columns");
}
// NewTable (Table, NewTableName [, FirstRecordId [, TableLevel]]): a new
// empty table with the columns of Table (not its indexes or constraints),
// in the database, whose first AutoInc value is FirstRecordId (1 when
// omitted), at TableLevel (1 .. 5; 0 or omitted: Table's). 0 or the
// negated code (−72 when the table exists, −173 for a name that is not a
// plain table name). The session creates it; where it cannot (no host
// service), error 123.
int NewTable(TZrvCoreSolver& s, TZrvVariant* a, int n, TZrvVariant& r) {
  TZrvRelation& source = Relation(s, a);
  const int64_t first = Given(a, n, 2) ? Integer(a[2]) : 1;
  const int64_t level = Given(a, n, 3) ? Integer(a[3]) : 0;
  if (first < 1 || first >= INT32_MAX || level < 0 || level > 5)
    return Error(s, kZrvErrOutOfRange, u"");
  if (!s.Host().NewTable) return NotAvailable(s, u"creating a table from an expression");
  const std::string name = FileName(a[1]);
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." ||
      name == "..") {
    r.SetInteger(-kZrvErrInvalidIdentifier);
    return 0;
  }
  r.SetInteger(s.Host().NewTable(source, name, int32_t(first), int(level)));
  return 0;
}

constexpr uint8_t kMove = rfOutside;

constexpr TZrvRoutineDef kRoutines[] = {
    {"FirstRec", FirstRec, 1, 1, kMove},
    {"LastRec", LastRec, 1, 1, kMove},
    {"NextRec", NextRec, 1, 1, kMove},
    {"PrevRec", PrevRec, 1, 1, kMove},
    {"ReadNext", NextRec, 1, 1, kMove},
    {"ReadPrev", PrevRec, 1, 1, kMove},
    {"MoveBegin", MoveBegin, 1, 1, kMove},
    {"MoveEnd", MoveEnd, 1, 1, kMove},
    {"ReadRec", ReadRec, 2, 2, kMove},
    {"NewRec", NewRec, 1, 1, kMove},
    {"ModifyRec", ModifyRec, 1, 1, kMove},
    {"EditOn", ModifyRec, 1, 1, kMove},
    {"EditOff", EditOff, 1, 1, kMove},
    {"PostRec", PostRec, 1, 1, kMove},
    {"WriteRec", WriteRec, 2, 2, kMove},
    {"DelRec", DelRec, 2, 2, kMove},
    {"SetField", SetField, 3, 3, kMove},
    {"GetField", GetField, 2, 2, 0},
    {"SetMark", SetMark, 2, 2, kMove},
    {"IsMark", IsMark, 2, 2, kMove},
    {"DelMark", DelMark, 2, 2, kMove},
    {"DelMarks", DelMarks, 1, 1, kMove},
    {"NMarks", NMarks, 1, 1, kMove},
    {"DbName", DbName, 1, 1, 0},
    {"DbDir", DbDir, 1, 1, 0},
    {"Label", Label, 2, 3, 0},
    {"LabelNo", LabelNo, 2, 2, 0},
    {"MaxLabel", MaxLabel, 1, 1, 0},
    {"GetType", GetType, 2, 2, 0},
    {"EnumStr", EnumStr, 3, 3, 0},
    {"EnumVal", EnumVal, 3, 3, 0},
    {"FileSize", FileSize, 1, 1, 0},
    {"RecNo", RecNo, 1, 1, kMove},
    {"CurrentRecordId", CurrentRecordId, 1, 1, 0},
    {"IndName", IndName, 2, 2, 0},
    {"IndNo", IndNo, 1, 1, kMove},
    {"Access", Access, 2, 2, kMove},
    {"TransOn", TransOn, 1, 1, kMove},
    {"TransOff", TransOff, 1, 1, kMove},
    {"RollBack", RollBack, 1, 1, kMove},
    {"Contains", FullText, 2, 2, 0},
    {"FullTextRank", FullText, 2, 2, 0},
    {"ScanRec", FullText, 1, -1, kMove},
    {"ScanRecs", FullText, 1, -1, kMove},
    {"MarkTable", FullText, 1, -1, kMove},
    {"DatToDbf", DBase, 2, 2, kMove},
    {"NetUsers", NetUsers, 1, 1, 0},
    {"Lock", Lock, 3, 3, kMove},
    {"Unlock", Unlock, 2, 2, kMove},
    {"ClearDat", ClearDat, 1, 1, kMove},
    {"IndDef", IndDef, 2, 3, 0},
    {"GenIndex", GenIndex, 3, 5, kMove},
    {"DelIndex", DelIndex, 2, 2, kMove},
    {"RegenInd", RegenInd, 2, 2, kMove},
    {"RegenAll", RegenAll, 1, 1, kMove},
    {"FindRec", FindRec, 3, 4, kMove},
    {"SetFilter", SetFilter, 2, 3, kMove},
    {"PutMarks", PutMarks, 2, 2, kMove | rfReferences},
    {"AndMarks", AndMarks, 2, 2, kMove | rfReferences},
    {"NotMarks", NotMarks, 2, 2, kMove | rfReferences},
    {"GetMarks", GetMarks, 2, 2, kMove | rfReferences},
    {"SortMark", SortMark, 2, 2, kMove},
    {"SetRecord", SetRecord, 2, 2, kMove},
    {"PrimFile", PrimFile, 1, 1, kMove},
    {"SetAuto", SetAuto, 2, 2, kMove},
    {"GetRec", GetRec, 2, 2, kMove | rfReferences},
    {"PutRec", PutRec, 2, 2, kMove | rfReferences},
    {"FSum", FSum, 2, 2, kMove},
    {"MarkRel", RelationTables, 2, 2, kMove},
    {"RelIndex", RelationTables, 2, 2, kMove},
    {"NewTable", NewTable, 2, 4, kMove},
};

} // namespace

std::span<const TZrvRoutineDef> TableRoutines() {
  return kRoutines;
}

} // namespace zarvo
