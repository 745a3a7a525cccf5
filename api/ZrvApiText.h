// Text and buffers at the C interface: reading the caller's arguments and
// filling the caller's buffers without ever writing past their capacity.
//
// Argument text is UTF-8 (`const char*`) or UTF-16 (`const char16_t*`),
// zero-terminated; NULL reads as the empty text. Output text is cut at a
// character boundary and zero-terminated whenever the capacity is at least
// 1; the copy functions return the full length of the text (without the
// terminator) whatever they wrote. The fixed records of the interface carry
// Windows-1252 text in character arrays; reading one never looks beyond the
// array, also when the caller left it without terminator.
//
// Everything here is pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo {

// Whether (`buffer`, `capacity`) is usable as an output buffer: capacity 0
// with any pointer, or a positive capacity with a pointer.
bool ZrvApiBufferValid(const void* buffer, int32_t capacity) noexcept;

// UTF-8 argument text. False when it is not well-formed UTF-8.
bool ZrvApiUtf8Argument(const char* text, std::string& out);
// UTF-8 argument text converted to Windows-1252. False when it is not
// well-formed or has a character without an 8-bit form.
bool ZrvApiAnsiArgument(const char* text, std::string& out);
// UTF-16 argument text (NULL: empty).
std::u16string ZrvApiWideArgument(const char16_t* text);

// Copies UTF-8 `text` into `buffer` (`capacity` bytes) and returns
// text.size(). The cut never splits a UTF-8 sequence.
int32_t ZrvApiCopyUtf8(std::string_view text, char* buffer, int32_t capacity) noexcept;
// Copies UTF-16 `text` into `buffer` (`capacity` units) and returns
// text.size(). The cut never splits a surrogate pair.
int32_t ZrvApiCopyWide(std::u16string_view text, char16_t* buffer, int32_t capacity) noexcept;
// Copies `bytes` into `buffer` (`capacity` bytes, no terminator) and returns
// bytes.size().
int32_t ZrvApiCopyBytes(std::string_view bytes, void* buffer, int32_t capacity) noexcept;

// A Windows-1252 record field of `size` bytes: `text` cut to size - 1 bytes,
// the rest of the field zeroed.
void ZrvApiPutField(char* field, size_t size, std::string_view text) noexcept;
// A Windows-1252 record field read up to its terminator or its end.
std::string ZrvApiGetField(const char* field, size_t size);
// UTF-16 record fields of `units` code units. Packed records may place them
// at odd addresses, so they are read and written byte-wise.
std::u16string ZrvApiGetWideField(const void* field, size_t units);
void ZrvApiPutWideField(void* field, size_t units, std::u16string_view text) noexcept;

} // namespace zarvo
