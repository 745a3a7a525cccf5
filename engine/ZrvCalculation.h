// Compiled expressions of a relation: calculations (column defaults and
// calculated columns) and conditions (check constraints, filters), and the
// factories of the two languages that compile them.
//
// The engine knows expressions only through these interfaces. The native
// language (number 0) and the SQL dialect (number 1) each register one
// factory when the program starts; until a language has registered, compiling
// text of that language raises EZrvEngine kZrvErrInvalidCondition ("The search-condition is
// invalid: %s") with the argument "no compiler for language <n>: <text>", so
// a table whose columns carry expressions still opens and reads, and fails
// only where an expression has to be evaluated.
//
// Which language compiles a stored text: a text that begins with "@" is native
// text without that character; any other text is SQL in tables of level 5 and
// native below.
//
// Thread-safety: registration and look-up may happen from any thread (the
// slots are atomic); a factory must be thread-safe itself; compiled objects
// belong to one relation and are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace zarvo {

class TZrvRelation;
class TZrvVariant;

constexpr int kZrvLanguageNative = 0;
constexpr int kZrvLanguageSql = 1;
constexpr int kZrvLanguageCount = 2;

// The three truth values of a condition.
enum class TZrvTruth : int8_t { tvFalse = 0, tvTrue = 1, tvUnknown = -1 };

// A compiled value expression.
class TZrvCalculation {
public:
  virtual ~TZrvCalculation() = default;
  // The value of the expression for the record image `record` of `relation`
  // (RecordSize bytes). Raises EZrvEngine when the evaluation fails.
  virtual void Evaluate(TZrvRelation& relation, const uint8_t* record, TZrvVariant& result) = 0;
  // The value kind the expression gives when its fields hold values
  // (ZrvVariant.h), learnt when it was compiled; 0 when not known.
  virtual uint16_t ResultKind() const { return 0; }
};

// A compiled condition.
class TZrvCondition {
public:
  virtual ~TZrvCondition() = default;
  // The truth of the condition for `record`; raises EZrvEngine on failure.
  virtual TZrvTruth Evaluate(TZrvRelation& relation, const uint8_t* record) = 0;
};

// The compiler of one language. Both operations raise EZrvEngine for text that
// does not compile and never return null.
class IZrvExpressionFactory {
public:
  virtual ~IZrvExpressionFactory() = default;
  virtual std::unique_ptr<TZrvCalculation> CreateCalculation(TZrvRelation& relation,
                                                             std::u16string_view text) = 0;
  virtual std::unique_ptr<TZrvCondition> CreateCondition(TZrvRelation& relation,
                                                         std::u16string_view text) = 0;
  // The same for text stored in a table (defaults, calculated columns,
  // checks, index expressions): a factory may refuse there what acts outside
  // the table. The defaults compile as above.
  virtual std::unique_ptr<TZrvCalculation> CreateStoredCalculation(TZrvRelation& relation,
                                                                   std::u16string_view text) {
    return CreateCalculation(relation, text);
  }
  virtual std::unique_ptr<TZrvCondition> CreateStoredCondition(TZrvRelation& relation,
                                                               std::u16string_view text) {
    return CreateCondition(relation, text);
  }
};

// Installs `factory` (borrowed; it must outlive its registration) for
// `language` 0 or 1; null removes the registration. Other language numbers
// are a precondition failure (EqvPreconditionFailed).
void RegisterExpressionFactory(int language, IZrvExpressionFactory* factory);
// The registered factory of `language`, or null.
IZrvExpressionFactory* ExpressionFactory(int language) noexcept;

// The language that compiles stored `text` in a table of `level`, and in
// `body` the text it compiles (without a leading "@").
int StoredExpressionLanguage(std::u16string_view text, int level,
                             std::u16string_view& body) noexcept;

// Compile stored text by the rule above, for `relation` (whose level counts),
// through the factory's stored forms.
// Raise EZrvEngine 7 when the language has no factory, or the factory's error.
std::unique_ptr<TZrvCalculation> CompileCalculation(TZrvRelation& relation,
                                                    std::u16string_view text, int level);
std::unique_ptr<TZrvCondition> CompileCondition(TZrvRelation& relation, std::u16string_view text,
                                                int level);

// Where the last compilation of an expression in the calling thread failed:
// the 0-based position in its source text, or −1 when it compiled (or its
// language tells no position). Factories set it; the interface reports it.
void SetLastExpressionPosition(int32_t position) noexcept;
int32_t LastExpressionPosition() noexcept;

// Registers a factory for the lifetime of the guard and restores the previous
// registration afterwards (tests, and hosts that install a language late).
class TZrvExpressionFactoryRegistration {
public:
  TZrvExpressionFactoryRegistration(int language, IZrvExpressionFactory& factory);
  ~TZrvExpressionFactoryRegistration();
  TZrvExpressionFactoryRegistration(const TZrvExpressionFactoryRegistration&) = delete;
  TZrvExpressionFactoryRegistration& operator=(const TZrvExpressionFactoryRegistration&) = delete;

private:
  int FLanguage;
  IZrvExpressionFactory* FPrevious;
};

} // namespace zarvo
