/*
 * Keeps the argument stack as a vector of typed slots capped at kSlots. Every typed push goes
 * through Push, which appends a slot with a type and mode, and every pop goes through PopSlot,
 * which moves the top slot out before its value is converted. No pop refuses a type mismatch: each
 * reads whatever the top slot holds, so callers rely on the order and kinds they pushed. Slot and
 * PushSlot give callees direct access to the slots for writing results.
 */
#include "lang/UserStackBuilder.h"

#include "engine/ZrvErrors.h"
#include "lang/ZrvLangErrors.h"
#include "util/qvExceptions.h"

namespace zarvo {

void TUserStackBuilder::Allocate() {
  // Reserving all kSlots up front means no later push reallocates, so a TSlot reference from Push,
  // PushSlot or Slot stays valid while more slots are pushed.
  FSlots.clear();
  FSlots.reserve(kSlots);
}

void TUserStackBuilder::Clear() {
  // The reserved capacity is kept, so the reference guarantee set up by Allocate still holds after
  // a Clear.
  FSlots.clear();
}

TUserStackBuilder::TSlot& TUserStackBuilder::Push(uint16_t type, uint16_t mode) {
  // The cap counts the result and handle slots too, so 20 slots leave 18 arguments. The check
  // comes before emplace_back, so a refused push leaves the stack unchanged.
  if (FSlots.size() >= size_t(kSlots)) ZrvRaise(kLangErrNotEnoughArguments);
  FSlots.emplace_back();
  TSlot& slot = FSlots.back();
  slot.Type = type;
  slot.Mode = mode;
  return slot;
}

void TUserStackBuilder::PushInteger(int32_t value) {
  Push(stInteger, smByValue).Integer = value;
}
void TUserStackBuilder::PushReal(double value) {
  Push(stReal, smByValue).Real = value;
}
void TUserStackBuilder::PushRealArray(std::vector<double> values) {
  Push(stReal, smArray).Reals = std::move(values);
}
void TUserStackBuilder::PushObject(int32_t handle, int32_t second) {
  // The handle fills the low 32 bits without sign extension and `second` fills the high 32. Handle
  // -1 with second 0 gives 0x00000000FFFFFFFF, which PopObject turns back into -1.
  Push(stObject, smByValue).Integer = int64_t(uint32_t(handle)) | int64_t(second) << 32;
}
void TUserStackBuilder::PushObjectArray(std::vector<int64_t> values) {
  Push(stObject, smArray).Objects = std::move(values);
}
void TUserStackBuilder::PushString(std::u16string value) {
  Push(stString, smByValue).Text = std::move(value);
}
void TUserStackBuilder::PushStringByRef(std::u16string value, uint16_t tag) {
  TSlot& slot = Push(stString, smByReference);
  slot.Tag = tag;
  slot.Text = std::move(value);
  // Reserving after the move keeps the text and guarantees room for 1024 characters that a
  // by-reference callee may write into.
  slot.Text.reserve(kByRefStringRoom);
}
void TUserStackBuilder::PushRealByRef(double value, uint16_t tag) {
  TSlot& slot = Push(stReal, smByReference);
  slot.Tag = tag;
  slot.Real = value;
}
void TUserStackBuilder::PushObjectByRef(int32_t handle, uint16_t tag) {
  TSlot& slot = Push(stObject, smByReference);
  slot.Tag = tag;
  // The handle is zero-extended as in PushObject, and the second word stays 0.
  slot.Integer = uint32_t(handle);
}

void TUserStackBuilder::PushVariant(const TZrvVariant& value) {
  switch (value.Kind()) {
  case vkInteger:
    // Integer and Boolean values are passed as Real slots; true becomes 1.0 and false 0.0.
    PushReal(double(value.IntegerValue()));
    break;
  case vkFloat:
    PushReal(value.FloatValue());
    break;
  case vkBoolean:
    PushReal(value.BooleanValue() ? 1 : 0);
    break;
  default:
    // Instances go as Object slots with a second word of 0. Empty and null both become an empty
    // string, and any other kind goes by its text form.
    if (value.IsInstance())
      PushObject(value.InstanceNumber());
    else if (value.IsEmpty() || value.IsNull())
      PushString(u"");
    else
      PushString(value.AsText());
  }
}

uint16_t TUserStackBuilder::TopType() const noexcept {
  return FSlots.empty() ? 0 : FSlots.back().Type;
}

size_t TUserStackBuilder::TopArrayCount() const noexcept {
  // Any array type other than Real or Object is counted from the string list; a top slot that is
  // not an array counts 0.
  if (FSlots.empty() || FSlots.back().Mode != smArray) return 0;
  const TSlot& s = FSlots.back();
  return s.Type == stReal     ? s.Reals.size()
         : s.Type == stObject ? s.Objects.size()
                              : s.Strings.size();
}

TUserStackBuilder::TSlot TUserStackBuilder::PopSlot() {
  CheckPrecondition(!FSlots.empty(), "TUserStackBuilder: pop from an empty stack");
  // The slot is moved out before pop_back, so its strings and vectors change owner instead of
  // being destroyed.
  TSlot slot = std::move(FSlots.back());
  FSlots.pop_back();
  return slot;
}

int32_t TUserStackBuilder::PopInteger() {
  TSlot s = PopSlot();
  // A Real slot is truncated toward zero, so 2.9 pops as 2 and -2.9 as -2. Any other slot yields
  // the low 32 bits of Integer.
  return s.Type == stReal ? int32_t(s.Real) : int32_t(s.Integer);
}
double TUserStackBuilder::PopReal() {
  TSlot s = PopSlot();
  // A slot that is not Real is read as the signed low 32 bits of Integer.
  return s.Type == stReal ? s.Real : double(int32_t(s.Integer));
}
std::vector<double> TUserStackBuilder::PopRealArray() {
  return PopSlot().Reals;
}
int32_t TUserStackBuilder::PopObject() {
  // The second word kept in the high 32 bits is dropped.
  return int32_t(uint32_t(PopSlot().Integer));
}
std::vector<int64_t> TUserStackBuilder::PopObjectArray() {
  return PopSlot().Objects;
}
std::u16string TUserStackBuilder::PopString() {
  return PopSlot().Text;
}

TZrvVariant TUserStackBuilder::PopVariant() {
  TSlot s = PopSlot();
  TZrvVariant v;
  switch (s.Type) {
  case stReal:
    v.SetFloat(s.Real);
    break;
  case stInteger:
    v.SetInteger(int32_t(s.Integer));
    break;
  case stString:
    v.SetText(std::move(s.Text));
    break;
  default:
    // Object slots, and any other type, become an Integer variant of the low 32 bits.
    v.SetInteger(int32_t(uint32_t(s.Integer)));
    break;
  }
  return v;
}

TUserStackBuilder::TSlot& TUserStackBuilder::Slot(int index) {
  // Index 0 is the bottom slot; an index outside 0..Count()-1 is refused as a programmer error.
  CheckPrecondition(index >= 0 && size_t(index) < FSlots.size(), "TUserStackBuilder: no slot");
  return FSlots[size_t(index)];
}

} // namespace zarvo
