// Helpers of the data file tests: a byte builder for writing expected files
// out by hand, and a fixture with an in-memory file system and page cache.
#pragma once

#include "engine/ZrvDataFile.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvTypes.h"
#include "storage/ZrvClientStorage.h"
#include "tests/support/MemoryFileSystem.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::test {

// Little-endian bytes, appended.
class TBytes {
public:
  TBytes& U8(int v) {
    B.push_back(uint8_t(v));
    return *this;
  }
  TBytes& U16(int v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
  TBytes& U32(uint32_t v) { return U16(int(v & 0xFFFF)).U16(int(v >> 16)); }
  TBytes& F64(double d) {
    uint8_t raw[8];
    std::memcpy(raw, &d, 8);
    B.insert(B.end(), raw, raw + 8);
    return *this;
  }
  TBytes& Raw(std::string_view s) {
    B.insert(B.end(), s.begin(), s.end());
    return *this;
  }
  TBytes& Zeros(size_t n) {
    B.insert(B.end(), n, 0);
    return *this;
  }
  TBytes& PadTo(size_t size) {
    EXPECT_LE(B.size(), size);
    B.resize(size, 0);
    return *this;
  }
  // Length byte and the text in a field of `capacity` bytes.
  TBytes& Field(std::string_view s, size_t capacity) {
    return U8(int(s.size())).Raw(s).Zeros(capacity - s.size());
  }
  // 16-bit length and 8-bit characters.
  TBytes& Str16(std::string_view s) { return U16(int(s.size())).Raw(s); }
  // 16-bit count and UTF-16 characters.
  TBytes& Wide(std::u16string_view s) {
    U16(int(s.size()));
    for (char16_t c : s)
      U16(c);
    return *this;
  }
  // A wide string padded to 40 characters.
  TBytes& Wide40(std::u16string_view s) {
    Wide(s);
    return Zeros(2 * (40 - s.size()));
  }
  size_t Size() const { return B.size(); }

  std::vector<uint8_t> B;
};

// One table file on an in-memory file system with tiles of 4096 bytes (the
// data file's page size, so file sizes are exact).
class DataFileTest : public ::testing::Test {
protected:
  static constexpr const char* kName = "/t.dat";

  // A fresh, closed data file object for kName with the given settings.
  TZrvDataFile1& Fresh(int level, uint8_t kind = 1, std::u16string password = {}) {
    File.reset();
    File = std::make_unique<TZrvDataFile1>(Storage, kName);
    File->SetLevel(level);
    File->SetProtectionKind(kind);
    File->SetPassword(password);
    return *File;
  }

  // Opens kName with `password`; returns 0 or the engine code raised.
  int Reopen(std::u16string password = {}) {
    if (File) File->Close();
    File = std::make_unique<TZrvDataFile1>(Storage, kName);
    File->SetPassword(password);
    try {
      File->Open(false, false, Keys, ForeignKeys);
    } catch (const EZrvEngine& error) {
      return error.Code();
    }
    return 0;
  }

  // Opens a file made of `bytes`; 0 or the engine code raised.
  int OpenBytes(const std::vector<uint8_t>& bytes, std::u16string password = {}) {
    if (File) File->Close();
    File.reset();
    Fs.SetContents(kName, bytes);
    return Reopen(std::move(password));
  }

  std::vector<uint8_t> Disk() {
    if (File) {
      EXPECT_EQ(File->Flush(), 0);
    }
    return Fs.Contents(kName);
  }

  TqvMemoryFileSystem Fs{4096};
  TZrvPageManager Manager;
  TZrvClientStorage Storage{Manager, 1, Fs};
  TZrvNamedDefs<TZrvCandidateKeyDef> Keys;
  TZrvNamedDefs<TZrvForeignKeyDef> ForeignKeys;
  std::unique_ptr<TZrvDataFile1> File;

  void TearDown() override { File.reset(); }
};

} // namespace zarvo::test
