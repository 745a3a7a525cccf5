/*
 * Turns a stored protection kind, a table level and a password into a table's encryption object.
 * Refusals come back as engine error numbers in a TZrvProtection; only caller errors throw,
 * through CheckPrecondition. SetUpProtection checks the level, then the kind, then the level the
 * kind needs, then the password, and only then picks the encryption class. ClassicCode parses the
 * numeric key that the classic kind uses below level 4. EncryptionKindName and ScrambleTag stand
 * apart from the set-up.
 */
#include "storage/ZrvProtection.h"

#include "storage/ZrvDCPEncryption.h"
#include "storage/ZrvFastEncryption.h"
#include "storage/ZrvNoEncryption.h"
#include "util/qvExceptions.h"

#include <iterator>
#include <limits>

namespace zarvo {
namespace {

constexpr std::string_view kKindNames[] = {
    "Default", "None", "Protection", "Classic", "FastEncrypt", "Blowfish", "Rijndael/AES",
};
// Keeps one name per kind 0..kMaxEncryptionKind, so adding a kind without a name fails to compile.
static_assert(std::size(kKindNames) == kMaxEncryptionKind + 1);

// Encryption stays empty, so callers must test Error before using the object.
TZrvProtection Failed(int error, uint8_t kind) {
  TZrvProtection result;
  result.Error = error;
  result.Kind = kind;
  return result;
}

// Error stays 0; Kind may differ from the requested kind, since classic at level 4 passes
// ekFastEncrypt.
TZrvProtection Made(uint8_t kind, std::unique_ptr<TZrvEncryption> encryption) {
  TZrvProtection result;
  result.Kind = kind;
  result.Encryption = std::move(encryption);
  return result;
}

} // namespace

std::string_view EncryptionKindName(uint8_t kind) {
  return kind <= kMaxEncryptionKind ? kKindNames[kind] : std::string_view();
}

std::string ScrambleTag(std::string_view tag) {
  std::string result(tag.size(), '\0');
  for (size_t i = 0; i < tag.size(); ++i)
    result[tag.size() - 1 - i] = char(uint8_t(tag[i]) ^ 0xFF);
  return result;
}

bool ClassicCode(std::u16string_view password, uint32_t& key) {
  // Only the first ';' splits; a later ';' lands in the code and fails the digit test.
  const size_t semicolon = password.find(u';');
  if (semicolon == std::u16string_view::npos) return false;
  std::u16string_view code = password.substr(semicolon + 1);
  bool negative = false;
  if (!code.empty() && (code[0] == u'+' || code[0] == u'-')) {
    negative = code[0] == u'-';
    code.remove_prefix(1);
  }
  if (code.empty()) return false;
  int64_t value = 0;
  for (char16_t c : code) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
    // Checked inside the loop so a long run of digits stops before int64 overflows; 2^31 itself is
    // let through because -2147483648 is valid.
    if (value > int64_t(1) << 31) return false; // beyond every 32-bit value, sign included
  }
  if (negative) value = -value;
  // Still needed for the positive side: "2147483648" passes the loop but exceeds INT32_MAX.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return false;
  // Negative codes keep their two's-complement bits, e.g. -1 gives 0xFFFFFFFF.
  key = uint32_t(int32_t(value));
  return true;
}

TZrvProtection SetUpProtection(uint8_t kind, int level, std::u16string_view password,
                               TZrvProtectionUse use) {
  CheckPrecondition(level >= 1 && level <= 5, "Table level outside 1..5");
  // On open a bad kind comes from the file and is reported; on write it is the caller's mistake
  // and throws.
  if (kind == ekDefault || kind > kMaxEncryptionKind) {
    CheckPrecondition(use == puOpen, "Encryption kind must be resolved to 1..6 before writing");
    return Failed(TZrvProtection::kErrCorruptHeader, kind);
  }
  if (kind >= ekFastEncrypt && level < 4) return Failed(TZrvProtection::kErrLevel, kind);
  if (kind == ekNone) return Made(kind, std::make_unique<TZrvNoEncryption>());

  const int passwordError = (kind == ekClassic && use == puWrite)
                                ? TZrvProtection::kErrInvalidPassword
                                : TZrvProtection::kErrCredentials;
  // Tested before the switch, so even ekProtection, which builds no key, refuses an empty
  // password.
  if (password.empty()) return Failed(passwordError, kind);

  switch (kind) {
  case ekProtection:
    return Made(kind, std::make_unique<TZrvNoEncryption>());
  case ekClassic: {
    // Level 4 hashes the whole password, ';' and code included, and the table's kind becomes
    // ekFastEncrypt.
    if (level == 4)
      return Made(ekFastEncrypt, std::make_unique<TZrvFastEncryption>(PasswordHash(password)));
    const size_t semicolon = password.find(u';');
    if (semicolon == std::u16string_view::npos) return Failed(passwordError, kind);
    // Level 5 hashes everything after the first ';', which may be empty.
    if (level == 5)
      return Made(
          kind, std::make_unique<TZrvFastEncryption>(PasswordHash(password.substr(semicolon + 1))));
    uint32_t key;
    if (!ClassicCode(password, key)) return Failed(passwordError, kind);
    return Made(kind, std::make_unique<TZrvFastEncryption>(key));
  }
  case ekFastEncrypt:
    return Made(kind, std::make_unique<TZrvFastEncryption>(PasswordHash(password)));
  case ekBlowfish:
    return Made(kind, std::make_unique<TZrvBlowfishEncryption>(password));
  default: // ekRijndael
    return Made(kind, std::make_unique<TZrvRijndaelEncryption>(password));
  }
}

} // namespace zarvo
