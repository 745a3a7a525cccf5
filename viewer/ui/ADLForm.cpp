/*
 * Shows the linked table's record set in a modal picker, through a data source of its own that the
 * grid and navigator share. The constructor builds the widgets, binds the grid, makes a
 * double-click accept the dialog and moves to the record for the cell's id. RecordId then reads
 * the AutoInc field of whichever record is current when the dialog closes.
 */
#include "viewer/ui/ADLForm.h"

#include "viewer/ui/ZrvDBNavigator.h"
#include "viewer/ui/qVDbGrid.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace zarvo {

TADLForm::TADLForm(TZrvViewerTable& linked, int64_t currentId, TZrvViewerServices* services,
                   QWidget* parent)
    : QDialog(parent), FLinked(linked), FDataSource(&linked.RecordSet()) {
  setWindowTitle(tr("Select %1").arg(QString::fromStdString(linked.TableName())));
  auto* layout = new QVBoxLayout(this);
  FGrid = new TqVDbGrid(this);
  FGrid->SetServices(services);
  FGrid->SetTableName(linked.TableName());
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FNavigator = new TZrvDBNavigator(*FGrid, FDataSource, this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(FNavigator);
  layout->addWidget(FGrid, 1);
  layout->addWidget(buttons);
  FGrid->SetDataSource(&FDataSource);
  FGrid->AdjustForTable();
  // Double-clicking a record picks it.
  disconnect(FGrid, &QAbstractItemView::doubleClicked, nullptr, nullptr);
  connect(FGrid, &QAbstractItemView::doubleClicked, this, &QDialog::accept);
  Locate(currentId);
  resize(640, 420);
}

TADLForm::~TADLForm() {
  // FDataSource is a member and is destroyed before the QDialog base deletes the child grid, so
  // the grid must let go of it first.
  FGrid->SetDataSource(nullptr);
}

client::TZrvField* TADLForm::IdField() const {
  client::TZrvRecordSet& data = FLinked.RecordSet();
  for (size_t i = 0; i < data.FieldCount(); ++i)
    if (data.Field(i).DataType() == dtAutoInc) return &data.Field(i);
  return nullptr;
}

int64_t TADLForm::RecordId() const {
  const client::TZrvField* id = IdField();
  // No AutoInc column, an empty record set and a null id all give 0.
  if (id == nullptr || FLinked.RecordSet().IsEmpty() || id->IsNull()) return 0;
  return id->AsInteger();
}

void TADLForm::Locate(int64_t id) {
  client::TZrvRecordSet& data = FLinked.RecordSet();
  const client::TZrvField* field = IdField();
  if (id <= 0 || field == nullptr) return;
  try {
    // Tables with more than kLocateLimit rows are not scanned, and the picker stays on the first
    // record. For id 42 found at position 7, found becomes 7 and SetRecNo(7) makes that row
    // current; found stays 0 when no row matches.
    if (data.RecordCount() > kLocateLimit) return;
    int32_t found = 0;
    data.ReadRows(1, kLocateLimit, [&](int32_t position) {
      if (found == 0 && !field->IsNull() && field->AsInteger() == id) found = position;
    });
    if (found > 0) data.SetRecNo(found);
  } catch (const std::exception&) {
    // The picker then starts on the first record.
  }
}

} // namespace zarvo
