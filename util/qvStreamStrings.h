// Strings written to and read from a byte stream.
//
// Formats (all numbers little-endian, UTF-16 code units little-endian):
//   ANSI string, 32-bit length   int32 n (0..2^31-1), then n 8-bit characters
//   wide string, 32-bit length   int32 n, then n UTF-16 code units
//   wide string, 16-bit length   uint16 n, then n UTF-16 code units
//   fixed wide string of N       the 16-bit form, then N - n zero code units,
//                                so the field always takes 2 + 2N bytes
//
// Readers are fed from files and treat the stream as hostile: a negative
// length, a length larger than the bytes left in the stream (for the fixed
// form: a length above N, or fewer than 2N bytes left after the length) or
// a length field cut short raises EqvInOutError before anything is
// allocated, so a damaged length never leads to a large allocation or a read
// past the stream. On such an error the stream position is unspecified.
// The padding of the fixed form is skipped without being checked.
//
// Writers raise EqvPreconditionFailed for a text whose length has no form in
// the length field, and pass on the stream's own write errors.
//
// Thread-safety: as the stream.
#pragma once

#include "util/qvStream.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvo {

void WriteAnsiString32(TqvStream& stream, std::string_view text);
std::string ReadAnsiString32(TqvStream& stream);

void WriteWideString32(TqvStream& stream, std::u16string_view text);
std::u16string ReadWideString32(TqvStream& stream);

// Requires at most 65535 characters.
void WriteWideString16(TqvStream& stream, std::u16string_view text);
std::u16string ReadWideString16(TqvStream& stream);

// Requires width <= 65535. A text longer than `width` characters is cut to
// `width` (the field has a fixed size).
void WriteFixedWideString(TqvStream& stream, std::u16string_view text, size_t width);
std::u16string ReadFixedWideString(TqvStream& stream, size_t width);

} // namespace zarvo
