// Exceptions of the utility and storage layers.
//
// Below the page manager nothing throws except where noted: a file system
// reports failure through its results and its last-error number. The few
// operations that do raise (file size, set end of file, copying a tree, text
// to number conversion, precondition checks, the page manager) use these
// classes. Messages are UTF-8.
#pragma once

#include <stdexcept>
#include <string>

namespace zarvo {

class EqvError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Input/output failure of a file system operation that cannot report by result.
class EqvInOutError : public EqvError {
public:
  using EqvError::EqvError;
};

// A text that does not convert to the requested value.
class EqvConvertError : public EqvError {
public:
  using EqvError::EqvError;
};

// A caller broke a documented precondition.
class EqvPreconditionFailed : public EqvError {
public:
  using EqvError::EqvError;
};

// Raises EqvPreconditionFailed with `message` unless `condition` holds.
inline void CheckPrecondition(bool condition, const char* message) {
  if (!condition) throw EqvPreconditionFailed(message);
}

} // namespace zarvo
