// TZrvZplSession: the native language's state of one session — the
// variable store with its declared procedures (and the statistic variables
// of the expressions the session evaluates against it), the external call
// list and the routine services (current directory, path substitutions).
// The C interface keeps one per session for the expressions a user
// evaluates (ZrvEvaluate) and for the declarations it accepts
// (ZrvDeclareProcedure, ZrvDeclareExternal).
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

private:
  TExternalCalls FExternalCalls;
  TZrvRoutineHost FHost;
  std::shared_ptr<TZrvZplStore> FStore;
};

} // namespace zarvo
