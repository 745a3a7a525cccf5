/*
 * Shows and edits one blob column of the current row in a tool window that follows its data source
 * through the TZrvDataLink callbacks, each of which just calls Reload. Reload reads the field's
 * bytes into FProvider, takes FImage from it and refreshes the picture and the info line. Load,
 * Paste and Clear all end in Store, which writes the bytes to the field and then reloads. Save
 * writes the provider's raw bytes through ReplaceSmallFile. FNull, FProvider and FImage describe
 * the last reload.
 */
#include "viewer/ui/BlobForm.h"

#include "client/ZrvRecordSet.h"
#include "viewer/model/qvSmallFile.h"
#include "viewer/ui/ZrvBlobImage.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace zarvo {

namespace {

// Files above this size are not loaded into a blob.
constexpr size_t kMaxBlobFile = 256 * 1024 * 1024;

} // namespace

TBlobForm::TBlobForm(client::TZrvDataSource& source, std::string fieldName,
                     TZrvViewerServices* services, QWidget* parent)
    : QWidget(parent, Qt::Tool), FFieldName(std::move(fieldName)), FServices(services) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* tools = new QToolBar(this);
  tools->setIconSize(QSize(16, 16));
  auto* scroll = new QScrollArea(this);
  FPicture = new QLabel(scroll);
  FPicture->setAlignment(Qt::AlignCenter);
  scroll->setWidget(FPicture);
  scroll->setWidgetResizable(true);
  scroll->setBackgroundRole(QPalette::Dark);
  FInfo = new QLabel(this);
  FInfo->setContentsMargins(6, 3, 6, 3);
  layout->addWidget(tools);
  layout->addWidget(scroll, 1);
  layout->addWidget(FInfo);

  QStyle* look = style();
  connect(
      tools->addAction(look->standardIcon(QStyle::SP_DialogOpenButton), tr("Load from File...")),
      &QAction::triggered, this, &TBlobForm::LoadCommand);
  connect(tools->addAction(look->standardIcon(QStyle::SP_DialogSaveButton), tr("Save to File...")),
          &QAction::triggered, this, &TBlobForm::SaveCommand);
  tools->addSeparator();
  connect(tools->addAction(tr("Copy")), &QAction::triggered, this, &TBlobForm::Copy);
  connect(tools->addAction(tr("Paste")), &QAction::triggered, this, [this] { Paste(); });
  connect(tools->addAction(look->standardIcon(QStyle::SP_TrashIcon), tr("Clear")),
          &QAction::triggered, this, [this] { Clear(); });
  tools->addSeparator();
  FStayOnTop = tools->addAction(tr("Stay on Top"));
  FStayOnTop->setCheckable(true);
  connect(FStayOnTop, &QAction::toggled, this, &TBlobForm::SetStaysOnTop);

  resize(420, 340);
  // Attached last, so that any callback this causes finds FPicture and FInfo already built.
  client::TZrvDataLink::SetDataSource(&source);
}

TBlobForm::~TBlobForm() {
  // Detached before the members go, so the link keeps no pointer to a form being torn down.
  client::TZrvDataLink::SetDataSource(nullptr);
}

void TBlobForm::ShowError(const std::string& message) {
  if (FServices) FServices->Show(mkError, message);
}

client::TZrvField* TBlobForm::Field() const {
  client::TZrvRecordSet* data = DataSet();
  return data && data->Active() ? data->FindField(FFieldName) : nullptr;
}

void TBlobForm::Reload() {
  std::vector<uint8_t> bytes;
  client::TZrvField* field = Field();
  try {
    // A read error, a null value or a value that is not TZrvBytes all leave bytes empty, and the
    // window then shows (NULL).
    if (field != nullptr && !field->IsNull()) {
      const client::TZrvValue value = field->AsVariant();
      if (const auto* stored = std::get_if<client::TZrvBytes>(&value)) bytes = *stored;
    }
  } catch (const std::exception& error) {
    ShowError(error.what());
  }
  // An empty blob counts as NULL too.
  FNull = bytes.empty();
  FProvider.LoadFromBlob(std::move(bytes));
  FImage = BlobProviderImage(FProvider);
  // Without an image the label is cleared instead of keeping the previous picture.
  FPicture->setPixmap(FImage.isNull() ? QPixmap() : QPixmap::fromImage(FImage));
  FInfo->setText(InfoText());
}

QString TBlobForm::InfoText() const {
  if (FNull) return QStringLiteral("(NULL)");
  QString text = FProvider.HasRecognisedFormat()
                     ? QString::fromStdString(FProvider.FormatDescription()).trimmed()
                     : QStringLiteral("Unknown format");
  // Only pictures get dimensions, giving for example "<format>, 640 x 480, 5120 bytes". Other
  // blobs show only the format and the byte count.
  if (FProvider.View() == bvPicture)
    text +=
        QStringLiteral(", %1 x %2").arg(FProvider.Picture().Width).arg(FProvider.Picture().Height);
  return text + QStringLiteral(", %1 bytes").arg(qulonglong(FProvider.BlobSize()));
}

void TBlobForm::ActiveChanged() {
  Reload();
}

void TBlobForm::DataSetChanged() {
  Reload();
}

void TBlobForm::DataSetScrolled() {
  Reload();
}

bool TBlobForm::Store(std::vector<uint8_t> bytes) {
  client::TZrvRecordSet* data = DataSet();
  client::TZrvField* field = Field();
  if (field == nullptr) return false;
  // Only a row that is merely being browsed is put into edit and posted here. A row already in
  // edit or insert only gets the field value and is posted with the rest of the row.
  const bool wasBrowsing = data->State() == client::dsBrowse;
  try {
    if (wasBrowsing) {
      if (data->IsEmpty())
        throw client::EZrvDataSetError("There is no record to store the value in");
      data->Edit();
    }
    // Empty bytes make the field null rather than a zero-length blob; Clear relies on this.
    if (bytes.empty())
      field->Clear();
    else
      field->SetAsVariant(client::TZrvBytes(std::move(bytes)));
    if (wasBrowsing) data->Post();
    Reload();
    return true;
  } catch (const std::exception& error) {
    // Cancels only an edit this call started. A failing cancel is swallowed, so the original error
    // is the one shown.
    try {
      if (wasBrowsing && data->State() == client::dsEdit) data->Cancel();
    } catch (const std::exception&) {
      // The first error is the one worth showing.
    }
    ShowError(error.what());
    return false;
  }
}

bool TBlobForm::LoadFromFile(const std::string& path) {
  std::string content;
  // Files over 256 MiB, non-regular files and unreadable ones are refused. An empty file stores an
  // empty value and so clears the field.
  if (!ReadSmallFile(path, kMaxBlobFile, content)) {
    ShowError("Cannot read \"" + path + "\"");
    return false;
  }
  return Store(std::vector<uint8_t>(content.begin(), content.end()));
}

bool TBlobForm::SaveToFile(const std::string& path) {
  const std::vector<uint8_t>& bytes = FProvider.RawBytes();
  // With no bytes there is nothing to write: this returns false without a message.
  if (bytes.empty()) return false;
  if (!ReplaceSmallFile(
          path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    ShowError("Cannot write \"" + path + "\"");
    return false;
  }
  return true;
}

void TBlobForm::LoadCommand() {
  if (!FServices) return;
  const std::string file = FServices->ChooseOpenFile(
      "Load Blob", "Pictures (*.bmp *.gif *.jpg *.jpeg);;All files (*)", "");
  // An empty name means the chooser was cancelled.
  if (!file.empty()) LoadFromFile(file);
}

void TBlobForm::SaveCommand() {
  if (!FServices || FProvider.RawBytes().empty()) return;
  std::string filter = "All files (*)";
  std::string extension;
  if (FProvider.HasRecognisedFormat()) {
    extension = FProvider.FormatExtension();
    // A recognised format narrows the chooser to its own extension, as "<description> (*.ext)",
    // and offers that extension as the default.
    filter = FProvider.FormatDescription() + " (*." + extension + ")";
  }
  const std::string file = FServices->ChooseSaveFile("Save Blob", filter, extension, "");
  if (!file.empty()) SaveToFile(file);
}

void TBlobForm::Copy() {
  if (!FImage.isNull()) QGuiApplication::clipboard()->setImage(FImage);
}

bool TBlobForm::Paste() {
  const QImage image = QGuiApplication::clipboard()->image();
  if (image.isNull()) return false;
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  // The picture is converted to 24-bit RGB, which drops any alpha, and is encoded in memory as BMP
  // before being stored.
  if (!image.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP")) {
    ShowError("Cannot store the picture");
    return false;
  }
  return Store(std::vector<uint8_t>(encoded.begin(), encoded.end()));
}

bool TBlobForm::Clear() {
  return Store({});
}

bool TBlobForm::StaysOnTop() const {
  return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void TBlobForm::SetStaysOnTop(bool onTop) {
  // Stops the recursion: setChecked below fires toggled, which calls this again with the same
  // value and returns here.
  if (onTop == StaysOnTop()) return;
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  FStayOnTop->setChecked(onTop);
  if (visible) show(); // changing the flags hides a window
}

} // namespace zarvo
