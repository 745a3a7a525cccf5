/*
 * Checks how the viewer's settings go to and from an INI file. Saving writes every known section
 * and key while keeping sections it does not know. Loading replaces damaged values with fallbacks.
 * The settings path is picked from the configuration folder, the home folder or the program path,
 * and the stored window placement is fitted to a 1920 by 1080 desktop.
 */
#include "viewer/model/ZrvViewerSettings.h"

#include "tests/support/TestPaths.h"
#include "viewer/model/qvIniFile.h"
#include "viewer/model/qvSmallFile.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

using Items = std::vector<std::string>;

TEST(ViewerSettings, RoundTripWritesEverySectionAndKey) {
  test::TempDir temp;
  // The file sits under the same Quorvel/zarvo-viewer folders that ViewerSettingsPath builds.
  const std::string path = temp.File("Quorvel/zarvo-viewer/zarvo-viewer.ini");
  // A section the viewer does not know survives saving.
  ASSERT_TRUE(ReplaceSmallFile(path, "[Mine]\nKeep=yes\n"));

  TZrvViewerSettings settings;
  settings.RecentDatabases.Add("/data/first");
  settings.RecentDatabases.Add("/data/shop.zrvd");
  settings.RecentTables.Add("/data/first/Customer.dat");
  settings.RecentTables.Add("/data/shop.zrvd|Orders");
  settings.RecentQueries.Add("/home/u/q.sql");
  settings.RefreshSeconds = 0;
  // The fields in order are state, left, top, width, height and main panel height.
  settings.Position = {wsMaximized, -4, 12, 1024, 768, 300};
  ASSERT_TRUE(settings.Save(path));

  std::string text;
  ASSERT_TRUE(ReadSmallFile(path, 1 << 20, text));
  // Each recent list is written newest first as Item1 to Item5, with blank keys padding the rest.
  // The unknown section stays first, each known one follows after a blank line, and wsMaximized is
  // stored as 2.
  EXPECT_EQ(
      text,
      "[Mine]\nKeep=yes\n"
      "\n[Recent Databases]\nItem1=/data/shop.zrvd\nItem2=/data/first\nItem3=\nItem4=\nItem5=\n"
      "\n[Recent Tables]\nItem1=/data/shop.zrvd|Orders\nItem2=/data/first/Customer.dat\n"
      "Item3=\nItem4=\nItem5=\n"
      "\n[Recent Queries]\nItem1=/home/u/q.sql\nItem2=\nItem3=\nItem4=\nItem5=\n"
      "\n[TableRefresh]\nSeconds=0\n"
      "\n[Position]\nWindowState=2\nLeft=-4\nTop=12\nWidth=1024\nHeight=768\n"
      "MainPanelHeight=300\n");

  // Loading the written file gives back every value, including a refresh of 0 and a negative left
  // edge.
  TZrvViewerSettings loaded;
  ASSERT_TRUE(loaded.Load(path));
  EXPECT_EQ(loaded.RecentDatabases.Items(), settings.RecentDatabases.Items());
  EXPECT_EQ(loaded.RecentTables.Items(), settings.RecentTables.Items());
  EXPECT_EQ(loaded.RecentQueries.Items(), settings.RecentQueries.Items());
  EXPECT_EQ(loaded.RefreshSeconds, 0);
  EXPECT_EQ(loaded.Position.WindowState, wsMaximized);
  EXPECT_EQ(loaded.Position.Left, -4);
  EXPECT_EQ(loaded.Position.Top, 12);
  EXPECT_EQ(loaded.Position.Width, 1024);
  EXPECT_EQ(loaded.Position.Height, 768);
  EXPECT_EQ(loaded.Position.MainPanelHeight, 300);
}

// A file that cannot be read makes Load return false and resets everything to the defaults,
// clearing the recent lists as well.
TEST(ViewerSettings, MissingOrDamagedValuesTakeTheDefaults) {
  TZrvViewerSettings settings;
  settings.RefreshSeconds = 60;
  settings.RecentTables.Add("x");
  EXPECT_FALSE(settings.Load("/nonexistent/zarvo-viewer.ini"));
  EXPECT_EQ(settings.RefreshSeconds, kDefaultRefreshSeconds);
  EXPECT_TRUE(settings.RecentTables.Empty());
  EXPECT_EQ(settings.Position.Width, 800);
  EXPECT_EQ(settings.Position.Height, 700);
  EXPECT_EQ(settings.Position.MainPanelHeight, 150);

  TqvIniFile ini;
  // Each damaged value is handled on its own: out-of-range seconds become 5, an unknown window
  // state becomes normal, and text or an overflowing number reads as 0. A negative width is kept
  // as stored, and an empty height takes the default 700.
  ini.Parse("[TableRefresh]\nSeconds=-1\n"
            "[Position]\nWindowState=7\nLeft=abc\nTop=99999999999\nWidth=-640\nHeight=\n"
            "[Recent Databases]\nItem1=\nItem2=/a\nItem3=/A\nItem4=/b\nItem9=/c\n");
  settings.ReadFrom(ini);
  EXPECT_EQ(settings.RefreshSeconds, 5);
  EXPECT_EQ(settings.Position.WindowState, wsNormal);
  EXPECT_EQ(settings.Position.Left, 0);
  EXPECT_EQ(settings.Position.Top, 0);
  EXPECT_EQ(settings.Position.Width, -640); // taken as 640 when placing
  EXPECT_EQ(settings.Position.Height, 700);
  // The blank Item1 is skipped, /A is a case-blind duplicate of /a and is dropped, and Item9 lies
  // beyond the five keys that are read.
  EXPECT_EQ(settings.RecentDatabases.Items(), Items({"/a", "/b"}));

  // 86401 seconds is past the upper bound and also falls back to 5.
  ini.Parse("[TableRefresh]\nSeconds=86401\n");
  settings.ReadFrom(ini);
  EXPECT_EQ(settings.RefreshSeconds, 5);
}

// A set, absolute XDG folder wins, without doubling a trailing slash. An unset, empty or relative
// one falls back to home plus .config. With no usable home, the file sits beside the program, with
// .ini replacing its extension or appended; with nothing at all, the path is empty.
TEST(ViewerSettings, PathFollowsTheConfigurationFolder) {
  const struct {
    const char* xdg;
    const char* home;
    const char* program;
    const char* path;
  } cases[] = {
      {"/cfg", "/home/u", "/opt/zarvo-viewer", "/cfg/Quorvel/zarvo-viewer/zarvo-viewer.ini"},
      {"/cfg/", nullptr, "", "/cfg/Quorvel/zarvo-viewer/zarvo-viewer.ini"},
      {nullptr, "/home/u", "", "/home/u/.config/Quorvel/zarvo-viewer/zarvo-viewer.ini"},
      {"", "/home/u", "", "/home/u/.config/Quorvel/zarvo-viewer/zarvo-viewer.ini"},
      {"relative", "/home/u", "", "/home/u/.config/Quorvel/zarvo-viewer/zarvo-viewer.ini"},
      {nullptr, nullptr, "/opt/bin/zarvo-viewer", "/opt/bin/zarvo-viewer.ini"},
      {nullptr, "", "/opt/bin/viewer.bin", "/opt/bin/viewer.ini"},
      {nullptr, nullptr, "", ""},
  };
  // The messages name the environment values, printing (unset) for a null.
  for (const auto& c : cases)
    EXPECT_EQ(ViewerSettingsPath(c.xdg, c.home, c.program), c.path)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

TEST(ViewerSettings, WindowPlacementRules) {
  const struct {
    TZrvWindowPlacement stored;
    TZrvRect bounds;
    bool centred;
    int32_t panel;
    TZrvWindowState state;
  } cases[] = {
      // Defaults fit: used as stored.
      {{}, {0, 0, 800, 700}, false, 150, wsNormal},
      {{wsMaximized, 100, 50, -900, -600, 400}, {100, 50, 900, 600}, false, 400, wsMaximized},
      {{wsMinimized, 10, 10, 800, 600, 20}, {10, 10, 800, 600}, false, 150, wsNormal},
      // Top left corner beyond the desktop's width or height: centred.
      {{wsNormal, 1920, 0, 800, 600, 150}, {560, 240, 800, 600}, true, 150, wsNormal},
      {{wsNormal, 0, 1080, 800, 600, 150}, {560, 240, 800, 600}, true, 150, wsNormal},
      // Wholly left of or above the desktop: centred as well.
      {{wsNormal, -900, 100, 800, 600, 150}, {560, 240, 800, 600}, true, 150, wsNormal},
      {{wsNormal, 100, -700, 800, 600, 150}, {560, 240, 800, 600}, true, 150, wsNormal},
      // Partly left of the desktop stays where it was.
      {{wsNormal, -8, -8, 800, 600, 150}, {-8, -8, 800, 600}, false, 150, wsNormal},
      // Larger than the desktop: centred at the origin.
      {{wsNormal, 5000, 0, 3000, 2000, 150}, {0, 0, 3000, 2000}, true, 150, wsNormal},
      {{wsNormal, 0, 0, INT32_MIN, 10, 150}, {0, 0, INT32_MAX, 10}, false, 150, wsNormal},
  };
  // Negative sizes count by magnitude, so -900 by -600 becomes 900 by 600, and INT32_MIN, whose
  // magnitude does not fit, becomes INT32_MAX. A minimized state comes back normal, and a panel of
  // 20 falls back to 150 while 400 is kept. Centring halves the free space: (1920 - 800) / 2 = 560
  // and (1080 - 600) / 2 = 240, while a window larger than the desktop is centred at 0, 0.
  for (const auto& c : cases) {
    const TZrvWindowGeometry g = PlaceMainWindow(c.stored, 1920, 1080);
    EXPECT_EQ(g.Bounds.Left, c.bounds.Left) << c.stored.Left << "," << c.stored.Top;
    EXPECT_EQ(g.Bounds.Top, c.bounds.Top) << c.stored.Left << "," << c.stored.Top;
    EXPECT_EQ(g.Bounds.Width, c.bounds.Width);
    EXPECT_EQ(g.Bounds.Height, c.bounds.Height);
    EXPECT_EQ(g.Centred, c.centred) << c.stored.Left << "," << c.stored.Top;
    EXPECT_EQ(g.MainPanelHeight, c.panel);
    EXPECT_EQ(g.WindowState, c.state);
  }
}

} // namespace
} // namespace zarvo
