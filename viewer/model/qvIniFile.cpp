/*
 * Keeps an ini document as a vector of sections, each holding its entries in insertion order, plus
 * maps from the ASCII-lowercased name to the position in the vector, so lookup ignores case while
 * the first spelling is kept. Parse and WriteString add only through AddSection and AddEntry,
 * which keep each vector and its map in step; EraseSection rebuilds the section map because
 * positions shift. The IsValid checks admit only names and values that Parse reads back unchanged
 * from Text. LoadFromFile and SaveToFile wrap Parse and Text with the small-file helpers.
 */
#include "viewer/model/qvIniFile.h"

#include "util/qvCodePage.h"
#include "viewer/model/qvSmallFile.h"

#include <charconv>

namespace zarvo {

namespace {

constexpr std::string_view kBlanks = " \t";

// Only spaces and tabs are trimmed; an all-blank text gives an empty view.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// ASCII letters only; bytes of multi-byte UTF-8 characters are left alone, so non-ASCII names
// compare case-sensitively.
std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return folded;
}

// Tab is allowed because it is trimmed as a blank.
bool HasControlByte(std::string_view text) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return true;
  }
  return false;
}

} // namespace

// Keys are credited to `current`, which stays null until the first good header.
void TqvIniFile::Parse(std::string_view text) {
  Clear();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  TSection* current = nullptr;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is consumed whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Readability is judged on the untrimmed line, before comments and blank lines are skipped, so
    // an unreadable comment is simply ignored.
    const bool readable =
        line.size() <= kMaxLineLength && !HasControlByte(line) && IsWellFormedUtf8(line);
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any header that cannot be read ends the section before it.
      current = nullptr;
      if (!readable) continue;
      // Text after the first ']' is ignored: "[A] x" opens section "A".
      const size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      const std::string_view name = Trim(line.substr(1, close - 1));
      if (name.empty()) continue;
      // A repeated header reopens the earlier section, so its keys merge.
      current = FindSection(name);
      if (current == nullptr) current = &AddSection(name);
      continue;
    }
    if (!readable || current == nullptr) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) continue;
    if (current->Index.count(Fold(key)) != 0) continue; // the first value counts
    AddEntry(*current, key, Trim(line.substr(equals + 1)));
  }
}

// A blank line goes before every section but the first; an empty section still gets its header.
std::string TqvIniFile::Text() const {
  std::string text;
  for (const TSection& section : FSections) {
    if (!text.empty()) text += '\n';
    text += '[';
    text += section.Name;
    text += "]\n";
    for (const auto& [key, value] : section.Entries) {
      text += key;
      text += '=';
      text += value;
      text += '\n';
    }
  }
  return text;
}

bool TqvIniFile::LoadFromFile(const std::string& path) {
  // Cleared first so a failed read leaves the content empty.
  Clear();
  std::string content;
  if (!ReadSmallFile(path, kMaxFileSize, content)) return false;
  Parse(content);
  return true;
}

bool TqvIniFile::SaveToFile(const std::string& path) const {
  return ReplaceSmallFile(path, Text());
}

bool TqvIniFile::Find(std::string_view section, std::string_view key, std::string& value) const {
  const TSection* found = FindSection(section);
  if (found == nullptr) return false;
  const auto entry = found->Index.find(Fold(key));
  if (entry == found->Index.end()) return false;
  value = found->Entries[entry->second].second;
  return true;
}

std::string TqvIniFile::ReadString(std::string_view section, std::string_view key,
                                   std::string_view fallback) const {
  std::string value;
  if (!Find(section, key, value)) return std::string(fallback);
  return value;
}

int64_t TqvIniFile::ReadInteger(std::string_view section, std::string_view key,
                                int64_t fallback) const {
  std::string value;
  if (!Find(section, key, value)) return fallback;
  std::string_view digits = value;
  // std::from_chars accepts a leading '-' but not '+', so a '+' is removed here. Trailing text
  // ("12a") or an out-of-range number gives the fallback.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return fallback;
  return number;
}

bool TqvIniFile::WriteString(std::string_view section, std::string_view key,
                             std::string_view value) {
  // The length test keeps the written "key=value" line within the reader's kMaxLineLength: a
  // 10-byte key with an 8182-byte value makes 8193 and is refused.
  if (!IsValidSectionName(section) || !IsValidKey(key) || !IsValidValue(value) ||
      key.size() + 1 + value.size() > kMaxLineLength)
    return false;
  TSection* target = FindSection(section);
  if (target == nullptr) target = &AddSection(section);
  const auto entry = target->Index.find(Fold(key));
  if (entry == target->Index.end())
    AddEntry(*target, key, value);
  else
    target->Entries[entry->second].second = std::string(value);
  return true;
}

bool TqvIniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  // 24 bytes hold the longest int64, INT64_MIN at 20 characters.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return WriteString(section, key, std::string_view(digits, size_t(result.ptr - digits)));
}

bool TqvIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

std::vector<std::string> TqvIniFile::Sections() const {
  std::vector<std::string> names;
  for (const TSection& section : FSections)
    names.push_back(section.Name);
  return names;
}

std::vector<std::string> TqvIniFile::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  if (const TSection* found = FindSection(section))
    for (const auto& entry : found->Entries)
      keys.push_back(entry.first);
  return keys;
}

void TqvIniFile::EraseSection(std::string_view section) {
  const auto found = FSectionIndex.find(Fold(section));
  if (found == FSectionIndex.end()) return;
  // The sections after the erased one move down one place, so the whole name index is rebuilt.
  FSections.erase(FSections.begin() + ptrdiff_t(found->second));
  FSectionIndex.clear();
  for (size_t i = 0; i < FSections.size(); ++i)
    FSectionIndex[Fold(FSections[i].Name)] = i;
}

void TqvIniFile::Clear() {
  FSections.clear();
  FSectionIndex.clear();
}

bool TqvIniFile::IsValidSectionName(std::string_view name) {
  // The limit leaves room for the two brackets within kMaxLineLength.
  return !name.empty() && name.size() <= kMaxLineLength - 2 && Trim(name) == name &&
         name.find(']') == std::string_view::npos && !HasControlByte(name) &&
         IsWellFormedUtf8(name);
}

bool TqvIniFile::IsValidKey(std::string_view key) {
  // A leading '[', ';' or '#' would make the reader take the line for a header or a comment.
  return !key.empty() && key.size() < kMaxLineLength && Trim(key) == key && key[0] != '[' &&
         key[0] != ';' && key[0] != '#' && key.find('=') == std::string_view::npos &&
         !HasControlByte(key) && IsWellFormedUtf8(key);
}

bool TqvIniFile::IsValidValue(std::string_view value) {
  // Blanks around the value would be dropped on reading.
  return value.size() < kMaxLineLength && Trim(value) == value && !HasControlByte(value) &&
         IsWellFormedUtf8(value);
}

TqvIniFile::TSection* TqvIniFile::FindSection(std::string_view name) {
  const auto found = FSectionIndex.find(Fold(name));
  return found == FSectionIndex.end() ? nullptr : &FSections[found->second];
}

const TqvIniFile::TSection* TqvIniFile::FindSection(std::string_view name) const {
  const auto found = FSectionIndex.find(Fold(name));
  return found == FSectionIndex.end() ? nullptr : &FSections[found->second];
}

TqvIniFile::TSection& TqvIniFile::AddSection(std::string_view name) {
  // The index is the current size, which is the new section's position once it is pushed; callers
  // look the name up first, since a repeat would repoint the index.
  FSectionIndex[Fold(name)] = FSections.size();
  FSections.push_back(TSection{std::string(name), {}, {}});
  return FSections.back();
}

void TqvIniFile::AddEntry(TSection& section, std::string_view key, std::string_view value) {
  // As in AddSection, the stored position is the size before appending; callers check the folded
  // key first.
  section.Index[Fold(key)] = section.Entries.size();
  section.Entries.emplace_back(std::string(key), std::string(value));
}

} // namespace zarvo
