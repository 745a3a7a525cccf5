// Helpers shared by the files of the evaluation machine (ZrvSolver*.cpp);
// not part of its interface.
#pragma once

#include "engine/ZrvErrors.h"
#include "lang/ZrvSolver.h"
#include "util/qvCodePage.h"

#include <string_view>

namespace zarvo {

// A value of the evaluation in progress, given back when the scope ends.
class TZrvCoreSolver::TTemp {
public:
  explicit TTemp(TZrvCoreSolver& solver) : FSolver(solver), FValue(solver.Temp()) {}
  ~TTemp() { --FSolver.FUsed; }
  TTemp(const TTemp&) = delete;
  TTemp& operator=(const TTemp&) = delete;
  TZrvVariant& operator*() noexcept { return FValue; }
  TZrvVariant* operator->() noexcept { return &FValue; }

private:
  TZrvCoreSolver& FSolver;
  TZrvVariant& FValue;
};

// The code the machine walks, replaced by a body for the length of a scope.
class TCodeScope {
public:
  TCodeScope(std::string_view& code, size_t& pos, std::string_view body)
      : FCode(code), FPos(pos), FSavedCode(code), FSavedPos(pos) {
    code = body;
    pos = 0;
  }
  ~TCodeScope() {
    FCode = FSavedCode;
    FPos = FSavedPos;
  }
  TCodeScope(const TCodeScope&) = delete;
  TCodeScope& operator=(const TCodeScope&) = delete;

private:
  std::string_view& FCode;
  size_t& FPos;
  std::string_view FSavedCode;
  size_t FSavedPos;
};

inline std::u16string Wide(std::string_view text) {
  return AnsiToWide(text);
}

template <class F> int TZrvCoreSolver::Guarded(F&& body) {
  const std::string_view savedCode = FCode;
  const size_t savedPos = FPos, savedUsed = FUsed;
  const int savedMode = FMode;
  const bool savedParse = FParseOnly;
  FMode = kModeFull;
  FParseOnly = false;
  ++FTopLevel;
  int error = 0;
  try {
    body();
  } catch (const TFailure& failure) {
    error = failure.Number;
  } catch (const EZrvEngine& engine) {
    error = engine.Code();
    FErrorArg = engine.Description();
  }
  if (--FTopLevel == 0) ReleaseOwnedAccessors();
  if (error > 0) SetErrorObject(error, FErrorArg);
  FLastError = error;
  FCode = savedCode;
  FPos = savedPos;
  FUsed = savedUsed;
  FMode = savedMode;
  FParseOnly = savedParse;
  return error;
}

} // namespace zarvo
