/*
 * zarvo.h - the public C interface of the ZarvoDB engine (libzarvo).
 *
 * A flat table of functions over small integer handles. It is the only way
 * into the engine from outside: the dataset components, the command-line
 * shell, the server and any C or C++ program use it. The header compiles as
 * C11 and as C++; every symbol it declares is exported by libzarvo and
 * nothing else is.
 *
 * Conventions (docs/api.md has the long form):
 *
 *   Results.  Every function returns int32_t. A value of 0 or above is
 *   success (a handle, a count, a length, a flag); a negative value is one of
 *   the ZRV_ERR_* codes below, unchanged. No exception ever leaves the
 *   library: anything unexpected is recorded as engine error 123 in the
 *   session and returns ZRV_ERR_ENGINE_FAILURE (-102). The message of the last
 *   engine error of a session is available through ZrvGetLastError.
 *
 *   Handles.  Sessions, relations, cursors and statements are named by
 *   positive small integers (ZrvSession, ZrvRelation, ZrvCursor,
 *   ZrvStatement). 0 is never a valid handle. A handle is valid from the call
 *   that returns it until the matching close call; closing a session closes
 *   everything opened in it. A handle of the wrong kind or a closed handle
 *   gives the invalid-handle code of its kind (-105 session, -17 relation,
 *   -101 cursor, -104 statement). Handles of a remote session are
 *   (session handle x 256 + number) for cursors and statements.
 *
 *   Text.  `const char*` arguments are UTF-8, zero-terminated; the engine
 *   converts them to its 8-bit form (Windows-1252). Text without an 8-bit
 *   form fails with ZRV_ERR_WRONG_DATA_TYPE (-23). `ZrvWideChar*` text is
 *   UTF-16, zero-terminated unless a length is passed. Character arrays
 *   inside the fixed-size records below are NOT UTF-8: they hold the engine's
 *   8-bit text (Windows-1252), zero-terminated, because the same blocks
 *   travel byte for byte between client and server.
 *
 *   Output buffers.  The caller allocates every buffer and passes its
 *   capacity in units of the buffer's element (bytes for char and void
 *   buffers, UTF-16 code units for ZrvWideChar buffers), the terminating zero
 *   included. The library never writes past the capacity. Text is cut at a
 *   character boundary and always zero-terminated when the capacity is at
 *   least 1. Functions documented as "-> full length" return the length the
 *   whole text (or value) has, without the terminator, whatever was written:
 *   a result >= capacity means the output was cut, and the caller may retry
 *   with result + 1. A NULL buffer is allowed only with capacity 0. A NULL
 *   record pointer, a negative capacity, size or count, or a NULL buffer
 *   with a positive capacity gives ZRV_ERR_WRONG_CONTEXT and nothing is
 *   touched.
 *
 *   Records.  Record images (the bytes of one row, ZrvGetRecordBuffer and
 *   ZrvSetRecordBuffer) carry the stored bytes of the table unchanged: the
 *   columns in column order at the offsets and widths of their column
 *   descriptors, numbers little-endian, a trailing null-indicator byte (1
 *   value present, 0 NULL) in columns whose flags carry
 *   ZRV_COLUMN_NULL_BYTE, 8-bit text in Windows-1252 (code page 850 in
 *   level 1 tables).
 *
 *   Callbacks.  Every callback receives the `userData` pointer given with it
 *   and is called on the thread that made the API call, never after that
 *   call returns (except the password callback, which stays installed until
 *   replaced or until the session closes).
 *
 *   Threads.  Different sessions may be used from different threads at
 *   once. One session, with its relations, cursors and statements, must be
 *   used by one thread at a time. Each session has its own re-entrant
 *   lock, held by a call while it works in the session: calls in different
 *   sessions run side by side, and a callback may call the interface again
 *   on its own thread.
 *
 *   Not yet served.  Functions whose engine work is not part of this build
 *   (statements, native-language and SQL conditions, full-text indexes,
 *   import and export, restructuring, checking, single-file databases,
 *   lock-file usage, master/detail links, remote sessions) check their
 *   handles and then answer ZRV_ERR_WRONG_CONTEXT.
 */
#ifndef ZARVO_ZARVO_H
#define ZARVO_ZARVO_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define ZRV_API __attribute__((visibility("default")))
#else
#define ZRV_API
#endif

#ifdef __cplusplus
#define ZRV_STATIC_ASSERT(condition, message) static_assert(condition, message)
extern "C" {
#else
#define ZRV_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* ------------------------------------------------------------------------
 * Basic types
 * ------------------------------------------------------------------------ */

/* One UTF-16 code unit. char16_t in C++, uint16_t in C (the same 16-bit
 * unsigned representation; C11's own char16_t would need <uchar.h>). */
#ifdef __cplusplus
typedef char16_t ZrvWideChar;
#else
typedef uint16_t ZrvWideChar;
#endif
ZRV_STATIC_ASSERT(sizeof(ZrvWideChar) == 2, "ZrvWideChar is one UTF-16 code unit");

typedef int32_t ZrvSession;   /* session handle, from ZrvCreateSession */
typedef int32_t ZrvRelation;  /* relation handle, from ZrvOpenTable and friends */
typedef int32_t ZrvCursor;    /* cursor handle, from ZrvOpenCursor and friends */
typedef int32_t ZrvStatement; /* statement handle, from ZrvCreateStatement */

/* Progress of a long operation: (done, total). Return 1 to cancel, 0 to go
 * on. A cancelled operation fails with engine error 114 ("Operation
 * canceled"). */
typedef int32_t (*ZrvProgressCallback)(int32_t done, int32_t total, void* userData);

/* Called when opening a table fails for a wrong password. `tableName` is the
 * table's name; `password` is a buffer of ZRV_PASSWORD_CAPACITY code units
 * that the callback may fill with a zero-terminated password. Return 0 when
 * the buffer holds a password to try (the open is tried again with it), any
 * other value to give up (the open fails with ZRV_ERR_WRONG_PASSWORD). */
typedef int32_t (*ZrvPasswordCallback)(ZrvSession session, const ZrvWideChar* tableName,
                                       ZrvWideChar* password, void* userData);

/* Called when a cursor needs a table that one of its Link or Relation
 * columns points at and the session has not opened it. `tableName` names the
 * table. Return 0 after making the table available in the session (for
 * example by opening it), any other value to go on without it. */
typedef int32_t (*ZrvLinkCallback)(ZrvCursor cursor, const ZrvWideChar* tableName, void* userData);

/* ------------------------------------------------------------------------
 * Constants
 * ------------------------------------------------------------------------ */

enum {
  ZRV_VERSION = 7010,           /* ZrvGetVersion */
  ZRV_MAX_CURSORS = 255,        /* local cursor slots per process */
  ZRV_REMOTE_HANDLE_BASE = 256, /* cursor and statement handles from here on are remote */
  ZRV_PASSWORD_CAPACITY = 256,  /* code units of the password callback's buffer */
  ZRV_NAME_LENGTH = 40          /* longest identifier, in characters */
};

/* Result codes. Each has a fixed message (ZrvGetErrorMessage). -11 at the
 * end or beginning of a navigation is the normal end-of-data signal. */
enum {
  ZRV_ERR_UNKNOWN = 1,                    /* "Unknown error" */
  ZRV_OK = 0,                             /* "No error" */
  ZRV_ERR_CANNOT_OPEN_TABLE = -1,         /* "Cannot open table" */
  ZRV_ERR_OUT_OF_MEMORY = -2,             /* "Out of memory" */
  ZRV_ERR_CANNOT_OPEN_MODULE = -3,        /* "Cannot open module" */
  ZRV_ERR_RECORD_INVALID = -5,            /* "Record is invalid" */
  ZRV_ERR_INVALID_EXPRESSION = -7,        /* "Invalid expression" */
  ZRV_ERR_UNKNOWN_COLUMN = -10,           /* "Unknown table column" */
  ZRV_ERR_NO_RECORD = -11,                /* "The record does not exist" */
  ZRV_ERR_WRONG_PASSWORD = -12,           /* "Wrong password" */
  ZRV_ERR_CANNOT_CREATE_TABLE = -14,      /* "Could not create table" */
  ZRV_ERR_INVALID_ACCESS = -15,           /* "Invalid access" */
  ZRV_ERR_NO_INDEX = -16,                 /* "The index does not exist" */
  ZRV_ERR_INVALID_RELATION = -17,         /* "Invalid relation handle" */
  ZRV_ERR_INVALID_INDEX_DEFINITION = -18, /* "Invalid index definition" */
  ZRV_ERR_WRONG_CONTEXT = -19,            /* "Function can not be called in this context" */
  ZRV_ERR_CANNOT_DELETE_RECORD = -20,     /* "Cannot delete record" */
  ZRV_ERR_RESTRUCTURE_FAILED = -21,       /* "Restructuring of table failed" */
  ZRV_ERR_NO_RECORD_ID = -22,             /* "Relation does not have a record id column" */
  ZRV_ERR_WRONG_DATA_TYPE = -23,          /* "Column has not the correct data type" */
  ZRV_ERR_CANNOT_WRITE_RECORD = -25,      /* "Could not write record to table" */
  ZRV_ERR_UNIQUE_VIOLATION = -26,         /* "Record violates unique constraint" */
  ZRV_ERR_INDEX_IN_USE = -27,             /* "The index is still in use" */
  ZRV_ERR_READ_ONLY = -30,                /* "The database table is read-only" */
  ZRV_ERR_NO_ACCESS_NOW = -31,            /* "Table access not possible at this time" */
  ZRV_ERR_INDEX_NOT_AVAILABLE = -32,      /* "Index is not available" */
  ZRV_ERR_RECORD_NULL = -33,              /* "Record is null" */
  ZRV_ERR_RECORD_UNCHANGED = -38,         /* "Record is unchanged" */
  ZRV_ERR_NO_PROCEDURE = -40,             /* "The procedure does not exist" */
  ZRV_ERR_NO_MODULE = -41,                /* "The module does not exist" */
  ZRV_ERR_PROCEDURE_EXISTS = -42,         /* "The procedure already exists" */
  ZRV_ERR_INVALID_IDENTIFIER = -43,       /* "The identifier is not a valid ZarvoDB identifier" */
  ZRV_ERR_INVALID_SEARCH_CONDITION = -44, /* "Search-condition is invalid" */
  ZRV_ERR_RELATION_OPEN = -45,            /* "The relation is already open" */
  ZRV_ERR_SQL_EXECUTION = -46,            /* "Error while executing SQL command" */
  ZRV_ERR_TABLE_LOCKED = -47,             /* "The database table is locked" */
  ZRV_ERR_CANNOT_DELETE_INDEX = -48,      /* "Cannot delete index" */
  ZRV_ERR_CANNOT_CLOSE_RELATION = -49,    /* "Could not close relation" */
  ZRV_ERR_INVALID_EQUATE_JOIN = -50,      /* "Invalid equate join" */
  ZRV_ERR_CANNOT_DELETE_TABLE = -51,      /* "Could not delete table" */
  ZRV_ERR_NO_RELATION_TABLE = -52,        /* "Relation table (*.rel) not found" */
  ZRV_ERR_CANNOT_CREATE_SESSION = -53,    /* "Could not create session" */
  ZRV_ERR_FILE_EXISTS = -54, /* "File already exists, directory not found or no write access" */
  ZRV_ERR_BLOB_TRANSFER_ACTIVE = -55,  /* "There is already a blob/memo transfer active" */
  ZRV_ERR_NO_BLOB_TRANSFER = -56,      /* "There is no active blob/memo transfer" */
  ZRV_ERR_NOT_IN_EDIT_MODE = -57,      /* "Record is not in edit mode" */
  ZRV_ERR_DATABASE_NOT_FOUND = -58,    /* "Database not found" */
  ZRV_ERR_SQL_SYNTAX = -59,            /* "The SQL command has an error at row %d, column %d" */
  ZRV_ERR_SQL_CANNOT_EXECUTE = -60,    /* "Cannot execute SQL command" */
  ZRV_ERR_COMPILER = -61,              /* "Compiler error" */
  ZRV_ERR_PROGRAM_EXECUTION = -62,     /* "Error while executing program" */
  ZRV_ERR_TRANSACTION = -63,           /* "Cannot begin or end the transaction" */
  ZRV_ERR_SQL_PREPARE = -64,           /* "SQL command could not be prepared" */
  ZRV_ERR_ENGINE = -100,               /* "Error in ZarvoDB Engine" */
  ZRV_ERR_INVALID_CURSOR = -101,       /* "The table handle is invalid" */
  ZRV_ERR_ENGINE_FAILURE = -102,       /* "An error occured in the database engine. Please save
                                          your work and re-start the application" */
  ZRV_ERR_INVALID_STATEMENT = -104,    /* "The statement handle is invalid" */
  ZRV_ERR_INVALID_SESSION = -105,      /* "The session handle is invalid" */
  ZRV_ERR_SERVER_UNREACHABLE = -106,   /* "The database server cannot be reached" */
  ZRV_ERR_NOT_SUPPORTED_REMOTE = -107, /* "This function is not supported by the remote server" */
  ZRV_ERR_COMMUNICATION = -108,        /* "A communication error with the remote server has
                                          been detected" */
  ZRV_ERR_READ = -201,                 /* "Error while reading from table" */
  ZRV_ERR_UNSPECIFIED = -203,          /* "Unspecified error" */
  ZRV_ERR_EXPORT_FAILED = -204,        /* "Export failed" */
  ZRV_ERR_IMPORT_FAILED = -205         /* "Import failed" */
};

/* Column kinds (ZrvColumnDescriptor.Kind, ZrvGetFieldType). The legacy
 * single-character kind 0 is reported as ZRV_KIND_STRING with size 1. */
enum {
  ZRV_KIND_CHAR = 0,
  ZRV_KIND_STRING = 1,
  ZRV_KIND_SMALLINT = 2,
  ZRV_KIND_FLOAT = 3,
  ZRV_KIND_BYTE = 4,
  ZRV_KIND_BOOLEAN = 5,
  ZRV_KIND_DATE = 6,
  ZRV_KIND_MEMO = 7,
  ZRV_KIND_ENUM = 8,
  ZRV_KIND_AUTOINC = 9,
  ZRV_KIND_LINK = 10,
  ZRV_KIND_BLOB = 11,
  ZRV_KIND_RELATION = 12,
  ZRV_KIND_TIME = 13,
  ZRV_KIND_INTEGER = 16,
  ZRV_KIND_DATETIME = 17,
  ZRV_KIND_WIDESTRING = 18,
  ZRV_KIND_WIDEMEMO = 19,
  ZRV_KIND_LARGEINT = 20,
  ZRV_KIND_GUID = 21
};

/* Column flag byte (ZrvColumnDescriptor.Flags). */
enum {
  ZRV_COLUMN_CALCULATED = 0x01,    /* the expression is a calculation, else a default */
  ZRV_COLUMN_RANGE = 0x02,         /* the column has a range constraint */
  ZRV_COLUMN_CALC_ACCESSOR = 0x04, /* with 0x01: evaluated on reading, not on update */
  ZRV_COLUMN_NULL_BYTE = 0x08,     /* the column's last byte is its null indicator */
  ZRV_COLUMN_NULLABLE = 0x20,      /* the column accepts NULL */
  ZRV_COLUMN_LINK_BIT = 0x40       /* AutoInc/Link: stored bit 3; never a null byte */
};

/* ZrvOpenDatabase flags. */
enum {
  ZRV_DB_READ_ONLY = 0x01,
  ZRV_DB_EXCLUSIVE = 0x02,
  ZRV_DB_FLUSH_ON_WRITE = 0x04, /* every flush also syncs the table's files (fdatasync) */
  ZRV_DB_OPTION = 0x08          /* the connection's further option; kept for the server */
};

/* Database types (ZrvCreateDatabase, ZrvGetDatabaseType). */
enum { ZRV_DATABASE_DIRECTORY = 0, ZRV_DATABASE_SINGLE_FILE = 1 };

/* Rights word of a relation: the open mode of ZrvOpenTable. None of the
 * bits 0x01 to 0x08 means read-only. */
enum {
  ZRV_RIGHT_INSERT = 0x0001,
  ZRV_RIGHT_CHANGE = 0x0002,
  ZRV_RIGHT_DELETE = 0x0004,
  ZRV_RIGHT_RESTRUCTURE = 0x0008, /* index and restructure */
  ZRV_RIGHT_EXCLUSIVE = 0x0100,
  ZRV_RIGHT_RELEASE_CACHES = 0x0200, /* release file caches at every flush */
  ZRV_RIGHT_NO_LOCK_FILE = 0x0400,
  ZRV_RIGHTS_ALL = 0xF8FF
};

/* Index options (ZrvIndexDescription.Options, and bit 0 of the options of
 * ZrvCreateIndex). */
enum {
  ZRV_INDEX_UNIQUE = 0x01,
  ZRV_INDEX_PRIMARY = 0x02,   /* the table's primary key */
  ZRV_INDEX_SYSTEM = 0x04,    /* made by the table itself ("sys_..." and the like) */
  ZRV_INDEX_EXPRESSION = 0x08 /* keyed by an expression */
};

/* ZrvGetRecord modes. */
enum { ZRV_RECORD_PRIOR = -1, ZRV_RECORD_CURRENT = 0, ZRV_RECORD_NEXT = 1 };

/* ZrvMoveBy directions. */
enum { ZRV_MOVE_FORWARD = 0, ZRV_MOVE_BACKWARD = 1 };

/* ZrvCompareBookmarks results. */
enum { ZRV_BOOKMARK_LESS = 0, ZRV_BOOKMARK_EQUAL = 1, ZRV_BOOKMARK_GREATER = 2 };

/* ZrvSetFilter options: ZRV_FILTER_ON, plus the two modifiers. */
enum { ZRV_FILTER_ON = 1, ZRV_FILTER_CASE_INSENSITIVE = 16, ZRV_FILTER_PARTIAL = 32 };

/* Foreign-key actions (ZrvForeignKeyDescription). */
enum {
  ZRV_ACTION_REJECT = 0,
  ZRV_ACTION_SET_NULL = 1,
  ZRV_ACTION_SET_DEFAULT = 2,
  ZRV_ACTION_CASCADE = 3
};

/* Batch modes of the imports: 3 empties the target first. */
enum { ZRV_IMPORT_APPEND = 0, ZRV_IMPORT_COPY = 3 };

/* ------------------------------------------------------------------------
 * Records that cross the interface. Packed, little-endian, fixed sizes; the
 * same bytes travel between client and server. Character arrays hold 8-bit
 * Windows-1252 text, zero-terminated; ZrvWideChar arrays UTF-16,
 * zero-terminated. Bytes named Reserved are written 0 and ignored on read.
 * ------------------------------------------------------------------------ */
#pragma pack(push, 1)

/* One column of a relation (ZrvGetColumnDescriptor), and one column of a
 * table definition (ZrvCreateTable, ZrvRestructureTable).
 *
 *   offset width content
 *     0     2    column number, from 1 (restructuring: the source column,
 *                0 for a new column)
 *     2    41    name, up to 40 characters
 *    43     1    flags (ZRV_COLUMN_*)
 *    44   256    expression; empty when none; in a level 5 table a
 *                native-language expression starts with "@"
 *   300   256    details: Enumeration values (separated by line feed),
 *                the AutoInc indication, or the linked table of a Link or
 *                Relation column; empty otherwise
 *   556     2    kind (ZRV_KIND_*)
 *   558     2    reserved
 *   560     4    size: declared length of String and WideString columns,
 *                decimal places of Float, precision of Time, 1 for AutoInc
 *   564     2    offset of the column in the record image
 *   566     2    width of the column in the record image, null byte included */
typedef struct ZrvColumnDescriptor {
  uint16_t ColumnNumber;
  char Name[41];
  uint8_t Flags;
  char Expression[256];
  char Details[256];
  uint16_t Kind;
  uint16_t Reserved;
  int32_t Size;
  uint16_t Offset;
  uint16_t Width;
} ZrvColumnDescriptor;

/* A table (ZrvGetTableInfo), and the table part of a table definition
 * (ZrvCreateTable, ZrvRestructureTable).
 *
 *   offset width content
 *     0   256    table file name
 *   256     2    table level, 1 to 5
 *   258     4    language driver, up to 3 characters
 *   262     1    encryption kind, 0 to 6
 *   263     1    reserved
 *   264     4    capacity (most records the table may hold) */
typedef struct ZrvTableDescription {
  char FileName[256];
  int16_t Level;
  char LanguageDriver[4];
  uint8_t EncryptionKind;
  uint8_t Reserved;
  int32_t Capacity;
} ZrvTableDescription;

/* An index (ZrvGetIndexInfo), and a check constraint of a table definition.
 *
 *   offset width content
 *     0     2    index options (ZRV_INDEX_*); 0 in a check constraint
 *     2    41    name, up to 40 characters (index names up to 44 exist in
 *                files; they are cut here)
 *    43     1    reserved
 *    44   512    256 UTF-16 units: the field list of an index (column names
 *                separated by ";", a descending column with a leading "-")
 *                or its expression in parentheses; the condition of a check
 *                constraint */
typedef struct ZrvIndexDescription {
  uint16_t Options;
  char Name[41];
  uint8_t Reserved1;
  ZrvWideChar Text[256];
} ZrvIndexDescription;
typedef ZrvIndexDescription ZrvCheckSpec;

/* A full-text index (ZrvGetFulltextIndexInfo).
 *
 *   offset width content
 *     0    41    name
 *    41   256    field list, names separated by ","
 *   297    41    dictionary table name */
typedef struct ZrvFulltextIndexDescription {
  char Name[41];
  char Fields[256];
  char Dictionary[41];
} ZrvFulltextIndexDescription;

/* A foreign key (ZrvGetForeignKeyInfo) and a foreign key of a table definition.
 *
 *   offset width content
 *     0    41    name
 *    41    45    parent table, up to 44 characters
 *    86   256    child field list, separated by ","
 *   342   256    parent field list, separated by ","
 *   598     2    reserved
 *   600     2    update action (ZRV_ACTION_*)
 *   602     2    delete action (ZRV_ACTION_*) */
typedef struct ZrvForeignKeyDescription {
  char Name[41];
  char ParentTable[45];
  char ChildFields[256];
  char ParentFields[256];
  int16_t Reserved;
  int16_t UpdateAction;
  int16_t DeleteAction;
} ZrvForeignKeyDescription;
typedef ZrvForeignKeyDescription ZrvForeignKeySpec;

/* A candidate key of a table definition.
 *
 *   offset width content
 *     0     1    0 the primary key, 1 another candidate (unique) key
 *     1    41    name
 *    42   256    field list, separated by ","
 *   298     2    reserved */
typedef struct ZrvKeySpec {
  uint8_t Unique;
  char Name[41];
  char Fields[256];
  uint16_t Reserved;
} ZrvKeySpec;

/* The settings of a session (ZrvSetSessionInfo, ZrvGetSessionInfo).
 *
 *   offset width content
 *     0   257    network identification ("AUTO" by default)
 *   257   128    private directory, up to 127 characters; created if missing
 *   385     3    reserved
 *   388     4    connection id (read only: ignored by ZrvSetSessionInfo)
 *   392    41    user name, up to 40 characters
 *   433   257    further setting text, kept for the server
 *   690     2    reserved */
typedef struct ZrvSessionInfo {
  char NetworkId[257];
  char PrivateDir[128];
  uint8_t Reserved0[3];
  int32_t ConnectionId;
  char UserName[41];
  char Extra[257];
  uint8_t Reserved1[2];
} ZrvSessionInfo;

/* The request and result of ZrvBuildClassicFulltextIndex.
 *
 *   offset width content
 *     0    90    keyword table name, 44 UTF-16 units + terminator
 *    90    82    relation column name, 40 units + terminator
 *   172   512    indexed columns: zero-terminated names, ended by an empty
 *                name, 256 units in all
 *   684   512    extra word characters, 255 units + terminator
 *  1196   512    stop-word file name, 255 units + terminator
 *  1708    82    weight column name, 40 units + terminator
 *  1790     4    maximum frequency
 *  1794     4    memory limit
 *  1798     5    option bytes 1 to 5
 *  1803     5    reserved
 *  1808     4    result: status (0 or a negative code)
 *  1812     4    result: keyword count
 *  1816     4    result: main record count */
typedef struct ZrvClassicFulltextBuild {
  ZrvWideChar KeywordTable[45];
  ZrvWideChar RelationColumn[41];
  ZrvWideChar Columns[256];
  ZrvWideChar WordCharacters[256];
  ZrvWideChar StopWordFile[256];
  ZrvWideChar WeightColumn[41];
  int32_t MaxFrequency;
  int32_t MemoryLimit;
  uint8_t Options[5];
  uint8_t Reserved[5];
  int32_t Status;
  int32_t KeywordCount;
  int32_t MainRecordCount;
} ZrvClassicFulltextBuild;

/* The table-wide part of a usage snapshot (ZrvGetTableUsage).
 *
 *   offset width content
 *     0     4    session slots in the lock file
 *     4     4    active sessions
 *     8     2    table lock: n > 0 read locks, -1 write lock, 0 free
 *    10     2    sessions waiting for a table lock
 *    12     2    sessions waiting to upgrade a read lock
 *    14     2    reserved
 *    16     8    change counter */
typedef struct ZrvTableUsage {
  int32_t SlotCount;
  int32_t ActiveSessions;
  int16_t TableLock;
  int16_t Waiting;
  int16_t UpgradeWaiting;
  int16_t Reserved;
  int64_t ChangeCounter;
} ZrvTableUsage;

/* One session slot of a usage snapshot.
 *
 *   offset width content
 *     0   256    user name, up to 255 characters
 *   256     4    owner id (the session's connection id)
 *   260     1    1 when the slot is taken
 *   261     1    table lock held: 1 read, -1 write, 0 none
 *   262     2    reserved
 *   264     4    number of the record being edited, 0 when none */
typedef struct ZrvTableUsageSlot {
  char UserName[256];
  uint32_t OwnerId;
  uint8_t Taken;
  int8_t Lock;
  uint16_t Reserved;
  int32_t EditedRecord;
} ZrvTableUsageSlot;

/* Options of delimited text files (exports and imports).
 *
 *   offset width content
 *     0     1    separator character (8-bit)
 *     1     1    quote character (8-bit), 0 for none
 *     2     1    character set: 0 Windows-1252, 1 code page 850
 *     3     1    1 when the first line holds the column names */
typedef struct ZrvTextFileOptions {
  char Separator;
  char Quote;
  uint8_t CharSet;
  uint8_t ColumnNamesLine;
} ZrvTextFileOptions;

#pragma pack(pop)

/* The lists of a table definition (ZrvCreateTable,
 * ZrvRestructureTable). Not a wire record: a plain argument block of
 * pointers to arrays owned by the caller. Key, check and foreign-key lists
 * are allowed only for table level 4 and above; pass count 0 (and any
 * pointer) for an empty list. */
typedef struct ZrvTableSpecLists {
  const ZrvColumnDescriptor* Columns;
  int32_t ColumnCount;
  const ZrvKeySpec* Keys;
  int32_t KeyCount;
  const ZrvCheckSpec* Checks;
  int32_t CheckCount;
  const ZrvForeignKeySpec* ForeignKeys;
  int32_t ForeignKeyCount;
} ZrvTableSpecLists;

/* ------------------------------------------------------------------------
 * Layout checks: these records are part of the wire format.
 * ------------------------------------------------------------------------ */
ZRV_STATIC_ASSERT(sizeof(ZrvColumnDescriptor) == 568, "column descriptor is 568 bytes");
ZRV_STATIC_ASSERT(offsetof(ZrvColumnDescriptor, ColumnNumber) == 0, "column number at 0");
ZRV_STATIC_ASSERT(offsetof(ZrvColumnDescriptor, Name) == 2, "column name at 2");
ZRV_STATIC_ASSERT(offsetof(ZrvColumnDescriptor, Flags) == 43, "column flags at 43");
ZRV_STATIC_ASSERT(offsetof(ZrvColumnDescriptor, Expression) == 44, "expression at 44");
ZRV_STATIC_ASSERT(offsetof(ZrvColumnDescriptor, Details) == 300, "details at 300");
ZRV_STATIC_ASSERT(offsetof(ZrvColumnDescriptor, Kind) == 556, "kind at 556");
ZRV_STATIC_ASSERT(offsetof(ZrvColumnDescriptor, Size) == 560, "size at 560");
ZRV_STATIC_ASSERT(offsetof(ZrvColumnDescriptor, Offset) == 564, "record offset at 564");
ZRV_STATIC_ASSERT(offsetof(ZrvColumnDescriptor, Width) == 566, "record width at 566");

ZRV_STATIC_ASSERT(sizeof(ZrvTableDescription) == 268, "table description is 268 bytes");
ZRV_STATIC_ASSERT(offsetof(ZrvTableDescription, Level) == 256, "level at 256");
ZRV_STATIC_ASSERT(offsetof(ZrvTableDescription, LanguageDriver) == 258, "language driver at 258");
ZRV_STATIC_ASSERT(offsetof(ZrvTableDescription, EncryptionKind) == 262, "encryption kind at 262");
ZRV_STATIC_ASSERT(offsetof(ZrvTableDescription, Capacity) == 264, "capacity at 264");

ZRV_STATIC_ASSERT(sizeof(ZrvIndexDescription) == 556, "index description is 556 bytes");
ZRV_STATIC_ASSERT(offsetof(ZrvIndexDescription, Name) == 2, "index name at 2");
ZRV_STATIC_ASSERT(offsetof(ZrvIndexDescription, Text) == 44, "index text at 44");

ZRV_STATIC_ASSERT(sizeof(ZrvFulltextIndexDescription) == 338, "full-text description is 338 bytes");
ZRV_STATIC_ASSERT(offsetof(ZrvFulltextIndexDescription, Fields) == 41, "full-text fields at 41");
ZRV_STATIC_ASSERT(offsetof(ZrvFulltextIndexDescription, Dictionary) == 297, "dictionary at 297");

ZRV_STATIC_ASSERT(sizeof(ZrvForeignKeyDescription) == 604, "foreign key is 604 bytes");
ZRV_STATIC_ASSERT(offsetof(ZrvForeignKeyDescription, ParentTable) == 41, "parent table at 41");
ZRV_STATIC_ASSERT(offsetof(ZrvForeignKeyDescription, ChildFields) == 86, "child fields at 86");
ZRV_STATIC_ASSERT(offsetof(ZrvForeignKeyDescription, ParentFields) == 342, "parent fields at 342");
ZRV_STATIC_ASSERT(offsetof(ZrvForeignKeyDescription, UpdateAction) == 600, "update action at 600");
ZRV_STATIC_ASSERT(offsetof(ZrvForeignKeyDescription, DeleteAction) == 602, "delete action at 602");

ZRV_STATIC_ASSERT(sizeof(ZrvKeySpec) == 300, "candidate key record is 300 bytes");
ZRV_STATIC_ASSERT(offsetof(ZrvKeySpec, Name) == 1, "key name at 1");
ZRV_STATIC_ASSERT(offsetof(ZrvKeySpec, Fields) == 42, "key fields at 42");

ZRV_STATIC_ASSERT(sizeof(ZrvSessionInfo) == 692, "session settings are 692 bytes");
ZRV_STATIC_ASSERT(offsetof(ZrvSessionInfo, PrivateDir) == 257, "private directory at 257");
ZRV_STATIC_ASSERT(offsetof(ZrvSessionInfo, ConnectionId) == 388, "connection id at 388");
ZRV_STATIC_ASSERT(offsetof(ZrvSessionInfo, UserName) == 392, "user name at 392");
ZRV_STATIC_ASSERT(offsetof(ZrvSessionInfo, Extra) == 433, "further text at 433");

ZRV_STATIC_ASSERT(sizeof(ZrvClassicFulltextBuild) == 1820, "classic build record is 1820 bytes");
ZRV_STATIC_ASSERT(offsetof(ZrvClassicFulltextBuild, RelationColumn) == 90, "relation column at 90");
ZRV_STATIC_ASSERT(offsetof(ZrvClassicFulltextBuild, Columns) == 172, "columns at 172");
ZRV_STATIC_ASSERT(offsetof(ZrvClassicFulltextBuild, WordCharacters) == 684,
                  "word characters at 684");
ZRV_STATIC_ASSERT(offsetof(ZrvClassicFulltextBuild, StopWordFile) == 1196,
                  "stop-word file at 1196");
ZRV_STATIC_ASSERT(offsetof(ZrvClassicFulltextBuild, WeightColumn) == 1708, "weight column at 1708");
ZRV_STATIC_ASSERT(offsetof(ZrvClassicFulltextBuild, MaxFrequency) == 1790,
                  "maximum frequency at 1790");
ZRV_STATIC_ASSERT(offsetof(ZrvClassicFulltextBuild, MemoryLimit) == 1794, "memory limit at 1794");
ZRV_STATIC_ASSERT(offsetof(ZrvClassicFulltextBuild, Options) == 1798, "options at 1798");
ZRV_STATIC_ASSERT(offsetof(ZrvClassicFulltextBuild, Status) == 1808, "status at 1808");
ZRV_STATIC_ASSERT(offsetof(ZrvClassicFulltextBuild, KeywordCount) == 1812, "keyword count at 1812");
ZRV_STATIC_ASSERT(offsetof(ZrvClassicFulltextBuild, MainRecordCount) == 1816,
                  "record count at 1816");

ZRV_STATIC_ASSERT(sizeof(ZrvTableUsage) == 24, "usage header is 24 bytes");
ZRV_STATIC_ASSERT(offsetof(ZrvTableUsage, TableLock) == 8, "table lock at 8");
ZRV_STATIC_ASSERT(offsetof(ZrvTableUsage, ChangeCounter) == 16, "change counter at 16");
ZRV_STATIC_ASSERT(sizeof(ZrvTableUsageSlot) == 268, "usage slot is 268 bytes");
ZRV_STATIC_ASSERT(offsetof(ZrvTableUsageSlot, OwnerId) == 256, "owner id at 256");
ZRV_STATIC_ASSERT(offsetof(ZrvTableUsageSlot, Lock) == 261, "lock at 261");
ZRV_STATIC_ASSERT(offsetof(ZrvTableUsageSlot, EditedRecord) == 264, "edited record at 264");

ZRV_STATIC_ASSERT(sizeof(ZrvTextFileOptions) == 4, "text file options are 4 bytes");

/* ========================================================================
 * Functions. Each line "-> x" names the success result; every function may
 * also return the invalid-handle code of its handle's kind, and
 * ZRV_ERR_ENGINE_FAILURE for an unexpected internal failure.
 * ======================================================================== */

/* ------------------------------------------------------------------------
 * Library and messages
 * ------------------------------------------------------------------------ */

/* -> ZRV_VERSION (7010). */
ZRV_API int32_t ZrvGetVersion(void);

/* The message of a result code into `buffer` (UTF-8, `capacity` bytes);
 * codes not in the table get the text of ZRV_ERR_UNKNOWN ("Unknown error").
 * -> full length of the message. */
ZRV_API int32_t ZrvGetErrorMessage(int32_t code, char* buffer, int32_t capacity);

/* The last engine error recorded in `session`: its number (1..186, 0 when
 * none is recorded) is the result, its formatted message goes to `buffer`
 * (UTF-8, `capacity` bytes; empty when none). -> engine error number. */
ZRV_API int32_t ZrvGetLastError(ZrvSession session, char* buffer, int32_t capacity);

/* ------------------------------------------------------------------------
 * Sessions and databases
 * ------------------------------------------------------------------------ */

/* Creates a session. A `location` containing ";" ("server;login") names a
 * remote session; this build has none yet and answers
 * ZRV_ERR_WRONG_CONTEXT. Any other location (also NULL or empty) makes a
 * local session. -> session handle. Failures:
 * ZRV_ERR_CANNOT_CREATE_SESSION (no free entry of the 100),
 * ZRV_ERR_WRONG_DATA_TYPE (`location` is not UTF-8). */
ZRV_API int32_t ZrvCreateSession(const char* location);

/* Closes every cursor and statement of the session (a remote session also
 * disconnects) and removes it; the handle is invalid afterwards. -> 0. */
ZRV_API int32_t ZrvCloseSession(ZrvSession session);

/* Hands the session its settings: private directory (created if missing),
 * user name, network identification. `info` is read, not kept. -> 0. */
ZRV_API int32_t ZrvSetSessionInfo(ZrvSession session, const ZrvSessionInfo* info);

/* Copies the session's settings into `info` (caller-owned). -> 0. */
ZRV_API int32_t ZrvGetSessionInfo(ZrvSession session, ZrvSessionInfo* info);

/* Installs (or with NULL removes) the session's password callback; see
 * ZrvPasswordCallback. Remote sessions ignore it. -> 0. */
ZRV_API int32_t ZrvSetPasswordCallback(ZrvSession session, ZrvPasswordCallback callback,
                                       void* userData);

/* Index page size and blob block size for tables created from now on; a
 * value of 0 or below leaves that size as it is. A blob block holds 16 to
 * 65768 bytes, an index page 256 bytes to 16 MB, and each must divide 8192
 * or be a multiple of it. -> 0; ZRV_ERR_WRONG_CONTEXT for a size outside
 * these rules (engine error 49 names the parameter; neither size changes). */
ZRV_API int32_t ZrvSetPageSizes(ZrvSession session, int32_t indexPageSize, int32_t blobBlockSize);

/* A session option (16-bit value). The value is kept for the server; the
 * local engine has no use for it. -> 0. */
ZRV_API int32_t ZrvSetSessionOption(ZrvSession session, int32_t value);

/* The two byte options of the session; the second is the name rotation of
 * index keys. -> 0. */
ZRV_API int32_t ZrvSetSessionOptions(ZrvSession session, int32_t first, int32_t second);

/* The size of the page cache: the cache that holds the pages of every
 * table, index, memo and blob file the process has open. It is one cache
 * for the whole process, shared by all its sessions, so the last call of
 * any session decides. `kilobytes` 0 or below only asks; otherwise the
 * cache is limited to that many kilobytes (at least 64). A smaller limit
 * takes effect as pages are next read: the engine then gives back pages
 * nobody uses and nobody changed. -> the limit in effect, in kilobytes
 * (40960 unless changed); ZRV_ERR_WRONG_CONTEXT for 1 to 63. */
ZRV_API int32_t ZrvSetCacheSize(ZrvSession session, int32_t kilobytes);

/* Opens the database at `location` (a directory database's directory) in
 * the session; a database open in the session before is closed first, with
 * its cursors and relations. A NULL or empty location, or a location that
 * is a file but no single-file database, gives ZRV_ERR_DATABASE_NOT_FOUND
 * and writes nothing (no control file is made next to it). `password` (else `keyText`; UTF-16, may
 * be NULL) is the password of a managed database's tables. `flags`: ZRV_DB_*; with ZRV_DB_OPTION,
 * read-only tables are opened without lock file. -> 0. Failures: ZRV_ERR_DATABASE_NOT_FOUND,
 * ZRV_ERR_WRONG_CONTEXT (a single-file database: not yet served), otherwise
 * ZRV_ERR_CANNOT_CREATE_SESSION. */
ZRV_API int32_t ZrvOpenDatabase(ZrvSession session, const char* location,
                                const ZrvWideChar* keyText, const ZrvWideChar* password,
                                int32_t flags);

/* Creates a database of `databaseType` (ZRV_DATABASE_*) at `location`, with
 * a management level (0 unmanaged, 1 managed), an encryption kind (0 to 6)
 * and a password (UTF-16, may be NULL). The session must have no database
 * open. -> 0. Failures: ZRV_ERR_FILE_EXISTS, ZRV_ERR_WRONG_CONTEXT (a
 * database is open; a single-file database: not yet served). */
ZRV_API int32_t ZrvCreateDatabase(ZrvSession session, int32_t databaseType, const char* location,
                                  int32_t managementLevel, int32_t encryptionKind,
                                  const ZrvWideChar* password);

/* Management level (0 unmanaged, 1 managed) and encryption kind of the open
 * database into the caller's variables (either may be NULL): the kind its
 * new tables get by default, 1 ("None") for an unmanaged database. -> 0;
 * ZRV_ERR_WRONG_CONTEXT without an open database. */
ZRV_API int32_t ZrvGetDatabaseInfo(ZrvSession session, int32_t* managementLevel,
                                   int32_t* encryptionKind);

/* -> ZRV_DATABASE_SINGLE_FILE or ZRV_DATABASE_DIRECTORY. */
ZRV_API int32_t ZrvGetDatabaseType(ZrvSession session);

/* The names of the database's tables, separated by ";", into `buffer`
 * (UTF-8, `capacity` bytes). -> full length of the list. */
ZRV_API int32_t ZrvGetTableNames(ZrvSession session, char* buffer, int32_t capacity);

/* Enters the table file `tableFile` (in the database directory) in the
 * catalogue of a managed database and opens it. -> relation handle of the
 * added table. Failures: ZRV_ERR_WRONG_CONTEXT (not a managed database),
 * ZRV_ERR_RELATION_OPEN (listed already), ZRV_ERR_CANNOT_OPEN_TABLE. */
ZRV_API int32_t ZrvAddTable(ZrvSession session, const char* tableFile);

/* Removes a table from the catalogue of a managed database (its files
 * stay) and closes it; its relation handle becomes invalid. -> 0.
 * Failures: ZRV_ERR_WRONG_CONTEXT (not a managed database),
 * ZRV_ERR_TABLE_LOCKED (a cursor is open on it). */
ZRV_API int32_t ZrvRemoveTable(ZrvSession session, const char* name);

/* Renames a table with its companion files. The table must not be open in
 * another session nor have a cursor open in this one; a relation handle of
 * it stays valid and names the renamed table. -> 0. Failures:
 * ZRV_ERR_TABLE_LOCKED, ZRV_ERR_RELATION_OPEN (a table of the new name is
 * open), ZRV_ERR_FILE_EXISTS. */
ZRV_API int32_t ZrvRenameTable(ZrvSession session, const ZrvWideChar* oldName,
                               const ZrvWideChar* newName, const ZrvWideChar* password);

/* Deletes a table with its companion files; a relation handle of it
 * becomes invalid. -> 0. Failures: ZRV_ERR_TABLE_LOCKED (open in another
 * session, or a cursor is open on it), ZRV_ERR_CANNOT_DELETE_TABLE. */
ZRV_API int32_t ZrvDeleteTable(ZrvSession session, const ZrvWideChar* name,
                               const ZrvWideChar* password);

/* -> 1 when the table exists in the database, 0 when not;
 * ZRV_ERR_INVALID_IDENTIFIER for a name that is not a name inside the
 * database (see "Table names"). */
ZRV_API int32_t ZrvTableExists(ZrvSession session, const char* name);

/* Compacts a single-file database. -> 0. */
ZRV_API int32_t ZrvCompressDatabase(ZrvSession session);

/* Checks the table of `relation` and opens a cursor on the result table
 * "CheckDatabase_Result" (closing the cursor releases it). -> cursor. */
ZRV_API int32_t ZrvCheckDatabase(ZrvSession session, ZrvRelation relation);

/* -> 1 when any relation of the session changed since the last refresh,
 * else 0 (always 0 for a remote session). */
ZRV_API int32_t ZrvAnyTableChanged(ZrvSession session);

/* Frees every statement and closes every cursor of the session, then
 * closes its database. The session stays valid. -> 0. */
ZRV_API int32_t ZrvCloseDatabase(ZrvSession session);

/* ------------------------------------------------------------------------
 * Transactions
 *
 * A session runs at most one transaction at a time, over all its tables.
 * Inside it every change of a table (insert, update, delete, memo and blob
 * values) is entered in the table's redo log ("<table>.tra") before the
 * table's files change, and reaches the files at once; the table keeps its
 * write lock until the transaction ends, so other sessions wait for it.
 * Commit makes the changes durable (the table files are synced before the
 * log is removed); rollback restores every written table as it was,
 * record numbers included. A process that dies inside a transaction leaves
 * its logs behind: the next session that opens such a table for writing
 * rolls it back before anyone sees the table. Emptying a table is refused
 * inside a transaction; closing a written table gives its changes back.
 * ------------------------------------------------------------------------ */

/* Starts a transaction. -> 0; ZRV_ERR_TRANSACTION while one runs (engine
 * error 183 "There is already a transaction running"). */
ZRV_API int32_t ZrvStartTransaction(ZrvSession session);

/* Commits the running transaction (0 without one). Every written table is
 * committed; a table whose commit fails is rolled back and the first
 * failure returned. -> 0; ZRV_ERR_TABLE_LOCKED while a cursor of the
 * session still reads or writes a written table (engine error 170 "There
 * are locks on table ..."; the transaction keeps running), else
 * ZRV_ERR_TRANSACTION. */
ZRV_API int32_t ZrvCommitTransaction(ZrvSession session);

/* Rolls back the running transaction (0 without one). -> 0;
 * ZRV_ERR_TABLE_LOCKED as for commit; ZRV_ERR_TRANSACTION when a table
 * could not be restored (its log stays and is rolled back when the table
 * is next opened). */
ZRV_API int32_t ZrvRollbackTransaction(ZrvSession session);

/* ------------------------------------------------------------------------
 * Relations (tables)
 *
 * Table names. A table name names a table inside the session's database:
 * a name that is empty or holds "/", "\\", "..", or a control character is
 * refused by every call that takes one (ZrvOpenTable, ZrvCreateTable,
 * ZrvDeleteTable, ZrvRenameTable, ZrvTableExists) with engine error 173
 * recorded; nothing is read or written elsewhere.
 *
 * One writer per table. A table opened with any write right (insert,
 * change, delete, restructure) has one writer at a time, across sessions
 * and processes; readers (open mode without write rights) are always let
 * in. ZRV_RIGHT_EXCLUSIVE succeeds only while nobody else has the table
 * open and keeps everyone else out. A refused open answers
 * ZRV_ERR_CANNOT_OPEN_TABLE with engine error 32 recorded, whose message
 * names the table's file and says it is a sharing violation; it is not
 * turned into a read-only open.
 * ------------------------------------------------------------------------ */

/* Opens a table. `openMode` is a rights word (ZRV_RIGHT_*); `option` is
 * passed on by remote sessions only; `openLinked` 1 opens the tables its
 * Relation columns point at too. A wrong password asks the password
 * callback. A table that is open in the session already gives its handle
 * back, with one more open to close. -> relation handle. Failures:
 * ZRV_ERR_OUT_OF_MEMORY (too many tables), ZRV_ERR_WRONG_PASSWORD,
 * ZRV_ERR_CANNOT_OPEN_TABLE. */
ZRV_API int32_t ZrvOpenTable(ZrvSession session, const ZrvWideChar* name,
                             const ZrvWideChar* password, int32_t openMode, int32_t option,
                             int32_t openLinked);

/* Closes a relation once for every ZrvOpenTable that returned it; its
 * cursors must be closed first. A table the session had open on its own
 * (the catalogue and the tables of a managed database) stays open for the
 * session. -> 0; ZRV_ERR_CANNOT_CLOSE_RELATION while a cursor is open. */
ZRV_API int32_t ZrvCloseTable(ZrvRelation relation);

/* Creates the table described by `table` (file name, level, language
 * driver, encryption kind, capacity) and `lists`. -> 0. Failure:
 * ZRV_ERR_CANNOT_CREATE_TABLE (engine error recorded). */
ZRV_API int32_t ZrvCreateTable(ZrvSession session, const ZrvTableDescription* table,
                               const ZrvWideChar* password, const ZrvTableSpecLists* lists);

/* Restructures the open table of `relation` to `table` and `lists`; a
 * column's ColumnNumber names its source column (0: new). The relation must
 * have no open cursor. -> 0. Failure: ZRV_ERR_RESTRUCTURE_FAILED. */
ZRV_API int32_t ZrvRestructureTable(ZrvRelation relation, const ZrvTableDescription* table,
                                    const ZrvWideChar* password, const ZrvTableSpecLists* lists,
                                    ZrvProgressCallback progress, void* userData);

/* The table's description into `table` (caller-owned). -> 0. */
ZRV_API int32_t ZrvGetTableInfo(ZrvRelation relation, ZrvTableDescription* table);

/* The full file name of `name` resolved next to the table (NULL or empty:
 * the table's data file) into `buffer` (UTF-8, `capacity` bytes).
 * -> full length. */
ZRV_API int32_t ZrvGetTableFileName(ZrvRelation relation, const char* name, char* buffer,
                                    int32_t capacity);

/* -> number of indexes. */
ZRV_API int32_t ZrvGetIndexCount(ZrvRelation relation);
/* Index `number` (from 1, in the order of the table's index slots; system
 * indexes included) into `index` (caller-owned). -> 0; ZRV_ERR_NO_INDEX when
 * the number is out of range. */
ZRV_API int32_t ZrvGetIndexInfo(ZrvRelation relation, int32_t number, ZrvIndexDescription* index);

/* -> number of full-text indexes. */
ZRV_API int32_t ZrvGetFulltextIndexCount(ZrvRelation relation);
/* Full-text index `number` (from 1). -> 0; ZRV_ERR_NO_INDEX out of range. */
ZRV_API int32_t ZrvGetFulltextIndexInfo(ZrvRelation relation, int32_t number,
                                        ZrvFulltextIndexDescription* index);

/* -> number of foreign keys. */
ZRV_API int32_t ZrvGetForeignKeyCount(ZrvRelation relation);
/* Foreign key `number` (from 1). -> 0; ZRV_ERR_WRONG_CONTEXT out of range. */
ZRV_API int32_t ZrvGetForeignKeyInfo(ZrvRelation relation, int32_t number,
                                     ZrvForeignKeyDescription* key);

/* Creates an index named `name` over `fieldsOrExpression`: a field list
 * (column names separated by ";" or ","; a name may carry a leading "-" for
 * descending order and a trailing ":n" for the first n characters of a
 * string), or an expression in parentheses. `descendingFields` lists
 * further fields sorted descending (may be NULL). `options`: bit 0
 * (ZRV_INDEX_UNIQUE) unique; bit 1 (case-sensitive keys) is not served yet
 * and gives ZRV_ERR_WRONG_CONTEXT. `progress` is told (done, total) while
 * the index is built. -> 0. Failures: ZRV_ERR_INVALID_INDEX_DEFINITION,
 * ZRV_ERR_INVALID_IDENTIFIER (a name that cannot name an index),
 * ZRV_ERR_UNKNOWN_COLUMN, ZRV_ERR_UNIQUE_VIOLATION (the rows hold a key
 * twice; no index is left), ZRV_ERR_READ_ONLY. */
ZRV_API int32_t ZrvCreateIndex(ZrvRelation relation, const char* name,
                               const char* fieldsOrExpression, const char* descendingFields,
                               int32_t options, ZrvProgressCallback progress, void* userData);

/* Deletes an index. -> 0; ZRV_ERR_NO_INDEX (no such index),
 * ZRV_ERR_INDEX_IN_USE (a cursor is ordered by it),
 * ZRV_ERR_CANNOT_DELETE_INDEX (a system index, or its file stays). */
ZRV_API int32_t ZrvDeleteIndex(ZrvRelation relation, const char* name);

/* Rebuilds the index `name`; NULL or empty rebuilds every index of the
 * table and of the tables its Link columns point at. -> 0. */
ZRV_API int32_t ZrvUpdateIndex(ZrvRelation relation, const char* name);

/* Creates a full-text index `name` over `fields` (separated by ",") with
 * the dictionary table `dictionary`. -> 0. */
ZRV_API int32_t ZrvCreateFulltextIndex(ZrvRelation relation, const char* name, const char* fields,
                                       const char* dictionary, ZrvProgressCallback progress,
                                       void* userData);

/* Deletes a full-text index. -> 0. */
ZRV_API int32_t ZrvDeleteFulltextIndex(ZrvRelation relation, const char* name);

/* Builds the classic full-text index of the table. `build` (caller-owned)
 * is read as the request; its three results are filled in. -> 0. Failures:
 * ZRV_ERR_INVALID_RELATION (keyword table not open), ZRV_ERR_UNKNOWN_COLUMN,
 * ZRV_ERR_INVALID_EXPRESSION. */
ZRV_API int32_t ZrvBuildClassicFulltextIndex(ZrvRelation relation, ZrvClassicFulltextBuild* build,
                                             ZrvProgressCallback progress, void* userData);

/* Usage snapshot of the cursor's table from its lock file: the table-wide
 * part into `usage`, then the first min(slotCapacity, usage->SlotCount)
 * session slots into `slots` (caller-owned array; NULL with capacity 0 to
 * ask for the count). -> 0; ZRV_ERR_INVALID_CURSOR when the cursor's
 * relation is not a stored table. */
ZRV_API int32_t ZrvGetTableUsage(ZrvCursor cursor, ZrvTableUsage* usage, ZrvTableUsageSlot* slots,
                                 int32_t slotCapacity);

/* ------------------------------------------------------------------------
 * Cursors: opening and description
 * ------------------------------------------------------------------------ */

/* Opens a cursor named `name` on the relation, before its first record.
 * -> cursor handle; ZRV_ERR_OUT_OF_MEMORY when all 255 slots are taken. */
ZRV_API int32_t ZrvOpenCursor(ZrvRelation relation, const char* name);

/* Closes the cursor; a temporary result relation under it is released. -> 0. */
ZRV_API int32_t ZrvCloseCursor(ZrvCursor cursor);

/* -> number of columns. */
ZRV_API int32_t ZrvGetColumnCount(ZrvCursor cursor);
/* Column `column` (from 1) into `descriptor` (caller-owned). -> 0;
 * ZRV_ERR_UNKNOWN_COLUMN out of range. */
ZRV_API int32_t ZrvGetColumnDescriptor(ZrvCursor cursor, int32_t column,
                                       ZrvColumnDescriptor* descriptor);
/* -> size of a record image in bytes. */
ZRV_API int32_t ZrvGetRecordSize(ZrvCursor cursor);
/* -> table level, 1 to 5. */
ZRV_API int32_t ZrvGetTableLevel(ZrvCursor cursor);
/* -> 1 when records may be inserted, changed or deleted through the cursor. */
ZRV_API int32_t ZrvCanModify(ZrvCursor cursor);
/* -> 1 when positions are record numbers (no index order, no filter). */
ZRV_API int32_t ZrvIsSequenced(ZrvCursor cursor);

/* ------------------------------------------------------------------------
 * Cursors: navigation. Navigation results are the new position (from 1);
 * ZRV_ERR_NO_RECORD at either end, leaving the cursor where it was.
 * ------------------------------------------------------------------------ */

ZRV_API int32_t ZrvFirst(ZrvCursor cursor);
ZRV_API int32_t ZrvLast(ZrvCursor cursor);

/* `mode`: ZRV_RECORD_CURRENT re-reads the current record, ZRV_RECORD_NEXT
 * and ZRV_RECORD_PRIOR move one record. -> position. */
ZRV_API int32_t ZrvGetRecord(ZrvCursor cursor, int32_t mode);

/* Moves `count` records in `direction` (ZRV_MOVE_*), stopping at an end.
 * -> position reached. */
ZRV_API int32_t ZrvMoveBy(ZrvCursor cursor, int32_t count, int32_t direction);

/* -> position of the current record in the view, 0 before the first. */
ZRV_API int32_t ZrvGetPosition(ZrvCursor cursor);

/* Moves to position `position` of the view (0: before the first record).
 * -> position. */
ZRV_API int32_t ZrvSetPosition(ZrvCursor cursor, int32_t position);

/* -> record number (from 1) of the current record; 0 when on none. */
ZRV_API int32_t ZrvGetRecordNumber(ZrvCursor cursor);

/* Moves to the record with record number `recordNumber`. -> its position;
 * ZRV_ERR_NO_RECORD when no such record is in the view. */
ZRV_API int32_t ZrvSetRecordNumber(ZrvCursor cursor, int32_t recordNumber);

/* -> number of records in the view. */
ZRV_API int32_t ZrvGetRecordCount(ZrvCursor cursor);

/* Compares two record numbers in the order of the index `indexName` (NULL
 * or empty: the cursor's current order). -> ZRV_BOOKMARK_LESS, _EQUAL or
 * _GREATER. */
ZRV_API int32_t ZrvCompareBookmarks(ZrvCursor cursor, int32_t first, int32_t second,
                                    const char* indexName);

/* Re-reads the current record and the view after changes by others. -> 0. */
ZRV_API int32_t ZrvRefreshCursor(ZrvCursor cursor);

/* ------------------------------------------------------------------------
 * Cursors: records and editing
 * ------------------------------------------------------------------------ */

/* Copies the record image of the current record, read again (or of the
 * record being edited or inserted), into `image` (caller-owned, `capacity`
 * bytes; at most capacity bytes are written). -> record size;
 * ZRV_ERR_NO_RECORD when the cursor is on no record. */
ZRV_API int32_t ZrvGetRecordBuffer(ZrvCursor cursor, void* image, int32_t capacity);

/* ZrvGetRecord and ZrvGetRecordBuffer in one call: moves as ZrvGetRecord
 * does for `mode` (ZRV_RECORD_CURRENT, _NEXT, _PRIOR) and copies the record
 * image of the record reached into `image` (caller-owned, `capacity` bytes;
 * at most capacity bytes are written). -> position, as ZrvGetRecord;
 * ZRV_ERR_NO_RECORD at an end of the view (the cursor stays, nothing is
 * written); ZRV_ERR_WRONG_CONTEXT for another mode or an invalid buffer. */
ZRV_API int32_t ZrvFetchRecord(ZrvCursor cursor, int32_t mode, void* image, int32_t capacity);

/* Reads up to `maxRecords` records forward in one call: the record after
 * the current one (the first of the view when the cursor stands before
 * it), then the next, and so on. Image i goes to `images` + i x record size
 * (ZrvGetRecordSize); no more records are read than whole images fit in
 * `capacity` bytes. The cursor is left on the last record read, so the next
 * call goes on after it; reading stops early at the end of the view. A
 * batch is read under one table lock: another session's changes show
 * between batches, never inside one.
 * -> number of records read, 0 when the cursor stood on the last record of
 * the view (or the view is empty). ZRV_ERR_WRONG_CONTEXT for an invalid
 * buffer, a `maxRecords` below 1, a capacity below one record image, or
 * while a record is edited or inserted. A failing read after some records
 * ends the call with those records counted; the failure comes with the
 * next call. */
ZRV_API int32_t ZrvFetchRecords(ZrvCursor cursor, void* images, int32_t capacity,
                                int32_t maxRecords);

/* Copies the caller's record image (`size` bytes, at most the record size)
 * into the record being edited or inserted: every column that lies whole
 * within `size` bytes and differs is decoded and written as a value, so a
 * value the column cannot hold is refused (ZRV_ERR_WRONG_DATA_TYPE).
 * Memo, Blob and WideMemo addresses are the engine's and are not taken
 * (their content goes through ZrvSetFieldDataBytes). -> 0;
 * ZRV_ERR_NOT_IN_EDIT_MODE. */
ZRV_API int32_t ZrvSetRecordBuffer(ZrvCursor cursor, const void* image, int32_t size);

/* Locks the current record and loads it for editing. -> 0;
 * ZRV_ERR_NO_ACCESS_NOW when another session edits it. */
ZRV_API int32_t ZrvEdit(ZrvCursor cursor);
/* Writes the edited record. -> 0; ZRV_ERR_NOT_IN_EDIT_MODE,
 * ZRV_ERR_CANNOT_WRITE_RECORD, ZRV_ERR_UNIQUE_VIOLATION. */
ZRV_API int32_t ZrvPost(ZrvCursor cursor);
/* Drops the edit and releases the record lock. -> 0. */
ZRV_API int32_t ZrvCancel(ZrvCursor cursor);
/* Starts a new record with the columns' default values. -> 0;
 * ZRV_ERR_READ_ONLY without the insert right, ZRV_ERR_INVALID_EXPRESSION when
 * a default or calculated column of the table cannot be compiled for it (the
 * engine error, through ZrvGetLastError, names the cause). */
ZRV_API int32_t ZrvInsert(ZrvCursor cursor);
/* Writes the new record and makes it current (ZrvGetPosition tells where
 * it landed in the view). -> 0; ZRV_ERR_NOT_IN_EDIT_MODE,
 * ZRV_ERR_CANNOT_WRITE_RECORD, ZRV_ERR_UNIQUE_VIOLATION. */
ZRV_API int32_t ZrvAppend(ZrvCursor cursor);
/* Drops the new record. -> 0; ZRV_ERR_NOT_IN_EDIT_MODE. */
ZRV_API int32_t ZrvCancelInsert(ZrvCursor cursor);

/* Deletes the current record. The table's last record moves into the gap
 * and takes the deleted record's number. The cursor is left on the record
 * that now holds the deleted one's position, on the new last record when
 * the deleted one was last, or on none when the view is empty.
 * -> the record number that moved into the gap (the old record count), 0
 * when nothing moved; ZRV_ERR_CANNOT_DELETE_RECORD. */
ZRV_API int32_t ZrvDelete(ZrvCursor cursor);

/* Deletes every record of the cursor's view: the rows of a filtered view;
 * in an unfiltered view the marked rows when rows are marked, else every
 * row in the current order and range. `progress` gets (0, total) first and
 * then (done, total); an answer of 1 stops. -> the number of records
 * deleted (0 only when the view was empty or `progress` stopped at once);
 * ZRV_ERR_CANNOT_DELETE_RECORD (no delete right or a failing delete),
 * ZRV_ERR_NO_ACCESS_NOW (the table is locked). */
ZRV_API int32_t ZrvDeleteView(ZrvCursor cursor, ZrvProgressCallback progress, void* userData);

/* ------------------------------------------------------------------------
 * Cursors: field access
 * ------------------------------------------------------------------------ */

/* The display text of column `column` of the current record into `buffer`
 * (UTF-16, `capacity` units). `format` 0 is the column's display text
 * (other formats: ZRV_ERR_WRONG_CONTEXT). -> full length;
 * ZRV_ERR_NO_RECORD when the cursor is on no record. */
ZRV_API int32_t ZrvGetFieldData(ZrvCursor cursor, int32_t column, int32_t format,
                                ZrvWideChar* buffer, int32_t capacity);

/* Sets column `column` of the record being edited from text (UTF-8).
 * Empty text sets NULL in a column whose value is not text (numbers,
 * booleans, dates, times, GUIDs, enumerations, links); a column that does
 * not accept NULL refuses it with ZRV_ERR_WRONG_DATA_TYPE (engine error 47).
 * In String and WideString columns empty text is the empty string.
 * -> 0; ZRV_ERR_WRONG_CONTEXT (`text` is NULL), ZRV_ERR_WRONG_DATA_TYPE,
 * ZRV_ERR_NOT_IN_EDIT_MODE. */
ZRV_API int32_t ZrvSetFieldData(ZrvCursor cursor, int32_t column, const char* text);

/* Sets column `column` of the record being edited from `length` bytes:
 * the content of a Memo, Blob or WideMemo column, or the stored bytes of
 * any other column. -> 0. */
ZRV_API int32_t ZrvSetFieldDataBytes(ZrvCursor cursor, int32_t column, const void* data,
                                     int32_t length);

/* Sets column `column` from `length` UTF-16 units (a negative length:
 * `text` is zero-terminated), with the rules of ZrvSetFieldData (empty text
 * is NULL outside text columns). -> 0; ZRV_ERR_WRONG_CONTEXT (`text` is
 * NULL). */
ZRV_API int32_t ZrvSetFieldDataWide(ZrvCursor cursor, int32_t column, const ZrvWideChar* text,
                                    int32_t length);

/* -> kind (ZRV_KIND_*) of column `column`. */
ZRV_API int32_t ZrvGetFieldType(ZrvCursor cursor, int32_t column);

/* Reads the content of the Memo, Blob or WideMemo column `column` of the
 * current record (or of the record being edited) into `buffer` (`capacity`
 * bytes; at most that many are written; Memo text is Windows-1252, WideMemo
 * UTF-16 little-endian). -> full size in bytes, so that the caller can
 * enlarge and read again. ZRV_ERR_WRONG_DATA_TYPE for another kind; a
 * Relation column's text is not yet served (ZRV_ERR_WRONG_CONTEXT). */
ZRV_API int32_t ZrvReadBlob(ZrvCursor cursor, int32_t column, void* buffer, int32_t capacity);

/* ------------------------------------------------------------------------
 * Cursors: selection
 * ------------------------------------------------------------------------ */

/* Orders the cursor by the index `indexName` (NULL or empty: record order).
 * -> 0; ZRV_ERR_NO_INDEX. */
ZRV_API int32_t ZrvSetIndex(ZrvCursor cursor, const char* indexName);

/* Restricts the view of a cursor in index order to the entries whose first
 * index column lies between `lower` and `upper`, both included: UTF-8 texts
 * read as values of that column (NULL or empty: unbounded on that side;
 * both: no range). Equal bounds find a key; the record-id index finds an id.
 * The cursor is left before the first record of the new view, so ZrvFirst
 * (or ZrvGetRecord with ZRV_RECORD_NEXT) reads the first entry in range.
 * ZrvSetIndex drops the range. -> 0; ZRV_ERR_WRONG_CONTEXT in record order,
 * for an index whose first part is not a column, or while a record is edited
 * or inserted; ZRV_ERR_WRONG_DATA_TYPE when a bound is no value of the
 * column. */
ZRV_API int32_t ZrvSetKeyRange(ZrvCursor cursor, const char* lower, const char* upper);

/* ZrvSetKeyRange with the bounds given as typed values: `lower` and
 * `upper` are record images (`size` bytes, exactly the record size) in
 * which the columns of the cursor's index hold the bound; every other byte
 * is ignored. The key of each bound is built from all parts of the index
 * (an expression index evaluates its expression on the image), so a range
 * or key can be given on several columns at once. NULL leaves that side
 * unbounded (both NULL: no range); the same pointer twice seeks one key.
 * The cursor is left before the first record of the new view, as with
 * ZrvSetKeyRange. -> 0; ZRV_ERR_WRONG_CONTEXT in record order, while a
 * record is edited or inserted, or for a size that is not the record size;
 * ZRV_ERR_WRONG_DATA_TYPE when a key cannot be built from the image. */
ZRV_API int32_t ZrvSetKeyRangeFromRecord(ZrvCursor cursor, const void* lower, const void* upper,
                                         int32_t size);

/* Sets a filter condition (UTF-16 native-language text) with `options`
 * (ZRV_FILTER_*). -> 0; ZRV_ERR_INVALID_EXPRESSION. */
ZRV_API int32_t ZrvSetFilter(ZrvCursor cursor, const ZrvWideChar* condition, int32_t options);

/* Switches the filter on (1) or off (0). -> 0. */
ZRV_API int32_t ZrvActivateFilter(ZrvCursor cursor, int32_t on);

/* Restricts the view to the records whose full-text index `indexName`
 * matches `search` (UTF-16; empty removes the word filter). -> 0. */
ZRV_API int32_t ZrvSetWordFilter(ZrvCursor cursor, const char* indexName, const ZrvWideChar* search,
                                 int32_t options);

/* Evaluates `expression` (UTF-16 native-language text) in strict mode over
 * the cursor's current record (with no current record, its fields read as
 * NULL) and writes the value as the engine renders it (NULL as "<null>",
 * floats in the general number form, dates in their display forms) into
 * `buffer` (UTF-16, `capacity` units). -> full length of the text;
 * ZRV_ERR_INVALID_EXPRESSION when the text does not compile or its
 * evaluation fails (ZrvGetLastError tells the engine error,
 * ZrvGetExpressionErrorPosition where the text is wrong). */
ZRV_API int32_t ZrvEvaluate(ZrvCursor cursor, const ZrvWideChar* expression, ZrvWideChar* buffer,
                            int32_t capacity);

/* Declares a native-language procedure for the expressions the session
 * evaluates (ZrvEvaluate): `header` "Name(a: Integer; VAR s: String): Real"
 * (UTF-16; the result type may be left out), `body` the expression it
 * evaluates in its own frame (it names no table fields; it may call itself,
 * at most 64 calls deep). -> the procedure's number (>= 1);
 * ZRV_ERR_INVALID_EXPRESSION when the declaration is refused
 * (ZrvGetLastError: 50 unknown type, 56 or 102 syntax, 164 a type a
 * parameter cannot have, or the body's compile error). */
ZRV_API int32_t ZrvDeclareProcedure(ZrvSession session, const ZrvWideChar* header,
                                    const ZrvWideChar* body);

/* Declares function `name` exported by the shared library `library` for the
 * session's expressions, with its parameters in the declaration syntax
 * ("a, b: Int32; VAR s: String") and its result type ("" for none); all
 * UTF-8. The C kinds and where libraries are looked for are in
 * docs/external-calls.md; a library is loaded on the first call. A fault
 * inside the library cannot be caught and ends the process.
 * -> the function's number (>= 1); ZRV_ERR_INVALID_EXPRESSION when the
 * declaration is refused (ZrvGetLastError: 26, 50, 56, 71, 102, 164). */
ZRV_API int32_t ZrvDeclareExternal(ZrvSession session, const char* name, const char* library,
                                   const char* params, const char* resultType);

/* Where the last condition or expression compiled by the calling thread for
 * `session` (a filter, range, evaluation) was refused: the 0-based position
 * in its text, in UTF-16 units. -> the position; -1 when it compiled or no
 * position is known. */
ZRV_API int32_t ZrvGetExpressionErrorPosition(ZrvSession session);

/* Restricts the view to the records meeting `condition` (NULL or empty:
 * no range). -> 0; ZRV_ERR_INVALID_EXPRESSION. */
ZRV_API int32_t ZrvSetRange(ZrvCursor cursor, const char* condition);

/* Links the cursor to `master`: its view follows the master's current
 * record through the Link or Relation column named by `key`. -> 0. */
ZRV_API int32_t ZrvLinkToMaster(ZrvCursor cursor, ZrvCursor master, const char* key);

/* Installs (or with NULL removes) the cursor's link callback. -> 0;
 * ZRV_ERR_INVALID_CURSOR for a remote cursor. */
ZRV_API int32_t ZrvSetLinkCallback(ZrvCursor cursor, ZrvLinkCallback callback, void* userData);

/* ------------------------------------------------------------------------
 * Import and export through external files. `columns` lists `columnCount`
 * 16-bit column numbers (count 0: every column), `filter` selects the rows
 * (NULL or empty: all). Exports -> rows written, ZRV_ERR_EXPORT_FAILED on
 * failure; imports -> 0 with the rows imported in *imported,
 * ZRV_ERR_IMPORT_FAILED on failure. `mode` is ZRV_IMPORT_APPEND or
 * ZRV_IMPORT_COPY; `takeAutoInc` 1 copies auto-increment values from the
 * source. On a remote session only ZrvExportTable is available; the others
 * return ZRV_ERR_NOT_SUPPORTED_REMOTE.
 * ------------------------------------------------------------------------ */

ZRV_API int32_t ZrvExportTable(ZrvCursor cursor, const char* fileName, const int16_t* columns,
                               int32_t columnCount, const char* filter,
                               ZrvProgressCallback progress, void* userData);
ZRV_API int32_t ZrvExportText(ZrvCursor cursor, const char* fileName, const int16_t* columns,
                              int32_t columnCount, const char* filter,
                              const ZrvTextFileOptions* options, ZrvProgressCallback progress,
                              void* userData);
/* `charSet`: 0 Windows-1252, 1 code page 850. */
ZRV_API int32_t ZrvExportDBase(ZrvCursor cursor, const char* fileName, const int16_t* columns,
                               int32_t columnCount, const char* filter, int32_t charSet,
                               ZrvProgressCallback progress, void* userData);
ZRV_API int32_t ZrvExportXml(ZrvCursor cursor, const char* fileName, const int16_t* columns,
                             int32_t columnCount, const char* filter, ZrvProgressCallback progress,
                             void* userData);

ZRV_API int32_t ZrvImportTable(ZrvCursor cursor, const char* fileName, const int16_t* columns,
                               int32_t columnCount, const char* filter, int32_t mode,
                               int32_t takeAutoInc, int32_t* imported, ZrvProgressCallback progress,
                               void* userData);
ZRV_API int32_t ZrvImportText(ZrvCursor cursor, const char* fileName, const int16_t* columns,
                              int32_t columnCount, const char* filter,
                              const ZrvTextFileOptions* options, int32_t mode, int32_t takeAutoInc,
                              int32_t* imported, ZrvProgressCallback progress, void* userData);
ZRV_API int32_t ZrvImportDBase(ZrvCursor cursor, const char* fileName, const int16_t* columns,
                               int32_t columnCount, const char* filter, int32_t charSet,
                               int32_t mode, int32_t takeAutoInc, int32_t* imported,
                               ZrvProgressCallback progress, void* userData);

/* ------------------------------------------------------------------------
 * Statements (ZarvoSQL). Parameters are named (":name").
 * ------------------------------------------------------------------------ */

/* -> statement handle. */
ZRV_API int32_t ZrvCreateStatement(ZrvSession session);
/* Frees the statement; the handle may be handed out again. -> 0. */
ZRV_API int32_t ZrvFreeStatement(ZrvStatement statement);

/* Parses `text` (UTF-16). -> 0; ZRV_ERR_SQL_SYNTAX with the position
 * available from ZrvGetErrorPosition. */
ZRV_API int32_t ZrvSetStatementText(ZrvStatement statement, const ZrvWideChar* text);

/* Row and column (from 1) of the last syntax error into the caller's
 * variables (either may be NULL). -> 0. */
ZRV_API int32_t ZrvGetErrorPosition(ZrvStatement statement, int32_t* row, int32_t* column);

/* Declares parameter `name` (without ":") of column kind `kind` (0:
 * untyped). -> 0. */
ZRV_API int32_t ZrvDeclareParameter(ZrvStatement statement, const char* name, int32_t kind);
/* Sets every parameter to NULL. -> 0. */
ZRV_API int32_t ZrvClearParameterValues(ZrvStatement statement);
/* Sets parameter `name` from text (UTF-16; NULL sets NULL) read as `kind`.
 * -> 0. */
ZRV_API int32_t ZrvSetParameterValue(ZrvStatement statement, const char* name,
                                     const ZrvWideChar* value, int32_t kind);

/* -> 0; ZRV_ERR_SQL_PREPARE. */
ZRV_API int32_t ZrvPrepareStatement(ZrvStatement statement);
/* Runs the statement; `live` asks a remote server for a live result.
 * -> number of affected rows. */
ZRV_API int32_t ZrvExecute(ZrvStatement statement, int32_t live);
/* -> 0. */
ZRV_API int32_t ZrvUnprepareStatement(ZrvStatement statement);
/* Opens a cursor "ResultTable" on the statement's result relation, ordered
 * by the result's order index when it has one. -> cursor handle, or 0 when
 * the statement has no result set. */
ZRV_API int32_t ZrvGetResultCursor(ZrvStatement statement);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZARVO_ZARVO_H */
