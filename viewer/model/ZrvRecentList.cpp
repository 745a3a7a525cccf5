/*
 * Keeps the bounded recent lists and derives the "Reopen" submenu entries and table reopen plans
 * from them. Add and Assign keep each list free of case-insensitive duplicates and at most
 * kCapacity long. SplitRecentTable decodes a stored table entry, and both RecentEntryCaption and
 * PlanReopenTable build on it. The menu builders copy each stored string into Target, so the item
 * can be reopened from it as stored.
 */
#include "viewer/model/ZrvRecentList.h"

#include "util/qvCodePage.h"
#include "util/qvFileName.h"
#include "viewer/model/ZrvViewerTexts.h"

#include <algorithm>

namespace zarvo {

void TZrvRecentList::Add(std::string_view entry) {
  if (entry.empty()) return;
  // The entry is matched ignoring case. The match is erased and the new text inserted, so the new
  // spelling replaces the old one.
  const auto found = std::find_if(FItems.begin(), FItems.end(),
                                  [&](const std::string& item) { return SameText(item, entry); });
  if (found != FItems.end()) FItems.erase(found);
  FItems.insert(FItems.begin(), std::string(entry));
  // After the insert the size is at most kCapacity + 1, so only the oldest entry drops. Adding a
  // new entry to a full list of five drops the fifth; re-adding an existing one keeps the size at
  // five.
  if (FItems.size() > kCapacity) FItems.resize(kCapacity);
}

void TZrvRecentList::Assign(const std::vector<std::string>& entries) {
  FItems.clear();
  for (const std::string& entry : entries) {
    // Once the list is full the remaining entries are ignored. Unlike Add, a repetition keeps the
    // first occurrence and its spelling.
    if (FItems.size() == kCapacity) break;
    if (entry.empty()) continue;
    const bool repeated = std::any_of(FItems.begin(), FItems.end(), [&](const std::string& item) {
      return SameText(item, entry);
    });
    if (!repeated) FItems.push_back(entry);
  }
}

TZrvRecentTable SplitRecentTable(std::string_view entry) {
  TZrvRecentTable table;
  // The first '|' marks a single-file database entry. For example, "/d/shop.zrvd|Items" gives
  // Location "/d/shop.zrvd", Name "Items" and InSingleFile. Without a '|', the entry splits into
  // folder and file name.
  const size_t bar = entry.find('|');
  if (bar != std::string_view::npos) {
    table.Location = entry.substr(0, bar);
    table.Name = entry.substr(bar + 1);
    table.InSingleFile = true;
  } else {
    table.Location = ExtractFileDir(entry);
    table.Name = ExtractFileName(entry);
  }
  return table;
}

std::string RecentEntryCaption(std::string_view entry) {
  const TZrvRecentTable table = SplitRecentTable(entry);
  // The name is the first argument of kRecentEntryFormat and the location the second.
  return FormatText(kRecentEntryFormat, {table.Name, table.Location});
}

std::vector<TZrvReopenEntry> DataSetReopenMenu(const TZrvRecentList& tables,
                                               const TZrvRecentList& queries) {
  std::vector<TZrvReopenEntry> menu;
  for (const std::string& table : tables.Items()) {
    TZrvReopenEntry entry;
    entry.Caption = RecentEntryCaption(table);
    entry.Target = table;
    entry.Kind = mtkTable;
    menu.push_back(std::move(entry));
  }
  // The separator is added only between two non-empty groups, so a lone group has none.
  if (!tables.Empty() && !queries.Empty()) {
    TZrvReopenEntry separator;
    separator.Separator = true;
    menu.push_back(std::move(separator));
  }
  for (const std::string& query : queries.Items()) {
    TZrvReopenEntry entry;
    entry.Caption = RecentEntryCaption(query);
    entry.Target = query;
    entry.Kind = mtkQuery;
    menu.push_back(std::move(entry));
  }
  return menu;
}

std::vector<TZrvReopenEntry> DatabaseReopenMenu(const TZrvRecentList& databases, bool connected) {
  std::vector<TZrvReopenEntry> menu;
  for (const std::string& location : databases.Items()) {
    TZrvReopenEntry entry;
    entry.Caption = location;
    entry.Target = location;
    entry.Kind = mtkDatabase;
    // Only the first item can be checked, since the menu is empty only for it.
    entry.Checked = connected && menu.empty();
    menu.push_back(std::move(entry));
  }
  return menu;
}

TZrvReopenPlan PlanReopenTable(std::string_view entry, std::string_view currentLocation) {
  const TZrvRecentTable table = SplitRecentTable(entry);
  TZrvReopenPlan plan;
  plan.Location = table.Location;
  plan.Name = table.Name;
  // Both locations lose their trailing delimiter and are compared ignoring case. This test comes
  // first, so a table of the connected single-file database still opens here.
  if (SameText(ExcludeTrailingDelimiter(table.Location),
               ExcludeTrailingDelimiter(currentLocation))) {
    plan.Action = raOpenHere;
  } else if (table.InSingleFile) {
    plan.Action = raRefuse;
    plan.Message = kCannotOpenWithoutSwitching;
  } else {
    plan.Action = raAskSwitch;
    plan.Question = FormatText(kSwitchDatabaseQuestion, {table.Location});
  }
  return plan;
}

} // namespace zarvo
