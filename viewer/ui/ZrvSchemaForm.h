// "View Schema...": a read-only window with a table's columns (number,
// name, kind, size, required, details) and its indexes (name, fields,
// options), drawn from TZrvSchemaView (viewer/model/ZrvSchemaView.h).
// Changing the definition is the table designer's work.
// GUI thread only.
#pragma once

#include "viewer/model/ZrvSchemaView.h"

#include <QDialog>

class QTableWidget;

namespace zarvo {

class TZrvSchemaForm : public QDialog {
  Q_OBJECT

public:
  explicit TZrvSchemaForm(const TZrvSchemaView& schema, QWidget* parent = nullptr);

  QTableWidget& ColumnList() { return *FColumns; }
  QTableWidget& IndexList() { return *FIndexes; }

private:
  QTableWidget* FColumns;
  QTableWidget* FIndexes;
};

} // namespace zarvo
