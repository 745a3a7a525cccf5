/*
 * Derives cipher keys from a password and runs a block cipher in chaining mode that restarts at
 * each call. The constructor fixes the IV once. Encrypt and Decrypt each copy it into a local
 * chain, handle the whole blocks through the cipher's CBC routine, then pass the chain left by
 * that routine to Tail for the remaining bytes.
 */
#include "storage/ZrvDCPEncryption.h"

#include "util/qvExceptions.h"

#include <cstring>
#include <openssl/crypto.h>
#include <vector>

namespace zarvo {
namespace {

// Wipes a digest when the set-up is done with it.
struct TDigestWiper {
  TZrvMd5Digest Digest;
  ~TDigestWiper() { OPENSSL_cleanse(Digest.data(), Digest.size()); }
};

std::unique_ptr<TZrvBlockCipher> KeyedBlowfish(std::u16string_view password) {
  // The digest lives in a TDigestWiper, so it is wiped when the function returns, even if building
  // the cipher throws.
  TDigestWiper key{PasswordDigest(password)};
  return MakeBlowfishCipher(key.Digest.data(), key.Digest.size());
}

std::unique_ptr<TZrvBlockCipher> KeyedAes(std::u16string_view password) {
  TDigestWiper key{PasswordDigest(password)};
  // AES-128 takes only a pointer and reads 16 bytes, the full MD5 digest.
  return MakeAes128Cipher(key.Digest.data());
}

} // namespace

TZrvMd5Digest PasswordDigest(std::u16string_view password) {
  std::vector<uint8_t> bytes(password.size() * 2);
  for (size_t i = 0; i < password.size(); ++i) {
    bytes[2 * i] = uint8_t(password[i]);
    bytes[2 * i + 1] = uint8_t(password[i] >> 8);
  }
  const TZrvMd5Digest digest = ZrvMd5(bytes.data(), bytes.size());
  // The plain password bytes are wiped; only the digest leaves.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return digest;
}

TZrvDCPEncryption::TZrvDCPEncryption(std::unique_ptr<TZrvBlockCipher> cipher)
    : FCipher(std::move(cipher)), FBlockSize(0) {
  CheckPrecondition(FCipher != nullptr, "An encryption object needs a block cipher");
  FBlockSize = FCipher->BlockSize();
  // Sized for the largest block, so the zero input covers any cipher's block size.
  const uint8_t zero[TZrvBlockCipher::kMaxBlockSize] = {};
  FCipher->EncryptBlock(zero, FIV.data());
}

TZrvDCPEncryption::~TZrvDCPEncryption() {
  OPENSSL_cleanse(FIV.data(), FIV.size());
}

void TZrvDCPEncryption::Encrypt(uint8_t* buffer, size_t length) {
  if (length == 0) return;
  // With length 20 and 8-byte blocks, 2 blocks go through CBC and the 4 bytes at offset 16 form
  // the tail.
  const size_t blocks = length / FBlockSize;
  uint8_t chain[TZrvBlockCipher::kMaxBlockSize];
  std::memcpy(chain, FIV.data(), FBlockSize);
  FCipher->CbcEncrypt(buffer, blocks, chain);
  Tail(buffer + blocks * FBlockSize, length % FBlockSize, chain);
}

void TZrvDCPEncryption::Decrypt(uint8_t* buffer, size_t length) {
  if (length == 0) return;
  const size_t blocks = length / FBlockSize;
  uint8_t chain[TZrvBlockCipher::kMaxBlockSize];
  std::memcpy(chain, FIV.data(), FBlockSize);
  FCipher->CbcDecrypt(buffer, blocks, chain);
  Tail(buffer + blocks * FBlockSize, length % FBlockSize, chain);
}

void TZrvDCPEncryption::Tail(uint8_t* tail, size_t r, const uint8_t* chain) {
  if (r == 0) return;
  uint8_t pad[TZrvBlockCipher::kMaxBlockSize];
  // Encrypts in both directions: XOR with the same pad undoes itself, so Decrypt needs no D here.
  FCipher->EncryptBlock(chain, pad);
  for (size_t i = 0; i < r; ++i)
    tail[i] ^= pad[i];
  OPENSSL_cleanse(pad, sizeof pad);
}

TZrvBlowfishEncryption::TZrvBlowfishEncryption(std::u16string_view password)
    : TZrvDCPEncryption(KeyedBlowfish(password)) {}

TZrvRijndaelEncryption::TZrvRijndaelEncryption(std::u16string_view password)
    : TZrvDCPEncryption(KeyedAes(password)) {}

} // namespace zarvo
