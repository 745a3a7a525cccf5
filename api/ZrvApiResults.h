// The result codes of the C interface (include/zarvo/zarvo.h): their
// message table and the mapping of engine statuses onto them.
//
// Engine routines answer with a negated engine error number (1..186); the
// interface answers with its own codes (ZRV_ERR_*). ZrvApiResult maps the
// first onto the second: the engine errors that have a code of their own
// (table in ZrvApiResults.cpp) get it, every other one the operation's
// fallback code. -19 ("Record not found", the end of a range) becomes
// ZRV_ERR_NO_RECORD, the end-of-data signal of navigation. Two operations
// have mappings of their own that override the table: opening a database
// and opening a table.
//
// Everything here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarvo {

// The message of result code `code` ("Unknown error" for a code without
// one). ASCII, so it is UTF-8 as it is.
std::string_view ZrvApiMessage(int32_t code);
// Whether `code` has an entry of its own in the message table.
bool ZrvApiHasMessage(int32_t code);

// `status` (0 or above: success, passed on unchanged) mapped onto the
// interface's codes; `fallback` is the code for an engine error without a
// code of its own.
int32_t ZrvApiResult(int32_t status, int32_t fallback);

// Opening a database: -37 and -38 become "Database not found" (-58), a
// container that this build cannot open "Function can not be called in this
// context" (-19), any other failure "Could not create session" (-53).
int32_t ZrvApiOpenDatabaseResult(int32_t status);

// Opening a table: -94 (no free relation number) becomes -2, -38 (wrong
// password) -12, any other failure -1.
int32_t ZrvApiOpenTableResult(int32_t status);

} // namespace zarvo
