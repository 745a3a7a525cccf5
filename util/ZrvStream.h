// TZrvStream: the engine stream, a named file read and written at explicit
// positions, with a 16-bit status, optional transparent encryption and
// whole-file and byte-range locks. The lock file and the redo log work
// through streams; table pages go through the page manager instead.
//
// Status convention: every operation that reports a status stores it in
// Status() and returns its negation (0 = success). Streams never raise for
// input/output failures.
//
//   status  set when
//   0       the last operation succeeded
//   1       opening (or reopening) the file failed
//   2       a read returned fewer bytes than asked, or the size could not be read
//   3       create, write, delete or size change failed
//   6       the whole-file lock attempt returned an error
//   9       a read or write hit a range locked by someone else (error 33), or
//           the whole-file lock could not be taken after the retries
//
// Thread-safety: a stream is used by one thread at a time.
#pragma once

#include "util/ZrvEncryption.h"

#include <cstdint>
#include <string>

namespace zarvo {

constexpr int16_t kStreamOk = 0;
constexpr int16_t kStreamOpenFailed = 1;
constexpr int16_t kStreamShortRead = 2;
constexpr int16_t kStreamWriteFailed = 3;
constexpr int16_t kStreamLockError = 6;
constexpr int16_t kStreamLocked = 9;

class TZrvStream {
public:
  virtual ~TZrvStream() = default;
  TZrvStream() = default;
  TZrvStream(const TZrvStream&) = delete;
  TZrvStream& operator=(const TZrvStream&) = delete;

  // Binds the stream to `name` and opens it with `mode` (omRead... | omDeny...).
  virtual int16_t Open(const std::string& name, uint8_t mode) = 0;
  // Creates (or truncates) `name`, then opens it with `mode`.
  virtual int16_t Create(const std::string& name, uint8_t mode) = 0;
  // Releases the handle, keeping name and mode; always returns 0.
  virtual int16_t Close() = 0;
  // Reads exactly `count` bytes at `position` into `buffer`; with `decrypt`
  // and an encryption object they are decrypted in place.
  virtual int16_t ReadAt(int64_t count, void* buffer, bool decrypt, int64_t position) = 0;
  // Writes `count` bytes of `buffer` at `position`; with `encrypt` and an
  // encryption object the bytes are encrypted on the way, `buffer` is never
  // changed.
  virtual int16_t WriteAt(int64_t count, const void* buffer, bool encrypt, int64_t position) = 0;
  virtual int16_t WritePlainAt(int64_t count, const void* buffer, int64_t position) = 0;
  // The file size, or the negated status.
  virtual int64_t GetSize() = 0;
  virtual int16_t SetSize(int64_t size) = 0;
  // Deletes the file by name.
  virtual int16_t Delete() = 0;
  // Whole-file lock, nested: 1 when held, else the negated status.
  virtual int16_t Lock() = 0;
  virtual int16_t Unlock() = 0;
  // Locks `length` bytes at `offset` without retrying; true when locked.
  virtual bool LockRange(bool exclusive, int64_t offset, int64_t length) = 0;
  virtual bool UnlockRange(bool exclusive, int64_t offset, int64_t length) = 0;

  int16_t Status() const { return FStatus; }
  // Not owned; must outlive the stream or be detached first. Null for none.
  TZrvEncryption* Encryption() const { return FEncryption; }
  void SetEncryption(TZrvEncryption* encryption) { FEncryption = encryption; }

protected:
  int16_t SetStatus(int16_t status) {
    FStatus = status;
    return int16_t(-status);
  }

  int16_t FStatus = kStreamOk;
  TZrvEncryption* FEncryption = nullptr;
};

} // namespace zarvo
