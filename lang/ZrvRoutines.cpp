// Helpers shared by the routine families, and the session services.
#include "lang/ZrvRoutines.h"

#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "lang/ZrvResWords.h"
#include "lang/ZrvRoutineHost.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace zarvo {

// Looks the name up in the reserved-word table and copies its group and code. Aliases thus resolve
// to the same identity as their primary name.
void RoutineIdentity(std::string_view name, int& group, int& code) {
  const TZrvResWord* word = TZrvResWords::Find(name);
  // Rejects names that are unknown or whose group lies outside the routine families. Operator
  // words and aggregates therefore fail here.
  CheckPrecondition(word && word->Group >= rgDate && word->Group <= rgPrint,
                    "RoutineIdentity: not a routine name");
  group = word->Group;
  code = word->Code;
}

namespace routine {

namespace {

// Always throws, carrying text such as the value's type name, " -> " and the demanded type, so
// callers can use it as the last branch of a switch that must return.
[[noreturn]] void Mismatch(const TZrvVariant& value, const char* demanded) {
  throw EZrvEngine(kZrvErrTypeMismatch, ValueTypeName(value) + u" -> " + Ascii(demanded));
}

} // namespace

// Strips the folder and a ".dat" extension matched without regard to case; for example
// "/db/orders.DAT" becomes "orders". The length test above four keeps a bare ".dat" unchanged.
std::string BareTableName(const TZrvRelation& relation) {
  std::string name = relation.GetTableName();
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4 && SameText(std::string_view(name).substr(name.size() - 4), ".dat"))
    name.resize(name.size() - 4);
  return name;
}

// Widens each byte to one UTF-16 unit, so the result matches the input only for ASCII text.
std::u16string Ascii(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

// Booleans give 0 or 1, and dates give their day number. Floats are rounded by nearbyint, which
// under the default rounding mode rounds halves to even (2.5 gives 2, 3.5 gives 4).
int64_t Integer(const TZrvVariant& value) {
  switch (value.Kind()) {
  case vkInteger:
  case vkBoolean:
    return value.Kind() == vkInteger ? value.IntegerValue() : value.BooleanValue();
  case vkFloat: {
    const double d = std::nearbyint(value.FloatValue());
    // Keeps the value inside the int64 range before the cast. A NaN fails both comparisons and is
    // rejected as well.
    if (!(d >= -9.2e18 && d <= 9.2e18)) throw EZrvEngine(kZrvErrOutOfRange, std::u16string());
    return int64_t(d);
  }
  case vkDate:
    return value.DateValue();
  default:
    Mismatch(value, "Integer");
  }
}

// Unlike Integer, this also accepts a timestamp, converted to a real point in time. Text is never
// converted and ends in a type mismatch.
double Real(const TZrvVariant& value) {
  switch (value.Kind()) {
  case vkInteger:
    return double(value.IntegerValue());
  case vkBoolean:
    return value.BooleanValue() ? 1 : 0;
  case vkFloat:
    return value.FloatValue();
  case vkDate:
    return double(value.DateValue());
  case vkTimeStamp:
    return TimeStampToReal(value.TimeStampValue());
  default:
    Mismatch(value, "Real");
  }
}

// Returns a reference into the variant, so it is valid only while that argument is unchanged.
const std::u16string& Text(const TZrvVariant& value) {
  if (value.Kind() != vkText) Mismatch(value, "String");
  return value.TextValue();
}

// A NULL name gives the empty string, which ResolvePath also maps to the empty string.
std::string FileName(const TZrvVariant& value) {
  if (value.IsNull()) return {};
  return WideToUtf8(Text(value));
}

bool AnyNull(const TZrvVariant* args, int count) {
  for (int i = 0; i < count; ++i)
    if (args[i].IsNull()) return true;
  return false;
}

// Records the argument text on the solver and passes the number through, so a routine can finish
// with return Error(...).
int Error(TZrvCoreSolver& solver, int number, std::u16string argument) {
  solver.SetErrorArgument(std::move(argument));
  return number;
}

} // namespace routine

// --- session services ----------------------------------------------------------------------

TZrvRoutineHost::TZrvRoutineHost() {
  // Flushes after every write so output appears at once, in order with other writers to stdout.
  Output = [](std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  };
  // Line mode strips a trailing carriage return so CRLF input reads like LF input. Count mode
  // reads raw bytes, line breaks included, and reports success for a request of zero bytes.
  Input = [](std::string& bytes, size_t count, bool line) {
    bytes.clear();
    if (line) {
      // getline fails only when it extracted nothing, so this returns false at end of input; a
      // last line without a line break is still returned.
      if (!std::getline(std::cin, bytes)) return !bytes.empty();
      if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
      return true;
    }
    for (size_t i = 0; i < count; ++i) {
      const int c = std::cin.get();
      if (c == EOF) break;
      bytes += char(c);
    }
    return !bytes.empty() || count == 0;
  };
}

// The session directory wins when set; otherwise the process's working directory is used, and "/"
// if getcwd fails, for example on a path longer than the buffer.
std::string TZrvRoutineHost::CurrentDirectory() const {
  if (!FDirectory.empty()) return FDirectory;
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer)) return buffer;
  return "/";
}

namespace {

// Folds only ASCII a..z to upper case, so bytes of non-ASCII UTF-8 characters must match exactly.
bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return false;
  }
  return true;
}

} // namespace

// Both texts get backslashes turned into slashes, so "C:\data" and "C:/data" name the same entry.
// For example, Substitute("C:\data", "/srv/data") stores "C:/data" -> "/srv/data" and returns the
// new count.
int TZrvRoutineHost::Substitute(std::string from, std::string to) {
  if (from.empty() || from.size() > kMaxSubstitutionLength || to.size() > kMaxSubstitutionLength)
    return -1;
  for (std::string* text : {&from, &to})
    for (char& c : *text)
      if (c == '\\') c = '/';
  auto same = [&](const auto& entry) {
    // Equal length plus a folded prefix match means folded equality, so a second call with the
    // same `from` replaces the earlier entry instead of adding another.
    return entry.first.size() == from.size() && StartsWithFolded(entry.first, from);
  };
  std::erase_if(FSubstitutions, same);
  if (!to.empty()) {
    // The cap is checked after the old entry is removed, so replacing an entry still succeeds when
    // the list is full.
    if (FSubstitutions.size() >= kMaxSubstitutions) return -1;
    FSubstitutions.emplace_back(std::move(from), std::move(to));
  }
  return int(FSubstitutions.size());
}

// Continuing the example above, "c:\data\x.dat" becomes "c:/data/x.dat", matches "C:/data" and
// turns into "/srv/data/x.dat". Substitution happens before the absolute-path test, so a
// substituted prefix can make a relative name absolute.
std::string TZrvRoutineHost::ResolvePath(std::string_view name) const {
  if (name.empty()) return {};
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  // Entries are tried in insertion order and only the first match applies, so of two overlapping
  // prefixes the one added first wins.
  for (const auto& [from, to] : FSubstitutions)
    if (StartsWithFolded(path, from)) {
      path = to + path.substr(from.size());
      break;
    }
  if (path.empty()) return {};
  if (path[0] == '/') return path;
  std::string base = CurrentDirectory();
  // A current directory of "/" already ends with a slash, so none is doubled.
  if (base.empty() || base.back() != '/') base += '/';
  return base + path;
}

} // namespace zarvo
