// Routines of the family "strings, conversion and system" (group 201).
//
// Case conversion: a..z and the Latin-1 letters (à..þ except ÷) change
// case; ß and ÿ have no capital and stay.
//
// Files and directories: names are UTF-8 on the disk, relative names are
// taken from the session's current directory (TZrvRoutineHost), and "\"
// counts as "/". These routines act outside the table: they run only in
// full evaluation and an expression stored in a table gets error 34.
#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "lang/ZrvLangErrors.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvRoutines.h"
#include "lang/ZrvTextFiles.h"
#include "util/qvCodePage.h"
#include "util/qvFloatText.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zarvo {

namespace {

using namespace routine;

// The same offset of 32 serves ASCII and Latin-1: 0xE9 becomes 0xC9, while 0xDF and 0xFF lie
// outside the ranges and stay.
char16_t UpperChar(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 32);
  return c;
}

// The inverse of UpperChar over 0xC0..0xDE, skipping 0xD7, so a round trip restores each letter
// that has a capital.
char16_t LowerChar(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return char16_t(c + 32);
  return c;
}

int Upper(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  std::u16string text = Text(a[0]);
  for (char16_t& c : text)
    c = UpperChar(c);
  r.SetText(std::move(text));
  return 0;
}

int Lower(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  std::u16string text = Text(a[0]);
  for (char16_t& c : text)
    c = LowerChar(c);
  r.SetText(std::move(text));
  return 0;
}

int Soundex(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  char16_t code[4];
  // The solver's static Soundex fills exactly four code units, and all four form the result.
  TZrvCoreSolver::Soundex(Text(a[0]), code);
  r.SetText(std::u16string(code, 4));
  return 0;
}

int Length(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(int64_t(Text(a[0]).size()));
  return 0;
}

int Swap(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& s = Text(a[0]);
  const size_t caret = s.find(u'^');
  // Swaps the parts around the first caret only: "a^b^c" gives "b^c^a"; text without a caret is
  // returned unchanged.
  r.SetText(caret == std::u16string::npos ? s : s.substr(caret + 1) + u'^' + s.substr(0, caret));
  return 0;
}

int Asc(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& s = Text(a[0]);
  // The first UTF-16 code unit, so a character outside the BMP gives its high surrogate; empty
  // text gives 0.
  r.SetInteger(s.empty() ? 0 : s[0]);
  return 0;
}

int TestLn(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& s = Text(a[0]);
  // Only spaces are stripped from both ends, not tabs; CRLF is appended only when something is
  // left, so an all-space line gives empty text.
  size_t from = 0, to = s.size();
  while (from < to && s[from] == u' ')
    ++from;
  while (to > from && s[to - 1] == u' ')
    --to;
  std::u16string out = s.substr(from, to - from);
  if (!out.empty()) out += u"\r\n";
  r.SetText(std::move(out));
  return 0;
}

int OemToAnsiText(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  std::u16string text = Text(a[0]);
  for (char16_t& c : text)
    if (c < 256) c = AnsiCharToWide(OemToAnsiChar(uint8_t(c)));
  r.SetText(std::move(text));
  return 0;
}

int AnsiToOemText(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  std::u16string text = Text(a[0]);
  for (char16_t& c : text) {
    uint8_t ansi = 0;
    // Characters with no ANSI byte keep their UTF-16 value.
    if (c < 256 && WideCharToAnsi(c, ansi)) c = char16_t(AnsiToOemChar(ansi));
  }
  r.SetText(std::move(text));
  return 0;
}

// --- evaluation of text ------------------------------------------------------------------------

int Val(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvVariant value;
  // The solver evaluates the text as an expression; r is set to 0 before the error check so the
  // result reads 0 whichever way the routine returns, and a NULL value also leaves 0.
  const int error = solver.EvaluateText(Text(a[0]), value);
  r.SetFloat(0);
  if (error) return Error(solver, error, solver.ErrorArgument());
  if (value.IsNull()) return 0;
  r.SetFloat(Real(value));
  return 0;
}

int ValStr(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvVariant value;
  const int error = solver.EvaluateText(Text(a[0]), value);
  // The result text is emptied before the error check; a value of any kind is then converted by
  // AsText.
  r.TextBuffer().clear();
  if (error) return Error(solver, error, solver.ErrorArgument());
  r.SetText(value.AsText());
  return 0;
}

// A numeric, date, time or timestamp literal as a Real (a point in time
// is its day number and the fraction of the day).
int RealVal(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& s = Text(a[0]);
  r.SetNull();
  std::string ansi;
  double number = 0;
  // Tried as a number first; text with a character outside ANSI, or one that parses to infinity,
  // falls through to the timestamp parser.
  if (WideToAnsi(s, ansi) && TryTextToFloat(ansi, number) && std::isfinite(number)) {
    r.SetFloat(number);
    return 0;
  }
  TZrvTimeStamp stamp{0, 0};
  if (!s.empty() && TryParseTimeStamp(s, stamp)) {
    r.SetFloat(TimeStampToReal(stamp));
    return 0;
  }
  // Outside full evaluation, unparsable text gives NULL. In full evaluation the error follows the
  // text's shape: a colon and a date separator give 158, a colon alone 140, a separator in text
  // longer than one character 137, anything else 46.
  if (solver.Mode() != kModeFull) return 0;
  const bool time = s.find(u':') != std::u16string::npos;
  const bool date = s.find_first_of(u"./-_") != std::u16string::npos && s.size() > 1;
  return Error(solver, time && date ? 158 : time ? 140 : date ? 137 : 46, s);
}

// --- host services ------------------------------------------------------------------------------

int Callback(TZrvCoreSolver& solver, TZrvRoutineHost::TCallback TZrvRoutineHost::*member,
             TZrvVariant* a, TZrvVariant& r) {
  // The pointer to member picks one of the host's callbacks; an empty one gives 0 instead of a
  // call.
  const auto& callback = solver.Host().*member;
  r.SetInteger(callback ? callback(Text(a[0])) : 0);
  return 0;
}

int SetPara(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Callback(s, &TZrvRoutineHost::SetPara, a, r);
}
int Compile(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Callback(s, &TZrvRoutineHost::Compile, a, r);
}
int GetPara(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Callback(s, &TZrvRoutineHost::GetPara, a, r);
}
int InitFont(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  return Callback(s, &TZrvRoutineHost::InitFont, a, r);
}

int GetEnv(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  // The name goes to getenv as UTF-8; an unset variable and an empty one both give empty text.
  const char* value = std::getenv(WideToUtf8(Text(a[0])).c_str());
  r.SetText(value ? Utf8ToWide(value) : std::u16string());
  return 0;
}

// No key is ever waiting: the machine does not poll a terminal.
int TestKeys(TZrvCoreSolver&, TZrvVariant*, int, TZrvVariant& r) {
  r.SetInteger(0);
  return 0;
}

int DelFile(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const std::string path = solver.Host().ResolvePath(FileName(a[0]));
  struct stat info {};
  int code = 0;
  // Failures go into the result, never out as a routine error: 26 for an empty path or something
  // other than a regular file, 34 when access is denied, 37 for any other stat failure, 130 when
  // unlink fails otherwise.
  if (path.empty())
    code = 26;
  else if (stat(path.c_str(), &info) != 0)
    code = errno == EACCES ? 34 : 37;
  else if (!S_ISREG(info.st_mode))
    code = 26;
  else if (unlink(path.c_str()) != 0)
    code = errno == EACCES || errno == EPERM ? 34 : 130;
  r.SetInteger(code);
  return 0;
}

int IsFile(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const std::string path = solver.Host().ResolvePath(FileName(a[0]));
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts; directories and missing names
  // give 0.
  r.SetInteger(!path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0);
  return 0;
}

int MakeDir(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const std::string path = solver.Host().ResolvePath(FileName(a[0]));
  int code = 0;
  // Result codes: 1 when the name already exists, 3 when permission is missing, 2 for an empty
  // path or any other failure. The mode is reduced by the process umask.
  if (path.empty() || mkdir(path.c_str(), 0777) != 0)
    code = path.empty() ? 2 : errno == EEXIST ? 1 : errno == EACCES || errno == EPERM ? 3 : 2;
  r.SetInteger(code);
  return 0;
}

// The directory changes for the session only.
int ChDir(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvRoutineHost& host = solver.Host();
  const std::string path = host.ResolvePath(FileName(a[0]));
  struct stat info {};
  int code = 0;
  if (path.empty() || stat(path.c_str(), &info) != 0)
    code = !path.empty() && errno == EACCES ? 2 : 1;
  else if (!S_ISDIR(info.st_mode))
    code = 1;
  else if (access(path.c_str(), X_OK) != 0)
    code = 2;
  if (code == 0) {
    char resolved[PATH_MAX];
    // realpath yields an absolute path with links, . and .. resolved, so the session directory
    // stays absolute; on failure the result is 3 and the directory is unchanged.
    if (realpath(path.c_str(), resolved))
      host.SetCurrentDirectory(resolved);
    else
      code = 3;
  }
  r.SetInteger(code);
  return 0;
}

int RemDir(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const std::string path = solver.Host().ResolvePath(FileName(a[0]));
  int code = 0;
  if (path.empty() || rmdir(path.c_str()) != 0)
    code = path.empty()                            ? 2
           : errno == ENOTEMPTY || errno == EEXIST ? 1
           : errno == ENOENT || errno == ENOTDIR   ? 2
           : errno == EACCES || errno == EPERM     ? 3
                                                   : 4;
  r.SetInteger(code);
  return 0;
}

int GetSize(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& name = Text(a[0]);
  // The name RAMTEXT, in any case, gives the in-memory text's length instead of a file's size.
  if (SameText(name, u"RAMTEXT")) {
    r.SetInteger(RamTextLength());
    return 0;
  }
  const std::string path = solver.Host().ResolvePath(FileName(a[0]));
  struct stat info {};
  // Only a regular file reports a size; anything else, a missing name included, gives -1.
  r.SetInteger(!path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                   ? int64_t(info.st_size)
                   : -1);
  return 0;
}

// --- CGI output ---------------------------------------------------------------------------------

int CgiGetParam(TZrvCoreSolver&, TZrvVariant*, int, TZrvVariant& r) {
  r.TextBuffer().clear(); // no request parameters reach this system
  return 0;
}

void Output(TZrvCoreSolver& solver, std::u16string_view text) {
  // Text is converted to UTF-8 for the host; without an Output callback it is dropped.
  if (const auto& out = solver.Host().Output) out(WideToUtf8(text));
}

int CgiWrite(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  // NULL is written as empty text, and the result is 0 either way.
  Output(s, a[0].IsNull() ? u"" : a[0].AsText());
  r.SetInteger(0);
  return 0;
}

int CgiWriteLn(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  Output(s, (a[0].IsNull() ? u"" : a[0].AsText()) + u"\r\n");
  r.SetInteger(0);
  return 0;
}

int CgiWriteHtm(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  Output(s, HtmlEscaped(a[0].IsNull() ? u"" : a[0].AsText()));
  r.SetInteger(0);
  return 0;
}

constexpr TZrvRoutineDef kRoutines[] = {
    {"Soundex", Soundex, 1, 1, rfNullIn},
    {"Upper", Upper, 1, 1, rfNullIn},
    {"DelFile", DelFile, 1, 1, rfOutside},
    {"Length", Length, 1, 1, rfNullIn},
    {"Swap", Swap, 1, 1, rfNullIn},
    {"Asc", Asc, 1, 1, rfNullIn},
    {"GetEnv", GetEnv, 1, 1, rfFullOnly | rfNullIn},
    {"IsFile", IsFile, 1, 1, rfFullOnly},
    {"MakeDir", MakeDir, 1, 1, rfOutside},
    {"ChDir", ChDir, 1, 1, rfOutside},
    {"RemDir", RemDir, 1, 1, rfOutside},
    {"SetPara", SetPara, 1, 1, rfOutside | rfNullIn},
    {"Val", Val, 1, 1, rfOutside | rfNullIn},
    {"ValStr", ValStr, 1, 1, rfOutside | rfNullIn},
    {"Compile", Compile, 1, 1, rfOutside | rfNullIn},
    {"GetPara", GetPara, 1, 1, rfOutside | rfNullIn},
    {"OemToAnsi", OemToAnsiText, 1, 1, rfNullIn},
    {"AnsiToOem", AnsiToOemText, 1, 1, rfNullIn},
    {"TestKeys", TestKeys, 0, 0, rfFullOnly},
    {"InitFont", InitFont, 1, 1, rfOutside | rfNullIn},
    {"TestLn", TestLn, 1, 1, rfNullIn},
    {"GetSize", GetSize, 1, 1, rfFullOnly | rfNullIn},
    {"CgiGetParam", CgiGetParam, 1, 1, 0},
    {"CgiWrite", CgiWrite, 1, 1, rfOutside},
    {"CgiWriteLn", CgiWriteLn, 1, 1, rfOutside},
    {"CgiWriteHtm", CgiWriteHtm, 1, 1, rfOutside},
    {"Lower", Lower, 1, 1, rfNullIn},
    {"RealVal", RealVal, 1, 1, rfNullIn},
};

} // namespace

std::span<const TZrvRoutineDef> StringRoutines() {
  return kRoutines;
}

} // namespace zarvo
