// Routines of the family "print attributes" (group 209): they set the
// attributes of the session's print output (TZrvRoutineHost) and give 0.
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvRoutines.h"

namespace zarvo {

namespace {

using namespace routine;

// Bold [(Value)] and Italic (Value): a Value other than 0 switches the
// attribute on (Bold without a value too), 0 off.
int Bold(TZrvCoreSolver& solver, TZrvVariant* a, int n, TZrvVariant& r) {
  solver.Host().PrintBold = Given(a, n, 0) ? Integer(a[0]) != 0 : true;
  r.SetInteger(0);
  return 0;
}

int Italic(TZrvCoreSolver& solver, TZrvVariant* a, int n, TZrvVariant& r) {
  solver.Host().PrintItalic = Given(a, n, 0) && Integer(a[0]) != 0;
  r.SetInteger(0);
  return 0;
}

constexpr TZrvRoutineDef kRoutines[] = {
    {"Bold", Bold, 0, 1, rfFullOnly},
    {"Italic", Italic, 1, 1, rfFullOnly},
};

} // namespace

std::span<const TZrvRoutineDef> PrintRoutines() {
  return kRoutines;
}

} // namespace zarvo
