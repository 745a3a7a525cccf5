/*
 * Decodes and encodes the little-endian fields of a table header. The reader moves a position
 * toward a fixed limit and hands out bytes either straight from a borrowed block or from a cache
 * it fills from a source function. Every typed read goes through Take, which calls Need to check
 * the length against Remaining and make the bytes present, then advances the position. The writer
 * appends to a growing vector, and its string forms lay out exactly the bytes the reader's forms
 * of the same name consume.
 */
#include "engine/ZrvHeaderBytes.h"

#include "engine/ZrvErrors.h"
#include "util/qvExceptions.h"
#include "util/qvMemory.h"

#include <algorithm>
#include <cstring>

namespace zarvo {

// --- reader ----------------------------------------------------------------

TZrvHeaderReader::TZrvHeaderReader(TSource source, int64_t limit, int64_t start)
    : FSource(std::move(source)), FPosition(start), FLimit(std::max<int64_t>(limit, 0)) {}

// In block mode FSource stays empty and the position starts at 0, so Need returns pointers into
// the block itself without copying.
TZrvHeaderReader::TZrvHeaderReader(std::span<const uint8_t> block)
    : FBlock(block), FLimit(int64_t(block.size())) {}

void TZrvHeaderReader::Corrupt(const char* what) {
  ZrvRaise(kZrvErrCorruptHeader, what);
}

void TZrvHeaderReader::Seek(int64_t position) {
  // Seeking to exactly FLimit is accepted; it leaves zero bytes, so the next read raises.
  if (position < 0 || position > FLimit) Corrupt("position beyond the end of the file");
  FPosition = position;
}

void TZrvHeaderReader::Skip(int64_t count) {
  // A negative count raises too, so the position can never move backwards through Skip.
  if (count < 0 || count > Remaining()) Corrupt("header ends early");
  FPosition += count;
}

const uint8_t* TZrvHeaderReader::Need(size_t count) {
  if (int64_t(count) > Remaining()) Corrupt("header ends early");
  const int64_t end = FPosition + int64_t(count);
  // The length was already checked against Remaining, so FPosition + count lies inside the block.
  if (!FSource) return FBlock.data() + FPosition;
  if (end > int64_t(FCache.size())) {
    const int64_t have = int64_t(FCache.size());
    // The cache always covers the source from offset 0, so a start or Seek deep into the source
    // still loads every byte below it. Example: with an empty cache, a limit of 50000 and a
    // 100-byte read at 0, want is 8192; a later read ending at 9000 grows it to 16384. Because end
    // never exceeds FLimit, want is at least end.
    const int64_t want = std::min(FLimit, std::max({end, have * 2, int64_t(8192)}));
    FCache.resize(size_t(want));
    try {
      FSource(have, FCache.data() + have, size_t(want - have));
    } catch (...) {
      // The cache shrinks back to the bytes actually loaded, so a later read asks the source again
      // instead of using unfilled zeros.
      FCache.resize(size_t(have));
      throw;
    }
  }
  // Resizing may move the cache, which is why a pointer from Take is good only until the next
  // read.
  return FCache.data() + FPosition;
}

const uint8_t* TZrvHeaderReader::Take(size_t count) {
  const uint8_t* bytes = Need(count);
  FPosition += int64_t(count);
  return bytes;
}

uint8_t TZrvHeaderReader::Byte() {
  return *Take(1);
}

uint16_t TZrvHeaderReader::Word() {
  const uint8_t* p = Take(2);
  return uint16_t(p[0] | (p[1] << 8));
}

uint32_t TZrvHeaderReader::UInt() {
  const uint8_t* p = Take(4);
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

int32_t TZrvHeaderReader::Int() {
  // The 32 bits are reinterpreted as signed, so the bytes FF FF FF FF give -1.
  return int32_t(UInt());
}

double TZrvHeaderReader::Double() {
  return TqvMemory::GetDouble({Take(8), 8}, 0);
}

double TZrvHeaderReader::Real48() {
  return TqvMemory::Real48ToDouble(Take(6));
}

void TZrvHeaderReader::Bytes(uint8_t* out, size_t count) {
  if (count) std::memcpy(out, Take(count), count);
}

std::string TZrvHeaderReader::ShortField(size_t capacity, const char* what) {
  // The whole field of 1 + capacity bytes is consumed whatever the length byte says: with capacity
  // 20 and a length byte of 5 it returns 5 characters and moves 21 bytes on.
  const uint8_t* field = Take(1 + capacity);
  if (field[0] > capacity) Corrupt(what);
  return std::string(reinterpret_cast<const char*>(field + 1), field[0]);
}

std::string TZrvHeaderReader::WordString(size_t maxLength, const char* what) {
  const uint16_t length = Word();
  // The length is checked before Take, so an oversized length raises with `what` rather than with
  // the early-end reason.
  if (length > maxLength) Corrupt(what);
  const uint8_t* p = Take(length);
  return std::string(reinterpret_cast<const char*>(p), length);
}

std::u16string TZrvHeaderReader::WideString(size_t maxLength, const char* what) {
  const uint16_t count = Word();
  if (count > maxLength) Corrupt(what);
  const uint8_t* p = Take(size_t(count) * 2);
  std::u16string text(count, u'\0');
  for (size_t i = 0; i < count; ++i)
    text[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
  return text;
}

std::u16string TZrvHeaderReader::FixedWideString(size_t chars, const char* what) {
  const uint16_t count = Word();
  if (count > chars) Corrupt(what);
  // Always consumes chars * 2 bytes after the count: with chars 10 and a count of 3, 22 bytes in
  // all are read and 3 units returned.
  const uint8_t* p = Take(chars * 2);
  std::u16string text(count, u'\0');
  for (size_t i = 0; i < count; ++i)
    text[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
  return text;
}

// --- writer ----------------------------------------------------------------

void TZrvHeaderWriter::Word(uint16_t value) {
  FBytes.push_back(uint8_t(value));
  FBytes.push_back(uint8_t(value >> 8));
}

void TZrvHeaderWriter::Int(int32_t value) {
  const uint32_t v = uint32_t(value);
  for (int shift = 0; shift < 32; shift += 8)
    FBytes.push_back(uint8_t(v >> shift));
}

void TZrvHeaderWriter::Double(double value) {
  uint8_t bytes[8];
  TqvMemory::PutDouble(bytes, 0, value);
  Raw(bytes, 8);
}

void TZrvHeaderWriter::Real48(double value) {
  uint8_t bytes[6];
  // A value the conversion refuses fails the precondition check before anything is appended.
  CheckPrecondition(TqvMemory::DoubleToReal48(value, bytes), "Value has no 48-bit real form");
  Raw(bytes, 6);
}

void TZrvHeaderWriter::Raw(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  FBytes.insert(FBytes.end(), p, p + count);
}

void TZrvHeaderWriter::PutWordAt(size_t offset, uint16_t value) {
  // Only bytes already appended can be overwritten; the vector never grows here.
  CheckPrecondition(offset + 2 <= FBytes.size(), "PutWordAt beyond the written bytes");
  FBytes[offset] = uint8_t(value);
  FBytes[offset + 1] = uint8_t(value >> 8);
}

void TZrvHeaderWriter::PutIntAt(size_t offset, int32_t value) {
  CheckPrecondition(offset + 4 <= FBytes.size(), "PutIntAt beyond the written bytes");
  const uint32_t v = uint32_t(value);
  for (int i = 0; i < 4; ++i)
    FBytes[offset + size_t(i)] = uint8_t(v >> (8 * i));
}

void TZrvHeaderWriter::ShortField(std::string_view text, size_t capacity) {
  // The cap of 255 keeps the length in its byte, and the field is always 1 + capacity bytes: 5
  // characters into capacity 20 give the length 5, the text and 15 zeros.
  const size_t length = std::min({text.size(), capacity, size_t(255)});
  Byte(uint8_t(length));
  Raw(text.data(), length);
  Zeros(capacity - length);
}

void TZrvHeaderWriter::WordString(std::string_view text) {
  // The check comes before the length is written, so an overlong text leaves the writer's bytes
  // unchanged.
  if (text.size() > 65535) ZrvRaise(kZrvErrLevelNotSupported, "text too long for the header");
  Word(uint16_t(text.size()));
  Raw(text.data(), text.size());
}

void TZrvHeaderWriter::WideString(std::u16string_view text) {
  if (text.size() > 65535) ZrvRaise(kZrvErrLevelNotSupported, "text too long for the header");
  Word(uint16_t(text.size()));
  for (char16_t c : text)
    Word(uint16_t(c));
}

void TZrvHeaderWriter::FixedWideString(std::u16string_view text, size_t chars) {
  const size_t count = std::min(text.size(), chars);
  Word(uint16_t(count));
  for (size_t i = 0; i < count; ++i)
    Word(uint16_t(text[i]));
  // Zero units pad the field to chars units, so the reader's FixedWideString with the same chars
  // lands on the next field.
  Zeros((chars - count) * 2);
}

} // namespace zarvo
