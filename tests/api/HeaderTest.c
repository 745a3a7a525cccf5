/* The public header compiled as C11: the records keep their wire layout in
 * a C compiler too, the constants are usable in constant expressions, and
 * the callback and text types are what a C caller expects. Compiled with
 * -std=c11 -pedantic -Werror; runs without the library (no function is
 * called). */
#include "zarvo/zarvo.h"

#include <stdio.h>
#include <string.h>

/* Function types, checked without referencing the symbols. */
#define ZRV_CHECK_TYPE(function, type)                                                             \
  _Static_assert(_Generic(&function, type : 1, default : 0), #function " has the published type")

ZRV_CHECK_TYPE(ZrvGetVersion, int32_t (*)(void));
ZRV_CHECK_TYPE(ZrvCreateSession, int32_t (*)(const char*));
ZRV_CHECK_TYPE(ZrvOpenTable,
               int32_t (*)(int32_t, const uint16_t*, const uint16_t*, int32_t, int32_t, int32_t));
ZRV_CHECK_TYPE(ZrvSetPasswordCallback,
               int32_t (*)(int32_t, int32_t (*)(int32_t, const uint16_t*, uint16_t*, void*),
                           void*));
ZRV_CHECK_TYPE(ZrvCreateIndex, int32_t (*)(int32_t, const char*, const char*, const char*, int32_t,
                                           int32_t (*)(int32_t, int32_t, void*), void*));
ZRV_CHECK_TYPE(ZrvGetColumnDescriptor, int32_t (*)(int32_t, int32_t, ZrvColumnDescriptor*));
ZRV_CHECK_TYPE(ZrvGetRecordBuffer, int32_t (*)(int32_t, void*, int32_t));
ZRV_CHECK_TYPE(ZrvReadBlob, int32_t (*)(int32_t, int32_t, void*, int32_t));
ZRV_CHECK_TYPE(ZrvSetStatementText, int32_t (*)(int32_t, const uint16_t*));
ZRV_CHECK_TYPE(ZrvImportText, int32_t (*)(int32_t, const char*, const int16_t*, int32_t,
                                          const char*, const ZrvTextFileOptions*, int32_t, int32_t,
                                          int32_t*, int32_t (*)(int32_t, int32_t, void*), void*));

/* Constants are integer constant expressions. */
static const int kDispatchCodes[] = {ZRV_ERR_INVALID_SESSION, ZRV_ERR_INVALID_RELATION,
                                     ZRV_ERR_INVALID_CURSOR, ZRV_ERR_INVALID_STATEMENT};
_Static_assert(sizeof(kDispatchCodes) / sizeof(kDispatchCodes[0]) == 4, "four handle kinds");
_Static_assert(ZRV_RIGHTS_ALL == 0xF8FF, "every right");

static int checks = 0;
static int failures = 0;

static void Expect(int condition, const char* what) {
  ++checks;
  if (!condition) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

static uint16_t ReadU16(const unsigned char* bytes, size_t offset) {
  return (uint16_t)(bytes[offset] | (bytes[offset + 1] << 8));
}

static uint32_t ReadU32(const unsigned char* bytes, size_t offset) {
  return (uint32_t)bytes[offset] | ((uint32_t)bytes[offset + 1] << 8) |
         ((uint32_t)bytes[offset + 2] << 16) | ((uint32_t)bytes[offset + 3] << 24);
}

int main(void) {
  /* A descriptor filled through its fields lands on the wire offsets. */
  ZrvColumnDescriptor column;
  unsigned char bytes[sizeof column];
  memset(&column, 0, sizeof column);
  column.ColumnNumber = 7;
  strcpy(column.Name, "Amount");
  column.Flags = ZRV_COLUMN_NULLABLE | ZRV_COLUMN_NULL_BYTE;
  column.Kind = ZRV_KIND_FLOAT;
  column.Size = 2;
  column.Offset = 0x0102;
  column.Width = 9;
  memcpy(bytes, &column, sizeof bytes);
  Expect(ReadU16(bytes, 0) == 7, "column number at 0");
  Expect(memcmp(bytes + 2, "Amount", 7) == 0, "name at 2");
  Expect(bytes[43] == 0x28, "flags at 43");
  Expect(ReadU16(bytes, 556) == 3, "kind at 556");
  Expect(ReadU32(bytes, 560) == 2, "size at 560");
  Expect(ReadU16(bytes, 564) == 0x0102, "offset at 564");
  Expect(ReadU16(bytes, 566) == 9, "width at 566");

  /* Wide texts inside a record are plain 16-bit units. */
  ZrvIndexDescription index;
  unsigned char indexBytes[sizeof index];
  memset(&index, 0, sizeof index);
  index.Text[0] = 0x00C4; /* A with diaeresis */
  index.Text[1] = 'x';
  memcpy(indexBytes, &index, sizeof indexBytes);
  Expect(ReadU16(indexBytes, 44) == 0x00C4 && ReadU16(indexBytes, 46) == 'x', "wide text at 44");

  /* The build record's results sit at the end. */
  ZrvClassicFulltextBuild build;
  unsigned char buildBytes[sizeof build];
  memset(&build, 0, sizeof build);
  build.Status = -10;
  build.MainRecordCount = 123456;
  memcpy(buildBytes, &build, sizeof buildBytes);
  Expect(ReadU32(buildBytes, 1808) == (uint32_t)-10, "status at 1808");
  Expect(ReadU32(buildBytes, 1816) == 123456u, "record count at 1816");

  /* Arrays of records have no gaps between elements. */
  ZrvTableUsageSlot slots[2];
  Expect((const char*)&slots[1] - (const char*)&slots[0] == 268, "usage slots are contiguous");

  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
