/*
 * Tests the protection helpers: tag scrambling, kind names, parsing of the classic numeric code,
 * and SetUpProtection, which picks an encryption object from a kind, a level, a password and a
 * use. Outcome reduces each set-up to its error, its resulting kind and a string naming the
 * encryption object's class (plus the key for the fast kind). The table test can then compare
 * whole results with ==. Fast builds the expected fast string from PasswordHash, so rows can state
 * hashed keys. The last test encrypts and decrypts buffers with each listed kind to show they
 * round-trip.
 */
#include "storage/ZrvProtection.h"

#include "storage/ZrvDCPEncryption.h"
#include "storage/ZrvFastEncryption.h"
#include "storage/ZrvNoEncryption.h"
#include "util/qvExceptions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

// The scramble keeps the length. Applied twice to a string holding all 256 byte values, it gives
// the string back, so one call both scrambles and unscrambles.
TEST(Protection, ScrambleTagReversesAndInvertsAndIsItsOwnInverse) {
  EXPECT_EQ(ScrambleTag("abc"), "\x9C\x9D\x9E");
  EXPECT_EQ(ScrambleTag(""), "");
  std::string all;
  for (int b = 0; b < 256; ++b)
    all += char(b);
  EXPECT_EQ(ScrambleTag(ScrambleTag(all)), all);
  EXPECT_EQ(ScrambleTag("_en:zr_").size(), 7u);
}

// Names are indexed by the kind value from 0 through kMaxEncryptionKind. The value 7 past the
// table yields an empty name instead of failing.
TEST(Protection, KindNames) {
  const char* names[] = {"Default",     "None",     "Protection",  "Classic",
                         "FastEncrypt", "Blowfish", "Rijndael/AES"};
  for (uint8_t k = 0; k <= kMaxEncryptionKind; ++k)
    EXPECT_EQ(EncryptionKindName(k), names[k]);
  EXPECT_EQ(EncryptionKindName(7), "");
}

// A key keeps the 32-bit two's-complement bits of the signed value: "-1" gives 0xFFFFFFFF and
// "-2147483648" gives 0x80000000, while 2147483648 is out of range and fails. A leading sign and
// leading zeros are accepted; a space, a trailing letter, no digits or no ";" all fail.
TEST(Protection, ClassicCodeIsASigned32BitDecimal) {
  struct Case {
    const char16_t* password;
    bool ok;
    uint32_t key;
  };
  const Case cases[] = {
      {u"pw;123", true, 123},
      {u"pw;-1", true, 0xFFFFFFFF},
      {u"pw;+7", true, 7},
      {u";0", true, 0},
      {u"pw;2147483647", true, 0x7FFFFFFF},
      {u"pw;-2147483648", true, 0x80000000},
      {u"pw;000000000000042", true, 42},
      {u"pw;2147483648", false, 0},
      {u"pw;99999999999999999999", false, 0},
      {u"pw;", false, 0},
      {u"pw;-", false, 0},
      {u"pw", false, 0},
      {u"pw; 12", false, 0},
      {u"pw;12x", false, 0},
      {u"a;b;5", false, 0},     // the code is everything after the first ";"
      {u"pw;\uFF11", false, 0}, // a full-width digit is not a digit here
  };
  for (const Case& c : cases) {
    uint32_t key = 0;
    // The message prints the password's length in UTF-16 units, because a std::u16string has no
    // standard stream output.
    EXPECT_EQ(ClassicCode(c.password, key), c.ok) << std::u16string(c.password).size();
    if (c.ok) {
      EXPECT_EQ(key, c.key);
    }
  }
}

// What a set-up produced, reduced to comparable facts.
struct TOutcome {
  int error;
  uint8_t kind;
  std::string object; // "none", "fast:<key>", "blowfish", "rijndael", "" on failure
  bool operator==(const TOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TOutcome& o) {
  return out << "{" << o.error << ", " << int(o.kind) << ", " << o.object << "}";
}

// Every set-up must give an encryption object exactly when Error is zero. The dynamic_casts then
// name the object's class, and only the fast kind adds its key, so two outcomes match only if
// error, kind, class and fast key all agree.
TOutcome Outcome(uint8_t kind, int level, std::u16string_view password, TZrvProtectionUse use) {
  TZrvProtection p = SetUpProtection(kind, level, password, use);
  EXPECT_EQ(p.Error == 0, p.Encryption != nullptr);
  std::string object;
  if (dynamic_cast<TZrvNoEncryption*>(p.Encryption.get())) object = "none";
  if (auto* f = dynamic_cast<TZrvFastEncryption*>(p.Encryption.get()))
    object = "fast:" + std::to_string(f->Key());
  if (dynamic_cast<TZrvBlowfishEncryption*>(p.Encryption.get())) object = "blowfish";
  if (dynamic_cast<TZrvRijndaelEncryption*>(p.Encryption.get())) object = "rijndael";
  return {p.Error, p.Kind, object};
}

// This is the expected object string when the fast kind is keyed by a hash of the given text, as
// for ekFastEncrypt and for classic at level 4.
std::string Fast(std::u16string_view password) {
  return "fast:" + std::to_string(PasswordHash(password));
}

TEST(Protection, SetUpFollowsTheKindTable) {
  struct Case {
    uint8_t kind;
    int level;
    const char16_t* password;
    TZrvProtectionUse use;
    TOutcome expected;
  };
  // The returned kind can differ from the requested one: classic at level 4 becomes ekFastEncrypt.
  // A missing or malformed classic code reports 38 when opening and 186 when writing. With
  // "Name;-2" at level 3, the fast key is 4294967294, the unsigned bits of -2.
  const Case cases[] = {
      {ekNone, 1, u"", puOpen, {0, ekNone, "none"}},
      {ekNone, 5, u"ignored", puWrite, {0, ekNone, "none"}},
      {ekProtection, 2, u"secret", puOpen, {0, ekProtection, "none"}},
      {ekProtection, 5, u"", puOpen, {38, ekProtection, ""}},
      {ekProtection, 4, u"", puWrite, {38, ekProtection, ""}},
      // Classic: the numeric code below level 4, the hash of the code at level 5,
      // and at level 4 the fast kind keyed by the whole password.
      {ekClassic, 1, u"Name;4711", puOpen, {0, ekClassic, "fast:4711"}},
      {ekClassic, 3, u"Name;-2", puWrite, {0, ekClassic, "fast:4294967294"}},
      {ekClassic, 4, u"Name;4711", puOpen, {0, ekFastEncrypt, Fast(u"Name;4711")}},
      {ekClassic, 4, u"no code", puWrite, {0, ekFastEncrypt, Fast(u"no code")}},
      {ekClassic, 5, u"Name;code text", puOpen, {0, ekClassic, Fast(u"code text")}},
      {ekClassic, 2, u"Name", puOpen, {38, ekClassic, ""}},
      {ekClassic, 2, u"Name", puWrite, {186, ekClassic, ""}},
      {ekClassic, 2, u"Name;12a", puOpen, {38, ekClassic, ""}},
      {ekClassic, 2, u"Name;12a", puWrite, {186, ekClassic, ""}},
      {ekClassic, 5, u"Name", puOpen, {38, ekClassic, ""}},
      {ekClassic, 5, u"Name", puWrite, {186, ekClassic, ""}},
      {ekClassic, 1, u"", puWrite, {186, ekClassic, ""}},
      {ekClassic, 4, u"", puOpen, {38, ekClassic, ""}},
      {ekFastEncrypt, 4, u"Secret", puOpen, {0, ekFastEncrypt, Fast(u"Secret")}},
      {ekBlowfish, 5, u"Secret", puWrite, {0, ekBlowfish, "blowfish"}},
      {ekRijndael, 4, u"Secret", puOpen, {0, ekRijndael, "rijndael"}},
      {ekRijndael, 4, u"", puOpen, {38, ekRijndael, ""}},
      // The strong kinds exist from level 4 on.
      {ekFastEncrypt, 3, u"Secret", puWrite, {117, ekFastEncrypt, ""}},
      {ekBlowfish, 2, u"Secret", puOpen, {117, ekBlowfish, ""}},
      // Kinds read from a damaged header.
      {ekDefault, 5, u"x", puOpen, {134, ekDefault, ""}},
      {7, 5, u"x", puOpen, {134, 7, ""}},
      {255, 5, u"x", puOpen, {134, 255, ""}},
  };
  // Comparing whole TOutcome values prints both sides through operator<< on failure, followed by
  // the kind, level and use.
  for (const Case& c : cases)
    EXPECT_EQ(Outcome(c.kind, c.level, c.password, c.use), c.expected)
        << int(c.kind) << " level " << c.level << " use " << int(c.use);
}

// Opening with a damaged kind reports 134, but writing with ekDefault or an unknown kind throws. A
// level of 0 or 6 throws even when opening.
TEST(Protection, WritersMustResolveTheKindAndPassAValidLevel) {
  EXPECT_THROW(SetUpProtection(ekDefault, 4, u"x", puWrite), EqvPreconditionFailed);
  EXPECT_THROW(SetUpProtection(9, 4, u"x", puWrite), EqvPreconditionFailed);
  EXPECT_THROW(SetUpProtection(ekNone, 0, u"", puOpen), EqvPreconditionFailed);
  EXPECT_THROW(SetUpProtection(ekNone, 6, u"", puOpen), EqvPreconditionFailed);
}

// Classic appears at levels 2 and 5 because the table shows they key differently: from the numeric
// code 12345, or from the hash of the code text.
TEST(Protection, EveryKindRoundTripsRecordAndBlockSizedBuffers) {
  const std::pair<uint8_t, int> kinds[] = {{ekNone, 4},    {ekProtection, 4},  {ekClassic, 2},
                                           {ekClassic, 5}, {ekFastEncrypt, 4}, {ekBlowfish, 4},
                                           {ekRijndael, 5}};
  for (auto [kind, level] : kinds) {
    TZrvProtection p = SetUpProtection(kind, level, u"Text;12345", puWrite);
    ASSERT_EQ(p.Error, 0) << int(kind);
    for (size_t n = 1; n <= 40; ++n) {
      std::vector<uint8_t> plain(n);
      for (size_t i = 0; i < n; ++i)
        plain[i] = uint8_t(i * 31 + n);
      std::vector<uint8_t> data = plain;
      p.Encryption->Encrypt(data.data(), n);
      // Only kinds from ekClassic on, and only buffers of 8 bytes or more, must change. Shorter
      // buffers and the none and protection kinds may come back unchanged.
      if (kind >= ekClassic && n >= 8) {
        EXPECT_NE(data, plain) << int(kind) << " " << n;
      }
      p.Encryption->Decrypt(data.data(), n);
      ASSERT_EQ(data, plain) << int(kind) << " " << n;
    }
    // An odd size of 65535 bytes checks that a large buffer that is no multiple of 8 also
    // round-trips.
    std::vector<uint8_t> block(65535, 0xA5);
    p.Encryption->Encrypt(block.data(), block.size());
    p.Encryption->Decrypt(block.data(), block.size());
    EXPECT_EQ(block, std::vector<uint8_t>(65535, 0xA5)) << int(kind);
  }
}

} // namespace
} // namespace zarvo
