// `TZrvVariant`: one value with its value kind. Single field values,
// expression results and parameters travel in it.
//
//   kind   meaning              payload
//      0   empty (unassigned)   none
//      1   integer              int64
//      2   float                IEEE double
//      3   text                 UTF-16 string
//      4   time of day          int64 100-ns units since midnight
//      5   date                 int32 day number
//      6   timestamp            packed date and milliseconds (two int32)
//      7   boolean              int32, 0 or 1
//      8   object               shared reference to an IZrvObject (may be empty)
//      9   array                owned IZrvArrayValue (copied deeply)
//     11   binary               bytes kept in the string buffer, count as int64
//    255   NULL                 none
//  ≥1000   class instance       int32 object number; kind = class number + 1000
//
// Scalars (kinds 0, 1, 2, 4..7 and 255 and instances) live in an 8-byte field
// and are copied without allocating. Text and binary copy their buffer, an
// object copies its reference, an array clones itself.
//
// A variant is a value type: not thread-safe, copy it to hand it over.
#pragma once

#include "engine/ZrvDateTime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zarvo {

enum TZrvValueKind : uint16_t {
  vkEmpty = 0,
  vkInteger = 1,
  vkFloat = 2,
  vkText = 3,
  vkTime = 4,
  vkDate = 5,
  vkTimeStamp = 6,
  vkBoolean = 7,
  vkObject = 8,
  vkArray = 9,
  vkBinary = 11,
  vkNull = 255,
  vkFirstClass = 1000,
};

// An object of the host or of the expression language, shared by reference.
class IZrvObject {
public:
  virtual ~IZrvObject() = default;
};

// An array value of the expression language. A variant owns its array and
// copies it with Clone.
class IZrvArrayValue {
public:
  virtual ~IZrvArrayValue() = default;
  virtual std::unique_ptr<IZrvArrayValue> Clone() const = 0;
};

class TZrvVariant {
public:
  TZrvVariant() noexcept = default;
  TZrvVariant(const TZrvVariant& other);
  TZrvVariant(TZrvVariant&& other) noexcept;
  TZrvVariant& operator=(const TZrvVariant& other);
  TZrvVariant& operator=(TZrvVariant&& other) noexcept;
  ~TZrvVariant() = default;

  static TZrvVariant Integer(int64_t value);
  static TZrvVariant Float(double value);
  static TZrvVariant Text(std::u16string value);
  static TZrvVariant Null();

  uint16_t Kind() const noexcept { return FKind; }
  bool IsEmpty() const noexcept { return FKind == vkEmpty; }
  bool IsNull() const noexcept { return FKind == vkNull; }
  bool IsInstance() const noexcept { return FKind >= vkFirstClass; }

  // Frees every payload (a variant that keeps its buffer only empties its
  // text); the kind becomes 0.
  void Clear() noexcept;
  void SetNull() noexcept;
  void SetInteger(int64_t value) noexcept;
  void SetFloat(double value) noexcept;
  void SetText(std::u16string value);
  // Windows-1252 text, widened.
  void SetAnsiText(std::string_view value);
  // Makes the value an empty text and returns its buffer to fill. The buffer
  // keeps the capacity it had, so a variant reused for one text after
  // another stops allocating once it has held the longest one.
  std::u16string& TextBuffer() noexcept;
  // A variant that keeps its buffer holds on to the capacity of its text
  // when it changes kind, so that a value reused for every record (the
  // evaluation machine's value stack) allocates nothing after the first.
  // The setting belongs to the variant and is not copied or moved.
  void KeepBuffer(bool keep) noexcept { FKeepBuffer = keep; }
  // Appends to a text value (requires kind 3).
  void AppendText(std::u16string_view text) { FText.append(text); }
  void SetBinary(const void* data, size_t size);
  // A day number (0: no date).
  void SetDate(int32_t dayNumber) noexcept;
  // 100-ns units since midnight.
  void SetTime(int64_t units) noexcept;
  void SetTimeStamp(const TZrvTimeStamp& value) noexcept;
  void SetBoolean(bool value) noexcept;
  void SetObject(std::shared_ptr<IZrvObject> object);
  void SetArray(std::unique_ptr<IZrvArrayValue> array);
  // Requires classNumber ≥ 0 and classNumber + 1000 ≤ 65535.
  void SetInstance(int classNumber, int32_t objectNumber);

  // Payload readers. Each requires the matching kind; for another kind the
  // result is unspecified but defined (no fault).
  int64_t IntegerValue() const noexcept { return FScalar.Int; }
  double FloatValue() const noexcept { return FScalar.Float; }
  const std::u16string& TextValue() const noexcept { return FText; }
  int32_t DateValue() const noexcept { return FScalar.Stamp.Date; }
  int64_t TimeValue() const noexcept { return FScalar.Int; }
  TZrvTimeStamp TimeStampValue() const noexcept { return {FScalar.Stamp.Date, FScalar.Stamp.Time}; }
  bool BooleanValue() const noexcept { return FScalar.Stamp.Date != 0; }
  const std::shared_ptr<IZrvObject>& ObjectValue() const noexcept { return FObject; }
  const IZrvArrayValue* ArrayValue() const noexcept { return FArray.get(); }
  const uint8_t* BinaryData() const noexcept;
  size_t BinarySize() const noexcept { return FKind == vkBinary ? size_t(FScalar.Int) : 0; }
  int32_t InstanceNumber() const noexcept { return FScalar.Stamp.Date; }
  int ClassNumber() const noexcept { return FKind - vkFirstClass; }

  // Integer and float kinds as a double; every other kind gives 0.
  double AsFloat() const noexcept;

  // Negates an integer (wrapping at the 64-bit minimum) or a float; NULL
  // stays NULL. Returns false, changing nothing, for every other kind.
  bool Negate() noexcept;

  // Time: date 0 and the time of day in milliseconds; date: the packed date
  // of its day number and time 0; timestamp: itself. Every other kind raises
  // EZrvEngine 135 "Variant is not a date/time value".
  TZrvTimeStamp AsTimeStamp() const;

  // Integers in decimal; floats in the general number form; text as it is;
  // dates, times and timestamps in the fixed display forms (times and
  // timestamps with milliseconds); booleans "True" / "False"; an object
  // "<OleObject>", without reference "<Null>"; NULL "<null>"; empty, binary,
  // array and instances "".
  std::u16string AsText() const;

private:
  struct Pair {
    int32_t Date; // also the day number, boolean and instance number
    int32_t Time;
  };
  union Scalar {
    int64_t Int;
    double Float;
    Pair Stamp;
  };
  static_assert(sizeof(Scalar) == 8);

  void CopyFrom(const TZrvVariant& other);

  uint16_t FKind = vkEmpty;
  Scalar FScalar{0};
  std::u16string FText;
  std::shared_ptr<IZrvObject> FObject;
  std::unique_ptr<IZrvArrayValue> FArray;
  bool FKeepBuffer = false;
};

} // namespace zarvo
