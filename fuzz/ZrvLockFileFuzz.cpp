// The lock file opened over an arbitrary net file and journal. The first
// byte gives the length of the net file's part of the input (times 4); the
// journal follows it, and the last 16 bytes drive operations of two sessions
// on the table. Only the engine's errors may come out (185 for a foreign
// file, 109 for impossible locks); no crash, hang or read outside a file.
#include "engine/ZrvErrors.h"
#include "engine/lock/ZrvLockFile.h"
#include "tests/support/MemoryFileSystem.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using namespace zarvo;

namespace {

template <class F> void Try(F&& action) {
  try {
    action();
  } catch (const EZrvEngine&) {
  }
}

void Step(TZrvLockFile& lock, uint8_t op) {
  const TZrvLockMode held = lock.HeldMode();
  int32_t n = 0, o = 0;
  uint64_t counter = 0;
  int indexes = 0;
  switch (op % 11) {
  case 0:
    Try([&] { lock.AcquireTableLock(held, TZrvLockMode(1 + (op >> 4) % 2), (op & 0x80) != 0); });
    break;
  case 1:
    Try([&] { lock.ReleaseTableLock(held, TZrvLockMode((op >> 4) % (int(held) + 1))); });
    break;
  case 2:
    Try([&] { lock.ReleaseIfWaited(held, TZrvLockMode::None); });
    break;
  case 3:
    Try([&] { lock.LockRecord(1 + (op >> 4)); });
    break;
  case 4:
    Try([&] { lock.UnlockRecord(); });
    break;
  case 5:
    Try([&] { lock.MoveRecordLock(1 + (op >> 4), 1); });
    break;
  case 6:
    Try([&] { lock.AppendMove(1 + (op >> 4), 1); });
    break;
  case 7:
    Try([&] {
      while (lock.ReadMove(n, o)) {
      }
    });
    break;
  case 8:
    Try([&] {
      lock.HasChanged(counter, indexes);
      lock.SetIndexCount(op >> 4);
    });
    break;
  case 9:
    Try([&] {
      (void)lock.GetUsage();
      lock.CleanUpSessions();
    });
    break;
  default:
    Try([&] {
      if (lock.IsOnlySession()) lock.ReleaseExclusive();
    });
    break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t ops = std::min<size_t>(16, size - 1);
  const size_t body = size - 1 - ops;
  const size_t netLength = std::min<size_t>(body, size_t(data[0]) * 4);
  const uint8_t* net = data + 1;
  const uint8_t* journal = net + netLength;
  const uint8_t* steps = data + 1 + body;
  test::TqvMemoryFileSystem fs;
  fs.SetContents("/t.net", std::vector<uint8_t>(net, net + netLength));
  fs.SetContents("/t.mov", std::vector<uint8_t>(journal, journal + (body - netLength)));
  const TZrvLockTiming timing{2, 0, 0, 1, 1};
  std::unique_ptr<TZrvLockFile> sessions[2];
  for (uint32_t i = 0; i < 2; ++i) {
    sessions[i] = std::make_unique<TZrvLockFile>(fs, 100 + i, "fuzz");
    sessions[i]->SetTiming(timing);
    Try([&] { sessions[i]->OpenLockFile("/t.dat", false); });
  }
  for (size_t i = 0; i < ops; ++i)
    if (sessions[i % 2]->IsOpen()) Step(*sessions[i % 2], steps[i]);
  for (auto& session : sessions)
    session->CloseLockFile();
  return 0;
}
