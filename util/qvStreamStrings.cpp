/*
 * Serialises 8-bit and UTF-16 strings over any TqvStream, with a 32-bit or 16-bit length prefix or
 * in a padded fixed-width field. Each reader checks its length against Remaining through
 * CheckAvailable before allocating, and the wide readers share ReadUnits for that.
 */
#include "util/qvStreamStrings.h"

#include "util/qvExceptions.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace zarvo {
namespace {

// Code units and lengths are copied as they lie in memory.
static_assert(std::endian::native == std::endian::little,
              "stream string formats are little-endian; this host is not");

// The largest count a uint16 length field can hold, and the bound on fixed widths.
constexpr size_t kMaxWidth = 65535;

[[noreturn]] void RaiseBadLength() {
  throw EqvInOutError("Invalid string length in stream");
}

// Raises unless `count` items of `unit` bytes are left in the stream.
void CheckAvailable(TqvStream& stream, uint64_t count, uint64_t unit) {
  const uint64_t remaining = uint64_t(stream.Remaining());
  // Dividing remaining by unit, rather than multiplying count by unit, avoids overflow: a damaged
  // count near 2^64 with unit 2 would wrap.
  if (count > remaining / unit) RaiseBadLength();
}

std::u16string ReadUnits(TqvStream& stream, uint64_t count) {
  CheckAvailable(stream, count, 2);
  std::u16string text(size_t(count), u'\0');
  // count * 2 cannot overflow here, because CheckAvailable has bounded count by the remaining
  // bytes.
  stream.ReadBuffer(text.data(), int64_t(count * 2));
  return text;
}

} // namespace

void WriteAnsiString32(TqvStream& stream, std::string_view text) {
  CheckPrecondition(text.size() <= size_t(std::numeric_limits<int32_t>::max()),
                    "String too long for a 32-bit length");
  const int32_t n = int32_t(text.size());
  stream.WriteBuffer(&n, sizeof n);
  stream.WriteBuffer(text.data(), int64_t(text.size()));
}

std::string ReadAnsiString32(TqvStream& stream) {
  int32_t n;
  stream.ReadBuffer(&n, sizeof n);
  // A negative length is rejected here, before the unsigned cast turns it into a huge count.
  if (n < 0) RaiseBadLength();
  CheckAvailable(stream, uint64_t(n), 1);
  std::string text(size_t(n), '\0');
  stream.ReadBuffer(text.data(), n);
  return text;
}

void WriteWideString32(TqvStream& stream, std::u16string_view text) {
  CheckPrecondition(text.size() <= size_t(std::numeric_limits<int32_t>::max()),
                    "String too long for a 32-bit length");
  const int32_t n = int32_t(text.size());
  stream.WriteBuffer(&n, sizeof n);
  stream.WriteBuffer(text.data(), int64_t(text.size()) * 2);
}

std::u16string ReadWideString32(TqvStream& stream) {
  int32_t n;
  stream.ReadBuffer(&n, sizeof n);
  if (n < 0) RaiseBadLength();
  return ReadUnits(stream, uint64_t(n));
}

void WriteWideString16(TqvStream& stream, std::u16string_view text) {
  CheckPrecondition(text.size() <= kMaxWidth, "String too long for a 16-bit length");
  const uint16_t n = uint16_t(text.size());
  stream.WriteBuffer(&n, sizeof n);
  stream.WriteBuffer(text.data(), int64_t(text.size()) * 2);
}

std::u16string ReadWideString16(TqvStream& stream) {
  uint16_t n;
  stream.ReadBuffer(&n, sizeof n);
  return ReadUnits(stream, n);
}

void WriteFixedWideString(TqvStream& stream, std::u16string_view text, size_t width) {
  CheckPrecondition(width <= kMaxWidth, "Fixed string width above 65535");
  // Text beyond width is cut, so the field size never depends on the text.
  const std::u16string_view kept = text.substr(0, width);
  WriteWideString16(stream, kept);
  static constexpr char16_t kZeros[64] = {};
  // Pads in chunks of at most 64 zero units from one static buffer; for width 100 and "abc", 97
  // units go out as 64 then 33, giving 2 + 200 bytes.
  for (size_t left = width - kept.size(); left != 0;) {
    const size_t n = left < 64 ? left : 64;
    stream.WriteBuffer(kZeros, int64_t(n) * 2);
    left -= n;
  }
}

std::u16string ReadFixedWideString(TqvStream& stream, size_t width) {
  CheckPrecondition(width <= kMaxWidth, "Fixed string width above 65535");
  uint16_t n;
  stream.ReadBuffer(&n, sizeof n);
  if (n > width) RaiseBadLength();
  // The check covers the whole width, not just n, so the padding skip below stays within the
  // stream.
  CheckAvailable(stream, width, 2);
  std::u16string text = ReadUnits(stream, n);
  // Skips the padding unread; for width 10 and n 3 it moves 14 bytes.
  stream.Seek(int64_t(width - n) * 2, soCurrent);
  return text;
}

} // namespace zarvo
