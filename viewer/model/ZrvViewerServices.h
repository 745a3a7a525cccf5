// The dialogs the viewer's windows ask the user through: message boxes,
// yes/no questions and file choosers. The windows reach them only through
// this interface; the desktop implementation (viewer/ui/ZrvDialogServices.h)
// shows modal Qt dialogs, the tests answer from a script and never block.
//
// Texts are UTF-8; "\r\n" inside a message is shown as a line break.
// Not thread-safe: used from the GUI thread.
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

enum TZrvMessageKind {
  mkError,       // a failed operation: the error's message
  mkWarning,     // caption "Information" with a warning icon
  mkInformation, // a result worth telling
};

inline constexpr std::string_view kConfirmCaption = "Confirm";
inline constexpr std::string_view kWarningCaption = "Information";

class TZrvViewerServices {
public:
  virtual ~TZrvViewerServices() = default;

  // Shows `text` and waits until the user closed the box.
  virtual void Show(TZrvMessageKind kind, std::string_view text) = 0;
  // Asks a yes/no question (caption kConfirmCaption); true for yes.
  virtual bool Confirm(std::string_view text) = 0;

  // File choosers. `filter` is a list of "Description (*.ext)" entries
  // separated by ";;". Each returns the chosen absolute path, "" when the
  // user cancelled.
  virtual std::string ChooseOpenFile(std::string_view caption, std::string_view filter,
                                     std::string_view folder) = 0;
  // `defaultExtension` (without dot) is added to a name typed without one;
  // `file` is the proposed name or path.
  virtual std::string ChooseSaveFile(std::string_view caption, std::string_view filter,
                                     std::string_view defaultExtension, std::string_view file) = 0;
  virtual std::string ChooseFolder(std::string_view caption, std::string_view folder) = 0;
};

} // namespace zarvo
