// Helpers shared by the memo and blob file tests: the four kinds of
// encryption object, deterministic test bytes, little-endian patching of
// stored files, and catching the engine error an action raises.
#pragma once

#include "engine/ZrvErrors.h"
#include "storage/ZrvDCPEncryption.h"
#include "storage/ZrvFastEncryption.h"
#include "storage/ZrvNoEncryption.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarvo::test {

enum class TCipher { None, Fast, Blowfish, Aes };

inline const TCipher kAllCiphers[] = {TCipher::None, TCipher::Fast, TCipher::Blowfish,
                                      TCipher::Aes};

inline const char* CipherName(TCipher cipher) {
  switch (cipher) {
  case TCipher::None:
    return "none";
  case TCipher::Fast:
    return "fast";
  case TCipher::Blowfish:
    return "Blowfish";
  case TCipher::Aes:
    return "AES";
  }
  return "?";
}

inline std::unique_ptr<TZrvEncryption> MakeCipher(TCipher cipher) {
  switch (cipher) {
  case TCipher::None:
    return std::make_unique<TZrvNoEncryption>();
  case TCipher::Fast:
    return std::make_unique<TZrvFastEncryption>(PasswordHash(u"secret"));
  case TCipher::Blowfish:
    return std::make_unique<TZrvBlowfishEncryption>(u"secret");
  case TCipher::Aes:
    return std::make_unique<TZrvRijndaelEncryption>(u"secret");
  }
  return nullptr;
}

// Bytes that differ from block to block (xorshift).
inline std::vector<uint8_t> TestBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return bytes;
}

inline int32_t GetLE(const std::vector<uint8_t>& bytes, size_t at) {
  return int32_t(uint32_t(bytes.at(at)) | (uint32_t(bytes.at(at + 1)) << 8) |
                 (uint32_t(bytes.at(at + 2)) << 16) | (uint32_t(bytes.at(at + 3)) << 24));
}

inline void PutLE(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
  const uint32_t v = uint32_t(value);
  for (int i = 0; i < 4; ++i)
    bytes.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}

// Runs `action` and returns the code of the EZrvEngine it raises, 0 when it
// raises nothing.
template <class F> int RaisedCode(F&& action) {
  try {
    action();
  } catch (const EZrvEngine& error) {
    return error.Code();
  }
  return 0;
}

} // namespace zarvo::test
