// What the cursor entry points of the C interface share: finding the cursor
// of a handle, its position as the interface reports it, and the column
// descriptor of a relation's column.
//
// Called with the registry's lock held (inside TZrvApiRegistry::Guard).
#pragma once

#include "engine/session/ZrvApiRegistry.h"

namespace zarvo {

// The cursor entry of `handle` (null when the handle is invalid); `in` is
// set to its session for the boundary's error recording.
TZrvApiRegistry::TCursorEntry* ZrvApiEnterCursor(int32_t handle, int32_t& in);

// The position (from 1) of the cursor's current record in its view; 0 before
// the first record or when the cursor is on none.
int32_t ZrvApiPosition(TZrvApiRegistry::TCursorEntry& entry);

// Whether the cursor stands on a stored record.
bool ZrvApiOnRecord(TZrvApiRegistry::TCursorEntry& entry);

// The 568-byte descriptor of column `column` (1..ColumnCount) of `relation`:
// texts in Windows-1252 cut to their fields; the single-character kind is
// reported as a String of size 1.
void ZrvApiFillColumnDescriptor(const TZrvRelation& relation, int column, ZrvColumnDescriptor& out);

} // namespace zarvo
