// The blob window: the picture stored in one Blob column of the current
// row, following the record set behind a data source.
//
// The blob provider (viewer/model/ZrvBlobProvider.h) recognises the bytes;
// the window shows the decoded picture or the provider's placeholder, with
// the format, size and byte count beneath. Commands: load a file into the
// value, save the value to a file (offered with the format's extension when
// the format is recognised, as any file otherwise), copy the picture, paste
// a picture (stored as a bitmap file), clear the value, and stay on top of
// other windows. Changes are written at once (the row is edited and posted;
// a row being inserted only gets the value).
//
// Errors go through the dialog services. GUI thread only.
#pragma once

#include "client/ZrvDataSource.h"
#include "viewer/model/ZrvBlobProvider.h"
#include "viewer/model/ZrvViewerServices.h"

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QLabel;

namespace zarvo {

class TBlobForm : public QWidget, private client::TZrvDataLink {
  Q_OBJECT

public:
  // The column the window shows.
  const std::string& FieldName() const { return FFieldName; }
  // Follows `fieldName` of the record set behind `source` (borrowed).
  // `services` may be null (errors are then dropped).
  TBlobForm(client::TZrvDataSource& source, std::string fieldName, TZrvViewerServices* services,
            QWidget* parent = nullptr);
  ~TBlobForm() override;

  // Shows the field's value of the current row; errors are shown.
  void Reload();
  const TZrvBlobProvider& Provider() const { return FProvider; }
  // What the window shows: the picture, the placeholder, or a null image.
  const QImage& Image() const { return FImage; }
  QString InfoText() const;

  // Stores `bytes` as the new value; false on failure (shown).
  bool Store(std::vector<uint8_t> bytes);
  bool LoadFromFile(const std::string& path);
  // Writes the stored bytes unchanged; false when there are none or the
  // file cannot be written (shown).
  bool SaveToFile(const std::string& path);
  // The chooser of "Save to File...": the format's extension when known.
  void SaveCommand();
  void LoadCommand();
  // Clipboard: copy puts the picture (or placeholder) there; paste stores a
  // clipboard picture as a bitmap file.
  void Copy();
  bool Paste();
  bool Clear();

  bool StaysOnTop() const;
  void SetStaysOnTop(bool onTop);

private:
  // TZrvDataLink
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled() override;

  client::TZrvField* Field() const;
  void ShowError(const std::string& message);

  std::string FFieldName;
  TZrvViewerServices* FServices;
  TZrvBlobProvider FProvider;
  QImage FImage;
  QLabel* FPicture; // child widgets
  QLabel* FInfo;
  QAction* FStayOnTop;
  bool FNull = true;
};

} // namespace zarvo
