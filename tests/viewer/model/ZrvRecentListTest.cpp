/*
 * Checks the recent-file lists and the texts built from them. Each list keeps at most five
 * entries, newest first. The reopen menus turn the entries into captions and targets.
 * PlanReopenTable decides whether a remembered table opens in the current database, and the
 * caption and format helpers build the window's texts.
 */
#include "viewer/model/ZrvRecentList.h"

#include "viewer/model/ZrvViewerTexts.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

using Items = std::vector<std::string>;

TEST(RecentList, SixOpensKeepFiveNewestFirstAndReopeningMovesToFront) {
  TZrvRecentList tables;
  // Six adds go into a list of five, so the oldest, T1, falls off the end.
  for (const char* name :
       {"/d/T1.dat", "/d/T2.dat", "/d/T3.dat", "/d/T4.dat", "/d/T5.dat", "/d/T6.dat"})
    tables.Add(name);
  EXPECT_EQ(tables.Items(),
            Items({"/d/T6.dat", "/d/T5.dat", "/d/T4.dat", "/d/T3.dat", "/d/T2.dat"}));
  // Re-adding an entry moves it to the front without changing the count, and the others keep their
  // order.
  tables.Add("/d/T4.dat"); // the third entry
  EXPECT_EQ(tables.Items(),
            Items({"/d/T4.dat", "/d/T6.dat", "/d/T5.dat", "/d/T3.dat", "/d/T2.dat"}));
  tables.Add("/D/t5.DAT"); // same file, new spelling, no duplicate
  // Matching ignores case, and the entry takes the new spelling.
  EXPECT_EQ(tables.Items(),
            Items({"/D/t5.DAT", "/d/T4.dat", "/d/T6.dat", "/d/T3.dat", "/d/T2.dat"}));
  tables.Add("/d/T2.dat"); // the last one is moved, nothing dropped
  EXPECT_EQ(tables.Items(),
            Items({"/d/T2.dat", "/D/t5.DAT", "/d/T4.dat", "/d/T6.dat", "/d/T3.dat"}));
  // An empty name is ignored, so the count and the front entry stay as they were.
  tables.Add("");
  EXPECT_EQ(tables.Count(), 5u);
  EXPECT_EQ(tables.Items()[0], "/d/T2.dat");
}

TEST(RecentList, ReopenMenusFormatNameAndLocation) {
  TZrvRecentList tables, queries, databases;
  tables.Add("/data/first/Customer.dat");
  // A bar splits a single-file database from the table inside it: the caption names the part after
  // the bar, and the location is the part before it.
  tables.Add("/data/shop.zrvd|Orders");
  queries.Add("/home/u/report.sql");
  databases.Add("/data/first");
  databases.Add("/data/shop.zrvd");

  // Tables come first, newest first, then a separator, then queries; each entry carries its full
  // target and its kind.
  const std::vector<TZrvReopenEntry> menu = DataSetReopenMenu(tables, queries);
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].Caption, "Orders: [Location:/data/shop.zrvd]");
  EXPECT_EQ(menu[0].Target, "/data/shop.zrvd|Orders");
  EXPECT_EQ(menu[0].Kind, mtkTable);
  EXPECT_EQ(menu[1].Caption, "Customer.dat: [Location:/data/first]");
  EXPECT_TRUE(menu[2].Separator);
  EXPECT_EQ(menu[3].Caption, "report.sql: [Location:/home/u]");
  EXPECT_EQ(menu[3].Kind, mtkQuery);

  // No separator without both groups; an empty menu is hidden by its owner.
  EXPECT_EQ(DataSetReopenMenu(TZrvRecentList(), queries).size(), 1u);
  EXPECT_TRUE(DataSetReopenMenu(TZrvRecentList(), TZrvRecentList()).empty());

  // Database captions are the full paths; only the newest entry is checked, and only while
  // connected.
  for (const bool connected : {false, true}) {
    const std::vector<TZrvReopenEntry> dbMenu = DatabaseReopenMenu(databases, connected);
    ASSERT_EQ(dbMenu.size(), 2u);
    EXPECT_EQ(dbMenu[0].Caption, "/data/shop.zrvd");
    EXPECT_EQ(dbMenu[0].Checked, connected);
    EXPECT_FALSE(dbMenu[1].Checked);
  }
}

TEST(RecentList, ReopeningATableFromAnotherDatabase) {
  const struct {
    const char* entry;
    const char* current;
    TZrvReopenAction action;
    const char* location;
    const char* name;
  } cases[] = {
      {"/data/first/Customer.dat", "/data/first", raOpenHere, "/data/first", "Customer.dat"},
      {"/data/first/Customer.dat", "/DATA/First/", raOpenHere, "/data/first", "Customer.dat"},
      {"/data/other/Customer.dat", "/data/first", raAskSwitch, "/data/other", "Customer.dat"},
      {"/data/shop.zrvd|Orders", "/data/shop.zrvd", raOpenHere, "/data/shop.zrvd", "Orders"},
      {"/data/shop.zrvd|Orders", "/data/first", raRefuse, "/data/shop.zrvd", "Orders"},
  };
  // Locations are compared ignoring case and a trailing slash. A table in another folder asks to
  // switch, while a table inside a single-file database that is not current is refused outright.
  for (const auto& c : cases) {
    const TZrvReopenPlan plan = PlanReopenTable(c.entry, c.current);
    EXPECT_EQ(plan.Action, c.action) << c.entry << " in " << c.current;
    EXPECT_EQ(plan.Location, c.location);
    EXPECT_EQ(plan.Name, c.name);
  }
  EXPECT_EQ(PlanReopenTable("/data/other/T.dat", "/data/first").Question,
            "Table not part of current database. Switch database to\r\n/data/other ?");
  EXPECT_EQ(PlanReopenTable("/s.zrvd|T", "/data/first").Message,
            "Cannot open table without switching database");
}

TEST(ViewerTexts, WindowCaptionsPerPage) {
  // Without read-only, the window caption still ends in a space.
  EXPECT_EQ(TablePageCaptions("Customer", false).Window, "ZarvoDB Viewer 2 - Customer ");
  EXPECT_EQ(TablePageCaptions("Customer", true).Window, "ZarvoDB Viewer 2 - Customer (ReadOnly)");
  EXPECT_EQ(TablePageCaptions("Customer", true).ImportExport, "&Import/Export Records...");
  EXPECT_EQ(SqlPageCaptions().Window, "ZarvoDB Viewer 2 - Query");
  EXPECT_EQ(SqlPageCaptions().ImportExport, "&Export Records...");
  // %s and %d take the arguments in order and %% gives one percent sign. A %s with no argument
  // left gives nothing, and the unknown %x is kept as it is.
  EXPECT_EQ(FormatText("%s%%%d%s|%x", {"a", "1"}), "a%1|%x");
}

} // namespace
} // namespace zarvo
