// Reserved words of the family "print attributes" (group 209).
#include "lang/ZrvResWords.h"

namespace zarvo {

namespace {
// Name, code, group, language (2 primary, 1 second name), kind, parameters,
// MinArgs, result type.
constexpr TZrvResWord kWords[] = {
    {"Bold", 1, 209, 2, 0, "", 0, ""},
    {"Italic", 2, 209, 2, 3, "Value: Integer", 0, ""},
};
} // namespace

std::span<const TZrvResWord> ResWordsPrint() {
  return kWords;
}

} // namespace zarvo
