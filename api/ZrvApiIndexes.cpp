// The C interface: the indexes of a table — listing, creating, deleting and
// rebuilding them.
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiText.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/index/ZrvIndexDefinition.h"
#include "engine/index/ZrvIndexFile.h"
#include "engine/session/ZrvLocalSession.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <vector>

using namespace zarvo;

namespace {

// Looks the handle up through the registry's EnterRelation. On failure it returns null and leaves
// `*found` untouched. Otherwise it hands the registry entry back through `found` when asked, which
// ZrvUpdateIndex needs for the entry's session and number.
TZrvRelation* Enter(int32_t handle, TZrvApiCall& call,
                    TZrvApiRegistry::TRelationEntry** found = nullptr) {
  TZrvApiRegistry::TRelationEntry* entry = ZrvApi().EnterRelation(call, handle);
  if (entry == nullptr) return nullptr;
  if (found != nullptr) *found = entry;
  return ZrvApi().Relation(*entry);
}

// The occupied index slots in slot order: index number n (from 1) is the
// n-th of them.
std::vector<int> OccupiedSlots(TZrvRelation& relation) {
  // Slots can have gaps. With slots 0, 2 and 5 filled and LastUsedSlot 5, the result is {0, 2, 5},
  // so index number 2 means slot 2 and number 3 means slot 5. ZrvGetIndexCount and ZrvGetIndexInfo
  // both count through this list, which keeps their numbering the same.
  std::vector<int> slots;
  for (int slot = 0; slot <= relation.LastUsedSlot(); ++slot)
    if (relation.IndexInSlot(slot) != nullptr) slots.push_back(slot);
  return slots;
}

// Returns the first occupied slot whose index name matches by SameText, or -1 when none does.
// ZrvDeleteIndex then skips its in-use check and leaves the verdict to DeleteIndex.
int SlotNamed(TZrvRelation& relation, std::string_view name) {
  for (int slot : OccupiedSlots(relation))
    if (SameText(relation.IndexInSlot(slot)->IndexName(), name)) return slot;
  return -1;
}

// The field list of a column index ("Name;-Count"), or its expression in
// parentheses.
std::u16string IndexText(TZrvRelation& relation, IZrvIndex& index) {
  // Only an index file can be an expression index; every other index falls through to its key
  // description.
  if (const auto* file = dynamic_cast<TZrvIndexFile*>(&index); file && file->IsExpression())
    return u"(" + file->Definition().Expression + u")";
  std::u16string text;
  const TZrvIndexDescription* description = index.KeyDescription();
  // An index without a key description gives empty text.
  if (description == nullptr) return text;
  for (const TZrvIndexPart& part : description->Parts) {
    if (!text.empty()) text += u';';
    if (part.Descending) text += u'-';
    // A column number outside the table leaves its item empty, but the ";" and "-" are still
    // written, so the items still line up with the key parts.
    if (part.Column >= 1 && part.Column <= relation.ColumnCount())
      text += AnsiToWide(relation.ColumnName(part.Column));
  }
  return text;
}

// The items of a list separated by ";" or ",", blanks around them dropped.
std::vector<std::string> Items(std::string_view text) {
  std::vector<std::string> items;
  std::string item;
  // Trailing blanks are cut here. Leading blanks never enter, because a blank is kept only once
  // the item already has a character. Empty items are dropped, so " a ; ;b," gives {"a", "b"}.
  const auto flush = [&] {
    while (!item.empty() && item.back() == ' ')
      item.pop_back();
    if (!item.empty()) items.push_back(item);
    item.clear();
  };
  for (char c : text) {
    if (c == ';' || c == ',')
      flush();
    else if (c != ' ' || !item.empty())
      item += c;
  }
  flush();
  return items;
}

// A field list of the interface as the table's definition text: items
// joined by ","; the fields named in `descending` get a "-".
std::string DefinitionText(std::string_view fields, std::string_view descending) {
  // A text starting with "(" is an expression and passes through unchanged, so `descending` has no
  // effect on it.
  if (!fields.empty() && fields.front() == '(') return std::string(fields);
  const std::vector<std::string> down = Items(descending);
  std::string text;
  for (const std::string& item : Items(fields)) {
    // Items drops empty entries, so front() always has a character. An item that already starts
    // with "+" or "-" keeps its own sign and gets no extra "-".
    const bool signed_ = item.front() == '-' || item.front() == '+';
    // Only the part before a ":" is compared with the descending names. Example: fields
    // "Name;Count" with descending "Count" gives "Name,-Count".
    const std::string_view name = std::string_view(item).substr(0, item.find(':'));
    const bool listed = std::any_of(down.begin(), down.end(),
                                    [&](const std::string& d) { return SameText(d, name); });
    if (!text.empty()) text += ',';
    if (listed && !signed_) text += '-';
    text += item;
  }
  return text;
}

TZrvIndexProgress Progress(ZrvProgressCallback progress, void* userData) {
  // A null callback yields an empty progress function.
  if (progress == nullptr) return {};
  return [progress, userData](int64_t done, int64_t total) {
    // The engine counts in 64 bits but the C callback takes 32-bit values, so larger counts are
    // held at INT32_MAX. A nonzero answer from the callback becomes true.
    const auto clamp = [](int64_t v) { return int32_t(std::min<int64_t>(v, INT32_MAX)); };
    return progress(clamp(done), clamp(total), userData) != 0;
  };
}

} // namespace

extern "C" {

ZRV_API int32_t ZrvGetIndexCount(ZrvRelation relation) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvRelation* open = Enter(relation, in);
    if (open == nullptr) return ZRV_ERR_INVALID_RELATION;
    // This counts occupied slots, not LastUsedSlot + 1.
    return int32_t(OccupiedSlots(*open).size());
  });
}

ZRV_API int32_t ZrvGetIndexInfo(ZrvRelation relation, int32_t number, ZrvIndexDescription* index) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvRelation* open = Enter(relation, in);
    if (open == nullptr) return ZRV_ERR_INVALID_RELATION;
    const std::vector<int> slots = OccupiedSlots(*open);
    // The number is checked before the output pointer, so an out-of-range number gives
    // ZRV_ERR_NO_INDEX even when `index` is null.
    if (number < 1 || size_t(number) > slots.size()) return ZRV_ERR_NO_INDEX;
    if (index == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    const int slot = slots[size_t(number) - 1];
    IZrvIndex& found = *open->IndexInSlot(slot);
    ZrvIndexDescription out{};
    uint16_t options = 0;
    if (auto* file = dynamic_cast<TZrvIndexFile*>(&found)) {
      // Index files open with their first use; the unique flag of a user
      // index is in the file's header, so an unopened index is opened here
      // (a damaged one is listed without its flags).
      if (!file->IsOpen() && !file->IsDamaged()) file->OpenIndexFile();
      if (file->IsUnique()) options |= ZRV_INDEX_UNIQUE;
      if (file->IsPrimary()) options |= ZRV_INDEX_PRIMARY;
      if (file->IsExpression()) options |= ZRV_INDEX_EXPRESSION;
    }
    // The primary flag can come from the file or from the table's primary-key slot, so an index in
    // that slot that is not a file is marked too.
    if (slot == open->PrimaryKeySlot()) options |= ZRV_INDEX_PRIMARY;
    // IndexKindOfName classifies by name and table level. Kinds 3 and 4, and the record-id,
    // indication and primary-key slots, are flagged as system indexes.
    const int kind = TZrvRelation::IndexKindOfName(found.IndexName(), open->GetLevel());
    if (kind == 3 || kind == 4 || slot == open->RecordIdSlot() || slot == open->IndicationSlot() ||
        slot == open->PrimaryKeySlot())
      options |= ZRV_INDEX_SYSTEM;
    out.Options = options;
    ZrvApiPutField(out.Name, sizeof out.Name, found.IndexName());
    // The text goes through ZrvApiPutWideField with 256 as its size limit.
    ZrvApiPutWideField(&out.Text, 256, IndexText(*open, found));
    *index = out;
    return 0;
  });
}

ZRV_API int32_t ZrvCreateIndex(ZrvRelation relation, const char* name,
                               const char* fieldsOrExpression, const char* descendingFields,
                               int32_t options, ZrvProgressCallback progress, void* userData) {
  return ZrvApi().Guard(ZRV_ERR_INVALID_INDEX_DEFINITION, [&](TZrvApiCall& in) -> int32_t {
    TZrvRelation* open = Enter(relation, in);
    if (open == nullptr) return ZRV_ERR_INVALID_RELATION;
    // Index creation is a table operation; any other kind of relation is refused.
    auto* table = dynamic_cast<TZrvTable*>(open);
    if (table == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    // Case-sensitive keys are not served yet.
    if ((options & ~ZRV_INDEX_UNIQUE) != 0) return ZRV_ERR_WRONG_CONTEXT;
    std::string indexName, fields, descending;
    // All three arguments must convert through ZrvApiAnsiArgument; otherwise the call fails before
    // any engine work.
    if (!ZrvApiAnsiArgument(name, indexName) || !ZrvApiAnsiArgument(fieldsOrExpression, fields) ||
        !ZrvApiAnsiArgument(descendingFields, descending))
      return ZRV_ERR_WRONG_DATA_TYPE;
    const int16_t status =
        table->CreateIndex(indexName, DefinitionText(fields, descending),
                           (options & ZRV_INDEX_UNIQUE) != 0, Progress(progress, userData));
    // The engine status goes through ZrvApiResult, with ZRV_ERR_INVALID_INDEX_DEFINITION as the
    // second argument.
    return ZrvApiResult(status, ZRV_ERR_INVALID_INDEX_DEFINITION);
  });
}

ZRV_API int32_t ZrvDeleteIndex(ZrvRelation relation, const char* name) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_DELETE_INDEX, [&](TZrvApiCall& in) -> int32_t {
    TZrvRelation* open = Enter(relation, in);
    if (open == nullptr) return ZRV_ERR_INVALID_RELATION;
    auto* table = dynamic_cast<TZrvTable*>(open);
    if (table == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    std::string indexName;
    if (!ZrvApiAnsiArgument(name, indexName)) return ZRV_ERR_WRONG_DATA_TYPE;
    const int slot = SlotNamed(*open, indexName);
    // An index in use is refused before DeleteIndex runs, and the error is recorded on the
    // relation under the index name.
    if (slot >= 0 && open->IsIndexInUse(slot)) {
      open->RecordError(kZrvErrIndexInUse, indexName);
      return ZRV_ERR_INDEX_IN_USE;
    }
    const int16_t status = table->DeleteIndex(indexName);
    if (status == -kZrvErrInvalidIndexName) return ZRV_ERR_CANNOT_DELETE_INDEX; // a system index
    return ZrvApiResult(status, ZRV_ERR_CANNOT_DELETE_INDEX);
  });
}

ZRV_API int32_t ZrvUpdateIndex(ZrvRelation relation, const char* name) {
  return ZrvApi().Guard(ZRV_ERR_INVALID_INDEX_DEFINITION, [&](TZrvApiCall& in) -> int32_t {
    TZrvApiRegistry::TRelationEntry* found = nullptr;
    TZrvRelation* open = Enter(relation, in, &found);
    if (open == nullptr) return ZRV_ERR_INVALID_RELATION;
    auto* table = dynamic_cast<TZrvTable*>(open);
    if (table == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    std::string indexName;
    if (!ZrvApiAnsiArgument(name, indexName)) return ZRV_ERR_WRONG_DATA_TYPE;
    // A name rebuilds just that index and returns. An empty name rebuilds all of this table's
    // indexes and, if that succeeds, goes on to the linked tables.
    int16_t status = table->RebuildIndexes(indexName);
    if (status < 0 || !indexName.empty())
      return ZrvApiResult(status, ZRV_ERR_INVALID_INDEX_DEFINITION);
    // Every index: those of the tables the Link columns point at as well.
    const TZrvApiRegistry::TRelationEntry& entry = *found;
    TZrvLocalSession& session = *ZrvApi().Session(entry.Session);
    // The list starts with this table. A Link column pointing back at it, or two columns pointing
    // at the same table, therefore rebuilds nothing twice.
    std::vector<TZrvTable*> done{table};
    // The loop stops at the first negative status, and that status becomes the result.
    for (int column = 1; column <= open->ColumnCount() && status >= 0; ++column) {
      if (open->ColumnKind(column) != TZrvColumnKind::Link) continue;
      int target = 0, targetSlot = 0;
      // Columns whose link target the session cannot resolve are skipped.
      if (!session.LinkTarget(entry.Number, column, target, targetSlot)) continue;
      TZrvTable* linked = session.Table(target);
      if (linked == nullptr || std::find(done.begin(), done.end(), linked) != done.end()) continue;
      done.push_back(linked);
      status = linked->RebuildIndexes({});
    }
    return ZrvApiResult(status, ZRV_ERR_INVALID_INDEX_DEFINITION);
  });
}

} // extern "C"
