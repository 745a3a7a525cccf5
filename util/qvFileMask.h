// File-name masks: "*" matches any run of characters, "?" exactly one.
//
// Letters compare without regard to case (only a-z fold, as everywhere in the
// engine). Names are UTF-8; "?" consumes one whole UTF-8 sequence, so it
// matches one character of a name, not one byte. A mask that ends in ".*"
// also matches names without an extension ("*.*" matches every name, "data.*"
// matches "data"), which is what callers enumerating "*.*" expect.
//
// Pure functions, thread-safe. Matching runs in O(mask × name) time at worst,
// never exponential.
#pragma once

#include <string_view>

namespace zarvo {

// True when `name` matches `mask`.
bool MatchFileMask(std::string_view name, std::string_view mask);

// True when `mask` contains "*" or "?".
bool HasWildcards(std::string_view mask);

} // namespace zarvo
