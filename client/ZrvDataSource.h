// TZrvDataSource and TZrvDataLink: how grids and editors follow a record set.
//
// A data source names one record set (or none). Data links attach to a data
// source and hear what happens to its record set:
//   ActiveChanged    the record set opened or closed (or the source now names
//                    another record set)
//   StateChanged     browse / edit / insert changed
//   DataSetChanged   rows changed: opened, posted, deleted, refreshed,
//                    cancelled, or controls were enabled again
//   DataSetScrolled  another row became current
//   RecordChanged    a field of the row being edited got a new value (the
//                    field is passed)
// A disabled source (SetEnabled(false)) forwards nothing.
//
// Lifetimes: pointers go both ways and are cleared by destructors, so a
// record set, its sources and their links may be destroyed in any order.
// Not thread-safe.
#pragma once

#include "client/ZrvRecordSet.h"

#include <algorithm>
#include <vector>

namespace zarvo::client {

class TZrvDataLink;

class TZrvDataSource {
public:
  TZrvDataSource() = default;
  explicit TZrvDataSource(TZrvRecordSet* dataSet) { SetDataSet(dataSet); }
  ~TZrvDataSource();
  TZrvDataSource(const TZrvDataSource&) = delete;
  TZrvDataSource& operator=(const TZrvDataSource&) = delete;

  TZrvRecordSet* DataSet() const { return FDataSet; }
  // Attaches to `dataSet` (borrowed; nullptr detaches); links hear
  // ActiveChanged.
  void SetDataSet(TZrvRecordSet* dataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  // dsInactive without a record set or while disabled.
  TZrvDataSetState State() const;

private:
  friend class TZrvDataLink;
  friend class TZrvRecordSet;
  template <typename F> void ForEachLink(F&& call);

  TZrvRecordSet* FDataSet = nullptr;
  bool FEnabled = true;
  std::vector<TZrvDataLink*> FLinks;
};

// Base of every listener; override what you need.
class TZrvDataLink {
public:
  TZrvDataLink() = default;
  virtual ~TZrvDataLink();
  TZrvDataLink(const TZrvDataLink&) = delete;
  TZrvDataLink& operator=(const TZrvDataLink&) = delete;

  TZrvDataSource* DataSource() const { return FDataSource; }
  // Attaches to `source` (borrowed; nullptr detaches).
  void SetDataSource(TZrvDataSource* source);
  // The record set behind the source, or nullptr.
  TZrvRecordSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

  virtual void ActiveChanged() {}
  virtual void StateChanged() {}
  virtual void DataSetChanged() {}
  virtual void DataSetScrolled() {}
  virtual void RecordChanged(TZrvField* /*field*/) {}

private:
  friend class TZrvDataSource;
  TZrvDataSource* FDataSource = nullptr;
};

template <typename F> void TZrvDataSource::ForEachLink(F&& call) {
  if (!FEnabled) return;
  // A listener may detach itself or others while being told; walking by
  // index (and stepping back when the list shifted under us) reaches every
  // remaining listener once without copying the list.
  for (size_t i = 0; i < FLinks.size(); ++i) {
    TZrvDataLink* link = FLinks[i];
    call(*link);
    if (i >= FLinks.size() || FLinks[i] != link) {
      const auto it = std::find(FLinks.begin(), FLinks.end(), link);
      i = it == FLinks.end() ? i - 1 : size_t(it - FLinks.begin());
    }
  }
}

} // namespace zarvo::client
