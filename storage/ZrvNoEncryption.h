// TZrvNoEncryption: the encryption object of unprotected and
// password-protected tables; both operations leave the buffer unchanged.
//
// Stateless; may be shared between threads.
#pragma once

#include "util/ZrvEncryption.h"

namespace zarvo {

class TZrvNoEncryption final : public TZrvEncryption {
public:
  void Encrypt(uint8_t*, size_t) override {}
  void Decrypt(uint8_t*, size_t) override {}
};

} // namespace zarvo
