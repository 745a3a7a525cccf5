// The demo database: a small shop held in memory, served by the in-memory
// connection (ZrvMemoryConnection.h) when the viewer runs without the engine
// or in its demo mode.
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

#include "viewer/model/ZrvMemoryConnection.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zarvo {

inline constexpr std::string_view kDemoLocation = "/memory/ZarvoDB Demo";
inline constexpr int32_t kDemoMeasurementRows = 1'000'000;

// Registers the demo database at `location` and fills it.
TZrvMemoryDatabase& AddDemoDatabase(TZrvMemoryConnection& connection,
                                    std::string_view location = kDemoLocation);

// Adds the generated table "Measurements" with `rows` rows to `database`.
TZrvMemoryTable& AddMeasurementsTable(TZrvMemoryDatabase& database, int32_t rows);

// A 24-bit bitmap file of `width` x `height` pixels with a colour gradient
// and a darker diagonal band; `hue` (0..2) picks the main colour.
std::vector<uint8_t> DemoBitmap(int32_t width, int32_t height, int32_t hue);

} // namespace zarvo
