// Reserved words of the family "aggregates" (group 227).
#include "lang/ZrvResWords.h"

namespace zarvo {

namespace {
// Name, code, group, language (2 primary, 1 second name), kind, parameters,
// MinArgs, result type.
constexpr TZrvResWord kWords[] = {
    {"First", 1, 227, 2, 2, "", 0, ""},
    {"Last", 2, 227, 2, 2, "", 0, ""},
    {"Pick", 3, 227, 2, 2, "", 0, ""},
    {"Sum", 4, 227, 2, 2, "", 0, ""},
    {"Max", 5, 227, 2, 2, "", 0, ""},
    {"Min", 6, 227, 2, 0, "", 0, ""},
    {"MaxN", 7, 227, 2, 2, "", 0, ""},
    {"MinN", 8, 227, 2, 0, "", 0, ""},
    {"Count", 9, 227, 2, 2, "E: Expression", 0, "Integer"},
    {"Avg", 10, 227, 2, 2, "", 0, ""},
    {"Mean", 10, 227, 1, 2, "", 0, ""},
    {"ZSum", 11, 227, 2, 2, "", 0, ""},
    {"ZCount", 12, 227, 2, 2, "", 0, ""},
};
} // namespace

std::span<const TZrvResWord> ResWordsAggregate() {
  return kWords;
}

} // namespace zarvo
