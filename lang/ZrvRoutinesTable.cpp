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
// Routines whose subsystem is not built yet (transactions, full text, dBase
// files, sessions of other programs) are registered and report error 123
// "… is not available yet", as do the ones listed in the README.
#include "engine/ZrvAccessor.h"
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvTypes.h"
#include "lang/ZrvRoutines.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <climits>
#include <string>

namespace zarvo {

namespace {

using namespace routine;

constexpr int kErrInvalidTable = 58;

int TableNumber(TZrvCoreSolver& solver, const TZrvVariant* a) {
  const int64_t t = Integer(a[0]);
  return t == 0 && solver.Context() ? solver.Context()->DefaultTable : int(t);
}

TZrvRelation& Relation(TZrvCoreSolver& solver, const TZrvVariant* a) {
  const int table = TableNumber(solver, a);
  const auto* t = solver.Context() ? solver.Context()->Table(table) : nullptr;
  if (!t) throw EZrvEngine(kErrInvalidTable, u"#" + Ascii(std::to_string(table)));
  return *t->Relation;
}

TZrvAccessor& View(TZrvCoreSolver& solver, const TZrvVariant* a) {
  TZrvAccessor* view = solver.TableAccessor(TableNumber(solver, a));
  if (!view)
    throw EZrvEngine(kErrInvalidTable, u"#" + Ascii(std::to_string(TableNumber(solver, a))));
  return *view;
}

int Column(TZrvRelation& relation, const TZrvVariant& value) {
  const int64_t column = Integer(value);
  if (column < 1 || column > relation.ColumnCount())
    throw EZrvEngine(14, Ascii(std::to_string(column)));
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

std::string BareName(const TZrvRelation& relation) {
  std::string name = relation.GetTableName();
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4 && SameText(std::string_view(name).substr(name.size() - 4), ".dat"))
    name.resize(name.size() - 4);
  return name;
}

int DbName(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetAnsiText(BareName(Relation(s, a)));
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
  if (relation.ColumnKind(column) != ckEnum)
    throw EZrvEngine(162, Utf8ToWide(AnsiToUtf8(relation.ColumnName(column))));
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

int NotAvailable(TZrvCoreSolver& s, std::u16string what) {
  return Error(s, 123, std::move(what) + u" is not available yet");
}
int Transactions(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant&) {
  return NotAvailable(s, u"transactions");
}
int FullText(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant&) {
  return NotAvailable(s, u"full-text search");
}
int DBase(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant&) {
  return NotAvailable(s, u"conversion to dBase files");
}
int NetUsers(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant&) {
  return NotAvailable(s, u"sessions of other programs");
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
    {"TransOn", Transactions, 1, 1, kMove},
    {"TransOff", Transactions, 1, 1, kMove},
    {"RollBack", Transactions, 1, 1, kMove},
    {"Contains", FullText, 2, 2, 0},
    {"FullTextRank", FullText, 2, 2, 0},
    {"ScanRec", FullText, 1, -1, kMove},
    {"ScanRecs", FullText, 1, -1, kMove},
    {"MarkTable", FullText, 1, -1, kMove},
    {"DatToDbf", DBase, 2, 2, kMove},
    {"NetUsers", NetUsers, 1, 1, 0},
};

} // namespace

std::span<const TZrvRoutineDef> TableRoutines() {
  return kRoutines;
}

} // namespace zarvo
