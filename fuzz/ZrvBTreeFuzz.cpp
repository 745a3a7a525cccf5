// A B-tree file from arbitrary bytes, opened through the in-memory file
// system, then scanned, searched and changed by a script.
//
// Input: byte 0 selects the format version (1..5), byte 1 the length L of
// the script, bytes 2 .. 2+L the script, the rest is the file. Each script
// byte picks an operation; keys are drawn from the script bytes.
//
// Beyond "no crash, no hang, no overread": a tree that passes the structural
// check before the script must still pass it after every change, and no
// operation on it may fail.
#include "engine/index/ZrvBTree.h"
#include "tests/support/MemoryFileSystem.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace zarvo;

namespace {

constexpr uint32_t kTileSize = 256;

void MakeKey(std::vector<uint8_t>& key, const uint8_t* script, size_t length, size_t at) {
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = length ? uint8_t(script[(at + i) % length] * 7 + i) : uint8_t(i);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t version = uint16_t(1 + data[0] % 5);
  const size_t scriptLength = std::min<size_t>(data[1], size - 2);
  const uint8_t* script = data + 2;
  std::vector<uint8_t> file(data + 2 + scriptLength, data + size);

  test::TqvMemoryFileSystem fs(kTileSize);
  fs.SetContents("/f.ind", file);
  TZrvPageManager manager;
  auto tree = std::make_unique<TZrvBTree>(std::make_unique<TZrvClientStorage>(manager, 1, fs));
  tree->SetFormatVersion(version);
  if (tree->OpenTree("/f.ind", false, false) != kZrvBTreeOk) return 0;
  // Keep the work small: huge pages of a tiny file cannot pass the header
  // check anyway, but a valid big-paged file could.
  if (int64_t(tree->PageSize()) * (tree->PageCount() + 1) > (int64_t(1) << 24)) return 0;

  const bool valid = tree->CheckStructure().Ok;
  const auto mustHold = [&](bool condition) {
    if (valid && !condition) std::abort();
  };
  std::vector<uint8_t> key(size_t(tree->KeyLength()));
  int64_t a = 0, b = 0;
  for (size_t i = 0; i < scriptLength; ++i) {
    MakeKey(key, script, scriptLength, i);
    switch (script[i] % 8) {
    case 0:
    case 1: {
      // Insert a run of keys, so that pages split.
      for (int n = 0; n < 1 + script[i] % 40; ++n) {
        key[0] = uint8_t(key[0] + 13);
        mustHold(tree->Insert(key.data()) != btrError);
      }
      break;
    }
    case 2:
      for (int n = 0; n < 1 + script[i] % 40; ++n) {
        key[0] = uint8_t(key[0] + 13);
        mustHold(tree->Delete(key.data()) != btrError);
      }
      break;
    case 3:
      mustHold(tree->FindGreaterOrEqual(key.data()) != btrError);
      break;
    case 4: {
      TZrvBTreeResult result = tree->GetFirst(key.data());
      for (int n = 0; result == btrDone && n < 300; ++n)
        result = tree->GetNext(key.data());
      mustHold(result != btrError);
      break;
    }
    case 5: {
      TZrvBTreeResult result = tree->GetLast(key.data());
      for (int n = 0; result == btrDone && n < 300; ++n)
        result = tree->GetPrior(key.data());
      mustHold(result != btrError);
      break;
    }
    case 6:
      tree->KeyPosition(key.data());
      mustHold(tree->Status() == kZrvBTreeOk);
      mustHold(tree->ScanOrder(a, b) == btrDone && b == 0);
      break;
    default: {
      const TZrvBTreeCheck check = tree->CheckStructure();
      mustHold(check.Ok);
      if (check.Ok && (tree->CountKeys(a) != btrDone || a != check.Keys)) std::abort();
      break;
    }
    }
  }
  tree->Flush();
  mustHold(tree->CheckStructure().Ok);
  tree->Close();
  return 0;
}
