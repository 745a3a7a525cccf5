// The ini reader over arbitrary text: it keeps what it can read, and what it
// keeps is written back in a form that reads to the same content (the text
// form is a fixed point after one round).
#include "viewer/model/qvIniFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace zarvo;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > TqvIniFile::kMaxFileSize) return 0;
  TqvIniFile ini;
  ini.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = ini.Text();
  TqvIniFile again;
  again.Parse(text);
  Check(again.Text() == text);
  for (const std::string& section : ini.Sections()) {
    Check(TqvIniFile::IsValidSectionName(section));
    for (const std::string& key : ini.Keys(section)) {
      std::string value;
      Check(ini.Find(section, key, value));
      Check(TqvIniFile::IsValidKey(key) && TqvIniFile::IsValidValue(value));
      // Writing a read value back changes nothing.
      Check(again.WriteString(section, key, value));
    }
  }
  Check(again.Text() == text);
  return 0;
}
