// TZrvHeaderReader and TZrvHeaderWriter: sequential little-endian access to
// the bytes of a table header.
//
// The reader treats its input as hostile: every read checks that the bytes lie
// below the limit (the file size, or the end of a decrypted block) before
// anything is copied or allocated, and every stored length is checked against
// the caller's maximum. A violation raises EZrvEngine kZrvErrCorruptHeader ("table file header
// is corrupt") with a short reason as description. Bytes come either from a
// memory block or, on demand and in growing chunks, from a source function
// (the page cache); a source failure propagates as the source raises it.
//
// The writer appends to a byte vector; fixed-size fields are zero-padded. A
// text too long for its 16-bit length raises EZrvEngine kZrvErrLevelNotSupported.
//
// Thread-safety: none; one reader or writer per header operation.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvHeaderReader {
public:
  // Reads `length` bytes at `offset` into `out`.
  using TSource = std::function<void(int64_t offset, uint8_t* out, size_t length)>;

  // Bytes [0, limit) of a source; reading starts at `start`.
  TZrvHeaderReader(TSource source, int64_t limit, int64_t start = 0);
  // A memory block (borrowed for the reader's lifetime).
  explicit TZrvHeaderReader(std::span<const uint8_t> block);

  int64_t Position() const { return FPosition; }
  int64_t Limit() const { return FLimit; }
  int64_t Remaining() const { return FLimit - FPosition; }
  void Seek(int64_t position);
  void Skip(int64_t count);

  uint8_t Byte();
  uint16_t Word();
  int32_t Int();
  uint32_t UInt();
  double Double();
  double Real48();
  void Bytes(uint8_t* out, size_t count);
  // A pointer to the next `count` bytes, valid until the next read.
  const uint8_t* Take(size_t count);

  // A length byte of at most `capacity` and a field of `capacity` bytes.
  std::string ShortField(size_t capacity, const char* what);
  // A 16-bit length of at most `maxLength` and that many 8-bit characters.
  std::string WordString(size_t maxLength, const char* what);
  // A 16-bit count of at most `maxLength` and that many UTF-16 characters.
  std::u16string WideString(size_t maxLength, const char* what);
  // A wide string padded to `chars` characters.
  std::u16string FixedWideString(size_t chars, const char* what);

  // Raises EZrvEngine kZrvErrCorruptHeader with `what` as description.
  [[noreturn]] static void Corrupt(const char* what);

private:
  // Makes bytes [FPosition, FPosition + count) available; 134 past the limit.
  const uint8_t* Need(size_t count);

  TSource FSource;
  std::span<const uint8_t> FBlock;
  std::vector<uint8_t> FCache; // source bytes [0, FCache.size())
  int64_t FPosition = 0;
  int64_t FLimit = 0;
};

class TZrvHeaderWriter {
public:
  std::vector<uint8_t>& Bytes() { return FBytes; }
  size_t Size() const { return FBytes.size(); }

  void Byte(uint8_t value) { FBytes.push_back(value); }
  void Word(uint16_t value);
  void Int(int32_t value);
  void UInt(uint32_t value) { Int(int32_t(value)); }
  void Double(double value);
  // Requires a value the 48-bit real can hold.
  void Real48(double value);
  void Raw(const void* data, size_t count);
  void Zeros(size_t count) { FBytes.insert(FBytes.end(), count, 0); }
  // Overwrites bytes already written.
  void PutWordAt(size_t offset, uint16_t value);
  void PutIntAt(size_t offset, int32_t value);

  // A length byte and `capacity` bytes (text cut to `capacity`).
  void ShortField(std::string_view text, size_t capacity);
  // A 16-bit length and the 8-bit characters.
  void WordString(std::string_view text);
  // A 16-bit count and the UTF-16 characters.
  void WideString(std::u16string_view text);
  // A wide string padded with zero characters to `chars` characters.
  void FixedWideString(std::u16string_view text, size_t chars);

private:
  std::vector<uint8_t> FBytes;
};

} // namespace zarvo
