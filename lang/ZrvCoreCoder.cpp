// The translation loop of the native compiler and name resolution.
#include "lang/ZrvCoreCoder.h"

#include "engine/ZrvColumnDef.h"
#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "lang/EasyObjects.h"
#include "lang/EasyParser.h"
#include "lang/ZrvCoreCoderUnit.h"
#include "lang/ZrvExtCalls.h"
#include "lang/ZrvLangErrors.h"
#include "lang/ZrvResWords.h"
#include "util/qvCodePage.h"

#include <charconv>
#include <cstring>

namespace zarvo {

namespace {

using namespace coder;

// An empty result means the name has no ANSI form; callers treat empty as "not a name".
std::string Ansi(std::u16string_view name) {
  std::string out;
  if (!WideToAnsi(name, out)) return {};
  return out;
}

bool SameWord(std::u16string_view a, const char* b) {
  return SameNameWide(a, AnsiToWide(b));
}

// The normal and the strict order of the name candidates.
constexpr int kNormalOrder[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
// Both orders are arrangements of the 14 candidates that TryCandidate handles. Strict order tries
// enumeration values, variables, procedures and user aggregates before external procedures,
// globals, routines and special forms, and tries tables before fields.
constexpr int kStrictOrder[] = {1, 2, 3, 8, 9, 10, 11, 14, 4, 5, 6, 7, 13, 12};

} // namespace

TZrvCoreCoder::TZrvCoreCoder(int sessionId, const IZrvCoderTables& tables, TZrvVariables& variables)
    : FTables(tables), FVariables(variables), FSessionId(sessionId) {}

TZrvCoreCoder::~TZrvCoreCoder() = default;

// Failures travel as TFailure exceptions, and only Guard catches them and turns them into numbers.
void TZrvCoreCoder::Fail(int number, std::u16string argument, size_t position) {
  throw TFailure{number, std::move(argument), position};
}

// Runs `body` and turns a failure into the negated number, recording it.
int TZrvCoreCoder::Guard(const std::function<void()>& body, size_t fallbackPosition) {
  // A success clears FLastError, while a failure leaves it filled in by ReportCompileError. Engine
  // errors carry no source position, so fallbackPosition is used for them. The result is 0 or the
  // negated error number, e.g. a failure numbered 41 returns -41.
  try {
    body();
    FLastError = TZrvCompileError{};
    return 0;
  } catch (const TFailure& f) {
    ReportCompileError(f.Number, f.Argument, f.Position, FSource);
    return -f.Number;
  } catch (const EZrvEngine& e) {
    ReportCompileError(e.Code(), e.Description(), fallbackPosition, FSource);
    return -e.Code();
  }
}

void TZrvCoreCoder::ReportCompileError(int number, std::u16string argument, size_t position,
                                       std::u16string_view source) {
  FLastError.Number = number;
  FLastError.Argument = std::move(argument);
  FLastError.Position = position;
  FLastError.Line = 1;
  FLastError.Column = 1;
  for (size_t i = 0; i < position && i < source.size(); ++i) {
    if (source[i] == u'\n' ||
        (source[i] == u'\r' && !(i + 1 < source.size() && source[i + 1] == u'\n'))) {
      ++FLastError.Line;
      FLastError.Column = 1;
    } else if (source[i] != u'\r') {
      ++FLastError.Column;
    }
  }
  if (FErrorCallback) FErrorCallback(FLastError, source);
}

void TZrvCoreCoder::ReportRuntimeError(int number, std::u16string argument, std::string_view code,
                                       size_t codePosition) {
  size_t textPosition = 0;
  // Runtime errors arrive as offsets into code. CodeToText rebuilds source text and maps the
  // offset into it, so the line and column refer to that rebuilt text.
  std::u16string text = CodeToText(code, codePosition, &textPosition);
  ReportCompileError(number, std::move(argument), textPosition, text);
}

int TZrvCoreCoder::FindExternalProc(std::string_view name) {
  // When an external call table is set, it takes precedence over the callback; -1 means the
  // procedure is not found.
  if (FExternalCalls) return FExternalCalls->FindProc(name);
  return FExternalProc ? FExternalProc(name) : -1;
}

bool TZrvCoreCoder::IsAllowed(int table) const {
  // The default table is allowed whenever it is open; any other table must be in the set stored by
  // CompileCalculation.
  return table >= 1 && table <= 254 && FTables.IsOpen(table) &&
         (table == FDefaultTable || FAllowed[size_t(table)]);
}

// ---------------------------------------------------------------------------
// Public entries
// ---------------------------------------------------------------------------

int TZrvCoreCoder::CompileCalculation(int expectedType, int defaultTable, size_t& position,
                                      std::u16string_view source, TZrvTableSet& usedTables,
                                      std::string& code) {
  // FSource is set first because every position, including the one in the early type error,
  // indexes into it.
  FSource = source;
  // 0 means no expected type; otherwise only the generic class object type or a registered class
  // id is accepted.
  if (expectedType != 0 && expectedType != etClassObject &&
      !(expectedType >= etFirstClass && EasyObjectClasses().ClassById(expectedType))) {
    ReportCompileError(kLangErrInvalidObject, {}, position, source);
    return -kLangErrInvalidObject;
  }
  // Resets the per-compilation state. FUsed collects every table the code touches and is handed
  // back only on success.
  FAllowed = usedTables;
  FDefaultTable = defaultTable;
  FUsed.reset();
  FEnumTable = FEnumColumn = 0;
  FValueType = 0;
  FDepth = 0;
  std::string result;
  // A start past the end is clamped to the end, which yields empty code.
  size_t start = position > source.size() ? source.size() : position;
  int rc = Guard([&] { result = Translate(start, source.size(), false); }, start);
  if (rc == 0) {
    code = std::move(result);
    usedTables = FUsed;
    // On success position moves to the end of the source; on failure it points at the reported
    // error.
    position = source.size();
  } else {
    position = FLastError.Position;
  }
  return rc;
}

int TZrvCoreCoder::CompileCondition(int defaultTable, std::u16string_view source,
                                    TZrvTableSet& usedTables, std::string& code) {
  size_t position = 0;
  TZrvTableSet sets = FAllowed;
  int rc = CompileCalculation(0, defaultTable, position, source, sets, code);
  // usedTables is written only when compilation succeeds.
  if (rc == 0) usedTables = sets;
  return rc;
}

bool TZrvCoreCoder::SameCondition(int table, std::u16string_view a, std::u16string_view b) {
  std::string codeA, codeB;
  TZrvTableSet usedA, usedB;
  int ra = CompileCondition(table, a, usedA, codeA);
  int rb = CompileCondition(table, b, usedB, codeB);
  // Two conditions match when their result codes and their bytes are equal. Two failures with the
  // same number also match, because both code strings stay empty.
  return ra == rb && codeA == codeB;
}

// ---------------------------------------------------------------------------
// Translation
// ---------------------------------------------------------------------------

std::string TZrvCoreCoder::Translate(size_t from, size_t to, bool separators) {
  // FDepth counts nested Translate calls from lists and arguments. A failure leaves it raised,
  // which is why CompileCalculation resets it to 0.
  if (++FDepth > kMaxNesting) Fail(kLangErrTooComplex, {}, from);
  TUnit unit;
  unit.Pos = from;
  unit.End = to;
  unit.Separators = separators;
  int savedType = FValueType;
  TranslateLoop(unit);
  std::string code = InsertSkipMarkers(unit.Code, separators, from);
  // An empty unit restores the value type it started with, so an empty range does not disturb the
  // type seen before it.
  FValueType = unit.Code.empty() ? savedType : FValueType;
  --FDepth;
  return code;
}

void TZrvCoreCoder::Emit(TUnit& unit, std::string_view bytes, int valueType) {
  // LastItem marks where the newest item starts; later steps inspect that byte, e.g. to tell
  // whether "[" follows "in".
  unit.LastItem = unit.Code.size();
  unit.Code.append(bytes);
  if (unit.Code.size() > kMaxCodeSize) Fail(kLangErrTooComplex, {}, unit.Pos);
  // Every item sets the type of the current value, which drives member lookup after "." and
  // candidate 3 in TryCandidate.
  FValueType = valueType;
}

void TZrvCoreCoder::EmitOperator(TUnit& unit, uint8_t code) {
  char c = char(code);
  Emit(unit, std::string_view(&c, 1), 0);
}

void TZrvCoreCoder::EmitString(TUnit& unit, std::u16string_view text, size_t position) {
  // The length is stored in 16 bits, so longer texts are refused; each UTF-16 unit takes 2 bytes.
  if (text.size() > 0xFFFF) Fail(kLangErrTooComplex, {}, position);
  std::string item(1, char(zcString));
  AppendUInt16(item, uint16_t(text.size()));
  for (char16_t c : text)
    AppendUInt16(item, uint16_t(c));
  Emit(unit, item, etString);
}

// The position of the `close` that balances the opening character at
// `open`, checking (), [] and {} pairs and quotes on the way; error 41 with
// the expected closing character when the text does not balance.
size_t TZrvCoreCoder::MatchClose(size_t open, size_t to, char16_t close) {
  // expected is a stack of closers, beginning with close. Quoted text is skipped, "^" skips one
  // character, and ".." ends the scan as a comment. For "(a[1)", the ")" meets "]" on top of the
  // stack, so "]" is reported.
  std::u16string expected(1, close);
  for (size_t i = open + 1; i < to; ++i) {
    char16_t c = FSource[i];
    if (c == u'"' || c == u'\'') {
      size_t j = i + 1;
      while (j < to && FSource[j] != c)
        ++j;
      if (j >= to) Fail(kLangErrIncomplete, std::u16string(1, c), open);
      i = j;
    } else if (c == u'^') {
      ++i;
    } else if (c == u'.' && i + 1 < to && FSource[i + 1] == u'.') {
      break;
    } else if (c == u'(' || c == u'[' || c == u'{') {
      char16_t inner = c == u'(' ? u')' : c == u'[' ? u']' : u'}';
      if (expected.size() > size_t(kMaxNesting)) Fail(kLangErrTooComplex, {}, i);
      expected.push_back(inner);
    } else if (c == u')' || c == u']' || c == u'}') {
      if (c != expected.back()) Fail(kLangErrIncomplete, std::u16string(1, expected.back()), i);
      expected.pop_back();
      if (expected.empty()) return i;
    }
  }
  // When the range ends unbalanced, the innermost missing closer is reported at the opening
  // position.
  Fail(kLangErrIncomplete, std::u16string(1, expected.back()), open);
}

// Scans the range once. Each branch emits items and advances unit.Pos, and the branch order
// matters where branches share a first character: ":=" is tested before ":", and D' or T' before
// names.
void TZrvCoreCoder::TranslateLoop(TUnit& unit) {
  const std::u16string_view s = FSource;
  while (unit.Pos < unit.End) {
    // pos is a reference, so moving it moves unit.Pos; helpers that take unit.Pos move it the same
    // way.
    size_t& pos = unit.Pos;
    const size_t end = unit.End;
    char16_t c = s[pos];
    char16_t next = pos + 1 < end ? s[pos + 1] : 0;
    if (IsBlank(c)) {
      ++pos;
      continue;
    }
    // 2. assignment
    if (c == u':' && next == u'=') {
      EmitOperator(unit, zcAssign);
      pos += 2;
      continue;
    }
    // 3. output widths
    if (c == u':') {
      // A colon followed, after blanks, by a digit is an output width; otherwise it is a plain
      // colon.
      size_t p = pos + 1;
      while (p < end && IsBlank(s[p]))
        ++p;
      if (p < end && IsDigit(s[p])) {
        pos = p;
        OutputWidth(unit, pos, zcColon);
      } else {
        EmitOperator(unit, zcColon);
        ++pos;
      }
      continue;
    }
    // An L or R followed by a blank and then digits is a left or right width, e.g. "L 10";
    // otherwise it falls through to the name branch.
    if ((c == u'L' || c == u'R') && next == u' ') {
      size_t p = pos + 1;
      while (p < end && IsBlank(s[p]))
        ++p;
      if (p < end && IsDigit(s[p])) {
        pos = p;
        OutputWidth(unit, pos, c == u'L' ? zcLeft : zcRight);
        continue;
      }
    }
    // 4. comment
    if (c == u'.' && next == u'.') {
      // ".." turns the rest of the unit into a comment.
      pos = end;
      break;
    }
    // 5. D'…' and T'…': a date, time or timestamp as a day count
    if ((c == u'D' || c == u'T') && (next == u'\'' || next == u'"')) {
      // The quote after D or T must be closed by the same quote. The text between is parsed as a
      // timestamp and stored as a real day count, so both forms yield etReal, and empty text is
      // rejected.
      size_t close = pos + 2;
      while (close < end && s[close] != next)
        ++close;
      if (close >= end) Fail(kLangErrIncomplete, std::u16string(1, next), pos);
      std::u16string_view text = s.substr(pos + 2, close - pos - 2);
      TZrvTimeStamp stamp;
      if (!TryParseTimeStamp(text, stamp) || text.empty())
        Fail(kLangErrInvalidDate, std::u16string(text), pos);
      double days = TimeStampToReal(stamp);
      std::string item(1, char(zcReal));
      char bytes[8];
      std::memcpy(bytes, &days, 8);
      item.append(bytes, 8);
      Emit(unit, item, etReal);
      pos = close + 1;
      continue;
    }
    // 6. punctuation copied as its own code
    switch (c) {
    // Each of these characters is emitted with its own character code as the item byte.
    case u'!':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u'-':
    case u'/':
    case u';':
    case u'\\':
    case u']':
    case u'}':
    case u'~':
      EmitOperator(unit, uint8_t(c));
      ++pos;
      continue;
    case u'_':
      EmitOperator(unit, zcUnderscore);
      ++pos;
      continue;
    default:
      break;
    }
    // 7. strings
    if (c == u'"' || c == u'\'') {
      // A doubled quote stands for one quote, so 'it''s' gives it's. An unterminated string
      // reports the rest of the unit as its argument.
      std::u16string text;
      size_t p = pos + 1;
      for (;;) {
        if (p >= end) Fail(kLangErrIncomplete, std::u16string(s.substr(pos, end - pos)), pos);
        if (s[p] == c) {
          if (p + 1 < end && s[p + 1] == c) {
            text += c;
            p += 2;
            continue;
          }
          break;
        }
        text += s[p++];
      }
      EmitString(unit, text, pos);
      pos = p + 1;
      continue;
    }
    // 8. operators
    if (c == u'#' || c == u'&' || c == u'=' || c == u'|') {
      // "&" is emitted as zcComma and "|" as zcHas.
      EmitOperator(unit, c == u'#'   ? zcNotEqual
                         : c == u'&' ? zcComma
                         : c == u'=' ? zcEqual
                                     : zcHas);
      ++pos;
      continue;
    }
    if (c == u'<' || c == u'>') {
      uint8_t op;
      size_t width = 2;
      // "<>" and "><" both mean not equal; the two-character forms advance by 2.
      if (c == u'<' && next == u'=')
        op = zcLessEqual;
      else if (c == u'<' && next == u'>')
        op = zcNotEqual;
      else if (c == u'>' && next == u'=')
        op = zcGreaterEqual;
      else if (c == u'>' && next == u'<')
        op = zcNotEqual;
      else {
        op = c == u'<' ? zcLess : zcGreater;
        width = 1;
      }
      EmitOperator(unit, op);
      pos += width;
      continue;
    }
    // 9. "?" like, "??" Sel
    if (c == u'?') {
      // "?" emits like; a second "?" adds the Sel special form after it.
      EmitOperator(unit, zcLike);
      ++pos;
      if (next == u'?') {
        ++pos;
        SpecialForm(unit, rgOperator, zcSel, u"Sel", pos);
      }
      continue;
    }
    // 10. "(" after a balance check
    if (c == u'(') {
      // The balance is checked only to fail early; the parentheses themselves stay single items,
      // and ")" is copied by the punctuation branch.
      MatchClose(pos, end, u')');
      EmitOperator(unit, zcOpen);
      ++pos;
      continue;
    }
    // 11. "[": value list after "in", else an index list
    if (c == u'[') {
      size_t close = MatchClose(pos, end, u']');
      // A list right after "in" is translated as its own unit with separators, and enumeration
      // names inside it count as plain values. The list becomes one zcValueList item with a 16-bit
      // length, typed as string.
      if (unit.LastItem != std::string::npos && uint8_t(unit.Code[unit.LastItem]) == zcIn) {
        bool savedEnum = FEnumAsValue;
        FEnumAsValue = true;
        std::string list = Translate(pos + 1, close, true);
        FEnumAsValue = savedEnum;
        if (list.size() > 0xFFFF) Fail(kLangErrTooComplex, {}, pos);
        std::string item(1, char(zcValueList));
        AppendUInt16(item, uint16_t(list.size()));
        item += list;
        Emit(unit, item, etString);
        pos = close + 1;
      } else {
        EmitOperator(unit, zcOpenBracket);
        ++pos;
      }
      continue;
    }
    // 12. "{name}"
    if (c == u'{') {
      // Braces take everything up to the next "}", so the name may contain blanks or dots. It is
      // tried as a field, then a table, then a variable.
      size_t close = pos + 1;
      while (close < end && s[close] != u'}')
        ++close;
      if (close >= end) Fail(kLangErrIncomplete, u"<end of file>", pos);
      std::u16string name(s.substr(pos + 1, close - pos - 1));
      if (!ResolveField(unit, name, pos) && !ResolveTable(unit, name) &&
          !ResolveVariable(unit, name))
        Fail(kLangErrUnknownIdentifier, name, pos);
      pos = close + 1;
      continue;
    }
    // 13. "@name": resolved by the host
    if (c == u'@') {
      size_t p = pos + 1;
      while (p < end && (IsNameChar(s[p]) || s[p] == u'.'))
        ++p;
      std::u16string name(s.substr(pos + 1, p - pos - 1));
      int id = FHostResolve && !name.empty() ? FHostResolve(name) : 0;
      // A host id must fall in 1..0xFFFF to fit the 16-bit operand; 0, or no resolver at all,
      // means the name is unknown.
      if (id <= 0 || id > 0xFFFF) Fail(kLangErrUnknownIdentifier, name, pos);
      std::string item(1, char(zcHost));
      AppendUInt16(item, uint16_t(id));
      Emit(unit, item, etUnknown);
      pos = p;
      continue;
    }
    // 14. "$name": field, table, variable
    if (c == u'$') {
      size_t p = pos + 1;
      while (p < end && (IsNameChar(s[p]) || s[p] == u'.'))
        ++p;
      // Trailing dots are not part of the name; they are left to be read afterwards as member
      // dots.
      while (p > pos + 1 && s[p - 1] == u'.')
        --p;
      std::u16string name(s.substr(pos + 1, p - pos - 1));
      // Strict mode prefers a table over a field of the same name; both modes fall back to a
      // variable.
      bool done = FStrict ? (ResolveTable(unit, name) || ResolveField(unit, name, pos))
                          : (ResolveField(unit, name, pos) || ResolveTable(unit, name));
      if (!done && !ResolveVariable(unit, name)) Fail(kLangErrUnknownIdentifier, name, pos);
      pos = p;
      continue;
    }
    // 15. ".member"
    if (c == u'.') {
      MemberAfterDot(unit, pos);
      continue;
    }
    // 16. literals
    if (IsDigit(c)) {
      Literal(unit, pos);
      continue;
    }
    // 17. caret: one character of code X mod 32
    if (c == u'^') {
      if (pos + 1 >= end) Fail(kLangErrIncomplete, u"^", pos);
      // The character becomes its code modulo 32, so "^A" gives character 65 % 32 = 1.
      char16_t x = char16_t(s[pos + 1] % 32);
      EmitString(unit, std::u16string_view(&x, 1), pos);
      pos += 2;
      continue;
    }
    // 18. names
    if (IsLetter(c)) {
      size_t p = pos;
      // Dots join the parts of a name, but ".." stops it because it starts a comment; trailing
      // dots are then given back.
      while (p < end && (IsNameChar(s[p]) || s[p] == u'.')) {
        if (s[p] == u'.' && p + 1 < end && s[p + 1] == u'.') break;
        ++p;
      }
      while (s[p - 1] == u'.')
        --p;
      std::u16string name(s.substr(pos, p - pos));
      size_t start = pos;
      pos = p;
      TranslateName(unit, start, name);
      continue;
    }
    // 19.
    Fail(kLangErrBadToken, std::u16string(1, c), pos);
  }
}

// Digits (and "." or "_" with the digits after them) after an output width
// code.
void TZrvCoreCoder::OutputWidth(TUnit& unit, size_t& pos, uint8_t code) {
  // Emits the width code, then the width as an integer item; any width above 0xFFFF fails. An F
  // flag and a precision after "." or "_" may follow in either order, each at most once, so
  // ":10.2F" gives colon, 10, dot, 2, F.
  const std::u16string_view s = FSource;
  EmitOperator(unit, code);
  auto number = [&] {
    int64_t value = 0;
    size_t start = pos;
    while (pos < unit.End && IsDigit(s[pos])) {
      value = value * 10 + (s[pos] - u'0');
      if (value > 0xFFFF)
        Fail(kLangErrBadNumber, std::u16string(s.substr(start, pos - start + 1)), start);
      ++pos;
    }
    std::string item;
    AppendIntegerItem(item, value);
    Emit(unit, item, etInteger);
  };
  number();
  // "F", then "." or "_" and the precision; an "F" after the precision is
  // taken as well.
  bool flag = false, precision = false;
  for (int round = 0; round < 2; ++round) {
    size_t p = pos;
    while (p < unit.End && IsBlank(s[p]))
      ++p;
    // F counts only as a lone letter, so a word like "Fx" is left to the name branch. Blanks may
    // precede F but not the precision separator.
    if (!flag && p < unit.End && s[p] == u'F' && !(p + 1 < unit.End && IsNameChar(s[p + 1]))) {
      EmitOperator(unit, zcFlagF);
      pos = p + 1;
      flag = true;
    }
    if (!precision && pos + 1 < unit.End && (s[pos] == u'.' || s[pos] == u'_') &&
        IsDigit(s[pos + 1])) {
      EmitOperator(unit, s[pos] == u'.' ? zcDot : zcUnderscore);
      ++pos;
      number();
      precision = true;
    }
  }
}

// A number, date, time or timestamp literal.
void TZrvCoreCoder::Literal(TUnit& unit, size_t& pos) {
  // Collects digits, '.', ':' and '_' and classifies the text by its separators. '_' means a
  // timestamp, two dots a date, a colon a time; anything else is an integer, or a real if the
  // integer parse fails. "1.5" fails the integer parse at the dot and becomes real 1.5.
  const std::u16string_view s = FSource;
  size_t p = pos;
  while (p < unit.End && (IsDigit(s[p]) || s[p] == u'.' || s[p] == u':' || s[p] == u'_')) {
    if (s[p] == u'.' && p + 1 < unit.End && s[p + 1] == u'.') break;
    ++p;
  }
  // Trailing dots are given back so that a member dot can follow a literal.
  while (p > pos && s[p - 1] == u'.')
    --p;
  std::u16string text16(s.substr(pos, p - pos));
  std::string text = Ansi(text16);
  size_t dots = 0;
  bool colon = false, underscore = false;
  for (char ch : text) {
    dots += ch == '.';
    colon |= ch == ':';
    underscore |= ch == '_';
  }
  std::string item;
  int type;
  if (underscore) {
    TZrvTimeStamp stamp;
    size_t sep = text.find('_');
    int32_t packed = 0;
    // The part before '_' must be a valid date on its own, and then the whole text must parse as a
    // timestamp.
    if (sep == 0 || !TryParseDate(std::string_view(text).substr(0, sep), packed) ||
        !TryParseTimeStamp(std::string_view(text), stamp))
      Fail(kLangErrInvalidDate, text16, pos);
    item += char(zcStamp);
    char bytes[8];
    std::memcpy(bytes, &stamp.Date, 4);
    std::memcpy(bytes + 4, &stamp.Time, 4);
    item.append(bytes, 8);
    type = etDateTime;
  } else if (dots >= 3) {
    Fail(kLangErrIncomplete, text16, pos);
  } else if (dots == 2) {
    int32_t packed = 0;
    // A date that parses to packed value 0 is rejected as well.
    if (!TryParseDate(text, packed) || packed == 0) Fail(kLangErrInvalidDate, text16, pos);
    item += char(zcDate);
    char bytes[4];
    std::memcpy(bytes, &packed, 4);
    item.append(bytes, 4);
    type = etDate;
  } else if (colon) {
    int64_t units = 0;
    if (!TryParseTimeUnits(text, units)) Fail(kLangErrInvalidTime, text16, pos);
    item += char(zcTime);
    char bytes[8];
    std::memcpy(bytes, &units, 8);
    item.append(bytes, 8);
    type = etTime;
  } else {
    int64_t value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a parse that consumes all the text counts. An integer too large for int64 fails with
    // out-of-range and is retried as a real.
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
      AppendIntegerItem(item, value);
      type = etInteger;
    } else {
      double real = 0;
      auto f = std::from_chars(text.data(), text.data() + text.size(), real);
      if (f.ec != std::errc() || f.ptr != text.data() + text.size())
        Fail(kLangErrBadNumber, text16, pos);
      item += char(zcReal);
      char bytes[8];
      std::memcpy(bytes, &real, 8);
      item.append(bytes, 8);
      type = etReal;
    }
  }
  Emit(unit, item, type);
  pos = p;
}

// ".": 46, then a member of the current value when a letter follows.
void TZrvCoreCoder::MemberAfterDot(TUnit& unit, size_t& pos) {
  const std::u16string_view s = FSource;
  // The type is read before the dot is emitted, because Emit sets FValueType to 0.
  int valueType = FValueType;
  EmitOperator(unit, zcDot);
  ++pos;
  // A dot not followed by a letter stays a lone dot item.
  if (pos >= unit.End || !IsLetter(s[pos])) return;
  size_t p = pos;
  while (p < unit.End && IsNameChar(s[p]))
    ++p;
  std::u16string name(s.substr(pos, p - pos));
  std::string ansi = Ansi(name);
  std::string item;
  int type = etUnknown;
  TEasyObjectClasses& classes = EasyObjectClasses();
  if (valueType >= etFirstClass && !ansi.empty()) {
    int index = classes.FindMember(valueType, ansi);
    if (index > 0) {
      const TMemberAttributes* m = classes.MemberByIndex(valueType, index);
      item += char(m->IsProperty ? zcProperty : zcMethod);
      // A member number is the class offset from etFirstClass times kMaxMembers, plus the index
      // minus 1; index 3 in the first class gives 2.
      AppendUInt16(
          item, uint16_t((valueType - etFirstClass) * TEasyObjectClasses::kMaxMembers + index - 1));
      type = m->ResultType();
    }
  }
  // Untyped and OLE values take the name late-bound as UTF-16 text; any other type with an unknown
  // member fails.
  if (item.empty() && (valueType == etOleObject || valueType == etUnknown)) {
    item += char(zcLateBound);
    AppendUInt16(item, uint16_t(name.size()));
    for (char16_t ch : name)
      AppendUInt16(item, uint16_t(ch));
  }
  if (item.empty()) Fail(kLangErrUnknownIdentifier, name, pos);
  Emit(unit, item, type);
  pos = p;
  if (pos < unit.End && s[pos] == u'(') MemberArguments(unit, pos);
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

void TZrvCoreCoder::TranslateName(TUnit& unit, size_t start, std::u16string name) {
  // The first candidate in the chosen order that accepts the name wins.
  const int* order = FStrict ? kStrictOrder : kNormalOrder;
  for (int i = 0; i < 14; ++i)
    if (TryCandidate(order[i], unit, start, name)) return;
  // A dotted name that is nothing as a whole: its first part, and the rest
  // as members.
  size_t dot = name.find(u'.');
  if (dot != std::u16string::npos) {
    std::u16string first = name.substr(0, dot);
    // unit.Pos goes back to the first dot, so after the first part resolves, the rest is scanned
    // again as member dots; in "Obj.Count", with only "Obj" known, ".Count" is left for
    // MemberAfterDot.
    unit.Pos = start + dot;
    for (int i = 0; i < 14; ++i)
      if (TryCandidate(order[i], unit, start, first)) return;
    Fail(kLangErrUnknownIdentifier, first, start);
  }
  Fail(kLangErrUnknownIdentifier, name, start);
}

bool TZrvCoreCoder::TryCandidate(int candidate, TUnit& unit, size_t start,
                                 const std::u16string& name) {
  const std::u16string_view s = FSource;
  std::string ansi = Ansi(name);
  if (ansi.empty()) return false;
  switch (candidate) {
  case 1: { // constant words
    if (SameWord(name, "NULL")) {
      EmitOperator(unit, zcNull);
      FValueType = etNothing;
      return true;
    }
    // True/Ja and False/Nein become the integers 1 and 0.
    bool yes = SameWord(name, "True") || SameWord(name, "Ja");
    bool no = SameWord(name, "False") || SameWord(name, "Nein");
    if (!yes && !no) return false;
    std::string item;
    AppendIntegerItem(item, yes ? 1 : 0);
    Emit(unit, item, etInteger);
    return true;
  }
  case 2: { // "as" type
    if (!SameWord(name, "as")) return false;
    // Reads the next word as a type name, first among the built-in type names and then among class
    // names. The zcAs item carries that type, so members of it can follow.
    size_t p = unit.Pos;
    while (p < unit.End && IsBlank(s[p]))
      ++p;
    size_t q = p;
    while (q < unit.End && IsNameChar(s[q]))
      ++q;
    std::u16string typeName(s.substr(p, q - p));
    std::string typeAnsi = Ansi(typeName);
    static const TEasyContext context;
    int type = typeAnsi.empty() ? 0 : context.FindTypeName(typeAnsi);
    if (type == 0 && !typeAnsi.empty()) type = EasyObjectClasses().FindClassByName(typeAnsi);
    if (type == 0) Fail(kLangErrUnknownType, typeName, p);
    std::string item(1, char(zcAs));
    AppendUInt16(item, uint16_t(type));
    Emit(unit, item, type);
    unit.Pos = q;
    return true;
  }
  case 3: { // member of the class of the current value
    // A class member is looked up only right after a value of a class type.
    if (FValueType < etFirstClass) return false;
    TEasyObjectClasses& classes = EasyObjectClasses();
    int index = classes.FindMember(FValueType, ansi);
    if (index <= 0) return false;
    const TMemberAttributes* m = classes.MemberByIndex(FValueType, index);
    std::string item(1, char(m->IsProperty ? zcProperty : zcMethod));
    AppendUInt16(
        item, uint16_t((FValueType - etFirstClass) * TEasyObjectClasses::kMaxMembers + index - 1));
    Emit(unit, item, m->ResultType());
    if (unit.Pos < unit.End && s[unit.Pos] == u'(') MemberArguments(unit, unit.Pos);
    return true;
  }
  case 4: { // external procedure
    int index = FindExternalProc(ansi);
    if (index < 0 || index > 0xFFFF) return false;
    std::string item(1, char(zcExternal));
    AppendUInt16(item, uint16_t(index));
    const TMemberAttributes* m = FExternalCalls ? FExternalCalls->ProcAttributes(index) : nullptr;
    Emit(unit, item, m ? m->ResultType() : etUnknown);
    if (unit.Pos < unit.End && s[unit.Pos] == u'(') MemberArguments(unit, unit.Pos);
    return true;
  }
  case 5: { // global function
    int number = EasyObjectClasses().FindGlobalFunction(ansi);
    if (number < 0) return false;
    const TMemberAttributes* m = EasyObjectClasses().MemberByNumber(number);
    std::string item(1, char(zcGlobal));
    AppendUInt16(item, uint16_t(number));
    Emit(unit, item, m ? m->ResultType() : etUnknown);
    if (unit.Pos < unit.End && s[unit.Pos] == u'(') MemberArguments(unit, unit.Pos);
    return true;
  }
  case 6: { // built-in routine or operator word
    const TZrvResWord* w = TZrvResWords::Find(std::string_view(ansi));
    // Special forms are left to candidate 7.
    if (!w || IsSpecialForm(w->Group, w->Code)) return false;
    if (w->Group == rgOperator) {
      if (w->Code == zcNamedValue) {
        Emit(unit, std::string_view("\xDF\0\0", 3), etUnknown);
        return true;
      }
      EmitOperator(unit, w->Code);
      // The zcAlles word makes the current value a string.
      if (w->Code == zcAlles) FValueType = etString;
      return true;
    }
    char item[2] = {char(w->Group), char(w->Code)};
    Emit(unit, std::string_view(item, 2), RoutineResultType(w->Group, w->Code));
    return true;
  }
  case 7: { // special form
    const TZrvResWord* w = TZrvResWords::Find(std::string_view(ansi));
    if (!w || !IsSpecialForm(w->Group, w->Code)) return false;
    SpecialForm(unit, w->Group, w->Code, name, unit.Pos);
    return true;
  }
  case 8:
    // Candidate 8 checks only the enumeration column of the last field emitted; candidate 14
    // searches every open table.
    return ResolveEnumValue(unit, name, false);
  case 9:
    return ResolveVariable(unit, name);
  case 10: { // named value: a declared procedure
    int number = FVariables.FindProcedure(ansi);
    if (number <= 0 || number > 0xFFFF) return false;
    std::string item(1, char(zcNamedValue));
    AppendUInt16(item, uint16_t(number));
    const TZrvProcedure* proc = FVariables.Procedure(number);
    Emit(unit, item, proc && proc->ResultType ? int(proc->ResultType) : int(etUnknown));
    if (unit.Pos < unit.End && s[unit.Pos] == u'(') MemberArguments(unit, unit.Pos);
    return true;
  }
  case 11: { // user aggregate class
    int classId = EasyObjectClasses().FindClassByName(ansi);
    // A call Name(arg) to a user aggregate compiles into a hidden variable keyed by "UA", the
    // 16-bit class id and the argument's code, so the same call written twice shares one variable.
    if (classId == 0 || !EasyObjectClasses().IsUserAggregate(classId)) return false;
    size_t p = unit.Pos;
    while (p < unit.End && IsBlank(s[p]))
      ++p;
    if (p >= unit.End || s[p] != u'(') Fail(kLangErrNotEnoughArguments, name, start);
    size_t close = MatchClose(p, unit.End, u')');
    std::string arg = Translate(p + 1, close, true);
    // An empty argument counts as too few arguments.
    if (arg.empty()) Fail(kLangErrNotEnoughArguments, name, start);
    std::string key = "UA";
    AppendUInt16(key, uint16_t(classId));
    key += arg;
    int ref = FVariables.FindStatistic(key);
    // On first use, the variable is given Reset and Calculate method calls and the used tables;
    // afterwards the expression only reads the variable.
    if (ref == 0) {
      TEasyObjectClasses& classes = EasyObjectClasses();
      int reset = classes.FindMember(classId, "Reset");
      int calc = classes.FindMember(classId, "Calculate");
      int type = classes.MemberByIndex(classId, calc)->ResultType();
      std::string nameText = ansi + "(" + WideToAnsiLossy(CodeToText(arg)) + ")";
      ref = FVariables.DeclareUserAggregate(nameText, key, int16_t(type), int16_t(classId));
      auto* agg = static_cast<TZrvUserAggregate*>(FVariables.Variable(ref));
      auto memberCall = [&](int index) {
        std::string c(1, char(zcMethod));
        AppendUInt16(
            c, uint16_t((classId - etFirstClass) * TEasyObjectClasses::kMaxMembers + index - 1));
        return c;
      };
      agg->ResetCode = memberCall(reset) + "()";
      agg->CalculateCode = memberCall(calc) + "(" + arg + ")";
      // FUsed holds every table used so far in this compilation, including those of the argument
      // just translated.
      agg->UsedTables = FUsed;
    }
    std::string item(1, char(zcVariable));
    AppendUInt16(item, uint16_t(ref));
    Emit(unit, item, FVariables.VariableType(ref));
    // Translation resumes after the closing parenthesis.
    unit.Pos = close + 1;
    return true;
  }
  case 12:
    return ResolveField(unit, name, start);
  case 13:
    return ResolveTable(unit, name);
  case 14:
    return ResolveEnumValue(unit, name, true);
  default:
    return false;
  }
}

bool TZrvCoreCoder::ResolveVariable(TUnit& unit, const std::u16string& name) {
  std::string ansi = Ansi(name);
  if (ansi.empty()) return false;
  int ref = FVariables.FindVariable(ansi);
  if (ref == 0) return false;
  std::string item;
  // An array item carries its dimension count as an extra byte after the reference.
  if (FVariables.IsArray(ref)) {
    item += char(zcArrayVar);
    AppendUInt16(item, uint16_t(ref));
    const TZrvArrayValue* a = FVariables.ArrayOf(ref);
    item += char(a ? a->Dimensions() : 0);
  } else {
    item += char(zcVariable);
    AppendUInt16(item, uint16_t(ref));
  }
  // With FCheckDefVariables set, a constant that is not a statistic passes its own used tables on
  // to this compilation.
  if (FCheckDefVariables) {
    const TZrvVariable* v = FVariables.Variable(ref);
    if (v && (v->Flags & TZrvVariable::vfConstant) && !(v->Flags & TZrvVariable::vfStatistic))
      FUsed |= v->UsedTables;
  }
  Emit(unit, item, FVariables.VariableType(ref));
  return true;
}

bool TZrvCoreCoder::ResolveTable(TUnit& unit, const std::u16string& name) {
  std::string ansi = Ansi(name);
  if (ansi.empty()) return false;
  // "Table.Column" is no table name (only "Table.dat" is): a table taken
  // for it would drop the column.
  if (const size_t dot = ansi.find('.');
      dot != std::string::npos && !SameNameAnsi(std::string_view(ansi).substr(dot), ".dat"))
    return false;
  // Naming a table marks it as used, and the table item is typed as an integer.
  int table = FTables.FindTable(ansi);
  if (table < 1 || table > 254) return false;
  char item[2] = {char(zcTable), char(table)};
  FUsed.set(size_t(table));
  Emit(unit, std::string_view(item, 2), etInteger);
  return true;
}

bool TZrvCoreCoder::ResolveEnumValue(TUnit& unit, const std::u16string& name, bool anyTable) {
  // Returns the value's ordinal in an enumeration column, or 0 when the column is missing, is not
  // an enumeration, or the name is a single character below 16.
  auto ordinalIn = [&](int table, int column) {
    if (table < 1 || !FTables.IsOpen(table) || column < 1 || column > FTables.ColumnCount(table))
      return 0;
    const TZrvColumnDef& def = FTables.Column(table, column);
    if (def.Kind() != TZrvColumnKind::Enumeration) return 0;
    if (name.size() == 1 && name[0] < 16) return 0;
    return static_cast<const TZrvEnumColumnDef&>(def).Ordinal(std::u16string_view(name));
  };
  int table = 0, column = 0, ordinal = 0;
  if (!anyTable) {
    table = FEnumTable;
    column = FEnumColumn;
    ordinal = ordinalIn(table, column);
  } else {
    // Tables and columns are searched in number order; the first column with a nonzero ordinal
    // wins.
    for (int t = 1; t <= 254 && !ordinal; ++t) {
      if (!FTables.IsOpen(t)) continue;
      for (int c = 1; c <= FTables.ColumnCount(t) && !ordinal; ++c)
        if ((ordinal = ordinalIn(t, c))) {
          table = t;
          column = c;
        }
    }
  }
  if (!ordinal) return false;
  // A bare value found in any table stands for a comparison. Unless it follows an assignment or an
  // operator byte from zcFrom up to 139, it expands to the column's field, "=", and the ordinal.
  if (anyTable && !FEnumAsValue) {
    bool operand = false;
    if (unit.LastItem != std::string::npos) {
      uint8_t last = uint8_t(unit.Code[unit.LastItem]);
      operand = (last >= zcFrom && last < 140) || last == zcAssign;
    }
    if (!operand) {
      std::string item(1, char(zcField));
      item += char(table);
      AppendUInt16(item, uint16_t(column));
      Emit(unit, item, etInteger);
      EmitOperator(unit, zcEqual);
      FUsed.set(size_t(table));
    }
  }
  std::string item;
  AppendIntegerItem(item, ordinal);
  Emit(unit, item, etInteger);
  return true;
}

// Field references: Name, Table.Name, Link.Name, Table.Link.….Name.
bool TZrvCoreCoder::ResolveField(TUnit& unit, const std::u16string& name, size_t start) {
  // Splits at dots; an empty part, or one with no ANSI form, rejects the name.
  std::vector<std::u16string> parts;
  size_t from = 0;
  for (;;) {
    size_t dot = name.find(u'.', from);
    parts.push_back(name.substr(from, dot == std::u16string::npos ? dot : dot - from));
    if (dot == std::u16string::npos) break;
    from = dot + 1;
  }
  for (const auto& part : parts)
    if (part.empty()) return false;
  std::vector<std::string> ansi;
  for (const auto& part : parts) {
    ansi.push_back(Ansi(part));
    if (ansi.back().empty()) return false;
  }
  int table = 0, column = 0;
  size_t next = 1;
  // A single part is sought in the default table, then in every allowed table, where a second
  // match is an ambiguity error.
  if (parts.size() == 1) {
    if (FDefaultTable && FTables.IsOpen(FDefaultTable))
      column = FTables.FindColumn(FDefaultTable, ansi[0]);
    if (column) {
      table = FDefaultTable;
    } else {
      for (int t = 1; t <= 254; ++t) {
        if (!IsAllowed(t)) continue;
        int c = FTables.FindColumn(t, ansi[0]);
        if (!c) continue;
        if (table) Fail(kLangErrAmbiguous, name, start);
        table = t;
        column = c;
      }
      if (!table) return false;
    }
  } else {
    // With several parts, a leading allowed table name takes the next part as its column;
    // otherwise the first part is a column of the default table.
    int t = FTables.FindTable(ansi[0]);
    if (t && IsAllowed(t)) {
      table = t;
      column = FTables.FindColumn(t, ansi[1]);
      if (!column) return false;
      next = 2;
    } else if (FDefaultTable && FTables.IsOpen(FDefaultTable)) {
      table = FDefaultTable;
      column = FTables.FindColumn(table, ansi[0]);
      if (!column) return false;
    } else {
      return false;
    }
  }
  std::vector<std::pair<int, int>> steps{{table, column}};
  // Each remaining part must follow a link or relation column into its target table.
  for (size_t i = next; i < parts.size(); ++i) {
    const TZrvColumnDef& def = FTables.Column(table, column);
    if (def.Kind() != TZrvColumnKind::Link && def.Kind() != TZrvColumnKind::Relation)
      Fail(FInSubParser ? kLangErrUnknownFieldType : kLangErrSyntax, name, start);
    const std::string& targetName = static_cast<const TZrvAdlColumnDef&>(def).LinkedTable();
    int target = FTables.FindTable(targetName);
    if (!target) Fail(kLangErrTableNotFound, AnsiToWide(targetName), start);
    int c = FTables.FindColumn(target, ansi[i]);
    if (!c) {
      // A miss at the first link step means the name is not a field, so later candidates may still
      // take it; a miss deeper in the chain is an error.
      if (steps.size() == 1) return false;
      Fail(kLangErrNotAField, parts[i], start);
    }
    if (int(steps.size()) > kMaxChainSteps) Fail(kLangErrTooComplex, name, start);
    table = target;
    column = c;
    steps.push_back({table, column});
  }
  std::string item;
  // A single step is a plain field item. A chain stores the number of link steps and then a table
  // byte and a 16-bit column for every step; Orders.Customer.Name gives count 1 and two triples.
  if (steps.size() == 1) {
    item += char(zcField);
    item += char(table);
    AppendUInt16(item, uint16_t(column));
  } else {
    item += char(zcChain);
    item += char(steps.size() - 1);
    for (auto [t, c] : steps) {
      item += char(t);
      AppendUInt16(item, uint16_t(c));
    }
  }
  for (auto [t, c] : steps)
    FUsed.set(size_t(t));
  // Remembering the enumeration column lets the next name be read as one of its values through
  // candidate 8.
  if (FTables.Column(table, column).Kind() == TZrvColumnKind::Enumeration) {
    FEnumTable = table;
    FEnumColumn = column;
  }
  Emit(unit, item, ColumnEasyType(table, column));
  return true;
}

int TZrvCoreCoder::ColumnEasyType(int table, int column) const {
  return ZrvEasyTypeOfColumn(FTables.Column(table, column).Kind());
}

int ZrvEasyTypeOfColumn(TZrvColumnKind kind) {
  switch (kind) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::Relation:
  case TZrvColumnKind::WideString:
  case TZrvColumnKind::WideMemo:
  case TZrvColumnKind::Guid:
    return etString;
  case TZrvColumnKind::Float:
    return etReal;
  case TZrvColumnKind::Date:
    return etDate;
  case TZrvColumnKind::Time:
    return etTime;
  case TZrvColumnKind::DateTime:
    return etDateTime;
  case TZrvColumnKind::Blob:
    return etUnknown;
  // Kinds not listed, such as Link and Enumeration, count as integers.
  default:
    return etInteger;
  }
}

int TZrvCoreCoder::RoutineResultType(int group, int code) const {
  int position = TZrvResWords::Index(group, code);
  if (position < 0) return etUnknown;
  std::string_view result = TZrvResWords::At(position).ResultType;
  // A routine with no result type name gives etNone; a name the type table does not know, other
  // than "ComObject", gives etUnknown.
  if (result.empty()) return etNone;
  static const TEasyContext context;
  if (int type = context.FindTypeName(result)) return type;
  if (SameNameAnsi(result, "ComObject")) return etOleObject;
  return etUnknown;
}

} // namespace zarvo
