// Procedure declarations of the compiler (TZrvCoreCoder::DeclareProcedure).
#include "engine/ZrvErrors.h"
#include "lang/EasyObjects.h"
#include "lang/EasyParser.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvLangErrors.h"
#include "util/qvCodePage.h"

namespace zarvo {

namespace {

// Compiles a procedure declaration of the form Name [ "(" parameters ")" ] [ ":" result type ]
// into a numbered procedure. The header is converted to ANSI text. The name is scanned by hand,
// where letters, digits, "_" and bytes from 0xC0 up count as name characters. The bracketed
// parameter list goes to TEasyParser, and the result type is looked up among the easy types and
// then the registered classes. Each parameter becomes a local of the TZrvProcedure, and the
// procedure is added to FVariables before its body compiles inside its own module and frame, both
// of which are restored afterwards. On failure `error` holds the error number and 0 is returned;
// on success the procedure number is returned with its compiled body stored.
bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         uint8_t(c) >= 0xC0;
}

// The type of a parameter or result named `name`: the easy types and the
// registered classes; 0 when unknown.
int TypeOfName(std::string_view name) {
  // Built once on the first call and shared by every later lookup.
  static const TEasyContext context;
  if (int type = context.FindTypeName(name)) return type;
  return EasyObjectClasses().FindClassByName(name);
}

// Whether a parameter of `type` (an array when `array`) can be declared.
bool ParameterType(int type, bool array) {
  // Array parameters may only be integer, real or string; scalars may be any type numbered from
  // etInteger to etDateTime, or any class type (etFirstClass and above).
  if (array) return type == etInteger || type == etReal || type == etString;
  return (type >= etInteger && type <= etDateTime) || type >= etFirstClass;
}

} // namespace

int TZrvCoreCoder::DeclareProcedure(std::u16string_view header, std::u16string_view body,
                                    int& error) {
  error = 0;
  // Records the number in `error`, reports it against the header and yields 0, so each `return
  // fail(...)` makes DeclareProcedure return 0.
  auto fail = [&](int number, std::u16string argument) {
    error = number;
    ReportCompileError(number, std::move(argument), 0, header);
    return 0;
  };
  std::string text;
  // A header that cannot be converted to the ANSI code page counts as a syntax error.
  if (!WideToAnsi(header, text)) return fail(kLangErrDeclSyntax, {});
  // Name [ "(" parameters ")" ] [ ":" result type ]
  size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
    ++p;
  const size_t nameStart = p;
  while (p < text.size() && NameChar(text[p]))
    ++p;
  TZrvProcedure procedure;
  procedure.Name = text.substr(nameStart, p - nameStart);
  // A missing name or one starting with a digit is refused; for example "9x(a)" yields the name
  // "9x" and fails.
  if (procedure.Name.empty() || (procedure.Name[0] >= '0' && procedure.Name[0] <= '9'))
    return fail(kLangErrDeclSyntax, {});
  while (p < text.size() && text[p] == ' ')
    ++p;
  std::vector<ParamDecl> params;
  if (p < text.size() && text[p] == '(') {
    // The list runs from "(" to the first ")" after it.
    const size_t close = text.find(')', p);
    if (close == std::string::npos) return fail(kLangErrExpected, u")");
    const std::string list = text.substr(p + 1, close - p - 1);
    // A list of blanks only, as in "P( )", leaves `params` empty, so the procedure takes no
    // parameters.
    if (list.find_first_not_of(" \t") != std::string::npos) {
      try {
        TEasyParser parser;
        parser.SetSource(list);
        if (parser.StartScan()) params = parser.ParseDeclarations();
        // A token left over after the declarations makes the whole header a syntax error.
        if (parser.TokenKind() != etkEnd) return fail(kLangErrDeclSyntax, {});
      } catch (const EParser& e) {
        // Parser errors keep their own number and argument.
        return fail(e.Number(), AnsiToWide(e.Argument()));
      }
    }
    p = close + 1;
  }
  while (p < text.size() && text[p] == ' ')
    ++p;
  if (p < text.size() && text[p] == ':') {
    ++p;
    while (p < text.size() && text[p] == ' ')
      ++p;
    const size_t typeStart = p;
    while (p < text.size() && NameChar(text[p]))
      ++p;
    const std::string typeName = text.substr(typeStart, p - typeStart);
    const int type = TypeOfName(typeName);
    // 0 means the name is neither an easy type nor a class. A known type that cannot be a scalar
    // parameter gets a different error on the next line.
    if (type == 0) return fail(kLangErrUnknownIdentifier, AnsiToWide(typeName));
    if (!ParameterType(type, false)) return fail(kLangErrUnknownType, AnsiToWide(typeName));
    procedure.ResultType = int16_t(type);
  }
  while (p < text.size() && text[p] == ' ')
    ++p;
  // Only spaces may follow the result type; for example "F(x): Integer;" fails on the ";".
  if (p != text.size()) return fail(kLangErrDeclSyntax, {});
  for (const ParamDecl& d : params) {
    const bool array = d.DimensionCount > 0;
    if (!ParameterType(d.Type, array))
      return fail(kLangErrUnknownType, AnsiToWide(EasyTypeName(d.Type)));
    TZrvLocalVarDef local;
    local.Name = d.Name;
    local.Type = d.Type;
    local.Kind = array ? TZrvLocalVarDef::lkArray : TZrvLocalVarDef::lkScalar;
    local.Flags = d.ByReference ? TZrvLocalVarDef::lfByReference : 0;
    // Each dimension stores its upper bound: a size of 10 gives 9, and a negative size gives -1.
    // At most kMaxDimensions are kept.
    for (int i = 0; i < d.DimensionCount && i < ParamDecl::kMaxDimensions; ++i)
      local.Bounds.push_back(d.Dimensions[size_t(i)] < 0 ? -1 : d.Dimensions[size_t(i)] - 1);
    procedure.Locals.push_back(std::move(local));
  }
  // The parameters are the first ParamCount locals, in declaration order.
  procedure.ParamCount = int16_t(procedure.Locals.size());
  procedure.Module = int16_t(FModuleId);
  // Registered before the body compiles, so that the body may call it.
  const int number = FVariables.AddProcedure(procedure);
  // CreateLocals places the parameters in this fresh frame of the procedure's module; both are
  // undone in reverse order below.
  const int savedModule = FVariables.EnterModule(FModuleId);
  const int savedBase = FVariables.BeginFrame();
  std::string code;
  int rc = 0;
  try {
    FVariables.CreateLocals(procedure);
    size_t position = 0;
    // The body compiles against a copy, so the coder's FAllowed is left unchanged.
    TZrvTableSet used = FAllowed;
    rc = CompileCalculation(0, FDefaultTable, position, body, used, code);
    // A body the machine cannot walk (an operand missing at the end,
    // operands that never combine) is refused here, not at every call.
    if (rc == 0) ProbeType(code);
  } catch (const EZrvEngine& e) {
    // Engine errors become a negative rc, the same way CompileCalculation reports failure.
    rc = -e.Code();
    ReportCompileError(e.Code(), e.Description(), 0, body);
  }
  // The frame and module are restored on both paths before rc is checked.
  FVariables.FreeFrame();
  FVariables.EndFrame(savedBase);
  FVariables.EnterModule(savedModule);
  if (rc < 0) {
    // The procedure registered before the body compiled is withdrawn, so a failed declaration
    // leaves no callable entry.
    FVariables.RemoveLastProcedure();
    // rc holds the negated code, so `error` becomes positive.
    error = -rc;
    return 0;
  }
  // The body is attached only after it compiled and passed ProbeType.
  FVariables.MutableProcedure(number)->Body = std::move(code);
  return number;
}

} // namespace zarvo
