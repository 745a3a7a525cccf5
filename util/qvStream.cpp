/*
 * Helpers built on the virtual stream primitives.
 */
#include "util/qvStream.h"

#include "util/qvExceptions.h"

namespace zarvo {

int64_t TqvStream::Remaining() {
  // The position may lie past the size after a seek, so the difference is clamped to 0.
  const int64_t rest = GetSize() - Position();
  return rest > 0 ? rest : 0;
}

void TqvStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EqvInOutError("Stream read error");
}

void TqvStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EqvInOutError("Stream write error");
}

} // namespace zarvo
