// Special forms and the sub-parser of the native compiler.
#include "engine/ZrvErrors.h"
#include "lang/EasyObjects.h"
#include "lang/EasyParser.h"
#include "lang/UserStackBuilder.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvCoreCoderUnit.h"
#include "lang/ZrvLangErrors.h"
#include "lang/ZrvResWords.h"
#include "util/qvCodePage.h"

#include <cstring>

namespace zarvo {

namespace {

using namespace coder;

// Compiles special forms and runs a recursive-descent sub-parser that turns expression text into
// engine code. SpecialForm compiles a form's bracketed argument as a nested unit. Aggregates
// become statistic variables shared by identical keys; the other forms are emitted inline, with
// length prefixes or table bitmaps. TSubParser reads tokens from FSource between a unit's Pos and
// End and emits codes into the unit's Code through the coder. It bounds nesting with FDepth and
// resolves members after "." from FValueType. ParseCondition, ParseSum and ParseVariable start at
// the FPosition set by SetSubSource, append to FSubOutput and leave FPosition at the first unread
// token.
std::string TableSetBytes(const TZrvTableSet& set) {
  // One bit per table number: table t sets bit t % 8 of byte t / 8, so table 10 sets bit 2 of byte
  // 1.
  std::string bytes(size_t(kTableSetBytes), '\0');
  for (size_t t = 0; t < 256; ++t)
    if (set[t]) bytes[t / 8] = char(uint8_t(bytes[t / 8]) | (1u << (t % 8)));
  return bytes;
}

// The offsets of the alternatives of a Choice body: the items after the
// first top-level "," start alternatives; the last entry is the body length.
bool ChoiceOffsets(std::string_view body, std::vector<size_t>& offsets) {
  int depth = 0;
  size_t pos = 0;
  bool afterSelector = false;
  while (pos < body.size()) {
    // Whole code items are stepped over, so bytes inside an item are never mistaken for a comma; a
    // length of 0 means the code cannot be walked.
    size_t n = CodeItemLength(body, pos);
    if (n == 0) return false;
    uint8_t b = uint8_t(body[pos]);
    // Bracket depth keeps commas inside nested calls from splitting the alternatives.
    if (b == zcOpen || b == zcOpenBracket)
      ++depth;
    else if (b == zcClose || b == zcCloseBracket)
      --depth;
    pos += n;
    // The recorded offset is the position just after the comma, where the next alternative starts.
    if (b == zcComma && depth == 0) {
      afterSelector = true;
      offsets.push_back(pos);
    }
  }
  // With no top-level comma the list stays empty. SpecialForm then refuses it, because it needs a
  // selector and at least one alternative (two entries).
  if (!afterSelector) return true;
  offsets.push_back(body.size());
  return true;
}

} // namespace

// A special form at `pos` (just after its word): the bracketed argument text
// is compiled as a unit of its own.
void TZrvCoreCoder::SpecialForm(TUnit& unit, int group, int code, const std::u16string& name,
                                size_t& pos) {
  const std::u16string_view s = FSource;
  // Start of the form's word, used as the error position; clamped so it cannot fall below 0.
  size_t wordStart = pos >= name.size() ? pos - name.size() : 0;
  size_t p = pos;
  while (p < unit.End && IsBlank(s[p]))
    ++p;
  int level = 0;
  // Aggregate codes 4 to 10 may carry a level in brackets before "(". For example, "[2]" gives
  // level 2, and levels above 255 are refused.
  if (group == rgAggregate && code >= 4 && code <= 10 && p < unit.End && s[p] == u'[') {
    size_t close = p + 1;
    while (close < unit.End && s[close] != u']')
      ++close;
    if (close >= unit.End) Fail(kLangErrExpected, u"]", p);
    size_t q = p + 1;
    while (q < close && IsBlank(s[q]))
      ++q;
    size_t digits = q;
    while (q < close && IsDigit(s[q])) {
      level = level * 10 + (s[q] - u'0');
      if (level > 255) Fail(kLangErrTooComplex, name, p);
      ++q;
    }
    while (q < close && IsBlank(s[q]))
      ++q;
    // Brackets that are empty or hold anything besides digits are refused.
    if (q == digits || q != close) Fail(kLangErrExpected, u"]", p);
    p = close + 1;
    while (p < unit.End && IsBlank(s[p]))
      ++p;
  }
  // Every form needs "(" followed by a non-blank argument.
  if (p >= unit.End || s[p] != u'(') Fail(kLangErrNotEnoughArguments, name, wordStart);
  size_t close = MatchClose(p, unit.End, u')');
  size_t argFrom = p + 1;
  {
    size_t q = argFrom;
    while (q < close && IsBlank(s[q]))
      ++q;
    if (q == close) Fail(kLangErrNotEnoughArguments, name, wordStart);
  }
  // The caller resumes after the closing bracket.
  pos = close + 1;
  // FUsed is saved and cleared so the argument's tables are collected alone; each branch then
  // decides whether to merge them back.
  TZrvTableSet outerUsed = FUsed;
  FUsed.reset();
  auto body = [&](bool separators) { return Translate(argFrom, close, separators); };
  // Bodies are prefixed with a single length byte, so a body over 255 bytes is refused.
  auto lengthByte = [&](const std::string& b) {
    if (b.size() > 255) Fail(kLangErrTooComplex, name, wordStart);
    return char(b.size());
  };

  if (group == rgAggregate) {
    std::string arg = body(true);
    TZrvTableSet used = FUsed;
    // The argument's tables count as used by the outer expression.
    FUsed = outerUsed | used;
    int type = ProbeType(arg, true); // "Pick" has its condition after the value
    int result = type;
    // Sum-like aggregates need a numeric argument, Avg always yields real, and Count always yields
    // integer. The others keep the argument's type, which must lie between etInteger and
    // etDateTime and not be a string.
    switch (code) {
    case 4:
    case 11: // Sum, ZSum
      if (type != etInteger && type != etReal) Fail(kLangErrAggregateType, name, wordStart);
      break;
    case 10: // Avg
      if (type != etInteger && type != etReal) Fail(kLangErrAggregateType, name, wordStart);
      result = etReal;
      break;
    case 9:
    case 12: // Count, ZCount
      if (type == etUnknown || type == etNone) Fail(kLangErrAggregateType, name, wordStart);
      result = etInteger;
      break;
    default: // First, Last, Pick, Max, Min, MaxN, MinN
      if (type < etInteger || type > etDateTime || type == etString)
        Fail(kLangErrAggregateType, name, wordStart);
    }
    // The key is group, code and level followed by the argument code, so two identical aggregates
    // in a text share one statistic.
    std::string key;
    key += char(rgAggregate);
    key += char(code);
    key += char(level);
    key += arg;
    int ref = FVariables.FindStatistic(key);
    if (ref == 0) {
      // The statistic's text is the primary name, the optional "[level]" and the argument code
      // turned back into text.
      std::string text = TZrvResWords::PrimaryName(group, code);
      if (level) text += "[" + std::to_string(level) + "]";
      text += "(" + WideToAnsiLossy(CodeToText(arg)) + ")";
      ref = FVariables.DeclareStatistic(text, key, int16_t(result), uint8_t(code), uint8_t(level),
                                        used);
    }
    // The aggregate itself is emitted as a reference to the statistic variable.
    std::string item(1, char(zcVariable));
    AppendUInt16(item, uint16_t(ref));
    Emit(unit, item, result);
    return;
  }

  std::string item(1, char(code));
  switch (code) {
  case zcSel:
  case zcLink:
  case zcExists:
  case zcCountRecs:
  case zcLinkSum: {
    std::string b = body(false);
    // These forms carry their argument's tables as a bitmap in the item, and the outer FUsed is
    // restored without them.
    item += TableSetBytes(FUsed);
    item += lengthByte(b);
    item += b;
    FUsed = outerUsed;
    Emit(unit, item, code == zcLinkSum ? etReal : etInteger);
    // A directly following "S" or "s" that does not start a longer name is read as a suffix
    // operator, and the result type stays the same.
    if (pos < unit.End && (s[pos] == u'S' || s[pos] == u's') &&
        !(pos + 1 < unit.End && IsNameChar(s[pos + 1]))) {
      EmitOperator(unit, zcSuffixS);
      FValueType = code == zcLinkSum ? etReal : etInteger;
      ++pos;
    }
    return;
  }
  case zcPrint:
  case zcFields: {
    std::string b = body(true);
    item += lengthByte(b);
    item += b;
    // Print and Fields merge the argument's tables back into the outer set.
    FUsed |= outerUsed;
    Emit(unit, item, etInteger);
    return;
  }
  case zcNLoop: {
    std::string b = body(true);
    // Layout: marker, length byte, body, then a terminating zero.
    item += char(zcNLoopMark);
    item += lengthByte(b);
    item += b;
    item += '\0';
    FUsed |= outerUsed;
    Emit(unit, item, etInteger);
    return;
  }
  case zcChoice: {
    std::string b = body(true);
    FUsed |= outerUsed;
    std::vector<size_t> offsets;
    // The selector plus at least one alternative is required.
    if (!ChoiceOffsets(b, offsets) || offsets.size() < 2)
      Fail(kLangErrNotEnoughArguments, name, wordStart);
    // Offsets and their count are stored as 16-bit values.
    if (b.size() > 0xFFFF || offsets.size() > 0xFFFF) Fail(kLangErrTooComplex, name, wordStart);
    // Layout: zcString, the offset count, each offset (relative to the body's start), the body,
    // then a zero byte.
    item += char(zcString);
    AppendUInt16(item, uint16_t(offsets.size()));
    for (size_t o : offsets)
      AppendUInt16(item, uint16_t(o));
    item += b;
    item += '\0';
    // The type is unknown because the alternatives may differ.
    Emit(unit, item, etUnknown);
    return;
  }
  case zcExecMacro: {
    size_t q = argFrom;
    while (q < close && IsBlank(s[q]))
      ++q;
    size_t nameEnd = q;
    while (nameEnd < close && (IsNameChar(s[nameEnd]) || s[nameEnd] == u'.'))
      ++nameEnd;
    std::u16string module(s.substr(q, nameEnd - q));
    // The module must be named and confirmed by the FModuleExists callback; without a callback,
    // every module counts as not found.
    if (module.empty() || !FModuleExists || !FModuleExists(module))
      Fail(kLangErrModuleNotFound, module, q);
    // The text after the module name is translated with separators and emitted inside the same
    // brackets.
    std::string rest = Translate(nameEnd, close, true);
    FUsed |= outerUsed;
    EmitOperator(unit, zcExecMacro);
    EmitOperator(unit, zcOpen);
    EmitString(unit, module, q);
    if (!rest.empty()) Emit(unit, rest, etUnknown);
    EmitOperator(unit, zcClose);
    FValueType = etUnknown;
    // FModuleDone is told about the module only after its call has been emitted.
    if (FModuleDone) FModuleDone(module);
    return;
  }
  default:
    Fail(kLangErrUnknownIdentifier, name, wordStart);
  }
}

// ---------------------------------------------------------------------------
// Sub-parser
// ---------------------------------------------------------------------------

// Token kinds besides punctuation codes.
enum : int { tkEnd = 0, tkWord = 2, tkQuoted = 3, tkLiteral = 4, tkString = 65 };

// Recursive-descent parser over one unit. Kind, Start and Text describe the current token, which
// NextToken reads from S at U.Pos; the grammar methods emit into U.Code through C.
class TZrvCoreCoder::TSubParser {
public:
  TSubParser(TZrvCoreCoder& coder, TUnit& unit) : C(coder), U(unit), S(coder.FSource) {}

  void NextToken() {
    size_t& p = U.Pos;
    while (p < U.End && IsBlank(S[p]))
      ++p;
    // Start marks where the token begins, for error positions and for the entries that set
    // FPosition.
    Start = p;
    Text.clear();
    // The end of the unit or a ".." ends the token stream.
    if (p >= U.End || (S[p] == u'.' && p + 1 < U.End && S[p + 1] == u'.')) {
      Kind = tkEnd;
      return;
    }
    char16_t c = S[p];
    char16_t n = p + 1 < U.End ? S[p + 1] : 0;
    // Either quote character may open a string, and a doubled quote stands for one: 'it''s' gives
    // it's. An unclosed string fails with the rest of the text.
    if (c == u'"' || c == u'\'') {
      size_t q = p + 1;
      for (;;) {
        if (q >= U.End) C.Fail(kLangErrIncomplete, std::u16string(S.substr(p, U.End - p)), p);
        if (S[q] == c) {
          if (q + 1 < U.End && S[q + 1] == c) {
            Text += c;
            q += 2;
            continue;
          }
          break;
        }
        Text += S[q++];
      }
      p = q + 1;
      Kind = tkString;
    } else if (c == u'^' && p + 1 < U.End) {
      // "^" plus a character gives its code modulo 32, so "^M" gives 13.
      Text = std::u16string(1, char16_t(S[p + 1] % 32));
      p += 2;
      Kind = tkString;
    } else if (c == u'$') {
      size_t q = p + 1;
      while (q < U.End && (IsNameChar(S[q]) || S[q] == u'.'))
        ++q;
      while (q > p + 1 && S[q - 1] == u'.')
        --q;
      Text = std::u16string(S.substr(p + 1, q - p - 1));
      p = q;
      Kind = tkQuoted;
    } else if (c == u'{') {
      size_t q = p + 1;
      while (q < U.End && S[q] != u'}')
        ++q;
      if (q >= U.End) C.Fail(kLangErrIncomplete, u"<end of file>", p);
      Text = std::u16string(S.substr(p + 1, q - p - 1));
      p = q + 1;
      Kind = tkQuoted;
    } else if (IsDigit(c)) {
      Kind = tkLiteral;
    } else if (IsLetter(c)) {
      size_t q = p;
      while (q < U.End && IsNameChar(S[q]))
        ++q;
      Text = std::u16string(S.substr(p, q - p));
      p = q;
      // Letter words may turn out to be operator words such as Or or Mod.
      Kind = OperatorWord(Text);
    } else {
      // Two-character operators; both "<>" and "><" mean not equal.
      int two = 0;
      if (c == u'<' && n == u'=')
        two = zcLessEqual;
      else if (c == u'<' && n == u'>')
        two = zcNotEqual;
      else if (c == u'>' && n == u'=')
        two = zcGreaterEqual;
      else if (c == u'>' && n == u'<')
        two = zcNotEqual;
      else if (c == u':' && n == u'=')
        two = zcAssign;
      if (two) {
        Kind = two;
        p += 2;
        return;
      }
      switch (c) {
      // "#" also means not equal, and "&" yields the same zcComma code that Term treats as AND.
      case u'#':
        Kind = zcNotEqual;
        break;
      case u'&':
        Kind = zcComma;
        break;
      case u'|':
        Kind = zcHas;
        break;
      case u'?':
        Kind = zcLike;
        break;
      case u'=':
        Kind = zcEqual;
        break;
      case u'<':
        Kind = zcLess;
        break;
      case u'>':
        Kind = zcGreater;
        break;
      case u'@':
        Kind = zcHost;
        break;
      case u'(':
      case u')':
      case u',':
      case u'+':
      case u'-':
      case u'*':
      case u'/':
      case u'[':
      case u']':
      case u'.':
      case u'\\':
      case u'~':
      case u':':
      case u';':
      case u'!':
        // Kind is the character's own code, which the grammar compares with zcOpen, zcDot and
        // similar codes.
        Kind = int(c);
        break;
      default:
        C.Fail(kLangErrBadToken, std::u16string(1, c), p);
      }
      ++p;
    }
  }

  // Only reserved words of the operator group with one of the listed codes become operator tokens;
  // every other word is tkWord.
  static int OperatorWord(const std::u16string& word) {
    const TZrvResWord* w = TZrvResWords::Find(std::u16string_view(word));
    if (!w || w->Group != rgOperator) return tkWord;
    switch (w->Code) {
    case zcComma:
    case zcOr:
    case zcNot:
    case zcFrom:
    case zcLess:
    case zcLessEqual:
    case zcEqual:
    case zcNotEqual:
    case zcGreaterEqual:
    case zcGreater:
    case zcHas:
    case zcLike:
    case zcSimilar:
    case zcIn:
    case zcMod:
    case zcIntDiv:
      return w->Code;
    default:
      return tkWord;
    }
  }

  void Op(uint8_t code) { C.EmitOperator(U, code); }

  // Emits the operator, a skip marker, the right operand, and fills the
  // marker with the operand's length.
  template <class F> void Marked(uint8_t op, F operand) {
    Op(op);
    size_t marker = U.Code.size();
    // The marker is zcSkip followed by the operand length, low byte first; a 300-byte operand
    // gives 0x2C, 0x01.
    U.Code += char(zcSkip);
    U.Code.append(2, '\0');
    size_t from = U.Code.size();
    operand();
    size_t length = U.Code.size() - from;
    if (length > 0xFFFF) C.Fail(kLangErrTooComplex, {}, Start);
    U.Code[marker + 1] = char(length & 0xFF);
    U.Code[marker + 2] = char(length >> 8);
  }

  void Enter() {
    // Deep nesting is refused before it can exhaust the stack.
    if (++C.FDepth > kMaxNesting) C.Fail(kLangErrTooComplex, {}, Start);
  }
  void Leave() { --C.FDepth; }

  // condition = term { OR term }
  void Condition() {
    Enter();
    Term();
    while (Kind == zcOr) {
      NextToken();
      Marked(zcOr, [&] { Term(); });
    }
    Leave();
  }
  // term = factor { AND factor }
  void Term() {
    Factor();
    while (Kind == zcComma) {
      NextToken();
      Marked(zcComma, [&] { Factor(); });
    }
  }
  // factor = [NOT] ( "(" condition ")" | comparison )
  void Factor() {
    // A leading NOT applies to the rest of the factor.
    if (Kind == zcNot) {
      Op(zcNot);
      NextToken();
    }
    if (Kind == zcOpen) {
      Op(zcOpen);
      NextToken();
      Condition();
      Expect(zcClose, u")");
      Op(zcClose);
      NextToken();
      // The bracketed condition may continue as an operand, so "(a) + 1 = b" still parses.
      ProductRest();
      SumRest();
      ComparisonRest();
      return;
    }
    Comparison();
  }
  // comparison = sum [ op sum | from sum upto sum | in "[" sum {"," sum} "]" ]
  void Comparison() {
    Sum();
    ComparisonRest();
  }
  void ComparisonRest() {
    // The comparison codes from zcLess to zcSimilar form one contiguous range.
    if (Kind >= zcLess && Kind <= zcSimilar) {
      Op(uint8_t(Kind));
      NextToken();
      Sum();
    } else if (Kind == zcFrom) {
      Op(zcFrom);
      NextToken();
      Sum();
      // The second bound must be introduced by a token of kind zcLessEqual.
      if (Kind != zcLessEqual) C.Fail(kLangErrSyntax, Text, Start);
      Op(zcLessEqual);
      NextToken();
      Sum();
    } else if (Kind == zcIn) {
      Op(zcIn);
      NextToken();
      if (Kind != zcOpenBracket) C.Fail(kLangErrExpected, u"[", Start);
      NextToken();
      // The list compiles into a fresh buffer and is then wrapped as one zcValueList item with a
      // 16-bit length.
      std::string saved = std::move(U.Code);
      U.Code.clear();
      Sum();
      while (Kind == zcComma) {
        Op(zcComma);
        NextToken();
        Sum();
      }
      if (Kind != zcCloseBracket) C.Fail(kLangErrExpected, u"]", Start);
      std::string list = std::move(U.Code);
      U.Code = std::move(saved);
      if (list.size() > 0xFFFF) C.Fail(kLangErrTooComplex, {}, Start);
      std::string item(1, char(zcValueList));
      AppendUInt16(item, uint16_t(list.size()));
      item += list;
      C.Emit(U, item, etString);
      NextToken();
    }
  }
  // sum = product { ("+" | "-") product }
  void Sum() {
    Enter();
    Product();
    SumRest();
    Leave();
  }
  void SumRest() {
    while (Kind == zcPlus || Kind == zcMinus) {
      Op(uint8_t(Kind));
      NextToken();
      Product();
    }
  }
  // product = signed { ("*" | "/" | Mod | Div) signed }
  void Product() {
    Signed();
    ProductRest();
  }
  void ProductRest() {
    while (Kind == zcMul || Kind == zcDiv || Kind == zcMod || Kind == zcIntDiv) {
      Op(uint8_t(Kind));
      NextToken();
      Signed();
    }
  }
  // signed = ["+" | "-"] primary { postfix }
  void Signed() {
    if (Kind == zcPlus || Kind == zcMinus) {
      Op(uint8_t(Kind));
      NextToken();
    }
    Primary();
    Postfix();
  }
  void Expect(int kind, const char16_t* text) {
    if (Kind != kind) C.Fail(kLangErrExpected, text, Start);
  }
  // argument list = "(" sum { "," sum } ")"; `stackLimit`: the call passes
  // its arguments on an argument stack, which holds at most 18.
  void Arguments(bool stackLimit = false) {
    // The count is checked against kMaxArguments only when `stackLimit` is set.
    Op(zcOpen);
    NextToken();
    int count = 0;
    if (Kind != zcClose) {
      Sum();
      ++count;
      while (Kind != zcClose) {
        if (Kind != zcComma) C.Fail(kLangErrExpected, u",", Start);
        Op(zcComma);
        NextToken();
        Sum();
        if (++count > TUserStackBuilder::kMaxArguments && stackLimit)
          C.Fail(kLangErrNotEnoughArguments, {}, Start);
      }
    }
    Op(zcClose);
    NextToken();
  }
  void ArgumentsIfAny() {
    if (Kind == zcOpen) Arguments();
  }

  // primary = word | quoted identifier | literal | "(" sum ")" | string
  void Primary() {
    std::string ansi;
    switch (Kind) {
    case tkString:
      C.EmitString(U, Text, Start);
      NextToken();
      return;
    case tkLiteral:
      // NextToken left U.Pos on the first digit, so Literal reads the number from there.
      C.Literal(U, U.Pos);
      NextToken();
      return;
    case zcOpen:
      Op(zcOpen);
      NextToken();
      Sum();
      Expect(zcClose, u")");
      Op(zcClose);
      NextToken();
      return;
    case tkQuoted:
      // A quoted identifier is tried as a field, then a table, then a variable.
      if (!C.ResolveField(U, Text, Start) && !C.ResolveTable(U, Text) &&
          !C.ResolveVariable(U, Text))
        C.Fail(kLangErrUnknownIdentifier, Text, Start);
      NextToken();
      return;
    case zcHost: {
      // The name after "@" is read straight from the source, and the resolved id must lie from 1
      // to 0xFFFF.
      size_t p = U.Pos;
      while (p < U.End && IsNameChar(S[p]))
        ++p;
      std::u16string name(S.substr(U.Pos, p - U.Pos));
      int id = C.FHostResolve && !name.empty() ? C.FHostResolve(name) : 0;
      if (id <= 0 || id > 0xFFFF) C.Fail(kLangErrUnknownIdentifier, name, Start);
      std::string item(1, char(zcHost));
      AppendUInt16(item, uint16_t(id));
      C.Emit(U, item, etUnknown);
      U.Pos = p;
      NextToken();
      return;
    }
    case tkWord:
      Word();
      return;
    case tkEnd:
      C.Fail(kLangErrIncomplete, {}, Start);
    default:
      C.Fail(kLangErrBadToken, std::u16string(S.substr(Start, U.Pos - Start)), Start);
    }
  }

  void Word() {
    std::u16string name = Text;
    size_t start = Start;
    size_t after = U.Pos;
    std::string ansi;
    WideToAnsi(name, ansi);
    // constant words
    if (C.TryCandidate(1, U, start, name)) {
      NextToken();
      return;
    }
    // member of the current value, global function
    if (C.TryCandidate(3, U, start, name) || C.TryCandidate(5, U, start, name)) {
      NextToken();
      return;
    }
    // built-in routine or special form
    if (const TZrvResWord* w = TZrvResWords::Find(std::u16string_view(name))) {
      if (IsSpecialForm(w->Group, w->Code)) {
        if (w->Code == zcPrint || w->Code == zcNLoop || w->Code == zcExecMacro ||
            w->Code == zcFields)
          if (w->Group == rgOperator) C.Fail(kLangErrUnknownIdentifier, name, start);
        // SpecialForm moves U.Pos past the form's bracketed argument.
        C.SpecialForm(U, w->Group, w->Code, name, U.Pos);
        NextToken();
        return;
      }
      if (w->Group != rgOperator) {
        // A routine is emitted as a group byte and a code byte, followed by its arguments if any.
        char item[2] = {char(w->Group), char(w->Code)};
        C.Emit(U, std::string_view(item, 2), C.RoutineResultType(w->Group, w->Code));
        NextToken();
        ArgumentsIfAny();
        return;
      }
      if (w->Code == zcNamedValue) {
        C.Emit(U, std::string_view("\xDF\0\0", 3), etUnknown);
        NextToken();
        return;
      }
    }
    // variable with an optional assignment
    if (C.ResolveVariable(U, name)) {
      NextToken();
      // A variable may be assigned with ":=" followed by a sum.
      if (Kind == zcAssign) {
        Op(zcAssign);
        NextToken();
        Sum();
      }
      return;
    }
    // field or table (dotted names are taken whole here)
    size_t p = after;
    // A dot continues the name only when a letter follows it, so "Sales.Total" is taken whole but
    // "x.5" stops at the dot.
    while (p < U.End && (IsNameChar(S[p]) || S[p] == u'.')) {
      if (S[p] == u'.' && (p + 1 >= U.End || !IsLetter(S[p + 1]))) break;
      ++p;
    }
    std::u16string full(S.substr(start, p - start));
    // FInSubParser is true during the lookup and is reset by the destructor even when Fail throws.
    struct TSubField {
      bool& Flag;
      ~TSubField() { Flag = false; }
    } subField{C.FInSubParser = true};
    bool field = C.ResolveField(U, full, start);
    if (field || C.ResolveTable(U, full)) {
      U.Pos = p;
      NextToken();
      return;
    }
    (void)after;
    C.Fail(kLangErrUnknownIdentifier, name, start);
  }

  // postfix = "." member { "." member } | "[" sum [ "," sum ] "]"
  void Postfix() {
    for (;;) {
      if (Kind == zcDot) {
        // The type of the value before the dot selects how the member is looked up.
        int valueType = C.FValueType;
        Op(zcDot);
        NextToken();
        if (Kind != tkWord) C.Fail(kLangErrUnknownIdentifier, Text, Start);
        std::string ansi;
        WideToAnsi(Text, ansi);
        std::string item;
        int type = etUnknown;
        TEasyObjectClasses& classes = EasyObjectClasses();
        if (valueType >= etFirstClass) {
          int index = classes.FindMember(valueType, ansi);
          if (index > 0) {
            const TMemberAttributes* m = classes.MemberByIndex(valueType, index);
            item += char(m->IsProperty ? zcProperty : zcMethod);
            // The member number is (class − etFirstClass) × kMaxMembers + index − 1; for example,
            // member 3 of class etFirstClass + 2 gives 2 × kMaxMembers + 2.
            AppendUInt16(
                item,
                uint16_t((valueType - etFirstClass) * TEasyObjectClasses::kMaxMembers + index - 1));
            type = m->ResultType();
          }
        } else if (valueType == etOleObject || valueType == etUnknown) {
          // OLE or unknown values get a late-bound item holding the name's length and each UTF-16
          // unit.
          item += char(zcLateBound);
          AppendUInt16(item, uint16_t(Text.size()));
          for (char16_t ch : Text)
            AppendUInt16(item, uint16_t(ch));
        }
        if (item.empty()) C.Fail(kLangErrUnknownIdentifier, Text, Start);
        C.Emit(U, item, type);
        NextToken();
        ArgumentsIfAny();
      } else if (Kind == zcOpenBracket) {
        // An index takes one or two subscripts.
        Op(zcOpenBracket);
        NextToken();
        Sum();
        if (Kind == zcComma) {
          Op(zcComma);
          NextToken();
          Sum();
        }
        Expect(zcCloseBracket, u"]");
        Op(zcCloseBracket);
        NextToken();
      } else {
        return;
      }
    }
  }

  TZrvCoreCoder& C;
  TUnit& U;
  std::u16string_view S;
  // Either a tk value or a punctuation or operator code.
  int Kind = tkEnd;
  size_t Start = 0;
  std::u16string Text;
};

// The argument list of a member or global function at `pos` ("(" … ")"),
// compiled by the sub-parser.
void TZrvCoreCoder::MemberArguments(TUnit& unit, size_t& pos) {
  const int type = FValueType; // the member's result, not its last argument's
  // The sub-unit runs from "(" to its matching ")", inclusive.
  size_t close = MatchClose(pos, unit.End, u')');
  TUnit sub;
  sub.Pos = pos;
  sub.End = close + 1;
  TSubParser parser(*this, sub);
  parser.NextToken();
  parser.Arguments(true);
  // Anything left before the unit's end is refused.
  if (parser.Kind != tkEnd) Fail(kLangErrExpected, u")", parser.Start);
  Emit(unit, sub.Code, type);
  pos = close + 1;
}

void TZrvCoreCoder::SetSubSource(std::u16string_view source, size_t position) {
  FSource = source;
  FPosition = position;
  // Nesting depth restarts for the new text.
  FDepth = 0;
}

// Runs a sub-parser entry; a failure is recorded and raised as EZrvEngine.
void TZrvCoreCoder::SubEntry(const std::function<void()>& body) {
  try {
    body();
  } catch (const TFailure& f) {
    // The failure is reported at its own position in FSource and then raised again as an engine
    // error.
    ReportCompileError(f.Number, f.Argument, f.Position, FSource);
    ZrvRaiseW(f.Number, f.Argument);
  }
}

void TZrvCoreCoder::ParseCondition() {
  SubEntry([&] {
    TUnit unit;
    unit.Pos = FPosition;
    unit.End = FSource.size();
    TSubParser parser(*this, unit);
    parser.NextToken();
    parser.Condition();
    // FPosition is left on the first token not consumed, so the caller can continue from there.
    FPosition = parser.Start;
    FSubOutput += unit.Code;
  });
}

void TZrvCoreCoder::ParseSum() {
  SubEntry([&] {
    TUnit unit;
    unit.Pos = FPosition;
    unit.End = FSource.size();
    TSubParser parser(*this, unit);
    parser.NextToken();
    parser.Sum();
    FPosition = parser.Start;
    FSubOutput += unit.Code;
  });
}

void TZrvCoreCoder::ParseVariable() {
  SubEntry([&] {
    TUnit unit;
    unit.Pos = FPosition;
    unit.End = FSource.size();
    TSubParser parser(*this, unit);
    parser.NextToken();
    // The text must start with a word that resolves as a variable; any "." members or "[...]"
    // indexes may follow.
    if (parser.Kind != tkWord || !ResolveVariable(unit, parser.Text))
      Fail(kLangErrVariableExpected, parser.Text, parser.Start);
    parser.NextToken();
    parser.Postfix();
    FPosition = parser.Start;
    FSubOutput += unit.Code;
  });
}

} // namespace zarvo
