// Reserved words of the family "strings, conversion and system" (group 201).
#include "lang/ZrvResWords.h"

namespace zarvo {

namespace {
// Name, code, group, language (2 primary, 1 second name), kind, parameters,
// MinArgs, result type.
constexpr TZrvResWord kWords[] = {
    {"Soundex", 1, 201, 2, 1, "Str: string", 0, "string"},
    {"Gro\xDF"
     "",
     3, 201, 1, 1, "S: string", 0, "string"},
    {"Upper", 3, 201, 2, 1, "S: string", 0, "string"},
    {"DelFile", 4, 201, 2, 1, "FileName: string", 0, "Integer"},
    {"Length", 5, 201, 2, 1, "Str: String", 0, "Integer"},
    {"L\xE4"
     "nge",
     5, 201, 1, 1, "Str: String", 0, "Integer"},
    {"Swap", 6, 201, 2, 1, "S: String", 0, "String"},
    {"Asc", 9, 201, 2, 1, "Character: string", 0, "Integer"},
    {"GetEnv", 11, 201, 2, 1, "VariableName: string", 0, "string"},
    {"IsFile", 15, 201, 2, 1, "FileName: string", 0, "Integer"},
    {"MakeDir", 17, 201, 2, 1, "Directory: String", 0, "Integer"},
    {"ChDir", 18, 201, 2, 1, "Directory: string", 0, "Integer"},
    {"RemDir", 19, 201, 2, 1, "Directory: String", 0, "Integer"},
    {"SetPara", 21, 201, 2, 3, "ControlCommands: String", 0, ""},
    {"Val", 22, 201, 2, 1, "S: String", 0, "Real"},
    {"ValStr", 23, 201, 2, 1, "S: String", 0, "String"},
    {"Compile", 24, 201, 2, 1, "ModuleFile: string", 0, "Integer"},
    {"GetPara", 25, 201, 2, 1, "Cmd: string", 0, "Integer"},
    {"OemToAnsi", 26, 201, 2, 1, "Text: String", 0, "String"},
    {"AnsiToOem", 27, 201, 2, 1, "AnsiStr: string", 0, "string"},
    {"TestKeys", 30, 201, 2, 3, "", 0, ""},
    {"InitFont", 35, 201, 2, 3, "Definition: string", 0, ""},
    {"TestLn", 37, 201, 2, 1, "S: String", 0, "String"},
    {"GetSize", 38, 201, 2, 1, "FileName: String", 0, "Integer"},
    {"CgiGetParam", 40, 201, 2, 0, "", 0, ""},
    {"CgiWrite", 41, 201, 2, 0, "", 0, ""},
    {"CgiWriteLn", 42, 201, 2, 0, "", 0, ""},
    {"CgiWriteHtm", 44, 201, 2, 0, "", 0, ""},
    {"Lower", 46, 201, 2, 1, "Str: string", 0, "string"},
    {"Klein", 46, 201, 1, 1, "Str: string", 0, "string"},
    {"RealVal", 47, 201, 2, 1, "S: String", 0, "Real"},
};
} // namespace

// Hands out the string, conversion and system reserved words. Row order follows neither code order
// nor primary-first: at code 3 the second name comes before Upper, so a search that stops at the
// first row with a given code finds the second name. Non-ASCII names use split byte escapes; the
// trailing empty literal after one escape only ends that piece and adds no characters. Lower and
// Klein share code 46, and Length and its second name share code 5.
std::span<const TZrvResWord> ResWordsString() {
  // The span over the static array stays valid for the program's life.
  return kWords;
}

} // namespace zarvo
