// TqvMemoryStream: a byte stream kept in one owned memory block.
//
// The block has a capacity that only grows and is always a multiple of 4096
// bytes. SetSize asks for the requested size rounded up to the next multiple
// of 4096; a Write that runs past the capacity grows it by at least half
// (again rounded to 4096), so a stream filled by many small writes copies
// its bytes a bounded number of times instead of once per 4096 bytes.
// Bytes that come into existence without being written (SetSize growing the
// stream, a Write after a Seek beyond the size) are zero.
//
// Thread-safety: none; one thread at a time.
#pragma once

#include "util/qvStream.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zarvo {

class TqvMemoryStream : public TqvStream {
public:
  static constexpr int64_t kCapacityStep = 4096;

  TqvMemoryStream() = default;
  TqvMemoryStream(const TqvMemoryStream&) = delete;
  TqvMemoryStream& operator=(const TqvMemoryStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  // Raises EqvInOutError when the stream would grow beyond what a signed
  // 64-bit size or the memory can hold; nothing is written then.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TqvSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  // Requires size >= 0 (EqvPreconditionFailed otherwise). Raises
  // EqvInOutError when the memory cannot be had.
  void SetSize(int64_t size) override;

  // The block; valid until the next operation that grows the capacity.
  uint8_t* Memory() { return FMemory.get(); }
  const uint8_t* Memory() const { return FMemory.get(); }
  int64_t Capacity() const { return FCapacity; }
  // Size and position 0; the capacity stays.
  void Clear();

private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  // Makes the capacity at least `needed`, rounded up to the step; with
  // `geometric` also at least half as much again as the current capacity.
  void Reserve(int64_t needed, bool geometric);

  std::unique_ptr<uint8_t, FreeDeleter> FMemory;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FCapacity = 0;
};

} // namespace zarvo
