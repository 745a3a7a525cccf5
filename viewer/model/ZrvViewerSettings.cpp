/*
 * Turns the viewer's settings into ini keys and back, and places the main window on a desktop.
 * Load resets to the defaults, reads the file into a TqvIniFile and hands it to ReadFrom. Save
 * first loads the existing file so that keys the viewer does not know survive, then WriteTo
 * overwrites the known keys and the whole text replaces the file. ReadFrom falls back to the
 * default for each number outside its range, and reads each recent list as kCapacity fixed item
 * keys. PlaceMainWindow and ViewerSettingsPath depend only on their arguments;
 * DefaultViewerSettingsPath feeds the second from the environment.
 */
#include "viewer/model/ZrvViewerSettings.h"

#include "util/qvFileName.h"
#include "viewer/model/qvIniFile.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace zarvo {

namespace {

// The key is the item prefix plus a 1-based number, e.g. 3 gives "Item3".
std::string ItemKey(size_t number) {
  return std::string(kKeyItem) + std::to_string(number);
}

// Always yields kCapacity strings, with "" for every missing key; the recent list's Assign
// receives them all.
std::vector<std::string> ReadList(const TqvIniFile& ini, std::string_view section) {
  std::vector<std::string> items;
  for (size_t i = 1; i <= TZrvRecentList::kCapacity; ++i)
    items.push_back(ini.ReadString(section, ItemKey(i), ""));
  return items;
}

// Slots past list.Count() are written as "" so that items left in the file by an earlier, longer
// list are overwritten rather than kept by Save's merge.
void WriteList(TqvIniFile& ini, std::string_view section, const TZrvRecentList& list) {
  for (size_t i = 1; i <= TZrvRecentList::kCapacity; ++i) {
    const std::string& item = i <= list.Count() ? list.Items()[i - 1] : std::string();
    // An entry the file cannot hold (a line break in a name) is left empty
    // rather than written half.
    if (!ini.WriteString(section, ItemKey(i), item)) ini.WriteString(section, ItemKey(i), "");
  }
}

// The range check runs on the 64-bit value before narrowing, so for example 3000000000 for Left
// gives the fallback instead of a wrapped number; text that ReadInteger rejects already arrives as
// the fallback.
int32_t ReadBounded(const TqvIniFile& ini, std::string_view section, std::string_view key,
                    int64_t low, int64_t high, int32_t fallback) {
  const int64_t value = ini.ReadInteger(section, key, fallback);
  return value < low || value > high ? fallback : int32_t(value);
}

// INT32_MIN has no positive counterpart, so it maps to INT32_MAX instead of overflowing on
// negation.
int32_t Magnitude(int32_t value) {
  if (value == std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::max();
  return value < 0 ? -value : value;
}

// An unset (null) or relative value counts as no folder.
bool IsAbsoluteFolder(const char* folder) {
  return folder != nullptr && folder[0] == '/';
}

} // namespace

TZrvWindowGeometry PlaceMainWindow(const TZrvWindowPlacement& placement, int32_t desktopWidth,
                                   int32_t desktopHeight) {
  TZrvWindowGeometry geometry;
  geometry.Bounds.Width = Magnitude(placement.Width);
  geometry.Bounds.Height = Magnitude(placement.Height);
  geometry.MainPanelHeight = std::max(placement.MainPanelHeight, kMinMainPanelHeight);
  // Minimised and any other stored state come back as normal.
  geometry.WindowState = placement.WindowState == wsMaximized ? wsMaximized : wsNormal;
  // The sums are 64-bit because Magnitude can return INT32_MAX, and Left plus that would overflow
  // 32 bits. Example on 1920x1080: Left -900, Width 800 gives right -100, so the window is centred
  // at Left (1920-800)/2 = 560.
  const int64_t right = int64_t(placement.Left) + geometry.Bounds.Width;
  const int64_t bottom = int64_t(placement.Top) + geometry.Bounds.Height;
  if (placement.Top < desktopHeight && placement.Left < desktopWidth && right > 0 && bottom > 0) {
    geometry.Bounds.Left = placement.Left;
    geometry.Bounds.Top = placement.Top;
  } else {
    geometry.Centred = true;
    geometry.Bounds.Left =
        int32_t(std::max<int64_t>(0, (int64_t(desktopWidth) - geometry.Bounds.Width) / 2));
    geometry.Bounds.Top =
        int32_t(std::max<int64_t>(0, (int64_t(desktopHeight) - geometry.Bounds.Height) / 2));
  }
  return geometry;
}

std::string ViewerSettingsPath(const char* xdgConfigHome, const char* home,
                               std::string_view programPath) {
  std::string base;
  if (IsAbsoluteFolder(xdgConfigHome)) {
    base = ExcludeTrailingDelimiter(xdgConfigHome);
  } else if (IsAbsoluteFolder(home)) {
    base = ExcludeTrailingDelimiter(home);
    // When the folder is the root "/", no second slash is added; the same holds below.
    if (base != "/") base += '/';
    base += ".config";
  }
  if (!base.empty()) {
    if (base != "/") base += '/';
    return base + "Quorvel/zarvo-viewer/zarvo-viewer.ini";
  }
  // Falls back to the program's path: the extension ExtractFileExt reports is cut off the end and
  // ".ini" appended.
  if (programPath.empty()) return {};
  const std::string extension = ExtractFileExt(programPath);
  return std::string(programPath.substr(0, programPath.size() - extension.size())) + ".ini";
}

std::string DefaultViewerSettingsPath(std::string_view programPath) {
  return ViewerSettingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), programPath);
}

// Assigning a fresh object returns every member, the recent lists included, to its default
// initialiser.
void TZrvViewerSettings::Reset() {
  *this = TZrvViewerSettings();
}

// The placement keys accept the whole 32-bit range, so only values needing more than 32 bits fall
// back; MainPanelHeight is not raised to its minimum here, PlaceMainWindow does that. The
// fallbacks come from a default TZrvWindowPlacement, so they follow its member initialisers.
void TZrvViewerSettings::ReadFrom(const TqvIniFile& ini) {
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
  const TZrvWindowPlacement defaults;
  RecentDatabases.Assign(ReadList(ini, kSectionRecentDatabases));
  RecentTables.Assign(ReadList(ini, kSectionRecentTables));
  RecentQueries.Assign(ReadList(ini, kSectionRecentQueries));
  RefreshSeconds = ReadBounded(ini, kSectionTableRefresh, kKeySeconds, 0, kMaxRefreshSeconds,
                               kDefaultRefreshSeconds);
  // Only 0, 1 and 2 pass; for example 3 becomes wsNormal.
  Position.WindowState = ReadBounded(ini, kSectionPosition, kKeyWindowState, wsNormal, wsMaximized,
                                     defaults.WindowState);
  Position.Left = ReadBounded(ini, kSectionPosition, kKeyLeft, kLow, kHigh, defaults.Left);
  Position.Top = ReadBounded(ini, kSectionPosition, kKeyTop, kLow, kHigh, defaults.Top);
  Position.Width = ReadBounded(ini, kSectionPosition, kKeyWidth, kLow, kHigh, defaults.Width);
  Position.Height = ReadBounded(ini, kSectionPosition, kKeyHeight, kLow, kHigh, defaults.Height);
  Position.MainPanelHeight = ReadBounded(ini, kSectionPosition, kKeyMainPanelHeight, kLow, kHigh,
                                         defaults.MainPanelHeight);
}

void TZrvViewerSettings::WriteTo(TqvIniFile& ini) const {
  WriteList(ini, kSectionRecentDatabases, RecentDatabases);
  WriteList(ini, kSectionRecentTables, RecentTables);
  WriteList(ini, kSectionRecentQueries, RecentQueries);
  ini.WriteInteger(kSectionTableRefresh, kKeySeconds, RefreshSeconds);
  ini.WriteInteger(kSectionPosition, kKeyWindowState, Position.WindowState);
  ini.WriteInteger(kSectionPosition, kKeyLeft, Position.Left);
  ini.WriteInteger(kSectionPosition, kKeyTop, Position.Top);
  ini.WriteInteger(kSectionPosition, kKeyWidth, Position.Width);
  ini.WriteInteger(kSectionPosition, kKeyHeight, Position.Height);
  ini.WriteInteger(kSectionPosition, kKeyMainPanelHeight, Position.MainPanelHeight);
}

bool TZrvViewerSettings::Load(const std::string& path) {
  // Resetting first means a failed load leaves the defaults, not the previous values.
  Reset();
  TqvIniFile ini;
  if (!ini.LoadFromFile(path)) return false;
  ReadFrom(ini);
  return true;
}

bool TZrvViewerSettings::Save(const std::string& path) const {
  TqvIniFile ini;
  ini.LoadFromFile(path); // an unreadable old file only loses its unknown keys
  WriteTo(ini);
  return ini.SaveToFile(path);
}

} // namespace zarvo
