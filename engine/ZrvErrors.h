// Engine errors: the exception `EZrvEngine`, the message table of the codes
// 1..186 and the status convention.
//
// Deep engine code raises `EZrvEngine(code, description)`. Boundary routines
// catch only this class, record code and description as the session's last
// error and return the negated code as a signed 16-bit status. Two values are
// signals rather than errors: `kZrvErrAlreadyRecorded` (9999) and
// `kZrvErrRecordNotFound` (19, the normal end of a range, never logged).
//
// The message table is constant data; every function here is thread-safe.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace zarvo {

// Error codes that code refers to by name. The message table holds them all.
enum : int16_t {
  kZrvErrCannotOpenFile = 1,
  kZrvErrRead = 2,
  kZrvErrWrite = 3,
  kZrvErrIndexInsert = 4,
  kZrvErrIndexDelete = 5,
  kZrvErrIndexNotFound = 6,
  kZrvErrIndexFileOpen = 12,
  kZrvErrIndexMismatch = 13,
  kZrvErrRecordNotFound = 19,
  kZrvErrSyntax = 25,
  kZrvErrInvalidFileName = 26,
  kZrvErrNotUnique = 30,
  kZrvErrSharingViolation = 32, // see ZrvFormatErrorMessage
  kZrvErrNoPermission = 34,
  kZrvErrFileNotFound = 37,
  kZrvErrCredentials = 38,
  kZrvErrOutOfRange = 43,
  kZrvErrTypeMismatch = 44,
  kZrvErrNotNull = 47,
  kZrvErrInvalidParameter = 49,
  kZrvErrUnknownIdentifier = 50,
  kZrvErrTooManyColumns = 59,
  kZrvErrTooManyIndexes = 67,
  kZrvErrDuplicateIdentifier = 71,
  kZrvErrTableExists = 72,
  kZrvErrMoreThanOneAutoInc = 76,
  kZrvErrValueExceedsRange = 81,
  kZrvErrFieldNotFound = 83,
  kZrvErrTableNotFound = 88,
  kZrvErrIndexReadError = 91,
  kZrvErrTooManyTables = 94,
  kZrvErrIndexCorrupt = 95,
  kZrvErrNotEnoughMemory = 99,
  kZrvErrTableInUse = 103,
  kZrvErrTableLocked = 104,
  kZrvErrRecordLocked = 105,
  kZrvErrMemoDamaged = 112,
  kZrvErrBlobDamaged = 113,
  kZrvErrCanceled = 114,
  kZrvErrLevelNotSupported = 117,
  kZrvErrException = 123,
  kZrvErrOldVersion = 124,
  kZrvErrCorruptHeader = 134,
  kZrvErrPlainMessage = 135,
  kZrvErrInvalidDate = 137,
  kZrvErrInvalidTime = 140,
  kZrvErrFieldSizeZero = 143,
  kZrvErrUnknownFieldType = 144,
  kZrvErrAutoIncModified = 157,
  kZrvErrInvalidTimestamp = 158,
  kZrvErrConstraintViolated = 167,
  kZrvErrCapacityReached = 171,
  kZrvErrInvalidIdentifier = 173,
  kZrvErrInvalidIndexName = 176,
  kZrvErrDivisionByZero = 178,
  kZrvErrNotInEditMode = 181,
  kZrvErrNotPositioned = 182,
  kZrvErrTransactionRunning = 183,
  kZrvErrInvalidPassword = 186,
};

constexpr int kZrvMaxErrorCode = 186;
// A status that says "the error has already been recorded".
constexpr int16_t kZrvErrAlreadyRecorded = 9999;

// The message text of `code` (Windows-1252), or the empty string for an
// unknown code or a slot without text.
std::string_view ZrvMessageText(int code);

// The message of `code` with its "%s" replaced by `argument`. A message
// without "%s" ignores the argument; an unknown code gives "".
std::string ZrvFormatMessage(int code, std::string_view argument);

// The message of a recorded error: ZrvFormatMessage, except for error 32
// recorded with an argument. Error 32 is also the sharing violation of a
// table's files (a second writer, or an exclusive open while others have the
// table open, or any open while one has it exclusively); slot 32 of the table
// ("Memo and blob fields not allowed") takes no argument, so the argument —
// the table's file name — tells the two apart and the sharing violation reads
// "Table "<file>" is opened by another session or program that excludes this
// open (sharing violation)".
std::string ZrvFormatErrorMessage(int code, std::string_view argument);
// The same with a wide argument, formatted without passing through 8-bit
// text: a file name with characters that Windows-1252 lacks keeps them.
std::u16string ZrvFormatErrorMessageWide(int code, std::u16string_view argument);

// The engine exception. The description is wide text, usually the name of the
// object concerned or the argument of the message.
class EZrvEngine : public std::exception {
public:
  EZrvEngine(int code, std::u16string description);
  // Description given as 8-bit (Windows-1252) text.
  EZrvEngine(int code, std::string_view description = {});

  int16_t Code() const noexcept { return FCode; }
  const std::u16string& Description() const noexcept { return FDescription; }
  // The description as Windows-1252 text (characters without a form become '?').
  std::string DescriptionAnsi() const;
  // The message formatted from the table with the description as argument.
  std::string EngineMessage() const;
  // "Code = %d, Description = %s", UTF-8.
  const char* what() const noexcept override { return FWhat.c_str(); }

private:
  int16_t FCode;
  std::u16string FDescription;
  std::string FWhat;
};

// Raises EZrvEngine(code, description).
[[noreturn]] void ZrvRaise(int code, std::string_view description = {});
[[noreturn]] void ZrvRaiseW(int code, std::u16string description);

} // namespace zarvo
