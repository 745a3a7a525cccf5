/*
 * Loads a language driver library by a checked name, resolves its version and its two
 * string-compare entries, probes them once, and only then keeps the handle and entries. It then
 * installs a collation that routes both compare kinds through two static functions, with this
 * object as their context. Load unloads first and changes no state until every check has passed,
 * so a failed Load leaves nothing loaded. While nothing is loaded, the collation is the national
 * one. Lengths passed to the driver are clamped to int32, and every driver answer is reduced to
 * -1, 0 or 1.
 */
#include "engine/session/ZrvLanguageDriver.h"

#include "engine/ZrvErrors.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

namespace zarvo {
namespace {

// Returned as they stand: -138 for anything that makes a driver unusable (bad name, no library,
// missing entry, old version), -159 for a driver whose compare answer fails the probe.
constexpr int16_t kNotFound = -138;
constexpr int16_t kNotSupported = -159;

// The driver entries take int32 lengths, so a longer length is passed as INT32_MAX. For example, a
// size_t of 3000000000 becomes 2147483647, and the driver then sees at most that many units.
int32_t Clamp(size_t length) {
  return length > size_t(INT32_MAX) ? INT32_MAX : int32_t(length);
}

// Reduces any driver answer to -1, 0 or 1, so callers can test results for equality: 42 becomes 1
// and -7 becomes -1.
int Sign(int32_t value) {
  return value < 0 ? -1 : value > 0 ? 1 : 0;
}

} // namespace

// Starts on the national collation so that Collation() has a valid comparison before any Load.
TZrvLanguageDriver::TZrvLanguageDriver() : FCollation(NationalCollation()) {}

TZrvLanguageDriver::~TZrvLanguageDriver() {
  Unload();
}

std::string TZrvLanguageDriver::DefaultDirectory() {
  std::string directory;
  // An empty variable counts as unset.
  if (const char* env = std::getenv("ZARVO_DRIVER_PATH"); env != nullptr && *env != '\0') {
    directory = env;
  } else {
    // dladdr on this function's own address gives the file of the binary that holds the engine.
    // The directory is everything before its last slash: "/opt/app/lib/libengine.so" gives
    // "/opt/app/lib". With no slash in the name, or when dladdr fails, "." is used.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&TZrvLanguageDriver::DefaultDirectory), &info) != 0 &&
        info.dli_fname != nullptr) {
      directory = info.dli_fname;
      const size_t slash = directory.rfind('/');
      directory = slash == std::string::npos ? std::string(".") : directory.substr(0, slash);
    } else {
      directory = ".";
    }
  }
  // A trailing slash lets callers append a file name directly: "." becomes "./", and
  // "/libengine.so" gives "" and then "/".
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

bool TZrvLanguageDriver::IsValidName(std::string_view name) noexcept {
  // Driver names come from table files, so only 1 to 16 characters of letters, digits, '_' and '-'
  // are allowed, which keeps slashes and dots out: "de_DE-1" passes and "../x" fails at the first
  // '.'.
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string TZrvLanguageDriver::LibraryFileName(std::string_view name) {
  // The prefix comes from the driver header, and the name is inserted between it and ".so".
  return std::string(ZRV_DRIVER_PREFIX_TEXT) + std::string(name) + ".so";
}

int16_t TZrvLanguageDriver::Load(const std::string& directory, std::string_view name) {
  // Unloading first is what makes every early return below leave nothing loaded.
  Unload();
  // An invalid name is reported exactly like a missing library.
  if (!IsValidName(name)) return kNotFound;
  std::string path = directory;
  // The directory may come with or without its trailing slash.
  if (path.empty() || path.back() != '/') path += '/';
  path += LibraryFileName(name);
  // RTLD_LOCAL: the driver's symbols never satisfy anybody else's.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return kNotFound;
  // All three entries must resolve; a library that lacks any of them is closed again and rejected
  // with -138.
  const auto getVersion =
      reinterpret_cast<ZrvDriverGetVersion>(dlsym(handle, ZRV_DRIVER_GET_VERSION));
  const auto compareL =
      reinterpret_cast<ZrvDriverCompareStrL>(dlsym(handle, ZRV_DRIVER_COMPARE_STR_L));
  const auto compareW =
      reinterpret_cast<ZrvDriverCompareStrW>(dlsym(handle, ZRV_DRIVER_COMPARE_STR_W));
  if (getVersion == nullptr || compareL == nullptr || compareW == nullptr) {
    dlclose(handle);
    return kNotFound;
  }
  const int32_t version = getVersion();
  // A driver older than the minimum version is closed again and treated as not found.
  if (version < ZRV_DRIVER_MIN_VERSION) {
    dlclose(handle);
    return kNotFound;
  }
  // Probe: "a" against "b" with flags 0, through both the 8-bit and the wide entry. The arrays
  // have no terminator because the lengths are passed explicitly. Any answer below -1 refuses the
  // driver with -159.
  const char a8[] = {'a'};
  const char b8[] = {'b'};
  const char16_t aW[] = {u'a'};
  const char16_t bW[] = {u'b'};
  if (compareL(a8, 1, b8, 1, 0) < -1 || compareW(aW, 1, bW, 1, 0) < -1) {
    dlclose(handle);
    return kNotSupported;
  }
  // State changes only here, after every check has passed; the handle is kept for Unload.
  FHandle = handle;
  FCompareL = compareL;
  FCompareW = compareW;
  FVersion = version;
  // The collation carries `this` as context, so it is valid only while this object lives and this
  // driver stays loaded.
  FCollation = TZrvCollation{&TZrvLanguageDriver::Compare8, &TZrvLanguageDriver::CompareWide, this};
  return 0;
}

void TZrvLanguageDriver::Unload() noexcept {
  // The national collation is put back before the library is closed, so the collation never routes
  // into closed code.
  FCollation = NationalCollation();
  FCompareL = nullptr;
  FCompareW = nullptr;
  FVersion = 0;
  if (FHandle != nullptr) dlclose(FHandle);
  FHandle = nullptr;
}

const TZrvCollation& TZrvLanguageDriver::Collation() const noexcept {
  return FCollation;
}

// Takes the driver that Load stored as context; only the two low flag bits are passed on.
int TZrvLanguageDriver::Compare8(void* context, const char* a, size_t aLength, const char* b,
                                 size_t bLength, int flags) {
  const auto& driver = *static_cast<const TZrvLanguageDriver*>(context);
  return Sign(driver.FCompareL(a, Clamp(aLength), b, Clamp(bLength), flags & 3));
}

// Same as Compare8, for UTF-16 strings through the driver's wide entry.
int TZrvLanguageDriver::CompareWide(void* context, const char16_t* a, size_t aLength,
                                    const char16_t* b, size_t bLength, int flags) {
  const auto& driver = *static_cast<const TZrvLanguageDriver*>(context);
  return Sign(driver.FCompareW(a, Clamp(aLength), b, Clamp(bLength), flags & 3));
}

} // namespace zarvo
