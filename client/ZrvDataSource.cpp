/*
 * Keeps the two-way pointers between record sets, data sources and links consistent: each setter
 * leaves its old owner's list before joining the new one, and each destructor clears the pointers
 * others hold to it. Switching the record set or toggling Enabled tells the links through
 * ActiveChanged.
 */
#include "client/ZrvDataSource.h"

#include <algorithm>

namespace zarvo::client {

TZrvDataSource::~TZrvDataSource() {
  if (FDataSet) std::erase(FDataSet->FDataSources, this);
  for (TZrvDataLink* link : FLinks)
    link->FDataSource = nullptr;
}

void TZrvDataSource::SetDataSet(TZrvRecordSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (FDataSet) std::erase(FDataSet->FDataSources, this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->FDataSources.push_back(this);
  ForEachLink([](TZrvDataLink& link) { link.ActiveChanged(); });
}

void TZrvDataSource::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  // Links hear the change in both directions: State() now answers for it.
  const std::vector<TZrvDataLink*> links = FLinks;
  // ForEachLink stays silent while disabled, so this loop calls links directly, over a copy,
  // skipping any link a listener detached meanwhile.
  for (TZrvDataLink* link : links)
    if (std::find(FLinks.begin(), FLinks.end(), link) != FLinks.end()) link->ActiveChanged();
}

TZrvDataSetState TZrvDataSource::State() const {
  return FDataSet && FEnabled ? FDataSet->State() : dsInactive;
}

TZrvDataLink::~TZrvDataLink() {
  SetDataSource(nullptr);
}

void TZrvDataLink::SetDataSource(TZrvDataSource* source) {
  if (source == FDataSource) return;
  if (FDataSource) std::erase(FDataSource->FLinks, this);
  FDataSource = source;
  if (FDataSource) FDataSource->FLinks.push_back(this);
}

} // namespace zarvo::client
