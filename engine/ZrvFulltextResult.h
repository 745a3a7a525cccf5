// TZrvFulltextResult: the outcome of a full-text search, one bit per record
// number, with the name of the index and the text that produced it.
//
// Bit n stands for record n (record numbers are 1-based, bit 0 is unused), so
// a result for a table of N records holds N + 1 bits. Results of searches over
// the same table combine by AND and OR and end up in a bookmark list.
//
// A result is a plain object owned by its caller; not thread-safe.
#pragma once

#include "util/ZrvBitArray.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zarvo {

class TZrvBookmarkList;

// How a set of record numbers marks the rows of a bookmark list. The values
// are those callers pass through the C interface.
enum class TZrvMarkMode : uint8_t {
  Replace = 1, // the list becomes the record numbers of the result
  Toggle = 2,  // each number is added when absent and removed when present
  Remove = 3,  // the numbers are removed from the list
};

// The mark mode of the number `mode`; false for a number outside 1..3.
constexpr bool MarkModeOf(int mode, TZrvMarkMode& out) {
  if (mode < int(TZrvMarkMode::Replace) || mode > int(TZrvMarkMode::Remove)) return false;
  out = TZrvMarkMode(mode);
  return true;
}

class TZrvFulltextResult {
public:
  // A result with no record set, for records 1..recordCount.
  explicit TZrvFulltextResult(int32_t recordCount, std::string indexName = {},
                              std::u16string searchText = {});

  const std::string& IndexName() const noexcept { return FIndexName; }
  void SetIndexName(std::string name) { FIndexName = std::move(name); }
  const std::u16string& SearchText() const noexcept { return FSearchText; }
  void SetSearchText(std::u16string text) { FSearchText = std::move(text); }
  int32_t RecordCount() const noexcept { return FRecordCount; }

  TZrvBitArray& Bits() noexcept { return *FBits; }
  const TZrvBitArray& Bits() const noexcept { return *FBits; }
  // Record numbers outside 1..RecordCount() are ignored (Contains gives false).
  void Add(int32_t record) {
    if (record >= 1 && record <= FRecordCount) FBits->SetBit(record);
  }
  void Remove(int32_t record) {
    if (record >= 1) FBits->ClearBit(record);
  }
  bool Contains(int32_t record) const { return record >= 1 && FBits->TestBit(record); }

  // Keeps the records found in both results / in either. A record beyond the
  // other result's count counts as absent there.
  void And(const TZrvFulltextResult& other);
  void Or(const TZrvFulltextResult& other);
  // The number of records in the result.
  int32_t Count() const;

  // Changes `list` by `mode`; the numbers are handed over in ascending order.
  void TransferTo(TZrvBookmarkList& list, TZrvMarkMode mode) const;

private:
  std::string FIndexName;
  std::u16string FSearchText;
  int32_t FRecordCount;
  std::unique_ptr<TZrvBitArray> FBits;
};

} // namespace zarvo
