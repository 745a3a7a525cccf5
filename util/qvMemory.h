// TqvMemory: typed values at byte offsets of a buffer (record images, header
// parts, wire messages).
//
// Every accessor takes the whole buffer as a span and a byte offset, so that
// nothing is ever read or written outside it:
// - fixed-width values require offset + width <= buffer size; a violation is
//   a programming error and raises EqvPreconditionFailed;
// - values whose length is stored in the buffer (the string forms) treat the
//   buffer as hostile: a stored length that runs past the end of the buffer
//   is reported by a false result and the characters that are present are
//   returned; nothing past the end is read.
// Put operations of strings write only inside the buffer: the bytes they
// would write must fit (EqvPreconditionFailed otherwise).
//
// Formats at the offset (all numbers little-endian):
//   byte                 1 byte
//   word                 2 bytes, unsigned
//   integer              4 bytes, signed two's complement
//   large integer        8 bytes, signed two's complement
//   double               8 bytes, IEEE 754 binary64
//   6-byte real          see below
//   16 bytes             raw (a GUID)
//   short string         1 length byte n, then n 8-bit characters
//   word-length string   2-byte length n, then n 8-bit characters
//   word-length wide     2-byte length n in characters, then n UTF-16 units
//   zero-terminated      8-bit characters up to a NUL byte
//
// The 6-byte real (48 bits):
//   byte 0      exponent e, bias 129; e = 0 means the value 0 (the other
//               bytes are then ignored)
//   bytes 1..5  39-bit fraction f, least significant byte first; bits 0..6
//               of byte 5 are its top bits
//   byte 5 bit 7  sign
//   value = (-1)^sign * 2^(e - 129) * (1 + f / 2^39)
// Range: 2^-128 (about 2.9e-39) to (2 - 2^-39) * 2^126 (about 1.7e38). Every
// 6-byte real converts exactly to a double. From a double the fraction is
// rounded to nearest, ties to even; magnitudes that round below 2^-128
// become 0; NaN, infinities and magnitudes that round above the largest
// value are refused (false result, nothing written): they are reported, not
// clamped, so a value that does not fit never changes silently.
//
// All operations are pure functions of their arguments and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zarvo {

class TqvMemory {
public:
  using TBytes = std::span<const uint8_t>;
  using TMutableBytes = std::span<uint8_t>;
  using TGuid = std::array<uint8_t, 16>;

  static constexpr size_t kReal48Size = 6;
  static constexpr int kReal48Bias = 129;
  static constexpr int kMaxShortString = 255;
  static constexpr int kMaxWordString = 65535;

  static uint8_t GetByte(TBytes buffer, size_t offset);
  static void PutByte(TMutableBytes buffer, size_t offset, uint8_t value);
  static uint16_t GetWord(TBytes buffer, size_t offset);
  static void PutWord(TMutableBytes buffer, size_t offset, uint16_t value);
  static int32_t GetInteger(TBytes buffer, size_t offset);
  static void PutInteger(TMutableBytes buffer, size_t offset, int32_t value);
  static int64_t GetLargeInt(TBytes buffer, size_t offset);
  static void PutLargeInt(TMutableBytes buffer, size_t offset, int64_t value);
  static double GetDouble(TBytes buffer, size_t offset);
  static void PutDouble(TMutableBytes buffer, size_t offset, double value);
  static TGuid GetGuid(TBytes buffer, size_t offset);
  static void PutGuid(TMutableBytes buffer, size_t offset, const TGuid& value);

  static double GetReal48(TBytes buffer, size_t offset);
  // Returns false and writes nothing when the value has no 6-byte form.
  static bool PutReal48(TMutableBytes buffer, size_t offset, double value);
  static double Real48ToDouble(const uint8_t* bytes);
  // Fills the 6 bytes at `bytes`; false (bytes unchanged) when out of range.
  static bool DoubleToReal48(double value, uint8_t* bytes);

  // Get*String: true when the stored length lies inside the buffer. On
  // false `text` holds the characters that are present (none when the
  // offset itself lies outside).
  static bool GetShortString(TBytes buffer, size_t offset, std::string& text);
  // Writes at most `maxLength` characters (255 when negative or larger);
  // returns the characters written.
  static size_t PutShortString(TMutableBytes buffer, size_t offset, std::string_view text,
                               int maxLength = -1);
  static bool GetWordString(TBytes buffer, size_t offset, std::string& text);
  // At most `maxLength` characters (65535 when negative or larger).
  static size_t PutWordString(TMutableBytes buffer, size_t offset, std::string_view text,
                              int maxLength = -1);
  static bool GetWordWideString(TBytes buffer, size_t offset, std::u16string& text);
  // At most `maxLength` characters; the whole text when `maxLength` is
  // negative or larger than the text. A text of more than 65535 characters
  // is refused (EqvPreconditionFailed): its length has no 2-byte form.
  static size_t PutWordWideString(TMutableBytes buffer, size_t offset, std::u16string_view text,
                                  int maxLength = -1);
  // False when no NUL lies between the offset and the end of the buffer.
  static bool GetZString(TBytes buffer, size_t offset, std::string& text);
  // Copies at most `maxLength` characters (the whole text when negative)
  // and a terminating NUL.
  static size_t PutZString(TMutableBytes buffer, size_t offset, std::string_view text,
                           int maxLength = -1);

  // A block of `size` bytes, zero-filled when `zeroFill` is set.
  static std::unique_ptr<uint8_t[]> Allocate(size_t size, bool zeroFill);
};

} // namespace zarvo
