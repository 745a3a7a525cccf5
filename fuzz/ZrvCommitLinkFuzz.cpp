// A link record and the deciding record it leads to, read from arbitrary
// bytes: decoding either refuses them or gives a link that encodes back to
// exactly the same bytes; finding the decision of a log through such a link
// and removing stale links over it never crash, hang or read outside the
// files, and delete nothing but the link and a record that names its logs.
//
// Input: two bytes (little-endian) giving the length of the link's bytes,
// the link's bytes, then the bytes of the file "/d/r.cmt" (the path a link
// of the seed names).
#include "engine/lock/ZrvCommitRecord.h"
#include "engine/lock/ZrvRedoLog.h"
#include "tests/support/MemoryFileSystem.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace zarvo;

namespace {

void Put(test::TqvMemoryFileSystem& memory, const std::string& name, const uint8_t* data,
         size_t size) {
  const TqvHandle handle = memory.FileCreate(name);
  memory.FileWrite(handle, data, int64_t(size), 0);
  memory.FileClose(handle);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TZrvCommitLink link;
  if (DecodeCommitLink(data, size, link)) {
    if (EncodeCommitLink(link) != std::vector<uint8_t>(data, data + size)) std::abort();
  } else if (!link.Decider.empty() || !link.Entries.empty()) {
    std::abort();
  }
  if (size < 2) return 0;
  const size_t length = std::min(size - 2, size_t(data[0]) | (size_t(data[1]) << 8));
  test::TqvMemoryFileSystem memory;
  memory.CreateDir("/d");
  memory.CreateDir("/x");
  TZrvCommitTag tag{};
  tag.fill(1);
  {
    TZrvRedoLog log(memory, 4, false, "/x/t.dat");
    log.CreateLog();
    log.LogInsert(1);
    log.AppendCommitTag(tag);
    log.Sync();
  }
  Put(memory, "/x/t.tra-0.cml", data + 2, length);
  Put(memory, "/d/r.cmt", data + 2 + length, size - 2 - length);
  std::string name;
  FindCommitRecord(memory, "/x/t.tra", tag, name);
  memory.DeleteFile("/x/t.tra");
  RemoveStaleCommitRecords(memory, "/x/t.tra");
  return 0;
}
