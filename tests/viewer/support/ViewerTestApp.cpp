#include "tests/viewer/support/ViewerTestApp.h"

#include <cstdlib>

namespace zarvo::test {

QApplication& ViewerApplication() {
  static int argc = 1;
  static char name[] = "viewer_tests";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Never destroyed: tearing Qt down among the exit handlers of the test
  // program crashes in Qt's input devices, and nothing is gained by it.
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

std::vector<std::string> TFakeViewerServices::Texts() const {
  std::vector<std::string> texts;
  for (const TShown& shown : Shown)
    texts.push_back(shown.Text);
  return texts;
}

void TFakeViewerServices::Show(TZrvMessageKind kind, std::string_view text) {
  Shown.push_back({kind, std::string(text)});
}

bool TFakeViewerServices::Confirm(std::string_view text) {
  Shown.push_back({mkInformation, "? " + std::string(text)});
  if (Answers.empty()) return false;
  const bool answer = Answers.front();
  Answers.pop_front();
  return answer;
}

std::string TFakeViewerServices::NextFile(std::string_view caption) {
  Asked.emplace_back(caption);
  if (Files.empty()) return {};
  std::string file = Files.front();
  Files.pop_front();
  return file;
}

std::string TFakeViewerServices::ChooseOpenFile(std::string_view caption, std::string_view,
                                                std::string_view) {
  return NextFile(caption);
}

std::string TFakeViewerServices::ChooseSaveFile(std::string_view caption, std::string_view,
                                                std::string_view, std::string_view) {
  return NextFile(caption);
}

std::string TFakeViewerServices::ChooseFolder(std::string_view caption, std::string_view) {
  return NextFile(caption);
}

} // namespace zarvo::test

// LeakSanitizer asks the program for its suppressions. Fontconfig, which Qt
// loads for its fonts, keeps its caches until the process ends and frees
// them never; nothing else is suppressed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
