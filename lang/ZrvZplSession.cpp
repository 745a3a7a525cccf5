// The native language's state of one session.
#include "lang/ZrvZplSession.h"

#include "lang/ZrvCoderTables.h"
#include "lang/ZrvCoreCoder.h"

namespace zarvo {

// The shared store points back at this session's external call list and host, and OfSession marks
// it as a session's store.
TZrvZplSession::TZrvZplSession() : FStore(std::make_shared<TZrvZplStore>()) {
  FStore->ExternalCalls = &FExternalCalls;
  FStore->Host = &FHost;
  FStore->OfSession = true;
}

int TZrvZplSession::DeclareProcedure(std::u16string_view header, std::u16string_view body,
                                     int& error, std::u16string& argument) {
  // The lock is held across compilation, because the coder writes the declaration into the store's
  // variables.
  std::lock_guard<std::recursive_mutex> lock(FStore->Mutex);
  TZrvFixedCoderTables tables;
  TZrvCoreCoder coder(0, tables, FStore->Variables);
  coder.SetExternalCalls(&FExternalCalls);
  const int number = coder.DeclareProcedure(header, body, error);
  // On success the argument is emptied; on failure it takes the argument of the coder's last
  // error.
  argument = number ? std::u16string() : coder.LastError().Argument;
  return number;
}

int TZrvZplSession::DeclareExternal(std::string_view name, std::string_view library,
                                    std::string_view params, std::string_view resultType) {
  std::lock_guard<std::recursive_mutex> lock(FStore->Mutex);
  return FExternalCalls.AddProc(name, library, params, resultType);
}

std::shared_ptr<IZrvExpressionFactory>
TZrvZplSession::FilterFactory(const std::shared_ptr<TZrvZplSession>& session) {
  // The aliasing constructor shares ownership of the session while pointing at its member factory,
  // so the factory cannot outlive the session.
  return std::shared_ptr<IZrvExpressionFactory>(session, &session->FFilterFactory);
}

std::unique_ptr<TZrvCalculation>
TZrvZplSession::TFilterFactory::CreateCalculation(TZrvRelation& relation,
                                                  std::u16string_view text) {
  // Non-stored forms compile against the session's store and so see its declarations and
  // variables.
  return std::make_unique<TZrvZplCalculation>(relation, text, FSession.Store());
}

std::unique_ptr<TZrvCondition>
TZrvZplSession::TFilterFactory::CreateCondition(TZrvRelation& relation, std::u16string_view text) {
  return std::make_unique<TZrvZplCondition>(relation, text, FSession.Store());
}

std::unique_ptr<TZrvCalculation>
TZrvZplSession::TFilterFactory::CreateStoredCalculation(TZrvRelation& relation,
                                                        std::u16string_view text) {
  // Stored forms go to FStored and never see the session's store.
  return FStored.CreateStoredCalculation(relation, text);
}

std::unique_ptr<TZrvCondition>
TZrvZplSession::TFilterFactory::CreateStoredCondition(TZrvRelation& relation,
                                                      std::u16string_view text) {
  return FStored.CreateStoredCondition(relation, text);
}

} // namespace zarvo
