// A small shop held in memory, served by the in-memory connection
// (ZrvMemoryConnection.h) to the workbench's tests and its grid timing: the
// kinds of columns and values (pictures, sounds, a million generated rows,
// a read-only table) that its windows must show, without files.
//
// Tables:
//   Customers      12 rows; text, date, float, boolean and memo columns, a
//                  few NULL values
//   Orders         40 rows; a Link column to Customers, timestamps, an
//                  enumeration, wide text
//   Pictures       5 rows; Blob columns holding bitmaps, a wave sound (shown
//                  as placeholder) and NULL, with memo captions
//   Measurements   1,000,000 rows generated on demand from the record
//                  number, never stored until changed
//   Countries      a read-only table
//
// Pure construction; thread-safe as long as the connection is not shared.
#pragma once

#include "tests/viewer/support/ZrvMemoryConnection.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zarvo {

inline constexpr std::string_view kMemoryShopLocation = "/memory/ZarvoDB Demo";
inline constexpr int32_t kMeasurementRows = 1'000'000;

// Registers the demo database at `location` and fills it.
TZrvMemoryDatabase& AddMemoryShop(TZrvMemoryConnection& connection,
                                  std::string_view location = kMemoryShopLocation);

// Adds the generated table "Measurements" with `rows` rows to `database`.
TZrvMemoryTable& AddMeasurementsTable(TZrvMemoryDatabase& database, int32_t rows);

// A 24-bit bitmap file of `width` x `height` pixels with a colour gradient
// and a darker diagonal band; `hue` (0..2) picks the main colour.
std::vector<uint8_t> DemoBitmap(int32_t width, int32_t height, int32_t hue);

} // namespace zarvo
