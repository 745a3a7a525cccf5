// The link picker: the table a Link column points at, in a grid with a
// navigator, from which the user picks the record whose id goes into the
// Link cell.
//
// A record's id is the value of the linked table's AutoInc column; a table
// without one has no ids, and RecordId() is then 0 (the main window stores
// nothing). The picker starts on the record whose id is the cell's value
// when the table is small enough to look for it (kLocateLimit rows).
// GUI thread only.
#pragma once

#include "client/ZrvDataSource.h"
#include "viewer/model/ZrvViewerConnection.h"
#include "viewer/model/ZrvViewerServices.h"

#include <QDialog>
#include <cstdint>

class QLabel;

namespace zarvo {

class TqVDbGrid;
class TZrvDBNavigator;

class TADLForm : public QDialog {
  Q_OBJECT

public:
  static constexpr int32_t kLocateLimit = 10000;

  // Shows `linked` (borrowed; open) for the cell value `currentId` (0: none).
  TADLForm(TZrvViewerTable& linked, int64_t currentId, TZrvViewerServices* services,
           QWidget* parent = nullptr);
  ~TADLForm() override;

  // The id of the chosen (current) record; 0 when there is none.
  int64_t RecordId() const;
  TqVDbGrid& Grid() { return *FGrid; }

private:
  void Locate(int64_t id);
  client::TZrvField* IdField() const;

  TZrvViewerTable& FLinked;
  client::TZrvDataSource FDataSource;
  TqVDbGrid* FGrid; // child widgets
  TZrvDBNavigator* FNavigator;
};

} // namespace zarvo
