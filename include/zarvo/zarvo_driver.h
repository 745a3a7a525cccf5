/* ZarvoDB language drivers: the C functions a driver library exports.
 *
 * A language driver replaces the engine's built-in text comparison for a
 * session. It is a shared library named "ZrvLDr60.<name>.so" (the name as a
 * table records it, 1 to 16 letters, digits, "_" or "-") that the engine
 * loads with dlopen from its driver directory: $ZARVO_DRIVER_PATH when set,
 * else the folder of the installed engine library. A driver is never loaded
 * from a database directory: opening a database must not run code that came
 * with it.
 *
 * A driver exports these three functions with C linkage:
 *
 *   GetVersion   the driver's interface version; the engine refuses a driver
 *                whose version is not above 599 (error 138).
 *   CompareStrL  compares two 8-bit texts (Windows-1252) of the given lengths
 *                in bytes; the texts are not zero-terminated.
 *   CompareStrW  compares two UTF-16 texts of the given lengths in code
 *                units; not zero-terminated, aligned for char16_t.
 *
 * Both compare functions return a negative number, 0 or a positive number
 * when `a` sorts before, equal to or after `b`; the engine reads only the
 * sign. `flags` holds ZRV_DRIVER_CASE_SENSITIVE and ZRV_DRIVER_PREFIX (a
 * text `b` ending in "*" matches every continuation of its first
 * characters). When the driver is loaded the engine compares "a" with "b"
 * through both functions and refuses the driver (error 159) when either
 * answers below -1.
 *
 * The functions may be called from several threads at once and must not
 * keep the pointers they are given.
 */
#ifndef ZARVO_DRIVER_H
#define ZARVO_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
typedef char16_t ZrvDriverChar;
#else
#include <uchar.h>
typedef char16_t ZrvDriverChar;
#endif

enum {
  ZRV_DRIVER_CASE_SENSITIVE = 1,
  ZRV_DRIVER_PREFIX = 2,
  /* Lowest version the engine accepts. */
  ZRV_DRIVER_MIN_VERSION = 600
};

typedef int32_t (*ZrvDriverGetVersion)(void);
typedef int32_t (*ZrvDriverCompareStrL)(const char* a, int32_t aLength, const char* b,
                                        int32_t bLength, int32_t flags);
typedef int32_t (*ZrvDriverCompareStrW)(const ZrvDriverChar* a, int32_t aLength,
                                        const ZrvDriverChar* b, int32_t bLength, int32_t flags);

/* The names the engine looks up in the library. */
#define ZRV_DRIVER_GET_VERSION "GetVersion"
#define ZRV_DRIVER_COMPARE_STR_L "CompareStrL"
#define ZRV_DRIVER_COMPARE_STR_W "CompareStrW"
/* The library file of driver <name>: ZRV_DRIVER_PREFIX_TEXT <name> ".so". */
#define ZRV_DRIVER_PREFIX_TEXT "ZrvLDr60."

#ifdef __cplusplus
}
#endif

#endif /* ZARVO_DRIVER_H */
