// Reserved words of the family "text files" (group 204).
#include "lang/ZrvResWords.h"

namespace zarvo {

namespace {
// Name, code, group, language (2 primary, 1 second name), kind, parameters,
// MinArgs, result type.
constexpr TZrvResWord kWords[] = {
    {"Reset", 1, 204, 2, 1, "FileName: String", 0, "Integer"},
    {"Rewrite", 2, 204, 2, 1, "FileName: String", 0, "Integer"},
    {"Write", 3, 204, 2, 1, "FileHdToken: Integer; S: String", 0, "String"},
    {"Writeln", 4, 204, 2, 1, "FileHdToken: Integer; S: String", 0, "String"},
    {"Read", 5, 204, 2, 1, "FileHandle, Count: Integer", 0, "String"},
    {"ReadLn", 6, 204, 2, 1, "FileHandle: Integer", 0, "String"},
    {"EoT", 7, 204, 2, 1, "FileHdToken: Integer", 0, "Integer"},
    {"Close", 8, 204, 2, 3, "FileHdToken: Integer", 0, ""},
    {"TAppend", 9, 204, 2, 1, "FileName: String", 0, "Integer"},
};
} // namespace

std::span<const TZrvResWord> ResWordsTextFile() {
  return kWords;
}

} // namespace zarvo
