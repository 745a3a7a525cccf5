// The C interface: evaluating a native-language expression over a cursor's
// current record, where the last refused text went wrong, and the
// session's declared procedures and external functions.
#include "api/ZrvApiCursor.h"
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiText.h"
#include "engine/ZrvAccessor.h"
#include "engine/ZrvCalculation.h"
#include "engine/ZrvCursor.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvVariant.h"
#include "engine/session/ZrvLocalSession.h"
#include "lang/ZrvZplSession.h"

using namespace zarvo;

namespace {

// NewTable of the language: a table of the session's database with the
// columns of `source`. Runs inside a call that entered the session.
int NewTableLike(int32_t session, TZrvRelation& source, std::string_view name,
                 int32_t firstRecordId, int level) {
  TZrvLocalSession* owner = ZrvApi().Session(session);
  // A session that has gone yields the invalid-table-name error.
  if (owner == nullptr) return -kZrvErrInvalidTableName;
  // Names that IsTableNameInside rejects are refused before any work is done.
  if (!TZrvLocalSession::IsTableNameInside(name)) return -kZrvErrInvalidIdentifier;
  // The columns go through the same descriptor and ZrvApiBuildTableSpec path as the interface's
  // own calls. The new table thus gets the columns as the interface reports them, with a Char
  // column becoming a String of size 1.
  std::vector<ZrvColumnDescriptor> columns(size_t(source.ColumnCount()));
  for (int column = 1; column <= source.ColumnCount(); ++column)
    ZrvApiFillColumnDescriptor(source, column, columns[size_t(column) - 1]);
  ZrvTableDescription table{};
  // A level of 0 means the source table's level.
  table.Level = int16_t(level ? level : source.GetLevel());
  ZrvTableSpecLists lists{};
  lists.Columns = columns.data();
  lists.ColumnCount = int32_t(columns.size());
  int16_t status = owner->CreateTable(name, u"", ZrvApiBuildTableSpec(table, lists));
  // A failure, or a first record id of 1, ends the work here with no reopening.
  if (status < 0 || firstRecordId == 1) return status;
  // The first AutoInc value: set on the new, still empty table.
  const int number = owner->OpenTable(name, u"", true, TZrvLocalSession::kInternalRights);
  if (number < 0) return number;
  TZrvTable* created = owner->Table(number);
  // A table without an AutoInc column, meaning AutoIncColumn below 1, is refused. Otherwise the
  // next value is set under the table's write lock.
  status = created == nullptr || created->AutoIncColumn() < 1 ? int16_t(-kZrvErrNoRecordId)
                                                              : created->WriteLock();
  if (status >= 0) {
    status = created->DataFile().SetNextAutoInc(firstRecordId);
    // The table is unlocked only when the lock was taken.
    created->WriteUnlock();
  }
  // The table is closed whether or not the value was set. An earlier failure wins over the close
  // result.
  const int16_t closed = owner->CloseRelation(number);
  return status < 0 ? status : closed;
}

// The language state of a session the call entered.
TZrvZplSession& Language(int32_t session) {
  // Dereferenced without a check: the session's data must already hold its language state.
  return *ZrvApi().SessionData(session).Language;
}

int32_t Refused(int32_t session, int error, std::u16string argument) {
  // The engine error is recorded for the session, so it tells why. When the session is gone, only
  // the code is returned.
  if (TZrvLocalSession* owner = ZrvApi().Session(session))
    owner->Services().RecordException(EZrvEngine(error, std::move(argument)));
  return ZRV_ERR_INVALID_EXPRESSION;
}

} // namespace

std::shared_ptr<TZrvZplSession> zarvo::ZrvApiNewLanguage(int32_t handle) {
  auto language = std::make_shared<TZrvZplSession>();
  // The handle is captured by value, so each NewTable the language runs works against this one
  // session.
  language->Host().NewTable = [handle](TZrvRelation& source, std::string_view name,
                                       int32_t firstRecordId, int level) {
    return NewTableLike(handle, source, name, firstRecordId, level);
  };
  return language;
}

extern "C" {

ZRV_API int32_t ZrvEvaluate(ZrvCursor cursor, const ZrvWideChar* expression, ZrvWideChar* buffer,
                            int32_t capacity) {
  return ZrvApi().Guard(ZRV_ERR_INVALID_EXPRESSION, [&](TZrvApiCall& in) -> int32_t {
    TZrvApiRegistry::TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // The buffer is checked before any expression work starts.
    if (!ZrvApiBufferValid(buffer, capacity)) return ZRV_ERR_WRONG_CONTEXT;
    IZrvExpressionFactory* factory = ExpressionFactory(kZrvLanguageNative);
    if (factory == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    const std::u16string text = ZrvApiWideArgument(expression);
    TZrvAccessor& accessor = entry->Cursor->Accessor();
    TZrvRelation& relation = accessor.Relation();
    // Off every row (an empty view) the fields read as NULL.
    const bool onRow = accessor.RecordNumber() > 0;
    // Off every row the record pointer is null, which the calculation reads as NULL fields.
    const uint8_t* record = onRow ? accessor.Record() : nullptr;
    TZrvVariant value;
    try {
      // Native text: against the session's procedures, external functions
      // and variables.
      std::unique_ptr<TZrvCalculation> calculation;
      // Native text is compiled against the session's language store. Another factory builds the
      // calculation its own way.
      if (dynamic_cast<TZrvZplFactory*>(factory))
        calculation =
            std::make_unique<TZrvZplCalculation>(relation, text, Language(entry->Session).Store());
      else
        calculation = factory->CreateCalculation(relation, text);
      calculation->Evaluate(relation, record, value);
    } catch (const EZrvEngine& error) {
      // Every failure of the text is the one code; the engine error tells why.
      if (TZrvLocalSession* owner = ZrvApi().Session(entry->Session))
        owner->Services().RecordException(error);
      return ZRV_ERR_INVALID_EXPRESSION;
    }
    // The result is copied out as text, and the return value is ZrvApiCopyWide's.
    return ZrvApiCopyWide(value.AsText(), buffer, capacity);
  });
}

ZRV_API int32_t ZrvGetExpressionErrorPosition(ZrvSession session) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall&) -> int32_t {
    // This only checks that the session exists and does not enter it. The position returned is
    // that of the last refused text.
    if (ZrvApi().Session(session) == nullptr) return ZRV_ERR_INVALID_SESSION;
    return LastExpressionPosition();
  });
}

} // extern "C"

extern "C" {

ZRV_API int32_t ZrvDeclareProcedure(ZrvSession session, const ZrvWideChar* header,
                                    const ZrvWideChar* body) {
  return ZrvApi().Guard(ZRV_ERR_INVALID_EXPRESSION, [&](TZrvApiCall& in) -> int32_t {
    if (in.EnterSession(session) == nullptr) return ZRV_ERR_INVALID_SESSION;
    // The position is reset first, so a position from an earlier refusal does not linger after
    // this declaration.
    SetLastExpressionPosition(-1);
    const std::u16string headerText = ZrvApiWideArgument(header);
    int error = 0;
    std::u16string argument;
    const int number =
        Language(session).DeclareProcedure(headerText, ZrvApiWideArgument(body), error, argument);
    // A positive number is success. A zero error from the language is recorded as 25.
    return number > 0 ? number : Refused(session, error ? error : 25, argument);
  });
}

ZRV_API int32_t ZrvDeclareExternal(ZrvSession session, const char* name, const char* library,
                                   const char* params, const char* resultType) {
  return ZrvApi().Guard(ZRV_ERR_INVALID_EXPRESSION, [&](TZrvApiCall& in) -> int32_t {
    if (in.EnterSession(session) == nullptr) return ZRV_ERR_INVALID_SESSION;
    SetLastExpressionPosition(-1);
    std::string texts[4];
    const char* given[4] = {name, library, params, resultType};
    // All four texts must convert from UTF-8, or nothing is declared.
    for (int i = 0; i < 4; ++i)
      if (!ZrvApiUtf8Argument(given[i], texts[i])) return ZRV_ERR_WRONG_DATA_TYPE;
    const int number = Language(session).DeclareExternal(texts[0], texts[1], texts[2], texts[3]);
    // A result that is not positive is negated to an engine error, which is recorded with the
    // function's name.
    return number > 0 ? number : Refused(session, -number, Utf8ToWide(texts[0]));
  });
}

} // extern "C"
