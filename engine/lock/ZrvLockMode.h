// TZrvLockMode: the table lock a session holds or wants.
//
// The modes are ordered by strength: a session that holds a mode has every
// weaker one, so comparisons (held < wanted) say whether a lock must be
// raised or lowered. The value is the byte the lock file keeps in a
// session's slot.
#pragma once

#include <cstdint>

namespace zarvo {

enum class TZrvLockMode : uint8_t {
  None = 0,
  Read = 1,  // shared with other readers
  Write = 2, // the only lock on the table
};

} // namespace zarvo
