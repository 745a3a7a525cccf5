// Exceptions of the dataset layer.
//
// EZrvDataSetError is every error the record-set framework raises itself:
// wrong state, unknown field, conversion failures, invalid bookmarks.
// EZarvoDBError is a failure reported by the engine: it carries the engine
// interface's result code, and its message is the text of the operation that
// failed, ": " and the engine's message for the code, for example
// "Posting record: Record violates unique constraint".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zarvo::client {

class EZrvDataSetError : public std::runtime_error {
public:
  explicit EZrvDataSetError(const std::string& message) : std::runtime_error(message) {}
};

class EZarvoDBError : public EZrvDataSetError {
public:
  // `code` is the negative result of the engine interface.
  EZarvoDBError(int32_t code, std::string_view operation, std::string_view engineMessage)
      : EZrvDataSetError(std::string(operation) + ": " + std::string(engineMessage)), FCode(code) {}

  int32_t Code() const { return FCode; }

private:
  int32_t FCode;
};

} // namespace zarvo::client
