// Named definitions shared by tables, the SQL layer and the dataset layer:
// candidate keys, foreign keys and check constraints, and the owning list that
// holds them.
//
// Column lists travel as comma text: items joined by ","; an item that is
// empty or contains a character up to the blank, a '"' or a "," is written in
// double quotes with inner quotes doubled. Reading splits at commas and at
// unquoted runs of blanks and control characters.
//
// Level 5 files keep column names of keys with a "$" in front in memory (so
// that they can never be mistaken for variables in expressions); the stored
// lists have no prefix. The load and store helpers add and remove it when
// asked to.
//
// Definitions are plain values; lists are not thread-safe.
#pragma once

#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

// Items ↔ comma text (Windows-1252).
std::string ToCommaText(const std::vector<std::string>& items);
std::vector<std::string> FromCommaText(std::string_view text);

// A stored column list → names in memory, with "$" in front when
// `dollarPrefix` (level 5).
std::vector<std::string> LoadColumnList(std::string_view stored, bool dollarPrefix);
// Names in memory → the stored list, each leading "$" removed when `dollarPrefix`.
std::string StoreColumnList(const std::vector<std::string>& columns, bool dollarPrefix);

// The base of every definition: a name of at most 255 8-bit characters.
class TZrvNamedDef {
public:
  static constexpr size_t kMaxNameLength = 255;

  explicit TZrvNamedDef(std::string_view name = {}) { SetName(name); }
  virtual ~TZrvNamedDef() = default;

  const std::string& Name() const noexcept { return FName; }
  // Longer names are cut to kMaxNameLength characters.
  void SetName(std::string_view name) { FName.assign(name.substr(0, kMaxNameLength)); }

  // A deep copy of the same dynamic type.
  virtual std::unique_ptr<TZrvNamedDef> CloneDef() const {
    return std::make_unique<TZrvNamedDef>(*this);
  }

  TZrvNamedDef(const TZrvNamedDef&) = default;
  TZrvNamedDef& operator=(const TZrvNamedDef&) = default;

private:
  std::string FName;
};

// A candidate key (a unique index over the key columns).
class TZrvCandidateKeyDef : public TZrvNamedDef {
public:
  static constexpr uint8_t kPrimary = 1; // Kind of the primary key

  explicit TZrvCandidateKeyDef(std::string_view name = {}, uint8_t kind = 0)
      : TZrvNamedDef(name), Kind(kind) {}
  TZrvCandidateKeyDef(const TZrvCandidateKeyDef&) = default;

  uint8_t Kind;
  std::vector<std::string> Columns;

  std::string ColumnsCommaText() const { return ToCommaText(Columns); }
  void SetColumnsCommaText(std::string_view text) { Columns = FromCommaText(text); }

  std::unique_ptr<TZrvCandidateKeyDef> Clone() const {
    return std::make_unique<TZrvCandidateKeyDef>(*this);
  }
  std::unique_ptr<TZrvNamedDef> CloneDef() const override { return Clone(); }
};

// What happens to child rows when their parent row changes or goes away.
enum TZrvForeignKeyAction : uint8_t {
  tiaReject = 0,
  tiaSetNull = 1,
  tiaSetDefault = 2,
  tiaCascade = 3,
};

// A stored action byte → action; false for a byte above 3 (damaged input).
constexpr bool ForeignKeyActionFromByte(uint8_t stored, TZrvForeignKeyAction& action) {
  if (stored > tiaCascade) return false;
  action = TZrvForeignKeyAction(stored);
  return true;
}

// A foreign key: child columns of this table refer to parent columns of the
// parent table.
class TZrvForeignKeyDef : public TZrvNamedDef {
public:
  explicit TZrvForeignKeyDef(std::string_view name = {}) : TZrvNamedDef(name) {}
  TZrvForeignKeyDef(const TZrvForeignKeyDef&) = default;

  std::vector<std::string> ChildColumns;
  std::string ParentTable;
  std::vector<std::string> ParentColumns;
  TZrvForeignKeyAction UpdateAction = tiaReject;
  TZrvForeignKeyAction DeleteAction = tiaReject;

  std::unique_ptr<TZrvForeignKeyDef> Clone() const {
    return std::make_unique<TZrvForeignKeyDef>(*this);
  }
  std::unique_ptr<TZrvNamedDef> CloneDef() const override { return Clone(); }
};

// A check constraint: its name and its condition compiled to byte code
// (opaque here; the expression language reads it).
class TZrvCheckDef : public TZrvNamedDef {
public:
  explicit TZrvCheckDef(std::string_view name = {}, std::string compiledCondition = {})
      : TZrvNamedDef(name), CompiledCondition(std::move(compiledCondition)) {}
  TZrvCheckDef(const TZrvCheckDef&) = default;

  std::string CompiledCondition;

  std::unique_ptr<TZrvCheckDef> Clone() const { return std::make_unique<TZrvCheckDef>(*this); }
  std::unique_ptr<TZrvNamedDef> CloneDef() const override { return Clone(); }
};

// An owning list of definitions of type T (TZrvNamedDef or a class derived
// from it). Names are found without regard to case (only a..z fold).
template <class T = TZrvNamedDef> class TZrvNamedDefs {
public:
  TZrvNamedDefs() = default;
  TZrvNamedDefs(TZrvNamedDefs&&) noexcept = default;
  TZrvNamedDefs& operator=(TZrvNamedDefs&&) noexcept = default;
  // Deep copy.
  TZrvNamedDefs(const TZrvNamedDefs& other) {
    FItems.reserve(other.FItems.size());
    for (const auto& item : other.FItems)
      FItems.emplace_back(static_cast<T*>(item->CloneDef().release()));
  }
  TZrvNamedDefs& operator=(const TZrvNamedDefs& other) {
    if (this != &other) *this = TZrvNamedDefs(other);
    return *this;
  }

  size_t Count() const noexcept { return FItems.size(); }
  // Requires index < Count().
  T& operator[](size_t index) { return *FItems[index]; }
  const T& operator[](size_t index) const { return *FItems[index]; }

  // Appends `def` (not null) and returns its position.
  size_t Add(std::unique_ptr<T> def) {
    CheckPrecondition(def != nullptr, "TZrvNamedDefs::Add: no definition");
    FItems.push_back(std::move(def));
    return FItems.size() - 1;
  }

  // The position of the first definition named `name`, or −1.
  int Find(std::string_view name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (SameText(FItems[i]->Name(), name)) return int(i);
    return -1;
  }

  // Removes the first definition named `name`; false when there is none.
  bool Remove(std::string_view name) {
    const int at = Find(name);
    if (at < 0) return false;
    FItems.erase(FItems.begin() + at);
    return true;
  }

  // Requires index < Count().
  void Delete(size_t index) { FItems.erase(FItems.begin() + std::ptrdiff_t(index)); }
  void Clear() noexcept { FItems.clear(); }

private:
  std::vector<std::unique_ptr<T>> FItems;
};

} // namespace zarvo
