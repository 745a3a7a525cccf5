/*
 * A tool window that edits one named column of the current row of a record set, reached through
 * the data link it inherits. The constructor builds a tool bar over a plain-text editor and then
 * attaches the link. The link's notifications reload the editor through ReloadQuietly, which shows
 * a read error instead of letting it escape. Apply writes the edited text back and edits and posts
 * the row itself only when the record set was browsing. It runs on the editor's focus-out, on
 * close, on "Post" and after a file load.
 */
#include "viewer/ui/MemoForm.h"

#include "client/ZrvRecordSet.h"
#include "viewer/model/qvSmallFile.h"

#include <QAction>
#include <QCloseEvent>
#include <QIcon>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace zarvo {

namespace {

// Memo files above this size are not loaded.
constexpr size_t kMaxMemoFile = 64 * 1024 * 1024;

} // namespace

TMemoForm::TMemoForm(client::TZrvDataSource& source, std::string fieldName,
                     TZrvViewerServices* services, QWidget* parent)
    : QWidget(parent, Qt::Tool), FFieldName(std::move(fieldName)), FServices(services) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* tools = new QToolBar(this);
  tools->setIconSize(QSize(16, 16));
  FEditor = new QPlainTextEdit(this);
  FEditor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The filter lets eventFilter see the editor's focus-out and write the text back then.
  FEditor->installEventFilter(this);
  layout->addWidget(tools);
  layout->addWidget(FEditor);

  QStyle* look = style();
  QAction* open =
      tools->addAction(look->standardIcon(QStyle::SP_DialogOpenButton), tr("Load from File..."));
  connect(open, &QAction::triggered, this, [this] {
    // Without services there is no file dialog, so the command does nothing.
    if (!FServices) return;
    const std::string file = FServices->ChooseOpenFile("Load Memo", "Text (*.txt)", "");
    if (!file.empty()) LoadFromFile(file);
  });
  QAction* save =
      tools->addAction(look->standardIcon(QStyle::SP_DialogSaveButton), tr("Save to File..."));
  connect(save, &QAction::triggered, this, [this] {
    if (!FServices) return;
    const std::string file = FServices->ChooseSaveFile("Save Memo", "Text (*.txt)", "txt", "");
    if (!file.empty()) SaveToFile(file);
  });
  tools->addSeparator();
  connect(tools->addAction(tr("Cut")), &QAction::triggered, FEditor, &QPlainTextEdit::cut);
  connect(tools->addAction(tr("Copy")), &QAction::triggered, FEditor, &QPlainTextEdit::copy);
  connect(tools->addAction(tr("Paste")), &QAction::triggered, FEditor, &QPlainTextEdit::paste);
  connect(tools->addAction(tr("Delete")), &QAction::triggered, this,
          [this] { FEditor->textCursor().removeSelectedText(); });
  connect(tools->addAction(tr("Select All")), &QAction::triggered, FEditor,
          &QPlainTextEdit::selectAll);
  connect(tools->addAction(tr("Undo")), &QAction::triggered, FEditor, &QPlainTextEdit::undo);
  tools->addSeparator();
  QAction* post = tools->addAction(look->standardIcon(QStyle::SP_DialogApplyButton), tr("Post"));
  post->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  connect(post, &QAction::triggered, this, [this] { Apply(); });
  FStayOnTop = tools->addAction(tr("Stay on Top"));
  FStayOnTop->setCheckable(true);
  connect(FStayOnTop, &QAction::toggled, this, &TMemoForm::SetStaysOnTop);

  resize(600, 360);
  // Attached after the editor exists, since the link's notifications reload into FEditor.
  client::TZrvDataLink::SetDataSource(&source);
}

TMemoForm::~TMemoForm() {
  client::TZrvDataLink::SetDataSource(nullptr);
}

void TMemoForm::ShowError(const std::string& message) {
  if (FServices) FServices->Show(mkError, message);
}

void TMemoForm::Reload() {
  client::TZrvRecordSet* data = DataSet();
  client::TZrvField* field = data && data->Active() ? data->FindField(FFieldName) : nullptr;
  const QString text = field ? QString::fromStdString(field->AsString()) : QString();
  FLoading = true;
  // The text is replaced only when it differs, so an unchanged value keeps the cursor and undo
  // history.
  if (text != FEditor->toPlainText()) FEditor->setPlainText(text);
  FEditor->document()->setModified(false);
  // Read-only when the record set is inactive, the column is missing, the record set cannot be
  // modified or the field is read-only. For example, an inactive record set leaves field null, so
  // the editor is empty and read-only.
  FEditor->setReadOnly(field == nullptr || !data->CanModify() || field->ReadOnly());
  FLoading = false;
}

void TMemoForm::ReloadQuietly() {
  try {
    Reload();
  } catch (const std::exception& error) {
    ShowError(error.what());
  }
}

void TMemoForm::ActiveChanged() {
  ReloadQuietly();
}

void TMemoForm::DataSetChanged() {
  ReloadQuietly();
}

void TMemoForm::DataSetScrolled() {
  ReloadQuietly();
}

bool TMemoForm::Apply() {
  // Unmodified or read-only text counts as success, so a close or focus-out with nothing to write
  // costs nothing.
  if (!FEditor->document()->isModified() || FEditor->isReadOnly()) return true;
  client::TZrvRecordSet* data = DataSet();
  client::TZrvField* field = data && data->Active() ? data->FindField(FFieldName) : nullptr;
  if (field == nullptr) return false;
  // Only a browsing record set is edited and posted here; one already editing or inserting just
  // gets the field set and keeps its pending state.
  const bool wasBrowsing = data->State() == client::dsBrowse;
  // Cleared before writing, so a focus-out during the write finds nothing to apply; the failure
  // path sets it back.
  FEditor->document()->setModified(false);
  try {
    if (wasBrowsing) {
      // The typed text is dropped, and because modified is already cleared, later calls do not
      // retry it.
      if (data->IsEmpty()) return true; // no row to hold the text
      data->Edit();
    }
    field->SetAsString(FEditor->toPlainText().toStdString());
    if (wasBrowsing) data->Post();
    return true;
  } catch (const std::exception& error) {
    try {
      // Cancels only an edit this call started.
      if (wasBrowsing && data->State() == client::dsEdit) data->Cancel();
    } catch (const std::exception&) {
      // The first error is the one worth showing.
    }
    // Marked modified again, so the next focus-out, close or "Post" retries the write.
    FEditor->document()->setModified(true);
    ShowError(error.what());
    return false;
  }
}

bool TMemoForm::LoadFromFile(const std::string& path) {
  std::string content;
  if (!ReadSmallFile(path, kMaxMemoFile, content)) {
    ShowError("Cannot read \"" + path + "\"");
    return false;
  }
  FEditor->setPlainText(QString::fromUtf8(content.data(), qsizetype(content.size())));
  // Marked modified so Apply treats the loaded text as an edit and writes it at once.
  FEditor->document()->setModified(true);
  return Apply();
}

bool TMemoForm::SaveToFile(const std::string& path) {
  if (!ReplaceSmallFile(path, FEditor->toPlainText().toStdString())) {
    ShowError("Cannot write \"" + path + "\"");
    return false;
  }
  return true;
}

bool TMemoForm::StaysOnTop() const {
  return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void TMemoForm::SetStaysOnTop(bool onTop) {
  // Returning early avoids resetting the flag, which would hide and reshow the window for nothing.
  if (onTop == StaysOnTop()) return;
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  // Keeps the tool button in step when called from code; the toggle this may emit re-enters and
  // returns at the first test.
  FStayOnTop->setChecked(onTop);
  if (visible) show(); // changing the flags hides a window
}

bool TMemoForm::eventFilter(QObject* watched, QEvent* event) {
  // FLoading suppresses the write-back while Reload is replacing the text.
  if (watched == FEditor && event->type() == QEvent::FocusOut && !FLoading) Apply();
  return QWidget::eventFilter(watched, event);
}

void TMemoForm::closeEvent(QCloseEvent* event) {
  // The result is ignored: a failed write is shown but does not stop the window from closing.
  Apply();
  QWidget::closeEvent(event);
}

} // namespace zarvo
