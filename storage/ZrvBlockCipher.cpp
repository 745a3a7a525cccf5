/*
 * Implements the block-cipher interface twice over libcrypto: Blowfish through the BF_* calls on
 * one key schedule, and AES-128 through four EVP contexts, each keyed once at construction for ECB
 * or CBC in one direction. A CBC call loads only a new chaining value into its kept context and
 * feeds whole blocks in chunks, so the key is never set up again. Any libcrypto call that reports
 * failure, including the MD5 digest, ends in RaiseLibraryFailure and an EqvError.
 */
#include "storage/ZrvBlockCipher.h"

// BF_* are deprecated in OpenSSL 3 but remain in the default libcrypto; see
// the header for why they are used.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "util/qvExceptions.h"

#include <climits>
#include <cstring>
#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace zarvo {
namespace {

[[noreturn]] void RaiseLibraryFailure(const char* what) {
  throw EqvError(std::string("Cryptographic library failure: ") + what);
}

class TBlowfishCipher final : public TZrvBlockCipher {
public:
  // BF_set_key takes an int length; MakeBlowfishCipher limits it to 1 to 56 bytes.
  TBlowfishCipher(const uint8_t* key, size_t keyLength) { BF_set_key(&FKey, int(keyLength), key); }
  ~TBlowfishCipher() override { OPENSSL_cleanse(&FKey, sizeof FKey); }

  size_t BlockSize() const override { return BF_BLOCK; }

  void EncryptBlock(const uint8_t* in, uint8_t* out) override { Ecb(in, out, BF_ENCRYPT); }
  void DecryptBlock(const uint8_t* in, uint8_t* out) override { Ecb(in, out, BF_DECRYPT); }

  void CbcEncrypt(uint8_t* data, size_t blocks, uint8_t* chain) override {
    Cbc(data, blocks, chain, BF_ENCRYPT);
  }
  void CbcDecrypt(uint8_t* data, size_t blocks, uint8_t* chain) override {
    Cbc(data, blocks, chain, BF_DECRYPT);
  }

private:
  void Ecb(const uint8_t* in, uint8_t* out, int direction) {
    BF_ecb_encrypt(in, out, &FKey, direction);
  }
  // BF_cbc_encrypt works in place and leaves the last ciphertext block in
  // the chaining value in both directions.
  void Cbc(uint8_t* data, size_t blocks, uint8_t* chain, int direction) {
    // Zero blocks skip the call and leave chain as it was; the length passed is in bytes, not
    // blocks.
    if (blocks != 0) BF_cbc_encrypt(data, data, long(blocks * BF_BLOCK), &FKey, chain, direction);
  }

  BF_KEY FKey;
};

// Owns an EVP cipher context; freeing it wipes the key schedule.
struct TEvpContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using TEvpContext = std::unique_ptr<EVP_CIPHER_CTX, TEvpContextDeleter>;

TEvpContext MakeContext(const EVP_CIPHER* cipher, const uint8_t* key, int encrypting) {
  TEvpContext ctx(EVP_CIPHER_CTX_new());
  // No IV is set here, because Restart sets one for each CBC call. Padding is off, so each update
  // turns whole blocks into exactly as many output bytes.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, nullptr, encrypting) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    RaiseLibraryFailure("cannot set up AES-128");
  return ctx;
}

class TAesCipher final : public TZrvBlockCipher {
public:
  static constexpr size_t kBlock = 16;
  // Whole blocks handed to one EVP update call (its length is an int).
  static constexpr size_t kChunkBlocks = size_t(1) << 26;

  explicit TAesCipher(const uint8_t* key)
      : FEcbEncrypt(MakeContext(EVP_aes_128_ecb(), key, 1)),
        FEcbDecrypt(MakeContext(EVP_aes_128_ecb(), key, 0)),
        FCbcEncrypt(MakeContext(EVP_aes_128_cbc(), key, 1)),
        FCbcDecrypt(MakeContext(EVP_aes_128_cbc(), key, 0)) {}

  size_t BlockSize() const override { return kBlock; }

  void EncryptBlock(const uint8_t* in, uint8_t* out) override {
    Update(FEcbEncrypt.get(), in, out, 1);
  }
  void DecryptBlock(const uint8_t* in, uint8_t* out) override {
    Update(FEcbDecrypt.get(), in, out, 1);
  }

  void CbcEncrypt(uint8_t* data, size_t blocks, uint8_t* chain) override {
    if (blocks == 0) return;
    Restart(FCbcEncrypt.get(), chain);
    Chunked(FCbcEncrypt.get(), data, blocks);
    // Encryption leaves the last ciphertext block at the end of data, and it becomes the next
    // chaining value.
    std::memcpy(chain, data + (blocks - 1) * kBlock, kBlock);
  }

  void CbcDecrypt(uint8_t* data, size_t blocks, uint8_t* chain) override {
    if (blocks == 0) return;
    Restart(FCbcDecrypt.get(), chain);
    std::memcpy(chain, data + (blocks - 1) * kBlock, kBlock); // before it is overwritten
    Chunked(FCbcDecrypt.get(), data, blocks);
  }

private:
  // Sets a new chaining value; the key schedule stays.
  static void Restart(EVP_CIPHER_CTX* ctx, const uint8_t* chain) {
    // The -1 keeps the direction, and the null cipher and key keep the context's cipher and key
    // schedule.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, chain, -1) != 1)
      RaiseLibraryFailure("cannot restart AES-128");
  }
  static void Chunked(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t blocks) {
    while (blocks != 0) {
      // A chunk of 2^26 blocks is 2^30 bytes, which fits the int length that Update passes.
      const size_t n = blocks < kChunkBlocks ? blocks : kChunkBlocks;
      Update(ctx, data, data, n);
      data += n * kBlock;
      blocks -= n;
    }
  }
  static void Update(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out, size_t blocks) {
    int written = 0;
    const int length = int(blocks * kBlock);
    // With padding off the output length must equal the input length; any other count is treated
    // as a library failure.
    if (EVP_CipherUpdate(ctx, out, &written, in, length) != 1 || written != length)
      RaiseLibraryFailure("AES-128 transformation");
  }

  TEvpContext FEcbEncrypt;
  TEvpContext FEcbDecrypt;
  TEvpContext FCbcEncrypt;
  TEvpContext FCbcDecrypt;
};

static_assert(BF_BLOCK <= TZrvBlockCipher::kMaxBlockSize);
static_assert(TAesCipher::kChunkBlocks * TAesCipher::kBlock <= size_t(INT_MAX));

} // namespace

std::unique_ptr<TZrvBlockCipher> MakeBlowfishCipher(const uint8_t* key, size_t keyLength) {
  CheckPrecondition(keyLength >= 1 && keyLength <= 56, "Blowfish keys have 1 to 56 bytes");
  return std::make_unique<TBlowfishCipher>(key, keyLength);
}

std::unique_ptr<TZrvBlockCipher> MakeAes128Cipher(const uint8_t* key) {
  return std::make_unique<TAesCipher>(key);
}

TZrvMd5Digest ZrvMd5(const void* data, size_t length) {
  TZrvMd5Digest digest;
  unsigned int size = 0;
  // A digest whose reported length is not 16 bytes also counts as a failure.
  if (EVP_Digest(data, length, digest.data(), &size, EVP_md5(), nullptr) != 1 ||
      size != digest.size())
    RaiseLibraryFailure("MD5");
  return digest;
}

} // namespace zarvo
