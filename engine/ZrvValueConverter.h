// Conversion of a value to what a column of a given kind stores.
//
// Writing a value into a record stores it directly when its value kind is the
// column's natural value kind (below) and asks a converter otherwise. The
// basic converter here knows the conversions whose result is not open to
// interpretation; the evaluation machine of the expression language installs
// its own converter through the relation's services when it exists.
//
// Natural value kinds:
//   Char, String, WideString, GUID, Relation         text
//   SmallInt, Byte, Integer, LargeInt, AutoInc, Link,
//   Enumeration, Memo, Blob, WideMemo                 integer
//   Boolean                                           boolean
//   Float                                             float
//   Date / Time / DateTime                            date / time / timestamp
//
// Basic conversions (anything else raises kZrvErrTypeMismatch "<source kind>-><column kind>",
// e.g. "Date->Integer"):
//   integer   ← float (rounded to the nearest integer, halves away from 0;
//               43 beyond the 64-bit range or for NaN), boolean (0, 1), text
//               (a decimal integer, or a number without fraction; 46 otherwise)
//   float     ← integer, text (a decimal number; 46 otherwise)
//   boolean   ← integer 0 or 1 (43 otherwise), text "True" / "False" in any case
//   text      ← integer, float, date, time, timestamp, boolean (their text:
//               general number form, fixed display forms, "True"/"False")
//   date      ← text (the date parser; 137 otherwise), timestamp at time 0
//   time      ← text (the time parser; 140 otherwise)
//   timestamp ← text (the timestamp parser; 158 otherwise), date (time 0)
// Ranges of the column (SmallInt, Byte, …) are checked when the converted
// value is stored, not here.
//
// Converters are stateless and thread-safe.
#pragma once

#include "util/ZrvColumnKind.h"

#include <cstdint>

namespace zarvo {

class TZrvVariant;

// The natural value kind (TZrvValueKind) of a column kind; vkEmpty for the
// obsolete kinds and codes above 21.
uint16_t NaturalValueKind(TZrvColumnKind kind) noexcept;

class IZrvValueConverter {
public:
  virtual ~IZrvValueConverter() = default;
  // Converts `source` (neither NULL nor empty) into `result` of the natural
  // value kind of column `kind`. Raises EZrvEngine (see the file comment).
  virtual void Convert(const TZrvVariant& source, TZrvColumnKind kind,
                       TZrvVariant& result) const = 0;
};

// The converter described above.
const IZrvValueConverter& BasicValueConverter() noexcept;

} // namespace zarvo
