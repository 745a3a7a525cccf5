// TZrvRowSource: what a record set reads its rows from and writes them to.
//
// The record-set framework (ZrvRecordSet.h) drives one row source; the
// engine-backed dataset implements it over a cursor of the C interface, the
// tests over rows in memory. The source has a current row and a view: the
// rows it shows, in order, at positions 1 to RecordCount(). Each row also has
// a record number (from 1, dense over the whole table, independent of the
// view's order). Deleting a row moves the table's last row into the gap,
// where it takes the deleted row's record number; Delete reports that move so
// that the record set can keep its bookmarks honest.
//
// Results: every operation returns 0 or a positive value on success and a
// negative result code of the C interface (ZRV_ERR_*) on failure.
// ZRV_ERR_NO_RECORD from a move means "no row there": the source then stays
// on the row it was on. ErrorMessage turns a code into the engine's message.
//
// Record images are the stored row bytes laid out as the column descriptors
// of Open say (zarvo.h documents the layout).
//
// Not thread-safe: one record set uses one source from one thread.
#pragma once

#include "zarvo/zarvo.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zarvo::client {

// What Open reports about the rows.
struct TZrvRowLayout {
  int32_t Level = 0;      // table level 1..5 (decides 8-bit code page and float width)
  int32_t RecordSize = 0; // bytes of a record image
  std::vector<ZrvColumnDescriptor> Columns;
};

// A row that moved because another was deleted: `MovedFrom` now has the
// record number `Deleted`. MovedFrom is 0 when the deleted row was the last.
struct TZrvRowMove {
  int32_t Deleted = 0;
  int32_t MovedFrom = 0;
};

class TZrvRowSource {
public:
  virtual ~TZrvRowSource() = default;

  // Opens the source before its first row and describes its rows.
  virtual int32_t Open(TZrvRowLayout& layout) = 0;
  // Closes the source; it may be opened again. Never fails.
  virtual void Close() = 0;
  // 1 when rows may be inserted, changed and deleted, 0 when not.
  virtual int32_t CanModify() = 0;

  // Navigation: -> the new position; ZRV_ERR_NO_RECORD at an end.
  virtual int32_t First() = 0;
  virtual int32_t Last() = 0;
  virtual int32_t Fetch(int32_t mode) = 0;           // ZRV_RECORD_CURRENT / _NEXT / _PRIOR
  virtual int32_t SetPosition(int32_t position) = 0; // 1..RecordCount()
  virtual int32_t Position() = 0;                    // 0 when on no row
  virtual int32_t RecordCount() = 0;

  // Record numbers: -> the current row's number (0 when on none); moving to a
  // number gives ZRV_ERR_NO_RECORD when no row of the view has it.
  virtual int32_t RecordNumber() = 0;
  virtual int32_t GoToRecordNumber(int32_t recordNumber) = 0;
  // ZRV_BOOKMARK_LESS / _EQUAL / _GREATER in the view's order.
  virtual int32_t CompareRecordNumbers(int32_t first, int32_t second) = 0;

  // Copies the current row's image into `image` (exactly the record size).
  virtual int32_t ReadRecord(std::span<uint8_t> image) = 0;
  // Fetch and ReadRecord in one step (a source over the engine takes one
  // call for both): -> as Fetch; at an end `image` is left as it was.
  virtual int32_t FetchRecord(int32_t mode, std::span<uint8_t> image) {
    const int32_t position = Fetch(mode);
    if (position < 0) return position;
    const int32_t read = ReadRecord(image);
    return read < 0 ? read : position;
  }
  // Reads the rows after the current one into `images`, one image of
  // `recordSize` bytes after the other, as many as whole images fit, and
  // stays on the last row read. -> rows read; 0 when the current row is the
  // last of the view.
  virtual int32_t FetchRecords(std::span<uint8_t> images, int32_t recordSize) {
    if (recordSize <= 0) return ZRV_ERR_WRONG_CONTEXT;
    const size_t room = images.size() / size_t(recordSize);
    int32_t read = 0;
    while (size_t(read) < room) {
      const int32_t position = FetchRecord(
          ZRV_RECORD_NEXT, images.subspan(size_t(read) * size_t(recordSize), size_t(recordSize)));
      if (position == ZRV_ERR_NO_RECORD) break;
      if (position < 0) return read > 0 ? read : position;
      ++read;
    }
    return read;
  }
  // The content of a Memo, Blob, WideMemo or Relation column of the current
  // row (or of the row being edited) into `value`.
  virtual int32_t ReadLargeValue(int32_t column, std::vector<uint8_t>& value) = 0;

  // Editing. BeginEdit locks the current row and loads its image; BeginInsert
  // starts a new row and fills `image` with its defaults. WriteLargeValue
  // replaces a large column's content of the row being edited or inserted.
  // Post writes `image` as the edited or new row and makes it current; after
  // a failed Post the source is still editing. Cancel drops the edit.
  virtual int32_t BeginEdit(std::span<uint8_t> image) = 0;
  virtual int32_t BeginInsert(std::span<uint8_t> image) = 0;
  virtual int32_t WriteLargeValue(int32_t column, std::span<const uint8_t> value) = 0;
  virtual int32_t Post(std::span<const uint8_t> image) = 0;
  virtual int32_t Cancel() = 0;

  // Deletes the current row and reports the move. Afterwards the source is on
  // the row that took the deleted one's position, on the last row when the
  // deleted one was last, or on none when the view is empty.
  virtual int32_t Delete(TZrvRowMove& move) = 0;

  // Re-reads the view. -> 1 when rows were changed by others since the last
  // refresh (record numbers may have moved), 0 when not.
  virtual int32_t Refresh() = 0;

  // The engine's message for a negative result code (UTF-8).
  virtual std::string ErrorMessage(int32_t code) = 0;
};

} // namespace zarvo::client
