// Reserved words of the family "operators, keywords and special forms" (group 0).
#include "lang/ZrvResWords.h"

namespace zarvo {

namespace {
// Name, code, group, language (2 primary, 1 second name), kind, parameters,
// MinArgs, result type.
constexpr TZrvResWord kWords[] = {
    {"and", 44, 0, 2, 2, "", 0, ""},
    {"und", 44, 0, 1, 2, "", 0, ""},
    {"HL", 73, 0, 2, 0, "", 0, ""},
    {"VL", 74, 0, 2, 2, "", 0, ""},
    {"EVL", 75, 0, 2, 0, "", 0, ""},
    {"VX", 76, 0, 2, 2, "", 0, ""},
    {"C_Form", 88, 0, 2, 0, "", 0, ""},
    {"L_Form", 89, 0, 2, 0, "", 0, ""},
    {"R_Form", 90, 0, 2, 2, "", 0, ""},
    {"or", 92, 0, 2, 0, "", 0, ""},
    {"Oder", 92, 0, 1, 0, "", 0, ""},
    {"not", 126, 0, 2, 0, "", 0, ""},
    {"Nicht", 126, 0, 1, 0, "", 0, ""},
    {"From", 127, 0, 2, 2, "", 0, ""},
    {"von", 127, 0, 1, 2, "", 0, ""},
    {"Less", 128, 0, 2, 0, "", 0, ""},
    {"Kleiner", 128, 0, 1, 0, "", 0, ""},
    {"upto", 129, 0, 2, 2, "", 0, ""},
    {"bis", 129, 0, 1, 2, "", 0, ""},
    {"Equal", 130, 0, 2, 0, "", 0, ""},
    {"ist", 130, 0, 1, 0, "", 0, ""},
    {"Not_Equal", 131, 0, 2, 2, "", 0, ""},
    {"ungleich", 131, 0, 1, 2, "", 0, ""},
    {"Ab", 132, 0, 2, 2, "", 0, ""},
    {"Greater", 133, 0, 2, 2, "", 0, ""},
    {"Gr\xF6"
     "\xDF"
     "er",
     133, 0, 1, 2, "", 0, ""},
    {"Has", 134, 0, 2, 2, "", 0, ""},
    {"Enth\xE4"
     "lt",
     134, 0, 1, 2, "", 0, ""},
    {"Hat", 134, 0, 1, 2, "", 0, ""},
    {"Like", 135, 0, 2, 2, "", 0, ""},
    {"wie", 135, 0, 1, 2, "", 0, ""},
    {"similar", 136, 0, 2, 2, "", 0, ""},
    {"\xC4"
     "hnlich",
     136, 0, 1, 2, "", 0, ""},
    {"in", 138, 0, 2, 0, "", 0, ""},
    {"Mod", 153, 0, 2, 0, "", 0, ""},
    {"Div", 154, 0, 2, 2, "", 0, "Integer"},
    {"Print", 210, 0, 2, 2, "Output format", 0, "Integer"},
    {"Alles", 211, 0, 2, 0, "", 0, ""},
    {"Choice", 213, 0, 2, 2, "Select: Integer; ...", 0, "Variant"},
    {"XWert", 213, 0, 1, 2, "Select: Integer; ...", 0, "Variant"},
    {"NLoop", 215, 0, 2, 2, "Variable, UpperBound: Integer; Expression1, Expression2, ...", 0,
     "Integer"},
    {"Sel", 216, 0, 2, 2, "", 0, ""},
    {"Link", 217, 0, 2, 2, "Cond: Search-Condition", 0, "Integer"},
    {"LoopRecs", 217, 0, 1, 2, "Cond: Search-Condition", 0, "Integer"},
    {"Exists", 218, 0, 2, 2, "", 0, ""},
    {"Sub", 218, 0, 1, 2, "", 0, ""},
    {"EsGibt", 218, 0, 1, 2, "", 0, ""},
    {"CountRecs", 219, 0, 2, 2, "E: Search-Condition", 0, "Integer"},
    {"LinkCount", 219, 0, 1, 2, "E: Search-Condition", 0, "Integer"},
    {"ExecMacro", 220, 0, 2, 2, "Module, Expression", 0, "Variant"},
    {"Fields", 221, 0, 2, 0, "", 0, ""},
    {"LinkSum", 222, 0, 2, 2, "Column: TableField", 0, "Real"},
    {"SumRecs", 222, 0, 1, 2, "Column: TableField", 0, "Real"},
    {"Default", 223, 0, 2, 0, "", 0, ""},
};
} // namespace

// Hands out the operators, keywords and special forms, all in group 0. Name-to-code lookup is
// many-to-one: code 134 has two second-language rows after Has, and code 218 has two after Exists.
// A reverse lookup from code to primary name must therefore pick the row with language 2. The
// non-ASCII names are byte escapes split into adjacent literals. This is needed because a hex
// escape absorbs every following hex digit, so a letter such as 'e' written right after it would
// be swallowed into the escape.
std::span<const TZrvResWord> ResWordsOperator() {
  // The span refers to the static array, so it stays valid and never needs freeing.
  return kWords;
}

} // namespace zarvo
