// The C interface: operations whose engine work is not part of this build
// yet — statements, conditions in the native language or SQL, full-text
// indexes, import and export, restructuring, checking, single-file
// databases and master/detail links. Each one checks its
// handle as every entry point does (an invalid handle gives the code of its
// kind) and then answers ZRV_ERR_WRONG_CONTEXT ("Function can not be called
// in this context"). Where part of an operation works without the missing
// engine (switching a range off, a filter once a compiler is registered),
// that part is served.
#include "api/ZrvApiCursor.h"
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiText.h"
#include "engine/ZrvCalculation.h"
#include "engine/ZrvCursor.h"
#include "util/qvCodePage.h"

using namespace zarvo;

namespace {

// Gives ZRV_ERR_WRONG_CONTEXT for a live session and ZRV_ERR_INVALID_SESSION otherwise, so handle
// errors come ahead of the missing operation. The two helpers below do the same for relations and
// cursors.
int32_t SessionThenPending(int32_t session) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall&) -> int32_t {
    return ZrvApi().Session(session) != nullptr ? ZRV_ERR_WRONG_CONTEXT : ZRV_ERR_INVALID_SESSION;
  });
}

int32_t RelationThenPending(int32_t relation) {
  // IsRelation only tests the handle; it does not enter the relation through the call record.
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall&) -> int32_t {
    return ZrvApi().IsRelation(relation) ? ZRV_ERR_WRONG_CONTEXT : ZRV_ERR_INVALID_RELATION;
  });
}

int32_t CursorThenPending(int32_t cursor) {
  // IsCursor only tests the handle; it does not enter the cursor.
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall&) -> int32_t {
    return ZrvApi().IsCursor(cursor) ? ZRV_ERR_WRONG_CONTEXT : ZRV_ERR_INVALID_CURSOR;
  });
}

// No statement can be created yet, so no statement handle is valid.
int32_t InvalidStatement() {
  return ZRV_ERR_INVALID_STATEMENT;
}

} // namespace

extern "C" {

// --- databases ----------------------------------------------------------------

ZRV_API int32_t ZrvCompressDatabase(ZrvSession session) {
  // Only the session handle decides the answer.
  return SessionThenPending(session);
}

// The session is checked first, so when both handles are bad the session error is returned.
ZRV_API int32_t ZrvCheckDatabase(ZrvSession session, ZrvRelation relation) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall&) -> int32_t {
    if (ZrvApi().Session(session) == nullptr) return ZRV_ERR_INVALID_SESSION;
    if (!ZrvApi().IsRelation(relation)) return ZRV_ERR_INVALID_RELATION;
    return ZRV_ERR_WRONG_CONTEXT;
  });
}

// --- relations ----------------------------------------------------------------

ZRV_API int32_t ZrvRestructureTable(ZrvRelation relation, const ZrvTableDescription*,
                                    const ZrvWideChar*, const ZrvTableSpecLists*,
                                    ZrvProgressCallback, void*) {
  // Only the relation handle is examined; the description, name and spec lists are ignored.
  return RelationThenPending(relation);
}

ZRV_API int32_t ZrvGetFulltextIndexCount(ZrvRelation relation) {
  // All full-text index calls answer from the relation check alone.
  return RelationThenPending(relation);
}

ZRV_API int32_t ZrvGetFulltextIndexInfo(ZrvRelation relation, int32_t,
                                        ZrvFulltextIndexDescription*) {
  return RelationThenPending(relation);
}

ZRV_API int32_t ZrvCreateFulltextIndex(ZrvRelation relation, const char*, const char*, const char*,
                                       ZrvProgressCallback, void*) {
  return RelationThenPending(relation);
}

ZRV_API int32_t ZrvDeleteFulltextIndex(ZrvRelation relation, const char*) {
  return RelationThenPending(relation);
}

ZRV_API int32_t ZrvBuildClassicFulltextIndex(ZrvRelation relation, ZrvClassicFulltextBuild*,
                                             ZrvProgressCallback, void*) {
  return RelationThenPending(relation);
}

// --- selection ----------------------------------------------------------------

ZRV_API int32_t ZrvSetFilter(ZrvCursor cursor, const ZrvWideChar* condition, int32_t options) {
  // Unlike the purely pending calls, this one enters the cursor and, where it can, hands the
  // condition on.
  return ZrvApi().Guard(ZRV_ERR_INVALID_EXPRESSION, [&](TZrvApiCall& in) -> int32_t {
    TZrvApiRegistry::TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    const std::u16string text = ZrvApiWideArgument(condition);
    // Removing the filter needs no compiler; setting one does.
    if (!text.empty() && ExpressionFactory(kZrvLanguageNative) == nullptr)
      return ZRV_ERR_WRONG_CONTEXT;
    // Once the text is empty or a native compiler is registered, the cursor's own SetFilter
    // decides the result, options included.
    return entry->Cursor->SetFilter(text, options);
  });
}

ZRV_API int32_t ZrvSetWordFilter(ZrvCursor cursor, const char*, const ZrvWideChar*, int32_t) {
  // Word filters check only the cursor handle.
  return CursorThenPending(cursor);
}

ZRV_API int32_t ZrvSetRange(ZrvCursor cursor, const char* condition) {
  return ZrvApi().Guard(ZRV_ERR_INVALID_EXPRESSION, [&](TZrvApiCall& in) -> int32_t {
    TZrvApiRegistry::TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // A null or empty condition goes straight to ClearRange, before any compiler is looked for.
    if (condition == nullptr || condition[0] == 0) return entry->Cursor->ClearRange();
    if (ExpressionFactory(kZrvLanguageNative) == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    // The condition arrives as UTF-8 and is widened before the cursor parses it.
    const int16_t status = entry->Cursor->SetRangeCondition(Utf8ToWide(condition));
    // Both the not-in-context and the invalid-condition statuses are reported as
    // ZRV_ERR_INVALID_EXPRESSION; every other status is returned as it stands.
    return status == kZrvResultNotInContext || status == kZrvResultInvalidCondition
               ? int32_t(ZRV_ERR_INVALID_EXPRESSION)
               : int32_t(status);
  });
}

ZRV_API int32_t ZrvLinkToMaster(ZrvCursor cursor, ZrvCursor master, const char*) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall&) -> int32_t {
    // Both cursors must be valid handles; if either is not, the result is ZRV_ERR_INVALID_CURSOR.
    if (!ZrvApi().IsCursor(cursor) || !ZrvApi().IsCursor(master)) return ZRV_ERR_INVALID_CURSOR;
    return ZRV_ERR_WRONG_CONTEXT;
  });
}

ZRV_API int32_t ZrvSetLinkCallback(ZrvCursor cursor, ZrvLinkCallback, void*) {
  return CursorThenPending(cursor);
}

// --- import and export ----------------------------------------------------------

ZRV_API int32_t ZrvExportTable(ZrvCursor cursor, const char*, const int16_t*, int32_t, const char*,
                               ZrvProgressCallback, void*) {
  // Export and import calls examine only the cursor handle.
  return CursorThenPending(cursor);
}

ZRV_API int32_t ZrvExportText(ZrvCursor cursor, const char*, const int16_t*, int32_t, const char*,
                              const ZrvTextFileOptions*, ZrvProgressCallback, void*) {
  return CursorThenPending(cursor);
}

ZRV_API int32_t ZrvExportDBase(ZrvCursor cursor, const char*, const int16_t*, int32_t, const char*,
                               int32_t, ZrvProgressCallback, void*) {
  return CursorThenPending(cursor);
}

ZRV_API int32_t ZrvExportXml(ZrvCursor cursor, const char*, const int16_t*, int32_t, const char*,
                             ZrvProgressCallback, void*) {
  return CursorThenPending(cursor);
}

ZRV_API int32_t ZrvImportTable(ZrvCursor cursor, const char*, const int16_t*, int32_t, const char*,
                               int32_t, int32_t, int32_t*, ZrvProgressCallback, void*) {
  return CursorThenPending(cursor);
}

ZRV_API int32_t ZrvImportText(ZrvCursor cursor, const char*, const int16_t*, int32_t, const char*,
                              const ZrvTextFileOptions*, int32_t, int32_t, int32_t*,
                              ZrvProgressCallback, void*) {
  return CursorThenPending(cursor);
}

ZRV_API int32_t ZrvImportDBase(ZrvCursor cursor, const char*, const int16_t*, int32_t, const char*,
                               int32_t, int32_t, int32_t, int32_t*, ZrvProgressCallback, void*) {
  return CursorThenPending(cursor);
}

// --- statements -------------------------------------------------------------------

ZRV_API int32_t ZrvCreateStatement(ZrvSession session) {
  // Gives ZRV_ERR_INVALID_SESSION for a bad session and ZRV_ERR_WRONG_CONTEXT otherwise, so no
  // statement handle ever comes into being.
  return SessionThenPending(session);
}

ZRV_API int32_t ZrvFreeStatement(ZrvStatement) {
  // No handle check is made, since no statement handle can exist.
  return InvalidStatement();
}

ZRV_API int32_t ZrvSetStatementText(ZrvStatement, const ZrvWideChar*) {
  return InvalidStatement();
}

ZRV_API int32_t ZrvGetErrorPosition(ZrvStatement, int32_t*, int32_t*) {
  return InvalidStatement();
}

ZRV_API int32_t ZrvDeclareParameter(ZrvStatement, const char*, int32_t) {
  return InvalidStatement();
}

ZRV_API int32_t ZrvClearParameterValues(ZrvStatement) {
  return InvalidStatement();
}

ZRV_API int32_t ZrvSetParameterValue(ZrvStatement, const char*, const ZrvWideChar*, int32_t) {
  return InvalidStatement();
}

ZRV_API int32_t ZrvPrepareStatement(ZrvStatement) {
  return InvalidStatement();
}

ZRV_API int32_t ZrvExecute(ZrvStatement, int32_t) {
  return InvalidStatement();
}

ZRV_API int32_t ZrvUnprepareStatement(ZrvStatement) {
  return InvalidStatement();
}

ZRV_API int32_t ZrvGetResultCursor(ZrvStatement) {
  return InvalidStatement();
}

} // extern "C"
