// Routines of the family "string search and trimming" (group 206).
#include "lang/ZrvRoutines.h"

#include <string>

namespace zarvo {

namespace {

using namespace routine;

// The 1-based position of the first occurrence of the first argument in the second, 0 when absent:
// Pos("lo", "hello") gives 4. An empty first argument gives 0 although find would match it at 0.
int Pos(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& part = Text(a[0]);
  const size_t at = Text(a[1]).find(part);
  r.SetInteger(part.empty() || at == std::u16string::npos ? 0 : int64_t(at) + 1);
  return 0;
}

// Overlapping finds count: each search starts one character after the last
// find. An empty text is found nowhere.
int Scan(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& part = Text(a[0]);
  const std::u16string& text = Text(a[1]);
  int64_t count = 0;
  // Restarting at at + 1 lets finds overlap: "aa" in "aaaa" counts 3.
  if (!part.empty())
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1))
      ++count;
  r.SetInteger(count);
  return 0;
}

int SubPath(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& whole = Text(a[0]);
  const std::u16string& part = Text(a[1]);
  // Whenever part occurs in whole, part's length is cut from the front of whole: SubPath("/a/b",
  // "/a") gives "/b".
  r.SetText(!part.empty() && whole.find(part) != std::u16string::npos ? whole.substr(part.size())
                                                                      : whole);
  return 0;
}

char16_t TrimChar(const TZrvVariant* a, int n) {
  // Only the first character of the optional second argument is trimmed; a missing or empty one
  // means a space.
  if (!Given(a, n, 1)) return u' ';
  const std::u16string& chars = Text(a[1]);
  return chars.empty() ? u' ' : chars[0];
}

int LTrim(TZrvCoreSolver&, TZrvVariant* a, int n, TZrvVariant& r) {
  // LTrim and RTrim are registered with flags 0, unlike the routines above, and map a NULL text to
  // NULL here.
  if (a[0].IsNull()) {
    r.SetNull();
    return 0;
  }
  const std::u16string& s = Text(a[0]);
  const size_t from = s.find_first_not_of(TrimChar(a, n));
  r.SetText(from == std::u16string::npos ? std::u16string() : s.substr(from));
  return 0;
}

int RTrim(TZrvCoreSolver&, TZrvVariant* a, int n, TZrvVariant& r) {
  if (a[0].IsNull()) {
    r.SetNull();
    return 0;
  }
  const std::u16string& s = Text(a[0]);
  const size_t last = s.find_last_not_of(TrimChar(a, n));
  r.SetText(last == std::u16string::npos ? std::u16string() : s.substr(0, last + 1));
  return 0;
}

constexpr TZrvRoutineDef kRoutines[] = {
    {"Pos", Pos, 2, 2, rfNullIn},
    {"Scan", Scan, 2, 2, rfNullIn},
    {"SubPath", SubPath, 2, 2, rfNullIn},
    {"LTrim", LTrim, 1, 2, 0},
    {"RTrim", RTrim, 1, 2, 0},
};

} // namespace

std::span<const TZrvRoutineDef> SearchRoutines() {
  return kRoutines;
}

} // namespace zarvo
