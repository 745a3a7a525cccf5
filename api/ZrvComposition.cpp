/*
 * Implements the composition root. Construction registers the native expression factory as
 * language 0. Destruction clears that registration only if the registry still holds this root's
 * factory, so a factory registered later is left in place. Wire and WireLanguage give each session
 * its table-parts and filter factories.
 */
#include "api/ZrvComposition.h"

#include "engine/ZrvCalculation.h"
#include "engine/session/ZrvLocalSession.h"
#include "lang/ZrvZplExpressions.h"
#include "lang/ZrvZplSession.h"

namespace zarvo {

TZrvComposition::TZrvComposition() : FNativeLanguage(std::make_unique<TZrvZplFactory>()) {
  RegisterExpressionFactory(kZrvLanguageNative, FNativeLanguage.get());
}

TZrvComposition::~TZrvComposition() {
  if (ExpressionFactory(kZrvLanguageNative) == FNativeLanguage.get())
    RegisterExpressionFactory(kZrvLanguageNative, nullptr);
}

void TZrvComposition::Wire(TZrvLocalSession& session) {
  // A static function is stored, so the pointer does not depend on this root's lifetime.
  session.SetTablePartsFactory(&TablePartsFor);
}

void TZrvComposition::WireLanguage(TZrvLocalSession& session,
                                   const std::shared_ptr<TZrvZplSession>& language) {
  session.SetFilterFactory(kZrvLanguageNative, TZrvZplSession::FilterFactory(language));
}

TZrvTableParts TZrvComposition::TablePartsFor(TqvFileSystem& fileSystem, TZrvPageManager& manager,
                                              int sessionNo) {
  // Adds nothing beyond the session's default parts.
  return TZrvLocalSession::DefaultTableParts(fileSystem, manager, sessionNo);
}

} // namespace zarvo
