// The stream reader of column definitions takes hostile bytes: it must refuse
// damage with an engine error and never read beyond what it was given. What
// it accepts must write back to the same bytes it consumed and make a list
// whose columns lie inside the record.
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvErrors.h"
#include "util/qvMemoryStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TqvMemoryStream input;
  input.Write(data, int64_t(size));
  input.SetPosition(0);
  TZrvColumnDefs defs;
  try {
    defs = TZrvColumnDefs::ReadFrom(input);
  } catch (const EZrvEngine&) {
    return 0;
  }
  const int64_t consumed = input.Position();
  TqvMemoryStream output;
  defs.WriteTo(output);
  // Flags, widths and counts are written as read; names, values and texts too.
  if (output.GetSize() != consumed || std::memcmp(output.Memory(), data, size_t(consumed)) != 0)
    std::abort();
  int offset = 0;
  for (int c = 1; c <= defs.Count(); ++c) {
    const TZrvColumnDef& def = defs[c];
    if (def.Offset() != offset || def.Width() < 0 || def.ValueWidth() < 0) std::abort();
    offset += def.Width();
    if (auto* s = dynamic_cast<const TZrvStringColumnDef*>(&def))
      if (s->DeclaredLength() > s->Capacity()) std::abort();
    (void)ColumnDefText(def);
  }
  if (offset != defs.RecordSize() || offset > TZrvColumnDefs::kMaxRecordSize) std::abort();
  return 0;
}
