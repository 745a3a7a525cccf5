// TMemoryRowSource: a row source over rows held in memory, for tests of the
// record-set framework. It behaves like an engine cursor where it matters:
// record numbers are dense, a delete moves the last row into the gap, new
// rows are appended, the view may be ordered by a comparison of rows, a
// failed move stays put. Columns are laid out by the engine's width rules.
// Any operation can be made to fail once with a chosen code.
#pragma once

#include "client/ZrvRowSource.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zarvo::test {

class TMemoryRowSource : public client::TZrvRowSource {
public:
  struct TRow {
    std::vector<uint8_t> Image;
    std::map<int32_t, std::vector<uint8_t>> Large; // column number -> content
  };
  using TOrder = std::function<bool(const TRow&, const TRow&)>;

  explicit TMemoryRowSource(int32_t level = 4) : FLevel(level) {}

  // Adds a column; width and null byte follow from kind, size, level and
  // `nullable`, as the engine lays out records. -> the column number.
  int32_t AddColumn(const std::string& name, int kind, int32_t size = 0, bool nullable = true,
                    const std::string& details = {}, uint8_t extraFlags = 0);
  // Adds a raw descriptor (for damaged layouts); the record size must be set.
  void AddDescriptor(const ZrvColumnDescriptor& descriptor) { FColumns.push_back(descriptor); }
  void SetRecordSize(int32_t size) { FRecordSize = size; }
  const ZrvColumnDescriptor& Column(int32_t number) const {
    return FColumns.at(size_t(number - 1));
  }

  // Rows are written directly (record numbers from 1).
  int32_t AddRow(const std::vector<uint8_t>& image);
  TRow& Row(int32_t recordNumber) { return FRows.at(size_t(recordNumber - 1)); }
  int32_t RowCount() const { return int32_t(FRows.size()); }
  void SetOrder(TOrder order);
  void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
  // Deletes a row as another session would: no record set hears of it until
  // Refresh reports a change.
  void DeleteByOther(int32_t recordNumber);
  // The next call of `operation` ("Open", "Post", "Delete", ...) returns `code`.
  void FailNext(const std::string& operation, int32_t code) { FFailures[operation] = code; }
  int32_t OpenCount() const { return FOpenCount; }
  bool IsOpen() const { return FOpen; }

  int32_t Open(client::TZrvRowLayout& layout) override;
  void Close() override;
  int32_t CanModify() override;
  int32_t First() override;
  int32_t Last() override;
  int32_t Fetch(int32_t mode) override;
  int32_t SetPosition(int32_t position) override;
  int32_t Position() override;
  int32_t RecordCount() override;
  int32_t RecordNumber() override;
  int32_t GoToRecordNumber(int32_t recordNumber) override;
  int32_t CompareRecordNumbers(int32_t first, int32_t second) override;
  int32_t ReadRecord(std::span<uint8_t> image) override;
  int32_t ReadLargeValue(int32_t column, std::vector<uint8_t>& value) override;
  int32_t BeginEdit(std::span<uint8_t> image) override;
  int32_t BeginInsert(std::span<uint8_t> image) override;
  int32_t WriteLargeValue(int32_t column, std::span<const uint8_t> value) override;
  int32_t Post(std::span<const uint8_t> image) override;
  int32_t Cancel() override;
  int32_t Delete(client::TZrvRowMove& move) override;
  int32_t Refresh() override;
  std::string ErrorMessage(int32_t code) override;

private:
  bool Failing(const std::string& operation, int32_t& code);
  void RebuildView();
  int32_t PositionOf(int32_t recordNumber) const;

  int32_t FLevel;
  int32_t FRecordSize = 0;
  std::vector<ZrvColumnDescriptor> FColumns;
  std::vector<TRow> FRows;
  std::vector<int32_t> FView; // record numbers in view order
  TOrder FOrder;
  int32_t FCurrent = 0; // record number, 0 on none
  enum { kIdle, kEditing, kInserting } FEdit = kIdle;
  TRow FPendingRow;
  bool FOpen = false;
  bool FReadOnly = false;
  bool FChangedByOthers = false;
  int32_t FOpenCount = 0;
  uint32_t FNextAddress = 1;
  std::map<std::string, int32_t> FFailures;
};

} // namespace zarvo::test
