// The one application object of the viewer test program, and a test double
// of the viewer's dialog services.
#pragma once

#include "viewer/model/ZrvViewerServices.h"

#include <QApplication>
#include <deque>
#include <string>
#include <vector>

namespace zarvo::test {

// Creates the QApplication on first use (offscreen unless QT_QPA_PLATFORM
// says otherwise). Every test that needs Qt calls it first.
QApplication& ViewerApplication();

// Records every message and question; answers questions and file choosers
// from queues (no more answers: "no" and "").
class TFakeViewerServices : public TZrvViewerServices {
public:
  struct TShown {
    TZrvMessageKind Kind;
    std::string Text;
  };
  std::vector<TShown> Shown;
  std::deque<bool> Answers;
  std::deque<std::string> Files;
  std::vector<std::string> Asked; // captions of file choosers, in order

  std::vector<std::string> Texts() const;
  void Clear() { Shown.clear(); }

  void Show(TZrvMessageKind kind, std::string_view text) override;
  bool Confirm(std::string_view text) override;
  std::string ChooseOpenFile(std::string_view caption, std::string_view filter,
                             std::string_view folder) override;
  std::string ChooseSaveFile(std::string_view caption, std::string_view filter,
                             std::string_view defaultExtension, std::string_view file) override;
  std::string ChooseFolder(std::string_view caption, std::string_view folder) override;

private:
  std::string NextFile(std::string_view caption);
};

} // namespace zarvo::test
