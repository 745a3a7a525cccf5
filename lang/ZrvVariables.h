// TZrvVariables: the variable store of a session — user variables and arrays,
// definition variables (named expressions), statistic variables (the run-time
// form of aggregates), user aggregates, the system variables, and the frames
// of procedure calls.
//
// References (16-bit, as compiled code holds them):
//   1 .. 8192        user slots
//   bit 15 set       relative to the current frame base (bits 0..14 added)
//   8193 and above   system variables: 8192 + number
// System variables (number, name, type, initial value):
//   1 "Fehler" Integer 0        2 "today" definition (DateStr(Today))
//   3 "now" definition (TimeStr(Now))   4 "Line" Integer 0   5 "Page" Integer 0
//   6 "ZRV-Path" String         7 "ToMargin" Integer -2
//   8 "SysBrowser" Object       9 "DefInput" String ""
//   10 "Exception" the error object (class "Exception", read-only)
// and further ones a session registers (RegisterSystemVariable).
//
// Flags of a variable: bit 0 refers to another variable's storage, bit 1
// array, bit 3 statistic, bit 4 constant or definition (read-only for ":=").
//
// Arrays: up to 10 dimensions; a bound N allows the indices 0..N. Elements
// are Integer and Real (8 bytes), String (at most 255 characters; longer
// values are cut) or Bit. An index outside its bounds is error 81; an array
// of more than 16 MB is refused with error 127 before anything is allocated.
//
// Errors raise EZrvEngine: 25 (a non-scalar read as a scalar), 44 (a value
// that does not convert), 53 (more than 8192 user variables), 81, 125 (":="
// to a constant), 127.
//
// Thread-safety: a store belongs to one session and is used by one thread.
#pragma once

#include "engine/ZrvVariant.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

using TZrvTableSet = std::bitset<256>;

class TZrvVariable {
public:
  enum : uint8_t {
    vfReference = 0x01,
    vfArray = 0x02,
    vfStatistic = 0x08,
    vfConstant = 0x10,
  };
  TZrvVariable(std::string name, int16_t type, uint8_t flags)
      : Name(std::move(name)), Type(type), Flags(flags) {}
  virtual ~TZrvVariable() = default;

  std::string Name;
  uint8_t Owner = 0;
  int16_t Type;
  uint8_t Flags;
  TZrvTableSet UsedTables;
  // Bit 0 set: the variable whose storage this one shares (1-based slot).
  int ReferenceTo = 0;
};

// A scalar of type 1..6, 8, 254 or a class type.
class TZrvSingleVariable : public TZrvVariable {
public:
  // Raises EqvPreconditionFailed "Invalid variable data type in
  // TZrvSingleVariable.Create" for another type.
  TZrvSingleVariable(std::string name, int16_t type);
  TZrvVariant Value;
};

// A named expression: Text is the definition, Code its compiled form.
class TZrvDefVariable : public TZrvVariable {
public:
  TZrvDefVariable(std::string name, std::u16string text, std::string code);
  std::u16string Text;
  std::string Code;
};

// One aggregate occurrence.
class TZrvStatisticFunction : public TZrvVariable {
public:
  TZrvStatisticFunction(std::string name, std::string key, int16_t type, uint8_t code,
                        uint8_t level);
  std::string Key; // group 227, code, level, then the argument code
  uint8_t Code;
  uint8_t Level;
  bool Started = false;
  bool Active = false;
  TZrvVariant Value;
  std::vector<TZrvVariant> Extra;
  void Reset();
};

// An aggregate implemented by an object of a class with "Reset" and
// "Calculate"; the instance is made by the evaluation machine.
class TZrvUserAggregate : public TZrvVariable {
public:
  TZrvUserAggregate(std::string name, std::string key, int16_t type, int16_t classId);
  std::string Key;
  int16_t ClassId;
  int16_t ObjectHandle = 0;
  std::string ResetCode;
  std::string CalculateCode;
  // The instance (made on first use) and the value of its last Calculate.
  std::shared_ptr<IZrvObject> Instance;
  TZrvVariant Value;
};

class TZrvArrayValue {
public:
  static constexpr int kMaxDimensions = 10;
  static constexpr int64_t kMaxBytes = 16 * 1024 * 1024;
  static constexpr size_t kMaxStringLength = 255;

  // `type` 1 Integer, 2 Real, 3 String or 10 Bit; bounds >= 0. Raises
  // kLangErrDeclSyntax for more than 10 dimensions, kZrvErrValueExceedsRange
  // for a negative bound, kZrvErrArrayTooLarge beyond 16 MB.
  TZrvArrayValue(int16_t type, const std::vector<int32_t>& bounds);

  int16_t Type() const noexcept { return FType; }
  int Dimensions() const noexcept { return FDimensions; }
  int32_t Bound(int dimension) const; // 1-based dimension
  int64_t ElementCount() const noexcept { return FCount; }
  int ElementSize() const noexcept { return FElementSize; }
  int64_t ByteSize() const noexcept { return FByteSize; }

  // The element number of `indices` (one per dimension); raises 81 when an
  // index is outside its bound or the count of indices is wrong.
  int64_t Offset(const std::vector<int32_t>& indices) const;
  TZrvVariant Get(const std::vector<int32_t>& indices) const;
  // Stores with conversion (44 when the value does not convert).
  void Set(const std::vector<int32_t>& indices, const TZrvVariant& value);
  // New bounds; elements keep their bytes in storage order.
  void Resize(const std::vector<int32_t>& bounds);
  // 0 or empty strings.
  void ClearValues();

private:
  void Layout(const std::vector<int32_t>& bounds);
  int16_t FType;
  int FDimensions = 0;
  std::array<int32_t, kMaxDimensions> FBounds{};
  int FElementSize = 8;
  int64_t FCount = 0;
  int64_t FByteSize = 0;
  std::vector<uint8_t> FBlock;          // Integer, Real, Bit
  std::vector<std::u16string> FStrings; // String
};

class TZrvArrayVariable : public TZrvVariable {
public:
  TZrvArrayVariable(std::string name, std::unique_ptr<TZrvArrayValue> value);
  std::unique_ptr<TZrvArrayValue> Value;
};

// One entry of a procedure's declaration list: a parameter (the first
// ParamCount entries) or a local variable.
struct TZrvLocalVarDef {
  enum : int16_t { lkScalar = 1, lkArray = 2, lkStatistic = 3, lkDefinition = 4 };
  enum : uint8_t { lfByReference = 0x01 };
  std::string Name;
  int16_t Type = 0;
  int16_t Kind = lkScalar;
  uint8_t Flags = 0;
  TZrvTableSet UsedTables;
  // Arrays: the bounds; an open array parameter ("[]", bound -1) takes the
  // bounds of its argument.
  std::vector<int32_t> Bounds;
};

// A declared procedure: name, module, parameters and locals, result type
// (0: none) and, when the procedure was declared with one, its body as
// compiled code (run in the procedure's frame; its value is the result).
struct TZrvProcedure {
  std::string Name;
  int16_t Module = 0;
  int16_t ParamCount = 0;
  int16_t ResultType = 0;
  std::vector<TZrvLocalVarDef> Locals;
  std::string Body;
};

class TZrvVariables {
public:
  static constexpr int kUserSlots = 8192;
  static constexpr int kSystemBase = 8192;
  static constexpr uint16_t kRelative = 0x8000;
  enum : int {
    svError = 1,
    svToday = 2,
    svNow = 3,
    svLine = 4,
    svPage = 5,
    svPath = 6,
    svToMargin = 7,
    svSysBrowser = 8,
    svDefInput = 9,
    svException = 10,
  };

  // Evaluates a definition variable's code in `mode`.
  using TEvaluate = std::function<TZrvVariant(const TZrvDefVariable&, int mode)>;

  // `enginePath`: the value of "ZRV-Path".
  explicit TZrvVariables(std::string enginePath = {});
  ~TZrvVariables();

  void SetEvaluator(TEvaluate evaluate) { FEvaluate = std::move(evaluate); }

  // The reference of `name`, 0 when none (see FindVariable in the file
  // comment: active modules, user slots from the highest down, then the
  // system variables). Names of user variables compare case-sensitively.
  int FindVariable(std::string_view name) const;
  // Adds `variable` in the first empty slot above the frame base; raises 53
  // when there is none. Returns the reference (frame-relative inside a frame).
  int AddVariable(std::unique_ptr<TZrvVariable> variable);
  int DeclareScalar(std::string name, bool byRef, int16_t type);
  int DeclareArray(std::string name, bool byRef, int16_t type, const std::vector<int32_t>& bounds);
  int DeclareDefinition(std::string name, std::u16string text, std::string code,
                        const TZrvTableSet& usedTables);
  int DeclareStatistic(std::string name, std::string key, int16_t type, uint8_t code, uint8_t level,
                       const TZrvTableSet& usedTables);
  // The statistic variable with `key`, 0 when none.
  int FindStatistic(std::string_view key) const;
  int DeclareUserAggregate(std::string name, std::string key, int16_t type, int16_t classId);
  // Frees the variable in `ref`'s slot (user slots only).
  void FreeVariable(int ref);
  // Registers system variable number Count()+1 and returns its reference.
  int RegisterSystemVariable(std::unique_ptr<TZrvVariable> variable);

  // The variable behind `ref`, null for an empty or invalid reference.
  TZrvVariable* Variable(int ref) const;
  int VariableCount() const noexcept { return FHighest; }
  int16_t VariableType(int ref) const;
  std::string VariableName(int ref) const;
  bool IsConstant(int ref) const;
  bool IsArray(int ref) const;
  bool IsStatistic(int ref) const;
  TZrvTableSet UsedTablesOf(int ref) const;
  TZrvArrayValue* ArrayOf(int ref) const;

  TZrvVariant ReadVariable(int ref, int mode) const;
  void WriteVariable(int ref, const TZrvVariant& value);
  void SetSystemInteger(int number, int64_t value);

  // Modules and frames.
  int EnterModule(int id);
  int CurrentModule() const noexcept { return FModule; }
  int BeginFrame();
  void EndFrame(int savedBase);
  void FreeFrame();
  int FrameBase() const noexcept { return FFrameBase; }
  void SaveSlots();
  void RestoreSlots();

  // Procedures: 1-based numbers; none are declared unless a host adds them.
  int AddProcedure(TZrvProcedure procedure);
  int FindProcedure(std::string_view name) const;
  const TZrvProcedure* Procedure(int number) const;
  TZrvProcedure* MutableProcedure(int number);
  // Takes the procedure added last away again (a declaration that failed).
  void RemoveLastProcedure() {
    if (!FProcedures.empty()) FProcedures.pop_back();
  }
  // Creates one variable per entry of `procedure`'s declaration list in the
  // current frame and returns their references (frame-relative), in order.
  // Parameters by reference start unbound (BindReference). Raises
  // kLangErrTooManyVariables when the frame is full.
  std::vector<int> CreateLocals(const TZrvProcedure& procedure);
  // Makes the by-reference variable `ref` share the storage of `target`
  // (a user slot or a system variable, not frame-relative: see Absolute).
  void BindReference(int ref, int target);
  // The absolute form of `ref` (frame-relative references resolved against
  // the current frame base), 0 when it names nothing.
  int Absolute(int ref) const { return Resolve(ref); }

private:
  int Resolve(int ref) const; // absolute slot (1..8192), system (8193..), or 0
  std::vector<std::unique_ptr<TZrvVariable>> FSlots;  // index 0 = slot 1
  std::vector<std::unique_ptr<TZrvVariable>> FSystem; // index 0 = number 1
  int FHighest = 0;
  int FFrameBase = -1;
  int FModule = 0;
  struct TSaved {
    std::vector<std::unique_ptr<TZrvVariable>> Slots;
    int Highest;
    int FrameBase;
  };
  std::vector<TSaved> FSaveStack;
  std::vector<TZrvProcedure> FProcedures;
  std::unique_ptr<TZrvSingleVariable> FInput; // "T-Eingabe"
  TEvaluate FEvaluate;
};

// Whether a value of easy type `from` may be stored into `to`.
bool EasyTypeAssignable(int from, int to);

} // namespace zarvo
