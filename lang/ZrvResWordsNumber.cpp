// Reserved words of the family "numbers" (group 202).
#include "lang/ZrvResWords.h"

namespace zarvo {

namespace {
// Name, code, group, language (2 primary, 1 second name), kind, parameters,
// MinArgs, result type.
constexpr TZrvResWord kWords[] = {
    {"Abs", 1, 202, 2, 1, "X: Real", 0, "Real"},
    {"Frac", 2, 202, 2, 1, "X: Real", 0, "Real"},
    {"Int", 3, 202, 2, 1, "Value: Real", 0, "Integer"},
    {"Random", 4, 202, 2, 1, "High: Integer", 0, "Integer"},
    {"Sin", 5, 202, 2, 1, "Value: Real", 0, "Real"},
    {"Cos", 6, 202, 2, 1, "X: Real", 0, "Real"},
    {"Log", 7, 202, 2, 1, "Value: Real", 0, "Real"},
    {"Exp", 8, 202, 2, 1, "X: Real", 0, "Real"},
    {"Sqrt", 9, 202, 2, 1, "Value: Real", 0, "Real"},
    {"Chr", 10, 202, 2, 1, "Code: Integer", 0, "string"},
    {"DigitStr", 11, 202, 2, 1, "Number: Real", 0, "string"},
    {"GetDir", 17, 202, 2, 1, "Drive: Integer", 0, "string"},
    {"DelMemo", 24, 202, 2, 3, "Active: Integer", 0, ""},
    {"ParamStr", 25, 202, 2, 1, "ParamNo: Integer", 0, "String"},
    {"Arctan", 27, 202, 2, 1, "X: Real", 0, "Real"},
    {"Ceil", 28, 202, 2, 0, "", 0, ""},
    {"Floor", 29, 202, 2, 0, "", 0, ""},
};
} // namespace

// Hands out the number reserved words. Codes here are not consecutive (11 is followed by 17, 24,
// 25 and 27), so a code must never be read as an index into this array. DelMemo is the only kind-3
// row and, like Ceil and Floor, has no result type.
std::span<const TZrvResWord> ResWordsNumber() {
  // The span refers to the static array and stays valid for the program's life.
  return kWords;
}

} // namespace zarvo
