// TZrvFastEncryption: the engine's own fast cipher, keyed by a 32-bit value,
// and PasswordHash, which derives that key from a password.
//
// The cipher makes three byte-wise passes over the buffer, the middle one
// from the last byte to the first. Each pass runs a small generator on two
// 16-bit words L and H (started from the low and high half of the key) and
// adds its key byte to the data byte; the cipher byte is fed back into the
// generator, so every output byte depends on every input byte. Encrypting
// and decrypting a pass run the same generator; decryption undoes the passes
// in the opposite order. Nothing is looked up in tables and nothing is kept
// from one call to the next: equal buffers give equal ciphertext.
//
// Length rule: buffers of 1 to 65535 bytes are transformed; length 0 does
// nothing. A longer buffer is refused with EqvPreconditionFailed and left
// unchanged: the cipher's length is a 16-bit count, and transforming only
// part of a buffer would store the rest in plain. Files that would need
// longer buffers (blob blocks of 65536 bytes) must not be laid out for a
// fast-encrypted table.
//
// Thread-safety: the object holds only its key; calls on one object from
// several threads do not interfere.
#pragma once

#include "util/ZrvEncryption.h"

#include <cstdint>
#include <string_view>

namespace zarvo {

// Start value of PasswordHash. Tables are keyed with it: it never changes.
constexpr uint32_t kPasswordHashStart = 0x5A525644;

// The fast-cipher key of a password: h = kPasswordHashStart; for the UTF-16
// code units c1..cn, add ci * 65536 for odd i and ci for even i (mod 2^32),
// then rotate h right by 8 bits.
uint32_t PasswordHash(std::u16string_view password);

class TZrvFastEncryption final : public TZrvEncryption {
public:
  static constexpr size_t kMaxLength = 65535;

  explicit TZrvFastEncryption(uint32_t key) : FKey(key) {}
  // Wipes the key.
  ~TZrvFastEncryption() override;

  // Requires length <= kMaxLength (EqvPreconditionFailed otherwise, buffer
  // unchanged).
  void Encrypt(uint8_t* buffer, size_t length) override;
  void Decrypt(uint8_t* buffer, size_t length) override;

  uint32_t Key() const { return FKey; }

private:
  uint32_t FKey;
};

} // namespace zarvo
