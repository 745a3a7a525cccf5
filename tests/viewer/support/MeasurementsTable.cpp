/*
 * Builds the Measurements directory database through the engine's C interface. TSession owns one
 * session handle and turns every negative result into an exception. The steps run in a fixed
 * order: create and open the database, create the table, open it exclusively with a cursor, then
 * read the engine's column layout. Rows are then inserted one at a time. For each row, the new
 * row's image is fetched, Column- and Put-built values are written at the engine's offsets, and
 * the image is stored and appended. The index is created only after the cursor is closed, then the
 * table and database are closed.
 */
#include "tests/viewer/support/MeasurementsTable.h"

#include "client/ZrvClientDateTime.h"
#include "zarvo/zarvo.h"

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zarvo::test {

namespace {

// One session of the C interface; every failing call raises with the
// engine's message.
class TSession {
public:
  TSession() { FHandle = Must(ZrvCreateSession(""), "creating a session"); }
  // Because the session lives on the stack, the handle is closed even when a later step throws.
  ~TSession() { ZrvCloseSession(FHandle); }
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  int32_t Handle() const { return FHandle; }

  // Non-negative results such as handles and sizes are passed through unchanged. For a negative
  // result, the message comes from the session's last error if a session exists, otherwise from
  // the code's general message. The buffer starts zeroed, so an empty first character means the
  // session gave no text.
  int32_t Must(int32_t result, const char* what) const {
    if (result >= 0) return result;
    std::array<char, 512> message{};
    // While the constructor's own call is checked, FHandle is still 0, so only the general message
    // is available.
    if (FHandle > 0) ZrvGetLastError(FHandle, message.data(), int32_t(message.size()));
    if (message[0] == 0) ZrvGetErrorMessage(result, message.data(), int32_t(message.size()));
    throw std::runtime_error(std::string("Measurements table, ") + what + ": " + message.data() +
                             " (" + std::to_string(result) + ")");
  }

private:
  int32_t FHandle = 0;
};

ZrvColumnDescriptor Column(const char* name, int kind, int32_t size) {
  ZrvColumnDescriptor column{};
  // The descriptor starts zeroed and at most size - 1 bytes are copied, so the name always stays
  // terminated.
  std::strncpy(column.Name, name, sizeof column.Name - 1);
  column.Kind = uint16_t(kind);
  column.Size = size;
  column.Flags = kind == ZRV_KIND_AUTOINC ? 0 : ZRV_COLUMN_NULLABLE;
  return column;
}

void Put(std::vector<uint8_t>& image, const ZrvColumnDescriptor& column, const void* value,
         size_t size, bool present = true) {
  std::memcpy(image.data() + column.Offset, value, size);
  // In a column with a null byte, the last byte of its width is 1 when the value is present and 0
  // for NULL.
  if (column.Flags & ZRV_COLUMN_NULL_BYTE) image[column.Offset + column.Width - 1u] = present;
}

} // namespace

std::string MeasurementSensor(int32_t recordNumber) {
  std::string name = "S-0000";
  // Record 1 gives 1, so "S-0001". Record 2 gives 1 + 7919 % 250 = 170, so "S-0170". The result
  // never exceeds 250, so the four digit places written from index 5 down to 2 always suffice.
  int number = int(1 + (int64_t(recordNumber - 1) * 7919) % 250);
  for (size_t i = 5; i >= 2; --i, number /= 10)
    name[i] = char('0' + number % 10);
  return name;
}

void CreateMeasurementsDatabase(const std::string& location, int32_t rows) {
  TSession session;
  session.Must(
      ZrvCreateDatabase(session.Handle(), ZRV_DATABASE_DIRECTORY, location.c_str(), 0, 0, nullptr),
      "creating the database");
  session.Must(ZrvOpenDatabase(session.Handle(), location.c_str(), nullptr, nullptr, 0),
               "opening the database");
  const std::array<ZrvColumnDescriptor, 5> columns = {
      Column("Id", ZRV_KIND_AUTOINC, 1), Column("Sensor", ZRV_KIND_STRING, 12),
      Column("Taken", ZRV_KIND_DATETIME, 0), Column("Reading", ZRV_KIND_FLOAT, 3),
      Column("Valid", ZRV_KIND_BOOLEAN, 0)};
  ZrvTableDescription table{};
  std::memcpy(table.FileName, kMeasurementsTable.data(), kMeasurementsTable.size());
  table.Level = 4;
  ZrvTableSpecLists lists{};
  lists.Columns = columns.data();
  lists.ColumnCount = int32_t(columns.size());
  session.Must(ZrvCreateTable(session.Handle(), &table, nullptr, &lists), "creating the table");

  // One exclusive open: the rows reach the files in large flushes.
  const int32_t relation = session.Must(ZrvOpenTable(session.Handle(), u"Measurements", nullptr,
                                                     ZRV_RIGHTS_ALL | ZRV_RIGHT_EXCLUSIVE, 0, 0),
                                        "opening the table");
  const int32_t cursor = session.Must(ZrvOpenCursor(relation, ""), "opening a cursor");
  // Offsets, widths and flags come back from the engine's own layout, numbered from 1. Put relies
  // on them. Id (layout[0]) is never written, because the engine fills the AutoInc value.
  std::array<ZrvColumnDescriptor, 5> layout{};
  for (size_t c = 0; c < layout.size(); ++c)
    session.Must(ZrvGetColumnDescriptor(cursor, int32_t(c + 1), &layout[c]), "reading a column");
  const ZrvColumnDescriptor& sensor = layout[1];
  const ZrvColumnDescriptor& taken = layout[2];
  const ZrvColumnDescriptor& reading = layout[3];
  const ZrvColumnDescriptor& valid = layout[4];
  std::vector<uint8_t> image(size_t(session.Must(ZrvGetRecordSize(cursor), "record size")));
  const int32_t firstDay = client::DateToDayNumber(client::PackDate(2024, 1, 1));
  for (int32_t recordNumber = 1; recordNumber <= rows; ++recordNumber) {
    const int32_t n = recordNumber - 1;
    // ZrvInsert starts the new row, and reading its buffer picks up the engine's initial values
    // for every byte not overwritten below.
    session.Must(ZrvInsert(cursor), "inserting");
    session.Must(ZrvGetRecordBuffer(cursor, image.data(), int32_t(image.size())), "new row");

    const std::string name = MeasurementSensor(recordNumber);
    // Length-prefixed text: the first byte holds the length 6, followed by the six characters.
    std::array<uint8_t, 7> text{uint8_t(name.size())};
    std::memcpy(text.data() + 1, name.data(), name.size());
    Put(image, sensor, text.data(), text.size());

    // A day number plus milliseconds since midnight. For n = 1500, that is day 1 (2 January) and
    // 60 minutes, so 3,600,000 ms.
    const std::array<int32_t, 2> stamp = {client::DayNumberToDate(firstDay + n / 1440),
                                          (n % 1440) * 60'000};
    Put(image, taken, stamp.data(), sizeof stamp);

    // Rounded to three decimals, so n = 0 gives 20.0. The reading is marked NULL where n % 97 ==
    // 96, that is records 97, 194 and so on.
    const double value = std::round((20.0 + 5.0 * std::sin(n / 100.0)) * 1000) / 1000;
    Put(image, reading, &value, sizeof value, n % 97 != 96);

    // False in records 13, 26 and so on, where n % 13 == 12.
    const uint8_t flag = n % 13 != 12;
    Put(image, valid, &flag, 1);

    session.Must(ZrvSetRecordBuffer(cursor, image.data(), int32_t(image.size())), "row image");
    session.Must(ZrvAppend(cursor), "appending");
  }
  session.Must(ZrvCloseCursor(cursor), "closing the cursor");
  // The index is built over all rows at once, after the last append and the cursor's close.
  session.Must(ZrvCreateIndex(relation, "BySensor", "Sensor", nullptr, 0, nullptr, nullptr),
               "creating the index");
  session.Must(ZrvCloseTable(relation), "closing the table");
  session.Must(ZrvCloseDatabase(session.Handle()), "closing the database");
}

} // namespace zarvo::test
