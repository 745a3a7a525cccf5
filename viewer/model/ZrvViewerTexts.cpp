/*
 * Fills format strings with text arguments and builds the window and command captions of the
 * Tables and SQL pages.
 */
#include "viewer/model/ZrvViewerTexts.h"

namespace zarvo {

// Walks the format byte by byte, taking arguments in order. Example: "%s - %s %s" with the title,
// "T" and "" gives "ZarvoDB Viewer 2 - T " with its trailing blank.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> arguments) {
  std::string text;
  auto next = arguments.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // A '%' as the last byte is copied as it is.
    if (format[i] != '%' || i + 1 == format.size()) {
      text += format[i];
      continue;
    }
    const char directive = format[i + 1];
    if (directive == '%') {
      text += '%';
      ++i;
    } else if (directive == 's' || directive == 'd') {
      if (next != arguments.end()) text += *next++;
      ++i;
    } else {
      // An unknown directive such as "%x" keeps its '%'; the 'x' is copied on the next pass.
      text += '%';
    }
  }
  return text;
}

TZrvPageCaptions TablePageCaptions(std::string_view tableName, bool readOnly) {
  return {FormatText(kTableCaptionFormat,
                     {kApplicationTitle, tableName, readOnly ? kReadOnlyMark : std::string_view()}),
          std::string(kImportExportCaption)};
}

TZrvPageCaptions SqlPageCaptions() {
  return {FormatText(kQueryCaptionFormat, {kApplicationTitle, kQueryCaptionName}),
          std::string(kExportCaption)};
}

} // namespace zarvo
