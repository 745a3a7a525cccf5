/*
 * Joins the family tables of reserved words into one table sorted by a case-insensitive
 * Windows-1252 name comparison, built once on first use. Lookups by name use a binary search over
 * it; lookups by (group, code) scan it linearly, and positions are 1-based into the same sorted
 * order.
 */
#include "lang/ZrvResWords.h"

#include "lang/EasyParser.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <algorithm>
#include <vector>

namespace zarvo {

namespace {

// Compares byte by byte after UpperAnsiChar, as unsigned bytes, so letters above 127 sort after
// ASCII. When one name is a prefix of the other, the shorter sorts first: "Date" before "DateAdd".
int CompareNames(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = uint8_t(UpperAnsiChar(a[i])), y = uint8_t(UpperAnsiChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

const std::vector<TZrvResWord>& Joined() {
  // The function-local static is initialised once, on the first call; stable_sort keeps family
  // order among entries with equal names.
  static const std::vector<TZrvResWord> table = [] {
    std::vector<TZrvResWord> all;
    for (auto family : {ResWordsDate(), ResWordsString(), ResWordsNumber(), ResWordsTable(),
                        ResWordsTextFile(), ResWordsSearch(), ResWordsMisc(), ResWordsPrint(),
                        ResWordsAggregate(), ResWordsOperator()})
      all.insert(all.end(), family.begin(), family.end());
    std::stable_sort(all.begin(), all.end(), [](const TZrvResWord& a, const TZrvResWord& b) {
      return CompareNames(a.Name, b.Name) < 0;
    });
    return all;
  }();
  return table;
}

} // namespace

std::span<const TZrvResWord> TZrvResWords::Table() {
  return Joined();
}

const TZrvResWord* TZrvResWords::Find(std::string_view name) {
  const auto& table = Joined();
  size_t low = 0, high = table.size();
  // The binary search holds only because it uses the same comparison as the sort; with several
  // entries of one name it returns whichever it meets first.
  while (low < high) {
    size_t mid = (low + high) / 2;
    int c = CompareNames(table[mid].Name, name);
    if (c == 0) return &table[mid];
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return nullptr;
}

const TZrvResWord* TZrvResWords::Find(std::u16string_view name) {
  std::string ansi;
  // Names longer than 15 characters, or not representable in Windows-1252, are not looked up.
  if (name.size() > 15 || !WideToAnsi(name, ansi)) return nullptr;
  return Find(std::string_view(ansi));
}

int TZrvResWords::Index(int group, int code) {
  const auto& table = Joined();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].Group == group && table[i].Code == code) return int(i) + 1;
  return -1;
}

const TZrvResWord& TZrvResWords::At(int position) {
  CheckPrecondition(position >= 1 && size_t(position) <= Joined().size(),
                    "TZrvResWords: position out of range");
  return Joined()[size_t(position) - 1];
}

std::string TZrvResWords::PrimaryName(int group, int code) {
  for (const TZrvResWord& w : Joined())
    if (w.Group == group && w.Code == code && w.Language == 2) return w.Name;
  return {};
}

int TZrvResWords::ParamCount(int position) {
  const TZrvResWord& w = At(position);
  if (w.MinArgs != 0) return w.MinArgs;
  std::string_view p = w.Params;
  if (p.empty()) return 0;
  // Example: Params "a, b; c" gives 1 + 1 + 1 = 3.
  return int(std::count(p.begin(), p.end(), ',') + std::count(p.begin(), p.end(), ';')) + 1;
}

std::string TZrvResWords::SignatureText(int position) {
  const TZrvResWord& w = At(position);
  std::string text;
  // Example: Params "x: Integer" and ResultType "String" give "(x: Integer): String".
  if (*w.Params) text += std::string("(") + w.Params + ")";
  if (*w.ResultType) text += std::string(": ") + w.ResultType;
  if (text.empty())
    text = "*Weder Parameter noch R\xFC"
           "ckgabewert*";
  return text;
}

int TZrvResWords::Kind(int position) {
  return At(position).Kind;
}

bool IsSpecialForm(int group, int code) {
  // Every aggregate is a special form; in group 0 only the codes listed below are.
  if (group == rgAggregate) return true;
  if (group != rgOperator) return false;
  switch (code) {
  case 210:
  case 213:
  case 215:
  case 216:
  case 217:
  case 218:
  case 219:
  case 220:
  case 221:
  case 222:
    return true;
  default:
    return false;
  }
}

} // namespace zarvo
