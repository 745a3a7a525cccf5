// A commit record read from arbitrary bytes: decoding either refuses them
// or gives entries that encode back to exactly the same bytes; finding the
// record of a log and removing stale records over such a file never
// crash, hang or read outside it.
#include "engine/lock/ZrvCommitRecord.h"
#include "tests/support/MemoryFileSystem.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<TZrvCommitEntry> entries;
  if (DecodeCommitRecord(data, size, entries)) {
    const std::vector<uint8_t> again = EncodeCommitRecord(entries);
    if (again != std::vector<uint8_t>(data, data + size)) std::abort();
  } else if (!entries.empty()) {
    std::abort();
  }
  test::TqvMemoryFileSystem memory;
  memory.CreateDir("/db");
  const TqvHandle handle = memory.FileCreate("/db/t.tra-0.cmt");
  memory.FileWrite(handle, data, int64_t(size), 0);
  memory.FileClose(handle);
  TZrvCommitTag tag{};
  tag.fill(1);
  std::string damaged;
  FindCommitRecord(memory, "/db/t.tra", tag, damaged);
  RemoveStaleCommitRecords(memory, "/db/t.tra");
  return 0;
}
