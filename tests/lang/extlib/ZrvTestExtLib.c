/* A shared library of the tests: functions of every signature the native
   language's external calls support, called through the language by
   tests/scripts/lang/external.test (loaded with dlopen, never linked). */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int8_t ext_neg8(int8_t x) {
  return (int8_t)-x;
}
EXPORT int16_t ext_add16(int16_t a, int16_t b) {
  return (int16_t)(a + b);
}
EXPORT int32_t ext_add32(int32_t a, int32_t b) {
  return a + b;
}
EXPORT int64_t ext_mul64(int64_t a, int64_t b) {
  return a * b;
}
EXPORT uint8_t ext_inc_u8(uint8_t x) {
  return (uint8_t)(x + 1);
}
EXPORT uint16_t ext_inc_u16(uint16_t x) {
  return (uint16_t)(x + 1);
}
EXPORT uint32_t ext_inc_u32(uint32_t x) {
  return x + 1u;
}
EXPORT uint64_t ext_inc_u64(uint64_t x) {
  return x + 1u;
}
EXPORT uint64_t ext_max_u64(void) {
  return UINT64_MAX;
}
EXPORT double ext_scale(double x, int32_t factor) {
  return x * factor;
}
EXPORT int32_t ext_sum8(int32_t a, int8_t b, int16_t c, int64_t d, double e, uint8_t f, uint16_t g,
                        uint32_t h) {
  return (int32_t)(a + b + c + d + (int64_t)e + f + g + h);
}

/* Strings: the bytes of UTF-8 text. */
EXPORT int32_t ext_bytes(const char* s) {
  return s ? (int32_t)strlen(s) : -1;
}
EXPORT const char* ext_greeting(void) {
  return "gr\xc3\xbc\xc3\x9f dich";
}
EXPORT const char* ext_null_text(void) {
  return NULL;
}

/* By reference. */
EXPORT void ext_upper(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 32);
}
EXPORT int32_t ext_fill(char* buffer) {
  static const char text[] = "filled by the library";
  memcpy(buffer, text, sizeof text);
  return (int32_t)(sizeof text - 1);
}
EXPORT void ext_swap(int32_t* a, int32_t* b) {
  int32_t t = *a;
  *a = *b;
  *b = t;
}
EXPORT void ext_add_to(double* x, double d) {
  *x += d;
}
EXPORT void ext_inc64(int64_t* x) {
  ++*x;
}
EXPORT void ext_dec8(int8_t* x) {
  --*x;
}
/* Writes exactly 1024 non-zero bytes: the caller's buffer must stay
   terminated. */
EXPORT void ext_fill_room(char* buffer) {
  memset(buffer, 'x', 1024);
}

/* State between calls. */
static int32_t counter;
EXPORT int32_t ext_count(void) {
  return ++counter;
}
