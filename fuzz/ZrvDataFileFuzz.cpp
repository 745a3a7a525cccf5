// Opening a table data file made of arbitrary bytes. A damaged header must
// give one of the header errors, never a crash, a hang, an overread or a huge
// allocation; a header that opens must describe columns that lie inside the
// record, and every record and value must then read without faults.
#include "engine/ZrvDataFile.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRecordFields.h"
#include "tests/support/MemoryFileSystem.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace zarvo;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool ExpectedOpenError(int code) {
  return code == kZrvErrRead || code == kZrvErrWrite || code == kZrvErrCredentials ||
         code == kZrvErrOldVersion || code == kZrvErrCorruptHeader;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  test::TqvMemoryFileSystem fs(4096);
  fs.SetContents("/t.dat", std::vector<uint8_t>(data, data + size));
  TZrvPageManager manager;
  TZrvClientStorage storage(manager, 1, fs);
  TZrvDataFile1 file(storage, "/t.dat");
  // The encrypted seeds are made with this password.
  file.SetPassword(u"pw;7");
  TZrvNamedDefs<TZrvCandidateKeyDef> keys;
  TZrvNamedDefs<TZrvForeignKeyDef> foreignKeys;
  try {
    file.Open(false, false, keys, foreignKeys);
  } catch (const EZrvEngine& error) {
    Check(ExpectedOpenError(error.Code()));
    Check(!file.IsOpen());
    return 0;
  }

  Check(file.GetFieldCount() >= 1 && file.GetFieldCount() <= 1000);
  Check(file.RecordSize() >= 1 && file.RecordSize() <= 32767);
  for (const TColumnDefinition& column : file.Columns())
    Check(column.Offset >= 0 && column.Width >= 0 &&
          int64_t(column.Offset) + column.Width <= file.RecordSize());
  for (const TColumnDefinition& column : file.Columns())
    Check(file.FindColumn(column.Name) == column.Number - 1);

  std::vector<uint8_t> record(size_t(file.RecordSize()));
  const int32_t records = std::min(file.GetRecordCount(), 32);
  for (int32_t n = 1; n <= records; ++n) {
    Check(file.ReadRecord(n, record) == 0);
    for (const TColumnDefinition& column : file.Columns()) {
      TZrvVariant value;
      try {
        GetFieldValue(column, file.Level(), record, value);
      } catch (const EZrvEngine& error) {
        Check(error.Code() == kZrvErrInvalidDate || error.Code() == kZrvErrInvalidTime ||
              error.Code() == kZrvErrInvalidTimestamp);
      }
    }
  }
  Check(file.ReadIndexNames() == 0);
  file.GetNextAutoInc();
  // What was read writes back and reads again.
  if (file.GetRecordCount() > 0) {
    Check(file.ReadRecord(1, record) == 0);
    std::vector<uint8_t> copy = record;
    Check(file.WriteRecord(1, copy) == 0);
    Check(copy == record);
    Check(file.ReadRecord(1, copy) == 0);
    Check(copy == record);
  }
  Check(file.WriteIndexNames() == 0);
  Check(file.Close() == 0);
  return 0;
}
