// The native language as the engine's expression language number 0:
// `TZrvZplCondition` and `TZrvZplCalculation` hold compiled code for one
// relation, and the factory that compiles them. The composition root of the
// C interface (api/ZrvComposition.h) installs the factory as the engine's
// language 0 (engine/ZrvCalculation.h); tests that work below the interface
// install one with TZrvExpressionFactoryRegistration.
//
// Context of stored expressions: the relation is table 1, its record image
// the current record; other tables are not in the context (error 58), and
// variables are the read-only system variables of the language. Stored
// expressions (checks, defaults, calculated columns, index expressions)
// therefore never write outside their own record, and routines that act
// outside the table (files, directories, host services, objects, moving or
// changing a view) fail there with error 34. Filters and expressions the
// user evaluates run them.
//
// Runtime errors: the position of the failing part in the code's text form
// is handed to SetLastExpressionPosition.
//
// Evaluation: a condition is tested in full evaluation, outside strict mode
// (a NULL field reads as the zero value of its column); a calculation runs
// in strict mode (NULL stays NULL). The text comparison flags are the
// session's comparison mode, read through the relation's services.
//
// Variables: the code keeps the variable store it was compiled against, so
// aggregates over record loops ("LoopRecs(Price > 10); Sum(Price)") and
// user aggregates work in filters and evaluated expressions. Their values
// belong to the compiled code and persist between its evaluations until a
// loop resets them. Code compiled for a session (lang/ZrvZplSession.h: the
// expressions it evaluates and its cursors' filters) uses the session's
// store instead, with its declared procedures and external functions.
//
// Thread-safety: the code of a compiled object never changes after
// construction. Each thread evaluates with machines of its own (one per
// nesting level), so one condition may be evaluated by several cursors and
// threads at once, as long as the relation's record images are not changed
// meanwhile; code that names variables takes its store's mutex for each
// evaluation, so those evaluations take turns.
#pragma once

#include "engine/ZrvAccessor.h"
#include "engine/ZrvCalculation.h"
#include "lang/ZrvCoder.h"
#include "lang/ZrvVariables.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zarvo {

class TZrvRelation;
class TZrvCoreSolver;
class TExternalCalls;
class TZrvRoutineHost;

// The schema of one relation as table 1.
class TZrvRelationCoderTables final : public IZrvCoderTables {
public:
  explicit TZrvRelationCoderTables(const TZrvRelation& relation) : FRelation(relation) {}
  bool IsOpen(int table) const override { return table == 1; }
  std::string TableName(int table) const override;
  int TableLevel(int table) const override;
  int FindTable(std::string_view name) const override;
  int ColumnCount(int table) const override;
  const TZrvColumnDef& Column(int table, int column) const override;
  int FindColumn(int table, std::string_view name) const override;

private:
  const TZrvRelation& FRelation;
};

// A variable store with its lock. A session's store (lang/ZrvZplSession.h)
// also lends its external call list and routine services (both owned by the
// session, which outlives the code compiled against its store).
struct TZrvZplStore {
  std::recursive_mutex Mutex; // an evaluation may reach the same code again
  TZrvVariables Variables;
  TExternalCalls* ExternalCalls = nullptr;
  TZrvRoutineHost* Host = nullptr;
  bool OfSession = false;
};

// Compiled code with the machine's entry for one evaluation in the calling
// thread: a machine and a context of its own nesting level.
class TZrvZplCode {
public:
  // Compiles `text` for `relation` and probes the code once without a
  // record, so that code the machine cannot walk (an operand missing at the
  // end, operands whose types never combine) is refused here rather than
  // for every record. Raises EZrvEngine with the number and argument (the
  // source position in LastCompilePosition()).
  // With `session`, the code is compiled against the session's store (its
  // declared procedures and external functions) and evaluated with it.
  TZrvZplCode(TZrvRelation& relation, std::u16string_view text, bool condition,
              std::shared_ptr<TZrvZplStore> session = nullptr);
  const std::string& Code() const noexcept { return FCode; }
  const std::u16string& Text() const noexcept { return FText; }
  // The value kind of a probe over a record whose fields hold zero values.
  uint16_t ProbedKind() const noexcept { return FProbedKind; }
  // Text stored in a table: routines acting outside the table fail with 34.
  bool Stored() const noexcept { return FStored; }
  void SetStored(bool stored) noexcept { FStored = stored; }

protected:
  // The variable store the code was compiled against: the statistic
  // variables of its aggregates, the slots of its user aggregates and the
  // system variables. It lives as long as the code (and its clones), so an
  // aggregate keeps its value from one evaluation to the next, as in the
  // session's own store; evaluations that use it take turns.
  // The store for one evaluation, locked (none for code that names no
  // variable: the machine then refuses a variable).
  class TStoreUse {
  public:
    explicit TStoreUse(TZrvZplStore* store);
    ~TStoreUse();
    TStoreUse(const TStoreUse&) = delete;
    TStoreUse& operator=(const TStoreUse&) = delete;
    // Sets the context's variables, external calls and routine services.
    void Apply(class TZrvSolverContext& context) const noexcept;

  private:
    TZrvZplStore* FStore;
  };
  TZrvZplStore* Store() const noexcept { return FStore.get(); }

  std::u16string FText;
  std::string FCode;
  uint16_t FProbedKind = 0;
  bool FStored = false;
  std::shared_ptr<TZrvZplStore> FStore;
};

class TZrvZplCondition final : public TZrvCondition, public IZrvKeyRangeSource, public TZrvZplCode {
public:
  TZrvZplCondition(TZrvRelation& relation, std::u16string_view text,
                   std::shared_ptr<TZrvZplStore> session = nullptr)
      : TZrvZplCode(relation, text, true, std::move(session)) {}
  // True, false or unknown for `record`; raises EZrvEngine when the
  // evaluation fails.
  TZrvTruth Evaluate(TZrvRelation& relation, const uint8_t* record) override;
  // The key range the condition implies on the first part of the
  // accessor's index (numbers, dates and times by comparison or range; text
  // by a "like" pattern with a literal prefix). Returns 1 when a range was
  // set, else 0.
  int RestrictToIndex(TZrvAccessor& accessor) override;
  bool KeyBounds(TZrvRelation& relation, int slot, std::vector<uint8_t>& lower,
                 std::vector<uint8_t>& upper) override;
  std::unique_ptr<TZrvZplCondition> Clone() const {
    return std::unique_ptr<TZrvZplCondition>(new TZrvZplCondition(*this));
  }

private:
  TZrvZplCondition(const TZrvZplCondition&) = default;
};

class TZrvZplCalculation final : public TZrvCalculation, public TZrvZplCode {
public:
  TZrvZplCalculation(TZrvRelation& relation, std::u16string_view text,
                     std::shared_ptr<TZrvZplStore> session = nullptr)
      : TZrvZplCode(relation, text, false, std::move(session)) {}
  // The value for `record` in strict mode; raises EZrvEngine on failure.
  void Evaluate(TZrvRelation& relation, const uint8_t* record, TZrvVariant& result) override;
  uint16_t ResultKind() const override { return ProbedKind(); }
};

// The factory of language 0.
class TZrvZplFactory final : public IZrvExpressionFactory {
public:
  std::unique_ptr<TZrvCalculation> CreateCalculation(TZrvRelation& relation,
                                                     std::u16string_view text) override;
  std::unique_ptr<TZrvCondition> CreateCondition(TZrvRelation& relation,
                                                 std::u16string_view text) override;
  std::unique_ptr<TZrvCalculation> CreateStoredCalculation(TZrvRelation& relation,
                                                           std::u16string_view text) override;
  std::unique_ptr<TZrvCondition> CreateStoredCondition(TZrvRelation& relation,
                                                       std::u16string_view text) override;
};

// The source position (0-based) of the last compile error in this thread.
size_t LastCompilePosition() noexcept;

// A machine of the calling thread for one evaluation, with its context
// cleared; nested evaluations get machines of their own.
class TZrvThreadSolver {
public:
  TZrvThreadSolver();
  ~TZrvThreadSolver();
  TZrvThreadSolver(const TZrvThreadSolver&) = delete;
  TZrvThreadSolver& operator=(const TZrvThreadSolver&) = delete;
  TZrvCoreSolver& Solver() noexcept;
  class TZrvSolverContext& Context() noexcept;

  struct TSlot;

private:
  TSlot* FSlot;
};

} // namespace zarvo
