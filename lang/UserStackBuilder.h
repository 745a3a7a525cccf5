// TUserStackBuilder: the argument stack through which the evaluation machine
// passes arguments to object members and external procedures and receives
// their results. Slot 1 holds the result placeholder, slot 2 the object
// handle, the following slots the arguments in declaration order.
//
// A slot has a type (3 Real, 16 Integer, 18 String, 20 Object reference), a
// mode (1 by value, 3 by reference, 7 owned array) and a parameter tag set by
// the pushes that take one. Strings pushed for by-reference use reserve room
// for at least 1024 characters, so that a callee may write into them.
//
// The block holds kSlots slots; a push beyond them raises EZrvEngine 177
// ("Not enough arguments given for procedure call"): with the result and the
// handle that leaves 18 arguments.
//
// Thread-safety: none; one stack serves one call on one thread.
#pragma once

#include "engine/ZrvVariant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarvo {

class TUserStackBuilder {
public:
  static constexpr int kSlots = 20;
  static constexpr int kMaxArguments = kSlots - 2;
  static constexpr size_t kByRefStringRoom = 1024;

  enum : uint16_t { stReal = 3, stInteger = 16, stString = 18, stObject = 20 };
  enum : uint16_t { smByValue = 1, smByReference = 3, smArray = 7 };

  struct TSlot {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint16_t Mode = smByValue;
    int64_t Integer = 0; // Integer value; Object: the handle (low) and second word (high)
    double Real = 0;
    std::u16string Text;                 // String slots (zero-terminated when handed out)
    std::vector<double> Reals;           // Real arrays
    std::vector<int64_t> Objects;        // Object arrays
    std::vector<std::u16string> Strings; // String arrays
    // Object slots of the machine: the instance itself (the handle alone
    // names it only inside the machine that made it).
    std::shared_ptr<IZrvObject> Ref;
  };

  // Frees an earlier block with all its slots and starts an empty one.
  void Allocate();
  void Clear();
  int Count() const noexcept { return int(FSlots.size()); }

  void PushInteger(int32_t value);
  void PushReal(double value);
  void PushRealArray(std::vector<double> values);
  void PushObject(int32_t handle, int32_t second = 0);
  void PushObjectArray(std::vector<int64_t> values);
  void PushString(std::u16string value);
  void PushStringByRef(std::u16string value, uint16_t tag);
  void PushRealByRef(double value, uint16_t tag);
  void PushObjectByRef(int32_t handle, uint16_t tag);
  // A value converted to a Real, String or Object slot (Integer and Real
  // kinds become Real, text and the date kinds String, instances Object).
  void PushVariant(const TZrvVariant& value);

  // The top slot's type and, for arrays, element count; 0 when empty.
  uint16_t TopType() const noexcept;
  size_t TopArrayCount() const noexcept;
  // Pops return the top slot's value and release what it owns. Popping an
  // empty stack is a programmer error (EqvPreconditionFailed).
  int32_t PopInteger();
  double PopReal();
  std::vector<double> PopRealArray();
  int32_t PopObject();
  std::vector<int64_t> PopObjectArray();
  std::u16string PopString();
  TZrvVariant PopVariant();

  // Slot `index` (0-based from the bottom), for callees that write results.
  TSlot& Slot(int index);
  // A new top slot of `type` and `mode` for the caller to fill.
  TSlot& PushSlot(uint16_t type, uint16_t mode) { return Push(type, mode); }

private:
  TSlot& Push(uint16_t type, uint16_t mode);
  TSlot PopSlot();
  std::vector<TSlot> FSlots;
};

} // namespace zarvo
