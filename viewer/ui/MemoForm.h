// The memo window: the text of one Memo or WideMemo column of the current
// row, following the record set behind a data source.
//
// The window shows the value of the row that is current and changes with
// it. An edited text is written back (the row is edited and posted) when
// the editor loses the focus, when the window is closed and by "Post"; a
// record set that cannot be changed shows the text read-only. Commands:
// load a file into the value, save the value to a file, cut, copy, paste,
// delete, select all, undo, and stay on top of other windows.
//
// Errors go through the dialog services. GUI thread only.
#pragma once

#include "client/ZrvDataSource.h"
#include "viewer/model/ZrvViewerServices.h"

#include <QPlainTextEdit>
#include <QWidget>
#include <string>

class QAction;

namespace zarvo {

class TMemoForm : public QWidget, private client::TZrvDataLink {
  Q_OBJECT

public:
  // The column the window shows.
  const std::string& FieldName() const { return FFieldName; }
  // Follows `fieldName` of the record set behind `source` (borrowed).
  // `services` may be null (errors are then dropped).
  TMemoForm(client::TZrvDataSource& source, std::string fieldName, TZrvViewerServices* services,
            QWidget* parent = nullptr);
  ~TMemoForm() override;

  // Shows the field's value of the current row. Raises the record set's
  // error when the value cannot be read.
  void Reload();
  QString Text() const { return FEditor->toPlainText(); }
  QPlainTextEdit& Editor() { return *FEditor; }
  bool ReadOnly() const { return FEditor->isReadOnly(); }

  // Writes the edited text to the field; true when nothing was to write.
  bool Apply();
  // Loads a UTF-8 text file as the new value (written at once); saves the
  // value as UTF-8. False on failure (shown).
  bool LoadFromFile(const std::string& path);
  bool SaveToFile(const std::string& path);

  bool StaysOnTop() const;
  void SetStaysOnTop(bool onTop);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  // TZrvDataLink
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled() override;

  void ReloadQuietly();
  void ShowError(const std::string& message);

  std::string FFieldName;
  TZrvViewerServices* FServices;
  QPlainTextEdit* FEditor; // child widget
  QAction* FStayOnTop;
  bool FLoading = false;
};

} // namespace zarvo
