// TZrvServices: what a session offers the engine objects that work in it —
// the error state, the log, the language driver, the file systems and
// directories, settings of the handle interface and the password callback.
// It is the IZrvRelationServices of every relation the session opens.
//
// Errors. RecordError stores the negated code and the argument and marks the
// state recorded; 9999 (already recorded) changes nothing. Every recorded
// error except 19 ("Record not found", the normal end of a range) is logged at
// level 2 as "Error <code>: <message>". The last-error message is the message
// of the stored code with "%s" replaced by the argument.
//
// File systems. A directory database has a database file system (tables,
// indexes, memo and blob files) and a database directory file system, both
// operating-system file systems based at the database directory; the plain
// file system (no base) serves every name that carries a directory part and
// the private directory. They exist from InstallFileSystems to
// ReleaseFileSystems.
//
// Directories. The private directory is the one set (always kept with a
// trailing "/"); while none is set, temporary files go to a directory made
// for this session alone (mkdtemp under $TMPDIR, removed with the services)
// and the log goes to the system's temporary directory.
//
// Thread-safety: error recording and logging may come from the
// idle scheduler as well as from its client thread (they hold a mutex of the
// services); everything else belongs to the client thread.
#pragma once

#include "engine/ZrvFormatSettings.h"
#include "engine/ZrvRelationServices.h"
#include "engine/session/ZrvLanguageDriver.h"
#include "engine/session/ZrvSessionLog.h"
#include "util/qvMutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zarvo {

class EZrvEngine;
class TqvFileSystem;
class TqvOSFileSystem;
class TqvTempDirectory;

class TZrvServices final : public IZrvRelationServices {
public:
  // Error states.
  static constexpr int kErrorNone = 0;
  static constexpr int kErrorRecorded = 1;
  static constexpr int kErrorWithSource = 2;
  static constexpr int32_t kDefaultBlobBlockSize = 512;
  static constexpr int32_t kDefaultIndexPageSize = 4096;
  static constexpr size_t kPasswordBufferChars = 256;
  // "*": no language driver loaded.
  static constexpr std::string_view kNoDriver = "*";

  // Called with the session number, the table name and a buffer of
  // kPasswordBufferChars units (filled with "X" and ended by a zero); 0 when
  // the buffer now holds a zero-terminated password to try, any other value
  // to give up.
  using TPasswordCallback =
      std::function<int(int sessionNo, std::u16string_view tableName, char16_t* buffer)>;

  // Draws the connection id: a random non-zero 31-bit number.
  explicit TZrvServices(int16_t sessionNo);
  ~TZrvServices() override;

  // --- identity and settings ---------------------------------------------------
  int16_t SessionNo() const noexcept { return FSessionNo; }
  uint32_t ConnectionId() const noexcept { return FConnectionId; }
  // The decimal connection id until set otherwise.
  const std::string& UserName() const noexcept { return FUserName; }
  void SetUserName(std::string name) { FUserName = std::move(name); }
  const std::string& NetworkId() const noexcept { return FNetworkId; }
  void SetNetworkId(std::string id) { FNetworkId = std::move(id); }
  // The two option bytes of the session-options call; the second rotates
  // the names of index keys.
  uint8_t Option(int which) const noexcept { return which == 1 ? FOption2 : FOption1; }
  void SetOption(int which, uint8_t value) noexcept { (which == 1 ? FOption2 : FOption1) = value; }
  int32_t BlobBlockSize() const noexcept { return FBlobBlockSize; }
  int32_t IndexPageSize() const noexcept { return FIndexPageSize; }
  // Sizes for the files of tables created from now on; a value of 0 or below
  // leaves that size as it is. A size the files cannot have (a blob block of
  // 16 to 65768 bytes, an index page of 256 bytes to 16 MB, each dividing or
  // a multiple of the 8192-byte tiles of the page cache) changes neither and
  // records error 49 with the parameter's name: -49.
  int16_t SetPageSizes(int32_t blobBlockSize, int32_t indexPageSize);
  TZrvFormatSettings& FormatSettings() noexcept { return FFormat; }
  void SetPasswordCallback(TPasswordCallback callback) { FPasswordCallback = std::move(callback); }
  const TPasswordCallback& PasswordCallback() const noexcept { return FPasswordCallback; }

  // --- directories -------------------------------------------------------------
  // Empty: none (the defaults of the file comment).
  void SetPrivateDirectory(std::string directory);
  // The directory set, "" when none.
  const std::string& PrivateDirectory() const noexcept { return FPrivateDirectory; }
  // Where temporary tables go, with trailing "/"; "" when the session's own
  // directory cannot be made.
  std::string TemporaryDirectory();
  // Where the log goes, with trailing "/".
  std::string LogDirectory() const;
  const std::string& DatabaseDirectory() const noexcept { return FDatabaseDirectory; }

  // --- file systems --------------------------------------------------------------
  // Installs the database's file systems (owned) and remembers the directory.
  void InstallFileSystems(std::unique_ptr<TqvFileSystem> database,
                          std::unique_ptr<TqvFileSystem> databaseDirectory, bool singleFile,
                          std::string directory);
  // Frees them; the plain file system stays.
  void ReleaseFileSystems() noexcept;
  bool IsSingleFile() const noexcept { return FSingleFile; }
  // Null while no database is open.
  TqvFileSystem* DatabaseFileSystem() const noexcept { return FDatabase.get(); }
  TqvFileSystem* DatabaseDirectoryFileSystem() const noexcept { return FDirectoryFileSystem.get(); }
  TqvOSFileSystem& PlainFileSystem() noexcept { return *FPlain; }
  // A name with a directory part: the plain file system; any other: the
  // database file system (the plain one while no database is open).
  TqvFileSystem& FileSystemForName(std::string_view name) noexcept;

  // --- errors -------------------------------------------------------------------------
  void RecordError(int code, std::u16string_view argument) override;
  void RecordError(int code, std::string_view argument);
  // Written at the level of errors.
  void LogWarning(std::string_view source, std::string_view message) override;
  // A compile error with its source text (tabs become blanks) and position.
  void RecordCompileError(int code, std::u16string_view argument, std::u16string_view source,
                          int position);
  // Records a caught engine exception; returns its negated code.
  int16_t RecordException(const EZrvEngine& error);
  void ClearError();
  int ErrorState() const;
  // The stored (negated) code; 0 when none.
  int16_t LastErrorCode() const;
  std::u16string ErrorArgument() const;
  std::u16string ErrorSource() const;
  int ErrorPosition() const;
  // The message of the stored code with its argument; "" when none.
  std::string LastErrorMessage() const;
  // The same as UTF-8, formatted from the wide argument: a file name keeps
  // every character (the C interface hands this one out).
  std::string LastErrorMessageUtf8() const;

  // --- log --------------------------------------------------------------------------
  // See TZrvSessionLog::SetLevel; the failure to create the file is recorded
  // as error 3 and returned as -3.
  int16_t SetLogLevel(int level);
  int LogLevel() const { return FLog.Level(); }
  bool WriteLog(int level, std::string_view source, std::string_view message) noexcept {
    return FLog.Write(level, source, message);
  }
  TZrvSessionLog& Log() noexcept { return FLog; }

  // --- language driver ----------------------------------------------------------------
  // The same name as the loaded driver: 0. Another name while a driver is
  // loaded: -147 (recorded with the name; the loaded driver stays). An empty
  // name unloads. Otherwise the driver is loaded from DriverDirectory():
  // 0, or -138 / -159 recorded with the name.
  int16_t SetLanguageDriver(std::string_view name);
  // "*" while none is loaded.
  const std::string& LanguageDriverName() const noexcept { return FDriverName; }
  void SetDriverDirectory(std::string directory) { FDriverDirectory = std::move(directory); }
  const std::string& DriverDirectory() const noexcept { return FDriverDirectory; }
  // Compares through the driver (flags and 3), else the national comparison.
  int CompareStrings(std::string_view a, std::string_view b, int flags) const;
  int CompareStrings(std::u16string_view a, std::u16string_view b, int flags) const;

  // --- IZrvRelationServices -------------------------------------------------------------
  const TZrvCollation& Collation() const override { return FDriver.Collation(); }
  int ComparisonFlags() const override { return FComparisonFlags; }
  void SetComparisonFlags(int flags) noexcept { FComparisonFlags = flags; }
  // The break flag: set from any thread to stop the long evaluations of
  // this session (error 114) until it is cleared.
  const std::atomic<bool>* BreakFlag() const override { return &FBreak; }
  void SetBreak(bool value) noexcept { FBreak.store(value); }
  TqvFileSystem* FileSystem(int indexKind) override;

private:
  int FComparisonFlags = kZrvCompareCaseSensitive;
  std::atomic<bool> FBreak{false};
  int16_t FSessionNo;
  uint32_t FConnectionId;
  std::string FUserName;
  std::string FNetworkId;
  uint8_t FOption1 = 0;
  uint8_t FOption2 = 0;
  int32_t FBlobBlockSize = kDefaultBlobBlockSize;
  int32_t FIndexPageSize = kDefaultIndexPageSize;
  TZrvFormatSettings FFormat;
  TPasswordCallback FPasswordCallback;

  std::string FPrivateDirectory;
  std::unique_ptr<TqvTempDirectory> FOwnTemporary;
  std::string FDatabaseDirectory;

  bool FSingleFile = false;
  std::unique_ptr<TqvFileSystem> FDatabase;
  std::unique_ptr<TqvFileSystem> FDirectoryFileSystem;
  std::unique_ptr<TqvOSFileSystem> FPlain;

  std::string FDriverName{kNoDriver};
  std::string FDriverDirectory;
  TZrvLanguageDriver FDriver;

  // A leaf lock: nothing is called while it is held.
  mutable TqvMutex FErrorMutex;
  int FErrorState GUARDED_BY(FErrorMutex) = kErrorNone;
  int16_t FErrorCode GUARDED_BY(FErrorMutex) = 0;
  std::u16string FErrorArgument GUARDED_BY(FErrorMutex);
  std::u16string FErrorSource GUARDED_BY(FErrorMutex);
  int FErrorPosition GUARDED_BY(FErrorMutex) = 0;

  TZrvSessionLog FLog;
};

} // namespace zarvo
