/*
 * Checks the password-based Blowfish and Rijndael buffer encryptions against TReference, a
 * block-by-block chaining definition built on a separately made block cipher keyed with
 * PasswordDigest of the same password. The reference takes its IV as the encryption of a zero
 * block, chains whole blocks, and XORs any tail with the encryption of the last chain value. Other
 * tests pin the key digest values and show that each call restarts from the same IV. A further
 * test uses libcrypto memory hooks, set during static initialisation, to show that Encrypt and
 * Decrypt make no libcrypto allocations.
 */
#include "storage/ZrvDCPEncryption.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <random>
#include <vector>

namespace zarvo {
namespace {

using TBytes = std::vector<uint8_t>;

// Counts libcrypto's allocations. Installed before main, when libcrypto has
// not allocated anything yet (the only moment it accepts new functions).
std::atomic<long> gCryptoAllocations{0};
void* CountingMalloc(size_t n, const char*, int) {
  ++gCryptoAllocations;
  return std::malloc(n);
}
// A realloc counts as an allocation too.
void* CountingRealloc(void* p, size_t n, const char*, int) {
  ++gCryptoAllocations;
  return std::realloc(p, n);
}
// Frees are not counted, so the counter only ever grows.
void CountingFree(void* p, const char*, int) {
  std::free(p);
}
// A result other than 1 means libcrypto refused the functions; CallsAllocateNothing then skips.
const bool gCountingInstalled =
    CRYPTO_set_mem_functions(CountingMalloc, CountingRealloc, CountingFree) == 1;

// The chaining definition written out block by block with single-block
// operations of an independently keyed cipher.
struct TReference {
  std::unique_ptr<TZrvBlockCipher> Cipher;
  size_t B;
  TBytes IV;

  explicit TReference(std::unique_ptr<TZrvBlockCipher> cipher)
      : Cipher(std::move(cipher)), B(Cipher->BlockSize()), IV(B) {
    const TBytes zero(B, 0);
    Cipher->EncryptBlock(zero.data(), IV.data());
  }
  TBytes E(const TBytes& in) {
    TBytes out(B);
    Cipher->EncryptBlock(in.data(), out.data());
    return out;
  }
  TBytes D(const TBytes& in) {
    TBytes out(B);
    Cipher->DecryptBlock(in.data(), out.data());
    return out;
  }
  // Both directions end with the chain on the last cipher text block, so the tail pad E(chain) is
  // the same either way. For example, with B = 8 and 12 bytes, one block is chained and its 4-byte
  // tail is XORed with E(c0). With fewer than B bytes nothing is chained and the pad is E(IV).
  TBytes Transform(const TBytes& in, bool encrypt) {
    TBytes out = in;
    TBytes chain = IV;
    const size_t blocks = in.size() / B;
    for (size_t i = 0; i < blocks; ++i) {
      TBytes block(in.begin() + i * B, in.begin() + (i + 1) * B);
      TBytes result(B);
      if (encrypt) {
        for (size_t j = 0; j < B; ++j)
          block[j] ^= chain[j];
        result = E(block);
        chain = result;
      } else {
        result = D(block);
        for (size_t j = 0; j < B; ++j)
          result[j] ^= chain[j];
        chain = block;
      }
      std::copy(result.begin(), result.end(), out.begin() + i * B);
    }
    const TBytes pad = E(chain);
    for (size_t j = blocks * B; j < in.size(); ++j)
      out[j] ^= pad[j - blocks * B];
    return out;
  }
};

std::unique_ptr<TZrvBlockCipher> BlowfishFor(std::u16string_view password) {
  const TZrvMd5Digest key = PasswordDigest(password);
  // All 16 digest bytes form the Blowfish key.
  return MakeBlowfishCipher(key.data(), key.size());
}

std::unique_ptr<TZrvBlockCipher> AesFor(std::u16string_view password) {
  // The temporary digest lives until the end of the full expression, so its data() stays valid
  // during the call.
  return MakeAes128Cipher(PasswordDigest(password).data());
}

// Each byte is the low 8 bits of one mt19937 output. The same seed always gives the same buffer,
// which CallsAllocateNothing relies on at its end.
TBytes Random(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  TBytes out(n);
  for (uint8_t& b : out)
    b = uint8_t(random());
  return out;
}

TEST(DCPEncryption, KeyIsMd5OfTheUtf16LittleEndianPassword) {
  // Digests from an independent MD5 of the password encoded as UTF-16LE.
  const TZrvMd5Digest abc = PasswordDigest(u"abc");
  EXPECT_EQ(TBytes(abc.begin(), abc.end()),
            (TBytes{0xce, 0x14, 0x73, 0xcf, 0x80, 0xc6, 0xb3, 0xfd, 0xa8, 0xe3, 0xdf, 0xc0, 0x06,
                    0xad, 0xc3, 0x15}));
  // One character lies above U+00FF, so the high byte of a code unit must enter the digest.
  const TZrvMd5Digest wide = PasswordDigest(u"Pa\u00DFwort\u20AC");
  EXPECT_EQ(TBytes(wide.begin(), wide.end()),
            (TBytes{0x54, 0xe3, 0xc1, 0x94, 0xd0, 0x50, 0x33, 0xa1, 0xa9, 0x94, 0xa9, 0x68, 0x2f,
                    0xc8, 0xba, 0x1d}));
}

TEST(DCPEncryption, MatchesTheBlockByBlockDefinitionForEveryLength) {
  struct Cipher {
    const char* name;
    std::unique_ptr<TZrvEncryption> object;
    TReference reference;
  };
  Cipher ciphers[] = {
      {"Blowfish", std::make_unique<TZrvBlowfishEncryption>(u"Geheim"),
       TReference(BlowfishFor(u"Geheim"))},
      {"Rijndael", std::make_unique<TZrvRijndaelEncryption>(u"Geheim"),
       TReference(AesFor(u"Geheim"))},
  };
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 70; ++n)
    lengths.push_back(n); // up to four AES blocks and a tail
  lengths.insert(lengths.end(), {100, 1000, 4096, 32767, 65536, 1 << 20});
  for (Cipher& c : ciphers)
    for (size_t n : lengths) {
      // Seeding with the length gives every length different but reproducible data.
      const TBytes plain = Random(n, uint32_t(n));
      TBytes data = plain;
      c.object->Encrypt(data.data(), n);
      ASSERT_EQ(data, c.reference.Transform(plain, true)) << c.name << " " << n;
      // The reference decrypts the object's output before the object's own Decrypt runs, so a
      // failure shows which side disagrees.
      ASSERT_EQ(c.reference.Transform(data, false), plain) << c.name << " " << n;
      c.object->Decrypt(data.data(), n);
      ASSERT_EQ(data, plain) << c.name << " " << n;
    }
}

TEST(DCPEncryption, BlowfishTailsOf12And5Bytes) {
  TZrvBlowfishEncryption object(u"tail");
  TReference r(BlowfishFor(u"tail"));
  const TBytes plain = Random(12, 5);

  // 12 bytes: one chained block, then 4 bytes XORed with E(first ciphertext block).
  TBytes first(plain.begin(), plain.begin() + 8);
  for (size_t j = 0; j < 8; ++j)
    first[j] ^= r.IV[j];
  const TBytes c0 = r.E(first);
  // c0 is the last chain value, so the 4 tail bytes use E(c0).
  const TBytes pad = r.E(c0);
  TBytes expected = c0;
  for (size_t j = 0; j < 4; ++j)
    expected.push_back(plain[8 + j] ^ pad[j]);
  TBytes data = plain;
  object.Encrypt(data.data(), 12);
  EXPECT_EQ(data, expected);
  object.Decrypt(data.data(), 12);
  EXPECT_EQ(data, plain);

  // 5 bytes: XORed with E(IV) in both directions.
  const TBytes ivPad = r.E(r.IV);
  TBytes five(plain.begin(), plain.begin() + 5);
  object.Encrypt(five.data(), 5);
  for (size_t j = 0; j < 5; ++j)
    EXPECT_EQ(five[j], plain[j] ^ ivPad[j]) << j;
  object.Decrypt(five.data(), 5);
  EXPECT_EQ(five, TBytes(plain.begin(), plain.begin() + 5));
}

TEST(DCPEncryption, EqualBuffersGiveEqualCiphertextAndPasswordsMatter) {
  const TBytes plain(100, 'r');
  auto encrypt = [&](TZrvEncryption& e) {
    TBytes data = plain;
    e.Encrypt(data.data(), data.size());
    return data;
  };
  TZrvRijndaelEncryption aes(u"pw");
  TZrvRijndaelEncryption aesAgain(u"pw");
  TZrvBlowfishEncryption bf(u"pw");
  const TBytes first = encrypt(aes);
  EXPECT_EQ(encrypt(aes), first); // the chain restarts at every call
  EXPECT_EQ(encrypt(aesAgain), first);
  EXPECT_NE(encrypt(bf), first);
  TZrvRijndaelEncryption otherCase(u"Pw");
  // Letter case of the password changes the key.
  EXPECT_NE(encrypt(otherCase), first);
  // Blocks with equal plain text inside one buffer still differ (chaining).
  EXPECT_NE(TBytes(first.begin(), first.begin() + 16),
            TBytes(first.begin() + 16, first.begin() + 32));
}

TEST(DCPEncryption, CallsAllocateNothing) {
  if (!gCountingInstalled)
    GTEST_SKIP() << "libcrypto allocated before the counter could be installed";
  TZrvBlowfishEncryption bf(u"no allocation");
  TZrvRijndaelEncryption aes(u"no allocation");
  TBytes data = Random(1000, 9);
  // Taken after construction, so allocations made during key setup are not counted.
  const long before = gCryptoAllocations.load();
  // 100 rounds × 2 ciphers × 3 lengths give 600 encrypt/decrypt pairs.
  for (int i = 0; i < 100; ++i)
    for (TZrvEncryption* e :
         {static_cast<TZrvEncryption*>(&bf), static_cast<TZrvEncryption*>(&aes)})
      for (size_t n : {size_t(7), size_t(100), size_t(1000)}) {
        e->Encrypt(data.data(), n);
        e->Decrypt(data.data(), n);
      }
  EXPECT_EQ(gCryptoAllocations.load(), before);
  // Each pair undoes itself, so the buffer must end as it started.
  EXPECT_EQ(data, Random(1000, 9));
}

} // namespace
} // namespace zarvo
