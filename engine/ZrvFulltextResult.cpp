/*
 * Holds fulltext hits as one bit per record number, in a bit array of recordCount + 1 bits, so
 * that a bit's index is its record number and bit 0 is unused. And and Or combine two results,
 * Count tallies the hits, and TransferTo applies them to a bookmark list. Every pass over the hits
 * goes through ForEachRecord, which ignores bit 0 and any bit above the record count.
 */
#include "engine/ZrvFulltextResult.h"

#include "engine/ZrvBookmarkList.h"

#include <algorithm>

namespace zarvo {
namespace {

// Calls `action(record)` for every set bit 1..recordCount, ascending, skipping
// empty bytes.
template <class Action>
void ForEachRecord(const TZrvBitArray& bits, int32_t recordCount, Action action) {
  const uint8_t* block = bits.Block();
  const size_t bytes = bits.ByteCount();
  for (size_t i = 0; i < bytes; ++i) {
    if (block[i] == 0) continue;
    for (int b = 0; b < 8; ++b) {
      // The record is the byte index × 8 + the bit: byte 2, bit 3 gives record 19; byte 0, bit 0
      // gives record 0, which is skipped.
      const int64_t record = int64_t(i) * 8 + b;
      if (record >= 1 && record <= recordCount && (block[i] >> b & 1)) action(int32_t(record));
    }
  }
}

} // namespace

TZrvFulltextResult::TZrvFulltextResult(int32_t recordCount, std::string indexName,
                                       std::u16string searchText)
    : FIndexName(std::move(indexName)), FSearchText(std::move(searchText)),
      FRecordCount(std::max(recordCount, 0)),
      FBits(std::make_unique<TZrvBitArray>(uint32_t(FRecordCount) + 1)) {}

void TZrvFulltextResult::And(const TZrvFulltextResult& other) {
  FBits->And(*other.FBits);
  // And leaves the bytes beyond the other result as they are: those records
  // are absent there.
  for (int64_t bit = int64_t(other.FBits->ByteCount()) * 8; bit <= FRecordCount; ++bit)
    FBits->ClearBit(bit);
}

void TZrvFulltextResult::Or(const TZrvFulltextResult& other) {
  // Hits of the other result beyond this count are dropped: with 100 records here and 200 there,
  // records 101..200 are not added.
  ForEachRecord(*other.FBits, std::min(FRecordCount, other.FRecordCount),
                [&](int32_t record) { FBits->SetBit(record); });
}

int32_t TZrvFulltextResult::Count() const {
  int32_t count = 0;
  ForEachRecord(*FBits, FRecordCount, [&](int32_t) { ++count; });
  return count;
}

void TZrvFulltextResult::TransferTo(TZrvBookmarkList& list, TZrvMarkMode mode) const {
  switch (mode) {
  case TZrvMarkMode::Replace:
    // Replace empties the list first, then adds each hit in ascending order.
    list.Clear();
    ForEachRecord(*FBits, FRecordCount, [&](int32_t record) { list.Add(record); });
    break;
  case TZrvMarkMode::Toggle:
    ForEachRecord(*FBits, FRecordCount, [&](int32_t record) { list.Toggle(record); });
    break;
  case TZrvMarkMode::Remove:
    ForEachRecord(*FBits, FRecordCount, [&](int32_t record) { list.Remove(record); });
    break;
  }
}

} // namespace zarvo
