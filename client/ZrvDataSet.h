// TZrvDataSet: a record set over a cursor of the engine's C interface, the
// base of the table dataset (ZrvTable.h) and the query dataset
// (ZrvQuery.h).
//
// The dataset's rows come from a cursor handle: the record set
// (ZrvRecordSet.h) drives a row source that maps every row operation onto
// one call of the interface. Opening asks the derived class for the cursor,
// reads the column count, each 568-byte column descriptor, the table level
// and the record size, and lays out the record buffers; field definitions
// follow from the descriptors (ZrvFieldDef.h). Navigation, editing, posting,
// cancelling and deleting go to the cursor; a delete reports which row moved
// into the gap (the interface's delete result), so bookmarks follow it.
// Memo, Blob and WideMemo contents are read in a first chunk of 4096 bytes
// and read again whole when the engine reports more.
//
// A dataset works through its connection (TZrvDatabase): it must be
// attached to a connected one to open, it is closed when the connection
// disconnects, and it detaches itself when destroyed.
//
// Errors: engine failures raise EZarvoDBError ("operation: engine message",
// for example "Opening dataset: Cannot open table"); wrong use raises
// EZrvDataSetError. Filters: SetFilter passes the condition to the cursor
// with option 1, plus 16 when case-insensitive, plus 32 unless partial
// comparison is off ("Setting filter").
//
// Not thread-safe: a dataset is used by the thread of its connection.
#pragma once

#include "client/ZrvDatabase.h"
#include "client/ZrvRecordSet.h"
#include "client/ZrvRowSource.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::client {

class TZrvDataSet;

namespace detail {

// The row source over the dataset's cursor handle. It is a base of the
// dataset (below) so that it exists before the record-set part that borrows
// it is built, and is destroyed after it.
class TZrvCursorSource final : public TZrvRowSource {
public:
  explicit TZrvCursorSource(TZrvDataSet& owner) : FOwner(owner) {}

  ZrvCursor Cursor() const { return FCursor; }

  int32_t Open(TZrvRowLayout& layout) override;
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
  int32_t FetchRecord(int32_t mode, std::span<uint8_t> image) override;
  int32_t FetchRecords(std::span<uint8_t> images, int32_t recordSize) override;
  int32_t ReadLargeValue(int32_t column, std::vector<uint8_t>& value) override;
  int32_t BeginEdit(std::span<uint8_t> image) override;
  int32_t BeginInsert(std::span<uint8_t> image) override;
  int32_t WriteLargeValue(int32_t column, std::span<const uint8_t> value) override;
  int32_t Post(std::span<const uint8_t> image) override;
  int32_t Cancel() override;
  int32_t Delete(TZrvRowMove& move) override;
  int32_t Refresh() override;
  std::string ErrorMessage(int32_t code) override;

private:
  TZrvDataSet& FOwner;
  ZrvCursor FCursor = 0;
  enum { kIdle, kEditing, kInserting } FEdit = kIdle;
  // Columns whose content lives outside the record image (Memo, Blob,
  // WideMemo): their bytes in the image are the engine's reference.
  std::vector<ZrvColumnDescriptor> FLargeColumns;
  std::vector<uint8_t> FEngineImage; // scratch: the engine's edit image
  std::vector<uint8_t> FPostImage;   // scratch: what Post hands over
};

struct TZrvCursorSourceHolder {
  explicit TZrvCursorSourceHolder(TZrvDataSet& owner) : FCursorSource(owner) {}
  TZrvCursorSource FCursorSource;
};

} // namespace detail

class TZrvDataSet : private detail::TZrvCursorSourceHolder, public TZrvRecordSet {
public:
  // Attaches to `database` when given (borrowed; it must outlive the
  // attachment, which ends with SetDatabase, destruction of either side).
  explicit TZrvDataSet(TZrvDatabase* database = nullptr);
  ~TZrvDataSet() override;

  TZrvDatabase* Database() const { return FDatabase; }
  // Refused while open.
  void SetDatabase(TZrvDatabase* database);

  // The cursor handle; 0 while closed.
  ZrvCursor CursorHandle() const { return FCursorSource.Cursor(); }

  // Filter condition (UTF-8, in the engine's native language) and its
  // options. Changes reach an open cursor at once, and the dataset moves to
  // its first row; Filtered switches the condition on and off. A condition
  // the engine refuses raises the error and leaves the previous one.
  const std::string& Filter() const { return FFilter; }
  void SetFilter(std::string_view condition);
  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool filtered);
  bool FilterCaseInsensitive() const { return FFilterCaseInsensitive; }
  void SetFilterCaseInsensitive(bool value);
  bool FilterNoPartialCompare() const { return FFilterNoPartialCompare; }
  void SetFilterNoPartialCompare(bool value);

protected:
  // Opens the engine cursor for the dataset; -> the cursor handle, or a
  // negative result code (reported as "Opening dataset: ..."). May raise.
  // Called with the connection connected.
  virtual int32_t OpenCursor() = 0;
  // Called after the cursor was closed: releases what OpenCursor opened
  // besides it. Never fails.
  virtual void CursorClosed() {}
  // True when the dataset must not change rows even if the cursor could.
  virtual bool ReadOnlyRequested() const { return false; }
  // The connection is about to close its session: close the dataset and
  // drop every engine handle. Never fails.
  virtual void Disconnecting();

  // The connection, checked to be attached and connected.
  TZrvDatabase& ConnectedDatabase() const;
  // Raises EZarvoDBError for a negative result, with the connection's
  // message for it.
  int32_t CheckEngine(int32_t result, std::string_view operation) const;

private:
  friend class detail::TZrvCursorSource;
  friend class TZrvDatabase;

  int32_t FilterOptions() const;
  void ApplyFilter();

  TZrvDatabase* FDatabase = nullptr;
  std::string FFilter;
  bool FFiltered = false;
  bool FFilterCaseInsensitive = false;
  bool FFilterNoPartialCompare = false;
};

} // namespace zarvo::client
