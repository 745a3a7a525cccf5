// Date, time and timestamp parsers over arbitrary text. Whatever a parser
// accepts must be a valid value, and its display text must read back to the
// same value.
#include "engine/ZrvDateTime.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace zarvo;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool ValidDate(int32_t packed) {
  if (packed == 0) return true;
  const TZrvDateParts d = UnpackDate(packed);
  return EncodeDateChecked(d.Year, d.Month, d.Day) == packed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  int32_t packed;
  if (TryParseDate(text, packed)) {
    Check(ValidDate(packed));
    int32_t again;
    Check(TryParseDate(DateDisplayText(packed), again) && again == packed);
  }

  int32_t ms;
  if (TryParseTime(text, ms)) {
    Check(ms >= 0 && ms <= kZrvMsPerDay);
    int32_t again;
    Check(TryParseTime(TimeDisplayText(MillisecondsToTimeUnits(ms), 4), again) && again == ms);
  }

  TZrvTimeStamp value;
  if (TryParseTimeStamp(text, value)) {
    Check(ValidDate(value.Date) && value.Time >= 0 && value.Time <= kZrvMsPerDay);
    if (value.Date != 0) {
      TZrvTimeStamp again;
      Check(TryParseTimeStamp(TimeStampDisplayText(value), again) && again == value);
    }
  }

  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2)
    wide += char16_t(data[i] | data[i + 1] << 8);
  if (TryParseTimeStamp(wide, value))
    Check(ValidDate(value.Date) && value.Time >= 0 && value.Time <= kZrvMsPerDay);
  return 0;
}
