/*
 * Implements a session's services: an identity drawn at construction, page sizes checked against
 * the page cache's tiles, the choice of directories, the switch between the plain and database
 * file systems, the error state, the log and the language driver. Every error path ends in the
 * wide RecordError. It fills the state guarded by FErrorMutex and only then, outside that mutex,
 * writes a line through FLog, which takes its own mutex. SetLogLevel passes LogDirectory to the
 * log. Text comparisons go through the collation FDriver returns, so SetLanguageDriver changes how
 * later comparisons order strings.
 */
#include "engine/session/ZrvServices.h"

#include "engine/ZrvErrors.h"
#include "engine/blob/ZrvBlockedBinaryFile.h"
#include "engine/index/ZrvBTree.h"
#include "util/qvCodePage.h"
#include "util/qvOSFileSystem.h"
#include "util/qvTempDirectory.h"

#include <cstdlib>
#include <random>

namespace zarvo {
namespace {

// The level errors and warnings are written at; a log set below 2 skips both the formatting and
// the write.
constexpr int kLogLevelErrors = 2;

uint32_t DrawConnectionId() {
  std::random_device device;
  std::mt19937 generator(device());
  uint32_t id = 0;
  // Masking to 31 bits keeps the id non-negative as an int (TZrvSessionLog::FileName casts it),
  // and the loop redraws a zero, so the id is never 0.
  while (id == 0)
    id = generator() & 0x7FFFFFFFu;
  return id;
}

std::string WithSlash(std::string directory) {
  // An empty string stays empty, so "" keeps meaning no directory.
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

} // namespace

// FUserName is built from FConnectionId, which is declared before it, so it reads the id already
// drawn.
TZrvServices::TZrvServices(int16_t sessionNo)
    : FSessionNo(sessionNo), FConnectionId(DrawConnectionId()),
      FUserName(std::to_string(FConnectionId)), FPlain(std::make_unique<TqvOSFileSystem>()),
      FDriverDirectory(TZrvLanguageDriver::DefaultDirectory()) {}

TZrvServices::~TZrvServices() = default;

namespace {

// Whether pages of `size` bytes map onto the page cache's tiles of ordinary
// files: several pages per tile, or several tiles per page.
bool FitsTiles(int32_t size) {
  constexpr int32_t tile = int32_t(TqvOSFileSystem::kPageSize);
  // With 8192-byte tiles: 512 divides 8192 (16 pages a tile) and fits, and 16384 is two tiles and
  // fits, but 3000 is neither and fails. Callers reach this only after the minimum check, so
  // `size` is never 0 here.
  return size <= tile ? tile % size == 0 : size % tile == 0;
}

} // namespace

int16_t TZrvServices::SetPageSizes(int32_t blobBlockSize, int32_t indexPageSize) {
  const bool blobFits =
      blobBlockSize <= 0 || (blobBlockSize >= kZrvMinBlockSize &&
                             blobBlockSize <= kZrvMaxBlockSize && FitsTiles(blobBlockSize));
  const bool indexFits =
      indexPageSize <= 0 || (indexPageSize >= kZrvBTreeMinPageSize &&
                             indexPageSize <= kZrvBTreeMaxPageSizeV5 && FitsTiles(indexPageSize));
  // Both sizes are checked before either is stored, so a bad index size also keeps a good blob
  // size from being stored; when both fail, the blob size is named.
  if (!blobFits || !indexFits) {
    RecordError(kZrvErrInvalidParameter,
                std::string_view(!blobFits ? "BlobBlockSize" : "IndexPageSize"));
    return -kZrvErrInvalidParameter;
  }
  if (blobBlockSize > 0) FBlobBlockSize = blobBlockSize;
  if (indexPageSize > 0) FIndexPageSize = indexPageSize;
  return 0;
}

// --- directories ---------------------------------------------------------------------

void TZrvServices::SetPrivateDirectory(std::string directory) {
  FPrivateDirectory = WithSlash(std::move(directory));
}

std::string TZrvServices::TemporaryDirectory() {
  if (!FPrivateDirectory.empty()) return FPrivateDirectory;
  // Made on the first request and kept, so later calls return the same directory; a failed
  // creation leaves it null and is tried again on the next call.
  if (!FOwnTemporary) FOwnTemporary = TqvTempDirectory::Create("zarvo-session-");
  return FOwnTemporary ? FOwnTemporary->Path() + "/" : std::string();
}

std::string TZrvServices::LogDirectory() const {
  if (!FPrivateDirectory.empty()) return FPrivateDirectory;
  const char* env = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; the log never uses the session's own temporary
  // directory, so switching logging on makes no directory.
  return WithSlash(env != nullptr && *env != '\0' ? env : "/tmp");
}

// --- file systems ----------------------------------------------------------------------

void TZrvServices::InstallFileSystems(std::unique_ptr<TqvFileSystem> database,
                                      std::unique_ptr<TqvFileSystem> databaseDirectory,
                                      bool singleFile, std::string directory) {
  FDatabase = std::move(database);
  FDirectoryFileSystem = std::move(databaseDirectory);
  FSingleFile = singleFile;
  FDatabaseDirectory = std::move(directory);
}

void TZrvServices::ReleaseFileSystems() noexcept {
  // Each file system is closed before it is freed; the plain one stays, so FileSystemForName and
  // FileSystem fall back to it afterwards.
  if (FDatabase) FDatabase->Close();
  if (FDirectoryFileSystem) FDirectoryFileSystem->Close();
  FDatabase.reset();
  FDirectoryFileSystem.reset();
  FSingleFile = false;
  FDatabaseDirectory.clear();
}

TqvFileSystem& TZrvServices::FileSystemForName(std::string_view name) noexcept {
  // For example, "data/x.db" goes to the plain file system, and "x.db" goes to the database file
  // system once one is installed.
  if (name.find('/') != std::string_view::npos || !FDatabase) return *FPlain;
  return *FDatabase;
}

TqvFileSystem* TZrvServices::FileSystem(int indexKind) {
  // Index kind 0 takes the plain file system even while a database is open.
  if (indexKind == 0 || !FDatabase) return FPlain.get();
  return FDatabase.get();
}

// --- errors ----------------------------------------------------------------------------

void TZrvServices::RecordError(int code, std::u16string_view argument) {
  // 9999 marks an error recorded earlier; returning here keeps that first error's code and
  // argument.
  if (code == kZrvErrAlreadyRecorded) return;
  {
    TqvMutexLock guard(FErrorMutex);
    FErrorState = kErrorRecorded;
    // Stored negated: code 37 is kept as -37, which LastErrorCode returns and the message
    // functions negate back.
    FErrorCode = int16_t(-code);
    FErrorArgument.assign(argument);
    FErrorSource.clear();
    FErrorPosition = 0;
  }
  // Checked before any formatting, so a quiet log costs no string work; the error mutex is already
  // released, so it is never held while the log's mutex is taken.
  if (code == kZrvErrRecordNotFound || FLog.Level() < kLogLevelErrors) return;
  try {
    std::string line = "Error " + std::to_string(code) + ": " +
                       ZrvFormatErrorMessage(code, WideToAnsiLossy(argument));
    FLog.Write(kLogLevelErrors, "Services", line);
  } catch (...) {
    // Out of memory while formatting: the error itself is recorded.
  }
}

void TZrvServices::LogWarning(std::string_view source, std::string_view message) {
  if (FLog.Level() < kLogLevelErrors) return;
  FLog.Write(kLogLevelErrors, source, message);
}

void TZrvServices::RecordError(int code, std::string_view argument) {
  // Widens and forwards, so both overloads share the 9999 check, the state and the logging.
  RecordError(code, std::u16string_view(AnsiToWide(argument)));
}

void TZrvServices::RecordCompileError(int code, std::u16string_view argument,
                                      std::u16string_view source, int position) {
  RecordError(code, argument);
  // RecordError has already left 9999 alone; this second check keeps the source and position from
  // being attached to the earlier error.
  if (code == kZrvErrAlreadyRecorded) return;
  TqvMutexLock guard(FErrorMutex);
  FErrorState = kErrorWithSource;
  FErrorSource.assign(source);
  // A tab becomes one blank, so the length of the source is unchanged and FErrorPosition still
  // indexes the same character.
  for (char16_t& c : FErrorSource)
    if (c == u'\t') c = u' ';
  FErrorPosition = position;
}

int16_t TZrvServices::RecordException(const EZrvEngine& error) {
  RecordError(error.Code(), std::u16string_view(error.Description()));
  return int16_t(-error.Code());
}

void TZrvServices::ClearError() {
  TqvMutexLock guard(FErrorMutex);
  FErrorState = kErrorNone;
  FErrorCode = 0;
  FErrorArgument.clear();
  FErrorSource.clear();
  FErrorPosition = 0;
}

int TZrvServices::ErrorState() const {
  TqvMutexLock guard(FErrorMutex);
  return FErrorState;
}

int16_t TZrvServices::LastErrorCode() const {
  TqvMutexLock guard(FErrorMutex);
  return FErrorCode;
}

std::u16string TZrvServices::ErrorArgument() const {
  TqvMutexLock guard(FErrorMutex);
  return FErrorArgument;
}

std::u16string TZrvServices::ErrorSource() const {
  TqvMutexLock guard(FErrorMutex);
  return FErrorSource;
}

int TZrvServices::ErrorPosition() const {
  TqvMutexLock guard(FErrorMutex);
  return FErrorPosition;
}

std::string TZrvServices::LastErrorMessage() const {
  TqvMutexLock guard(FErrorMutex);
  // A stored code of 0 also yields "".
  if (FErrorState == kErrorNone || FErrorCode == 0) return {};
  return ZrvFormatErrorMessage(-FErrorCode, WideToAnsiLossy(FErrorArgument));
}

std::string TZrvServices::LastErrorMessageUtf8() const {
  TqvMutexLock guard(FErrorMutex);
  if (FErrorState == kErrorNone || FErrorCode == 0) return {};
  // Formats from the wide argument, so characters outside the ANSI code page survive, unlike
  // LastErrorMessage, which converts lossily first.
  return WideToUtf8(ZrvFormatErrorMessageWide(-FErrorCode, FErrorArgument));
}

// --- log -------------------------------------------------------------------------------

int16_t TZrvServices::SetLogLevel(int level) {
  const int16_t status = FLog.SetLevel(level, LogDirectory(), FConnectionId);
  if (status < 0) {
    RecordError(kZrvErrWrite,
                AnsiToWide(LogDirectory() + TZrvSessionLog::FileName(FConnectionId, 1)));
    return -kZrvErrWrite;
  }
  return 0;
}

// --- language driver ---------------------------------------------------------------------

int16_t TZrvServices::SetLanguageDriver(std::string_view name) {
  // An empty name and "*" both unload and reset the name to "*".
  if (name.empty() || name == kNoDriver) {
    FDriver.Unload();
    FDriverName = kNoDriver;
    return 0;
  }
  // A loaded driver is never swapped: a matching name succeeds, and any other fails while the
  // driver stays.
  if (FDriver.IsLoaded()) {
    if (SameText(name, FDriverName)) return 0;
    RecordError(kZrvErrLanguageDriverMismatch, name);
    return -kZrvErrLanguageDriverMismatch;
  }
  const int16_t status = FDriver.Load(FDriverDirectory, name);
  if (status < 0) {
    // Load returns a negated code, and RecordError takes it positive.
    RecordError(-status, name);
    return status;
  }
  // The name is stored only after a successful load, so a failed load leaves the earlier name.
  FDriverName.assign(name);
  return 0;
}

int TZrvServices::CompareStrings(std::string_view a, std::string_view b, int flags) const {
  const TZrvCollation& collation = Collation();
  // Only the two low bits of flags reach the collation; strings go as pointer and length, so they
  // need no terminating zero.
  return collation.Compare8(collation.Context, a.data(), a.size(), b.data(), b.size(), flags & 3);
}

int TZrvServices::CompareStrings(std::u16string_view a, std::u16string_view b, int flags) const {
  const TZrvCollation& collation = Collation();
  return collation.CompareWide(collation.Context, a.data(), a.size(), b.data(), b.size(),
                               flags & 3);
}

} // namespace zarvo
