// TZrvLanguageDriver: a loaded language driver library and the collation
// (engine/ZrvCompare.h) that compares through it.
//
// A driver is the shared library "ZrvLDr60.<name>.so" in the driver
// directory (include/zarvo/zarvo_driver.h: its functions and the rules they
// follow). The directory is $ZARVO_DRIVER_PATH when set and not empty, else
// the folder of the binary that holds the engine; a driver is never looked
// for in a database directory. Driver names come from table files, so they
// are checked before they reach the file system: 1 to 16 characters of
// a-z, A-Z, 0-9, "_" and "-" (anything else is error 138, like a missing
// library).
//
// Thread-safety: Load and Unload belong to the session's client thread; the
// collation may be used by any thread while the driver stays loaded.
#pragma once

#include "engine/ZrvCompare.h"
#include "zarvo/zarvo_driver.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo {

class TZrvLanguageDriver {
public:
  static constexpr size_t kMaxNameLength = 16;

  TZrvLanguageDriver();
  // Unloads.
  ~TZrvLanguageDriver();
  TZrvLanguageDriver(const TZrvLanguageDriver&) = delete;
  TZrvLanguageDriver& operator=(const TZrvLanguageDriver&) = delete;

  // $ZARVO_DRIVER_PATH, else the folder of the binary holding the engine;
  // with a trailing "/".
  static std::string DefaultDirectory();
  // Whether `name` may name a driver (see the file comment).
  static bool IsValidName(std::string_view name) noexcept;
  // "ZrvLDr60.<name>.so".
  static std::string LibraryFileName(std::string_view name);

  // Loads driver `name` from `directory` (with or without trailing "/"),
  // replacing a loaded one. Returns 0, -138 (invalid name, no library, an
  // entry missing, version 599 or below) or -159 (a compare entry answers
  // "a" against "b" below -1). On failure nothing stays loaded.
  int16_t Load(const std::string& directory, std::string_view name);
  void Unload() noexcept;
  bool IsLoaded() const noexcept { return FHandle != nullptr; }
  int32_t Version() const noexcept { return FVersion; }

  // The driver's comparison; the national collation while nothing is
  // loaded. Valid until the next Load or Unload.
  const TZrvCollation& Collation() const noexcept;

private:
  static int Compare8(void* context, const char* a, size_t aLength, const char* b, size_t bLength,
                      int flags);
  static int CompareWide(void* context, const char16_t* a, size_t aLength, const char16_t* b,
                         size_t bLength, int flags);

  void* FHandle = nullptr;
  ZrvDriverCompareStrL FCompareL = nullptr;
  ZrvDriverCompareStrW FCompareW = nullptr;
  int32_t FVersion = 0;
  TZrvCollation FCollation;
};

} // namespace zarvo
