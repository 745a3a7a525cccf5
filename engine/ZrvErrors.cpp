/*
 * Formats engine messages by putting an argument in place of the first "%s" of a table message,
 * and builds the exception that carries code and description. ZrvFormatErrorMessage and its wide
 * form share ErrorTemplate, which picks the sharing-violation text for code 32 only when an
 * argument is given. EngineMessage goes back through ZrvFormatErrorMessage with the description
 * turned into 8-bit text.
 */
#include "engine/ZrvErrors.h"

#include "util/qvCodePage.h"

namespace zarvo {

std::string ZrvFormatMessage(int code, std::string_view argument) {
  std::string_view text = ZrvMessageText(code);
  // Only the first "%s" is replaced; the rest of the text after it is copied as it stands, so a
  // second "%s" would stay literal.
  const size_t at = text.find("%s");
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + argument.size());
  out.append(text.substr(0, at));
  out.append(argument);
  out.append(text.substr(at + 2));
  return out;
}

namespace {

constexpr std::string_view kSharingViolationText =
    "Table \"%s\" is opened by another session or program that excludes this open "
    "(sharing violation)";

std::string_view ErrorTemplate(int code, bool hasArgument) {
  // With an empty argument code 32 keeps its table text, which has no place for a file name.
  if (code == kZrvErrSharingViolation && hasArgument) return kSharingViolationText;
  return ZrvMessageText(code);
}

} // namespace

std::string ZrvFormatErrorMessage(int code, std::string_view argument) {
  const std::string_view text = ErrorTemplate(code, !argument.empty());
  const size_t at = text.find("%s");
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out.append(argument);
  out.append(text.substr(at + 2));
  return out;
}

std::u16string ZrvFormatErrorMessageWide(int code, std::u16string_view argument) {
  const std::string_view text = ErrorTemplate(code, !argument.empty());
  const size_t at = text.find("%s");
  // Only the template pieces are converted, and the argument is appended as wide text between
  // them, so it never passes through 8-bit text.
  if (at == std::string_view::npos) return AnsiToWide(text);
  std::u16string out = AnsiToWide(text.substr(0, at));
  out.append(argument);
  out.append(AnsiToWide(text.substr(at + 2)));
  return out;
}

// The code is narrowed to int16_t. FWhat is built once here so that the noexcept what() only has
// to return its buffer.
EZrvEngine::EZrvEngine(int code, std::u16string description)
    : FCode(int16_t(code)), FDescription(std::move(description)) {
  FWhat = "Code = " + std::to_string(code) + ", Description = " + WideToUtf8(FDescription);
}

EZrvEngine::EZrvEngine(int code, std::string_view description)
    : EZrvEngine(code, AnsiToWide(description)) {}

std::string EZrvEngine::DescriptionAnsi() const {
  return WideToAnsiLossy(FDescription);
}

// The description passes through the lossy conversion before formatting, unlike the wide
// formatter.
std::string EZrvEngine::EngineMessage() const {
  return ZrvFormatErrorMessage(FCode, DescriptionAnsi());
}

void ZrvRaise(int code, std::string_view description) {
  throw EZrvEngine(code, description);
}

void ZrvRaiseW(int code, std::u16string description) {
  throw EZrvEngine(code, std::move(description));
}

} // namespace zarvo
