/*
 * Implements the bounds-checked little-endian accessors of TqvMemory. Fixed-width values go
 * through GetFixed and PutFixed, which check the span with CheckFits and then assemble or split
 * the value byte by byte, so results depend on neither host byte order nor alignment. String
 * readers first check that the length field fits, then let ClippedCount clamp the stored length to
 * the bytes present; string writers clamp to their maximum and check the whole output fits before
 * writing. The 6-byte real converts to and from doubles by rebiasing the exponent and shifting the
 * fraction.
 */
#include "util/qvMemory.h"

#include "util/qvExceptions.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace zarvo {
namespace {

static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);

// True when `width` bytes at `offset` lie inside a buffer of `size` bytes.
constexpr bool Fits(size_t size, size_t offset, size_t width) {
  // Checking offset <= size first lets the test use size - offset, so offset + width can never
  // wrap; size 10, offset 8, width 4 fails since 4 > 2.
  return offset <= size && width <= size - offset;
}

void CheckFits(size_t size, size_t offset, size_t width) {
  CheckPrecondition(Fits(size, offset, width), "Memory access outside the buffer");
}

// Bytes are combined in the unsigned type, so shifts never touch a sign bit; the final cast yields
// two's complement, e.g. FF FF FF FF as int32 is -1.
template <typename T> T LoadLE(const uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v |= U(U(p[i]) << (8 * i));
  return T(v);
}

template <typename T> void StoreLE(uint8_t* p, T value) {
  using U = std::make_unsigned_t<T>;
  const U v = U(value);
  for (size_t i = 0; i < sizeof(T); ++i)
    p[i] = uint8_t(v >> (8 * i));
}

template <typename T> T GetFixed(TqvMemory::TBytes buffer, size_t offset) {
  CheckFits(buffer.size(), offset, sizeof(T));
  return LoadLE<T>(buffer.data() + offset);
}

template <typename T> void PutFixed(TqvMemory::TMutableBytes buffer, size_t offset, T value) {
  CheckFits(buffer.size(), offset, sizeof(T));
  StoreLE<T>(buffer.data() + offset, value);
}

// Reads `count` characters of `unit` bytes each that follow a length field of
// `lengthSize` bytes at `offset`, keeping only what lies inside the buffer.
// Returns false when the stored count runs past the end.
bool ClippedCount(size_t size, size_t offset, size_t lengthSize, size_t count, size_t unit,
                  size_t& present) {
  const size_t start = offset + lengthSize;
  // Callers have checked that the length field fits, so start <= size and the subtraction cannot
  // wrap; division drops an odd trailing byte. Example: size 10, offset 0, lengthSize 2, unit 2,
  // count 6 gives room 4, present 4, false.
  const size_t room = (size - start) / unit;
  present = count < room ? count : room;
  return count <= room;
}

constexpr int kDoubleBias = 1023;
constexpr int kFractionDrop = 52 - 39; // fraction bits a 6-byte real does not keep
constexpr uint64_t kFraction39Mask = (uint64_t(1) << 39) - 1;

} // namespace

uint8_t TqvMemory::GetByte(TBytes buffer, size_t offset) {
  return GetFixed<uint8_t>(buffer, offset);
}
void TqvMemory::PutByte(TMutableBytes buffer, size_t offset, uint8_t value) {
  PutFixed<uint8_t>(buffer, offset, value);
}
uint16_t TqvMemory::GetWord(TBytes buffer, size_t offset) {
  return GetFixed<uint16_t>(buffer, offset);
}
void TqvMemory::PutWord(TMutableBytes buffer, size_t offset, uint16_t value) {
  PutFixed<uint16_t>(buffer, offset, value);
}
int32_t TqvMemory::GetInteger(TBytes buffer, size_t offset) {
  return GetFixed<int32_t>(buffer, offset);
}
void TqvMemory::PutInteger(TMutableBytes buffer, size_t offset, int32_t value) {
  PutFixed<int32_t>(buffer, offset, value);
}
int64_t TqvMemory::GetLargeInt(TBytes buffer, size_t offset) {
  return GetFixed<int64_t>(buffer, offset);
}
void TqvMemory::PutLargeInt(TMutableBytes buffer, size_t offset, int64_t value) {
  PutFixed<int64_t>(buffer, offset, value);
}
double TqvMemory::GetDouble(TBytes buffer, size_t offset) {
  return std::bit_cast<double>(GetFixed<uint64_t>(buffer, offset));
}
void TqvMemory::PutDouble(TMutableBytes buffer, size_t offset, double value) {
  PutFixed<uint64_t>(buffer, offset, std::bit_cast<uint64_t>(value));
}

TqvMemory::TGuid TqvMemory::GetGuid(TBytes buffer, size_t offset) {
  CheckFits(buffer.size(), offset, 16);
  TGuid guid;
  std::memcpy(guid.data(), buffer.data() + offset, 16);
  return guid;
}

void TqvMemory::PutGuid(TMutableBytes buffer, size_t offset, const TGuid& value) {
  CheckFits(buffer.size(), offset, 16);
  std::memcpy(buffer.data() + offset, value.data(), 16);
}

double TqvMemory::Real48ToDouble(const uint8_t* bytes) {
  const int exponent = bytes[0];
  if (exponent == 0) return 0.0;
  uint64_t fraction = 0;
  // Bytes 5 down to 1 are shifted in, leaving byte 1 in bits 0..7 and byte 5 in bits 32..39, so
  // bit 39 is the sign.
  for (int i = 5; i >= 1; --i)
    fraction = (fraction << 8) | bytes[i];
  const uint64_t sign = (fraction >> 39) & 1;
  fraction &= kFraction39Mask;
  // Every 6-byte exponent (1..255) maps to a normal double exponent.
  const uint64_t doubleExponent = uint64_t(exponent - kReal48Bias + kDoubleBias);
  return std::bit_cast<double>((sign << 63) | (doubleExponent << 52) | (fraction << kFractionDrop));
}

bool TqvMemory::DoubleToReal48(double value, uint8_t* bytes) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint64_t sign = bits >> 63;
  const int doubleExponent = int((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
  if (doubleExponent == 0x7FF) return false; // NaN or infinity
  // Subnormal doubles lie below 2^-1022, far under the smallest 6-byte real, so they and both
  // zeros become all-zero bytes; -0 loses its sign.
  if (doubleExponent == 0) {                 // zero or subnormal: far below 2^-128
    std::memset(bytes, 0, kReal48Size);
    return true;
  }
  int exponent = doubleExponent - kDoubleBias + kReal48Bias;
  // Round the 52-bit fraction to 39 bits, to nearest, ties to even.
  const uint64_t dropped = fraction & ((uint64_t(1) << kFractionDrop) - 1);
  const uint64_t half = uint64_t(1) << (kFractionDrop - 1);
  fraction >>= kFractionDrop;
  // Dropped bits above 0x1000 round up; exactly 0x1000 rounds up only when the kept fraction is
  // odd. A carry past 39 bits clears the fraction and raises the exponent, giving the next power
  // of two.
  if (dropped > half || (dropped == half && (fraction & 1) != 0)) {
    if (++fraction > kFraction39Mask) {
      fraction = 0;
      ++exponent;
    }
  }
  // Checked after rounding, so a value that rounds up to 2^127 is refused; nothing has been
  // written on this path.
  if (exponent > 255) return false;
  if (exponent < 1) {
    std::memset(bytes, 0, kReal48Size);
    return true;
  }
  // The sign at bit 39 lands in bit 7 of byte 5 once the loop writes bytes 1..5.
  const uint64_t packed = (sign << 39) | fraction;
  bytes[0] = uint8_t(exponent);
  for (int i = 1; i <= 5; ++i)
    bytes[i] = uint8_t(packed >> (8 * (i - 1)));
  return true;
}

double TqvMemory::GetReal48(TBytes buffer, size_t offset) {
  CheckFits(buffer.size(), offset, kReal48Size);
  return Real48ToDouble(buffer.data() + offset);
}

bool TqvMemory::PutReal48(TMutableBytes buffer, size_t offset, double value) {
  CheckFits(buffer.size(), offset, kReal48Size);
  return DoubleToReal48(value, buffer.data() + offset);
}

bool TqvMemory::GetShortString(TBytes buffer, size_t offset, std::string& text) {
  text.clear();
  if (!Fits(buffer.size(), offset, 1)) return false;
  size_t present;
  const bool whole = ClippedCount(buffer.size(), offset, 1, buffer[offset], 1, present);
  text.assign(reinterpret_cast<const char*>(buffer.data() + offset + 1), present);
  return whole;
}

size_t TqvMemory::PutShortString(TMutableBytes buffer, size_t offset, std::string_view text,
                                 int maxLength) {
  // A negative or over-255 limit falls back to 255; longer text is cut to the limit and the
  // written count returned.
  const size_t limit =
      maxLength < 0 || maxLength > kMaxShortString ? kMaxShortString : size_t(maxLength);
  const size_t n = text.size() < limit ? text.size() : limit;
  CheckFits(buffer.size(), offset, 1 + n);
  buffer[offset] = uint8_t(n);
  if (n != 0) std::memcpy(buffer.data() + offset + 1, text.data(), n);
  return n;
}

bool TqvMemory::GetWordString(TBytes buffer, size_t offset, std::string& text) {
  text.clear();
  if (!Fits(buffer.size(), offset, 2)) return false;
  size_t present;
  const bool whole =
      ClippedCount(buffer.size(), offset, 2, LoadLE<uint16_t>(buffer.data() + offset), 1, present);
  text.assign(reinterpret_cast<const char*>(buffer.data() + offset + 2), present);
  return whole;
}

size_t TqvMemory::PutWordString(TMutableBytes buffer, size_t offset, std::string_view text,
                                int maxLength) {
  const size_t limit =
      maxLength < 0 || maxLength > kMaxWordString ? kMaxWordString : size_t(maxLength);
  const size_t n = text.size() < limit ? text.size() : limit;
  CheckFits(buffer.size(), offset, 2 + n);
  StoreLE<uint16_t>(buffer.data() + offset, uint16_t(n));
  if (n != 0) std::memcpy(buffer.data() + offset + 2, text.data(), n);
  return n;
}

bool TqvMemory::GetWordWideString(TBytes buffer, size_t offset, std::u16string& text) {
  text.clear();
  if (!Fits(buffer.size(), offset, 2)) return false;
  size_t present;
  const bool whole =
      ClippedCount(buffer.size(), offset, 2, LoadLE<uint16_t>(buffer.data() + offset), 2, present);
  text.resize(present);
  const uint8_t* p = buffer.data() + offset + 2;
  for (size_t i = 0; i < present; ++i)
    text[i] = char16_t(LoadLE<uint16_t>(p + 2 * i));
  return whole;
}

size_t TqvMemory::PutWordWideString(TMutableBytes buffer, size_t offset, std::u16string_view text,
                                    int maxLength) {
  // Unlike the 8-bit writers there is no cap at 65535: a longer text is refused by the
  // precondition rather than cut.
  const size_t n =
      maxLength < 0 || size_t(maxLength) > text.size() ? text.size() : size_t(maxLength);
  CheckPrecondition(n <= size_t(kMaxWordString), "Wide string too long for a 2-byte length");
  CheckFits(buffer.size(), offset, 2 + 2 * n);
  uint8_t* p = buffer.data() + offset;
  StoreLE<uint16_t>(p, uint16_t(n));
  for (size_t i = 0; i < n; ++i)
    StoreLE<uint16_t>(p + 2 + 2 * i, uint16_t(text[i]));
  return n;
}

bool TqvMemory::GetZString(TBytes buffer, size_t offset, std::string& text) {
  text.clear();
  if (offset >= buffer.size()) return false;
  const uint8_t* start = buffer.data() + offset;
  const size_t room = buffer.size() - offset;
  const void* nul = std::memchr(start, 0, room);
  // Without a NUL every remaining byte is returned and the result is false.
  const size_t n = nul != nullptr ? size_t(static_cast<const uint8_t*>(nul) - start) : room;
  text.assign(reinterpret_cast<const char*>(start), n);
  return nul != nullptr;
}

size_t TqvMemory::PutZString(TMutableBytes buffer, size_t offset, std::string_view text,
                             int maxLength) {
  const size_t n =
      maxLength < 0 || size_t(maxLength) > text.size() ? text.size() : size_t(maxLength);
  CheckFits(buffer.size(), offset, n + 1);
  if (n != 0) std::memcpy(buffer.data() + offset, text.data(), n);
  buffer[offset + n] = 0;
  return n;
}

// make_unique_for_overwrite leaves the bytes indeterminate, so they must be written before being
// read.
std::unique_ptr<uint8_t[]> TqvMemory::Allocate(size_t size, bool zeroFill) {
  return zeroFill ? std::make_unique<uint8_t[]>(size)
                  : std::make_unique_for_overwrite<uint8_t[]>(size);
}

} // namespace zarvo
