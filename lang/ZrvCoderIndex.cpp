// Variable declarations and index specifications.
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvErrors.h"
#include "engine/index/ZrvIndexDefinition.h"
#include "lang/EasyParser.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvCoreCoderUnit.h"
#include "lang/ZrvLangErrors.h"
#include "util/qvCodePage.h"

namespace zarvo {

using namespace coder;

// Compiles variable declarations and index specifications into engine code. A declaration "name =
// expression" is parsed by ParseVariableDecl, and DeclareVariable passes the resulting code and
// probed type to FVariables. CompileIndexSpec turns an index specification into TZrvKeyPart
// entries. The specification is either one calculated expression in brackets, or a comma list of
// fields or variables, each with an optional sign and key length. CompileIndexDef and
// CompileIndexDefShort check the part count and the summed key length against the limits of the
// table's level. While compiling an index, FDefaultTable and FAllowed point at the indexed table
// only, and both are restored whatever the outcome.
int TZrvCoreCoder::ParseVariableDecl(std::u16string_view text, std::string& name, std::string& code,
                                     int& type) {
  // Positions passed to Translate and Fail below index this text, so it must be set first.
  FSource = text;
  // A negative result carries the negated error number, as DeclareVariable reads it.
  return Guard(
      [&] {
        size_t p = 0;
        while (p < text.size() && IsBlank(text[p]))
          ++p;
        size_t start = p;
        // The name may be dotted, as in "Sales.Total".
        while (p < text.size() && (IsNameChar(text[p]) || text[p] == u'.'))
          ++p;
        std::u16string wide(text.substr(start, p - start));
        // An empty or unconvertible name is reported as a missing "=", with the name as argument.
        if (wide.empty() || !WideToAnsi(wide, name)) Fail(kLangErrEqualsMissing, wide, start);
        while (p < text.size() && IsBlank(text[p]))
          ++p;
        if (p >= text.size() || text[p] != u'=') Fail(kLangErrEqualsMissing, {}, p);
        // FUsed collects the tables this expression reads. It starts empty so that
        // DeclareDefinition receives only this definition's tables.
        FUsed.reset();
        FDepth = 0;
        code = Translate(p + 1, text.size(), false);
        // An empty translation is given type 0.
        type = code.empty() ? 0 : ProbeType(code);
        // An expression without a value is an error only in strict mode; otherwise the variable is
        // typed as integer.
        if (type == etNone || type == etNothing) {
          if (FStrict) Fail(kLangErrNoValue, {}, p + 1);
          type = etInteger;
        }
      },
      0);
}

int TZrvCoreCoder::DeclareVariable(std::u16string_view text, int& error) {
  std::string name, code;
  int type = 0;
  error = 0;
  // Errors have already been reported by ParseVariableDecl.
  int rc = ParseVariableDecl(text, name, code, type);
  if (rc < 0) {
    error = -rc;
    return 0;
  }
  // Name characters cannot include "=", so this finds the same "=" that ParseVariableDecl
  // accepted. The text after it is stored as the definition.
  size_t eq = text.find(u'=');
  std::u16string definition(text.substr(eq + 1));
  try {
    int existing = FVariables.FindVariable(name);
    // A name already held in a user slot is freed so the new definition replaces it.
    if (existing && existing <= TZrvVariables::kUserSlots) FVariables.FreeVariable(existing);
    int saved = FVariables.EnterModule(FModuleId);
    int ref = FVariables.DeclareDefinition(name, definition, code, FUsed);
    FVariables.EnterModule(saved);
    // The type probed at parse time is stored on the new variable.
    FVariables.Variable(ref)->Type = int16_t(type);
    return ref;
  } catch (const EZrvEngine& e) {
    error = e.Code();
    ReportCompileError(error, e.Description(), 0, text);
    return 0;
  }
}

namespace {

// Key bytes for one field. String-like kinds take the written length plus one (for example,
// "Name:20" gives 21) or else the column's value width. The listed fixed kinds take 8, and any
// other kind takes its value width.
int KeyLength(const TZrvColumnDef& def, int written) {
  switch (def.Kind()) {
  case TZrvColumnKind::String:
  case TZrvColumnKind::Char:
  case TZrvColumnKind::WideString:
    if (written > 0) return written + 1;
    return def.ValueWidth();
  case TZrvColumnKind::Float:
  case TZrvColumnKind::Date:
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::DateTime:
  case TZrvColumnKind::LargeInt:
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::SmallInt:
  case TZrvColumnKind::Byte:
  case TZrvColumnKind::Boolean:
  case TZrvColumnKind::Enumeration:
  case TZrvColumnKind::Time:
    return 8;
  default:
    return def.ValueWidth();
  }
}

} // namespace

int TZrvCoreCoder::CompileIndexSpec(int table, std::u16string_view spec,
                                    std::vector<TZrvKeyPart>& parts) {
  FSource = spec;
  // An index holds fields of its own table only.
  int savedDefault = FDefaultTable;
  TZrvTableSet savedAllowed = FAllowed;
  FDefaultTable = table;
  FAllowed.reset();
  FUsed.reset();
  FDepth = 0;
  // Parts are collected here and moved into `parts` only when the compile succeeds, so `parts` is
  // untouched on failure.
  std::vector<TZrvKeyPart> result;
  int rc = Guard(
      [&] {
        size_t p = 0;
        while (p < spec.size() && IsBlank(spec[p]))
          ++p;
        if (p < spec.size() && spec[p] == u'(') {
          // A calculated index: "(" expression ")".
          size_t close = MatchClose(p, spec.size(), u')');
          size_t from = p + 1;
          // A table that is not open counts as level 0.
          int level = FTables.IsOpen(table) ? FTables.TableLevel(table) : 0;
          while (from < close && IsBlank(spec[from]))
            ++from;
          // Above level 4 the expression must begin with "@". The "@" is skipped and is not part
          // of the stored text.
          if (level > 4) {
            if (from >= close || spec[from] != u'@') Fail(kLangErrExpected, u"@", from);
            ++from;
          }
          std::u16string text(spec.substr(from, close - from));
          // The stored expression text is limited to 255 characters.
          if (text.size() > 255) Fail(kLangErrTooComplex, {}, from);
          std::string code = Translate(from, close, false);
          int type = ProbeType(code);
          TZrvKeyPart part;
          part.Table = table;
          part.Column = TZrvKeyPart::kExpression;
          part.Type = type;
          // Strings and values of unknown type reserve 256 key bytes; every other type takes 8.
          part.Length = type == etString || type == etUnknown ? 256 : 8;
          part.Expression = text;
          result.push_back(part);
          // A calculated index always yields exactly one part.
          return;
        }
        // Each comma-separated item has the form [ "+" | "-" ] name [ ":" length ], where the name
        // may contain "." and "$".
        while (p < spec.size()) {
          size_t itemStart = p;
          size_t comma = p;
          while (comma < spec.size() && spec[comma] != u',')
            ++comma;
          std::u16string item(spec.substr(p, comma - p));
          bool descending = false;
          size_t q = p;
          while (q < comma && IsBlank(spec[q]))
            ++q;
          // "-" marks a descending part; "+" is accepted and stays ascending.
          if (q < comma && (spec[q] == u'+' || spec[q] == u'-')) {
            descending = spec[q] == u'-';
            ++q;
          }
          while (q < comma && IsBlank(spec[q]))
            ++q;
          size_t nameEnd = q;
          while (nameEnd < comma &&
                 (IsNameChar(spec[nameEnd]) || spec[nameEnd] == u'.' || spec[nameEnd] == u'$'))
            ++nameEnd;
          size_t colon = nameEnd;
          while (colon < comma && IsBlank(spec[colon]))
            ++colon;
          int written = 0;
          if (colon < comma && spec[colon] == u':') {
            size_t d = colon + 1;
            while (d < comma && IsBlank(spec[d]))
              ++d;
            size_t digits = d;
            // The written length is read digit by digit and refused above 32767; for example ":20"
            // gives written = 20.
            while (d < comma && IsDigit(spec[d])) {
              written = written * 10 + (spec[d] - u'0');
              if (written > 32767) Fail(kLangErrBadIndexSpec, item, itemStart);
              ++d;
            }
            while (d < comma && IsBlank(spec[d]))
              ++d;
            // A colon with no digits, or with text after the digits, is refused, as in "Name:" or
            // "Name:20x".
            if (d == digits || d != comma) Fail(kLangErrBadIndexSpec, item, itemStart);
          } else if (colon != comma) {
            Fail(kLangErrBadIndexSpec, item, itemStart);
          }
          std::u16string name(spec.substr(q, nameEnd - q));
          // A leading "$" is dropped before the name is resolved.
          if (!name.empty() && name[0] == u'$') name.erase(0, 1);
          if (name.empty()) Fail(kLangErrBadIndexSpec, item, itemStart);
          TUnit unit;
          unit.Pos = q;
          unit.End = nameEnd;
          TZrvKeyPart part;
          // The name is tried as a field first and must compile to a zcField item. Its byte 1
          // holds the table and bytes 2–3 hold the column.
          if (ResolveField(unit, name, q) && uint8_t(unit.Code[0]) == zcField) {
            part.Table = uint8_t(unit.Code[1]);
            part.Column = ReadUInt16(unit.Code, 2);
            const TZrvColumnDef& def = FTables.Column(part.Table, part.Column);
            if (!IsIndexableKind(def.Kind())) Fail(kLangErrWrongFieldType, name, q);
            part.Type = KindCode(def.Kind());
            part.Length = KeyLength(def, written);
          } else if (unit.Code.clear(),
                     ResolveVariable(unit, name) && uint8_t(unit.Code[0]) == zcVariable) {
            part.Table = 0;
            // A variable part has table 0 and carries its variable number, flagged with kVariable,
            // in Column.
            part.Column = ReadUInt16(unit.Code, 1) | TZrvKeyPart::kVariable;
            int type = FVariables.VariableType(ReadUInt16(unit.Code, 1));
            part.Type = type;
            // A string variable takes the written length plus one, or 256 if none was written; any
            // other type takes 8.
            part.Length = type == etString ? (written > 0 ? written + 1 : 256) : 8;
          } else {
            Fail(kLangErrBadIndexSpec, item, itemStart);
          }
          // The descending flag shares Column with the column or variable number.
          if (descending) part.Column |= TZrvKeyPart::kDescending;
          // An index holds at most 256 parts.
          if (result.size() >= 256) Fail(kLangErrTooManyIndexLevels, {}, itemStart);
          result.push_back(part);
          // A trailing comma, as in "A,B,", is refused rather than read as an empty item.
          p = comma < spec.size() ? comma + 1 : comma;
          if (comma < spec.size() && p >= spec.size()) Fail(kLangErrBadIndexSpec, u"", comma);
        }
        // A blank specification yields no parts and is refused.
        if (result.empty()) Fail(kLangErrBadIndexSpec, std::u16string(spec), 0);
      },
      0);
  // Restored after Guard returns, on success and on failure alike.
  FDefaultTable = savedDefault;
  FAllowed = savedAllowed;
  if (rc == 0) parts = std::move(result);
  return rc;
}

namespace {

// Compiles the specification, then checks its part count against `maxParts` and its summed key
// length against MaxKeySize for `level`. For example, parts of 21, 8 and 8 bytes total 37.
// Failures are reported and returned negated.
int CheckDefinition(TZrvCoreCoder& coder, int table, std::u16string_view spec,
                    std::vector<TZrvKeyPart>& parts, size_t maxParts, int level) {
  std::vector<TZrvKeyPart> result;
  int rc = coder.CompileIndexSpec(table, spec, result);
  if (rc < 0) return rc;
  if (result.size() > maxParts) {
    coder.ReportCompileError(kLangErrTooManyIndexLevels, {}, 0, spec);
    return -kLangErrTooManyIndexLevels;
  }
  int total = 0;
  for (const TZrvKeyPart& part : result)
    total += part.Length;
  if (total > IndexLimitsOf(level).MaxKeySize) {
    coder.ReportCompileError(kLangErrIndexTooLarge, {}, 0, spec);
    return -kLangErrIndexTooLarge;
  }
  parts = std::move(result);
  return 0;
}

} // namespace

int TZrvCoreCoder::CompileIndexDef(int table, std::u16string_view spec,
                                   std::vector<TZrvKeyPart>& parts) {
  // A table that is not open is treated as level 4, and lower levels are raised to 4; up to 256
  // parts are allowed.
  int level = FTables.IsOpen(table) ? FTables.TableLevel(table) : 4;
  return CheckDefinition(*this, table, spec, parts, 256, level < 4 ? 4 : level);
}

int TZrvCoreCoder::CompileIndexDefShort(int table, std::u16string_view spec,
                                        std::vector<TZrvKeyPart>& parts) {
  // A table that is not open is treated as level 3, the level is used as it stands, and at most 10
  // parts are allowed.
  int level = FTables.IsOpen(table) ? FTables.TableLevel(table) : 3;
  return CheckDefinition(*this, table, spec, parts, 10, level);
}

} // namespace zarvo
