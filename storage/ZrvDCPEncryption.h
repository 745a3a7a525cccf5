// TZrvDCPEncryption: a table cipher made of a block cipher in cipher-block
// chaining mode that restarts at every call; TZrvBlowfishEncryption and
// TZrvRijndaelEncryption key it from a password.
//
// Key: the MD5 digest (16 bytes) of the password's UTF-16 code units, two
// bytes each, low byte first, without terminator or length. Blowfish is
// keyed with those 128 bits; Rijndael is AES-128.
//
// Initialisation vector IV = E(all-zero block). Every Encrypt and Decrypt
// starts the chain from IV, so buffers are independent and equal buffers
// give equal ciphertext. For a buffer of n whole blocks and r further bytes
// (r = length mod block size):
//   C[i] = E(P[i] XOR X[i-1]),  X[-1] = IV, X[i] = C[i]
//   P[i] = D(C[i]) XOR X[i-1]
//   tail: the r bytes are XORed with the first r bytes of E(X[n-1]) (E(IV)
//         when n = 0), in both directions: decryption uses E here, never D.
// The tail costs one block operation and keeps the length: a buffer of any
// length of at least one byte is transformed in place.
//
// Key material (cipher contexts and key schedules, IV, the digest) is wiped
// when the object is destroyed. Encrypt and Decrypt allocate nothing.
// Thread-safety: none; one object per table, used by one thread at a time.
#pragma once

#include "storage/ZrvBlockCipher.h"
#include "util/ZrvEncryption.h"

#include <array>
#include <memory>
#include <string_view>

namespace zarvo {

// MD5 of the UTF-16LE code units of `password`: the key of both block ciphers.
TZrvMd5Digest PasswordDigest(std::u16string_view password);

class TZrvDCPEncryption : public TZrvEncryption {
public:
  // Takes the keyed cipher (required) and computes the IV.
  explicit TZrvDCPEncryption(std::unique_ptr<TZrvBlockCipher> cipher);
  ~TZrvDCPEncryption() override;

  void Encrypt(uint8_t* buffer, size_t length) override;
  void Decrypt(uint8_t* buffer, size_t length) override;

  size_t BlockSize() const { return FBlockSize; }

private:
  // XORs the r tail bytes with E(chain).
  void Tail(uint8_t* tail, size_t r, const uint8_t* chain);

  std::unique_ptr<TZrvBlockCipher> FCipher;
  size_t FBlockSize;
  std::array<uint8_t, TZrvBlockCipher::kMaxBlockSize> FIV{};
};

class TZrvBlowfishEncryption final : public TZrvDCPEncryption {
public:
  explicit TZrvBlowfishEncryption(std::u16string_view password);
};

class TZrvRijndaelEncryption final : public TZrvDCPEncryption {
public:
  explicit TZrvRijndaelEncryption(std::u16string_view password);
};

} // namespace zarvo
