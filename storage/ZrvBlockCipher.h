// TZrvBlockCipher: the block-cipher primitives under the table ciphers, and
// the MD5 digest of their key derivation, over OpenSSL 3 libcrypto.
//
// Two ciphers exist: Blowfish (64-bit blocks, keys of 1 to 56 bytes) and
// AES-128 (Rijndael with 128-bit blocks and keys). Each object is keyed once
// at construction; its key schedule and cipher contexts live as long as the
// object and are wiped when it is destroyed. Block operations allocate
// nothing.
//
// Blowfish uses libcrypto's BF_* functions. They are marked deprecated in
// OpenSSL 3 but are part of the default libcrypto of every OpenSSL 3 build;
// the EVP form of Blowfish lives in the "legacy" provider, which has to be
// found and loaded at run time (a module file and configuration that a
// machine may lack or forbid) and would be loaded process-wide. AES uses the
// EVP interface, which picks the processor's AES instructions.
//
// Failures of libcrypto itself (a context that cannot be had, an algorithm
// the library refuses) raise EqvError; they do not happen on a working
// installation.
//
// Thread-safety: none; one object per table, used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zarvo {

class TZrvBlockCipher {
public:
  static constexpr size_t kMaxBlockSize = 16;

  virtual ~TZrvBlockCipher() = default;

  virtual size_t BlockSize() const = 0;
  // One block from `in` to `out` (they may be the same).
  virtual void EncryptBlock(const uint8_t* in, uint8_t* out) = 0;
  virtual void DecryptBlock(const uint8_t* in, uint8_t* out) = 0;
  // Cipher-block chaining in place over `blocks` whole blocks, starting from
  // the chaining value `chain` (one block). On return `chain` holds the last
  // ciphertext block (unchanged when `blocks` is 0).
  virtual void CbcEncrypt(uint8_t* data, size_t blocks, uint8_t* chain) = 0;
  virtual void CbcDecrypt(uint8_t* data, size_t blocks, uint8_t* chain) = 0;
};

// Blowfish with a key of 1 to 56 bytes (EqvPreconditionFailed otherwise).
std::unique_ptr<TZrvBlockCipher> MakeBlowfishCipher(const uint8_t* key, size_t keyLength);
// AES-128 with a 16-byte key.
std::unique_ptr<TZrvBlockCipher> MakeAes128Cipher(const uint8_t* key);

using TZrvMd5Digest = std::array<uint8_t, 16>;
TZrvMd5Digest ZrvMd5(const void* data, size_t length);

} // namespace zarvo
