/*
 * Holds one atomic factory pointer per expression language and routes stored expression text to a
 * factory. StoredExpressionLanguage picks the language and the body from a leading "@" and the
 * table level. The Compile functions then call the factory's stored form, or raise error 7 naming
 * the language and the body when no factory is registered. A per-thread value records where the
 * last compilation failed. A guard object installs a factory and reinstates the earlier one when
 * it is destroyed.
 */
#include "engine/ZrvCalculation.h"

#include "engine/ZrvErrors.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <atomic>
#include <string>

namespace zarvo {
namespace {

// "The search-condition is invalid: %s": the text cannot be compiled here.
constexpr int kNoCompiler = 7;

std::atomic<IZrvExpressionFactory*> gFactories[kZrvLanguageCount] = {};

IZrvExpressionFactory& FactoryFor(int language, std::u16string_view text) {
  if (IZrvExpressionFactory* factory = ExpressionFactory(language)) return *factory;
  // The argument carries the body without any leading "@".
  std::u16string argument = u"no compiler for language " + AnsiToWide(std::to_string(language));
  argument += u": ";
  argument += text;
  // Nothing follows this call, so it must raise instead of returning.
  ZrvRaiseW(kNoCompiler, std::move(argument));
}

} // namespace

void RegisterExpressionFactory(int language, IZrvExpressionFactory* factory) {
  // The range check comes before indexing gFactories, so an out-of-range number never touches the
  // array.
  CheckPrecondition(language >= 0 && language < kZrvLanguageCount, "Unknown expression language");
  gFactories[language].store(factory);
}

namespace {
// Each thread starts with -1, meaning no failure has been recorded.
thread_local int32_t tLastExpressionPosition = -1;
} // namespace

void SetLastExpressionPosition(int32_t position) noexcept {
  tLastExpressionPosition = position;
}
int32_t LastExpressionPosition() noexcept {
  return tLastExpressionPosition;
}

IZrvExpressionFactory* ExpressionFactory(int language) noexcept {
  if (language < 0 || language >= kZrvLanguageCount) return nullptr;
  return gFactories[language].load();
}

int StoredExpressionLanguage(std::u16string_view text, int level,
                             std::u16string_view& body) noexcept {
  if (!text.empty() && text.front() == u'@') {
    body = text.substr(1);
    return kZrvLanguageNative;
  }
  body = text;
  // For example, "@a+1" compiles as native "a+1" at any level, and "a+1" compiles as SQL at level
  // 5 and above but as native at level 4.
  return level >= 5 ? kZrvLanguageSql : kZrvLanguageNative;
}

std::unique_ptr<TZrvCalculation> CompileCalculation(TZrvRelation& relation,
                                                    std::u16string_view text, int level) {
  std::u16string_view body;
  // body views into text, so text must outlive the compilation call.
  const int language = StoredExpressionLanguage(text, level, body);
  return FactoryFor(language, body).CreateStoredCalculation(relation, body);
}

std::unique_ptr<TZrvCondition> CompileCondition(TZrvRelation& relation, std::u16string_view text,
                                                int level) {
  std::u16string_view body;
  const int language = StoredExpressionLanguage(text, level, body);
  return FactoryFor(language, body).CreateStoredCondition(relation, body);
}

TZrvExpressionFactoryRegistration::TZrvExpressionFactoryRegistration(int language,
                                                                     IZrvExpressionFactory& factory)
    : FLanguage(language), FPrevious(ExpressionFactory(language)) {
  RegisterExpressionFactory(language, &factory);
}

TZrvExpressionFactoryRegistration::~TZrvExpressionFactoryRegistration() {
  RegisterExpressionFactory(FLanguage, FPrevious);
}

} // namespace zarvo
