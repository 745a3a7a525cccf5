// The ZarvoPL compiler over arbitrary text, against a small fixture of four
// tables (links, a relation, enumerations, a self-linked chain). The first
// byte chooses the settings and the entry (calculation, index definition,
// declaration, the sub-parser's condition); the rest is the source, two bytes per UTF-16 unit for
// odd selectors and one Windows-1252 byte per character otherwise.
//
// Every compiled result must disassemble, its text form must be produced
// without fault, and a failed compilation must point inside the source.
#include "engine/ZrvErrors.h"
#include "lang/ZrvCoderTables.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvVariables.h"
#include "util/qvCodePage.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace zarvo;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const TZrvFixedCoderTables& Fixture() {
  static const TZrvFixedCoderTables* tables = [] {
    auto* t = new TZrvFixedCoderTables;
    t->AddTable("Customers", 5,
                {"CustNo AutoInc", "Name String(30)", "City String(20)",
                 "State Enumeration(Open,Closed)", "Since Date", "Partner Link(Customers)"});
    t->AddTable("Orders", 5,
                {"OrderNo AutoInc", "Customer Link(Customers)", "Amount Float(2)", "Qty Integer",
                 "Placed DateTime", "Due Time", "Name String(20)", "Note Memo",
                 "Status Enumeration(New,Paid)"});
    t->AddTable("Items", 3,
                {"Product String(20)", "Order Link(Orders)", "Buyers Relation(Customers)"});
    t->AddTable("Chain", 5, {"Next Link(Chain)", "Value Integer"});
    return t;
  }();
  return *tables;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  std::u16string source;
  if (selector & 1) {
    for (size_t i = 1; i + 1 < size; i += 2)
      source += char16_t(data[i] | data[i + 1] << 8);
  } else {
    for (size_t i = 1; i < size; ++i)
      source += AnsiCharToWide(data[i]);
  }
  const TZrvFixedCoderTables& tables = Fixture();
  TZrvVariables variables;
  variables.DeclareScalar("x", false, 1);
  variables.DeclareArray("grid", false, 1, {3, 4});
  TZrvCoreCoder coder(1, tables, variables);
  coder.SetStrict(selector & 2);
  coder.SetEnumAsValue(!(selector & 4));
  coder.SetHostResolve([](std::u16string_view name) { return name == u"Host1" ? 1 : 0; });
  coder.SetModuleCallbacks([](std::u16string_view name) { return name == u"Report"; }, {});
  TZrvTableSet all;
  for (int t = 1; t <= 4; ++t)
    all.set(size_t(t));
  coder.SetAllowedTables(all);
  const int defaultTable = 1 + (selector >> 6);
  coder.SetDefaultTable(defaultTable);

  switch ((selector >> 3) & 7) {
  case 0: {
    std::vector<TZrvKeyPart> parts;
    if (coder.CompileIndexDef(defaultTable, source, parts) == 0) Check(!parts.empty());
    return 0;
  }
  case 1: {
    int error = 0;
    int ref = coder.DeclareVariable(source, error);
    Check((ref != 0) == (error == 0));
    return 0;
  }
  case 2: {
    coder.SetSubSource(source, 0);
    try {
      coder.ParseCondition();
    } catch (const EZrvEngine&) {
      return 0;
    }
    std::string text, error;
    Check(coder.SubPosition() <= source.size());
    Check(DisassembleCode(coder.TakeSubCode(), &tables, &variables, text, &error));
    return 0;
  }
  default:
    break;
  }
  std::string code;
  size_t position = 0;
  TZrvTableSet used = all;
  int rc = coder.CompileCalculation(0, defaultTable, position, source, used, code);
  if (rc < 0) {
    Check(coder.LastError().Number == -rc);
    Check(coder.LastError().Position <= source.size());
    return 0;
  }
  std::string text, error;
  Check(DisassembleCode(code, &tables, &variables, text, &error));
  std::u16string back = coder.CodeToText(code);
  // The text form compiles again; then to code that disassembles too.
  std::string again;
  position = 0;
  used = all;
  if (coder.CompileCalculation(0, defaultTable, position, back, used, again) == 0)
    Check(DisassembleCode(again, &tables, &variables, text, &error));
  return 0;
}
