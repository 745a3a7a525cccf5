// TZrvIndexFile: building an index from every row of its relation.
//
// Keys are collected in runs of bounded size (the sorter's capacity, and at
// most 100 × 2N keys), each run is sorted and loaded into the tree in the
// order N keys, N onto a stack, N + 1 keys, the stack from its top, N onto
// the stack, N + 1 keys, ... With the tree's split rule this fills pages to
// 2N items instead of the N that ascending insertions leave behind. The tree
// writes its header only once per run (auto-save is off meanwhile).
#include "engine/ZrvErrors.h"
#include "engine/index/ZrvIndexFile.h"

#include <algorithm>
#include <cstring>

namespace zarvo {
namespace {

// Calls the progress callback at the start, about every hundredth of the
// work and at the end; a true answer cancels.
class TProgressSteps {
public:
  TProgressSteps(const TZrvIndexFile::TProgress& progress, int64_t total)
      : FProgress(progress), FTotal(total), FStep(std::max<int64_t>(1, total / 100)) {}
  void Start() { Tell(0); }
  void Advance() {
    if (++FDone >= FNext) {
      FNext = FDone + FStep;
      Tell(FDone);
    }
  }
  void Finish() { Tell(FTotal); }

private:
  void Tell(int64_t done) {
    if (FProgress && FProgress(done, FTotal)) ZrvRaise(kZrvErrCanceled);
  }
  const TZrvIndexFile::TProgress& FProgress;
  int64_t FTotal;
  int64_t FStep;
  int64_t FDone = 0;
  int64_t FNext = 0;
};

} // namespace

void TZrvIndexFile::InsertDuringBuild(const uint8_t* key) {
  FTree->Scratch() = FDistinct ? 1 : 0;
  const TZrvBTreeResult result = FTree->Insert(key);
  if (result == btrDone) {
    FDistinct = FTree->Scratch() != 0;
    ++FEntryCount;
    return;
  }
  if (result == btrNotFound) ZrvRaise(kZrvErrIndexInsert, FIndexName);
  const int16_t status = FTree->Status();
  ZrvRaise(status == kZrvBTreeInconsistent ? kZrvErrIndexCorrupt
           : status == kZrvBTreeReadError  ? kZrvErrIndexReadError
                                           : kZrvErrIndexInsert,
           FIndexName);
}

void TZrvIndexFile::SortRun(std::vector<uint32_t>& order, const uint8_t* keys) {
  const size_t length = size_t(FItemLength);
  const size_t parts = FDescription.Parts.size();
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const uint8_t* ka = keys + a * length;
    const uint8_t* kb = keys + b * length;
    if (const int c = CompareParts(ka, kb, parts)) return c < 0;
    return KeyRecordNumber(ka) < KeyRecordNumber(kb);
  });
  // Neighbours with equal parts: two rows share a key value.
  for (size_t i = 1; i < order.size() && FDistinct; ++i)
    if (CompareParts(keys + order[i - 1] * length, keys + order[i] * length, parts) == 0)
      FDistinct = false;
}

void TZrvIndexFile::LoadRun(const std::vector<uint32_t>& order, const uint8_t* keys,
                            std::vector<uint32_t>& stack) {
  const size_t length = size_t(FItemLength);
  const size_t n = size_t(std::max(FTree->N(), 1));
  const size_t m = order.size();
  size_t i = 0;
  stack.clear();
  for (size_t j = 0; j < n && i < m; ++j)
    InsertDuringBuild(keys + order[i++] * length);
  while (i < m) {
    for (size_t j = 0; j < n && i < m; ++j)
      stack.push_back(order[i++]);
    for (size_t j = 0; j <= n && i < m; ++j)
      InsertDuringBuild(keys + order[i++] * length);
    while (!stack.empty()) {
      InsertDuringBuild(keys + stack.back() * length);
      stack.pop_back();
    }
  }
}

void TZrvIndexFile::BuildIndex(int64_t expectedRecords, const TProgress& progress, bool rebuild) {
  CheckPrecondition(FHaveDefinition || rebuild, "TZrvIndexFile::BuildIndex: no definition");
  const int32_t count = FRelation.GetRecordCount();
  if (count < 0) ZrvRaise(kZrvErrRead, FRelation.DisplayName());
  const int64_t expected = expectedRecords > 0 ? expectedRecords : count;
  if (!rebuild) {
    CreateIndexFile(0, expected);
  } else if (FOpen || OpenIndexFile() == 0) {
    ClearIndex();
  } else {
    if (!FHaveDefinition) ZrvRaise(kZrvErrIndexCorrupt, FIndexName);
    FDamaged = false;
    CreateIndexFile(0, expected);
  }

  if (FLock)
    if (const int16_t locked = FLock(true)) ZrvRaise(locked < 0 ? -locked : locked, FIndexName);
  FTree->SetAutoSave(false);
  std::vector<uint32_t> stack;
  try {
    const size_t length = size_t(FItemLength);
    const size_t byMemory = std::max<size_t>(1, FSorterBytes / length);
    const size_t byTree = size_t(100) * size_t(std::max(FTree->TwoN(), 1));
    const size_t runKeys = std::min(byMemory, byTree);
    std::vector<uint8_t> keys(std::min(runKeys, size_t(std::max(count, 1))) * length);
    std::vector<uint32_t> order;
    order.reserve(keys.size() / length);
    std::vector<uint8_t> record(size_t(FRelation.GetRecordSize()));
    TProgressSteps steps(progress, 2 * int64_t(count));
    steps.Start();

    const auto loadRun = [&] {
      SortRun(order, keys.data());
      LoadRun(order, keys.data(), stack);
      for (size_t i = 0; i < order.size(); ++i)
        steps.Advance();
      order.clear();
      if (!WriteIndexHeader() || FTree->Flush() != kZrvBTreeOk)
        ZrvRaise(kZrvErrIndexWrite, FIndexName);
    };
    for (int32_t row = 1; row <= count; ++row) {
      if (FRelation.ReadRecord(row, record.data()) < 0)
        ZrvRaise(kZrvErrRead, FRelation.DisplayName());
      const uint32_t slot = uint32_t(order.size());
      BuildKey(FRelation, record.data(), row, keys.data() + slot * length);
      order.push_back(slot);
      steps.Advance();
      if (order.size() * length >= keys.size()) loadRun();
    }
    if (!order.empty()) loadRun();
    if (!WriteIndexHeader() || FTree->Flush() != kZrvBTreeOk)
      ZrvRaise(kZrvErrIndexWrite, FIndexName);
    steps.Finish();
  } catch (...) {
    stack.clear();
    FTree->DiscardChanges();
    FDamaged = true;
    FTree->SetAutoSave(true);
    if (FUnlock) FUnlock(true);
    throw;
  }
  FTree->SetAutoSave(true);
  if (FUnlock) FUnlock(true);
}

} // namespace zarvo
