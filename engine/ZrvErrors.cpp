#include "engine/ZrvErrors.h"

#include "util/qvCodePage.h"

namespace zarvo {

std::string ZrvFormatMessage(int code, std::string_view argument) {
  std::string_view text = ZrvMessageText(code);
  const size_t at = text.find("%s");
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + argument.size());
  out.append(text.substr(0, at));
  out.append(argument);
  out.append(text.substr(at + 2));
  return out;
}

EZrvEngine::EZrvEngine(int code, std::u16string description)
    : FCode(int16_t(code)), FDescription(std::move(description)) {
  FWhat = "Code = " + std::to_string(code) + ", Description = " + WideToUtf8(FDescription);
}

EZrvEngine::EZrvEngine(int code, std::string_view description)
    : EZrvEngine(code, AnsiToWide(description)) {}

std::string EZrvEngine::DescriptionAnsi() const { return WideToAnsiLossy(FDescription); }

std::string EZrvEngine::EngineMessage() const {
  return ZrvFormatMessage(FCode, DescriptionAnsi());
}

void ZrvRaise(int code, std::string_view description) { throw EZrvEngine(code, description); }

void ZrvRaiseW(int code, std::u16string description) {
  throw EZrvEngine(code, std::move(description));
}

}  // namespace zarvo
