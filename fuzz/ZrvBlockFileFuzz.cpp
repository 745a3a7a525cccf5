// Memo and blob files opened from arbitrary bytes. The first byte chooses the
// kind (bit 0: blob), the cipher (bits 1-2: none, fast, AES, none) and the
// table level for memo files (bit 3: level 1); the rest is the file. Every
// address the header points at and a small probe list is read in every way,
// then values are written and chains released. Only the engine's error may
// come out; no crash, hang or read outside the file.
#include "engine/ZrvErrors.h"
#include "engine/blob/ZrvBlobFile.h"
#include "engine/blob/ZrvMemoFile.h"
#include "storage/ZrvDCPEncryption.h"
#include "storage/ZrvFastEncryption.h"
#include "storage/ZrvNoEncryption.h"
#include "tests/support/MemoryFileSystem.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

using namespace zarvo;

namespace {

template <class F> void Try(F&& action) {
  try {
    action();
  } catch (const EZrvEngine&) {
  }
}

std::vector<int32_t> Probes(const TZrvBlockedBinaryFile& file) {
  std::vector<int32_t> probes = {1, 2, 3, 4, 5, 7, 9, 13, 17, -1, 0, 0x10000001, 0x7FFFFFFF};
  probes.push_back(int32_t(file.BlockCount()));
  probes.push_back(int32_t(file.BlockCount() + 1));
  probes.push_back(int32_t(file.FreeHead()));
  return probes;
}

void FuzzBlob(TZrvBlobFile& file, std::span<const uint8_t> tail) {
  for (const int32_t address : Probes(file)) {
    Try([&] { file.ValueLength(address); });
    Try([&] { file.BlobTypeWord(address); });
    Try([&] { file.ReadValue(address); });
    Try([&] { file.ReadWide(address); });
    Try([&] {
      uint8_t window[700];
      file.ReadRange(address, 500, window);
    });
    Try([&] {
      size_t total = 0;
      file.ReadValue(address, [&](const uint8_t*, size_t count) { total += count; });
    });
  }
  int32_t written = 0;
  Try([&] { written = file.WriteValue(1, tail); });
  Try([&] { file.ReadValue(written); });
  Try([&] { file.FreeChain(2); });
  Try([&] { file.FreeChain(int32_t(file.FreeHead())); });
  Try([&] {
    written = file.WriteValue(written, 3000,
                              [](uint8_t* b, size_t n) { std::fill(b, b + n, uint8_t(n)); });
  });
  Try([&] { file.ReadValue(written); });
  Try([&] { file.FlushBlockFile(); });
}

void FuzzMemo(TZrvMemoFile& file, std::span<const uint8_t> tail) {
  for (const int32_t address : Probes(file)) {
    Try([&] { file.ValueLength(address); });
    Try([&] { file.ValueLength(address, mlbBlank); });
    Try([&] { file.ReadValue(address); });
    Try([&] {
      char window[300];
      file.ReadRange(address, 250, window);
    });
  }
  Try([&] { file.CheckFile(); });
  const std::string text(tail.begin(), tail.end());
  int32_t written = 0;
  Try([&] { written = file.WriteValue(1, text); });
  Try([&] { file.ReadValue(written); });
  Try([&] { file.FreeChain(2); });
  Try([&] { written = file.WriteValue(written, text + text + text); });
  Try([&] { file.ReadValue(written); });
  Try([&] { file.CheckFile(); });
  Try([&] { file.FlushBlockFile(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static test::TqvMemoryFileSystem fileSystem;
  static TZrvPageManager manager;
  static TZrvNoEncryption plain;
  static TZrvFastEncryption fast(PasswordHash(u"fuzz"));
  static TZrvRijndaelEncryption aes(u"fuzz");
  TZrvEncryption* const ciphers[] = {&plain, &fast, &aes, &plain};

  const uint8_t choice = data[0];
  const bool blob = choice & 1;
  TZrvEncryption& encryption = *ciphers[(choice >> 1) & 3];
  const int level = (choice & 8) ? 1 : 4;
  const std::string name = blob ? "fuzz.blb" : "fuzz.mmo";
  fileSystem.SetContents(name, std::vector<uint8_t>(data + 1, data + size));
  // Bytes to write: the last part of the input.
  const std::span<const uint8_t> tail(data + size - std::min<size_t>(size, 600), data + size);

  if (blob) {
    TZrvBlobFile file(manager, 1, fileSystem, name, encryption, level);
    Try([&] {
      file.OpenBlockFile(true, false);
      FuzzBlob(file, tail);
    });
  } else {
    TZrvMemoFile file(manager, 1, fileSystem, name, encryption, level);
    Try([&] {
      file.OpenBlockFile(true, false);
      FuzzMemo(file, tail);
    });
  }
  return 0;
}
