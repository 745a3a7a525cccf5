// The viewer's dialog services on the desktop: modal Qt message boxes and
// file choosers, centred over the window that owns them.
//
// Confirmations and warnings stay on top of other windows, as the main
// window's questions must not hide behind a detail window.
// GUI thread only.
#pragma once

#include "viewer/model/ZrvViewerServices.h"

#include <QPointer>
#include <QWidget>

namespace zarvo {

class TZrvDialogServices : public TZrvViewerServices {
public:
  // `owner` (borrowed; may be null) is the window the dialogs belong to.
  explicit TZrvDialogServices(QWidget* owner = nullptr) : FOwner(owner) {}
  void SetOwner(QWidget* owner) { FOwner = owner; }

  void Show(TZrvMessageKind kind, std::string_view text) override;
  bool Confirm(std::string_view text) override;
  std::string ChooseOpenFile(std::string_view caption, std::string_view filter,
                             std::string_view folder) override;
  std::string ChooseSaveFile(std::string_view caption, std::string_view filter,
                             std::string_view defaultExtension, std::string_view file) override;
  std::string ChooseFolder(std::string_view caption, std::string_view folder) override;

private:
  QPointer<QWidget> FOwner;
};

// "\r\n" and a lone "\r" as the line breaks a Qt label shows.
QString MessageText(std::string_view text);

} // namespace zarvo
