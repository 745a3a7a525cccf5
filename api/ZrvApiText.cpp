/*
 * Moves text between the C interface and the engine. The argument readers turn caller pointers
 * into owned strings, and a null pointer reads as empty. The Copy functions fill caller buffers
 * and report the full length, so a caller can retry with a larger buffer. They clamp to capacity
 * minus one, step back so no UTF-8 sequence or surrogate pair is split, and then write the
 * terminator. The record-field helpers work on fixed arrays, zero the rest of the array, and store
 * wide text as little-endian byte pairs.
 */
#include "api/ZrvApiText.h"

#include "util/qvCodePage.h"

#include <algorithm>
#include <cstring>

namespace zarvo {

bool ZrvApiBufferValid(const void* buffer, int32_t capacity) noexcept {
  // Capacity 0 needs no pointer, and a negative capacity is never valid.
  return capacity == 0 || (capacity > 0 && buffer != nullptr);
}

bool ZrvApiUtf8Argument(const char* text, std::string& out) {
  out = text == nullptr ? std::string() : std::string(text);
  std::u16string checked;
  // The converted copy is thrown away, so this only checks the UTF-8; `out` is filled even when
  // the check fails.
  return Utf8ToWideChecked(out, checked);
}

bool ZrvApiAnsiArgument(const char* text, std::string& out) {
  if (text == nullptr) {
    out.clear();
    return true;
  }
  return Utf8ToAnsi(text, out);
}

std::u16string ZrvApiWideArgument(const char16_t* text) {
  if (text == nullptr) return {};
  return std::u16string(text);
}

int32_t ZrvApiCopyUtf8(std::string_view text, char* buffer, int32_t capacity) noexcept {
  // Sizes above INT32_MAX are clamped so that the int32_t result cannot overflow.
  const int32_t length = int32_t(std::min<size_t>(text.size(), INT32_MAX));
  if (capacity <= 0 || buffer == nullptr) return length;
  // One unit is kept for the terminator. Example: "aé" is the bytes 61 C3 A9; with capacity 3 the
  // count is 2, and text[2] is a continuation byte, so the count backs up to 1. The buffer gets
  // "a" and the call returns 3.
  size_t count = std::min(text.size(), size_t(capacity) - 1);
  // Back up to the start of a sequence when the cut falls inside one.
  if (count < text.size())
    while (count > 0 && (uint8_t(text[count]) & 0xC0) == 0x80)
      --count;
  std::memcpy(buffer, text.data(), count);
  buffer[count] = 0;
  return length;
}

int32_t ZrvApiCopyWide(std::u16string_view text, char16_t* buffer, int32_t capacity) noexcept {
  const int32_t length = int32_t(std::min<size_t>(text.size(), INT32_MAX));
  if (capacity <= 0 || buffer == nullptr) return length;
  // With capacity 1 the count is 0, so only the terminator is written.
  size_t count = std::min(text.size(), size_t(capacity) - 1);
  // A high surrogate whose partner was cut off goes as well.
  if (count < text.size() && count > 0 && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF)
    --count;
  std::copy_n(text.data(), count, buffer);
  buffer[count] = 0;
  return length;
}

int32_t ZrvApiCopyBytes(std::string_view bytes, void* buffer, int32_t capacity) noexcept {
  const int32_t length = int32_t(std::min<size_t>(bytes.size(), INT32_MAX));
  if (capacity <= 0 || buffer == nullptr) return length;
  // There is no terminator, so the whole capacity holds data, and a short buffer gets the leading
  // bytes.
  std::memcpy(buffer, bytes.data(), std::min(bytes.size(), size_t(capacity)));
  return length;
}

void ZrvApiPutField(char* field, size_t size, std::string_view text) noexcept {
  if (size == 0) return;
  const size_t count = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), count);
  // Zeroing runs to the end of the field, which clears old bytes in the record as well as writing
  // the terminator.
  std::memset(field + count, 0, size - count);
}

std::string ZrvApiGetField(const char* field, size_t size) {
  // The search stays within `size`, so a field with no zero yields all `size` bytes.
  const char* end = std::find(field, field + size, '\0');
  return std::string(field, end);
}

std::u16string ZrvApiGetWideField(const void* field, size_t units) {
  const auto* bytes = static_cast<const uint8_t*>(field);
  std::u16string text;
  for (size_t i = 0; i < units; ++i) {
    // Each unit is built from two bytes, low byte first, so no char16_t is read at an odd address.
    const char16_t unit = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

void ZrvApiPutWideField(void* field, size_t units, std::u16string_view text) noexcept {
  if (units == 0) return;
  auto* bytes = static_cast<uint8_t*>(field);
  size_t count = std::min(text.size(), units - 1);
  if (count < text.size() && count > 0 && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF)
    --count;
  // Every unit of the field is written, and the units after the text are zero.
  for (size_t i = 0; i < units; ++i) {
    const char16_t unit = i < count ? text[i] : u'\0';
    bytes[2 * i] = uint8_t(unit & 0xFF);
    bytes[2 * i + 1] = uint8_t(unit >> 8);
  }
}

} // namespace zarvo
