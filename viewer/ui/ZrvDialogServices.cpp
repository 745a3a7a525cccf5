/*
 * Implements the viewer's dialog services with modal Qt dialogs parented to the owner window.
 * UTF-8 text arrives as std::string_view and is converted to QString, and chosen paths go back out
 * as std::string. Message texts pass through MessageText so that Windows-style line breaks show as
 * single breaks. A cancelled file or folder chooser comes back as an empty string.
 */
#include "viewer/ui/ZrvDialogServices.h"

#include "viewer/model/ZrvViewerTexts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace zarvo {

namespace {

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string S(const QString& text) {
  return text.toStdString();
}

} // namespace

QString MessageText(std::string_view text) {
  QString result = Q(text);
  // "\r\n" is replaced first. Replacing the lone "\r" first would turn each pair into two breaks,
  // so "a\r\nb" would become "a\n\nb".
  result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return result;
}

void TZrvDialogServices::Show(TZrvMessageKind kind, std::string_view text) {
  QMessageBox box(FOwner);
  box.setText(MessageText(text));
  switch (kind) {
  case mkError:
    box.setWindowTitle(Q(kApplicationTitle));
    box.setIcon(QMessageBox::Critical);
    break;
  case mkWarning:
    box.setWindowTitle(Q(kWarningCaption));
    box.setIcon(QMessageBox::Warning);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    break;
  case mkInformation:
    box.setWindowTitle(Q(kApplicationTitle));
    box.setIcon(QMessageBox::Information);
    break;
  }
  box.exec();
}

bool TZrvDialogServices::Confirm(std::string_view text) {
  QMessageBox box(QMessageBox::Question, Q(kConfirmCaption), MessageText(text),
                  QMessageBox::Yes | QMessageBox::No, FOwner);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // No is the default button, so pressing Enter answers No.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::string TZrvDialogServices::ChooseOpenFile(std::string_view caption, std::string_view filter,
                                               std::string_view folder) {
  // A catch-all filter is appended after the caller's filter, joined by the ";;" that Qt uses to
  // separate filters.
  return S(QFileDialog::getOpenFileName(FOwner, Q(caption), Q(folder),
                                        Q(filter) + QStringLiteral(";;All files (*)")));
}

std::string TZrvDialogServices::ChooseSaveFile(std::string_view caption, std::string_view filter,
                                               std::string_view defaultExtension,
                                               std::string_view file) {
  QFileDialog dialog(FOwner, Q(caption), Q(file), Q(filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(Q(defaultExtension));
  // Cancelling, or accepting with nothing selected, yields an empty string. Qt adds the default
  // suffix when the typed name has none.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return S(dialog.selectedFiles().front());
}

std::string TZrvDialogServices::ChooseFolder(std::string_view caption, std::string_view folder) {
  return S(QFileDialog::getExistingDirectory(FOwner, Q(caption), Q(folder)));
}

} // namespace zarvo
