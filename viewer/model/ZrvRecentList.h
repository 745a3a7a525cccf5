// The main window's recent lists (databases, tables, queries) and the
// entries of its two "Reopen" submenus.
//
// A recent list holds at most five entries, newest first. Adding an entry
// puts it first: an entry already present (compared without regard to ASCII
// case, as file names are matched) moves to the front and takes the new
// spelling; otherwise it is inserted and a sixth entry drops out.
//
// Recent tables are stored either as the full path of the table file or, for
// a table inside a single-file database, as the database file, "|" and the
// table name.
//
// Not thread-safe: owned by the main window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvRecentList {
public:
  static constexpr size_t kCapacity = 5;

  // Puts `entry` first (see above). An empty entry is ignored.
  void Add(std::string_view entry);
  // Replaces the entries by `entries` in order, skipping empty ones and
  // repetitions, and keeping the first kCapacity.
  void Assign(const std::vector<std::string>& entries);
  void Clear() { FItems.clear(); }

  const std::vector<std::string>& Items() const { return FItems; }
  size_t Count() const { return FItems.size(); }
  bool Empty() const { return FItems.empty(); }

private:
  std::vector<std::string> FItems;
};

// A recent table split into its database location and table name.
struct TZrvRecentTable {
  std::string Location; // the table file's folder, or the database file
  std::string Name;     // the table file's name, or the table name
  bool InSingleFile = false;
};

// Splits an entry of the recent tables (or a query file: folder and name).
TZrvRecentTable SplitRecentTable(std::string_view entry);

// The caption of a table or query entry in the "Reopen" submenu:
// "<name>: [Location:<folder>]".
std::string RecentEntryCaption(std::string_view entry);

// One item of a "Reopen" submenu. `Target` is the recent-list entry the item
// reopens (empty for the separator).
struct TZrvMenuEntry {
  std::string Caption;
  std::string Target;
  bool Separator = false;
  bool Checked = false;
};

enum TZrvMenuTargetKind { mtkTable, mtkQuery, mtkDatabase };

struct TZrvReopenEntry : TZrvMenuEntry {
  TZrvMenuTargetKind Kind = mtkTable;
};

// The "Reopen" submenu of the data-set menu: the tables, a separator and the
// queries (the separator only when both groups have entries). Empty means
// the submenu is hidden.
std::vector<TZrvReopenEntry> DataSetReopenMenu(const TZrvRecentList& tables,
                                               const TZrvRecentList& queries);
// The "Reopen" submenu of the database menu: the locations as they are; the
// first one is checked while a database is connected.
std::vector<TZrvReopenEntry> DatabaseReopenMenu(const TZrvRecentList& databases, bool connected);

// What reopening a recent table needs, given the connected database.
enum TZrvReopenAction {
  raOpenHere,  // the table belongs to the connected database
  raAskSwitch, // ask `Question`; on yes switch to `Location`
  raRefuse,    // show `Message`
};

struct TZrvReopenPlan {
  TZrvReopenAction Action = raOpenHere;
  std::string Location; // the database the table belongs to
  std::string Name;     // the table name to set
  std::string Question;
  std::string Message;
};

// A table file in another folder needs a database switch, which the user is
// asked for; a table of another single-file database cannot be reopened
// from the list.
TZrvReopenPlan PlanReopenTable(std::string_view entry, std::string_view currentLocation);

} // namespace zarvo
