// Counting heap allocations in a benchmark program.
//
// AllocationCounter.cpp replaces the global operator new (and the matching
// deletes) with versions that count every allocation; a program links that
// object only when it reports allocations (see bench/CMakeLists.txt), so the
// other programs keep the library's operator new.
//
// Thread-safety: the count is a relaxed atomic; reading it is safe anywhere.
#pragma once

#include <cstdint>

namespace zarvo::bench {

// Allocations through operator new since the program started.
int64_t AllocationCount() noexcept;

} // namespace zarvo::bench
