/* A language driver for the session tests: it orders texts by their code
 * units in reverse (so "b" sorts before "a"), which no built-in comparison
 * does, and counts its calls. */
#include "zarvo/zarvo_driver.h"

static int64_t calls = 0;

int32_t GetVersion(void) {
  return 700;
}

/* The number of compare calls so far (read by the tests through dlsym). */
int64_t ZrvTestDriverCalls(void) {
  return calls;
}

static int32_t Reverse(int32_t order) {
  return order < 0 ? 1 : order > 0 ? -1 : 0;
}

int32_t CompareStrL(const char* a, int32_t aLength, const char* b, int32_t bLength, int32_t flags) {
  (void)flags;
  ++calls;
  for (int32_t i = 0; i < aLength && i < bLength; ++i)
    if (a[i] != b[i]) return Reverse((unsigned char)a[i] < (unsigned char)b[i] ? -1 : 1);
  return Reverse(aLength < bLength ? -1 : aLength > bLength ? 1 : 0);
}

int32_t CompareStrW(const ZrvDriverChar* a, int32_t aLength, const ZrvDriverChar* b,
                    int32_t bLength, int32_t flags) {
  (void)flags;
  ++calls;
  for (int32_t i = 0; i < aLength && i < bLength; ++i)
    if (a[i] != b[i]) return Reverse(a[i] < b[i] ? -1 : 1);
  return Reverse(aLength < bLength ? -1 : aLength > bLength ? 1 : 0);
}
