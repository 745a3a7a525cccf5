/*
 * Builds the read-only schema dialog: a columns table and an indexes table, each under its label,
 * with a Close button below. Both tables are filled from a TZrvSchemaView by the same ListOf
 * helper. Each table's layout stretch follows its row count, so spare height goes mostly to the
 * longer list.
 */
#include "viewer/ui/ZrvSchemaForm.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace zarvo {

namespace {

// The titles array sets N, the column count. Row cells beyond N are dropped, and a short row
// leaves its remaining cells empty.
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
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows have a fixed height of the font height plus 6 pixels, the same value the minimum height
  // below multiplies.
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
  list->resizeColumnsToContents();
  list->horizontalHeader()->setStretchLastSection(true);
  // Tall enough for every row (up to a screenful): a schema is read whole.
  const int rowsShown = std::min(int(rows.size()), 16);
  // The minimum is the header height, plus at most 16 rows, plus the frame on both sides and 2
  // spare pixels. With 40 rows of 20 pixels it asks for header + 320 + frames + 2.
  list->setMinimumHeight(list->horizontalHeader()->sizeHint().height() +
                         rowsShown * list->verticalHeader()->defaultSectionSize() +
                         2 * list->frameWidth() + 2);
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
  // The stretch is the row count plus one, so an empty list still gets a nonzero share.
  layout->addWidget(FColumns, int(schema.Columns.size()) + 1);
  layout->addWidget(new QLabel(tr("Indexes"), this));
  FIndexes = ListOf(TZrvSchemaView::kIndexTitles, schema.Indexes, this);
  FIndexes->setObjectName(QStringLiteral("SchemaIndexes"));
  layout->addWidget(FIndexes, int(schema.Indexes.size()) + 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(std::max(sizeHint().width(), 640), sizeHint().height());
}

} // namespace zarvo
