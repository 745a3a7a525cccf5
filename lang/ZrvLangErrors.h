// Engine error numbers raised by the expression language, by name. The
// message texts live in the engine's table (engine/ZrvErrors.h).
#pragma once

#include <cstdint>

namespace zarvo {

enum : int16_t {
  kLangErrIndexTooLarge = 11,
  kLangErrNotAField = 14,
  kLangErrModuleNotFound = 20,
  kLangErrSyntax = 25,
  kLangErrIncomplete = 41,
  kLangErrBadToken = 45,
  kLangErrBadNumber = 46,
  kLangErrUnknownIdentifier = 50,
  kLangErrArrayExpected = 51,
  kLangErrTooManyVariables = 53,
  kLangErrEqualsMissing = 54,
  kLangErrExpected = 56,
  kLangErrTooComplex = 60,
  kLangErrTooManyIndexLevels = 61,
  kLangErrValueExceedsRange = 81,
  kLangErrTableNotFound = 88,
  kLangErrVariableExpected = 89,
  kLangErrBadIndexSpec = 98,
  kLangErrDeclSyntax = 102, // the declaration parser's generic syntax error
  kLangErrConstant = 125,
  kLangErrUnknownClass = 132,
  kLangErrInvalidObject = 133,
  kLangErrMemberNotFound = 136,
  kLangErrInvalidDate = 137,
  kLangErrAggregateType = 139,
  kLangErrInvalidTime = 140,
  kLangErrUnknownFieldType = 144,
  kLangErrNoValue = 161,
  kLangErrWrongFieldType = 162,
  kLangErrUnknownType = 164,
  kLangErrUsesItself = 166,
  kLangErrAmbiguous = 174,
  kLangErrNotEnoughArguments = 177, // also: more arguments than a call stack holds
};

} // namespace zarvo
