// The C interface: record images, editing and field access.
#include "api/ZrvApiCursor.h"
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiText.h"
#include "engine/ZrvCursor.h"
#include "engine/ZrvTypes.h"
#include "engine/ZrvVariant.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

using namespace zarvo;

namespace {

using TCursorEntry = TZrvApiRegistry::TCursorEntry;

// Any accessor edit state other than esBrowse counts as editing. The field setters below require
// it.
bool Editing(TCursorEntry& entry) {
  return entry.Cursor->Accessor().EditState() != TZrvAccessor::esBrowse;
}

// The content of these kinds is read and written through the accessor's memo, blob and
// large-object calls rather than through the record image.
bool IsLargeObject(TZrvColumnKind kind) {
  return kind == TZrvColumnKind::Memo || kind == TZrvColumnKind::Blob ||
         kind == TZrvColumnKind::WideMemo;
}

} // namespace

// The record image of the last move or ZrvGetRecord; read only when the
// buffer is not loaded.
const uint8_t* zarvo::ZrvApiCurrentImage(TCursorEntry& entry, int32_t& result) {
  TZrvAccessor& accessor = entry.Cursor->Accessor();
  // While editing, the edit buffer is returned as it is, with no on-record check, so callers see
  // the values set so far.
  if (!Editing(entry)) {
    if (!ZrvApiOnRecord(entry)) {
      result = ZRV_ERR_NO_RECORD;
      return nullptr;
    }
    // A valid buffer is reused, and only a stale one costs a read. `result` is set only on a
    // failure path.
    if (!accessor.IsBufferValid()) {
      const int16_t status = accessor.ReadCurrent();
      if (status < 0) {
        result = ZrvApiResult(status, ZRV_ERR_READ);
        return nullptr;
      }
    }
  }
  return accessor.Record();
}

namespace {

// The display text of `column` straight into the caller's buffer (no copy
// in between: grids read every field of every row through here). The cut
// never splits a surrogate pair; the text is zero-terminated.
int32_t CopyDisplayText(const TZrvRelation& relation, const uint8_t* record, int column,
                        char16_t* buffer, int32_t capacity) {
  // With no room at all, DisplayText is asked only for the length and nothing is written, which
  // tells the caller what size to allocate.
  if (capacity <= 0) return int32_t(relation.DisplayText(record, column, nullptr, 0));
  // One unit is kept back for the terminating zero.
  const size_t room = size_t(capacity) - 1;
  const size_t length = relation.DisplayText(record, column, buffer, room);
  size_t written = std::min(length, room);
  // If the cut leaves a high surrogate last, that unit is dropped too. Example: capacity 5 and
  // length 10 give room 4 and written 4; if buffer[3] is 0xD83D, written becomes 3 and buffer[3]
  // gets the zero.
  if (written < length && written > 0 && buffer[written - 1] >= 0xD800 &&
      buffer[written - 1] <= 0xDBFF)
    --written;
  buffer[written] = 0;
  // The full length is returned, not the written count, so a result not below capacity shows the
  // text was cut.
  return int32_t(std::min<size_t>(length, INT32_MAX));
}

// Stores the stored bytes `bytes` (the column's width) of `column` into the
// record being edited: they are decoded and written as a value, so bytes
// that no value has are refused like any wrong value.
int16_t SetStoredBytes(TZrvAccessor& accessor, int column, const uint8_t* bytes) {
  TZrvRelation& relation = accessor.Relation();
  const TZrvColumnDef& def = relation.Column(column);
  // The bytes are placed in a row image kept for the next call.
  thread_local std::vector<uint8_t> image;
  // The image starts as a copy of the current edit record, so every other column keeps its bytes;
  // only this column's width at its offset is replaced.
  image.assign(accessor.Record(), accessor.Record() + relation.GetRecordSize());
  std::memcpy(image.data() + def.Offset(), bytes, size_t(def.Width()));
  // SetFieldFromImage reads only `column` out of the image.
  return accessor.SetFieldFromImage(column, image.data());
}

// Field-write statuses go through ZrvApiResult with ZRV_ERR_CANNOT_WRITE_RECORD as the second
// argument.
int32_t FieldResult(int16_t status) {
  return ZrvApiResult(status, ZRV_ERR_CANNOT_WRITE_RECORD);
}

// A column set from text. Empty text sets NULL in every column whose value
// is not text (numbers, booleans, dates and times, GUIDs, enumerations,
// links): a column that does not accept NULL refuses it with error 47.
int16_t SetText(TZrvAccessor& accessor, int column, const std::u16string& text) {
  const TZrvColumnKind kind = accessor.Relation().ColumnKind(column);
  // Relation columns and the large-object kinds count as text here, so empty text is written to
  // them as text rather than as NULL.
  const bool textKind = kind == TZrvColumnKind::Char || kind == TZrvColumnKind::String ||
                        kind == TZrvColumnKind::WideString || kind == TZrvColumnKind::Memo ||
                        kind == TZrvColumnKind::WideMemo || kind == TZrvColumnKind::Blob ||
                        kind == TZrvColumnKind::Relation;
  if (text.empty() && !textKind) return accessor.SetField(column, TZrvVariant::Null());
  return accessor.SetFieldText(column, text);
}

} // namespace

extern "C" {

ZRV_API int32_t ZrvGetRecordBuffer(ZrvCursor cursor, void* image, int32_t capacity) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // The buffer is checked before the record is fetched, so a bad buffer never costs a read.
    if (!ZrvApiBufferValid(image, capacity)) return ZRV_ERR_WRONG_CONTEXT;
    int32_t result = 0;
    const uint8_t* record = ZrvApiCurrentImage(*entry, result);
    if (record == nullptr) return result;
    const int32_t size = entry->Cursor->Relation().GetRecordSize();
    // The copy into `image` is left to ZrvApiCopyBytes with the caller's capacity, but on success
    // the return is the full record size, which the caller can compare with that capacity.
    ZrvApiCopyBytes(std::string_view(reinterpret_cast<const char*>(record), size_t(size)), image,
                    capacity);
    return size;
  });
}

ZRV_API int32_t ZrvSetRecordBuffer(ZrvCursor cursor, const void* image, int32_t size) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_WRITE_RECORD, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    TZrvAccessor& accessor = entry->Cursor->Accessor();
    TZrvRelation& relation = accessor.Relation();
    // The image may cover less than the record, and only its first `size` bytes are applied. A
    // null image is accepted only with size 0. These checks come before the edit-state check.
    if (size < 0 || size > relation.GetRecordSize() || (image == nullptr && size > 0))
      return ZRV_ERR_WRONG_CONTEXT;
    if (!Editing(*entry)) return ZRV_ERR_NOT_IN_EDIT_MODE;
    // Every column the image covers whole and changes is written as a value.
    // Large-object addresses belong to the engine: their content travels
    // through ZrvSetFieldDataBytes.
    const int16_t status = accessor.SetFieldsFromImage(static_cast<const uint8_t*>(image), size);
    // A positive status is reported as 0.
    return status < 0 ? FieldResult(status) : 0;
  });
}

ZRV_API int32_t ZrvEdit(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_NO_ACCESS_NOW, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // Calling Edit while already editing skips the on-record check and leaves the decision to the
    // cursor.
    if (!Editing(*entry) && !ZrvApiOnRecord(*entry)) return ZRV_ERR_NO_RECORD;
    return entry->Cursor->Edit();
  });
}

ZRV_API int32_t ZrvPost(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_WRITE_RECORD, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    return entry->Cursor->PostEdit();
  });
}

ZRV_API int32_t ZrvCancel(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    return entry->Cursor->Cancel();
  });
}

ZRV_API int32_t ZrvInsert(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_UNSPECIFIED, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    return entry->Cursor->New();
  });
}

ZRV_API int32_t ZrvAppend(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_WRITE_RECORD, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    const int16_t status = entry->Cursor->PostNew();
    // After a successful post, the entry is no longer marked as positioned before the first
    // record.
    if (status == 0) entry->BeforeFirst = false;
    return status;
  });
}

ZRV_API int32_t ZrvCancelInsert(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    return entry->Cursor->CancelNew();
  });
}

ZRV_API int32_t ZrvDelete(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_DELETE_RECORD, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    if (!ZrvApiOnRecord(*entry)) return ZRV_ERR_NO_RECORD;
    // The count and number are read before Delete changes them. Example: with 10 records, deleting
    // number 4 returns 10, the old number of the record that now carries 4; deleting number 10
    // returns 0.
    const int32_t count = entry->Cursor->Relation().GetRecordCount();
    const int32_t deleted = entry->Cursor->Accessor().RecordNumber();
    const int16_t status = entry->Cursor->Delete();
    if (status < 0) return status;
    // The table's last record took the deleted one's number.
    return deleted == count ? 0 : count;
  });
}

ZRV_API int32_t ZrvDeleteView(ZrvCursor cursor, ZrvProgressCallback progress, void* userData) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_DELETE_RECORD, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // When no callback is given this stays empty, and DeleteView receives it that way.
    TZrvCursor::TProgressCallback forward;
    if (progress != nullptr)
      forward = [progress, userData](int32_t done, int32_t total) {
        // The C callback's answer is passed back unchanged as an int.
        return int(progress(done, total, userData));
      };
    const int32_t status = entry->Cursor->DeleteView(forward);
    // The cursor's own refusals are interface codes; a failing read or
    // delete is an engine status.
    if (status >= 0) return status;
    if (status == ZRV_ERR_WRONG_CONTEXT || status == ZRV_ERR_CANNOT_DELETE_RECORD ||
        status == ZRV_ERR_NO_ACCESS_NOW)
      return status;
    return ZrvApiResult(status, ZRV_ERR_CANNOT_DELETE_RECORD);
  });
}

ZRV_API int32_t ZrvGetFieldData(ZrvCursor cursor, int32_t column, int32_t format,
                                ZrvWideChar* buffer, int32_t capacity) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    const TZrvRelation& relation = entry->Cursor->Relation();
    // Column numbers run from 1 to ColumnCount.
    if (column < 1 || column > relation.ColumnCount()) return ZRV_ERR_UNKNOWN_COLUMN;
    // Only format 0 is served.
    if (format != 0 || !ZrvApiBufferValid(buffer, capacity)) return ZRV_ERR_WRONG_CONTEXT;
    int32_t result = 0;
    const uint8_t* record = ZrvApiCurrentImage(*entry, result);
    if (record == nullptr) return result;
    // The return value is the text length in UTF-16 units, which can exceed what was written.
    return CopyDisplayText(relation, record, column, buffer, capacity);
  });
}

ZRV_API int32_t ZrvSetFieldData(ZrvCursor cursor, int32_t column, const char* text) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_WRITE_RECORD, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    TZrvAccessor& accessor = entry->Cursor->Accessor();
    // The column and the text pointer are checked before the edit state.
    if (column < 1 || column > accessor.Relation().ColumnCount()) return ZRV_ERR_UNKNOWN_COLUMN;
    if (text == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    if (!Editing(*entry)) return ZRV_ERR_NOT_IN_EDIT_MODE;
    std::u16string wide;
    // Text that is not valid UTF-8 is refused with ZRV_ERR_WRONG_DATA_TYPE.
    if (!Utf8ToWideChecked(text, wide)) return ZRV_ERR_WRONG_DATA_TYPE;
    return FieldResult(SetText(accessor, column, wide));
  });
}

ZRV_API int32_t ZrvSetFieldDataBytes(ZrvCursor cursor, int32_t column, const void* data,
                                     int32_t length) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_WRITE_RECORD, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    TZrvAccessor& accessor = entry->Cursor->Accessor();
    const TZrvRelation& relation = accessor.Relation();
    if (column < 1 || column > relation.ColumnCount()) return ZRV_ERR_UNKNOWN_COLUMN;
    if (length < 0 || (data == nullptr && length > 0)) return ZRV_ERR_WRONG_CONTEXT;
    if (!Editing(*entry)) return ZRV_ERR_NOT_IN_EDIT_MODE;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const TZrvColumnKind kind = relation.ColumnKind(column);
    if (IsLargeObject(kind)) {
      // A WideMemo holds UTF-16 units of two bytes each, so an odd byte count cannot be whole
      // units.
      if (kind == TZrvColumnKind::WideMemo && length % 2 != 0) return ZRV_ERR_WRONG_DATA_TYPE;
      return FieldResult(
          accessor.SetLargeObject(column, std::span<const uint8_t>(bytes, size_t(length))));
    }
    // Every other column must receive exactly its stored width, e.g. a column 8 bytes wide needs
    // length 8. Relation columns take no bytes at all.
    if (kind == TZrvColumnKind::Relation || length != relation.ColumnWidth(column))
      return ZRV_ERR_WRONG_DATA_TYPE;
    return FieldResult(SetStoredBytes(accessor, column, bytes));
  });
}

ZRV_API int32_t ZrvSetFieldDataWide(ZrvCursor cursor, int32_t column, const ZrvWideChar* text,
                                    int32_t length) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_WRITE_RECORD, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    TZrvAccessor& accessor = entry->Cursor->Accessor();
    if (column < 1 || column > accessor.Relation().ColumnCount()) return ZRV_ERR_UNKNOWN_COLUMN;
    if (text == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    if (!Editing(*entry)) return ZRV_ERR_NOT_IN_EDIT_MODE;
    // A negative length means the text ends at a zero. Otherwise exactly `length` units are taken,
    // any zeros included.
    const std::u16string value =
        length < 0 ? ZrvApiWideArgument(text) : std::u16string(text, text + length);
    return FieldResult(SetText(accessor, column, value));
  });
}

ZRV_API int32_t ZrvGetFieldType(ZrvCursor cursor, int32_t column) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    const TZrvRelation& relation = entry->Cursor->Relation();
    if (column < 1 || column > relation.ColumnCount()) return ZRV_ERR_UNKNOWN_COLUMN;
    const TZrvColumnKind kind = relation.ColumnKind(column);
    // Char columns are reported under the string kind code; every other kind is mapped through
    // KindCode.
    return kind == TZrvColumnKind::Char ? ZRV_KIND_STRING : KindCode(kind);
  });
}

ZRV_API int32_t ZrvReadBlob(ZrvCursor cursor, int32_t column, void* buffer, int32_t capacity) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    TZrvAccessor& accessor = entry->Cursor->Accessor();
    const TZrvRelation& relation = accessor.Relation();
    if (column < 1 || column > relation.ColumnCount()) return ZRV_ERR_UNKNOWN_COLUMN;
    if (!ZrvApiBufferValid(buffer, capacity)) return ZRV_ERR_WRONG_CONTEXT;
    const TZrvColumnKind kind = relation.ColumnKind(column);
    // The text of a Relation column comes with the link model.
    if (kind == TZrvColumnKind::Relation) return ZRV_ERR_WRONG_CONTEXT;
    // Any other kind that is not a large object is refused as the wrong data type.
    if (!IsLargeObject(kind)) return ZRV_ERR_WRONG_DATA_TYPE;
    int32_t result = 0;
    // This step only makes sure a record is current; the content itself is read by column below.
    if (ZrvApiCurrentImage(*entry, result) == nullptr) return result;
    std::string content;
    int16_t status = 0;
    if (kind == TZrvColumnKind::Memo) {
      status = accessor.ReadMemo(column, content);
    } else if (kind == TZrvColumnKind::Blob) {
      std::vector<uint8_t> bytes;
      status = accessor.ReadBlob(column, bytes);
      content.assign(bytes.begin(), bytes.end());
    } else {
      std::u16string text;
      status = accessor.ReadWideMemo(column, text);
      content.reserve(text.size() * 2);
      for (char16_t unit : text) {
        // Each UTF-16 unit is written low byte first, so 0x20AC becomes the bytes 0xAC, 0x20 and
        // the content comes out as UTF-16LE.
        content.push_back(char(unit & 0xFF));
        content.push_back(char(unit >> 8));
      }
    }
    // A failed read goes through ZrvApiResult with ZRV_ERR_READ as the second argument, and
    // nothing is copied.
    if (status < 0) return ZrvApiResult(status, ZRV_ERR_READ);
    return ZrvApiCopyBytes(content, buffer, capacity);
  });
}

} // extern "C"
