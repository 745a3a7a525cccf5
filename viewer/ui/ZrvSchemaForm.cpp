#include "viewer/ui/ZrvSchemaForm.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zarvo {

namespace {

template <size_t N>
QTableWidget* ListOf(const char* const (&titles)[N],
                     const std::vector<std::vector<std::string>>& rows, QWidget* parent) {
  auto* list = new QTableWidget(int(rows.size()), int(N), parent);
  QStringList headers;
  for (const char* title : titles)
    headers << QString::fromUtf8(title);
  list->setHorizontalHeaderLabels(headers);
  list->verticalHeader()->hide();
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setAlternatingRowColors(true);
  list->setWordWrap(false);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < N && c < rows[r].size(); ++c)
      list->setItem(int(r), int(c), new QTableWidgetItem(QString::fromStdString(rows[r][c])));
  list->resizeColumnsToContents();
  list->horizontalHeader()->setStretchLastSection(true);
  return list;
}

} // namespace

TZrvSchemaForm::TZrvSchemaForm(const TZrvSchemaView& schema, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SchemaForm"));
  setWindowTitle(tr("View Schema - %1").arg(QString::fromStdString(schema.TableName)));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Columns"), this));
  FColumns = ListOf(TZrvSchemaView::kColumnTitles, schema.Columns, this);
  FColumns->setObjectName(QStringLiteral("SchemaColumns"));
  layout->addWidget(FColumns, 3);
  layout->addWidget(new QLabel(tr("Indexes"), this));
  FIndexes = ListOf(TZrvSchemaView::kIndexTitles, schema.Indexes, this);
  FIndexes->setObjectName(QStringLiteral("SchemaIndexes"));
  layout->addWidget(FIndexes, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(640, 420);
}

} // namespace zarvo
