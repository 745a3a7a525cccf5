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

// Every engine error code by name (the message table, ZrvMessages.cpp,
// holds their texts). Codes 15, 17, 21, 24, 27, 39, 40, 62, 63, 96, 131, 148
// and 163 have no message and no name.
enum : int16_t {
  kZrvErrCannotOpenFile = 1,
  kZrvErrRead = 2,
  kZrvErrWrite = 3,
  kZrvErrIndexInsert = 4,
  kZrvErrIndexDelete = 5,
  kZrvErrIndexNotFound = 6,
  kZrvErrInvalidCondition = 7,
  kZrvErrImport = 8,
  kZrvErrOutputFormat = 9,
  kZrvErrClose = 10,
  kZrvErrIndexDataTooLarge = 11,
  kZrvErrIndexFileOpen = 12,
  kZrvErrIndexMismatch = 13,
  kZrvErrNotAField = 14,
  kZrvErrLinkAcrossDatabases = 16,
  kZrvErrInvalidTextFileHandle = 18,
  kZrvErrRecordNotFound = 19,
  kZrvErrModuleNotFound = 20,
  kZrvErrIndexFileExists = 22,
  kZrvErrIndexAlreadyOpen = 23,
  kZrvErrSyntax = 25,
  kZrvErrInvalidFileName = 26,
  kZrvErrInconsistentIndex = 28,
  kZrvErrProgramFileVersion = 29,
  kZrvErrNotUnique = 30,
  kZrvErrMemoFileOpen = 31,
  kZrvErrSharingViolation = 32, // see ZrvFormatErrorMessage
  kZrvErrMemoWrite = 33,
  kZrvErrNoPermission = 34,
  kZrvErrTableAlreadyOpen = 35,
  kZrvErrInvalidAccess = 36,
  kZrvErrFileNotFound = 37,
  kZrvErrCredentials = 38,
  kZrvErrIncomplete = 41,
  kZrvErrOperatorNotAllowed = 42,
  kZrvErrOutOfRange = 43,
  kZrvErrTypeMismatch = 44,
  kZrvErrBadToken = 45,
  kZrvErrBadNumber = 46,
  kZrvErrNotNull = 47,
  kZrvErrLogicalOperandMissing = 48,
  kZrvErrInvalidParameter = 49,
  kZrvErrUnknownIdentifier = 50,
  kZrvErrArrayExpected = 51,
  kZrvErrUnknown = 52,
  kZrvErrTooManyVariables = 53,
  kZrvErrEqualsMissing = 54,
  kZrvErrNumberExpected = 55,
  kZrvErrExpected = 56,
  kZrvErrColumnCountMismatch = 57,
  kZrvErrInvalidTableName = 58,
  kZrvErrTooManyColumns = 59,
  kZrvErrTooComplex = 60,
  kZrvErrTooManyIndexLevels = 61,
  kZrvErrNoRecordId = 64,
  kZrvErrLinkTableNotFound = 65,
  kZrvErrNoRestructureRight = 66,
  kZrvErrTooManyIndexes = 67,
  kZrvErrEmptySelection = 68,
  kZrvErrMissingFormula = 69,
  kZrvErrInvalidRange = 70,
  kZrvErrDuplicateIdentifier = 71,
  kZrvErrTableExists = 72,
  kZrvErrTooManyLinkIndexes = 73,
  kZrvErrTooManyDigits = 74,
  kZrvErrTextTooLong = 75,
  kZrvErrMoreThanOneAutoInc = 76,
  kZrvErrTooFewPlaceHolders = 77,
  kZrvErrTooManyPlaceHolders = 78,
  kZrvErrRightMarginTooSmall = 79,
  kZrvErrMoreThanOneStandardIndex = 80,
  kZrvErrValueExceedsRange = 81,
  kZrvErrCommandNotAllowed = 82,
  kZrvErrFieldNotFound = 83,
  kZrvErrNoStandardIndex = 84,
  kZrvErrDefinitionMissing = 85,
  kZrvErrReportBands = 86,
  kZrvErrInvalidAccessMode = 87,
  kZrvErrTableNotFound = 88,
  kZrvErrVariableExpected = 89,
  kZrvErrIndexWrite = 90,
  kZrvErrIndexReadError = 91,
  kZrvErrSubreportEnd = 92,
  kZrvErrKeywordNotAllowed = 93,
  kZrvErrTooManyTables = 94,
  kZrvErrIndexCorrupt = 95,
  kZrvErrBlockNotTerminated = 97,
  kZrvErrInvalidIndexSpec = 98,
  kZrvErrNotEnoughMemory = 99,
  kZrvErrLocalProcedures = 101,
  kZrvErrEndprocExpected = 102,
  kZrvErrTableInUse = 103,
  kZrvErrTableLocked = 104,
  kZrvErrRecordLocked = 105,
  kZrvErrLogin = 106,
  kZrvErrInvalidConnectionId = 107,
  kZrvErrTimeout = 108,
  kZrvErrNetwork = 109,
  kZrvErrLocking = 110,
  kZrvErrBlobFileOpen = 111,
  kZrvErrMemoDamaged = 112,
  kZrvErrBlobDamaged = 113,
  kZrvErrCanceled = 114,
  kZrvErrNoWriteAccess = 115,
  kZrvErrIndexInUse = 116,
  kZrvErrLevelNotSupported = 117,
  kZrvErrExternalProcedureFailed = 118,
  kZrvErrExternalProcedureNotFound = 119,
  kZrvErrOdbcInit = 120,
  kZrvErrOdbcOpen = 121,
  kZrvErrSqlQuery = 122,
  kZrvErrException = 123,
  kZrvErrOldVersion = 124,
  kZrvErrConstant = 125,
  kZrvErrObjectNeeded = 126,
  kZrvErrArrayTooLarge = 127,
  kZrvErrFulltextCondition = 128,
  kZrvErrDbaseVersion = 129,
  kZrvErrFileInUse = 130,
  kZrvErrUnknownClass = 132,
  kZrvErrInvalidObject = 133,
  kZrvErrCorruptHeader = 134,
  kZrvErrPlainMessage = 135,
  kZrvErrMemberNotFound = 136,
  kZrvErrInvalidDate = 137,
  kZrvErrLanguageDriver = 138,
  kZrvErrAggregateType = 139,
  kZrvErrInvalidTime = 140,
  kZrvErrCreatePermission = 141,
  kZrvErrReadPermission = 142,
  kZrvErrFieldSizeZero = 143,
  kZrvErrUnknownFieldType = 144,
  kZrvErrIndicationUndefined = 145,
  kZrvErrIncompatibleJoin = 146,
  kZrvErrLanguageDriverMismatch = 147,
  kZrvErrNoIndexRight = 149,
  kZrvErrTooManyValues = 150,
  kZrvErrEquateJoin = 151,
  kZrvErrDbaseStructure = 152,
  kZrvErrExternalTable = 153,
  kZrvErrRelationTableOpen = 154,
  kZrvErrDeleteFailed = 155,
  kZrvErrLargeObjectFileFull = 156,
  kZrvErrAutoIncModified = 157,
  kZrvErrInvalidTimestamp = 158,
  kZrvErrLanguageDriverUnsupported = 159,
  kZrvErrNoWritePermission = 160,
  kZrvErrNoValue = 161,
  kZrvErrWrongFieldType = 162,
  kZrvErrUnknownType = 164,
  kZrvErrOleCall = 165,
  kZrvErrUsesItself = 166,
  kZrvErrConstraintViolated = 167,
  kZrvErrBlobExpected = 168,
  kZrvErrMemoExpected = 169,
  kZrvErrTableHasLocks = 170,
  kZrvErrCapacityReached = 171,
  kZrvErrGroupBy = 172,
  kZrvErrInvalidIdentifier = 173,
  kZrvErrAmbiguous = 174,
  kZrvErrTableAccessed = 175,
  kZrvErrInvalidIndexName = 176,
  kZrvErrNotEnoughArguments = 177,
  kZrvErrDivisionByZero = 178,
  kZrvErrNoParentRow = 179,
  kZrvErrIntegrityViolated = 180,
  kZrvErrNotInEditMode = 181,
  kZrvErrNotPositioned = 182,
  kZrvErrTransactionRunning = 183,
  kZrvErrParentTableNotFound = 184,
  kZrvErrInvalidLockFile = 185,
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
