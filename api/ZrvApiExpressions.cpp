// The C interface: evaluating a native-language expression over a cursor's
// current record, and where the last refused text went wrong.
#include "api/ZrvApiCursor.h"
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiText.h"
#include "engine/ZrvAccessor.h"
#include "engine/ZrvCalculation.h"
#include "engine/ZrvCursor.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvVariant.h"
#include "engine/session/ZrvLocalSession.h"

using namespace zarvo;

extern "C" {

ZRV_API int32_t ZrvEvaluate(ZrvCursor cursor, const ZrvWideChar* expression, ZrvWideChar* buffer,
                            int32_t capacity) {
  return ZrvApi().Guard(ZRV_ERR_INVALID_EXPRESSION, [&](TZrvApiCall& in) -> int32_t {
    TZrvApiRegistry::TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    if (!ZrvApiBufferValid(buffer, capacity)) return ZRV_ERR_WRONG_CONTEXT;
    IZrvExpressionFactory* factory = ExpressionFactory(kZrvLanguageNative);
    if (factory == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    const std::u16string text = ZrvApiWideArgument(expression);
    TZrvAccessor& accessor = entry->Cursor->Accessor();
    TZrvRelation& relation = accessor.Relation();
    // Off every row (an empty view) the fields read as NULL.
    const bool onRow = accessor.RecordNumber() > 0;
    const uint8_t* record = onRow ? accessor.Record() : nullptr;
    TZrvVariant value;
    try {
      std::unique_ptr<TZrvCalculation> calculation = factory->CreateCalculation(relation, text);
      calculation->Evaluate(relation, record, value);
    } catch (const EZrvEngine& error) {
      // Every failure of the text is the one code; the engine error tells why.
      if (TZrvLocalSession* owner = ZrvApi().Session(entry->Session))
        owner->Services().RecordException(error);
      return ZRV_ERR_INVALID_EXPRESSION;
    }
    return ZrvApiCopyWide(value.AsText(), buffer, capacity);
  });
}

ZRV_API int32_t ZrvGetExpressionErrorPosition(ZrvSession session) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall&) -> int32_t {
    if (ZrvApi().Session(session) == nullptr) return ZRV_ERR_INVALID_SESSION;
    return LastExpressionPosition();
  });
}

} // extern "C"
