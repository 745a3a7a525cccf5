// TZrvZplSession: the native language's state of one session — the
// variable store with its declared procedures (and the statistic variables
// of the expressions the session evaluates against it), the external call
// list and the routine services (current directory, path substitutions).
// The C interface keeps one per session for the expressions a user
// evaluates (ZrvEvaluate) and for the declarations it accepts
// (ZrvDeclareProcedure, ZrvDeclareExternal), and lends its filter
// factory to the session's cursors, so that filters, marks and locates see
// the same declarations and variables. Stored expressions never compile
// against a session's store: they must not depend on one session's
// declarations, and the factory compiles them as language 0 does.
//
// Thread-safety: the store's mutex (TZrvZplStore::Mutex) guards the store,
// the external call list and the services; declarations and evaluations
// take it, so they may come from several threads.
#pragma once

#include "lang/ZrvExtCalls.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvZplExpressions.h"

#include <memory>
#include <string_view>

namespace zarvo {

class TZrvZplSession {
public:
  TZrvZplSession();
  TZrvZplSession(const TZrvZplSession&) = delete;
  TZrvZplSession& operator=(const TZrvZplSession&) = delete;

  // The session's routine services; the host installs its callbacks here.
  TZrvRoutineHost& Host() noexcept { return FHost; }
  // The store to compile and evaluate code against (TZrvZplCalculation).
  const std::shared_ptr<TZrvZplStore>& Store() const noexcept { return FStore; }

  // Declares procedure `header` with `body` (TZrvCoreCoder::DeclareProcedure;
  // the body names no table fields). The procedure number, or 0 with
  // `error` set (50, 56, 102, 164 or the body's compile error) and the
  // error's argument in `argument`.
  int DeclareProcedure(std::u16string_view header, std::u16string_view body, int& error,
                       std::u16string& argument);
  // Declares external function `name` of `library` (TExternalCalls::AddProc).
  // Its number, or the negated error.
  int DeclareExternal(std::string_view name, std::string_view library, std::string_view params,
                      std::string_view resultType);

  // The compiler of `session`'s filters: conditions and calculations
  // against its store; the stored forms as TZrvZplFactory's. The pointer
  // keeps the session alive.
  static std::shared_ptr<IZrvExpressionFactory>
  FilterFactory(const std::shared_ptr<TZrvZplSession>& session);

private:
  class TFilterFactory final : public IZrvExpressionFactory {
  public:
    explicit TFilterFactory(TZrvZplSession& session) : FSession(session) {}
    std::unique_ptr<TZrvCalculation> CreateCalculation(TZrvRelation& relation,
                                                       std::u16string_view text) override;
    std::unique_ptr<TZrvCondition> CreateCondition(TZrvRelation& relation,
                                                   std::u16string_view text) override;
    std::unique_ptr<TZrvCalculation> CreateStoredCalculation(TZrvRelation& relation,
                                                             std::u16string_view text) override;
    std::unique_ptr<TZrvCondition> CreateStoredCondition(TZrvRelation& relation,
                                                         std::u16string_view text) override;

  private:
    TZrvZplSession& FSession;
    TZrvZplFactory FStored;
  };

  TExternalCalls FExternalCalls;
  TZrvRoutineHost FHost;
  std::shared_ptr<TZrvZplStore> FStore;
  TFilterFactory FFilterFactory{*this};
};

} // namespace zarvo
