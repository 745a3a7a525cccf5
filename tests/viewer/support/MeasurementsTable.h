// A table of many generated rows for the workbench's grid tests and its
// timing tool: "Measurements" in a new directory database, written through
// the C interface in one exclusive open (a bulk load), so that building a
// million rows takes about a second in an optimised build.
//
// Columns: Id AutoInc (1, 2, ...), Sensor String 12, Taken DateTime, Reading
// Float(3), Valid Boolean; the index BySensor over Sensor. Row n (from 1)
// holds values computed from n alone (MeasurementSensor and the rule below),
// so a test can tell which row it sees:
//   Sensor   "S-" and four digits of 1 + ((n - 1) * 7919) mod 250
//   Taken    1 January 2024 plus (n - 1) minutes
//   Reading  20 + 5 sin((n - 1) / 100), three decimals; NULL in every 97th row
//   Valid    false in every 13th row, true otherwise
//
// Not thread-safe: one call at a time per database location.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo::test {

inline constexpr std::string_view kMeasurementsTable = "Measurements";
inline constexpr int32_t kMillionRows = 1'000'000;

// Creates the directory database at `location` (a folder that does not
// exist yet) holding the table with `rows` rows. Raises std::runtime_error
// with the engine's message when any step fails.
void CreateMeasurementsDatabase(const std::string& location, int32_t rows);

// The Sensor text of row `recordNumber` (from 1).
std::string MeasurementSensor(int32_t recordNumber);

} // namespace zarvo::test
