// Fixed texts of the main window and the captions it builds from them.
// Texts are UTF-8; "\r\n" inside messages is kept as the window shows it.
// Pure functions and constants; thread-safe.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zarvo {

inline constexpr std::string_view kApplicationTitle = "ZarvoDB Viewer 2";

// Window captions: title, table name and the read-only mark (empty when the
// table can be modified, which leaves a trailing blank); title and "Query".
inline constexpr std::string_view kTableCaptionFormat = "%s - %s %s";
inline constexpr std::string_view kReadOnlyMark = "(ReadOnly)";
inline constexpr std::string_view kQueryCaptionFormat = "%s - %s";
inline constexpr std::string_view kQueryCaptionName = "Query";
inline constexpr std::string_view kImportExportCaption = "&Import/Export Records...";
inline constexpr std::string_view kExportCaption = "&Export Records...";

// Tables list placeholders.
inline constexpr std::string_view kConnectPlaceholder =
    "<click here to connect to a ZarvoDB database>";
inline constexpr std::string_view kNoEntryPlaceholder = "<no entry found>";

// Recent lists.
inline constexpr std::string_view kRecentEntryFormat = "%s: [Location:%s]";
inline constexpr std::string_view kSwitchDatabaseQuestion =
    "Table not part of current database. Switch database to\r\n%s ?";
inline constexpr std::string_view kCannotOpenWithoutSwitching =
    "Cannot open table without switching database";
inline constexpr std::string_view kCannotOpenReadWrite = "Cannot open database in read/write mode";

// Replaces each "%s" or "%d" of `format`, in order, by the next of
// `arguments` (numbers are passed already formatted); "%%" is one "%".
// A directive without argument is left out; surplus arguments are ignored.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> arguments);

// The window caption and the import/export command caption of one page.
struct TZrvPageCaptions {
  std::string Window;
  std::string ImportExport;
};

// The "Tables" page showing `tableName`.
TZrvPageCaptions TablePageCaptions(std::string_view tableName, bool readOnly);
// The "SQL" page.
TZrvPageCaptions SqlPageCaptions();

} // namespace zarvo
