/*
 * Tests TZrvFastEncryption, a keyed in-place transform of buffers of up to 65535 bytes, and
 * PasswordHash, which yields its 32-bit key from a password. The tests check hand-traced outputs,
 * round trips at many lengths, and the refusal of longer buffers without touching them. They also
 * show that a one-byte change spreads both ways, that calls keep no state, and they pin the hash
 * values.
 */
#include "storage/ZrvFastEncryption.h"

#include "util/qvExceptions.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace zarvo {
namespace {

using TBytes = std::vector<uint8_t>;

// Takes the data by value and returns the transformed copy; the temporary cipher serves one call
// only.
TBytes Encrypted(uint32_t key, TBytes data) {
  TZrvFastEncryption(key).Encrypt(data.data(), data.size());
  return data;
}

TEST(FastEncryption, KnownOutputsTracedByHand) {
  // Each traced step by step through the three passes of the generator; the
  // two-byte case exercises the feedback and the backward middle pass.
  struct Case {
    uint32_t key;
    TBytes plain;
    TBytes cipher;
  };
  const Case cases[] = {
      {0x00000000, {0x00}, {0x63}},
      {0x00000000, {0x41}, {0xA4}},
      {0x00000000, {0x00, 0x00}, {0x68, 0xBF}},
      {0x12345678, {0x00}, {0xAC}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encrypted(c.key, c.plain), c.cipher) << std::hex << c.key;
    TBytes back = c.cipher;
    TZrvFastEncryption(c.key).Decrypt(back.data(), back.size());
    EXPECT_EQ(back, c.plain) << std::hex << c.key;
  }
}

TEST(FastEncryption, DecryptRestoresEveryLengthUpTo65535) {
  std::mt19937 random(1);
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 300; ++n)
    lengths.push_back(n);
  // These lengths sit at and near the 65535-byte limit.
  lengths.insert(lengths.end(), {4096, 32767, 65534, 65535});
  for (size_t n : lengths) {
    const uint32_t key = random();
    TBytes plain(n);
    for (uint8_t& b : plain)
      b = uint8_t(random());
    TZrvFastEncryption cipher(key);
    TBytes data = plain;
    cipher.Encrypt(data.data(), n);
    // For shorter buffers an unchanged output is not treated as a failure.
    if (n >= 8) {
      EXPECT_NE(data, plain) << n;
    }
    cipher.Decrypt(data.data(), n);
    ASSERT_EQ(data, plain) << n;
  }
}

TEST(FastEncryption, LengthZeroDoesNothingAndLongBuffersAreRefused) {
  TZrvFastEncryption cipher(0xCAFEBABE);
  uint8_t one = 0x5A;
  // A zero length with a valid pointer must leave the byte alone.
  cipher.Encrypt(&one, 0);
  EXPECT_EQ(one, 0x5A);
  // 65536 is the first length refused.
  for (size_t n : {size_t(65536), size_t(65537), size_t(131072 + 5)}) {
    TBytes data(n, 0x11);
    EXPECT_THROW(cipher.Encrypt(data.data(), n), EqvPreconditionFailed) << n;
    EXPECT_THROW(cipher.Decrypt(data.data(), n), EqvPreconditionFailed) << n;
    EXPECT_EQ(data, TBytes(n, 0x11)) << "no byte may be left half transformed";
  }
}

TEST(FastEncryption, OneChangedByteChangesBytesBeforeAndAfterIt) {
  TBytes plain(64);
  for (size_t i = 0; i < plain.size(); ++i)
    plain[i] = uint8_t(i * 7);
  const TBytes base = Encrypted(PasswordHash(u"secret"), plain);
  // The positions sit near the start, in the middle, and near the end.
  for (size_t pos : {size_t(1), size_t(20), size_t(62)}) {
    TBytes changed = plain;
    changed[pos] ^= 0x01;
    const TBytes other = Encrypted(PasswordHash(u"secret"), changed);
    size_t before = 0, after = 0;
    for (size_t i = 0; i < pos; ++i)
      before += other[i] != base[i];
    for (size_t i = pos + 1; i < plain.size(); ++i)
      after += other[i] != base[i];
    EXPECT_GT(before, 0u) << pos;
    EXPECT_GT(after, 0u) << pos;
    // At least 60 of the 63 other bytes must differ.
    EXPECT_GE(before + after, plain.size() - 4) << pos; // nearly every byte moves
  }
}

TEST(FastEncryption, EqualBuffersGiveEqualCiphertext) {
  const TBytes plain(100, 'x');
  TZrvFastEncryption cipher(42);
  TBytes a = plain, b = plain;
  cipher.Encrypt(a.data(), a.size());
  cipher.Encrypt(b.data(), b.size()); // no state carried between calls
  EXPECT_EQ(a, b);
  // A fresh object with the same key gives the same result.
  EXPECT_EQ(Encrypted(42, plain), a);
}

TEST(FastEncryption, PasswordHashValuesWorkedOutByHand) {
  EXPECT_EQ(PasswordHash(u""), kPasswordHashStart);
  EXPECT_EQ(kPasswordHashStart, 0x5A525644u);
  EXPECT_EQ(PasswordHash(u"a"), 0x445AB356u);      // (start + 0x61 << 16) rotated right 8
  EXPECT_EQ(PasswordHash(u"ab"), 0xB8445AB3u);     // then + 0x62, rotated
  EXPECT_EQ(PasswordHash(u"\u20AC"), 0x447AFE56u); // the whole code unit counts
  // Case counts at both the first and the last position.
  EXPECT_NE(PasswordHash(u"Secret"), PasswordHash(u"secret"));
  EXPECT_NE(PasswordHash(u"secreT"), PasswordHash(u"secret"));
}

} // namespace
} // namespace zarvo
