// TqvStream: an abstract byte stream with a position.
//
// The memory stream and the string serialisation routines are written
// against this interface; any byte container with a position and a size can
// implement it. Positions and sizes are signed 64-bit; a position may lie
// beyond the size (a read there returns 0 bytes, a write there extends).
//
// Thread-safety: none; a stream is used by one thread at a time.
#pragma once

#include <cstdint>

namespace zarvo {

// Origin of a Seek.
enum TqvSeekOrigin : int {
  soBeginning = 0, // offset from the start
  soCurrent = 1,   // offset from the current position
  soEnd = 2,       // offset from the size
};

class TqvStream {
public:
  virtual ~TqvStream() = default;

  // Copies up to `count` bytes from the position into `buffer` and advances
  // the position by the bytes copied. Returns the bytes copied (0 when the
  // position is at or beyond the size, or `count` is not positive).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Copies `count` bytes from `buffer` to the position and advances; the size
  // grows to the new position when that lies beyond it. Returns the bytes
  // written (`count`, or 0 when `count` is not positive).
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and returns the new one. The result is not clamped to
  // the size. A move to a negative position (or one that overflows) raises
  // EqvInOutError and leaves the position unchanged.
  virtual int64_t Seek(int64_t offset, TqvSeekOrigin origin) = 0;
  virtual int64_t GetSize() = 0;
  // Sets the size; a position beyond the new size is pulled back to it.
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  // Bytes between the position and the size (0 when the position lies beyond).
  int64_t Remaining();

  // Reads exactly `count` bytes; raises EqvInOutError ("Stream read error")
  // when fewer are available. The position then stands after the bytes that
  // were read.
  void ReadBuffer(void* buffer, int64_t count);
  // Writes exactly `count` bytes; raises EqvInOutError ("Stream write error")
  // when the stream takes fewer.
  void WriteBuffer(const void* buffer, int64_t count);
};

} // namespace zarvo
