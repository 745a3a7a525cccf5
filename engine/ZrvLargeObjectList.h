// TZrvLargeObjectList: the contents of Memo, Blob and WideMemo columns
// written during an edit, kept aside until the row is posted.
//
// A record image holds only the address of a large object. While a row is
// being edited its new contents wait here, one entry per column, and the
// relation stores them when it inserts or updates the row (and writes their
// addresses into the record image then). Memo contents are 8-bit text, Blob
// contents are bytes kept in the same 8-bit string, WideMemo contents are
// UTF-16 text.
//
// A plain value owned by the accessor that edits; not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zarvo {

struct TZrvLargeObject {
  int Column = 0;          // 1-based column number
  std::string Text;        // Memo text (Windows-1252) or Blob bytes
  std::u16string WideText; // WideMemo text
};

// Emptying keeps the entries' storage, so that a list filled again and
// again (the previous values of each logged change) allocates only while it
// grows.
class TZrvLargeObjectList {
public:
  int Count() const noexcept { return int(FCount); }
  bool IsEmpty() const noexcept { return FCount == 0; }
  void Clear() noexcept { FCount = 0; }

  // The entry of `column`, or null.
  const TZrvLargeObject* Find(int column) const noexcept {
    for (const TZrvLargeObject& item : *this)
      if (item.Column == column) return &item;
    return nullptr;
  }

  // Sets the content of `column`, replacing an earlier entry of that column.
  void SetText(int column, std::string text) {
    TZrvLargeObject& item = Entry(column);
    item.Text = std::move(text);
    item.WideText.clear();
  }
  void SetWideText(int column, std::u16string text) {
    TZrvLargeObject& item = Entry(column);
    item.WideText = std::move(text);
    item.Text.clear();
  }
  // The entry of `column` with both contents empty, for the caller to fill
  // in place (its storage is reused).
  TZrvLargeObject& Reuse(int column) {
    TZrvLargeObject& item = Entry(column);
    item.Text.clear();
    item.WideText.clear();
    return item;
  }

  std::vector<TZrvLargeObject>::const_iterator begin() const noexcept { return FItems.begin(); }
  std::vector<TZrvLargeObject>::const_iterator end() const noexcept {
    return FItems.begin() + std::ptrdiff_t(FCount);
  }

private:
  TZrvLargeObject& Entry(int column) {
    for (size_t i = 0; i < FCount; ++i)
      if (FItems[i].Column == column) return FItems[i];
    if (FCount == FItems.size()) FItems.emplace_back();
    TZrvLargeObject& item = FItems[FCount++];
    item.Column = column;
    return item;
  }

  // Entries [0, FCount) are the list; those beyond keep storage for reuse.
  std::vector<TZrvLargeObject> FItems;
  size_t FCount = 0;
};

} // namespace zarvo
