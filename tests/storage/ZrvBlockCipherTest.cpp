// Known-answer tests of the block primitives under the table ciphers, read
// from the published vectors in tests/data/cipher-vectors.
#include "storage/ZrvBlockCipher.h"

#include "tests/support/TestPaths.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zarvo {
namespace {

using TBytes = std::vector<uint8_t>;

// Reads the text two characters at a time as one base-16 byte. An odd trailing character is
// dropped, and a pair that does not start with a hex digit makes std::stoi throw.
TBytes Hex(std::string_view text) {
  TBytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// A missing file is reported as a non-fatal failure that names the path. The path is still
// returned, so the caller then reads no lines and its count check fails as well.
std::string VectorFile(const std::string& name) {
  const std::string path = test::TestDataDir() + "/cipher-vectors/" + name;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  return path;
}

// Strips one trailing carriage return so files with CRLF endings parse the same as LF ones. A file
// that cannot be opened yields an empty vector.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// True only for a non-empty string made solely of hex digits in either case. Callers use it to
// tell data lines from headings and prose.
bool IsHex(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

TEST(BlockCipher, BlowfishEcbVectors) {
  int checked = 0;
  for (const std::string& line : Lines(VectorFile("blowfish/eric-young-vectors.txt"))) {
    std::istringstream words(line);
    std::string key, plain, cipher;
    words >> key >> plain >> cipher;
    // Keeps lines whose first three words are hex, with a 16-digit (8-byte) key and an 8-byte
    // cipher text. Lines starting with "c=" fail the key test because '=' is not a hex digit,
    // which leaves them to the variable-key test below.
    if (key.size() != 16 || !IsHex(key) || !IsHex(plain) || !IsHex(cipher) || cipher.size() != 16)
      continue;
    const TBytes k = Hex(key), p = Hex(plain), c = Hex(cipher);
    auto bf = MakeBlowfishCipher(k.data(), k.size());
    TBytes out(8);
    // Both directions go through the same cipher object, and out is overwritten by the decryption.
    bf->EncryptBlock(p.data(), out.data());
    EXPECT_EQ(out, c) << line;
    bf->DecryptBlock(c.data(), out.data());
    EXPECT_EQ(out, p) << line;
    ++checked;
  }
  // An exact count makes any parsing change that skips or adds vectors fail, instead of the test
  // passing on fewer vectors.
  EXPECT_EQ(checked, 34);
}

TEST(BlockCipher, BlowfishVariableKeyLengthVectors) {
  // Every variable-key record encrypts this one fixed plain text.
  const TBytes plain = Hex("FEDCBA9876543210");
  int checked = 0;
  for (const std::string& line : Lines(VectorFile("blowfish/eric-young-vectors.txt"))) {
    if (line.rfind("c=", 0) != 0) continue;
    // The 16 characters after "c=" are the expected cipher text. The key is the first word after
    // "]=".
    const std::string cipher = line.substr(2, 16);
    const size_t eq = line.find("]=");
    std::istringstream rest(line.substr(eq + 2));
    std::string key;
    rest >> key;
    const TBytes k = Hex(key);
    auto bf = MakeBlowfishCipher(k.data(), k.size());
    TBytes out(8);
    bf->EncryptBlock(plain.data(), out.data());
    EXPECT_EQ(out, Hex(cipher)) << line;
    ++checked;
  }
  EXPECT_EQ(checked, 24);
}

TEST(BlockCipher, BlowfishChainingVector) {
  // The published chaining vector pads its 29 bytes with zeros to 32.
  const TBytes key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
  const TBytes iv = Hex("FEDCBA9876543210");
  TBytes data = Hex("37363534333231204E6F77206973207468652074696D6520666F722000");
  // Padding to 32 bytes gives CbcEncrypt four whole 8-byte blocks.
  data.resize(32, 0);
  const TBytes expected = Hex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  auto bf = MakeBlowfishCipher(key.data(), key.size());
  TBytes chain = iv;
  TBytes work = data;
  bf->CbcEncrypt(work.data(), 4, chain.data());
  EXPECT_EQ(work, expected);
  // CbcEncrypt works in place and leaves the chain holding the last cipher text block.
  EXPECT_EQ(chain, TBytes(expected.end() - 8, expected.end()));
  chain = iv;
  // Decryption restarts from the IV and also ends with the chain on the last cipher text block,
  // because that block was its last input.
  bf->CbcDecrypt(work.data(), 4, chain.data());
  EXPECT_EQ(work, data);
  EXPECT_EQ(chain, TBytes(expected.end() - 8, expected.end()));
}

// One record of a NIST response file.
struct TKat {
  // Set from the most recent [ENCRYPT] or [DECRYPT] header; records before any header count as
  // encryption.
  bool Encrypt;
  std::map<std::string, std::string> Fields;
};

// Each "COUNT = " line opens a new record, and the "name = value" lines after it fill that record.
// A later duplicate name replaces the earlier value, and fields seen before the first COUNT are
// dropped.
std::vector<TKat> ReadResponseFile(const std::string& path) {
  std::vector<TKat> records;
  bool encrypt = true;
  for (const std::string& line : Lines(path)) {
    if (line == "[ENCRYPT]") encrypt = true;
    if (line == "[DECRYPT]") encrypt = false;
    const size_t eq = line.find(" = ");
    // The npos test runs first, so an empty line never reaches line[0].
    if (eq == std::string::npos || line[0] == '#') continue;
    const std::string name = line.substr(0, eq);
    if (name == "COUNT")
      records.push_back({encrypt, {}});
    else if (!records.empty())
      records.back().Fields[name] = line.substr(eq + 3);
  }
  return records;
}

TEST(BlockCipher, Aes128NistKnownAnswers) {
  int checked = 0;
  for (const char* mode : {"ECB", "CBC"})
    for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt"}) {
      // For example, mode "CBC" and kind "VarKey" give "aes128-nist-kat/CBCVarKey128.rsp".
      const std::string file = std::string("aes128-nist-kat/") + mode + kind + "128.rsp";
      const std::vector<TKat> records = ReadResponseFile(VectorFile(file));
      EXPECT_FALSE(records.empty()) << file;
      for (const TKat& r : records) {
        // Fields.at throws std::out_of_range if a record lacks a field, which fails the test.
        const TBytes key = Hex(r.Fields.at("KEY"));
        const TBytes plain = Hex(r.Fields.at("PLAINTEXT"));
        const TBytes cipher = Hex(r.Fields.at("CIPHERTEXT"));
        auto aes = MakeAes128Cipher(key.data());
        // out starts as the input of the record's direction and is transformed in place.
        TBytes out = r.Encrypt ? plain : cipher;
        if (mode[0] == 'E') {
          if (r.Encrypt)
            aes->EncryptBlock(out.data(), out.data());
          else
            aes->DecryptBlock(out.data(), out.data());
        } else {
          TBytes chain = Hex(r.Fields.at("IV"));
          if (r.Encrypt)
            aes->CbcEncrypt(out.data(), 1, chain.data());
          else
            aes->CbcDecrypt(out.data(), 1, chain.data());
          EXPECT_EQ(chain, cipher) << file; // the last ciphertext block
        }
        EXPECT_EQ(out, r.Encrypt ? cipher : plain) << file << " " << r.Fields.at("KEY");
        ++checked;
      }
    }
  // The total covers all eight files.
  EXPECT_EQ(checked, 1136);
}

TEST(BlockCipher, Aes128FipsAndMultiBlockExamples) {
  std::map<std::string, std::string> f;
  int checked = 0;
  // Runs the record gathered so far in f and then clears it, so no field carries over into the
  // next record. A record without MODE reads an empty string and takes the ECB branch.
  auto run = [&] {
    const TBytes key = Hex(f["KEY"]), plain = Hex(f["PLAINTEXT"]), cipher = Hex(f["CIPHERTEXT"]);
    auto aes = MakeAes128Cipher(key.data());
    TBytes out = plain;
    if (f["MODE"] == "CBC") {
      TBytes chain = Hex(f["IV"]);
      // Only whole 16-byte blocks are chained.
      aes->CbcEncrypt(out.data(), out.size() / 16, chain.data());
      EXPECT_EQ(out, cipher);
      chain = Hex(f["IV"]);
      aes->CbcDecrypt(out.data(), out.size() / 16, chain.data());
      EXPECT_EQ(out, plain);
    } else {
      for (size_t i = 0; i < out.size(); i += 16)
        aes->EncryptBlock(out.data() + i, out.data() + i);
      EXPECT_EQ(out, cipher);
    }
    ++checked;
    f.clear();
  };
  for (const std::string& line : Lines(VectorFile("aes128-fips197-sp800-38a.txt"))) {
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos || line[0] == '#') continue;
    f[line.substr(0, eq)] = line.substr(eq + 3);
    // The CIPHERTEXT line triggers the check, so it must be the last field of each record.
    if (line.rfind("CIPHERTEXT", 0) == 0) run();
  }
  EXPECT_EQ(checked, 4);
}

TEST(BlockCipher, Md5TestSuite) {
  int checked = 0;
  for (const std::string& line : Lines(VectorFile("md5/rfc1321-test-suite.txt"))) {
    if (line.rfind("MD5 (\"", 0) != 0) continue;
    const size_t close = line.rfind("\") = ");
    // The input runs from just after the opening quote at index 6 to the last "\") = ", found with
    // rfind, so inputs that contain quotes still parse.
    const std::string input = line.substr(6, close - 6);
    const TBytes expected = Hex(line.substr(close + 5));
    const TZrvMd5Digest digest = ZrvMd5(input.data(), input.size());
    EXPECT_EQ(TBytes(digest.begin(), digest.end()), expected) << input;
    ++checked;
  }
  EXPECT_EQ(checked, 7);
}

} // namespace
} // namespace zarvo
