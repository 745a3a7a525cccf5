// The engine error numbers the expression language raises, under the names
// the language's code uses. The numbers and their message texts are defined
// once, in engine/ZrvErrors.h.
#pragma once

#include "engine/ZrvErrors.h"

#include <cstdint>

namespace zarvo {

enum : int16_t {
  kLangErrIndexTooLarge = kZrvErrIndexDataTooLarge,
  kLangErrNotAField = kZrvErrNotAField,
  kLangErrModuleNotFound = kZrvErrModuleNotFound,
  kLangErrSyntax = kZrvErrSyntax,
  kLangErrIncomplete = kZrvErrIncomplete,
  kLangErrBadToken = kZrvErrBadToken,
  kLangErrBadNumber = kZrvErrBadNumber,
  kLangErrUnknownIdentifier = kZrvErrUnknownIdentifier,
  kLangErrArrayExpected = kZrvErrArrayExpected,
  kLangErrTooManyVariables = kZrvErrTooManyVariables,
  kLangErrEqualsMissing = kZrvErrEqualsMissing,
  kLangErrExpected = kZrvErrExpected,
  kLangErrTooComplex = kZrvErrTooComplex,
  kLangErrTooManyIndexLevels = kZrvErrTooManyIndexLevels,
  kLangErrValueExceedsRange = kZrvErrValueExceedsRange,
  kLangErrTableNotFound = kZrvErrTableNotFound,
  kLangErrVariableExpected = kZrvErrVariableExpected,
  kLangErrBadIndexSpec = kZrvErrInvalidIndexSpec,
  kLangErrDeclSyntax = kZrvErrEndprocExpected, // the declaration parser's generic syntax error
  kLangErrConstant = kZrvErrConstant,
  kLangErrUnknownClass = kZrvErrUnknownClass,
  kLangErrInvalidObject = kZrvErrInvalidObject,
  kLangErrMemberNotFound = kZrvErrMemberNotFound,
  kLangErrInvalidDate = kZrvErrInvalidDate,
  kLangErrAggregateType = kZrvErrAggregateType,
  kLangErrInvalidTime = kZrvErrInvalidTime,
  kLangErrUnknownFieldType = kZrvErrUnknownFieldType,
  kLangErrNoValue = kZrvErrNoValue,
  kLangErrWrongFieldType = kZrvErrWrongFieldType,
  kLangErrUnknownType = kZrvErrUnknownType,
  kLangErrUsesItself = kZrvErrUsesItself,
  kLangErrAmbiguous = kZrvErrAmbiguous,
  kLangErrNotEnoughArguments =
      kZrvErrNotEnoughArguments, // also: more arguments than a call stack holds
};

} // namespace zarvo
