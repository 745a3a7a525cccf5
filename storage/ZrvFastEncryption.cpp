#include "storage/ZrvFastEncryption.h"

#include "util/qvExceptions.h"

#include <openssl/crypto.h>

namespace zarvo {
namespace {

// Generator constants of one pass.
struct TPass {
  uint16_t AddH;
  uint16_t AddL;
  uint16_t XorL;
  uint16_t XorH;
};

// In encryption order; pass 2 runs from the last byte to the first.
constexpr TPass kPasses[3] = {
    {0x99AB, 0xBE0F, 0x3496, 0xE538},
    {0x2347, 0xCD15, 0x27BE, 0x83AD},
    {0x1D21, 0x46F8, 0x733F, 0x87B7},
};

// Advances the generator by one byte and returns the key byte.
inline uint8_t Advance(uint16_t& l, uint16_t& h, const TPass& pass) {
  const uint32_t sum = uint32_t(h) + pass.AddH;
  const uint16_t carry1 = uint16_t(sum >> 16);
  h = uint16_t(sum);
  l = uint16_t(l + pass.AddL + carry1);
  const uint16_t carry2 = uint16_t(l >> 15);
  l = uint16_t(l << 1);
  const uint16_t carry3 = uint16_t(h & 1);
  h = uint16_t((h >> 1) | (carry2 << 15));
  l = uint16_t(l | carry3);
  // When the low byte of L has an even number of set bits: XOR the pass
  // constants in, exchange the low byte of H with the high byte of L and
  // rotate H right by one. Computed without a branch: the parity is as good
  // as random, and a mispredicted jump per byte would cost more than the
  // few operations of the other path.
  const uint16_t mask = uint16_t(-uint16_t(__builtin_parity(l & 0xFFu) == 0));
  const uint16_t xl = uint16_t(l ^ pass.XorL);
  const uint16_t xh = uint16_t(h ^ pass.XorH);
  const uint16_t swappedH = uint16_t((xh & 0xFF00) | (xl >> 8));
  const uint16_t swappedL = uint16_t((xl & 0x00FF) | (xh << 8));
  const uint16_t rotatedH = uint16_t((swappedH >> 1) | (swappedH << 15));
  l = uint16_t((l & ~mask) | (swappedL & mask));
  h = uint16_t((h & ~mask) | (rotatedH & mask));
  return uint8_t(h >> 8);
}

// The cipher byte goes back into the generator in both directions.
inline void FeedBack(uint16_t& l, uint16_t& h, uint8_t cipherByte) {
  l = uint16_t(l ^ cipherByte);
  h = uint16_t(h ^ ((l & 0x00FF) << 8));
}

template <bool Encrypting, bool Backward>
void RunPass(uint8_t* buffer, size_t length, uint32_t key, const TPass& pass) {
  uint16_t l = uint16_t(key);
  uint16_t h = uint16_t(key >> 16);
  for (size_t n = 0; n < length; ++n) {
    uint8_t& byte = buffer[Backward ? length - 1 - n : n];
    const uint8_t k = Advance(l, h, pass);
    if (Encrypting) {
      byte = uint8_t(byte + k);
      FeedBack(l, h, byte);
    } else {
      FeedBack(l, h, byte);
      byte = uint8_t(byte - k);
    }
  }
}

void CheckLength(size_t length) {
  CheckPrecondition(length <= TZrvFastEncryption::kMaxLength,
                    "The fast cipher transforms at most 65535 bytes per buffer");
}

} // namespace

uint32_t PasswordHash(std::u16string_view password) {
  uint32_t h = kPasswordHashStart;
  for (size_t i = 0; i < password.size(); ++i) {
    const uint32_t c = password[i];
    h += (i % 2 == 0) ? c << 16 : c; // i is 0-based: even i is an odd position
    h = (h << 24) | (h >> 8);
  }
  return h;
}

TZrvFastEncryption::~TZrvFastEncryption() {
  OPENSSL_cleanse(&FKey, sizeof FKey);
}

void TZrvFastEncryption::Encrypt(uint8_t* buffer, size_t length) {
  CheckLength(length);
  RunPass<true, false>(buffer, length, FKey, kPasses[0]);
  RunPass<true, true>(buffer, length, FKey, kPasses[1]);
  RunPass<true, false>(buffer, length, FKey, kPasses[2]);
}

void TZrvFastEncryption::Decrypt(uint8_t* buffer, size_t length) {
  CheckLength(length);
  RunPass<false, false>(buffer, length, FKey, kPasses[2]);
  RunPass<false, true>(buffer, length, FKey, kPasses[1]);
  RunPass<false, false>(buffer, length, FKey, kPasses[0]);
}

} // namespace zarvo
