// A redo log read from arbitrary bytes. The first byte chooses the record
// size (1..64) and whether the payloads are encrypted (bit 7, the fast
// cipher); the rest is the log file. OpenLog and every ReadPrevious may only
// answer with their results or the engine's error: no crash, hang or read
// outside the file.
#include "engine/ZrvErrors.h"
#include "engine/lock/ZrvRedoLog.h"
#include "storage/ZrvFastEncryption.h"
#include "tests/support/MemoryFileSystem.h"

#include <cstdint>
#include <vector>

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t recordSize = 1 + (data[0] & 63);
  TZrvFastEncryption cipher(0x5EC2E7u);
  test::TqvMemoryFileSystem fs;
  fs.SetContents("/t.tra", std::vector<uint8_t>(data + 1, data + size));
  TZrvRedoLog log(fs, recordSize, false, "/t.dat", (data[0] & 0x80) ? &cipher : nullptr);
  if (log.OpenLog() != TZrvLogOpen::loOpened) return 0;
  try {
    int64_t last = log.Position();
    while (log.ReadPrevious()) {
      if (log.Position() >= last) __builtin_trap(); // must always move back
      last = log.Position();
      if (log.EntryType() > letDelete || log.EntryRecord() < 1) __builtin_trap();
    }
  } catch (const EZrvEngine&) {
  }
  return 0;
}
