/*
 * Provides two schema sources for the compiler and a disassembler for its byte code. One schema
 * reads the relations open in a local session; the other holds tables built from one-line column
 * texts. Both number tables and columns from 1, return an empty name or 0 for a number out of
 * range, and match table names without regard to case after dropping any directory and extension.
 * The disassembler walks the code item by item using CodeItemLength and prints one line per item.
 * It recurses into the bodies of length-prefixed forms one indent deeper and stops at the first
 * malformed item.
 */
#include "lang/ZrvCoderTables.h"

#include "engine/ZrvDateTime.h"
#include "engine/ZrvRelation.h"
#include "engine/session/ZrvLocalSession.h"
#include "lang/EasyObjects.h"
#include "lang/EasyParser.h"
#include "lang/ZrvResWords.h"
#include "lang/ZrvVariables.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvFloatText.h"

#include <cstring>

namespace zarvo {

namespace {

// Drops everything up to the last '/' and then the last extension. A leading dot is kept, so
// ".dat" stays ".dat" while "dir/Customers.dat" becomes "Customers". Only '/' counts as a
// directory separator.
std::string_view WithoutExtension(std::string_view name) {
  size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

} // namespace

bool TZrvSessionCoderTables::IsOpen(int table) const {
  // Table numbers run 1..254; a number in that range counts as open only while the session holds a
  // relation for it.
  return table >= 1 && table <= 254 && FSession.Relation(table) != nullptr;
}

std::string TZrvSessionCoderTables::TableName(int table) const {
  // Returns the relation's file name without directory or extension, or an empty string for a
  // closed number.
  TZrvRelation* r = IsOpen(table) ? FSession.Relation(table) : nullptr;
  return r ? std::string(WithoutExtension(r->GetTableName())) : std::string();
}

int TZrvSessionCoderTables::TableLevel(int table) const {
  TZrvRelation* r = IsOpen(table) ? FSession.Relation(table) : nullptr;
  return r ? r->GetLevel() : 0;
}

// Scans all 254 numbers in order, and the first open table whose stripped name matches wins;
// returns 0 when none does. The searched name is stripped too, so "Orders.dat" finds table
// "Orders".
int TZrvSessionCoderTables::FindTable(std::string_view name) const {
  for (int t = 1; t <= 254; ++t)
    if (IsOpen(t) && SameNameAnsi(TableName(t), WithoutExtension(name))) return t;
  return 0;
}

int TZrvSessionCoderTables::ColumnCount(int table) const {
  TZrvRelation* r = IsOpen(table) ? FSession.Relation(table) : nullptr;
  return r ? r->ColumnCount() : 0;
}

const TZrvColumnDef& TZrvSessionCoderTables::Column(int table, int column) const {
  // ColumnCount is 0 for a closed table, so this check also rejects closed tables before the
  // relation pointer is dereferenced.
  CheckPrecondition(column >= 1 && column <= ColumnCount(table), "Column: no such column");
  return FSession.Relation(table)->Column(column);
}

// Returns the first column, counting from 1, whose name matches without regard to case. Returns 0
// when none matches or the table is closed.
int TZrvSessionCoderTables::FindColumn(int table, std::string_view name) const {
  for (int c = 1; c <= ColumnCount(table); ++c)
    if (SameNameAnsi(Column(table, c).Name(), name)) return c;
  return 0;
}

// ---------------------------------------------------------------------------

int TZrvFixedCoderTables::AddTable(std::string name, int level,
                                   const std::vector<std::string>& columns) {
  // The cap keeps every number within the same 1..254 range the session tables use, which also
  // fits the single table byte that Table and Field items store.
  CheckPrecondition(FTables.size() < 254, "AddTable: at most 254 tables");
  TTable table{std::move(name), level, {}};
  // Each text is parsed against the table's level before the table is stored, so a text that
  // throws leaves FTables unchanged.
  for (const std::string& text : columns)
    table.Columns.push_back(ParseColumnDefText(text, level));
  FTables.push_back(std::move(table));
  // The number is the new table's 1-based position, e.g. the first call returns 1.
  return int(FTables.size());
}

bool TZrvFixedCoderTables::IsOpen(int table) const {
  return table >= 1 && table <= int(FTables.size());
}

std::string TZrvFixedCoderTables::TableName(int table) const {
  // Table n is stored at index n - 1.
  return IsOpen(table) ? FTables[size_t(table) - 1].Name : std::string();
}

int TZrvFixedCoderTables::TableLevel(int table) const {
  return IsOpen(table) ? FTables[size_t(table) - 1].Level : 0;
}

int TZrvFixedCoderTables::FindTable(std::string_view name) const {
  // Only the searched name is stripped here; stored names are compared exactly as they were given
  // to AddTable.
  for (size_t i = 0; i < FTables.size(); ++i)
    if (SameNameAnsi(FTables[i].Name, WithoutExtension(name))) return int(i) + 1;
  return 0;
}

int TZrvFixedCoderTables::ColumnCount(int table) const {
  return IsOpen(table) ? int(FTables[size_t(table) - 1].Columns.size()) : 0;
}

const TZrvColumnDef& TZrvFixedCoderTables::Column(int table, int column) const {
  CheckPrecondition(column >= 1 && column <= ColumnCount(table), "Column: no such column");
  return *FTables[size_t(table) - 1].Columns[size_t(column) - 1];
}

int TZrvFixedCoderTables::FindColumn(int table, std::string_view name) const {
  for (int c = 1; c <= ColumnCount(table); ++c)
    if (SameNameAnsi(Column(table, c).Name(), name)) return c;
  return 0;
}

// ---------------------------------------------------------------------------
// Disassembler
// ---------------------------------------------------------------------------

namespace {

// Holds the optional schema and variables used to annotate numbers with names, the text built so
// far, and the first error. Walk and Item call each other to descend into nested bodies.
struct TDisassembler {
  const IZrvCoderTables* Tables;
  const TZrvVariables* Vars;
  std::string Out;
  std::string Error;

  // Always prints "table:column". Names are appended only when a schema is given and both numbers
  // are valid, e.g. "3:2 Orders.Amount".
  std::string Field(int table, int column) const {
    std::string text = std::to_string(table) + ":" + std::to_string(column);
    if (Tables && Tables->IsOpen(table) && column >= 1 && column <= Tables->ColumnCount(table))
      text += " " + Tables->TableName(table) + "." + Tables->Column(table, column).Name();
    return text;
  }

  // Reads a 16-bit length and then that many 16-bit code units, starting at pos, and converts them
  // to UTF-8. Bytes below 32 print as '^' plus the character 64 higher, so byte 9 becomes "^I",
  // and each quote is doubled.
  static std::string Text(std::string_view code, size_t pos) {
    size_t n = ReadUInt16(code, pos);
    std::u16string text;
    for (size_t i = 0; i < n; ++i)
      text += char16_t(ReadUInt16(code, pos + 2 + 2 * i));
    std::string utf8 = WideToUtf8(text);
    std::string out = "'";
    for (char c : utf8) {
      if (uint8_t(c) < 32) {
        out += "^" + std::string(1, char(c + 64));
        continue;
      }
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }

  // Splits the code into items by their encoded lengths and hands each one to Item. A length of 0
  // means an unknown or truncated item and ends the walk with the item's byte and offset. The
  // depth check bounds the recursion through nested bodies.
  bool Walk(std::string_view code, int depth) {
    if (depth > kMaxNesting) {
      Error = "nesting too deep";
      return false;
    }
    size_t pos = 0;
    while (pos < code.size()) {
      size_t n = CodeItemLength(code, pos);
      if (n == 0) {
        Error = "invalid item " + std::to_string(uint8_t(code[pos])) + " at " + std::to_string(pos);
        return false;
      }
      if (!Item(code.substr(pos, n), depth)) return false;
      pos += n;
    }
    return true;
  }

  void Line(int depth, const std::string& text) {
    Out.append(size_t(depth) * 2, ' ');
    Out += text;
    Out += '\n';
  }

  // Reads a 256-bit table set in which table t is bit t%8 of byte t/8, and lists the numbers that
  // are set. For example, a first byte 0x06 followed by zeros gives "1,2", and an empty set prints
  // "-".
  std::string Set(std::string_view bytes) const {
    std::string text;
    for (size_t t = 0; t < 256; ++t)
      if (uint8_t(bytes[t / 8]) & (1u << (t % 8)))
        text += (text.empty() ? "" : ",") + std::to_string(t);
    return text.empty() ? "-" : text;
  }

  bool Item(std::string_view item, int depth) {
    uint8_t b = uint8_t(item[0]);
    // The first byte selects the item description. Walk has already accepted the item's length,
    // and the operand kind decides how the bytes after it are read.
    const TZrvCodeItem* info = CodeItem(b);
    // Every line starts with the item byte, so the text pins the bytes.
    std::string name = std::to_string(b) + " " + info->Name;
    auto u16 = [&](size_t at) { return ReadUInt16(item, at); };
    switch (info->Operands) {
    case TZrvOperands::None:
      Line(depth, name);
      return true;
    case TZrvOperands::U8:
    // U8 and Table both take one operand byte; only a zcTable item also shows the table's name.
    case TZrvOperands::Table: {
      int v = uint8_t(item[1]);
      std::string extra;
      if (b == zcTable && Tables && Tables->IsOpen(v)) extra = " " + Tables->TableName(v);
      Line(depth, name + " " + std::to_string(v) + extra);
      return true;
    }
    case TZrvOperands::U16: {
      // The 16-bit operand is annotated by item kind: a type name for zcAs, "Default" for named
      // value 0, the procedure name for other named values, and the member name for properties,
      // methods and globals.
      int v = u16(1);
      std::string extra;
      if (b == zcAs) extra = " " + EasyTypeName(v);
      if (b == zcNamedValue && v == 0) extra = " Default";
      if (b == zcNamedValue && v && Vars && Vars->Procedure(v))
        extra = " " + Vars->Procedure(v)->Name;
      if (b == zcProperty || b == zcMethod || b == zcGlobal)
        if (const TMemberAttributes* m = EasyObjectClasses().MemberByNumber(v))
          extra = " " + m->Name;
      Line(depth, name + " " + std::to_string(v) + extra);
      return true;
    }
    case TZrvOperands::I64: {
      int64_t v;
      // Eight-byte operands follow the item byte unaligned, so they are copied out with memcpy
      // instead of being read in place.
      std::memcpy(&v, item.data() + 1, 8);
      Line(depth, name + " " + std::to_string(v));
      return true;
    }
    case TZrvOperands::F64: {
      double v;
      std::memcpy(&v, item.data() + 1, 8);
      Line(depth, name + " " + FloatToText(v));
      return true;
    }
    case TZrvOperands::Time: {
      int64_t v;
      std::memcpy(&v, item.data() + 1, 8);
      Line(depth, name + " " + TimeDisplayText(v, 4));
      return true;
    }
    case TZrvOperands::Date: {
      int32_t v;
      std::memcpy(&v, item.data() + 1, 4);
      Line(depth, name + " " + DateDisplayText(v));
      return true;
    }
    case TZrvOperands::Stamp: {
      // The date occupies bytes 1..4 and the time bytes 5..8, the same layout Literal writes for a
      // stamp.
      TZrvTimeStamp v;
      std::memcpy(&v.Date, item.data() + 1, 4);
      std::memcpy(&v.Time, item.data() + 5, 4);
      Line(depth, name + " " + TimeStampDisplayText(v, 4));
      return true;
    }
    case TZrvOperands::Text:
      Line(depth, name + " " + Text(item, 1));
      return true;
    case TZrvOperands::Field:
      // A field is one table byte followed by a 16-bit column number.
      Line(depth, name + " " + Field(uint8_t(item[1]), u16(2)));
      return true;
    case TZrvOperands::Chain: {
      // The count byte n is the number of link steps, so n + 1 table/column triples of 3 bytes
      // each follow from offset 2; they are printed joined by " > ".
      int n = uint8_t(item[1]);
      std::string text = name + " " + std::to_string(n);
      for (int i = 0; i <= n; ++i)
        text += (i ? " > " : " ") + Field(uint8_t(item[2 + 3 * size_t(i)]), u16(3 + 3 * size_t(i)));
      Line(depth, text);
      return true;
    }
    case TZrvOperands::Variable:
    case TZrvOperands::ArrayVar: {
      int ref = u16(1);
      std::string text = name + " " + std::to_string(ref);
      if (Vars && !Vars->VariableName(ref).empty())
        text += " " + AnsiToUtf8(Vars->VariableName(ref));
      if (info->Operands == TZrvOperands::ArrayVar)
        text += " dims=" + std::to_string(uint8_t(item[3]));
      Line(depth, text);
      return true;
    }
    case TZrvOperands::Routine: {
      // A routine item is a group byte and a code byte; the primary reserved word for that pair is
      // shown when one exists.
      std::string primary = TZrvResWords::PrimaryName(b, uint8_t(item[1]));
      Line(depth, name + " " + std::to_string(b) + ":" + std::to_string(uint8_t(item[1])) +
                      (primary.empty() ? "" : " " + AnsiToUtf8(primary)));
      return true;
    }
    case TZrvOperands::LengthBody:
      // One length byte; the body starts at offset 2 and is walked one level deeper.
      Line(depth, name + " len=" + std::to_string(uint8_t(item[1])));
      return Walk(item.substr(2), depth + 1);
    case TZrvOperands::NLoop:
      // The last byte of an NLoop must be 0. The printed length comes from byte 2, and the body
      // runs from offset 3 up to that last byte.
      if (item.back() != 0) {
        Error = "NLoop without its terminating 0";
        return false;
      }
      Line(depth, name + " len=" + std::to_string(uint8_t(item[2])));
      return Walk(item.substr(3, item.size() - 4), depth + 1);
    case TZrvOperands::Loop:
      // A loop holds a table set of kTableSetBytes bytes, then a length byte, then its body.
      Line(depth, name + " tables=" + Set(item.substr(1, size_t(kTableSetBytes))) +
                      " len=" + std::to_string(uint8_t(item[1 + kTableSetBytes])));
      return Walk(item.substr(2 + size_t(kTableSetBytes)), depth + 1);
    case TZrvOperands::List:
      Line(depth, name + " len=" + std::to_string(u16(1)));
      return Walk(item.substr(3), depth + 1);
    case TZrvOperands::Choice: {
      // The offset count sits in bytes 2..3, followed by that many 16-bit offsets, which must not
      // decrease. The body comes after them and its final byte is left out of the walk; e.g. n = 2
      // puts the body at offset 8.
      size_t n = u16(2);
      std::string text = name + " offsets=";
      size_t previous = 0;
      for (size_t i = 0; i < n; ++i) {
        size_t o = u16(4 + 2 * i);
        if (o < previous) {
          Error = "Choice offsets out of order";
          return false;
        }
        previous = o;
        text += (i ? "," : "") + std::to_string(o);
      }
      Line(depth, text);
      size_t from = 4 + 2 * n;
      return Walk(item.substr(from, item.size() - from - 1), depth + 1);
    }
    }
    // Reached only for an operand kind that none of the cases handles.
    return false;
  }
};

} // namespace

// The partial text is returned even when the walk fails, so it shows how far decoding got. error
// is written only on failure and only when the caller passes one.
bool DisassembleCode(std::string_view code, const IZrvCoderTables* tables,
                     const TZrvVariables* variables, std::string& out, std::string* error) {
  TDisassembler d{tables, variables, {}, {}};
  bool ok = d.Walk(code, 0);
  out = std::move(d.Out);
  if (!ok && error) *error = d.Error;
  return ok;
}

} // namespace zarvo
