// The viewer's settings: recent lists, refresh interval and window placement,
// kept in an ini file (see qvIniFile.h) at
//   $XDG_CONFIG_HOME/Quorvel/zarvo-viewer/zarvo-viewer.ini
// ($HOME/.config when the variable is unset, empty or relative).
//
// Sections and keys:
//
//   section              key                     default  meaning
//   "Recent Databases"   "Item1" .. "Item5"      empty    database locations, newest first
//   "Recent Tables"      "Item1" .. "Item5"      empty    table files, or database file "|" table
//   "Recent Queries"     "Item1" .. "Item5"      empty    query files
//   "TableRefresh"       "Seconds"               5        refresh interval, 0 disables
//   "Position"           "WindowState"           0        0 normal, 1 minimised, 2 maximised
//                        "Left", "Top"           0, 0     window bounds
//                        "Width", "Height"       800, 700
//                        "MainPanelHeight"       150      height of the upper panel
//
// Reading: empty and repeated list items are skipped. A number that is not
// an integer or lies outside its range takes the default: Seconds 0 ..
// kMaxRefreshSeconds, WindowState 0 .. 2, the placement values within the
// 32-bit range. A file that cannot be read leaves every default.
// Writing puts back every key above (the lists as they are, unused items
// empty) and keeps sections and keys of the file that the viewer does not
// know.
//
// Not thread-safe: owned by the main window.
#pragma once

#include "viewer/model/ZrvRecentList.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo {

class TqvIniFile;

inline constexpr std::string_view kSectionRecentDatabases = "Recent Databases";
inline constexpr std::string_view kSectionRecentTables = "Recent Tables";
inline constexpr std::string_view kSectionRecentQueries = "Recent Queries";
inline constexpr std::string_view kSectionTableRefresh = "TableRefresh";
inline constexpr std::string_view kSectionPosition = "Position";
inline constexpr std::string_view kKeyItem = "Item"; // followed by 1 .. 5
inline constexpr std::string_view kKeySeconds = "Seconds";
inline constexpr std::string_view kKeyWindowState = "WindowState";
inline constexpr std::string_view kKeyLeft = "Left";
inline constexpr std::string_view kKeyTop = "Top";
inline constexpr std::string_view kKeyWidth = "Width";
inline constexpr std::string_view kKeyHeight = "Height";
inline constexpr std::string_view kKeyMainPanelHeight = "MainPanelHeight";

inline constexpr int32_t kDefaultRefreshSeconds = 5;
// One day; also keeps seconds × 1000 inside a 32-bit timer interval.
inline constexpr int32_t kMaxRefreshSeconds = 86400;
inline constexpr int32_t kMinMainPanelHeight = 150;

enum TZrvWindowState : int32_t { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

// The stored window placement, as read.
struct TZrvWindowPlacement {
  int32_t WindowState = wsNormal;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 800;
  int32_t Height = 700;
  int32_t MainPanelHeight = kMinMainPanelHeight;
};

struct TZrvRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

// Where the main window goes on a desktop of the given size.
struct TZrvWindowGeometry {
  TZrvRect Bounds;
  bool Centred = false; // the stored position was not used
  int32_t MainPanelHeight = kMinMainPanelHeight;
  TZrvWindowState WindowState = wsNormal;
};

// Applies the placement rules: negative width and height count as their
// absolute values; the upper panel is at least kMinMainPanelHeight high; the
// stored position is used only when the window's top left corner lies left
// of the desktop's width and above its height and the window reaches into
// the desktop from the left and top (a window stored wholly left of or
// above the desktop, e.g. on a monitor that is gone, would be unreachable);
// otherwise the window keeps its size and is centred, never left of or
// above the desktop's origin. A minimised window comes back normal.
TZrvWindowGeometry PlaceMainWindow(const TZrvWindowPlacement& placement, int32_t desktopWidth,
                                   int32_t desktopHeight);

// The settings file's path from the values of XDG_CONFIG_HOME and HOME (null
// when unset). When neither gives an absolute folder, `programPath` with its
// extension changed to ".ini"; "" when that is empty too.
std::string ViewerSettingsPath(const char* xdgConfigHome, const char* home,
                               std::string_view programPath);
// The same from the process environment.
std::string DefaultViewerSettingsPath(std::string_view programPath);

class TZrvViewerSettings {
public:
  TZrvRecentList RecentDatabases;
  TZrvRecentList RecentTables;
  TZrvRecentList RecentQueries;
  int32_t RefreshSeconds = kDefaultRefreshSeconds;
  TZrvWindowPlacement Position;

  // Back to the defaults.
  void Reset();
  // Takes every value from `ini` (defaults for what is missing or invalid).
  void ReadFrom(const TqvIniFile& ini);
  // Sets every key in `ini`, leaving its other keys alone.
  void WriteTo(TqvIniFile& ini) const;

  // Reads the file at `path`; false (with the defaults) when it cannot be
  // read.
  bool Load(const std::string& path);
  // Writes the settings into the file at `path`, keeping what else the file
  // holds; the old file is replaced only by a complete new one (see
  // TqvIniFile::SaveToFile). False when writing failed.
  bool Save(const std::string& path) const;
};

} // namespace zarvo
