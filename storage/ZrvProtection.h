// Table protection: the encryption kinds, the tag scrambling of the data
// file's protection tag, and the set-up that turns a kind, a table level and
// a password into the table's encryption object.
//
// Kinds (a byte stored by the data file as its protection kind):
//   0 Default       replaced when a table is created; never stored
//   1 None          TZrvNoEncryption
//   2 Protection    TZrvNoEncryption; the data file compares the password
//   3 Classic       TZrvFastEncryption; the password is text ";" code
//   4 FastEncrypt   TZrvFastEncryption keyed by PasswordHash(password)
//   5 Blowfish      TZrvBlowfishEncryption keyed by MD5 of the password
//   6 Rijndael/AES  TZrvRijndaelEncryption keyed by MD5 of the password
//
// Keys of the classic kind:
//   levels 1..3  the text after the first ";" read as a signed 32-bit
//                decimal number (an optional sign and ASCII digits, nothing
//                else, within -2^31..2^31-1); its two's-complement bits
//                are the key
//   level 4      the table is kept as kind 4: PasswordHash of the whole
//                password (text, ";" and code together)
//   level 5      PasswordHash of the text after the first ";"
//
// Pure functions; thread-safe.
#pragma once

#include "util/ZrvEncryption.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zarvo {

enum TZrvEncryptionKind : uint8_t {
  ekDefault = 0,
  ekNone = 1,
  ekProtection = 2,
  ekClassic = 3,
  ekFastEncrypt = 4,
  ekBlowfish = 5,
  ekRijndael = 6,
};
constexpr uint8_t kMaxEncryptionKind = ekRijndael;

// The name the viewer shows for a kind ("Default" .. "Rijndael/AES"); empty
// for a kind outside 0..6.
std::string_view EncryptionKindName(uint8_t kind);

// Reverses the bytes of `tag` and inverts every bit; applying it twice gives
// the tag back.
std::string ScrambleTag(std::string_view tag);

// The classic numeric code of `password` (see the file comment). False when
// there is no ";" or the text after it is not such a number.
bool ClassicCode(std::u16string_view password, uint32_t& key);

// Why protection is being set up: to read an existing table, or to write a
// table header (create, restructure, header rewrite).
enum TZrvProtectionUse : uint8_t {
  puOpen,
  puWrite,
};

struct TZrvProtection {
  // Error numbers, those of the engine's message table.
  static constexpr int kErrCredentials = 38;    // "The supplied user credentials are invalid"
  static constexpr int kErrLevel = 117;         // feature not supported at this level
  static constexpr int kErrCorruptHeader = 134; // unknown kind read from a file
  static constexpr int kErrInvalidPassword = 186;

  int Error = 0; // 0 on success
  // The kind the table has from now on: the requested one, except classic at
  // level 4, which becomes ekFastEncrypt.
  uint8_t Kind = 0;
  std::unique_ptr<TZrvEncryption> Encryption; // set exactly when Error is 0
};

// Builds the encryption object of a table.
// - Requires `level` in 1..5; for puWrite also `kind` in 1..6 (kind 0 is
//   resolved by the caller first). Violations raise EqvPreconditionFailed.
// - puOpen with a kind outside 1..6 (a damaged header) gives 134.
// - Kinds 4..6 below level 4 give 117.
// - Kinds 2..6 with an empty password give 38.
// - Classic kind at levels 1..3 without ";" or without a valid numeric code,
//   and at level 5 without ";": 38 on open, 186 on write. On write the
//   classic kind reports every password problem as 186.
TZrvProtection SetUpProtection(uint8_t kind, int level, std::u16string_view password,
                               TZrvProtectionUse use);

} // namespace zarvo
