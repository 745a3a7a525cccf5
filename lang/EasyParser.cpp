/*
 * Scans and parses parameter declaration texts such as "VAR a, b: Integer[3]" into ParamDecl
 * values, and packs those into fixed 88-byte records. Names are compared case-insensitively over
 * Windows-1252 bytes, and built-in type ids map to names and class ids. A parser needs SetSource
 * and then StartScan before ParseDeclarations. The scanner keeps one character of lookahead in
 * FChar and the current token in FKind, FText and FNumber. It tracks line, column and line text so
 * that every EParser it throws points at the failure. NextToken returns false for ".." comments,
 * which callers skip by looping.
 */
#include "lang/EasyParser.h"

#include "lang/EasyObjects.h"
#include "util/qvExceptions.h"
#include "util/qvFloatText.h"

#include <cmath>
#include <cstring>

namespace zarvo {

namespace {

// Some keywords have a second spelling that maps to the same kind.
struct TKeyword {
  const char* Name;
  int Kind;
};

constexpr TKeyword kKeywords[] = {
    {"USES", etkUses},       {"PROCEDURE", etkProcedure}, {"PROZEDUR", etkProcedure},
    {"ENDPROC", etkEndProc}, {"ENDPROZ", etkEndProc},     {"VARDEF", etkVarDef},
    {"VAR", etkVar},         {"DLLPROC", etkDllProc},     {"LIBRARY", etkLibrary},
    {"CONST", etkConst},     {"INCLUDE", etkInclude},
};

// ASCII letters plus seven Windows-1252 letter bytes above 0x7F.
bool IsLetter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xC4 || c == 0xD6 || c == 0xDC ||
         c == 0xE4 || c == 0xF6 || c == 0xFC || c == 0xDF;
}
bool IsDigit(int c) {
  return c >= '0' && c <= '9';
}

} // namespace

// Shifts 0xE0..0xFE down by 32, except 0xF7, so 0xE4 becomes 0xC4. Bytes 0xFF and 0xDF stay
// unchanged.
char UpperAnsiChar(char c) noexcept {
  uint8_t u = uint8_t(c);
  if (u >= 'a' && u <= 'z') return char(u - 32);
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return char(u - 32);
  return c;
}

// Strings of different lengths never match; otherwise bytes are compared after upper-casing.
bool SameNameAnsi(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAnsiChar(a[i]) != UpperAnsiChar(b[i])) return false;
  return true;
}

// Characters above 0xFF match only when identical; the rest are compared as upper-cased ANSI
// bytes.
bool SameNameWide(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    if (x > 0xFF || y > 0xFF) return false;
    if (UpperAnsiChar(char(x)) != UpperAnsiChar(char(y))) return false;
  }
  return true;
}

// Ids from etFirstClass up are named through the registry, and a free slot gives the unknown text.
std::string EasyTypeName(int type) {
  switch (type) {
  case etInteger:
    return "Integer";
  case etReal:
    return "Real";
  case etString:
    return "String";
  case etTime:
    return "Time";
  case etDate:
    return "Date";
  case etDateTime:
    return "DateTime";
  case etObject:
    return "Object";
  case etOleObject:
    return "OleObject";
  case etNothing:
    return "Nothing";
  default:
    break;
  }
  if (type >= etFirstClass)
    if (const TEasyObjectClass* cls = EasyObjectClasses().ClassById(type)) return cls->Name();
  return "<Unknown type>";
}

// Leaves 0 as 0 and maps the generic object class to etObject. Class ids pass through unchanged,
// and any value between them fails the precondition.
int ClassIdToEasyType(int classId) {
  if (classId == 0) return 0;
  if (classId == etClassObject) return etObject;
  CheckPrecondition(classId >= etFirstClass, "Invalid class id in ClassIdToEasyType");
  return classId;
}

// Any type that is neither etObject nor a class id maps to 0.
int EasyTypeToClassId(int type) {
  if (type == etObject) return etClassObject;
  if (type >= etFirstClass) return type;
  return 0;
}

EParser::EParser(int number, std::string argument, std::string lineText, int column, int line)
    : std::runtime_error("EParser " + std::to_string(number) + ": " + argument), FNumber(number),
      FArgument(std::move(argument)), FLineText(std::move(lineText)), FColumn(column), FLine(line) {
}

TEasyContext::TEasyContext() {
  // Ids 1 to 7; "Number" is a second name for type 2.
  FTypes = {{"Real", 2, 0}, {"Number", 2, 0},   {"Integer", 1, 0}, {"Time", 4, 0},
            {"Date", 5, 0}, {"DateTime", 6, 0}, {"String", 3, 0},  {"Object", 7, 0}};
}

// Built-in names are searched first, so a name added later cannot shadow one of them.
int TEasyContext::FindTypeName(std::string_view name) const {
  for (const TEasyClass& entry : FTypes)
    if (SameNameAnsi(entry.Name, name)) return entry.TypeId;
  for (const TEasyClass& entry : FOwned)
    if (SameNameAnsi(entry.Name, name)) return entry.TypeId;
  return 0;
}

void TEasyContext::AddTypeName(std::string name, int16_t typeId) {
  FOwned.push_back({std::move(name), typeId, 0});
}

// Layout: byte 0 holds the name length and bytes 1.. the name, cut to kMaxName. Byte 41 is the
// by-reference flag, 42..43 the type, 44 the dimension count and 48 + 4i each bound, all
// little-endian.
void ParamDecl::Pack(uint8_t* out) const {
  std::memset(out, 0, kRecordSize);
  size_t n = Name.size() > size_t(kMaxName) ? size_t(kMaxName) : Name.size();
  out[0] = uint8_t(n);
  std::memcpy(out + 1, Name.data(), n);
  out[41] = ByReference ? 1 : 0;
  uint16_t type = uint16_t(Type);
  out[42] = uint8_t(type);
  out[43] = uint8_t(type >> 8);
  auto put32 = [](uint8_t* p, int32_t v) {
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i)
      p[i] = uint8_t(u >> (8 * i));
  };
  put32(out + 44, DimensionCount);
  for (int i = 0; i < kMaxDimensions; ++i)
    put32(out + 48 + 4 * i, Dimensions[size_t(i)]);
}

ParamDecl ParamDecl::Unpack(const uint8_t* in) {
  ParamDecl decl;
  // A length byte larger than kMaxName is clamped so the name cannot run past its field.
  size_t n = in[0] > kMaxName ? size_t(kMaxName) : in[0];
  decl.Name.assign(reinterpret_cast<const char*>(in + 1), n);
  decl.ByReference = in[41] != 0;
  decl.Type = int16_t(uint16_t(in[42] | (in[43] << 8)));
  // Bytes FF FF FF FF read as -1, the open-array bound.
  auto get32 = [](const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
  };
  decl.DimensionCount = get32(in + 44);
  for (int i = 0; i < kMaxDimensions; ++i)
    decl.Dimensions[size_t(i)] = get32(in + 48 + 4 * i);
  return decl;
}

// ---------------------------------------------------------------------------
// Scanner
// ---------------------------------------------------------------------------

void TEasyParser::ReadChar() {
  // -1 marks end of source; every scanning loop checks it.
  if (FNext >= FSource.size()) {
    FChar = -1;
    return;
  }
  FChar = uint8_t(FSource[FNext++]);
  // Only '\r' starts a new line. '\n' adds neither a column nor line text, so CR LF counts once. A
  // tab counts one column but adds two spaces to the line text.
  if (FChar == '\r') {
    ++FLine;
    FColumn = 0;
    FLineText.clear();
  } else if (FChar != '\n') {
    ++FColumn;
    if (FChar == '\t')
      FLineText += "  ";
    else
      FLineText += char(FChar);
  }
}

void TEasyParser::Fail(int number, std::string argument) const {
  throw EParser(number, std::move(argument), FLineText, FColumn, FLine);
}

// Resets the position and reads the first real token. The result is false when the source holds
// only blanks and comments.
bool TEasyParser::StartScan() {
  FLine = 0;
  FColumn = 0;
  FLineText.clear();
  FNext = 0;
  ReadChar();
  while (!NextToken()) {
  }
  return FKind != etkEnd;
}

bool TEasyParser::NextToken() {
  FText.clear();
  FRawText.clear();
  // Blanks go into FRawText, so blanks plus token text reproduce the source.
  while (FChar == ' ' || FChar == '\t' || FChar == '\r' || FChar == '\n') {
    FRawText += char(FChar);
    ReadChar();
  }
  auto take = [&] {
    FText += char(FChar);
    ReadChar();
  };
  // "a-b_1" scans as one identifier. Keywords are matched case-insensitively against the scanned
  // text.
  if (FChar >= 0 && (IsLetter(FChar) || FChar == '$')) {
    take();
    while (FChar >= 0 && (IsLetter(FChar) || IsDigit(FChar) || FChar == '-' || FChar == '_'))
      take();
    FKind = etkIdentifier;
    for (const TKeyword& k : kKeywords)
      if (SameNameAnsi(k.Name, FText)) FKind = k.Kind;
  } else if (FChar >= 0 && IsDigit(FChar)) {
    // Takes digits and dots with no sign, so "1.2.3" is taken whole; text TryTextToFloat rejects
    // raises kLangErrDeclSyntax.
    while (FChar >= 0 && (IsDigit(FChar) || FChar == '.'))
      take();
    double value = 0;
    if (!TryTextToFloat(FText, value)) Fail(kLangErrDeclSyntax);
    FNumber = value;
    FKind = etkNumber;
  } else if (FChar == '"' || FChar == '\'') {
    // FText keeps both quotes. There is no escape, and a missing closing quote fails.
    int quote = FChar;
    take();
    while (FChar >= 0 && FChar != quote)
      take();
    if (FChar < 0) Fail(kLangErrDeclSyntax);
    take();
    FKind = etkString;
  } else if (FChar == '.') {
    // ".." starts a comment that runs to the end of the line.
    take();
    if (FChar == '.') {
      while (FChar >= 0 && FChar != '\r' && FChar != '\n')
        take();
      FKind = etkComment;
      FRawText += FText;
      return false;
    }
    FKind = etkDot;
  } else if (FChar < 0) {
    FKind = etkEnd;
  } else {
    // Two-character operators are tried first. Any character not listed raises kLangErrBadToken
    // naming it.
    int c = FChar;
    take();
    int two = FChar;
    auto pair = [&](int kind) {
      take();
      FKind = kind;
    };
    if (c == '<' && two == '=')
      pair(etkLessEqual);
    else if (c == '<' && two == '>')
      pair(etkNotEqual);
    else if (c == '>' && two == '=')
      pair(etkGreaterEqual);
    else if (c == ':' && two == '=')
      pair(etkAssign);
    else {
      switch (c) {
      case '(':
        FKind = etkOpen;
        break;
      case ')':
        FKind = etkClose;
        break;
      case ':':
        FKind = etkColon;
        break;
      case ';':
        FKind = etkSemicolon;
        break;
      case ',':
        FKind = etkComma;
        break;
      case '=':
        FKind = etkEqual;
        break;
      case '<':
        FKind = etkLess;
        break;
      case '>':
        FKind = etkGreater;
        break;
      case '-':
        FKind = etkMinus;
        break;
      case '+':
        FKind = etkPlus;
        break;
      case '#':
        FKind = etkHash;
        break;
      case '*':
        FKind = etkStar;
        break;
      case '/':
        FKind = etkSlash;
        break;
      case '[':
        FKind = etkOpenBracket;
        break;
      case ']':
        FKind = etkCloseBracket;
        break;
      case '_':
        FKind = etkUnderscore;
        break;
      case '!':
        FKind = etkBang;
        break;
      case '?':
        FKind = etkQuestion;
        break;
      case '\\':
        FKind = etkBackslash;
        break;
      default:
        Fail(kLangErrBadToken, std::string(1, char(c)));
      }
    }
  }
  FRawText += FText;
  return true;
}

// For a keyword kind the error names the keyword; any other kind gives a plain syntax error.
void TEasyParser::Expect(int kind) {
  if (FKind == kind) return;
  for (const TKeyword& k : kKeywords)
    if (k.Kind == kind) Fail(kLangErrExpected, k.Name);
  Fail(kLangErrDeclSyntax);
}

namespace {
// Advances to the next token that is not a comment.
void Advance(TEasyParser& parser) {
  while (!parser.NextToken()) {
  }
}
} // namespace

// Grammar: [VAR] name {, name} : Type [ "[]" | "[" n {[,] n} "]" ] {; group}. It starts at the
// current token and stops at the first token after a group that is not ';', leaving that token
// current.
std::vector<ParamDecl> TEasyParser::ParseDeclarations() {
  std::vector<ParamDecl> result;
  for (;;) {
    bool byRef = false;
    // VAR applies to every name in its group.
    if (FKind == etkVar) {
      byRef = true;
      Advance(*this);
      if (FKind == etkEnd) Fail(kLangErrDeclSyntax);
    }
    if (FKind != etkIdentifier) Fail(kLangErrDeclSyntax);
    std::vector<std::string> names{FText};
    Advance(*this);
    while (FKind == etkComma) {
      Advance(*this);
      Expect(etkIdentifier);
      names.push_back(FText);
      Advance(*this);
    }
    Expect(etkColon);
    Advance(*this);
    Expect(etkIdentifier);
    int type = FContext.FindTypeName(FText);
    if (type == 0) Fail(kLangErrUnknownIdentifier, FText);
    Advance(*this);
    ParamDecl decl;
    decl.ByReference = byRef;
    decl.Type = int16_t(type);
    if (FKind == etkOpenBracket) {
      Advance(*this);
      // "[]" declares one open dimension with bound -1.
      if (FKind == etkCloseBracket) {
        decl.DimensionCount = 1;
        decl.Dimensions[0] = -1;
        Advance(*this);
      } else {
        for (;;) {
          // Each bound is rounded to a whole number and must fit in int32. The comma is optional,
          // so "[3 4]" equals "[3,4]".
          Expect(etkNumber);
          if (decl.DimensionCount >= ParamDecl::kMaxDimensions) Fail(kLangErrDeclSyntax);
          double rounded = std::nearbyint(FNumber);
          if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) Fail(kLangErrDeclSyntax);
          decl.Dimensions[size_t(decl.DimensionCount++)] = int32_t(rounded);
          Advance(*this);
          if (FKind == etkComma) Advance(*this);
          if (FKind == etkCloseBracket) break;
        }
        Advance(*this);
      }
    }
    // "a, b: Integer" yields two copies of the same declaration, each name cut to kMaxName.
    for (std::string& name : names) {
      decl.Name =
          name.size() > size_t(ParamDecl::kMaxName) ? name.substr(0, ParamDecl::kMaxName) : name;
      result.push_back(decl);
    }
    // A ';' must be followed by another group; a trailing ';' at the end of the text fails.
    if (FKind != etkSemicolon) break;
    Advance(*this);
    if (FKind == etkEnd) Fail(kLangErrDeclSyntax);
  }
  return result;
}

// The list's element size must equal the 88-byte record. Declarations are packed and added in
// source order.
void TEasyParser::ParseDeclarations(TDynArray& list) {
  CheckPrecondition(list.ElementSize() == size_t(ParamDecl::kRecordSize),
                    "ParseDeclarations: element size must be 88");
  uint8_t record[ParamDecl::kRecordSize];
  for (const ParamDecl& decl : ParseDeclarations()) {
    decl.Pack(record);
    list.Add(record);
  }
}

} // namespace zarvo
