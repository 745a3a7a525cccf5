// TZrvEncryption: the abstract encryption object of a table.
//
// A table's data file builds one encryption object when it opens or creates
// the table; the memo and blob files and any engine stream hold a reference
// to it. The concrete kinds (none, fast cipher, Blowfish, Rijndael) live in
// the storage layer; this base sits here so that streams of the utility layer
// can carry a reference without depending upward.
//
// Both operations transform `length` bytes in place and report nothing;
// Decrypt undoes Encrypt for the same object and length. Objects keep no state
// from one call to the next. Not thread-safe: one table, one thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvo {

class TZrvEncryption {
public:
  virtual ~TZrvEncryption() = default;
  virtual void Encrypt(uint8_t* buffer, size_t length) = 0;
  virtual void Decrypt(uint8_t* buffer, size_t length) = 0;
};

} // namespace zarvo
