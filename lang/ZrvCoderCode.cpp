// Work on compiled code: skip markers, the type probe and the text form.
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "lang/EasyObjects.h"
#include "lang/EasyParser.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvCoreCoderUnit.h"
#include "lang/ZrvExtCalls.h"
#include "lang/ZrvLangErrors.h"
#include "lang/ZrvResWords.h"
#include "util/qvCodePage.h"

#include <charconv>
#include <cstring>

namespace zarvo {

namespace {

// Items whose "(" opens an argument list rather than a group.
bool IsCallable(uint8_t b) {
  // Decides, for Render, whether a "(" right after this item holds arguments, which are rendered
  // without AND/OR markers, or is a plain grouping that gets its own logical markers.
  return (b >= zcRoutineFirst && b <= zcRoutineLast) || b == zcExternal || b == zcGlobal ||
         b == zcProperty || b == zcMethod || b == zcLateBound || b == zcNamedValue ||
         b == zcTable || b == zcHost || b == zcExecMacro;
}

// The code as a tree: leaves are items, groups are "(" … ")" and "[" … "]".
struct TNode {
  // For a group this holds the opening "(" or "[" item; its contents are in Children.
  std::string_view Item; // the leaf item, or the opening byte of a group
  std::vector<TNode> Children;
  // Left empty when the code ends before the matching closer.
  std::string_view Close; // the closing byte of a group (empty when unclosed)
  bool Group = false;
};

// Parses flat code from pos into nodes and recurses into each group. It returns false when nesting
// passes kMaxNesting or an item has zero length. With a nonzero closer it stops on that byte
// without consuming it. A closer of the other kind, or any closer at the top level where closer is
// 0, becomes an ordinary leaf.
bool BuildTree(std::string_view code, size_t& pos, std::vector<TNode>& out, int depth,
               uint8_t closer) {
  if (depth > kMaxNesting) return false;
  while (pos < code.size()) {
    uint8_t b = uint8_t(code[pos]);
    size_t n = CodeItemLength(code, pos);
    if (n == 0) return false;
    // Pos stays on the closer, so the caller can store it in Close and step past it.
    if (closer && b == closer) return true;
    TNode node;
    node.Item = code.substr(pos, n);
    pos += n;
    if (b == zcOpen || b == zcOpenBracket) {
      node.Group = true;
      uint8_t close = b == zcOpen ? zcClose : zcCloseBracket;
      if (!BuildTree(code, pos, node.Children, depth + 1, close)) return false;
      // Code that ends inside a group leaves Close empty instead of failing.
      if (pos < code.size()) {
        node.Close = code.substr(pos, 1);
        ++pos;
      }
    }
    out.push_back(std::move(node));
  }
  return true;
}

// Rebuilds code from the tree. In a logical context each unmarked OR and comma (AND) gets a zcSkip
// item and a 16-bit length of the operand that follows. FTooLong is set when an operand's length
// does not fit in 16 bits.
class TMarker {
public:
  // The flag is held by reference, so the caller's bool must outlive the marker.
  explicit TMarker(bool& tooLong) : FTooLong(tooLong) {}

  // Renders a sequence; `logical`: AND and OR here join conditions.
  std::string Sequence(const std::vector<TNode>& nodes, size_t from, size_t to, bool logical) {
    if (!logical) return Plain(nodes, from, to);
    std::string out;
    // Statements separated by ";" are independent.
    size_t start = from;
    // Running i up to and including `to` closes the last segment. For example "A ; B" yields
    // Ors(A), then the ";" item, then Ors(B).
    for (size_t i = from; i <= to; ++i) {
      if (i == to || IsItem(nodes[i], zcSemicolon)) {
        out += Ors(nodes, start, i);
        if (i < to) out += Render(nodes, i, false);
        start = i + 1;
      }
    }
    return out;
  }

private:
  static bool IsItem(const TNode& n, uint8_t b) {
    return !n.Group && !n.Item.empty() && uint8_t(n.Item[0]) == b;
  }
  // An operator already followed by its marker (written by the sub-parser).
  static bool Marked(const std::vector<TNode>& nodes, size_t i, size_t to) {
    return i + 1 < to && IsItem(nodes[i + 1], zcSkip);
  }

  // Splits [from, to) at OR items that carry no marker yet and renders each term through Ands.
  // Every term after the first is written behind its own OR marker. So "a OR b OR c" becomes a, OR
  // skip len(b) b, OR skip len(c) c, and each length covers only the next term.
  std::string Ors(const std::vector<TNode>& nodes, size_t from, size_t to) {
    std::string out;
    size_t start = from;
    bool first = true;
    for (size_t i = from; i <= to; ++i) {
      // An OR that is already marked is not a split point. Plain copies it with its marker item
      // unchanged.
      if (i < to && !(IsItem(nodes[i], zcOr) && !Marked(nodes, i, to))) continue;
      std::string term = Ands(nodes, start, i);
      if (!first)
        AppendMarked(out, zcOr, term);
      else
        out += term;
      first = false;
      start = i + 1;
    }
    return out;
  }

  // Works like Ors, one level lower: commas join factors as AND, and each factor is rendered
  // without further splitting.
  std::string Ands(const std::vector<TNode>& nodes, size_t from, size_t to) {
    std::string out;
    size_t start = from;
    bool first = true;
    for (size_t i = from; i <= to; ++i) {
      if (i < to && !(IsItem(nodes[i], zcComma) && !Marked(nodes, i, to))) continue;
      std::string factor = Plain(nodes, start, i);
      if (!first)
        AppendMarked(out, zcComma, factor);
      else
        out += factor;
      first = false;
      start = i + 1;
    }
    return out;
  }

  // The length is cast to uint16_t and so truncated when too large. The flag lets
  // InsertSkipMarkers reject that result.
  void AppendMarked(std::string& out, uint8_t op, const std::string& operand) {
    if (operand.size() > 0xFFFF) FTooLong = true;
    out += char(op);
    out += char(zcSkip);
    AppendUInt16(out, uint16_t(operand.size()));
    out += operand;
  }

  // Concatenates rendered nodes. Nested groups still pass through Render, which makes its own
  // argument-or-grouping choice for each one.
  std::string Plain(const std::vector<TNode>& nodes, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i)
      out += Render(nodes, i, false);
    return out;
  }

  std::string Render(const std::vector<TNode>& nodes, size_t i, bool) {
    const TNode& n = nodes[i];
    if (!n.Group) return std::string(n.Item);
    // Square brackets always hold arguments. A "(" counts as an argument list only when the
    // previous sibling is a callable leaf, so a "(" first in its sequence is treated as a
    // grouping.
    bool arguments = uint8_t(n.Item[0]) == zcOpenBracket ||
                     (i > 0 && !nodes[i - 1].Group && IsCallable(uint8_t(nodes[i - 1].Item[0])));
    std::string out(n.Item);
    out += Sequence(n.Children, 0, n.Children.size(), !arguments);
    out += n.Close;
    return out;
  }

  bool& FTooLong;
};

std::string AnsiOf(std::u16string_view text) {
  return WideToAnsiLossy(text);
}

} // namespace

// `separators` turns off logical splitting at the top level, so commas and ORs there are copied
// unmarked. Bad nesting, an invalid item, an operand over 0xFFFF bytes or a result over
// kMaxCodeSize each lead to Fail with kLangErrTooComplex at `position`.
std::string TZrvCoreCoder::InsertSkipMarkers(const std::string& code, bool separators,
                                             size_t position) {
  std::vector<TNode> nodes;
  size_t pos = 0;
  if (!BuildTree(code, pos, nodes, 0, 0)) Fail(kLangErrTooComplex, {}, position);
  bool tooLong = false;
  TMarker marker(tooLong);
  std::string out = marker.Sequence(nodes, 0, nodes.size(), !separators);
  if (tooLong || out.size() > kMaxCodeSize) Fail(kLangErrTooComplex, {}, position);
  return out;
}

// ---------------------------------------------------------------------------
// Type probe
// ---------------------------------------------------------------------------

namespace {

// Walks compiled code by recursive descent and works out the result type of an expression without
// running it. The levels go Condition (OR), Term (comma as AND), Factor (not and comparisons),
// Sum, Product, Operand and OperandCore. Pos is the shared cursor, and Depth counts recursion,
// giving etUnknown past kMaxNesting.
struct TProbe {
  TZrvCoreCoder& C;
  const IZrvCoderTables& Tables;
  const TZrvVariables& Vars;
  std::string_view Code;
  size_t Pos = 0;
  bool Strict;
  int Depth = 0;

  // Yields 0 once Pos is past the end of the code.
  uint8_t Peek() const { return Pos < Code.size() ? uint8_t(Code[Pos]) : 0; }
  bool AtEnd() const { return Pos >= Code.size(); }
  void Skip() {
    size_t n = CodeItemLength(Code, Pos);
    // A zero-length item moves Pos to the end, so every loop stops there.
    Pos = n ? Pos + n : Code.size();
  }
  // Skips a bracketed group starting at Pos.
  void SkipGroup() {
    // Starting on an opener, the depth goes to 1 and the loop ends just after the closer that
    // brings it back to 0. Either closer kind lowers the depth. If Pos is not on an opener,
    // exactly one item is skipped.
    int depth = 0;
    do {
      uint8_t b = Peek();
      if (b == zcOpen || b == zcOpenBracket)
        ++depth;
      else if (b == zcClose || b == zcCloseBracket)
        --depth;
      Skip();
    } while (depth > 0 && !AtEnd());
  }

  // The message names both operand types, joined by " -> ".
  [[noreturn]] static void Mismatch(int a, int b) {
    ZrvRaise(kZrvErrTypeMismatch, EasyTypeName(a) + " -> " + EasyTypeName(b));
  }

  static bool Numeric(int t) { return t == etInteger || t == etReal; }

  // Gives the result type of a binary operator. etUnknown on either side wins. NULL (etNothing)
  // makes "/" real and Mod/Div integer, which Strict rejects, and any other operator stays
  // etNothing. For example etInteger + etReal gives etReal, etDate - etDate gives etInteger, and
  // etDateTime - etDate gives etReal.
  int Arith(int a, int b, uint8_t op) const {
    if (a == etUnknown || b == etUnknown) return etUnknown;
    if (a == etNothing || b == etNothing) {
      if ((op == zcMod || op == zcIntDiv) && Strict) Mismatch(a, b);
      return op == zcDiv ? etReal : (op == zcMod || op == zcIntDiv) ? etInteger : etNothing;
    }
    switch (op) {
    case zcPlus:
    case zcMinus:
      if (a == etInteger && b == etInteger) return etInteger;
      if (Numeric(a) && Numeric(b)) return etReal;
      if (op == zcPlus && a == etString && b == etString) return etString;
      if (a == etDate && Numeric(b)) return etDate;
      // A number plus or minus a date keeps the number's own type, not etDate.
      if (Numeric(a) && b == etDate) return a;
      if (a == etTime && Numeric(b)) return etTime;
      if (Numeric(a) && b == etTime) return a;
      if (a == etDateTime && Numeric(b)) return etDateTime;
      if (op == zcPlus && Numeric(a) && b == etDateTime) return etDateTime;
      if (op == zcMinus) {
        if (a == etDate && b == etDate) return etInteger;
        if (a == etTime && b == etTime) return etReal;
        if (a == etDateTime && (b == etDateTime || b == etDate)) return etReal;
        if (a == etInteger && b == etDateTime) return etInteger;
        if (a == etReal && b == etDateTime) return etDateTime;
      }
      // Mismatch does not return, so control never falls into the next case.
      Mismatch(a, b);
    case zcMul:
      if (a == etInteger && b == etInteger) return etInteger;
      if (Numeric(a) && Numeric(b)) return etReal;
      Mismatch(a, b);
    case zcDiv:
      if (Numeric(a) && Numeric(b)) return etReal;
      Mismatch(a, b);
    // Outside Strict mode, Mod and Div also accept reals and still yield an integer.
    default: // Mod, Div
      if (a == etInteger && b == etInteger) return etInteger;
      if (Numeric(a) && Numeric(b) && !Strict) return etInteger;
      Mismatch(a, b);
    }
  }

  // Any OR makes the whole result a truth value, etInteger. The types of the right-hand terms are
  // read only to move past them. The marker item that InsertSkipMarkers writes after an OR is
  // skipped.
  int Condition() {
    if (++Depth > kMaxNesting) return etUnknown;
    int t = Term();
    bool logical = false;
    while (Peek() == zcOr) {
      Skip();
      if (Peek() == zcSkip) Skip();
      Term();
      logical = true;
    }
    --Depth;
    return logical ? etInteger : t;
  }
  // A comma here joins factors as AND, so any comma makes the result etInteger.
  int Term() {
    int t = Factor();
    bool logical = false;
    while (Peek() == zcComma) {
      Skip();
      if (Peek() == zcSkip) Skip();
      Factor();
      logical = true;
    }
    return logical ? etInteger : t;
  }
  // Comparison operators are the codes from zcFrom to the fixed upper bound. After one of them the
  // type is etInteger. "in" takes a single value list or zcAlles item. "from" may add a second
  // bound after "<=".
  int Factor() {
    if (Peek() == zcNot) {
      Skip();
      Factor();
      return etInteger;
    }
    int t = Sum();
    uint8_t b = Peek();
    if (b >= zcFrom && b <= 139) {
      Skip();
      if (b == zcIn) {
        if (Peek() == zcValueList || Peek() == zcAlles) Skip();
        return etInteger;
      }
      Sum();
      if (b == zcFrom && Peek() == zcLessEqual) {
        Skip();
        Sum();
      }
      return etInteger;
    }
    return t;
  }
  // Folds + and - from left to right through Arith.
  int Sum() {
    int t = Product();
    while (Peek() == zcPlus || Peek() == zcMinus) {
      uint8_t op = Peek();
      Skip();
      t = Arith(t, Product(), op);
    }
    // An "as" item carries a 16-bit type number that replaces the computed type. At least two
    // bytes must follow it before it is read.
    if (Peek() == zcAs && Pos + 2 < Code.size()) {
      t = ReadUInt16(Code, Pos + 1);
      Skip();
    }
    // A ";" followed by an integer literal is consumed as a pair and leaves the type unchanged.
    if (Peek() == zcSemicolon && Pos + 1 < Code.size()) {
      uint8_t n = uint8_t(Code[Pos + 1]);
      if (n == zcInt8 || n == zcInt16 || n == zcInt64) {
        Skip();
        Skip();
      }
    }
    return t;
  }
  int Product() {
    int t = Operand();
    while (Peek() == zcMul || Peek() == zcDiv || Peek() == zcMod || Peek() == zcIntDiv) {
      uint8_t op = Peek();
      Skip();
      t = Arith(t, Operand(), op);
    }
    return t;
  }
  // Argument lists are skipped unread, so their types never affect the result.
  void Arguments() {
    if (Peek() == zcOpen) SkipGroup();
  }
  // Output widths and their flags after an operand.
  void Widths() {
    for (;;) {
      uint8_t b = Peek();
      if (b == zcColon || b == zcLeft || b == zcRight || b == zcFlagF) {
        Skip();
        if (Peek() == zcInt8 || Peek() == zcInt16 || Peek() == zcInt64) Skip();
      } else if ((b == zcDot || b == zcUnderscore) && Pos + 1 < Code.size() &&
                 (uint8_t(Code[Pos + 1]) == zcInt8 || uint8_t(Code[Pos + 1]) == zcInt16)) {
        Skip();
        Skip();
      } else if (b == zcDot) {
        Skip();
        uint8_t m = Peek();
        if (m == zcProperty || m == zcMethod || m == zcLateBound) {
          Skip();
          Arguments();
        }
      } else if (b == zcSuffixS) {
        Skip();
      } else {
        return;
      }
    }
  }
  int Operand() {
    if (++Depth > kMaxNesting) return etUnknown;
    int t = OperandCore();
    Widths();
    // An assignment ":=" is consumed together with its right-hand sum, and the operand keeps its
    // own type.
    if (Peek() == zcAssign) {
      Skip();
      Sum();
    }
    --Depth;
    return t;
  }
  int OperandCore() {
    if (AtEnd()) return etNone;
    uint8_t b = Peek();
    size_t at = Pos;
    switch (b) {
    case zcOpen: {
      Skip();
      // A bracketed subexpression is typed as a full condition. A missing ")" is tolerated.
      int t = Condition();
      if (Peek() == zcClose) Skip();
      return t;
    }
    case zcPlus:
    case zcMinus:
      Skip();
      return Operand();
    case zcNot:
      Skip();
      Operand();
      return etInteger;
    case zcNull:
      Skip();
      return etNothing;
    case zcInt8:
    case zcInt16:
    case zcInt64:
      Skip();
      return etInteger;
    case zcReal:
      Skip();
      return etReal;
    case zcString:
    case zcValueList:
    case zcAlles:
      Skip();
      return etString;
    case zcTime:
      Skip();
      return etTime;
    case zcDate:
      Skip();
      return etDate;
    case zcStamp:
      Skip();
      return etDateTime;
    case zcTable:
      Skip();
      return etInteger;
    case zcField:
    case zcChain: {
      Skip();
      if (Pos > Code.size()) return etUnknown;
      // Field and chain items end with a table byte and a 16-bit column. For a chain this is the
      // last link, so the type is that of the final field. A table that is not open or a column
      // out of range gives etUnknown.
      size_t last = Pos - 3;
      int table = uint8_t(Code[last]);
      int column = ReadUInt16(Code, last + 1);
      if (!Tables.IsOpen(table) || column < 1 || column > Tables.ColumnCount(table))
        return etUnknown;
      return ZrvEasyTypeOfColumn(Tables.Column(table, column).Kind());
    }
    case zcVariable: {
      int ref = ReadUInt16(Code, at + 1);
      Skip();
      int t = Vars.VariableType(ref);
      // A variable type of 0 means unknown.
      return t == 0 ? etUnknown : t;
    }
    case zcArrayVar: {
      int ref = ReadUInt16(Code, at + 1);
      Skip();
      if (Peek() == zcOpenBracket) SkipGroup();
      int t = Vars.VariableType(ref);
      // Elements of a bit array are typed as integers.
      return t == etBit ? etInteger : t == 0 ? etUnknown : t;
    }
    case zcProperty:
    case zcMethod:
    case zcGlobal: {
      int number = ReadUInt16(Code, at + 1);
      Skip();
      Arguments();
      const TMemberAttributes* m = EasyObjectClasses().MemberByNumber(number);
      // A missing member or a zero result type gives etUnknown.
      return m && m->ResultType() ? m->ResultType() : etUnknown;
    }
    case zcNamedValue: {
      // A declared procedure and an external function have the result type
      // of their declaration, so that an aggregate may take their value.
      const int number = ReadUInt16(Code, at + 1);
      Skip();
      Arguments();
      const TZrvProcedure* proc = Vars.Procedure(number);
      return proc && proc->ResultType ? proc->ResultType : int(etUnknown);
    }
    case zcExternal: {
      const int number = ReadUInt16(Code, at + 1);
      Skip();
      Arguments();
      const TExternalCalls* calls = C.ExternalCalls();
      // The coder may have no external calls, and then the type is unknown.
      const TMemberAttributes* m = calls ? calls->ProcAttributes(number) : nullptr;
      return m && m->ResultType() ? m->ResultType() : etUnknown;
    }
    case zcLateBound:
    case zcHost:
      Skip();
      Arguments();
      return etUnknown;
    case zcPrint:
    case zcFields:
    case zcNLoop:
    case zcSel:
    case zcLink:
    case zcExists:
    case zcCountRecs:
      Skip();
      return etInteger;
    case zcLinkSum:
      Skip();
      return etReal;
    case zcChoice:
      Skip();
      return etUnknown;
    case zcExecMacro:
      Skip();
      Arguments();
      return etUnknown;
    default:
      break;
    }
    // A routine item's second byte selects the routine within its group. An empty declared result
    // type means the routine yields no value (etNone), and a type name the context cannot find
    // gives etUnknown.
    if (b >= zcRoutineFirst && b <= zcRoutineLast) {
      int code = Pos + 1 < Code.size() ? uint8_t(Code[Pos + 1]) : 0;
      Skip();
      Arguments();
      int position = TZrvResWords::Index(b, code);
      if (position < 0) return etUnknown;
      std::string_view result = TZrvResWords::At(position).ResultType;
      static const TEasyContext context;
      if (result.empty()) return etNone;
      if (int t = context.FindTypeName(result)) return t;
      return etUnknown;
    }
    // Anything else cannot be typed here: the machine decides.
    Pos = Code.size();
    return etUnknown;
  }
};

} // namespace

// When firstOfList is set the probe starts at Factor, so a top-level comma ends the expression
// instead of joining an AND. Only the leading expression is read, and any trailing code is
// ignored.
int TZrvCoreCoder::ProbeType(std::string_view code, bool firstOfList) {
  TProbe probe{*this, FTables, FVariables, code, 0, FStrict};
  return firstOfList ? probe.Factor() : probe.Condition();
}

// ---------------------------------------------------------------------------
// Text form
// ---------------------------------------------------------------------------

namespace {

// Renders compiled code as readable text in Text. MarkCode is a code offset, npos when off, and
// MarkText records the text length reached when Walk arrives at an item starting exactly there.
class TCodeText {
public:
  TCodeText(const IZrvCoderTables& tables, const TZrvVariables& vars,
            const TZrvCoreCoder::THostName& host)
      : T(tables), V(vars), H(host) {}

  std::string Text;
  size_t MarkCode = std::string::npos;
  size_t MarkText = 0;

  // Adds a blank first, unless Text is empty or ends in a blank, "(", "[", ".", "$" or "^".
  void Word(std::string_view w) {
    if (!Text.empty()) {
      char last = Text.back();
      if (last != ' ' && last != '(' && last != '[' && last != '.' && last != '$' && last != '^')
        Text += ' ';
    }
    Text += w;
  }
  void Tight(std::string_view w) { Text += w; }
  // Trims trailing blanks and then surrounds w with exactly one blank on each side.
  void Spaced(std::string_view w) {
    while (!Text.empty() && Text.back() == ' ')
      Text.pop_back();
    Text += ' ';
    Text += w;
    Text += ' ';
  }

  std::string FieldName(int table, int column) {
    if (!T.IsOpen(table) || column < 1 || column > T.ColumnCount(table)) return "<unknown field>";
    return T.TableName(table) + "." + T.Column(table, column).Name();
  }

  // Single quotes inside are doubled, so it's becomes 'it''s'.
  static std::string Quote(std::u16string_view text) {
    std::string ansi = WideToAnsiLossy(text);
    std::string out = "'";
    for (char c : ansi) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }

  // Reads a 16-bit count at pos, followed by that many 16-bit code units.
  static std::u16string ReadText(std::string_view code, size_t pos) {
    size_t n = ReadUInt16(code, pos);
    std::u16string text;
    for (size_t i = 0; i < n; ++i)
      text += char16_t(ReadUInt16(code, pos + 2 + 2 * i));
    return text;
  }

  // `base` is the offset of `code` within the whole code, so nested bodies can still hit MarkCode.
  // An invalid item ends the walk with a placeholder.
  void Walk(std::string_view code, size_t base) {
    size_t pos = 0;
    while (pos < code.size()) {
      if (base + pos == MarkCode) MarkText = Text.size();
      size_t n = CodeItemLength(code, pos);
      if (n == 0) {
        Word("<invalid code>");
        return;
      }
      Item(code.substr(pos, n), base + pos);
      pos += n;
    }
  }

  void Body(std::string_view name, std::string_view body, size_t base) {
    Word(name);
    Tight("(");
    Walk(body, base);
    Tight(")");
  }

  void Item(std::string_view item, size_t base) {
    uint8_t b = uint8_t(item[0]);
    const int macro = FMacroName;
    // FMacroName goes to 1 on ExecMacro, to 2 on a "(" right after that, and to 0 on anything
    // else. `macro` keeps the previous state, so only a string directly after "ExecMacro(" is
    // printed unquoted as the module.
    FMacroName = b == zcExecMacro ? 1 : FMacroName == 1 && b == zcOpen ? 2 : 0;
    auto u16 = [&](size_t at) { return ReadUInt16(item, at); };
    switch (b) {
    case zcOpen:
      Tight("(");
      return;
    case zcClose:
      Tight(")");
      return;
    case zcOpenBracket:
      Tight("[");
      return;
    case zcCloseBracket:
      Tight("]");
      return;
    case zcComma:
      Tight(", ");
      return;
    case zcDot:
      Tight(".");
      return;
    case zcColon:
      Tight(":");
      return;
    case zcUnderscore:
      Tight("_");
      return;
    case zcSemicolon:
      Tight("; ");
      return;
    case zcOpenBrace:
      Word("{");
      return;
    case zcCloseBrace:
      Tight("}");
      return;
    case zcNot33:
      Word("!");
      return;
    case zcAssign:
      Spaced(":=");
      return;
    case zcSkip:
      return;
    case zcFlagF:
      Word("F");
      return;
    case zcSuffixS:
      Tight("S");
      return;
    case zcLeft:
      Word("L");
      return;
    case zcRight:
      Word("R");
      return;
    case zcNull:
      Word("NULL");
      return;
    case zcInt8:
      Word(std::to_string(uint8_t(item[1])));
      return;
    case zcInt16:
      Word(std::to_string(u16(1)));
      return;
    case zcInt64: {
      int64_t v;
      // memcpy reads the unaligned 8-byte value in the byte order stored in the code.
      std::memcpy(&v, item.data() + 1, 8);
      Word(std::to_string(v));
      return;
    }
    case zcReal: {
      double v;
      std::memcpy(&v, item.data() + 1, 8);
      char buf[400];
      // Fixed notation without a precision can print 3.0 as "3". The check below then turns it
      // into "3.0". The buffer is large enough for the longest fixed-form double.
      auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
      std::string s(buf, r.ec == std::errc() ? r.ptr : buf);
      if (s.find('.') == std::string::npos) s += ".0";
      Word(s);
      return;
    }
    case zcString:
      if (macro == 2)
        Word(AnsiOf(ReadText(item, 1))); // the module of ExecMacro
      else
        Word(Quote(ReadText(item, 1)));
      return;
    case zcTime: {
      int64_t v;
      std::memcpy(&v, item.data() + 1, 8);
      Word(TimeDisplayText(v, 4));
      return;
    }
    case zcDate: {
      int32_t v;
      std::memcpy(&v, item.data() + 1, 4);
      Word(DateDisplayText(v));
      return;
    }
    case zcStamp: {
      TZrvTimeStamp v;
      // The date is stored in bytes 1 to 4 and the time in bytes 5 to 8.
      std::memcpy(&v.Date, item.data() + 1, 4);
      std::memcpy(&v.Time, item.data() + 5, 4);
      Word(TimeStampDisplayText(v, 4));
      return;
    }
    case zcTable: {
      int t = uint8_t(item[1]);
      Word(T.IsOpen(t) ? "$" + T.TableName(t) : std::string("<unknown table>"));
      return;
    }
    case zcField:
      Word("$" + FieldName(uint8_t(item[1]), u16(2)));
      return;
    case zcChain: {
      // Byte 1 is the count of further links. The first link has its table at byte 2 and its
      // column at bytes 3 and 4, and each further link comes 3 bytes later. With n = 1 the second
      // link's table is at byte 5 and its column at byte 6. Only column names are printed for
      // further links.
      int n = uint8_t(item[1]);
      std::string text = "$" + FieldName(uint8_t(item[2]), u16(3));
      for (int i = 1; i <= n; ++i) {
        int t = uint8_t(item[2 + 3 * size_t(i)]);
        int c = u16(3 + 3 * size_t(i));
        text += ".";
        text += T.IsOpen(t) && c >= 1 && c <= T.ColumnCount(t) ? T.Column(t, c).Name()
                                                               : std::string("<unknown field>");
      }
      Word(text);
      return;
    }
    case zcVariable:
    case zcArrayVar: {
      std::string name = V.VariableName(u16(1));
      Word(name.empty() ? "<unknown Variable>" : name);
      return;
    }
    case zcProperty:
    case zcMethod:
    case zcGlobal: {
      const TMemberAttributes* m = EasyObjectClasses().MemberByNumber(u16(1));
      // A global member starts a new word. A property or method follows a "." and is appended
      // tightly.
      if (b == zcGlobal)
        Word(m ? m->Name : "<unknown member>");
      else
        Tight(m ? m->Name : "<unknown member>");
      return;
    }
    case zcLateBound:
      Tight(WideToAnsiLossy(ReadText(item, 1)));
      return;
    case zcExternal:
      Word("<unknown external call>");
      return;
    case zcAs:
      Word("as " + EasyTypeName(u16(1)));
      return;
    case zcHost: {
      // Without a host-name callback, or when it gives an empty name, the number is printed as
      // "@#" followed by the number.
      std::u16string name = H ? H(u16(1)) : std::u16string();
      Word(name.empty() ? "@#" + std::to_string(u16(1)) : "@" + AnsiOf(name));
      return;
    }
    case zcNamedValue: {
      int n = u16(1);
      const TZrvProcedure* p = V.Procedure(n);
      // Number 0 is printed as Default, whether or not a procedure exists.
      Word(n == 0 ? std::string("Default") : p ? p->Name : std::string("<unknown member>"));
      return;
    }
    case zcValueList:
      // The value list's contents start at byte 3 and are walked with the matching base, so marks
      // inside them are found.
      Tight(!Text.empty() && Text.back() == ' ' ? "[" : " [");
      Walk(item.substr(3), base + 3);
      Tight("]");
      return;
    case zcPrint:
      Body("Print", item.substr(2), base + 2);
      return;
    case zcFields:
      Body("Fields", item.substr(2), base + 2);
      return;
    case zcNLoop:
      // The body starts at byte 3 and leaves out the item's last byte.
      Body("NLoop", item.substr(3, item.size() - 4), base + 3);
      return;
    case zcChoice: {
      // The 16-bit count at byte 2 gives the number of 2-byte entries to step over. With 3 entries
      // the body starts at byte 10 and leaves out the last byte.
      size_t n = u16(2);
      size_t from = 4 + 2 * n;
      Body("Choice", item.substr(from, item.size() - from - 1), base + from);
      return;
    }
    case zcSel:
    case zcLink:
    case zcExists:
    case zcCountRecs:
    case zcLinkSum: {
      // These items start with a 2-byte header and a table set of kTableSetBytes, and the body
      // follows.
      size_t from = 2 + size_t(kTableSetBytes);
      Body(TZrvResWords::PrimaryName(0, b), item.substr(from), base + from);
      return;
    }
    case zcExecMacro:
      Word("ExecMacro");
      return;
    default:
      break;
    }
    if (b >= zcRoutineFirst && b <= zcRoutineLast) {
      std::string name = TZrvResWords::PrimaryName(b, uint8_t(item[1]));
      Word(name.empty() ? std::string("<unknown member>") : name);
      return;
    }
    // Operators and keywords: blanks around them.
    static const std::pair<uint8_t, const char*> kWords[] = {
        {zcMul, "*"},        {zcPlus, "+"},  {zcMinus, "-"},     {zcDiv, "/"},
        {zcOr, "or"},        {zcNot, "not"}, {zcFrom, "from"},   {zcLess, "<"},
        {zcLessEqual, "<="}, {zcEqual, "="}, {zcNotEqual, "<>"}, {zcGreaterEqual, ">="},
        {zcGreater, ">"},    {zcHas, "has"}, {zcLike, "like"},   {zcSimilar, "similar"},
        {zcIn, "in"},        {zcMod, "Mod"}, {zcIntDiv, "Div"},
    };
    // "not" goes through Word, so it attaches like a plain word. Every other operator in this
    // table goes through Spaced.
    for (auto [code, word] : kWords)
      if (code == b) {
        if (b == zcNot)
          Word("not");
        else
          Spaced(word);
        return;
      }
    // If all earlier checks fail, the name comes from reserved-word group 0, then from the code
    // item's own name, and otherwise a placeholder is printed.
    std::string name = TZrvResWords::PrimaryName(0, b);
    Word(name.empty() ? std::string(CodeItem(b) ? CodeItem(b)->Name : "<invalid code>") : name);
  }

private:
  const IZrvCoderTables& T;
  const TZrvVariables& V;
  const TZrvCoreCoder::THostName& H;
  int FMacroName = 0; // 1 after ExecMacro, 2 after its "("
};

} // namespace

std::u16string TZrvCoreCoder::CodeToText(std::string_view code, size_t codePosition,
                                         size_t* textPosition) {
  TCodeText text(FTables, FVariables, FHostName);
  // With no textPosition requested, MarkCode stays npos and nothing is marked.
  text.MarkCode = textPosition ? codePosition : std::string::npos;
  text.Walk(code, 0);
  // A code position at or past the end maps to the end of the text. A position that does not start
  // an item leaves MarkText at 0. Both values are taken before trailing blanks are trimmed.
  if (textPosition) *textPosition = codePosition >= code.size() ? text.Text.size() : text.MarkText;
  while (!text.Text.empty() && text.Text.back() == ' ')
    text.Text.pop_back();
  return AnsiToWide(text.Text);
}

} // namespace zarvo
