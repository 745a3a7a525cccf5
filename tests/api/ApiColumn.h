// A column for the tests of the C interface: nullable, `flags` added, with
// an optional calculation or default expression and details text.
#pragma once

#include "zarvo/zarvo.h"

#include <cstdint>
#include <cstring>

namespace zarvo::test {

inline ZrvColumnDescriptor ApiColumn(const char* name, int kind, int size, int flags = 0,
                                     const char* expression = "", const char* details = "") {
  ZrvColumnDescriptor column{};
  std::strncpy(column.Name, name, sizeof column.Name - 1);
  std::strncpy(column.Expression, expression, sizeof column.Expression - 1);
  std::strncpy(column.Details, details, sizeof column.Details - 1);
  column.Kind = uint16_t(kind);
  column.Size = size;
  column.Flags = uint8_t(ZRV_COLUMN_NULLABLE | flags);
  return column;
}

} // namespace zarvo::test
