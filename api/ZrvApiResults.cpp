#include "api/ZrvApiResults.h"

#include "engine/ZrvErrors.h"
#include "zarvo/zarvo.h"

#include <array>

namespace zarvo {
namespace {

struct TMessage {
  int32_t Code;
  std::string_view Text;
};

// The texts are kept as written: callers may compare them.
constexpr TMessage kMessages[] = {
    {ZRV_ERR_UNKNOWN, "Unknown error"},
    {ZRV_OK, "No error"},
    {ZRV_ERR_CANNOT_OPEN_TABLE, "Cannot open table"},
    {ZRV_ERR_OUT_OF_MEMORY, "Out of memory"},
    {ZRV_ERR_CANNOT_OPEN_MODULE, "Cannot open module"},
    {ZRV_ERR_RECORD_INVALID, "Record is invalid"},
    {ZRV_ERR_INVALID_EXPRESSION, "Invalid expression"},
    {ZRV_ERR_UNKNOWN_COLUMN, "Unknown table column"},
    {ZRV_ERR_NO_RECORD, "The record does not exist"},
    {ZRV_ERR_WRONG_PASSWORD, "Wrong password"},
    {ZRV_ERR_CANNOT_CREATE_TABLE, "Could not create table"},
    {ZRV_ERR_INVALID_ACCESS, "Invalid access"},
    {ZRV_ERR_NO_INDEX, "The index does not exist"},
    {ZRV_ERR_INVALID_RELATION, "Invalid relation handle"},
    {ZRV_ERR_INVALID_INDEX_DEFINITION, "Invalid index definition"},
    {ZRV_ERR_WRONG_CONTEXT, "Function can not be called in this context"},
    {ZRV_ERR_CANNOT_DELETE_RECORD, "Cannot delete record"},
    {ZRV_ERR_RESTRUCTURE_FAILED, "Restructuring of table failed"},
    {ZRV_ERR_NO_RECORD_ID, "Relation does not have a record id column"},
    {ZRV_ERR_WRONG_DATA_TYPE, "Column has not the correct data type"},
    {ZRV_ERR_CANNOT_WRITE_RECORD, "Could not write record to table"},
    {ZRV_ERR_UNIQUE_VIOLATION, "Record violates unique constraint"},
    {ZRV_ERR_INDEX_IN_USE, "The index is still in use"},
    {ZRV_ERR_READ_ONLY, "The database table is read-only"},
    {ZRV_ERR_NO_ACCESS_NOW, "Table access not possible at this time"},
    {ZRV_ERR_INDEX_NOT_AVAILABLE, "Index is not available"},
    {ZRV_ERR_RECORD_NULL, "Record is null"},
    {ZRV_ERR_RECORD_UNCHANGED, "Record is unchanged"},
    {ZRV_ERR_NO_PROCEDURE, "The procedure does not exist"},
    {ZRV_ERR_NO_MODULE, "The module does not exist"},
    {ZRV_ERR_PROCEDURE_EXISTS, "The procedure already exists"},
    {ZRV_ERR_INVALID_IDENTIFIER, "The identifier is not a valid ZarvoDB identifier"},
    {ZRV_ERR_INVALID_SEARCH_CONDITION, "Search-condition is invalid"},
    {ZRV_ERR_RELATION_OPEN, "The relation is already open"},
    {ZRV_ERR_SQL_EXECUTION, "Error while executing SQL command"},
    {ZRV_ERR_TABLE_LOCKED, "The database table is locked"},
    {ZRV_ERR_CANNOT_DELETE_INDEX, "Cannot delete index"},
    {ZRV_ERR_CANNOT_CLOSE_RELATION, "Could not close relation"},
    {ZRV_ERR_INVALID_EQUATE_JOIN, "Invalid equate join"},
    {ZRV_ERR_CANNOT_DELETE_TABLE, "Could not delete table"},
    {ZRV_ERR_NO_RELATION_TABLE, "Relation table (*.rel) not found"},
    {ZRV_ERR_CANNOT_CREATE_SESSION, "Could not create session"},
    {ZRV_ERR_FILE_EXISTS, "File already exists, directory not found or no write access"},
    {ZRV_ERR_BLOB_TRANSFER_ACTIVE, "There is already a blob/memo transfer active"},
    {ZRV_ERR_NO_BLOB_TRANSFER, "There is no active blob/memo transfer"},
    {ZRV_ERR_NOT_IN_EDIT_MODE, "Record is not in edit mode"},
    {ZRV_ERR_DATABASE_NOT_FOUND, "Database not found"},
    {ZRV_ERR_SQL_SYNTAX, "The SQL command has an error at row %d, column %d"},
    {ZRV_ERR_SQL_CANNOT_EXECUTE, "Cannot execute SQL command"},
    {ZRV_ERR_COMPILER, "Compiler error"},
    {ZRV_ERR_PROGRAM_EXECUTION, "Error while executing program"},
    {ZRV_ERR_TRANSACTION, "Cannot begin or end the transaction"},
    {ZRV_ERR_SQL_PREPARE, "SQL command could not be prepared"},
    {ZRV_ERR_ENGINE, "Error in ZarvoDB Engine"},
    {ZRV_ERR_INVALID_CURSOR, "The table handle is invalid"},
    {ZRV_ERR_ENGINE_FAILURE,
     "An error occured in the database engine. Please save your work and re-start the "
     "application"},
    {ZRV_ERR_INVALID_STATEMENT, "The statement handle is invalid"},
    {ZRV_ERR_INVALID_SESSION, "The session handle is invalid"},
    {ZRV_ERR_SERVER_UNREACHABLE, "The database server cannot be reached"},
    {ZRV_ERR_NOT_SUPPORTED_REMOTE, "This function is not supported by the remote server"},
    {ZRV_ERR_COMMUNICATION, "A communication error with the remote server has been detected"},
    {ZRV_ERR_READ, "Error while reading from table"},
    {ZRV_ERR_UNSPECIFIED, "Unspecified error"},
    {ZRV_ERR_EXPORT_FAILED, "Export failed"},
    {ZRV_ERR_IMPORT_FAILED, "Import failed"},
};

// Engine errors that have an interface code of their own. Every other
// engine error takes the fallback code of the operation that failed.
struct TMapping {
  int16_t Engine;
  int32_t Api;
};

constexpr TMapping kMappings[] = {
    {2, ZRV_ERR_READ},                       // read from file
    {3, ZRV_ERR_CANNOT_WRITE_RECORD},        // write to file
    {6, ZRV_ERR_NO_INDEX},                   // index not found
    {7, ZRV_ERR_INVALID_SEARCH_CONDITION},   // the search-condition is invalid
    {11, ZRV_ERR_INVALID_INDEX_DEFINITION},  // index key too large
    {14, ZRV_ERR_UNKNOWN_COLUMN},            // not a data field
    {19, ZRV_ERR_NO_RECORD},                 // record not found: end of data
    {25, ZRV_ERR_INVALID_EXPRESSION},        // syntax error
    {28, ZRV_ERR_INVALID_INDEX_DEFINITION},  // inconsistent index definition
    {30, ZRV_ERR_UNIQUE_VIOLATION},          // records must be unique
    {34, ZRV_ERR_READ_ONLY},                 // permission not granted
    {35, ZRV_ERR_RELATION_OPEN},             // a table of that name is open
    {38, ZRV_ERR_WRONG_PASSWORD},            // credentials
    {43, ZRV_ERR_WRONG_DATA_TYPE},           // value outside the range
    {44, ZRV_ERR_WRONG_DATA_TYPE},           // type mismatch
    {46, ZRV_ERR_WRONG_DATA_TYPE},           // not a valid number
    {47, ZRV_ERR_WRONG_DATA_TYPE},           // does not accept NULL
    {61, ZRV_ERR_INVALID_INDEX_DEFINITION},  // too many index parts
    {64, ZRV_ERR_NO_RECORD_ID},              // no record id column
    {66, ZRV_ERR_READ_ONLY},                 // restructuring right missing
    {81, ZRV_ERR_WRONG_DATA_TYPE},           // value exceeds the range
    {83, ZRV_ERR_UNKNOWN_COLUMN},            // data field not found
    {91, ZRV_ERR_READ},                      // read from index
    {94, ZRV_ERR_OUT_OF_MEMORY},             // too many tables
    {95, ZRV_ERR_INDEX_NOT_AVAILABLE},       // index corrupt
    {98, ZRV_ERR_INVALID_INDEX_DEFINITION},  // invalid index definition
    {99, ZRV_ERR_OUT_OF_MEMORY},             // not enough memory
    {103, ZRV_ERR_TABLE_LOCKED},             // table still in use
    {104, ZRV_ERR_NO_ACCESS_NOW},            // table locked by another session
    {105, ZRV_ERR_NO_ACCESS_NOW},            // record edited by another user
    {110, ZRV_ERR_NO_ACCESS_NOW},            // locking error
    {112, ZRV_ERR_READ},                     // memo file damaged
    {113, ZRV_ERR_READ},                     // blob file damaged
    {115, ZRV_ERR_READ_ONLY},                // no write access to file
    {116, ZRV_ERR_INDEX_IN_USE},             // index in use
    {117, ZRV_ERR_WRONG_CONTEXT},            // not supported by this level
    {123, ZRV_ERR_ENGINE_FAILURE},           // exception
    {128, ZRV_ERR_INVALID_SEARCH_CONDITION}, // full-text condition
    {130, ZRV_ERR_NO_ACCESS_NOW},            // file in use by another user
    {149, ZRV_ERR_READ_ONLY},                // right to create an index missing
    {137, ZRV_ERR_WRONG_DATA_TYPE},          // not a valid date
    {140, ZRV_ERR_WRONG_DATA_TYPE},          // not a valid time
    {158, ZRV_ERR_WRONG_DATA_TYPE},          // not a valid timestamp
    {160, ZRV_ERR_READ_ONLY},                // write permission missing
    {162, ZRV_ERR_WRONG_DATA_TYPE},          // not of the required type
    {170, ZRV_ERR_TABLE_LOCKED},             // locks on the table
    {173, ZRV_ERR_INVALID_IDENTIFIER},       // not a valid identifier
    {175, ZRV_ERR_TABLE_LOCKED},             // still accessed by this session
    {176, ZRV_ERR_INVALID_IDENTIFIER},       // not a valid index name
    {181, ZRV_ERR_NOT_IN_EDIT_MODE},         // not in edit mode
    {182, ZRV_ERR_NO_RECORD},                // not positioned on a record
    {186, ZRV_ERR_WRONG_PASSWORD},           // invalid password
};

constexpr std::array<int32_t, 187> BuildMap() {
  std::array<int32_t, 187> map{};
  for (const TMapping& m : kMappings)
    map[size_t(m.Engine)] = m.Api;
  return map;
}

constexpr std::array<int32_t, 187> kMap = BuildMap();

} // namespace

std::string_view ZrvApiMessage(int32_t code) {
  for (const TMessage& m : kMessages)
    if (m.Code == code) return m.Text;
  return kMessages[0].Text;
}

bool ZrvApiHasMessage(int32_t code) {
  for (const TMessage& m : kMessages)
    if (m.Code == code) return true;
  return false;
}

int32_t ZrvApiResult(int32_t status, int32_t fallback) {
  if (status >= 0) return status;
  const int32_t code = -status;
  if (code < int32_t(kMap.size()) && kMap[size_t(code)] != 0) return kMap[size_t(code)];
  return fallback;
}

int32_t ZrvApiOpenDatabaseResult(int32_t status) {
  if (status >= 0) return 0;
  if (status == -kZrvErrFileNotFound || status == -kZrvErrCredentials)
    return ZRV_ERR_DATABASE_NOT_FOUND;
  if (status == -kZrvErrLevelNotSupported) return ZRV_ERR_WRONG_CONTEXT;
  return ZRV_ERR_CANNOT_CREATE_SESSION;
}

int32_t ZrvApiOpenTableResult(int32_t status) {
  if (status >= 0) return status;
  if (status == -kZrvErrTooManyTables) return ZRV_ERR_OUT_OF_MEMORY;
  if (status == -kZrvErrCredentials) return ZRV_ERR_WRONG_PASSWORD;
  return ZRV_ERR_CANNOT_OPEN_TABLE;
}

} // namespace zarvo
