/*
 * Shows a record set in a table view over a TZrvGridModel. A delegate picks an editor per column
 * kind and stores a value only when the user changed it. Record commands first commit or drop the
 * open editor, then act through the model or the record set, and exceptions are reported through
 * the viewer services. The view's current cell and the model's current row follow each other,
 * guarded by FFollowing against feedback. Memo and blob cells open per-column detail windows that
 * survive resets while their column still shows the same field.
 */
#include "viewer/ui/qVDbGrid.h"

#include "client/ZrvFieldKinds.h"
#include "client/ZrvRecordSet.h"
#include "viewer/ui/BlobForm.h"
#include "viewer/ui/MemoForm.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyledItemDelegate>
#include <algorithm>

namespace zarvo {

namespace {

// What an editor holds now, to tell whether the user changed it.
QVariant EditorState(QWidget* editor) {
  // Each editor kind is reduced to one comparable value. QDateEdit and QTimeEdit match as
  // QDateTimeEdit. An unknown editor gives an invalid QVariant, which setModelData treats as
  // changed.
  if (auto* box = qobject_cast<QComboBox*>(editor)) return box->currentIndex();
  if (auto* dateTime = qobject_cast<QDateTimeEdit*>(editor)) return dateTime->dateTime();
  if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->text();
  return QVariant();
}

// Name of the dynamic property on each editor that holds its EditorState as loaded or as last
// stored.
constexpr const char* kStartState = "zarvoStartState";

} // namespace

// Editors per column kind, and NULL drawn apart from the empty text. The
// delegate knows the one editor that is open, so that the grid can commit
// it before any command that leaves the cell; an editor the user did not
// change stores nothing.
class TGridDelegate : public QStyledItemDelegate {
public:
  // The model is borrowed and must outlive the delegate. In this file both belong to the grid.
  TGridDelegate(TZrvGridModel& model, QObject* parent)
      : QStyledItemDelegate(parent), FModel(model) {}

  // The editor open now; null when none.
  QWidget* OpenEditor() const { return FEditor.data(); }

  // Forgets the tracked editor before Qt deletes it, so OpenEditor does not hand back a widget
  // being destroyed.
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    if (FEditor == editor) FEditor = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = MakeEditor(parent, option, index);
    // Only one editor is tracked, and a new one replaces the record of the previous.
    FEditor = editor;
    return editor;
  }

  QWidget* MakeEditor(QWidget* parent, const QStyleOptionViewItem& option,
                      const QModelIndex& index) const {
    const client::TZrvField* field = FModel.FieldAt(index.column());
    if (field == nullptr) return QStyledItemDelegate::createEditor(parent, option, index);
    switch (field->DataType()) {
    case dtBoolean: {
      // Editors belong to `parent`, as Qt's item views expect.
      auto* box = new QComboBox(parent);
      box->addItems({QStringLiteral("True"), QStringLiteral("False")});
      // NULL is offered as the last choice, and only in columns that take NULL. setEditorData and
      // setModelData find it by its text.
      if (field->CanBeNull()) box->addItem(QString::fromLatin1(kNullText));
      return box;
    }
    case dtEnum: {
      auto* box = new QComboBox(parent);
      if (const auto* list = dynamic_cast<const client::TZrvEnumField*>(field))
        for (const std::string& value : list->Values())
          box->addItem(QString::fromStdString(value));
      if (field->CanBeNull()) box->addItem(QString::fromLatin1(kNullText));
      return box;
    }
    case dtDate: {
      auto* edit = new QDateEdit(parent);
      edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
      edit->setCalendarPopup(true);
      return edit;
    }
    case dtTime: {
      auto* edit = new QTimeEdit(parent);
      edit->setDisplayFormat(QStringLiteral("HH:mm:ss.zzz"));
      return edit;
    }
    case dtDateTime: {
      auto* edit = new QDateTimeEdit(parent);
      edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz"));
      // Date-times are edited as UTC, and a NULL starts from the current UTC time in
      // setEditorData.
      edit->setTimeSpec(Qt::UTC);
      edit->setCalendarPopup(true);
      return edit;
    }
    default:
      break;
    }
    auto* line = new QLineEdit(parent);
    line->setFrame(false);
    switch (field->DataType()) {
    case dtString:
      if (const auto* text = dynamic_cast<const client::TZrvStringField*>(field))
        line->setMaxLength(text->MaxLength());
      break;
    case dtWideString:
      if (const auto* text = dynamic_cast<const client::TZrvWideStringField*>(field))
        line->setMaxLength(text->MaxLength());
      break;
    case dtSmallInt:
    case dtInteger:
    case dtLargeInt:
    case dtByte:
      // Accepts an optional sign and up to 19 digits. No range is checked against the column's
      // size, so 300 passes in a byte column.
      line->setValidator(new QRegularExpressionValidator(
          QRegularExpression(QStringLiteral("[-+]?[0-9]{0,19}")), line));
      break;
    // Intermediate forms such as "-", "1." and "1e" are accepted, so a half-typed number survives
    // while typing.
    case dtFloat:
      // Numbers are written with "." whatever the desktop's language.
      line->setValidator(new QRegularExpressionValidator(
          QRegularExpression(QStringLiteral("[-+]?[0-9]*\\.?[0-9]*([eE][-+]?[0-9]{0,3})?")), line));
      break;
    case dtGuid:
      // 38 is the length of a GUID in its braced, hyphenated text form.
      line->setMaxLength(38);
      break;
    default:
      break;
    }
    return line;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    const QVariant value = index.data(Qt::EditRole);
    // For a Boolean, index 0 is True and 1 is False, in the order MakeEditor added them. Other
    // values are found by their text, and a text with no match gives index -1.
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      if (!value.isValid())
        box->setCurrentIndex(box->findText(QString::fromLatin1(kNullText)));
      else if (value.typeId() == QMetaType::Bool)
        box->setCurrentIndex(value.toBool() ? 0 : 1);
      else
        box->setCurrentIndex(box->findText(value.toString()));
    } else if (auto* dateTime = qobject_cast<QDateTimeEdit*>(editor)) {
      // NULL starts from now; the value is stored only when changed.
      if (value.typeId() == QMetaType::QDate)
        dateTime->setDate(value.toDate());
      else if (value.typeId() == QMetaType::QTime)
        dateTime->setTime(value.toTime());
      else if (value.typeId() == QMetaType::QDateTime)
        dateTime->setDateTime(value.toDateTime());
      else
        dateTime->setDateTime(QDateTime::currentDateTimeUtc());
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      // NULL shows as empty text. setModelData turns an empty value back into NULL unless the
      // column is a string kind.
      line->setText(value.isValid() ? value.toString() : QString());
    } else {
      QStyledItemDelegate::setEditorData(editor, index);
    }
    // Recorded after loading, so the start state matches what the editor shows.
    editor->setProperty(kStartState, EditorState(editor));
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    // Passing through a cell changes nothing: a NULL date stays NULL
    // rather than becoming the date the editor started from.
    const QVariant start = editor->property(kStartState);
    if (start.isValid() && start == EditorState(editor)) return;
    // The stored state becomes the new start, so committing the same unchanged editor a second
    // time writes nothing.
    editor->setProperty(kStartState, EditorState(editor));
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      const QString text = box->currentText();
      // A Boolean is stored as its index compared with 0, index 0 being True. An enum stores the
      // chosen text.
      if (text == QLatin1String(kNullText))
        model->setData(index, QVariant());
      else if (index.data(TZrvGridModel::kKindRole).toInt() == dtBoolean)
        model->setData(index, box->currentIndex() == 0);
      else
        model->setData(index, text);
    } else if (auto* dateTime = qobject_cast<QDateTimeEdit*>(editor)) {
      // Date and time editors are all QDateTimeEdits, so the column kind, not the editor type,
      // chooses which part is stored.
      const int kind = index.data(TZrvGridModel::kKindRole).toInt();
      if (kind == dtDate)
        model->setData(index, dateTime->date());
      else if (kind == dtTime)
        model->setData(index, dateTime->time());
      else
        model->setData(index, dateTime->dateTime());
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      // Numbers read the text themselves; an empty number is NULL, as is an
      // emptied text in a column that takes NULL.
      const int kind = index.data(TZrvGridModel::kKindRole).toInt();
      const bool text = kind == dtString || kind == dtWideString;
      // Clearing an integer cell stores NULL, while clearing a string cell passes an empty string
      // to the model.
      if (line->text().isEmpty() && !text)
        model->setData(index, QVariant());
      else
        model->setData(index, line->text());
    } else {
      QStyledItemDelegate::setModelData(editor, model, index);
    }
  }

protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // NULL cells are drawn italic in the placeholder colour, with a darker highlighted colour, so
    // they stand apart from empty strings.
    if (index.data(TZrvGridModel::kNullRole).toBool()) {
      option->font.setItalic(true);
      option->palette.setColor(QPalette::Text, option->palette.color(QPalette::PlaceholderText));
      option->palette.setColor(QPalette::HighlightedText,
                               option->palette.color(QPalette::HighlightedText).darker(130));
    }
  }

private:
  TZrvGridModel& FModel;
  // Mutable because Qt's create and destroy editor hooks are const. A QPointer, so it clears
  // itself if the editor is deleted elsewhere.
  mutable QPointer<QWidget> FEditor;
};

namespace {

// Upper-cases only ASCII letters and leaves every other character as it is, so "orders" becomes
// "ORDERS".
QString UpperAscii(const std::string& text) {
  QString result = QString::fromStdString(text);
  for (QChar& c : result)
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
  return result;
}

} // namespace

TqVDbGrid::TqVDbGrid(QWidget* parent) : QTableView(parent) {
  setModel(&FModel);
  // The delegate is a child of the grid and refers to FModel, a member of the grid, so the model
  // is there for as long as the delegate.
  FDelegate = new TGridDelegate(FModel, this);
  setItemDelegate(FDelegate);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setAlternatingRowColors(true);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  // Fixed row heights: the view never measures a million rows.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  verticalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setStretchLastSection(true);

  // Model errors reach the user through ReportError, the same path that command exceptions take.
  FModel.OnError = [this](const std::string& message) { ReportError(message); };
  connect(&FModel, &TZrvGridModel::CurrentRowChanged, this, &TqVDbGrid::FollowCurrentRow);
  // After a reset, detail windows whose columns changed are closed, widths are recomputed from the
  // new fields, and the view moves to the model's current row.
  connect(&FModel, &QAbstractItemModel::modelReset, this, [this] {
    CloseStaleDetailWindows();
    ApplyColumnWidths();
    FollowCurrentRow(FModel.CurrentRow());
  });
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // A double click activates only cells that are not editable. Editable cells get their editor
    // through the edit triggers instead.
    if (!(FModel.flags(index) & Qt::ItemIsEditable)) ActivateCell(index);
  });
}

TqVDbGrid::~TqVDbGrid() {
  // Deletes every memo and blob window, each owned by its map entry.
  CloseDetailWindows();
}

void TqVDbGrid::SetDataSource(client::TZrvDataSource* source) {
  FModel.SetDataSource(source);
}

void TqVDbGrid::ReportError(const std::string& message) {
  // Without services the error is dropped. When OnErrorDetail is set, its result is appended to
  // the message.
  if (FServices)
    FServices->Show(mkError, OnErrorDetail ? message + OnErrorDetail(message) : message);
}

void TqVDbGrid::ApplyColumnWidths() {
  // Digits are wider than the average letter: numbers, dates and times are
  // measured in digits, texts in an average letter.
  const QFontMetrics metrics = fontMetrics();
  // Each character width is at least one pixel, so a degenerate font still gives a positive width.
  const int digit = std::max(metrics.horizontalAdvance(QLatin1Char('0')), 1);
  const int letter = std::max(metrics.averageCharWidth(), 1);
  const QFontMetrics header = horizontalHeader()->fontMetrics();
  for (int column = 0; column < FModel.columnCount(); ++column) {
    const client::TZrvField* field = FModel.FieldAt(column);
    // A column without a field is measured as text.
    const TZrvDataType kind = field ? field->DataType() : dtString;
    const bool text = kind == dtString || kind == dtWideString || kind == dtEnum ||
                      kind == dtLink || kind == dtRelation;
    // Ten display characters in an integer column with a 7-pixel digit give 70 pixels. The header
    // text wins when it is wider, and 16 pixels are added as padding.
    const int values = FModel.DisplayChars(column) * (text ? letter : digit);
    const int name = header.horizontalAdvance(FModel.headerData(column, Qt::Horizontal).toString());
    setColumnWidth(column, std::max(values, name) + 16);
  }
}

void TqVDbGrid::AdjustForTable() {
  for (int column = 0; column < FModel.columnCount(); ++column) {
    const client::TZrvField* field = FModel.FieldAt(column);
    if (field == nullptr) continue;
    // Display widths are adjusted from the field definition, and a float with a precision also
    // shows that many decimals.
    FModel.SetDisplayChars(column, AdjustedTableChars(field->Def(), FModel.DisplayChars(column)));
    if (field->DataType() == dtFloat && field->Def().Precision > 0)
      FModel.SetFloatDecimals(column, field->Def().Precision);
  }
  ApplyColumnWidths();
}

// ---------------------------------------------------------------------------
// Current row
// ---------------------------------------------------------------------------

void TqVDbGrid::FollowCurrentRow(int row) {
  // Out-of-range rows, including -1 for no current row, are ignored.
  if (row < 0 || row >= FModel.rowCount()) return;
  const QModelIndex current = currentIndex();
  if (current.isValid() && current.row() == row) return;
  // FFollowing tells currentChanged that this move came from the model, so it does not call MoveTo
  // back.
  FFollowing = true;
  const int column = current.isValid() ? current.column() : 0;
  // The current column is kept, clamped to the last column.
  setCurrentIndex(FModel.index(row, std::min(column, FModel.columnCount() - 1)));
  scrollTo(currentIndex());
  FFollowing = false;
}

void TqVDbGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // The record set moves to the newly current row unless the change came from FollowCurrentRow or
  // the row is already current.
  if (FFollowing || !current.isValid() || current.row() == FModel.CurrentRow()) return;
  if (!FModel.MoveTo(current.row())) {
    // The record set stayed (a new row could not be posted): so does the view.
    FollowCurrentRow(FModel.CurrentRow());
  }
}

// ---------------------------------------------------------------------------
// Record commands
// ---------------------------------------------------------------------------

bool TqVDbGrid::CommitEditor() {
  QWidget* editor = FDelegate->OpenEditor();
  // Having no open editor is not a failure. The result is true in every case.
  if (editor == nullptr || state() != QAbstractItemView::EditingState) return true;
  commitData(editor);
  // commitData runs the delegate's setModelData, which skips an unchanged editor.
  closeEditor(editor, QAbstractItemDelegate::NoHint);
  return true;
}

void TqVDbGrid::DropEditor() {
  if (QWidget* editor = FDelegate->OpenEditor())
    closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

bool TqVDbGrid::Run(const std::function<void(client::TZrvRecordSet&)>& command) {
  // What is typed in an open editor belongs to the row before it moves.
  CommitEditor();
  // A missing record set returns false without a report. An exception from the command is reported
  // and also gives false.
  client::TZrvRecordSet* data = FModel.RecordSet();
  if (data == nullptr) return false;
  try {
    command(*data);
    return true;
  } catch (const std::exception& error) {
    ReportError(error.what());
    return false;
  }
}

bool TqVDbGrid::First() {
  return Run([](client::TZrvRecordSet& data) { data.First(); });
}

bool TqVDbGrid::Prior() {
  return Run([](client::TZrvRecordSet& data) { data.Prior(); });
}

bool TqVDbGrid::Next() {
  return Run([](client::TZrvRecordSet& data) { data.Next(); });
}

bool TqVDbGrid::Last() {
  return Run([](client::TZrvRecordSet& data) { data.Last(); });
}

bool TqVDbGrid::InsertRecord() {
  CommitEditor();
  return FModel.AppendRecord();
}

bool TqVDbGrid::DeleteRecord() {
  DropEditor(); // the row goes, and what is typed into it with it
  const client::TZrvRecordSet* data = FModel.RecordSet();
  if (data == nullptr || FModel.CurrentRow() < 0) return false;
  // The delete needs services to ask the question. Without them, or on a No answer, nothing is
  // deleted and the result is false.
  if (FServices == nullptr || !FServices->Confirm(kDeleteRecordQuestion)) return false;
  return FModel.DeleteRecord(FModel.CurrentRow());
}

bool TqVDbGrid::PostRecord() {
  CommitEditor();
  return FModel.PostRecord();
}

bool TqVDbGrid::CancelRecord() {
  DropEditor();
  return FModel.CancelRecord();
}

bool TqVDbGrid::RefreshRecords() {
  CommitEditor();
  // An OnRefresh handler that returns true replaces the default refresh. Otherwise the record set
  // is refreshed and the model's sort is applied again.
  if (OnRefresh && OnRefresh()) return true;
  if (!Run([](client::TZrvRecordSet& data) { data.Refresh(); })) return false;
  FModel.Resort();
  return true;
}

void TqVDbGrid::keyPressEvent(QKeyEvent* event) {
  const bool editing = state() == QAbstractItemView::EditingState;
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  // The grid's own shortcuts apply only outside an editor. While editing, every key goes to
  // QTableView's handling.
  if (!editing) {
    // Insert adds a row, and Ctrl+Delete deletes the current one after confirmation.
    if (event->key() == Qt::Key_Insert && modifiers == Qt::NoModifier) {
      InsertRecord();
      return;
    }
    if (event->key() == Qt::Key_Delete && (modifiers & Qt::ControlModifier)) {
      DeleteRecord();
      return;
    }
    // Ctrl+0 clears an editable current cell through the model. On a read-only cell the key is
    // swallowed.
    if (event->key() == Qt::Key_0 && (modifiers & Qt::ControlModifier)) {
      if (currentIndex().isValid() && (FModel.flags(currentIndex()) & Qt::ItemIsEditable))
        FModel.ClearCell(currentIndex());
      return;
    }
    // Escape cancels a pending edit or insert. In browse state it falls through to QTableView.
    if (event->key() == Qt::Key_Escape && FModel.RecordSet() != nullptr &&
        FModel.RecordSet()->State() != client::dsBrowse) {
      CancelRecord();
      return;
    }
    // Ctrl+Enter activates the current cell. Plain Enter posts a row being inserted and otherwise
    // goes to QTableView.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (modifiers & Qt::ControlModifier)) {
      ActivateCell(currentIndex());
      return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        FModel.RecordSet() != nullptr && FModel.RecordSet()->State() == client::dsInsert) {
      PostRecord();
      return;
    }
  }
  QTableView::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Detail windows
// ---------------------------------------------------------------------------

void TqVDbGrid::PlaceDetailWindow(QWidget& window, const QModelIndex& index) const {
  const QRect cell = visualRect(index);
  // The window opens 8 pixels to the right of the cell, level with its top.
  QPoint at = viewport()->mapToGlobal(QPoint(cell.right() + 8, cell.top()));
  if (const QScreen* shown = screen()) {
    const QRect area = shown->availableGeometry();
    // Clamped so the whole window stays inside the screen's available area. std::max keeps the
    // upper bound from falling below the lower one when the window is larger than the area.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - window.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - window.height())));
  }
  window.move(at);
}

QString TqVDbGrid::DetailCaption(int column) const {
  const client::TZrvField* field = FModel.FieldAt(column);
  const QString name = field ? QString::fromStdString(field->FieldName()) : QString();
  // With a table name the caption reads TABLE.field, as in "ORDERS.Notes". Otherwise it is the
  // field name alone.
  if (FTableName.empty()) return name;
  return UpperAscii(FTableName) + QLatin1Char('.') + name;
}

void TqVDbGrid::ActivateCell(const QModelIndex& index) {
  if (!index.isValid()) return;
  const client::TZrvField* field = FModel.FieldAt(index.column());
  if (field == nullptr || FModel.DataSource() == nullptr) return;
  // The record set moves to the activated row first, and if it refuses, nothing opens.
  if (index.row() != FModel.CurrentRow() && !FModel.MoveTo(index.row())) return;
  const int column = index.column();
  switch (field->DataType()) {
  case dtMemo:
  case dtWideMemo: {
    // One window per column, created on first activation and reused after that. operator[] adds an
    // empty entry the first time.
    std::unique_ptr<TMemoForm>& window = FMemoWindows[column];
    // Creating or reloading a memo window can throw. The error is reported with a prefix and the
    // window is not shown.
    try {
      if (!window) {
        window =
            std::make_unique<TMemoForm>(*FModel.DataSource(), field->FieldName(), FServices, this);
        window->setWindowTitle(DetailCaption(column));
        PlaceDetailWindow(*window, index);
      }
      window->Reload();
    } catch (const std::exception& error) {
      ReportError(std::string(kMemoReadError) + error.what());
      return;
    }
    window->show();
    window->raise();
    window->activateWindow();
    break;
  }
  case dtBlob: {
    std::unique_ptr<TBlobForm>& window = FBlobWindows[column];
    if (!window) {
      window =
          std::make_unique<TBlobForm>(*FModel.DataSource(), field->FieldName(), FServices, this);
      window->setWindowTitle(DetailCaption(column));
      PlaceDetailWindow(*window, index);
    }
    // Each activation reloads the window from the current row, so a reused window shows the newly
    // chosen record.
    window->Reload();
    window->show();
    window->raise();
    window->activateWindow();
    break;
  }
  case dtLink:
    // Link cells are handled by whatever is connected to LinkCellActivated.
    emit LinkCellActivated(column);
    break;
  default:
    break;
  }
}

TMemoForm* TqVDbGrid::MemoWindow(int column) const {
  const auto found = FMemoWindows.find(column);
  // Null when the column has never opened a window or its window was closed as stale.
  return found == FMemoWindows.end() ? nullptr : found->second.get();
}

TBlobForm* TqVDbGrid::BlobWindow(int column) const {
  const auto found = FBlobWindows.find(column);
  return found == FBlobWindows.end() ? nullptr : found->second.get();
}

// A detail window stays while its column still shows the same field (the
// rows were sorted, or the table read again); it closes with the record set
// or when the columns changed.
void TqVDbGrid::CloseStaleDetailWindows() {
  // A window is stale when its column now has no field, shows a field of another name, or shows a
  // field of a kind the window cannot show.
  const auto stale = [this](int column, const std::string& name,
                            std::initializer_list<TZrvDataType> kinds) {
    const client::TZrvField* field = FModel.FieldAt(column);
    return field == nullptr || field->FieldName() != name ||
           std::find(kinds.begin(), kinds.end(), field->DataType()) == kinds.end();
  };
  // erase_if destroys each stale window through its unique_ptr.
  std::erase_if(FMemoWindows, [&](const auto& entry) {
    return stale(entry.first, entry.second->FieldName(), {dtMemo, dtWideMemo});
  });
  std::erase_if(FBlobWindows, [&](const auto& entry) {
    return stale(entry.first, entry.second->FieldName(), {dtBlob});
  });
}

void TqVDbGrid::CloseDetailWindows() {
  FMemoWindows.clear();
  FBlobWindows.clear();
}

} // namespace zarvo
