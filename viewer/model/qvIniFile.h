// An ini file held in memory: named sections of "key=value" lines, read from
// and written to text.
//
// Text form (UTF-8, lines end with LF or CR LF, an optional UTF-8 byte order
// mark is skipped):
//
//   [Section Name]        a section header; blanks around the name are dropped
//   Key=Value             blanks and tabs around key and value are dropped
//   ; comment  # comment  ignored, as are blank lines
//
// The reader treats the text as hostile and keeps what it can read:
// - a line longer than kMaxLineLength bytes, a line with a control byte
//   (below 0x20 except tab, or 0x7F) and a line that is not valid UTF-8 are
//   skipped;
// - a header without its closing "]" or with an empty name starts no section:
//   the keys after it, up to the next good header, are dropped rather than
//   credited to the section before it; so are keys before the first header;
// - a line without "=" or with an empty key is skipped;
// - a key that occurs twice in one section keeps its first value; a section
//   that occurs twice is merged into the first one.
// Section and key names are compared without regard to ASCII case; the
// spelling of the first occurrence is kept.
//
// The writer emits sections and keys in insertion order, one blank line
// between sections. Names and values that the reader could not read back
// (line breaks, NUL, "]" in a section name, "=" in a key ...) are refused.
//
// Not thread-safe: one object per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TqvIniFile {
public:
  static constexpr size_t kMaxLineLength = 8192;
  // Files above this size are not read at all (see LoadFromFile).
  static constexpr size_t kMaxFileSize = 1024 * 1024;

  // Replaces the content by what can be read from `text`. Never fails.
  void Parse(std::string_view text);
  // The text form of the content.
  std::string Text() const;

  // Reads the whole file at `path` (UTF-8 path). Returns false, leaving the
  // content empty, when the file cannot be opened or read or is larger than
  // kMaxFileSize.
  bool LoadFromFile(const std::string& path);
  // Writes the text form to `path` without ever losing the old file: the
  // text goes to a temporary file in the same folder, is synced and renamed
  // over `path`. Missing folders are created. Returns false when any step
  // fails; the old file is then unchanged.
  bool SaveToFile(const std::string& path) const;

  // The value of `key` in `section`; false when either is absent.
  bool Find(std::string_view section, std::string_view key, std::string& value) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // A decimal integer value ("-12", "+7"); `fallback` when absent, not a
  // number or outside the 64-bit range.
  int64_t ReadInteger(std::string_view section, std::string_view key, int64_t fallback) const;

  // Sets `key` in `section`, adding either at the end when absent. Returns
  // false and changes nothing when the names or the value cannot be written
  // in the text form (see IsValidSectionName, IsValidKey, IsValidValue).
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int64_t value);

  bool SectionExists(std::string_view section) const;
  // Section names in order; keys of one section in order (empty when absent).
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;
  void EraseSection(std::string_view section);
  void Clear();

  static bool IsValidSectionName(std::string_view name);
  static bool IsValidKey(std::string_view key);
  static bool IsValidValue(std::string_view value);

private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Entries;
    std::map<std::string, size_t> Index; // folded key -> position in Entries
  };

  TSection* FindSection(std::string_view name);
  const TSection* FindSection(std::string_view name) const;
  TSection& AddSection(std::string_view name);
  static void AddEntry(TSection& section, std::string_view key, std::string_view value);

  std::vector<TSection> FSections;
  std::map<std::string, size_t> FSectionIndex; // folded name -> position in FSections
};

} // namespace zarvo
