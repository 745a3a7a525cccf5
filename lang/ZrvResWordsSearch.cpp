// Reserved words of the family "string search and trimming" (group 206).
#include "lang/ZrvResWords.h"

namespace zarvo {

namespace {
// Name, code, group, language (2 primary, 1 second name), kind, parameters,
// MinArgs, result type.
constexpr TZrvResWord kWords[] = {
    {"Pos", 1, 206, 2, 1, "SubStr, Str: string", 0, "Integer"},
    {"Scan", 2, 206, 2, 1, "PartialString, Str: string", 0, "Integer"},
    {"SubPath", 10, 206, 2, 1, "WholeString, PartialString: String", 0, "String"},
    {"LTrim", 15, 206, 2, 1, "Str: string", 0, "string"},
    {"RTrim", 16, 206, 2, 1, "Str: string", 0, "string"},
};
} // namespace

std::span<const TZrvResWord> ResWordsSearch() {
  return kWords;
}

} // namespace zarvo
