/*
 * Checks how command-line arguments become open requests and how query files are read, parsed and
 * written back. OpenRequestFromCommandLine takes the arguments and a working folder and decides by
 * extension between nothing, a database, a table and a query file, resolving relative paths
 * against that folder. ReadQueryFile and ParseQueryFile split an optional leading DBNAME line from
 * the statement, resolving the database against the query file's folder. FormatQueryFile writes
 * the same form, so its output parses back to the same location and statement.
 */
#include "viewer/model/ZrvOpenRequest.h"

#include "tests/support/TestPaths.h"
#include "viewer/model/qvSmallFile.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

using Args = std::vector<std::string>;

TEST(OpenRequest, CommandLineByExtension) {
  const struct {
    Args args;
    TZrvOpenRequestKind kind;
    const char* location;
    bool singleFile;
    const char* table;
    const char* query;
  } cases[] = {
      {{}, orkNothing, "", false, "", ""},
      {{"  ", ""}, orkNothing, "", false, "", ""},
      {{"/data/shop.zrvd"}, orkDatabase, "/data/shop.zrvd", true, "", ""},
      {{"Shop.ZRVD"}, orkDatabase, "/home/u/Shop.ZRVD", true, "", ""},
      {{"../q/report.SQL"}, orkQueryFile, "", false, "", "/home/q/report.SQL"},
      {{"/data/first/Customer.dat"}, orkTable, "/data/first", false, "Customer.dat", ""},
      // A name with blanks split by the shell is joined again.
      {{"my", "tables/Old", "Orders.dat "},
       orkTable,
       "/home/u/my tables",
       false,
       "Old Orders.dat",
       ""},
      {{"./data/./first/"}, orkDatabase, "/home/u/data/first", false, "", ""},
      {{"Customer"}, orkTable, "/home/u", false, "Customer", ""},
  };
  for (const auto& c : cases) {
    // Relative arguments are resolved against the working folder "/home/u"; each result is
    // labelled with its first argument in the messages.
    const TZrvOpenRequest r = OpenRequestFromCommandLine(c.args, "/home/u");
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.Kind, c.kind) << what;
    EXPECT_EQ(r.DatabaseLocation, c.location) << what;
    EXPECT_EQ(r.SingleFile, c.singleFile) << what;
    EXPECT_EQ(r.TableName, c.table) << what;
    EXPECT_EQ(r.QueryFile, c.query) << what;
  }
}

TEST(OpenRequest, QueryFileFromTheCommandLineNamesItsDatabase) {
  test::TempDir temp;
  const std::string file = temp.File("report.sql");
  // The file is written with CRLF line ends and a Windows-style DBNAME.
  ASSERT_TRUE(
      ReplaceSmallFile(file, "DBNAME=C:\\data\\shop.zrvd\\\r\nSELECT *\r\nFROM Orders\r\n"));

  // The relative name is resolved against the folder given as the working folder.
  const TZrvOpenRequest request = OpenRequestFromCommandLine({"report.sql"}, temp.Path());
  ASSERT_EQ(request.Kind, orkQueryFile);
  EXPECT_EQ(request.QueryFile, file);
  TZrvQueryFile query;
  ASSERT_TRUE(ReadQueryFile(request.QueryFile, query));
  // Backslashes become delimiters; the drive-like name is relative here.
  EXPECT_EQ(query.DatabaseLocation, temp.Path() + "/C:/data/shop.zrvd");
  EXPECT_TRUE(query.SingleFile);
  // CRLF becomes LF and the final line end is dropped.
  EXPECT_EQ(query.Statement, "SELECT *\nFROM Orders");

  // A missing file gives false.
  EXPECT_FALSE(ReadQueryFile(temp.File("missing.sql"), query));
}

TEST(OpenRequest, QueryFileTextForms) {
  const struct {
    const char* text;
    const char* location;
    const char* statement;
  } cases[] = {
      {"DBNAME=/data/first/\nSELECT 1\n", "/data/first", "SELECT 1"},
      {"DBNAME=  /data/shop.zrvd  \nSELECT 1", "/data/shop.zrvd", "SELECT 1"},
      {"DBNAME=\nSELECT 1", "/q", "SELECT 1"},
      {"DBNAME=db\nSELECT 1", "/q/db", "SELECT 1"},
      {"SELECT 1\nDBNAME=/x", "/q", "SELECT 1\nDBNAME=/x"},
      {"dbname=/x\nSELECT 1", "/q", "dbname=/x\nSELECT 1"},
      {"", "/q", ""},
  };
  for (const auto& c : cases) {
    const TZrvQueryFile query = ParseQueryFile(c.text, "/q/report.sql");
    EXPECT_EQ(query.DatabaseLocation, c.location) << c.text;
    EXPECT_EQ(query.Statement, c.statement) << c.text;
  }
  // The saved form is the DBNAME line, then the statement, then a final line end.
  const std::string saved = FormatQueryFile("/data/first", "SELECT *\nFROM T");
  EXPECT_EQ(saved, "DBNAME=/data/first\nSELECT *\nFROM T\n");
  // An absolute location reads back unchanged, wherever the file is reread from.
  const TZrvQueryFile reread = ParseQueryFile(saved, "/elsewhere/x.sql");
  EXPECT_EQ(reread.DatabaseLocation, "/data/first");
  EXPECT_EQ(reread.Statement, "SELECT *\nFROM T");
}

} // namespace
} // namespace zarvo
