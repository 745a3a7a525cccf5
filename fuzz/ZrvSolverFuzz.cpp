// The evaluation machine over hostile code. The first byte chooses the mode
// (full evaluation, condition test, type probing), strict mode and the
// input's form: ZarvoPL text compiled first (the code the machine usually
// gets), or the remaining bytes taken as code as they stand (code damaged or
// made by hand). Either way the machine must end with a value or an error
// number, never with a fault, a read outside the code or a hang.
//
// Built-in routines run as well, except those that act outside the
// expression (see context.Stored below). NLoop runs as often as its code says (stopped only by the
// session's break flag), so inputs that hold its byte or word are skipped.
#include "lang/ZrvCoderTables.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvSolver.h"
#include "lang/ZrvVariables.h"
#include "util/qvCodePage.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace zarvo;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool MentionsNLoop(std::u16string_view text) {
  for (size_t i = 0; i + 5 <= text.size(); ++i) {
    std::string word;
    for (size_t j = 0; j < 5; ++j)
      word += char(text[i + j] < 128 ? (text[i + j] | 0x20) : 0);
    if (word == "nloop") return true;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const uint8_t selector = data[0];
  static const int kModes[] = {kModeFull, kModeTest, kModeProbe, kModeFull};
  const int mode = kModes[selector & 3];
  static TZrvFixedCoderTables tables;
  TZrvVariables variables;
  variables.DeclareScalar("x", false, 1);
  variables.DeclareScalar("s", false, 3);
  variables.DeclareArray("grid", false, 1, {3, 4});
  std::string code;
  if (selector & 8) {
    code.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    if (code.find(char(zcNLoop)) != std::string::npos) return 0;
  } else {
    std::u16string source;
    for (size_t i = 1; i < size; ++i)
      source += AnsiCharToWide(data[i]);
    if (MentionsNLoop(source)) return 0;
    TZrvCoreCoder coder(1, tables, variables);
    size_t position = 0;
    TZrvTableSet used;
    if (coder.CompileCalculation(0, 0, position, source, used, code) < 0) return 0;
  }
  TZrvSolverContext context;
  context.Variables = &variables;
  context.ComparisonFlags = (selector >> 4) & 3;
  // As for an expression stored in a table: routines that act outside it
  // (files, directories, text files, host services) are refused with error
  // 34, so hostile code never touches the disk; all others run.
  context.Stored = true;
  TZrvCoreSolver solver;
  solver.SetContext(&context);
  solver.SetStrict(selector & 4);
  TZrvVariant value;
  size_t position = 0;
  const int error = solver.EvaluateCode(code, position, value, mode);
  Check(error >= -1);
  Check(position <= code.size());
  const int truth = solver.TestCondition(code, mode);
  Check(truth >= -32768 && truth <= kTruthUnknown);
  (void)value.AsText();
  return 0;
}
