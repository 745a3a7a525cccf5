// What the cursor entry points of the C interface share: finding the cursor
// of a handle, its position as the interface reports it, and the column
// descriptor of a relation's column.
//
// Used inside TZrvApiRegistry::Guard, by a call that entered the cursor's
// session.
#pragma once

#include "api/ZrvApiRegistry.h"

namespace zarvo {

// Enters the session of cursor `handle` in `call` and returns the cursor's
// entry (null when the handle is invalid).
TZrvApiRegistry::TCursorEntry* ZrvApiEnterCursor(int32_t handle, TZrvApiCall& call);

// The position (from 1) of the cursor's current record in its view; 0 before
// the first record or when the cursor is on none.
int32_t ZrvApiPosition(TZrvApiRegistry::TCursorEntry& entry);

// Whether the cursor stands on a stored record.
bool ZrvApiOnRecord(TZrvApiRegistry::TCursorEntry& entry);

// ZrvGetRecord's move in `mode` (ZRV_RECORD_*): the new position, or the
// interface code (ZRV_ERR_NO_RECORD at an end, the cursor staying).
int32_t ZrvApiMove(TZrvApiRegistry::TCursorEntry& entry, int32_t mode);

// Leaves the cursor before the first record of its view.
void ZrvApiParkBeforeFirst(TZrvApiRegistry::TCursorEntry& entry);

// The record image in effect (the record being edited or inserted, else the
// current record, read when its buffer is not loaded; record-size bytes), or
// null with the interface code in `result`.
const uint8_t* ZrvApiCurrentImage(TZrvApiRegistry::TCursorEntry& entry, int32_t& result);

// The 568-byte descriptor of column `column` (1..ColumnCount) of `relation`:
// texts in Windows-1252 cut to their fields; the single-character kind is
// reported as a String of size 1.
void ZrvApiFillColumnDescriptor(const TZrvRelation& relation, int column, ZrvColumnDescriptor& out);

// A table definition from the interface's records (ZrvCreateTable). Raises
// EZrvEngine for what the records cannot describe.
struct TZrvTableSpec;
TZrvTableSpec ZrvApiBuildTableSpec(const ZrvTableDescription& table,
                                   const ZrvTableSpecLists& lists);

} // namespace zarvo
