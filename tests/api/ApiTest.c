/* The C interface driven from C, as a program of its own would: only the
 * public header and libzarvo. A directory database is made in a temporary
 * directory; tables are created, opened, walked and edited; column
 * descriptors are checked byte for byte; memo and blob contents are read
 * through a buffer that is too small first; the 255 cursor slots are filled;
 * every kind of invalid handle is tried. */
#define _XOPEN_SOURCE 700
#include "zarvo/zarvo.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Counts every Check call; main prints checks minus failures as the passed count. */
static int checks = 0;
static int failures = 0;

/* Records a failure without stopping, so one run reports every broken expectation. */
static void Check(int condition, const char* what, long got) {
  ++checks;
  if (!condition) {
    printf("FAILED: %s (got %ld)\n", what, got);
    ++failures;
  }
}

/* Evaluates `actual` once into a long, so calls with side effects such as ZrvInsert run exactly
   once; the stringized expression becomes the failure text. */
#define EXPECT_EQ(actual, expected)                                                                \
  do {                                                                                             \
    long actual_ = (long)(actual);                                                                 \
    Check(actual_ == (long)(expected), #actual " == " #expected, actual_);                         \
  } while (0)
/* Same as EXPECT_EQ with a strict lower bound, used for handles that only need to be positive. */
#define EXPECT_GT(actual, bound)                                                                   \
  do {                                                                                             \
    long actual_ = (long)(actual);                                                                 \
    Check(actual_ > (long)(bound), #actual " > " #bound, actual_);                                 \
  } while (0)

/* ASCII text as zero-terminated UTF-16 (at most 63 characters). */
typedef struct {
  /* 64 units: up to 63 characters plus the terminating zero. */
  ZrvWideChar Text[64];
} WideText;

/* Widens each byte as unsigned, so only ASCII maps to the same character; input longer than 63
   characters is cut. */
static WideText Wide(const char* text) {
  WideText out;
  size_t i = 0;
  for (; text[i] != 0 && i < 63; ++i)
    out.Text[i] = (ZrvWideChar)(unsigned char)text[i];
  out.Text[i] = 0;
  return out;
}

/* The display text of a column as ASCII ("?" for other characters). */
static const char* FieldText(ZrvCursor cursor, int column) {
  /* Static so the returned pointer outlives the call; each call overwrites it, so compare the
     result before calling again. */
  static char text[128];
  ZrvWideChar wide[128];
  /* The return is the character count, or negative on error; at most 128 units fit, and the copy
     below keeps 127 for the terminator. */
  int32_t length = ZrvGetFieldData(cursor, column, 0, wide, 128);
  int32_t i;
  if (length < 0) return "<error>";
  for (i = 0; i < length && i < 127; ++i)
    text[i] = wide[i] < 128 ? (char)wide[i] : '?';
  text[i] = 0;
  return text;
}

/* Reads little-endian regardless of the host, so the layout checks compare the bytes as stored. */
static uint16_t U16(const unsigned char* bytes, size_t offset) {
  return (uint16_t)(bytes[offset] | bytes[offset + 1] << 8);
}

static int32_t I32(const unsigned char* bytes, size_t offset) {
  return (int32_t)((uint32_t)bytes[offset] | (uint32_t)bytes[offset + 1] << 8 |
                   (uint32_t)bytes[offset + 2] << 16 | (uint32_t)bytes[offset + 3] << 24);
}

/* nftw callback; with FTW_DEPTH a directory's entries come first, so remove() finds each directory
   already empty. */
static int RemoveEntry(const char* path, const struct stat* info, int flag, struct FTW* ftw) {
  (void)info;
  (void)flag;
  (void)ftw;
  return remove(path);
}

/* Zeroing first makes Name and Details zero-terminated, since strncpy stops one byte short of each
   array. */
static ZrvColumnDescriptor Column(const char* name, int kind, int size, const char* details) {
  ZrvColumnDescriptor column;
  memset(&column, 0, sizeof column);
  strncpy(column.Name, name, sizeof column.Name - 1);
  strncpy(column.Details, details, sizeof column.Details - 1);
  column.Kind = (uint16_t)kind;
  column.Size = size;
  column.Flags = ZRV_COLUMN_NULLABLE;
  return column;
}

/* Level 5 is fixed for every table; DescriptorLayout and main expect it back from
   ZrvGetTableLevel. */
static int32_t CreateTable(ZrvSession session, const char* name, const ZrvColumnDescriptor* columns,
                           int count) {
  ZrvTableDescription table;
  ZrvTableSpecLists lists;
  memset(&table, 0, sizeof table);
  memset(&lists, 0, sizeof lists);
  strncpy(table.FileName, name, sizeof table.FileName - 1);
  table.Level = 5;
  lists.Columns = columns;
  lists.ColumnCount = count;
  return ZrvCreateTable(session, &table, NULL, &lists);
}

/* Longer than the 10-byte read in LargeObjects and shorter than its 256-byte buffer, so both the
   cut and the whole read are tested. */
static const char kMemo[] =
    "A memo long enough that a small buffer cannot take it: the caller learns the full size "
    "from the first call and reads it whole with the second.";

/* Appends one row of "people". */
static void AppendPerson(ZrvCursor cursor, const char* name, const char* age, int withMemo) {
  static const unsigned char blob[6] = {0x00, 0xFF, 0x10, 0x00, 0x80, 0x7F};
  /* Insert, set fields, then Append; the memo and blob are written only for rows that ask for
     them, so other rows read them as empty. */
  EXPECT_EQ(ZrvInsert(cursor), ZRV_OK);
  EXPECT_EQ(ZrvSetFieldData(cursor, 2, name), ZRV_OK);
  EXPECT_EQ(ZrvSetFieldData(cursor, 3, age), ZRV_OK);
  if (withMemo) {
    EXPECT_EQ(ZrvSetFieldDataBytes(cursor, 4, kMemo, (int32_t)strlen(kMemo)), ZRV_OK);
    EXPECT_EQ(ZrvSetFieldDataBytes(cursor, 5, blob, (int32_t)sizeof blob), ZRV_OK);
  }
  EXPECT_EQ(ZrvAppend(cursor), ZRV_OK);
}

/* Runs before any session exists, so no handle number can be valid by chance. */
static void InvalidHandles(void) {
  char text[64];
  unsigned char image[16];
  ZrvColumnDescriptor descriptor;
  /* Sessions: never made, out of range, 0. */
  EXPECT_EQ(ZrvCloseSession(0), ZRV_ERR_INVALID_SESSION);
  EXPECT_EQ(ZrvCloseSession(77), ZRV_ERR_INVALID_SESSION);
  EXPECT_EQ(ZrvGetTableNames(-3, text, (int32_t)sizeof text), ZRV_ERR_INVALID_SESSION);
  EXPECT_EQ(ZrvOpenTable(100000, Wide("t").Text, NULL, ZRV_RIGHTS_ALL, 0, 0),
            ZRV_ERR_INVALID_SESSION);
  EXPECT_EQ(ZrvCreateStatement(0), ZRV_ERR_INVALID_SESSION);
  /* Relations. */
  EXPECT_EQ(ZrvCloseTable(0), ZRV_ERR_INVALID_RELATION);
  EXPECT_EQ(ZrvOpenCursor(12345, "c"), ZRV_ERR_INVALID_RELATION);
  EXPECT_EQ(ZrvGetIndexCount(-1), ZRV_ERR_INVALID_RELATION);
  /* Cursors: 0, an empty slot, the last slot, a remote-looking number. */
  EXPECT_EQ(ZrvFirst(0), ZRV_ERR_INVALID_CURSOR);
  /* 255 is the highest cursor slot; no cursor is open yet, so it must be refused. */
  EXPECT_EQ(ZrvCloseCursor(255), ZRV_ERR_INVALID_CURSOR);
  EXPECT_EQ(ZrvGetRecordBuffer(17, image, (int32_t)sizeof image), ZRV_ERR_INVALID_CURSOR);
  EXPECT_EQ(ZrvGetColumnDescriptor(300, 1, &descriptor), ZRV_ERR_INVALID_CURSOR);
  /* Statements: none can exist yet. */
  EXPECT_EQ(ZrvFreeStatement(0), ZRV_ERR_INVALID_STATEMENT);
  EXPECT_EQ(ZrvExecute(1, 0), ZRV_ERR_INVALID_STATEMENT);
}

static void Messages(void) {
  char text[128];
  char small[8];
  int32_t length;
  EXPECT_EQ(ZrvGetVersion(), 7010);
  length = ZrvGetErrorMessage(ZRV_ERR_NO_RECORD, text, (int32_t)sizeof text);
  EXPECT_EQ(length, (int32_t)strlen("The record does not exist"));
  EXPECT_EQ(strcmp(text, "The record does not exist"), 0);
  /* 13 is the length of "Unknown error", the text given for any unlisted code. */
  EXPECT_EQ(ZrvGetErrorMessage(-9999, text, (int32_t)sizeof text), 13);
  EXPECT_EQ(strcmp(text, "Unknown error"), 0);
  /* Cut to the capacity, terminated, the full length returned. */
  memset(small, 'x', sizeof small);
  /* Capacity 6 leaves room for 5 characters and the terminator; 14 is the full length, so the
     caller can size a second call. */
  length = ZrvGetErrorMessage(ZRV_ERR_WRONG_PASSWORD, small, 6);
  EXPECT_EQ(length, 14);
  /* Bytes 6 and 7 keep their 'x', showing nothing past the capacity is written. */
  EXPECT_EQ(memcmp(small, "Wrong\0xx", 8), 0);
}

/* The descriptor block exactly as it lies in memory. */
static void DescriptorLayout(ZrvCursor cursor) {
  unsigned char raw[sizeof(ZrvColumnDescriptor)];
  ZrvColumnDescriptor descriptor;
  int32_t offset = 0;
  int column;
  /* The layout below depends on this exact size; a change in padding or field widths fails here
     first. */
  EXPECT_EQ(sizeof raw, 568);
  EXPECT_EQ(ZrvGetColumnCount(cursor), 5);
  for (column = 1; column <= 5; ++column) {
    EXPECT_EQ(ZrvGetColumnDescriptor(cursor, column, &descriptor), ZRV_OK);
    memcpy(raw, &descriptor, sizeof raw);
    /* Offset 0 holds the column number, 1-based. */
    EXPECT_EQ(U16(raw, 0), column);
    /* Each column's offset at 564 must equal the sum of the lengths at 566 of the columns before
       it. */
    EXPECT_EQ(U16(raw, 564), offset);
    offset += U16(raw, 566);
  }
  /* The record size is the total of all column lengths, with no gap at the end. */
  EXPECT_EQ(ZrvGetRecordSize(cursor), offset);

  EXPECT_EQ(ZrvGetColumnDescriptor(cursor, 2, &descriptor), ZRV_OK);
  memcpy(raw, &descriptor, sizeof raw);
  EXPECT_EQ(memcmp(raw + 2, "Name\0", 5), 0);
  EXPECT_EQ(U16(raw, 556), ZRV_KIND_STRING);
  EXPECT_EQ(I32(raw, 560), 20);
  /* The flags byte at 43 keeps the nullable bit that Column sets. */
  EXPECT_EQ(raw[43] & ZRV_COLUMN_NULLABLE, ZRV_COLUMN_NULLABLE);
  EXPECT_EQ(raw[44], 0); /* no expression */

  EXPECT_EQ(ZrvGetColumnDescriptor(cursor, 1, &descriptor), ZRV_OK);
  memcpy(raw, &descriptor, sizeof raw);
  EXPECT_EQ(U16(raw, 556), ZRV_KIND_AUTOINC);
  EXPECT_EQ(I32(raw, 560), 1);
  /* The details text given to the AutoInc column comes back at offset 300. */
  EXPECT_EQ(strcmp((const char*)raw + 300, "Name"), 0); /* the AutoInc indication */
  EXPECT_EQ(U16(raw, 566), 4);

  /* Columns are numbered 1..5; 0 and 6 both fall outside. */
  EXPECT_EQ(ZrvGetColumnDescriptor(cursor, 0, &descriptor), ZRV_ERR_UNKNOWN_COLUMN);
  EXPECT_EQ(ZrvGetColumnDescriptor(cursor, 6, &descriptor), ZRV_ERR_UNKNOWN_COLUMN);
  EXPECT_EQ(ZrvGetFieldType(cursor, 4), ZRV_KIND_MEMO);
}

static void Walk(ZrvCursor cursor) {
  EXPECT_EQ(ZrvGetRecordCount(cursor), 3);
  EXPECT_EQ(ZrvSetPosition(cursor, 0), ZRV_OK);
  EXPECT_EQ(ZrvGetPosition(cursor), 0);
  /* Position 0 lies before the first row, so PRIOR has nothing to reach. */
  EXPECT_EQ(ZrvGetRecord(cursor, ZRV_RECORD_PRIOR), ZRV_ERR_NO_RECORD);
  /* NEXT returns the record number it lands on, not ZRV_OK. */
  EXPECT_EQ(ZrvGetRecord(cursor, ZRV_RECORD_NEXT), 1);
  EXPECT_EQ(strcmp(FieldText(cursor, 2), "Ada"), 0);
  EXPECT_EQ(ZrvGetRecord(cursor, ZRV_RECORD_NEXT), 2);
  EXPECT_EQ(ZrvGetRecord(cursor, ZRV_RECORD_NEXT), 3);
  EXPECT_EQ(strcmp(FieldText(cursor, 2), "Carl"), 0);
  /* The end of the view is the end-of-data signal; the cursor stays. */
  EXPECT_EQ(ZrvGetRecord(cursor, ZRV_RECORD_NEXT), ZRV_ERR_NO_RECORD);
  EXPECT_EQ(ZrvGetPosition(cursor), 3);
  EXPECT_EQ(ZrvFirst(cursor), 1);
  /* A move past the end stops on the last row and returns it instead of failing. */
  EXPECT_EQ(ZrvMoveBy(cursor, 5, ZRV_MOVE_FORWARD), 3);
  EXPECT_EQ(ZrvMoveBy(cursor, 1, ZRV_MOVE_FORWARD), ZRV_ERR_NO_RECORD);
  EXPECT_EQ(ZrvMoveBy(cursor, 1, ZRV_MOVE_BACKWARD), 2);
  EXPECT_EQ(ZrvLast(cursor), 3);
  EXPECT_EQ(ZrvSetRecordNumber(cursor, 2), 2);
  EXPECT_EQ(strcmp(FieldText(cursor, 2), "Bea"), 0);
  /* An out-of-range number fails and leaves the cursor on row 2. */
  EXPECT_EQ(ZrvSetRecordNumber(cursor, 9), ZRV_ERR_NO_RECORD);
  EXPECT_EQ(ZrvGetRecordNumber(cursor), 2);
  EXPECT_EQ(ZrvCompareBookmarks(cursor, 1, 3, NULL), ZRV_BOOKMARK_LESS);
  /* The last argument may be NULL or empty; both compare plain record numbers here. */
  EXPECT_EQ(ZrvCompareBookmarks(cursor, 3, 3, ""), ZRV_BOOKMARK_EQUAL);
  EXPECT_EQ(ZrvCompareBookmarks(cursor, 3, 2, NULL), ZRV_BOOKMARK_GREATER);
  EXPECT_EQ(ZrvIsSequenced(cursor), 1);
}

static void Edit(ZrvCursor cursor) {
  unsigned char image[512];
  unsigned char copy[512];
  ZrvColumnDescriptor age;
  int32_t size = ZrvGetRecordSize(cursor);
  EXPECT_EQ(ZrvSetRecordNumber(cursor, 1), 1);
  /* Post and field writes outside Edit are refused before any value is checked. */
  EXPECT_EQ(ZrvPost(cursor), ZRV_ERR_NOT_IN_EDIT_MODE);
  EXPECT_EQ(ZrvSetFieldData(cursor, 3, "41"), ZRV_ERR_NOT_IN_EDIT_MODE);
  EXPECT_EQ(ZrvEdit(cursor), ZRV_OK);
  EXPECT_EQ(ZrvSetFieldData(cursor, 3, "not a number"), ZRV_ERR_WRONG_DATA_TYPE);
  /* U+65E5 has no Windows-1252 form. */
  EXPECT_EQ(ZrvSetFieldData(cursor, 2, "\xE6\x97\xA5"), ZRV_ERR_WRONG_DATA_TYPE);
  EXPECT_EQ(ZrvSetFieldData(cursor, 3, "41"), ZRV_OK);
  EXPECT_EQ(ZrvPost(cursor), ZRV_OK);
  EXPECT_EQ(strcmp(FieldText(cursor, 3), "41"), 0);

  /* The record image: never more than the capacity is written. */
  memset(image, 0xAB, sizeof image);
  /* Returns the full record size even though only 5 bytes fit. */
  EXPECT_EQ(ZrvGetRecordBuffer(cursor, image, 5), size);
  /* The byte just past the capacity keeps its fill value. */
  EXPECT_EQ(image[5], 0xAB);
  EXPECT_EQ(ZrvGetRecordBuffer(cursor, image, (int32_t)sizeof image), size);

  /* An image with a changed SmallInt goes back through SetRecordBuffer. */
  EXPECT_EQ(ZrvGetColumnDescriptor(cursor, 3, &age), ZRV_OK);
  /* image holds the whole record from the call above; 512 bytes must cover the record size. */
  memcpy(copy, image, (size_t)size);
  /* The test writes the low byte first and expects "7" back. */
  copy[age.Offset] = 7;
  copy[age.Offset + 1] = 0;
  /* The record buffer is also refused outside Edit. */
  EXPECT_EQ(ZrvSetRecordBuffer(cursor, copy, size), ZRV_ERR_NOT_IN_EDIT_MODE);
  EXPECT_EQ(ZrvEdit(cursor), ZRV_OK);
  /* Only the exact record size is accepted; one byte more is refused. */
  EXPECT_EQ(ZrvSetRecordBuffer(cursor, copy, size + 1), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvSetRecordBuffer(cursor, copy, size), ZRV_OK);
  EXPECT_EQ(ZrvPost(cursor), ZRV_OK);
  EXPECT_EQ(strcmp(FieldText(cursor, 3), "7"), 0);
  EXPECT_EQ(ZrvGetRecordBuffer(cursor, image, (int32_t)sizeof image), size);
  /* The stored image matches the one written, byte for byte. */
  EXPECT_EQ(memcmp(image, copy, (size_t)size), 0);
}

static void LargeObjects(ZrvCursor cursor) {
  char small[16];
  char whole[256];
  unsigned char blob[16];
  int32_t full;
  /* Row 2 ("Bea") is the only row given a memo and a blob. */
  EXPECT_EQ(ZrvSetRecordNumber(cursor, 2), 2);
  memset(small, '#', sizeof small);
  /* Like the record buffer, a short read returns the full length and fills just the capacity. */
  full = ZrvReadBlob(cursor, 4, small, 10);
  EXPECT_EQ(full, (int32_t)strlen(kMemo));
  EXPECT_EQ(memcmp(small, kMemo, 10), 0);
  EXPECT_EQ(small[10], '#');
  EXPECT_EQ(ZrvReadBlob(cursor, 4, whole, full), full);
  EXPECT_EQ(memcmp(whole, kMemo, (size_t)full), 0);
  /* A NULL buffer with capacity 0 asks for the length alone; NULL with a nonzero capacity is an
     error. */
  EXPECT_EQ(ZrvReadBlob(cursor, 4, NULL, 0), full);
  EXPECT_EQ(ZrvReadBlob(cursor, 4, NULL, 5), ZRV_ERR_WRONG_CONTEXT);
  /* Returns the 6 bytes stored; the zero bytes in the blob do not end it. */
  EXPECT_EQ(ZrvReadBlob(cursor, 5, blob, (int32_t)sizeof blob), 6);
  EXPECT_EQ(blob[1], 0xFF);
  EXPECT_EQ(blob[5], 0x7F);
  /* Column 2 is a string, not a memo or blob. */
  EXPECT_EQ(ZrvReadBlob(cursor, 2, blob, (int32_t)sizeof blob), ZRV_ERR_WRONG_DATA_TYPE);
  /* A row without memo reads as empty. */
  EXPECT_EQ(ZrvSetRecordNumber(cursor, 1), 1);
  /* Row 1 was appended without a memo. */
  EXPECT_EQ(ZrvReadBlob(cursor, 4, whole, (int32_t)sizeof whole), 0);
}

static void Delete(ZrvCursor cursor) {
  /* Deleting row 2 of 3 moves row 3 into its place. */
  EXPECT_EQ(ZrvSetRecordNumber(cursor, 2), 2);
  /* Row 2 is deleted; afterwards only two rows are left and row 2 reads "Carl". */
  EXPECT_EQ(ZrvDelete(cursor), 3);
  EXPECT_EQ(ZrvGetRecordCount(cursor), 2);
  EXPECT_EQ(ZrvSetRecordNumber(cursor, 2), 2);
  EXPECT_EQ(strcmp(FieldText(cursor, 2), "Carl"), 0);
  /* Deleting the last row moves nothing. */
  EXPECT_EQ(ZrvDelete(cursor), 0);
  EXPECT_EQ(ZrvGetRecordCount(cursor), 1);
}

static void CursorSlots(ZrvRelation relation, ZrvCursor first) {
  ZrvCursor cursors[ZRV_MAX_CURSORS];
  int opened = 0;
  int i;
  ZrvCursor again;
  /* ZRV_MAX_CURSORS - 1 more cursors, since `first` already holds one slot. */
  for (i = 0; i < ZRV_MAX_CURSORS - 1; ++i) {
    cursors[i] = ZrvOpenCursor(relation, "slot");
    if (cursors[i] > 0) ++opened;
  }
  EXPECT_EQ(opened, ZRV_MAX_CURSORS - 1);
  /* With every slot taken the next open fails as out of memory. */
  EXPECT_EQ(ZrvOpenCursor(relation, "one too many"), ZRV_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(ZrvCloseCursor(cursors[100]), ZRV_OK);
  again = ZrvOpenCursor(relation, "again");
  /* The freed slot is handed out again, so the new cursor gets the same number. */
  EXPECT_EQ(again, cursors[100]);
  EXPECT_EQ(ZrvFirst(again), 1);
  cursors[100] = again;
  for (i = 0; i < ZRV_MAX_CURSORS - 1; ++i)
    EXPECT_EQ(ZrvCloseCursor(cursors[i]), ZRV_OK);
  /* A closed cursor's number is refused on a second close. */
  EXPECT_EQ(ZrvCloseCursor(cursors[0]), ZRV_ERR_INVALID_CURSOR);
  /* Filling and emptying the slots left the first cursor working. */
  EXPECT_EQ(ZrvFirst(first), 1);
}

int main(void) {
  char directory[512];
  char database[600];
  char names[64];
  char tiny[6];
  ZrvColumnDescriptor people[5];
  ZrvColumnDescriptor pets[1];
  ZrvSession session;
  ZrvRelation relation;
  ZrvCursor cursor;
  const char* tmp = getenv("TMPDIR");

  snprintf(directory, sizeof directory, "%s/zarvo-api-test-XXXXXX",
           tmp != NULL && tmp[0] != 0 ? tmp : "/tmp");
  Messages();
  InvalidHandles();

  if (mkdtemp(directory) == NULL) {
    printf("FAILED: no temporary directory\n");
    return 1;
  }
  snprintf(database, sizeof database, "%s/db", directory);

  session = ZrvCreateSession("");
  EXPECT_GT(session, 0);
  /* A session string with a server part is refused. */
  EXPECT_EQ(ZrvCreateSession("server;login"), ZRV_ERR_WRONG_CONTEXT);
  EXPECT_EQ(ZrvCreateDatabase(session, ZRV_DATABASE_DIRECTORY, database, 0, 0, NULL), ZRV_OK);
  EXPECT_EQ(ZrvOpenDatabase(session, "/nonexistent/zarvo/db", NULL, NULL, 0),
            ZRV_ERR_DATABASE_NOT_FOUND);
  EXPECT_EQ(ZrvOpenDatabase(session, database, NULL, NULL, 0), ZRV_OK);
  EXPECT_EQ(ZrvGetDatabaseType(session), ZRV_DATABASE_DIRECTORY);

  people[0] = Column("Id", ZRV_KIND_AUTOINC, 1, "Name");
  people[1] = Column("Name", ZRV_KIND_STRING, 20, "");
  people[2] = Column("Age", ZRV_KIND_SMALLINT, 0, "");
  people[3] = Column("Note", ZRV_KIND_MEMO, 0, "");
  people[4] = Column("Photo", ZRV_KIND_BLOB, 0, "");
  pets[0] = Column("Kind", ZRV_KIND_STRING, 10, "");
  EXPECT_EQ(CreateTable(session, "people", people, 5), ZRV_OK);
  EXPECT_EQ(CreateTable(session, "pets", pets, 1), ZRV_OK);
  /* A second table with the same name cannot be created. */
  EXPECT_EQ(CreateTable(session, "pets", pets, 1), ZRV_ERR_CANNOT_CREATE_TABLE);
  EXPECT_EQ(ZrvGetLastError(session, names, (int32_t)sizeof names), 72);

  EXPECT_EQ(ZrvGetTableNames(session, names, (int32_t)sizeof names), 11);
  EXPECT_EQ(strcmp(names, "people;pets"), 0);
  /* The 6-byte buffer takes 5 characters and the terminator; the return is still the full 11. */
  EXPECT_EQ(ZrvGetTableNames(session, tiny, (int32_t)sizeof tiny), 11);
  EXPECT_EQ(strcmp(tiny, "peopl"), 0);
  EXPECT_EQ(ZrvTableExists(session, "people"), 1);
  EXPECT_EQ(ZrvTableExists(session, "nobody"), 0);

  EXPECT_EQ(ZrvOpenTable(session, Wide("nobody").Text, NULL, ZRV_RIGHTS_ALL, 0, 0),
            ZRV_ERR_CANNOT_OPEN_TABLE);
  relation = ZrvOpenTable(session, Wide("people").Text, NULL, ZRV_RIGHTS_ALL, 0, 0);
  EXPECT_GT(relation, 0);
  cursor = ZrvOpenCursor(relation, "people");
  EXPECT_GT(cursor, 0);
  EXPECT_EQ(ZrvGetTableLevel(cursor), 5);
  EXPECT_EQ(ZrvCanModify(cursor), 1);
  /* The new table is empty, so there is no first row. */
  EXPECT_EQ(ZrvFirst(cursor), ZRV_ERR_NO_RECORD);

  /* Runs before any row is added; Walk, Edit, LargeObjects and Delete then depend on this order of
     rows and edits. */
  DescriptorLayout(cursor);
  AppendPerson(cursor, "Ada", "36", 0);
  AppendPerson(cursor, "Bea", "29", 1);
  AppendPerson(cursor, "Carl", "52", 0);
  Walk(cursor);
  Edit(cursor);
  LargeObjects(cursor);
  Delete(cursor);
  CursorSlots(relation, cursor);

  /* A relation with an open cursor stays; closed handles are invalid. */
  EXPECT_EQ(ZrvCloseTable(relation), ZRV_ERR_CANNOT_CLOSE_RELATION);
  EXPECT_EQ(ZrvCloseCursor(cursor), ZRV_OK);
  EXPECT_EQ(ZrvFirst(cursor), ZRV_ERR_INVALID_CURSOR);
  EXPECT_EQ(ZrvCloseTable(relation), ZRV_OK);
  /* Once closed, the relation's number is refused. */
  EXPECT_EQ(ZrvOpenCursor(relation, "late"), ZRV_ERR_INVALID_RELATION);

  EXPECT_EQ(ZrvCloseDatabase(session), ZRV_OK);
  EXPECT_EQ(ZrvCloseSession(session), ZRV_OK);
  EXPECT_EQ(ZrvGetTableNames(session, names, (int32_t)sizeof names), ZRV_ERR_INVALID_SESSION);

  /* FTW_PHYS removes links without following them; up to 16 descriptors stay open during the walk. */
  nftw(directory, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  printf("%d passed, %d failed\n", checks - failures, failures);
  /* The exit status is 1 when any check failed. */
  return failures == 0 ? 0 : 1;
}
