/*
 * Fills an in-memory demo database with five tables. Customers, Orders, Pictures and Countries get
 * their rows through TRowWriter, which drives a record set so the rows pass through the viewer's
 * own write path. Measurements instead computes each row image from its record number on request,
 * writing the same values as the directory database builder. DemoBitmap produces complete BMP file
 * bytes for the Pictures blobs. PutUnsigned serves both the bitmap header and the generated rows.
 */
#include "tests/viewer/support/MemoryShop.h"

#include "client/ZrvClientDateTime.h"
#include "client/ZrvRecordSet.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace zarvo {

namespace {

using client::TZrvBytes;
using client::TZrvDateTime;
using client::TZrvRecordSet;
using client::TZrvValue;

// Writes the low `width` bytes of value, least significant first. For example, 54 in 4 bytes
// becomes 36 00 00 00 in hex. Higher bytes are dropped.
void PutUnsigned(std::span<uint8_t> image, size_t offset, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i)
    image[offset + i] = uint8_t(value >> (8 * i));
}

// Fills a table row by row through a record set, so the rows are written
// exactly as the viewer itself writes them.
class TRowWriter {
public:
  explicit TRowWriter(const std::shared_ptr<TZrvMemoryTable>& table)
      : FSource(table, false), FData(FSource) {
    FData.Open();
  }
  // Closing the record set ends the writer's work on the table.
  ~TRowWriter() { FData.Close(); }

  // One row: values in column order; std::monostate leaves a column as the
  // new row has it (NULL, or the AutoInc number).
  void Add(std::initializer_list<TZrvValue> values) {
    FData.Append();
    size_t column = 0;
    for (const TZrvValue& value : values) {
      if (!std::holds_alternative<std::monostate>(value)) FData.Field(column).SetAsVariant(value);
      ++column;
    }
    FData.Post();
  }

private:
  TZrvMemoryRowSource FSource;
  TZrvRecordSet FData;
};

TZrvValue Text(const char* text) {
  return std::string(text);
}

TZrvValue Day(int year, int month, int day) {
  return TZrvDateTime{client::PackDate(year, month, day), 0};
}

TZrvValue Stamp(int year, int month, int day, int hour, int minute) {
  // The time is milliseconds since midnight, so 8:13 gives (8 * 60 + 13) * 60,000 = 29,580,000.
  return TZrvDateTime{client::PackDate(year, month, day), (hour * 60 + minute) * 60'000};
}

void AddCustomers(TZrvMemoryDatabase& database) {
  TZrvMemoryTable& table = database.AddTable("Customers");
  table.AddColumn("CustNo", ZRV_KIND_AUTOINC);
  table.AddColumn("Company", ZRV_KIND_STRING, 30, false);
  table.AddColumn("Contact", ZRV_KIND_STRING, 25);
  table.AddColumn("City", ZRV_KIND_STRING, 20);
  table.AddColumn("Country", ZRV_KIND_STRING, 20);
  table.AddColumn("FirstOrder", ZRV_KIND_DATE);
  table.AddColumn("CreditLimit", ZRV_KIND_FLOAT, 2);
  table.AddColumn("Active", ZRV_KIND_BOOLEAN);
  table.AddColumn("Notes", ZRV_KIND_MEMO);
  // Index columns are numbered from 1, so ByCountry sorts by Country (5), then City (4).
  table.AddIndex("sys_Primary", {1});
  table.AddIndex("ByCompany", {2});
  table.AddIndex("ByCountry", {5, 4});
  // Tables.back() is the table just added by AddTable.
  TRowWriter rows(database.Tables.back());
  const std::monostate none;
  rows.Add({none, Text("Alpine Outfitters"), Text("Maria Keller"), Text("Innsbruck"),
            Text("Austria"), Day(2019, 3, 14), 25000.0, true,
            Text("Pays within 10 days.\nPrefers delivery on Mondays.")});
  rows.Add({none, Text("Baltic Traders"), Text("Jonas Petrauskas"), Text("Klaipeda"),
            Text("Lithuania"), Day(2020, 7, 2), 12500.5, true, none});
  rows.Add({none, Text("Cafe Central"), Text(""), none, Text("Austria"), Day(2021, 1, 9), none,
            false, Text("Contact left the company; City not known.")});
  rows.Add({none, Text("Delta Marine Supply"), Text("Ana Ribeiro"), Text("Porto"), Text("Portugal"),
            Day(2018, 11, 30), 48000.0, true, none});
  rows.Add({none, Text("Eastwind Imports"), Text("Chen Wei"), Text("Rotterdam"),
            Text("Netherlands"), Day(2022, 5, 17), 9000.0, true, none});
  rows.Add({none, Text("Fjord Fisheries"), Text("Ingrid Dahl"), Text("Bergen"), Text("Norway"),
            Day(2017, 9, 4), 31000.75, true, Text("Seasonal orders, mostly in autumn.")});
  rows.Add({none, Text("Golden Grain Mills"), Text("Pierre Lambert"), Text("Lyon"), Text("France"),
            none, 15000.0, false, none});
  rows.Add({none, Text("Harbour Lights Ltd"), Text("Fiona Walsh"), Text("Cork"), Text("Ireland"),
            Day(2023, 2, 21), 7500.0, true, none});
  rows.Add({none, Text("Iberia Textiles"), Text("Lucia Moreno"), Text("Valencia"), Text("Spain"),
            Day(2016, 6, 12), 52000.0, true, none});
  rows.Add({none, Text("Jade Garden Foods"), none, Text("Hamburg"), Text("Germany"),
            Day(2021, 10, 3), 11000.0, true, none});
  rows.Add({none, Text("Kestrel Engineering"), Text("Tom Barker"), Text("Leeds"),
            Text("United Kingdom"), Day(2015, 4, 27), 60000.0, true,
            Text("Framework contract until end of 2026.")});
  rows.Add({none, Text("Lakeside Ceramics"), Text("Eva Novak"), Text("Bled"), Text("Slovenia"),
            Day(2024, 1, 15), 4000.0, true, none});
}

void AddOrders(TZrvMemoryDatabase& database) {
  TZrvMemoryTable& table = database.AddTable("Orders");
  table.AddColumn("OrderNo", ZRV_KIND_AUTOINC);
  // The text argument carries the linked table for the Link column, and a newline-separated list
  // of names for the Enum column.
  table.AddColumn("Customer", ZRV_KIND_LINK, 0, true, "Customers");
  table.AddColumn("Ordered", ZRV_KIND_DATETIME);
  table.AddColumn("Amount", ZRV_KIND_FLOAT, 2);
  table.AddColumn("Status", ZRV_KIND_ENUM, 0, true, "open\nshipped\npaid\ncancelled");
  table.AddColumn("Remark", ZRV_KIND_WIDESTRING, 30);
  table.AddIndex("sys_Primary", {1});
  table.AddIndex("ByCustomer", {2});
  TRowWriter rows(database.Tables.back());
  const std::monostate none;
  static constexpr std::array<const char*, 6> kRemarks = {"",
                                                          "Express delivery",
                                                          "Gift wrap, please",
                                                          "Zürich branch",
                                                          "Invoice by e-mail",
                                                          "Call before delivery"};
  for (int i = 0; i < 40; ++i) {
    // 7 and 12 share no factor, so the first 12 orders go to 12 different customers. For example,
    // i = 1 gives customer 8.
    const int64_t customer = 1 + (i * 7) % 12;
    // Orders 0–5 get status 1 and orders 6–29 get 3. Orders 30–39 alternate between 2 (even i) and
    // 3 (odd i).
    const int status = i < 6 ? 1 : i < 30 ? 3 : 2 + i % 2;
    // For i = 3: 120 + 219 + 0.75 = 339.75, then rounded to cents.
    const double amount = std::round((120.0 + (i * 73) % 900 + (i % 4) * 0.25) * 100) / 100;
    // The first remark is empty and becomes NULL, so orders 0, 6, 12 and so on have no remark.
    const char* remark = kRemarks[size_t(i) % kRemarks.size()];
    // The day 1 + (5i) % 28 stays within 1..28, valid in every month. The hour runs from 8 to 16.
    rows.Add({none, customer, Stamp(2024, 1 + i % 12, 1 + (i * 5) % 28, 8 + i % 9, (i * 13) % 60),
              amount, int64_t(status), *remark ? Text(remark) : TZrvValue(none)});
  }
}

void AddPictures(TZrvMemoryDatabase& database) {
  TZrvMemoryTable& table = database.AddTable("Pictures");
  table.AddColumn("Id", ZRV_KIND_AUTOINC);
  table.AddColumn("Title", ZRV_KIND_STRING, 30, false);
  table.AddColumn("Picture", ZRV_KIND_BLOB);
  table.AddColumn("Caption", ZRV_KIND_MEMO);
  TRowWriter rows(database.Tables.back());
  const std::monostate none;
  const std::string wave = "RIFF\x24\x00\x00\x00WAVEfmt ";
  rows.Add({none, Text("Sunrise"), DemoBitmap(160, 100, 0),
            Text("A warm gradient, stored as a 24-bit bitmap.")});
  rows.Add({none, Text("Sea"), DemoBitmap(120, 90, 2), Text("Blue tones.")});
  rows.Add({none, Text("Meadow"), DemoBitmap(200, 120, 1), none});
  rows.Add({none, Text("Doorbell sound"), TZrvBytes(wave.begin(), wave.end()),
            Text("Not a picture: the blob window shows a placeholder.")});
  rows.Add({none, Text("No picture yet"), none, none});
}

void AddCountries(TZrvMemoryDatabase& database) {
  TZrvMemoryTable& table = database.AddTable("Countries", 3);
  table.AddColumn("Code", ZRV_KIND_STRING, 2, false);
  table.AddColumn("Name", ZRV_KIND_STRING, 30, false);
  table.AddColumn("Population", ZRV_KIND_LARGEINT);
  {
    // The braces end the writer, closing its record set, before the table is set read-only.
    TRowWriter rows(database.Tables.back());
    const std::monostate none;
    rows.Add({Text("AT"), Text("Austria"), int64_t(9'104'772)});
    rows.Add({Text("DE"), Text("Germany"), int64_t(84'482'267)});
    rows.Add({Text("FR"), Text("France"), int64_t(68'170'228)});
    rows.Add({Text("IE"), Text("Ireland"), int64_t(5'271'395)});
    rows.Add({Text("LT"), Text("Lithuania"), none});
    rows.Add({Text("NL"), Text("Netherlands"), int64_t(17'947'684)});
  }
  table.SetReadOnly(true);
}

} // namespace

std::vector<uint8_t> DemoBitmap(int32_t width, int32_t height, int32_t hue) {
  // Each pixel row is padded to a multiple of 4 bytes: width 161 needs 483 bytes, padded to 484.
  const size_t rowBytes = (size_t(width) * 3 + 3) & ~size_t(3);
  const size_t pixelBytes = rowBytes * size_t(height);
  // 54 header bytes: the 14-byte file header plus the 40-byte info header. The compression field
  // at offset 30 stays zero, which means uncompressed pixels.
  std::vector<uint8_t> bytes(54 + pixelBytes, 0);
  std::span<uint8_t> image(bytes);
  image[0] = 'B';
  image[1] = 'M';
  PutUnsigned(image, 2, 4, bytes.size());
  PutUnsigned(image, 10, 4, 54);
  PutUnsigned(image, 14, 4, 40);
  PutUnsigned(image, 18, 4, uint32_t(width));
  // A positive height means the rows are stored bottom to top.
  PutUnsigned(image, 22, 4, uint32_t(height));
  PutUnsigned(image, 26, 2, 1);
  PutUnsigned(image, 28, 2, 24);
  PutUnsigned(image, 34, 4, pixelBytes);
  for (int32_t y = 0; y < height; ++y) {
    // Rows are stored bottom to top.
    uint8_t* row = bytes.data() + 54 + rowBytes * size_t(height - 1 - y);
    for (int32_t x = 0; x < width; ++x) {
      // across and down run from 0 to 255. Taking the max with 1 avoids division by zero when the
      // image is one pixel wide or high.
      const int across = 255 * x / std::max(width - 1, 1);
      const int down = 255 * y / std::max(height - 1, 1);
      // Selects pixels near the diagonal from the top-left to the bottom-right corner, within a
      // twelfth of width times height.
      const bool band = std::abs(x * height - y * width) < width * height / 12;
      std::array<int, 3> rgb = {255 - down / 2, 128 + across / 2, 64 + down / 2};
      if (hue == 1) rgb = {80 + across / 3, 160 + down / 3, 60};
      if (hue == 2) rgb = {30 + across / 4, 90 + down / 3, 200 + across / 5};
      // The band is darkened to two thirds. Elsewhere, each channel is capped at 255.
      for (int& c : rgb)
        c = band ? c * 2 / 3 : std::min(c, 255);
      // BMP pixels are stored in blue, green, red order.
      row[3 * x] = uint8_t(rgb[2]);
      row[3 * x + 1] = uint8_t(rgb[1]);
      row[3 * x + 2] = uint8_t(rgb[0]);
    }
  }
  return bytes;
}

TZrvMemoryTable& AddMeasurementsTable(TZrvMemoryDatabase& database, int32_t rows) {
  TZrvMemoryTable& table = database.AddTable("Measurements");
  // The descriptors are copied by value, so the generator lambda captures them by copy rather than
  // referring to the table.
  const ZrvColumnDescriptor id = table.Column(table.AddColumn("Id", ZRV_KIND_AUTOINC));
  const ZrvColumnDescriptor sensor = table.Column(table.AddColumn("Sensor", ZRV_KIND_STRING, 12));
  const ZrvColumnDescriptor taken = table.Column(table.AddColumn("Taken", ZRV_KIND_DATETIME));
  const ZrvColumnDescriptor value = table.Column(table.AddColumn("Reading", ZRV_KIND_FLOAT, 3));
  const ZrvColumnDescriptor valid = table.Column(table.AddColumn("Valid", ZRV_KIND_BOOLEAN));
  table.AddIndex("sys_Primary", {id.ColumnNumber});
  table.AddIndex("BySensor", {sensor.ColumnNumber});
  const int32_t firstDay = client::DateToDayNumber(client::PackDate(2024, 1, 1));
  // Each row is computed from its record number alone; nothing is stored.
  table.SetGenerated(rows, [=](int32_t recordNumber, std::span<uint8_t> image) {
    const int32_t n = recordNumber - 1;
    // Generated rows don't pass through AutoInc numbering, so Id is written here as the record
    // number.
    PutUnsigned(image, id.Offset, 4, uint32_t(recordNumber));

    char name[7] = {'S', '-', '0', '0', '0', '0', 0};
    for (int i = 5, number = int(1 + (int64_t(n) * 7919) % 250); i >= 2; --i, number /= 10)
      name[i] = char('0' + number % 10);
    // Length byte 6, then the text, and the column's last byte set to 1 to mark the value present.
    image[sensor.Offset] = 6;
    std::memcpy(image.data() + sensor.Offset + 1, name, 6);
    image[sensor.Offset + sensor.Width - 1] = 1;

    // The date takes 4 bytes and the milliseconds the next 4, followed by the presence byte at
    // offset 8.
    PutUnsigned(image, taken.Offset, 4, uint32_t(client::DayNumberToDate(firstDay + n / 1440)));
    PutUnsigned(image, taken.Offset + 4, 4, uint32_t((n % 1440) * 60'000));
    image[taken.Offset + 8] = 1;

    // For a missing reading nothing is written, so the value and presence bytes stay as the image
    // was passed in.
    if (n % 97 != 96) { // every 97th reading is missing
      const double reading = std::round((20.0 + 5.0 * std::sin(n / 100.0)) * 1000) / 1000;
      uint64_t bits;
      // Copying the double's bytes into an integer lets PutUnsigned store all 8 bytes, lowest
      // first.
      std::memcpy(&bits, &reading, 8);
      PutUnsigned(image, value.Offset, 8, bits);
      image[value.Offset + 8] = 1;
    }

    // The first byte holds the boolean and the second byte marks it present.
    image[valid.Offset] = n % 13 != 12 ? 1 : 0;
    image[valid.Offset + 1] = 1;
  });
  return table;
}

TZrvMemoryDatabase& AddMemoryShop(TZrvMemoryConnection& connection, std::string_view location) {
  TZrvMemoryDatabase& database = connection.AddDatabase(location);
  AddCustomers(database);
  AddOrders(database);
  AddPictures(database);
  // The tables are added in a fixed sequence, with the generated Measurements table before the
  // read-only Countries.
  AddMeasurementsTable(database, kMeasurementRows);
  AddCountries(database);
  return database;
}

} // namespace zarvo
