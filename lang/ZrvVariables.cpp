/*
 * Holds the native language's variables: a fixed array of kUserSlots user slots, a growing list of
 * system variables, and a list of procedures. Variables are addressed by integer references:
 * 1..kUserSlots for user slots, kSystemBase plus n for the nth system variable, and
 * kRelative-flagged offsets counted from the current frame base. BeginFrame makes the current
 * highest slot the frame base, CreateLocals declares locals above it, FreeFrame drops them and
 * EndFrame restores the caller's base; SaveSlots and RestoreSlots stack whole slot sets. Reads and
 * writes go through Variable, which follows by-reference bindings, and writes pass through
 * Convert, which coerces a value to the variable's easy type or raises a type mismatch.
 * TZrvArrayValue stores arrays row-major with 0-based inclusive bounds, keeping strings in a
 * vector and numbers or bits in one byte block.
 */
#include "lang/ZrvVariables.h"

#include "engine/ZrvErrors.h"
#include "lang/EasyObjects.h"
#include "lang/EasyParser.h"
#include "lang/ZrvLangErrors.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <cmath>
#include <cstring>

namespace zarvo {

namespace {

// Accepts easy types 1 through 6, etOleObject, etUnknown and any class id at or above
// etFirstClass; any other type makes the TZrvSingleVariable constructor fail its precondition.
bool ScalarTypeAllowed(int16_t type) {
  return (type >= 1 && type <= 6) || type == etOleObject || type == etUnknown ||
         type >= etFirstClass;
}

// Maps a runtime value to the easy type that Convert compares against: booleans count as
// etInteger, an object reports its class id when ObjectClassId gives one and etOleObject
// otherwise, and any other instance uses its kind directly as its type.
int EasyTypeOfValue(const TZrvVariant& v) {
  switch (v.Kind()) {
  case vkInteger:
  case vkBoolean:
    return etInteger;
  case vkFloat:
    return etReal;
  case vkText:
    return etString;
  case vkTime:
    return etTime;
  case vkDate:
    return etDate;
  case vkTimeStamp:
    return etDateTime;
  case vkObject:
    if (int id = ObjectClassId(v)) return id;
    return etOleObject;
  case vkNull:
    return etNothing;
  case vkEmpty:
    return etNone;
  default:
    return v.IsInstance() ? int(v.Kind()) : etUnknown;
  }
}

// `value` converted for a variable of easy type `type`; raises 44.
TZrvVariant Convert(const TZrvVariant& value, int type) {
  // NULL and empty values pass through unconverted, and so does every value going into an
  // etUnknown variable, so such a variable takes anything.
  if (value.IsNull() || value.IsEmpty() || type == etUnknown) return value;
  int from = EasyTypeOfValue(value);
  if (from == type) return value;
  TZrvVariant out;
  // Real to integer rounds to nearest with halves away from zero, so 2.5 becomes 3 and -2.5
  // becomes -3; the finite and 9.2e18 checks keep llround inside the int64 range, and any other
  // real falls through to the mismatch error.
  if (type == etInteger && from == etReal && std::isfinite(value.FloatValue()) &&
      std::fabs(value.FloatValue()) < 9.2e18) {
    out.SetInteger(int64_t(std::llround(value.FloatValue())));
    return out;
  }
  if (type == etReal && from == etInteger) {
    out.SetFloat(double(value.IntegerValue()));
    return out;
  }
  if (type == etDateTime && from == etDate) {
    out.SetTimeStamp(value.AsTimeStamp());
    return out;
  }
  // An instance goes into a variable of its class or of an ancestor.
  if (type >= etFirstClass && from >= etFirstClass && EasyObjectClasses().IsDerived(from, type))
    return value;
  if ((type == etOleObject || type == etObject) && value.Kind() == vkObject) return value;
  ZrvRaise(kZrvErrTypeMismatch, EasyTypeName(from) + " -> " + EasyTypeName(type));
}

} // namespace

// Compile-time counterpart of Convert: unknown on either side and etNothing as the source always
// pass, and the same numeric and date widenings are allowed. Any class type is taken as assignable
// to any other, which leaves the ancestry test to Convert at run time.
bool EasyTypeAssignable(int from, int to) {
  if (from == to || to == etUnknown || from == etUnknown || from == etNothing) return true;
  if (to == etReal && from == etInteger) return true;
  if (to == etInteger && from == etReal) return true;
  if (to == etDateTime && from == etDate) return true;
  if (to >= etFirstClass && from >= etFirstClass) return true;
  return false;
}

TZrvSingleVariable::TZrvSingleVariable(std::string name, int16_t type)
    : TZrvVariable(std::move(name), type, 0) {
  CheckPrecondition(ScalarTypeAllowed(type),
                    "Invalid variable data type in TZrvSingleVariable.Create");
}

TZrvDefVariable::TZrvDefVariable(std::string name, std::u16string text, std::string code)
    : TZrvVariable(std::move(name), etUnknown, vfConstant), Text(std::move(text)),
      Code(std::move(code)) {}

TZrvStatisticFunction::TZrvStatisticFunction(std::string name, std::string key, int16_t type,
                                             uint8_t code, uint8_t level)
    : TZrvVariable(std::move(name), type, vfStatistic | vfConstant), Key(std::move(key)),
      Code(code), Level(level) {}

// Clears the accumulated value, Started and Extra so the aggregate starts over; afterwards
// ReadVariable reports it as having seen no value.
void TZrvStatisticFunction::Reset() {
  Value.Clear();
  Started = false;
  Extra.clear();
}

TZrvUserAggregate::TZrvUserAggregate(std::string name, std::string key, int16_t type,
                                     int16_t classId)
    : TZrvVariable(std::move(name), type, vfStatistic | vfConstant), Key(std::move(key)),
      ClassId(classId) {}

// ---------------------------------------------------------------------------
// Arrays
// ---------------------------------------------------------------------------

TZrvArrayValue::TZrvArrayValue(int16_t type, const std::vector<int32_t>& bounds) : FType(type) {
  // Only these four element types have a storage layout: strings live in FStrings and the other
  // three in the byte block.
  CheckPrecondition(type == etInteger || type == etReal || type == etString || type == etBit,
                    "TZrvArrayValue: element type");
  Layout(bounds);
  if (FType == etString)
    FStrings.assign(size_t(FCount), std::u16string());
  else
    FBlock.assign(size_t(FByteSize), 0);
}

void TZrvArrayValue::Layout(const std::vector<int32_t>& bounds) {
  // Each bound is the highest index of its dimension, so a dimension holds bound+1 elements. For
  // example, bounds {2,3} give 3*4 = 12 elements: 96 bytes for integers or reals, or (12+7)/8 = 1
  // byte for bits.
  if (bounds.empty() || bounds.size() > size_t(kMaxDimensions)) ZrvRaise(kLangErrDeclSyntax);
  int64_t count = 1;
  for (int32_t b : bounds) {
    if (b < 0) ZrvRaise(kZrvErrValueExceedsRange);
    count *= int64_t(b) + 1;
    // The check runs inside the loop so the running product stops before it can overflow int64;
    // kMaxBytes*8 is the element limit for bit arrays, the densest layout.
    if (count > kMaxBytes * 8) ZrvRaise(kZrvErrArrayTooLarge);
  }
  // Bits get an element size of 0 because they are packed eight to a byte.
  int size = FType == etBit ? 0 : 8;
  int64_t bytes = FType == etBit ? (count + 7) / 8 : count * size;
  if (bytes > kMaxBytes) ZrvRaise(kZrvErrArrayTooLarge);
  FDimensions = int(bounds.size());
  FBounds.fill(0);
  for (size_t i = 0; i < bounds.size(); ++i)
    FBounds[i] = bounds[i];
  FElementSize = size;
  FCount = count;
  FByteSize = bytes;
}

int32_t TZrvArrayValue::Bound(int dimension) const {
  if (dimension < 1 || dimension > FDimensions) ZrvRaise(kZrvErrValueExceedsRange);
  return FBounds[size_t(dimension) - 1];
}

// Offsets are row-major, with the last index varying fastest. With bounds {2,3}, indices {1,2}
// give 0*3+1 = 1, then 1*4+2 = 6. Every index is range-checked, so the result always lies in
// 0..FCount-1.
int64_t TZrvArrayValue::Offset(const std::vector<int32_t>& indices) const {
  if (int(indices.size()) != FDimensions) ZrvRaise(kZrvErrValueExceedsRange);
  int64_t offset = 0;
  for (int d = 0; d < FDimensions; ++d) {
    int32_t i = indices[size_t(d)];
    if (i < 0 || i > FBounds[size_t(d)]) ZrvRaise(kZrvErrValueExceedsRange);
    offset = offset * (int64_t(FBounds[size_t(d)]) + 1) + i;
  }
  return offset;
}

TZrvVariant TZrvArrayValue::Get(const std::vector<int32_t>& indices) const {
  int64_t n = Offset(indices);
  TZrvVariant v;
  switch (FType) {
  case etString:
    v.SetText(FStrings[size_t(n)]);
    break;
  case etBit:
    // Bit n sits in byte n/8 at bit n%8, least significant bit first. For example, n = 6 reads bit
    // 6 of byte 0, and the result is always 0 or 1.
    v.SetInteger((FBlock[size_t(n / 8)] >> (n % 8)) & 1);
    break;
  case etInteger: {
    int64_t x;
    std::memcpy(&x, FBlock.data() + n * 8, 8);
    v.SetInteger(x);
    break;
  }
  // Only etReal reaches this branch, since it is the remaining element type the constructor
  // allows.
  default: {
    double x;
    std::memcpy(&x, FBlock.data() + n * 8, 8);
    v.SetFloat(x);
  }
  }
  return v;
}

void TZrvArrayValue::Set(const std::vector<int32_t>& indices, const TZrvVariant& value) {
  int64_t n = Offset(indices);
  if (FType == etString) {
    // String elements take only text or NULL, with no conversion; NULL stores an empty string and
    // longer texts are cut to kMaxStringLength.
    if (value.Kind() != vkText && !value.IsNull())
      ZrvRaise(kZrvErrTypeMismatch, EasyTypeName(EasyTypeOfValue(value)) + " -> String");
    std::u16string text = value.IsNull() ? std::u16string() : value.TextValue();
    if (text.size() > kMaxStringLength) text.resize(kMaxStringLength);
    FStrings[size_t(n)] = std::move(text);
    return;
  }
  // Bit elements convert as integers, so a real is rounded first: 0.4 clears the bit and 0.6 sets
  // it, and any non-zero integer sets it.
  TZrvVariant v = Convert(value, FType == etBit ? int(etInteger) : FType);
  if (FType == etBit) {
    uint8_t mask = uint8_t(1u << (n % 8));
    if (!v.IsNull() && v.IntegerValue() != 0)
      FBlock[size_t(n / 8)] |= mask;
    else
      FBlock[size_t(n / 8)] &= uint8_t(~mask);
  } else if (FType == etInteger) {
    // A NULL value stores 0, because Convert hands NULL back unchanged.
    int64_t x = v.IsNull() ? 0 : v.IntegerValue();
    std::memcpy(FBlock.data() + n * 8, &x, 8);
  } else {
    double x = v.IsNull() ? 0 : v.FloatValue();
    std::memcpy(FBlock.data() + n * 8, &x, 8);
  }
}

// Builds a fresh array with the new bounds and carries elements over by flat position, not by
// indices. A change to the first bound keeps every surviving element at its indices, while a
// change to a later bound shifts them. Elements past the new count are dropped, and new elements
// start as zero or empty strings.
void TZrvArrayValue::Resize(const std::vector<int32_t>& bounds) {
  TZrvArrayValue fresh(FType, bounds);
  if (FType == etString) {
    for (size_t i = 0; i < fresh.FStrings.size() && i < FStrings.size(); ++i)
      fresh.FStrings[i] = std::move(FStrings[i]);
  } else {
    std::memcpy(fresh.FBlock.data(), FBlock.data(), std::min(fresh.FBlock.size(), FBlock.size()));
  }
  *this = std::move(fresh);
}

// Keeps the bounds and storage as they are, setting strings to empty and every number and bit to
// zero.
void TZrvArrayValue::ClearValues() {
  for (auto& s : FStrings)
    s.clear();
  std::fill(FBlock.begin(), FBlock.end(), uint8_t(0));
}

TZrvArrayVariable::TZrvArrayVariable(std::string name, std::unique_ptr<TZrvArrayValue> value)
    : TZrvVariable(std::move(name), value->Type(), vfArray), Value(std::move(value)) {}

// ---------------------------------------------------------------------------
// The store
// ---------------------------------------------------------------------------

TZrvVariables::TZrvVariables(std::string enginePath) {
  // All kUserSlots slots exist from the start as empty pointers; AddVariable fills them, and
  // FHighest tracks the highest one in use.
  FSlots.resize(kUserSlots);
  auto integer = [&](const char* name, int64_t value) {
    auto v = std::make_unique<TZrvSingleVariable>(name, etInteger);
    v->Value.SetInteger(value);
    FSystem.push_back(std::move(v));
  };
  auto text = [&](const char* name, std::u16string value) {
    auto v = std::make_unique<TZrvSingleVariable>(name, etString);
    v->Value.SetText(std::move(value));
    FSystem.push_back(std::move(v));
  };
  // System variables are numbered from 1 in push order, and their references are kSystemBase plus
  // that number; the Exception entry below is therefore number 10.
  integer("Fehler", 0);
  // The two date texts are definitions; their code is that of DateStr(Today)
  // and TimeStr(Now): group 200 code 5, "(", group 207 code 33, ")"; and
  // group 200 code 4, "(", group 207 code 34, ")".
  FSystem.push_back(std::make_unique<TZrvDefVariable>("today", u"DateStr(Today)",
                                                      std::string("\xC8\x05(\xCF\x21)", 6)));
  FSystem.push_back(std::make_unique<TZrvDefVariable>("now", u"TimeStr(Now)",
                                                      std::string("\xC8\x04(\xCF\x22)", 6)));
  integer("Line", 0);
  integer("Page", 0);
  text("ZRV-Path", AnsiToWide(enginePath));
  integer("ToMargin", -2);
  // Only the type is set here; the variable holds no value.
  FSystem.push_back(std::make_unique<TZrvSingleVariable>("SysBrowser", etOleObject));
  text("DefInput", u"");
  // 10: the error object, an instance of "Exception" that failing
  // evaluations fill (read-only for ":=").
  auto error = std::make_unique<TZrvSingleVariable>("Exception", int16_t(ExceptionClassId()));
  error->Flags |= TZrvVariable::vfConstant;
  error->Value.SetObject(std::make_shared<TZrvExceptionValue>());
  FSystem.push_back(std::move(error));
  // Kept outside FSystem, so neither FindVariable nor a system reference can reach it.
  FInput = std::make_unique<TZrvSingleVariable>("T-Eingabe", etString);
}

TZrvVariables::~TZrvVariables() = default;

// Turns a reference into an absolute slot, or 0 when it is invalid. A relative reference adds its
// low 15 bits to the frame base (0 when no frame is open), so base 5 and offset 2 give slot 7.
// User references pass through, and system references must not go past the end of the list.
int TZrvVariables::Resolve(int ref) const {
  if (ref <= 0) return 0;
  if (ref & kRelative) {
    int slot = (FFrameBase < 0 ? 0 : FFrameBase) + (ref & 0x7FFF);
    return slot >= 1 && slot <= kUserSlots ? slot : 0;
  }
  if (ref <= kUserSlots) return ref;
  return ref - kSystemBase <= int(FSystem.size()) ? ref : 0;
}

TZrvVariable* TZrvVariables::Variable(int ref) const {
  int slot = Resolve(ref);
  if (slot == 0) return nullptr;
  TZrvVariable* v = slot <= kUserSlots ? FSlots[size_t(slot) - 1].get()
                                       : FSystem[size_t(slot - kSystemBase) - 1].get();
  // A by-reference variable shares the storage of its target.
  // (one not bound yet keeps a storage of its own).
  for (int hops = 0; v && (v->Flags & TZrvVariable::vfReference) && v->ReferenceTo; ++hops) {
    const int target = v->ReferenceTo;
    if (hops >= 16 || target < 1) return nullptr;
    if (target <= kUserSlots)
      v = FSlots[size_t(target) - 1].get();
    else if (target - kSystemBase <= int(FSystem.size()))
      v = FSystem[size_t(target - kSystemBase) - 1].get();
    else
      return nullptr;
  }
  return v;
}

// Searches user slots from the highest down, so the latest declaration of a name shadows earlier
// ones, then searches the system list. A hit above the frame base is returned relative to it, so
// base 5 and slot 7 give kRelative|2.
int TZrvVariables::FindVariable(std::string_view name) const {
  int top = FHighest;
  for (int slot = top; slot >= 1; --slot) {
    const TZrvVariable* v = FSlots[size_t(slot) - 1].get();
    if (v && v->Name == name) {
      if (FFrameBase >= 0 && slot > FFrameBase) return kRelative | (slot - FFrameBase);
      return slot;
    }
  }
  for (size_t i = 0; i < FSystem.size(); ++i)
    if (FSystem[i]->Name == name) return kSystemBase + int(i) + 1;
  return 0;
}

int TZrvVariables::AddVariable(std::unique_ptr<TZrvVariable> variable) {
  // Inside a frame, only slots above the frame base are taken. Holes left by FreeVariable are
  // reused before FHighest grows by one, and when every slot up to kUserSlots is full,
  // kLangErrTooManyVariables is raised.
  int from = FFrameBase < 0 ? 1 : FFrameBase + 1;
  int limit = std::min(FHighest + 1, int(kUserSlots));
  for (int slot = from; slot <= limit; ++slot) {
    if (FSlots[size_t(slot) - 1]) continue;
    // Stamps the variable with the current module id from EnterModule, cut to 8 bits.
    variable->Owner = uint8_t(FModule);
    FSlots[size_t(slot) - 1] = std::move(variable);
    if (slot > FHighest) FHighest = slot;
    // While a frame is open the reference returned is relative, so it means this slot only while
    // this frame base is current.
    if (FFrameBase >= 0) return kRelative | (slot - FFrameBase);
    return slot;
  }
  ZrvRaise(kLangErrTooManyVariables);
}

int TZrvVariables::DeclareScalar(std::string name, bool byRef, int16_t type) {
  auto v = std::make_unique<TZrvSingleVariable>(std::move(name), type);
  if (byRef) v->Flags |= TZrvVariable::vfReference;
  return AddVariable(std::move(v));
}

int TZrvVariables::DeclareArray(std::string name, bool byRef, int16_t type,
                                const std::vector<int32_t>& bounds) {
  auto v = std::make_unique<TZrvArrayVariable>(std::move(name),
                                               std::make_unique<TZrvArrayValue>(type, bounds));
  if (byRef) v->Flags |= TZrvVariable::vfReference;
  return AddVariable(std::move(v));
}

int TZrvVariables::DeclareDefinition(std::string name, std::u16string text, std::string code,
                                     const TZrvTableSet& usedTables) {
  auto v = std::make_unique<TZrvDefVariable>(std::move(name), std::move(text), std::move(code));
  v->UsedTables = usedTables;
  return AddVariable(std::move(v));
}

int TZrvVariables::DeclareStatistic(std::string name, std::string key, int16_t type, uint8_t code,
                                    uint8_t level, const TZrvTableSet& usedTables) {
  auto v =
      std::make_unique<TZrvStatisticFunction>(std::move(name), std::move(key), type, code, level);
  v->UsedTables = usedTables;
  return AddVariable(std::move(v));
}

int TZrvVariables::FindStatistic(std::string_view key) const {
  // Matches keys of statistic functions and user aggregates only; the slot returned is absolute,
  // even inside a frame.
  for (int slot = 1; slot <= FHighest; ++slot) {
    const TZrvVariable* v = FSlots[size_t(slot) - 1].get();
    if (!v || !(v->Flags & TZrvVariable::vfStatistic)) continue;
    if (auto* s = dynamic_cast<const TZrvStatisticFunction*>(v); s && s->Key == key) return slot;
    if (auto* u = dynamic_cast<const TZrvUserAggregate*>(v); u && u->Key == key) return slot;
  }
  return 0;
}

int TZrvVariables::DeclareUserAggregate(std::string name, std::string key, int16_t type,
                                        int16_t classId) {
  return AddVariable(
      std::make_unique<TZrvUserAggregate>(std::move(name), std::move(key), type, classId));
}

// Only user slots can be freed; afterwards FHighest moves down past any trailing empty slots so
// that AddVariable can reuse them.
void TZrvVariables::FreeVariable(int ref) {
  int slot = Resolve(ref);
  if (slot < 1 || slot > kUserSlots) return;
  FSlots[size_t(slot) - 1].reset();
  while (FHighest > 0 && !FSlots[size_t(FHighest) - 1])
    --FHighest;
}

int TZrvVariables::RegisterSystemVariable(std::unique_ptr<TZrvVariable> variable) {
  FSystem.push_back(std::move(variable));
  // The reference returned is kSystemBase plus the new 1-based position, the same form
  // FindVariable gives.
  return kSystemBase + int(FSystem.size());
}

int16_t TZrvVariables::VariableType(int ref) const {
  const TZrvVariable* v = Variable(ref);
  return v ? v->Type : int16_t(0);
}

std::string TZrvVariables::VariableName(int ref) const {
  const TZrvVariable* v = Variable(ref);
  return v ? v->Name : std::string();
}

bool TZrvVariables::IsConstant(int ref) const {
  const TZrvVariable* v = Variable(ref);
  return v && (v->Flags & TZrvVariable::vfConstant);
}

bool TZrvVariables::IsArray(int ref) const {
  const TZrvVariable* v = Variable(ref);
  return v && (v->Flags & TZrvVariable::vfArray);
}

bool TZrvVariables::IsStatistic(int ref) const {
  const TZrvVariable* v = Variable(ref);
  return v && (v->Flags & TZrvVariable::vfStatistic);
}

TZrvTableSet TZrvVariables::UsedTablesOf(int ref) const {
  const TZrvVariable* v = Variable(ref);
  // Only statistics and constants (definitions, statistic functions, aggregates and the Exception
  // variable) report their table set; every other variable gives an empty one.
  if (!v || !(v->Flags & (TZrvVariable::vfStatistic | TZrvVariable::vfConstant))) return {};
  return v->UsedTables;
}

TZrvArrayValue* TZrvVariables::ArrayOf(int ref) const {
  auto* v = dynamic_cast<TZrvArrayVariable*>(Variable(ref));
  return v ? v->Value.get() : nullptr;
}

// Plain variables return their stored value. Definitions are evaluated again on each read through
// FEvaluate with the caller's mode, and read as empty when no evaluator is set. Arrays and
// unresolved references raise a syntax error.
TZrvVariant TZrvVariables::ReadVariable(int ref, int mode) const {
  const TZrvVariable* v = Variable(ref);
  if (auto* s = dynamic_cast<const TZrvSingleVariable*>(v)) return s->Value;
  if (auto* d = dynamic_cast<const TZrvDefVariable*>(v)) {
    if (!FEvaluate) return TZrvVariant();
    return FEvaluate(*d, mode);
  }
  // An aggregate that has seen no value reads as NULL; a count as 0.
  if (auto* st = dynamic_cast<const TZrvStatisticFunction*>(v)) {
    if (!st->Value.IsEmpty()) return st->Value;
    return st->Code == 9 || st->Code == 12 ? TZrvVariant::Integer(0) : TZrvVariant::Null();
  }
  if (auto* u = dynamic_cast<const TZrvUserAggregate*>(v))
    return u->Value.IsEmpty() ? TZrvVariant::Null() : u->Value;
  ZrvRaise(kZrvErrSyntax, v ? v->Name : std::string());
}

void TZrvVariables::WriteVariable(int ref, const TZrvVariant& value) {
  TZrvVariable* v = Variable(ref);
  // Constants are rejected first, so definitions, aggregates and the Exception variable raise
  // kLangErrConstant, while arrays and unresolved references raise a syntax error.
  if (v && (v->Flags & TZrvVariable::vfConstant)) ZrvRaise(kLangErrConstant, v->Name);
  auto* s = dynamic_cast<TZrvSingleVariable*>(v);
  if (!s) ZrvRaise(kZrvErrSyntax, v ? v->Name : std::string());
  // The value is converted to the declared type before it is stored, so 3 written to a real
  // variable is stored as 3.0.
  s->Value = Convert(value, s->Type);
}

void TZrvVariables::SetSystemInteger(int number, int64_t value) {
  // number is the 1-based position in the system list, not a kSystemBase reference; out-of-range
  // numbers and non-scalar entries are ignored.
  if (number < 1 || number > int(FSystem.size())) return;
  if (auto* s = dynamic_cast<TZrvSingleVariable*>(FSystem[size_t(number) - 1].get()))
    s->Value.SetInteger(value);
}

// Returns the previous module id so the caller can put it back.
int TZrvVariables::EnterModule(int id) {
  int previous = FModule;
  FModule = id;
  return previous;
}

// Locals of the new frame go above the current highest slot. The order the calls need is
// BeginFrame, then CreateLocals and the body, then FreeFrame while this base is still current, and
// finally EndFrame with the saved value.
int TZrvVariables::BeginFrame() {
  int saved = FFrameBase;
  FFrameBase = FHighest;
  return saved;
}

void TZrvVariables::EndFrame(int savedBase) {
  FFrameBase = savedBase;
}

// Frees every slot above the frame base, then lowers FHighest further past any empty slots below
// it; with no open frame it does nothing.
void TZrvVariables::FreeFrame() {
  if (FFrameBase < 0) return;
  for (int slot = FFrameBase + 1; slot <= FHighest; ++slot)
    FSlots[size_t(slot) - 1].reset();
  FHighest = FFrameBase;
  while (FHighest > 0 && !FSlots[size_t(FHighest) - 1])
    --FHighest;
}

// Moves the used slots onto a stack and leaves an empty store with no frame, so nested
// declarations start again at slot 1.
void TZrvVariables::SaveSlots() {
  TSaved saved{std::vector<std::unique_ptr<TZrvVariable>>(kUserSlots), FHighest, FFrameBase};
  for (int i = 0; i < FHighest; ++i)
    saved.Slots[size_t(i)] = std::move(FSlots[size_t(i)]);
  FSaveStack.push_back(std::move(saved));
  FHighest = 0;
  FFrameBase = -1;
}

// Does nothing when the stack is empty. Otherwise FSlots is replaced wholesale, which frees every
// variable declared since the matching SaveSlots.
void TZrvVariables::RestoreSlots() {
  if (FSaveStack.empty()) return;
  TSaved saved = std::move(FSaveStack.back());
  FSaveStack.pop_back();
  FSlots = std::move(saved.Slots);
  FHighest = saved.Highest;
  FFrameBase = saved.FrameBase;
}

int TZrvVariables::AddProcedure(TZrvProcedure procedure) {
  FProcedures.push_back(std::move(procedure));
  // Procedure numbers are 1-based positions, and duplicate names are kept.
  return int(FProcedures.size());
}

// Searches from the end, so among names equal under SameNameAnsi the procedure added last wins.
int TZrvVariables::FindProcedure(std::string_view name) const {
  for (size_t i = FProcedures.size(); i > 0; --i)
    if (SameNameAnsi(FProcedures[i - 1].Name, name)) return int(i);
  return 0;
}

const TZrvProcedure* TZrvVariables::Procedure(int number) const {
  if (number < 1 || number > int(FProcedures.size())) return nullptr;
  return &FProcedures[size_t(number) - 1];
}

TZrvProcedure* TZrvVariables::MutableProcedure(int number) {
  if (number < 1 || number > int(FProcedures.size())) return nullptr;
  return &FProcedures[size_t(number) - 1];
}

// Declares each local in order and returns their references, which are relative while a frame is
// open. By-reference locals get vfReference but keep their own storage until BindReference points
// them elsewhere.
std::vector<int> TZrvVariables::CreateLocals(const TZrvProcedure& procedure) {
  std::vector<int> refs;
  refs.reserve(procedure.Locals.size());
  for (const TZrvLocalVarDef& d : procedure.Locals) {
    const bool byRef = (d.Flags & TZrvLocalVarDef::lfByReference) != 0;
    int ref = 0;
    switch (d.Kind) {
    case TZrvLocalVarDef::lkArray: {
      // An open array takes its argument's bounds when bound; until then
      // (and for locals) one element.
      std::vector<int32_t> bounds = d.Bounds;
      // Negative (open) bounds become 0, giving one element in that dimension.
      for (int32_t& b : bounds)
        if (b < 0) b = 0;
      ref = DeclareArray(d.Name, byRef, d.Type, bounds);
      break;
    }
    case TZrvLocalVarDef::lkStatistic:
    case TZrvLocalVarDef::lkDefinition:
      // Declared by their own texts; as locals they hold a value.
    default:
      ref = DeclareScalar(d.Name, byRef, d.Type);
    }
    refs.push_back(ref);
  }
  return refs;
}

// The target is stored as given and later read by Variable as an absolute slot or system
// reference. Binding a slot to itself stores 0, which leaves the variable on its own storage, and
// an invalid or empty ref is ignored.
void TZrvVariables::BindReference(int ref, int target) {
  const int slot = Resolve(ref);
  if (slot < 1 || slot > kUserSlots || !FSlots[size_t(slot) - 1]) return;
  TZrvVariable& v = *FSlots[size_t(slot) - 1];
  v.Flags |= TZrvVariable::vfReference;
  v.ReferenceTo = target == slot ? 0 : target;
}

} // namespace zarvo
