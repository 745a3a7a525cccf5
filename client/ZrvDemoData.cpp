/*
 * Builds a fixed demo shop database in a folder. CreateDemoDatabase creates and opens a directory
 * database, then fills Customers, Products, and Orders with OrderLines through TDemoTable, which
 * creates each table, opens it exclusively, adds its indexes and appends rows. Orders take
 * customer numbers 1 to 12 and product numbers 1 to 10, matching the order in which those rows
 * were added, and read product prices from the same kPrices array. Any failure removes what was
 * written and raises the error again.
 */
#include "client/ZrvDemoData.h"

#include "client/ZrvClientDateTime.h"
#include "client/ZrvDatabase.h"
#include "client/ZrvDemoImages.h"
#include "client/ZrvTable.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <system_error>

namespace zarvo::client {
namespace {

// Table level given to every demo table before it is created.
constexpr int32_t kDemoLevel = 4;
// Passed to TDemoTable::Add to leave a column as the new row has it.
const std::monostate kNone;

TZrvFieldDef Column(const char* name, TZrvDataType type, int32_t size = 0, bool required = false,
                    const char* details = "") {
  TZrvFieldDef def;
  def.Name = name;
  def.DataTypeZrv = type;
  // Float and Time columns take the number as their Precision, all other kinds as their Size,
  // which is how FieldDefFromDescriptor reads them back.
  if (type == dtFloat || type == dtTime)
    def.Precision = size;
  else
    def.Size = size;
  def.Required = required;
  def.Details = details;
  return def;
}

TZrvValue Text(const char* text) {
  return std::string(text);
}
TZrvValue Day(int year, int month, int day) {
  return TZrvDateTime{PackDate(year, month, day), 0};
}
TZrvValue Stamp(int year, int month, int day, int hour, int minute) {
  // The time part is minutes since midnight times 60000, so Stamp(2024, 3, 6, 9, 30) stores 570 *
  // 60000 = 34200000.
  return TZrvDateTime{PackDate(year, month, day), (hour * 60 + minute) * 60'000};
}

// Creates a table, opens it exclusively and adds its indexes; rows are then
// appended through the table dataset, as any client writes them.
class TDemoTable {
public:
  TDemoTable(TZrvDatabase& database, const char* name, const std::vector<TZrvFieldDef>& columns,
             std::initializer_list<std::pair<const char*, const char*>> indexes)
      : FTable(&database) {
    // Name and level are set before CreateTable. The table is opened exclusively only once it
    // exists, and the indexes are added to the open table.
    FTable.SetTableName(name);
    FTable.SetTableLevel(kDemoLevel);
    FTable.CreateTable(columns);
    FTable.SetExclusive(true);
    FTable.Open();
    for (const auto& [index, fields] : indexes)
      FTable.AddIndex(index, fields);
  }

  // One row: values in column order; std::monostate leaves a column as the
  // new row has it (NULL, or the AutoInc number). -> the first column's
  // value after posting (the AutoInc number of the demo tables).
  int64_t Add(std::initializer_list<TZrvValue> values) {
    FTable.Append();
    // Values are matched to columns by position only, so the list must follow the constructor's
    // column order. Columns after the last value stay as Append made them.
    size_t column = 0;
    for (const TZrvValue& value : values) {
      if (!std::holds_alternative<std::monostate>(value)) FTable.Field(column).SetAsVariant(value);
      ++column;
    }
    FTable.Post();
    // This is read after Post, so for the demo tables it is the AutoInc number the row received.
    return FTable.Field(0).AsInteger();
  }

private:
  TZrvTable FTable;
};

void AddCustomers(TZrvDatabase& database) {
  // Segment numbers 1 to 3 count the listed names from one, because zero is the NULL of an
  // enumeration. ByCountry orders by Country, then City.
  TDemoTable table(database, "Customers",
                   {Column("CustNo", dtAutoInc), Column("Company", dtString, 30, true),
                    Column("Contact", dtString, 25), Column("City", dtString, 20),
                    Column("Country", dtString, 20), Column("CustomerSince", dtDate),
                    Column("CreditLimit", dtFloat, 2), Column("Active", dtBoolean),
                    Column("Segment", dtEnum, 0, false, "Retail\nWholesale\nOnline"),
                    Column("Notes", dtMemo)},
                   {{"ByCompany", "Company"}, {"ByCountry", "Country;City"}});
  table.Add({kNone, Text("Alpine Outfitters"), Text("Maria Keller"), Text("Innsbruck"),
             Text("Austria"), Day(2019, 3, 14), 25000.0, true, int64_t(2),
             Text("Pays within 10 days.\nPrefers delivery on Mondays.")});
  table.Add({kNone, Text("Baltic Traders"), Text("Jonas Petrauskas"), Text("Klaipeda"),
             Text("Lithuania"), Day(2020, 7, 2), 12500.5, true, int64_t(2), kNone});
  table.Add({kNone, Text("Café Central"), kNone, Text("Wien"), Text("Austria"), Day(2021, 1, 9),
             kNone, false, int64_t(1), Text("Contact left the company.")});
  table.Add({kNone, Text("Delta Marine Supply"), Text("Ana Ribeiro"), Text("Porto"),
             Text("Portugal"), Day(2018, 11, 30), 48000.0, true, int64_t(2), kNone});
  table.Add({kNone, Text("Eastwind Imports"), Text("Chen Wei"), Text("Rotterdam"),
             Text("Netherlands"), Day(2022, 5, 17), 9000.0, true, int64_t(3), kNone});
  table.Add({kNone, Text("Fjord Fisheries"), Text("Ingrid Dahl"), Text("Bergen"), Text("Norway"),
             Day(2017, 9, 4), 31000.75, true, int64_t(2),
             Text("Seasonal orders, mostly in autumn.")});
  table.Add({kNone, Text("Golden Grain Mills"), Text("Pierre Lambert"), Text("Lyon"),
             Text("France"), kNone, 15000.0, false, kNone, kNone});
  table.Add({kNone, Text("Harbour Lights Ltd"), Text("Fiona Walsh"), Text("Cork"), Text("Ireland"),
             Day(2023, 2, 21), 7500.0, true, int64_t(1), kNone});
  table.Add({kNone, Text("Iberia Textiles"), Text("Lucía Moreno"), Text("Valencia"), Text("Spain"),
             Day(2016, 6, 12), 52000.0, true, int64_t(2), kNone});
  table.Add({kNone, Text("Jade Garden Foods"), kNone, Text("Hamburg"), Text("Germany"),
             Day(2021, 10, 3), 11000.0, true, int64_t(3), kNone});
  table.Add({kNone, Text("Kestrel Engineering"), Text("Tom Barker"), Text("Leeds"),
             Text("United Kingdom"), Day(2015, 4, 27), 60000.0, true, int64_t(2),
             Text("Framework contract until end of 2026.")});
  table.Add({kNone, Text("Lakeside Ceramics"), Text("Eva Novak"), Text("Bled"), Text("Slovenia"),
             Day(2024, 1, 15), 4000.0, true, int64_t(1), kNone});
}

constexpr int kProductCount = 10;
// AddOrders reads kPrices[n - 1] as the price of product number n, so this array must stay in the
// same order as kNames.
constexpr std::array<double, kProductCount> kPrices = {24.90, 7.50,  189.00, 12.95, 45.00,
                                                       3.20,  89.90, 16.40,  64.00, 129.50};

TZrvValue Picture(int product) {
  // Every third product has no picture; the others alternate JPEG and GIF.
  if (product % 3 == 2) return kNone;
  const TZrvRgbImage image = DrawDemoPicture(96, 72, uint32_t(product));
  // Of indices 0 to 9, indices 2, 5 and 8 get no picture, 0, 4 and 6 get a JPEG, and 1, 3, 7 and 9
  // get a GIF.
  const std::vector<uint8_t> bytes = product % 2 == 0 ? EncodeJpeg(image, 80) : EncodeGif(image);
  // An empty encoding aborts the whole build, and CreateDemoDatabase then removes what was
  // written.
  if (bytes.empty()) throw std::runtime_error("The demo pictures could not be encoded");
  return TZrvBytes(bytes);
}

void AddProducts(TZrvDatabase& database) {
  TDemoTable table(database, "Products",
                   {Column("ProductNo", dtAutoInc), Column("Name", dtString, 30, true),
                    Column("Category", dtEnum, 0, false, "Tools\nGarden\nKitchen\nOutdoor"),
                    Column("Price", dtFloat, 2), Column("InStock", dtInteger),
                    Column("Discontinued", dtBoolean), Column("Picture", dtBlob),
                    Column("Description", dtMemo)},
                   {{"ByName", "Name"}});
  static constexpr std::array<const char*, kProductCount> kNames = {
      "Claw hammer",   "Seed tray",    "Cordless drill", "Garden gloves", "Cast-iron pan",
      "Kitchen timer", "Camping tent", "Chef's knife",   "Pruning saw",   "Hiking backpack"};
  static constexpr std::array<int64_t, kProductCount> kCategories = {1, 2, 1, 2, 3, 3, 4, 3, 2, 4};
  static constexpr std::array<const char*, kProductCount> kDescriptions = {
      "16 oz, fibreglass handle.",
      "",
      "18 V, two batteries and charger included.",
      "Leather, sizes S to XL.",
      "26 cm, pre-seasoned.\nNot for the dishwasher.",
      "",
      "Two persons, 2.4 kg.",
      "20 cm blade, forged steel.",
      "",
      "40 litres, rain cover."};
  // InStock is (i * 37) % 120, for example 111 for i = 3 and 28 for i = 4. Only the kitchen timer
  // (i = 5) is discontinued, and an empty description becomes NULL.
  for (int i = 0; i < kProductCount; ++i)
    table.Add({kNone, Text(kNames[size_t(i)]), kCategories[size_t(i)], kPrices[size_t(i)],
               int64_t((i * 37) % 120), i == 5, Picture(i),
               *kDescriptions[size_t(i)] ? Text(kDescriptions[size_t(i)]) : TZrvValue(kNone)});
}

void AddOrders(TZrvDatabase& database) {
  // Both tables stay open for the whole loop, and OrderLines.OrderNo links to this table.
  TDemoTable orders(database, "Orders",
                    {Column("OrderNo", dtAutoInc), Column("Customer", dtLink, 0, true, "Customers"),
                     Column("Ordered", dtDateTime), Column("Shipped", dtDate),
                     Column("Status", dtEnum, 0, false, "open\nshipped\npaid\ncancelled"),
                     Column("Total", dtFloat, 2), Column("Remark", dtString, 40)},
                    {{"ByCustomer", "Customer"}});
  TDemoTable lines(database, "OrderLines",
                   {Column("LineId", dtAutoInc), Column("OrderNo", dtLink, 0, true, "Orders"),
                    Column("Product", dtLink, 0, true, "Products"),
                    Column("Quantity", dtInteger, 0, true), Column("UnitPrice", dtFloat, 2)},
                   {{"ByOrder", "OrderNo"}});
  static constexpr std::array<const char*, 5> kRemarks = {
      "", "Express delivery", "Gift wrap, please", "Deliver to the Zürich branch",
      "Invoice by e-mail"};
  for (int i = 0; i < 30; ++i) {
    // Dates cycle through months 1 to 12 and days 1 to 27; for example, i = 13 gives 12 February.
    const int month = 1 + i % 12;
    const int day = 1 + (i * 5) % 27;
    // Status counts the enumeration names from one: orders 0 to 3 are open, 4 to 23 paid, 24 to 28
    // shipped and 29 cancelled.
    const int status = i < 4 ? 1 : i < 24 ? 3 : i == 29 ? 4 : 2;
    double total = 0;
    std::vector<std::array<int64_t, 2>> items; // product, quantity
    for (int line = 0; line < 1 + i % 4; ++line) {
      const int64_t product = 1 + (i * 3 + line * 7) % kProductCount;
      const int64_t quantity = 1 + (i + line) % 5;
      items.push_back({product, quantity});
      total += kPrices[size_t(product - 1)] * double(quantity);
    }
    const char* remark = kRemarks[size_t(i) % kRemarks.size()];
    // Only shipped and paid orders get a Shipped day, two days later but capped at 28 so it is
    // valid in every month. The total is rounded to cents.
    const int64_t orderNo = orders.Add(
        {kNone, int64_t(1 + (i * 7) % 12), Stamp(2024, month, day, 8 + i % 9, (i * 13) % 60),
         status >= 2 && status <= 3 ? Day(2024, month, std::min(day + 2, 28)) : TZrvValue(kNone),
         int64_t(status), std::round(total * 100) / 100,
         *remark ? Text(remark) : TZrvValue(kNone)});
    // Lines are added only after the order is posted, because they link to the OrderNo it
    // returned.
    for (const auto& [product, quantity] : items)
      lines.Add({kNone, orderNo, product, quantity, kPrices[size_t(product - 1)]});
  }
}

} // namespace

TZrvDemoResult CreateDemoDatabase(const std::string& location) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder(location);
  // An existing file, or a folder with anything in it, is left untouched.
  if (fs::exists(folder, error) &&
      !(fs::is_directory(folder, error) && fs::is_empty(folder, error)))
    return TZrvDemoResult::AlreadyThere;
  // Records whether this call made the folder. That decides whether a failure removes the folder
  // itself or only empties it.
  const bool made = !fs::exists(folder, error);
  if (made && !fs::create_directories(folder, error))
    throw std::runtime_error("Creating the folder \"" + location + "\": " + error.message());
  try {
    // Declared inside the try so the database object is destroyed before the catch removes its
    // files.
    TZrvDatabase database;
    database.SetLocation(location);
    database.SetDatabaseType(dbtDirectory);
    database.CreateDatabase();
    database.Open();
    // Orders are filled last because their link columns refer to Customers and Products rows.
    AddCustomers(database);
    AddProducts(database);
    AddOrders(database);
    database.Close();
  } catch (...) {
    if (made)
      fs::remove_all(folder, error);
    else
      for (const auto& entry : fs::directory_iterator(folder, error))
        fs::remove_all(entry.path(), error);
    // The original error is raised again once the folder is cleaned.
    throw;
  }
  return TZrvDemoResult::Created;
}

} // namespace zarvo::client
