/*
 * Implements copying, moving, the setters and the readers of the variant. Every setter first calls
 * Clear, so only one payload is live at a time and no stale text, object or array survives a kind
 * change. Scalars share the 8-byte union, and text and binary share the string buffer. Copies go
 * through CopyFrom, which copies only the payload the kind uses, while moves take the buffers and
 * leave the source empty. The keep-buffer flag is never copied or moved; it only changes how Clear
 * releases text capacity.
 */
#include "engine/ZrvVariant.h"

#include "engine/ZrvErrors.h"
#include "util/qvCodePage.h"
#include "util/qvFloatText.h"

#include <charconv>
#include <cstring>

namespace zarvo {

TZrvVariant::TZrvVariant(const TZrvVariant& other) {
  CopyFrom(other);
}

// Takes every payload as it is, then clears the source so that it reads as empty rather than as a
// moved-from text or object.
TZrvVariant::TZrvVariant(TZrvVariant&& other) noexcept
    : FKind(other.FKind), FScalar(other.FScalar), FText(std::move(other.FText)),
      FObject(std::move(other.FObject)), FArray(std::move(other.FArray)) {
  other.Clear();
}

TZrvVariant& TZrvVariant::operator=(const TZrvVariant& other) {
  // Copy first: a failing copy leaves this value unchanged.
  if (this != &other) *this = TZrvVariant(other);
  return *this;
}

// The keep-buffer flag of neither side changes.
TZrvVariant& TZrvVariant::operator=(TZrvVariant&& other) noexcept {
  if (this != &other) {
    FKind = other.FKind;
    FScalar = other.FScalar;
    FText = std::move(other.FText);
    FObject = std::move(other.FObject);
    FArray = std::move(other.FArray);
    other.Clear();
  }
  return *this;
}

// Only the copy constructor calls this, on a freshly built variant, so the payloads it does not
// set are already empty. Arrays are deep-copied with Clone, and a null array pointer stays null.
void TZrvVariant::CopyFrom(const TZrvVariant& other) {
  FKind = other.FKind;
  FScalar = other.FScalar;
  switch (other.FKind) {
  case vkText:
  case vkBinary:
    FText = other.FText;
    break;
  case vkObject:
    FObject = other.FObject;
    break;
  case vkArray:
    if (other.FArray) FArray = other.FArray->Clone();
    break;
  default:
    break;
  }
}

TZrvVariant TZrvVariant::Integer(int64_t value) {
  TZrvVariant v;
  v.SetInteger(value);
  return v;
}

TZrvVariant TZrvVariant::Float(double value) {
  TZrvVariant v;
  v.SetFloat(value);
  return v;
}

TZrvVariant TZrvVariant::Text(std::u16string value) {
  TZrvVariant v;
  v.SetText(std::move(value));
  return v;
}

TZrvVariant TZrvVariant::Null() {
  TZrvVariant v;
  v.SetNull();
  return v;
}

// With the keep-buffer flag set, the text keeps its capacity for a later TextBuffer fill;
// otherwise the memory is released.
void TZrvVariant::Clear() noexcept {
  FKind = vkEmpty;
  FScalar.Int = 0;
  FText.clear();
  if (!FKeepBuffer) FText.shrink_to_fit();
  if (FObject) FObject.reset();
  if (FArray) FArray.reset();
}

// Unlike Clear, this never shrinks the text, whatever the keep-buffer flag says.
std::u16string& TZrvVariant::TextBuffer() noexcept {
  FKind = vkText;
  FScalar.Int = 0;
  FText.clear();
  if (FObject) FObject.reset();
  if (FArray) FArray.reset();
  return FText;
}

void TZrvVariant::SetNull() noexcept {
  Clear();
  FKind = vkNull;
}

void TZrvVariant::SetInteger(int64_t value) noexcept {
  Clear();
  FKind = vkInteger;
  FScalar.Int = value;
}

void TZrvVariant::SetFloat(double value) noexcept {
  Clear();
  FKind = vkFloat;
  FScalar.Float = value;
}

void TZrvVariant::SetText(std::u16string value) {
  Clear();
  FKind = vkText;
  FText = std::move(value);
}

void TZrvVariant::SetAnsiText(std::string_view value) {
  SetText(AnsiToWide(value));
}

// Bytes are packed two to a UTF-16 unit, with the unit count rounded up: 5 bytes take 3 units and
// the sixth byte stays zero. The true byte count goes into the scalar field for BinarySize. The
// buffer is filled before Clear, so a failing allocation leaves the old value intact.
void TZrvVariant::SetBinary(const void* data, size_t size) {
  std::u16string buffer((size + 1) / 2, u'\0');
  if (size > 0) std::memcpy(buffer.data(), data, size);
  Clear();
  FKind = vkBinary;
  FText = std::move(buffer);
  FScalar.Int = int64_t(size);
}

const uint8_t* TZrvVariant::BinaryData() const noexcept {
  return reinterpret_cast<const uint8_t*>(FText.data());
}

void TZrvVariant::SetDate(int32_t dayNumber) noexcept {
  Clear();
  FKind = vkDate;
  FScalar.Stamp = {dayNumber, 0};
}

void TZrvVariant::SetTime(int64_t units) noexcept {
  Clear();
  FKind = vkTime;
  FScalar.Int = units;
}

void TZrvVariant::SetTimeStamp(const TZrvTimeStamp& value) noexcept {
  Clear();
  FKind = vkTimeStamp;
  FScalar.Stamp = {value.Date, value.Time};
}

void TZrvVariant::SetBoolean(bool value) noexcept {
  Clear();
  FKind = vkBoolean;
  // A boolean uses the Date half of the pair, which BooleanValue and AsText test for non-zero.
  FScalar.Stamp = {value ? 1 : 0, 0};
}

void TZrvVariant::SetObject(std::shared_ptr<IZrvObject> object) {
  Clear();
  FKind = vkObject;
  FObject = std::move(object);
}

void TZrvVariant::SetArray(std::unique_ptr<IZrvArrayValue> array) {
  Clear();
  FKind = vkArray;
  FArray = std::move(array);
}

void TZrvVariant::SetInstance(int classNumber, int32_t objectNumber) {
  Clear();
  FKind = uint16_t(vkFirstClass + classNumber);
  FScalar.Stamp = {objectNumber, 0};
}

double TZrvVariant::AsFloat() const noexcept {
  if (FKind == vkInteger) return double(FScalar.Int);
  if (FKind == vkFloat) return FScalar.Float;
  return 0;
}

bool TZrvVariant::Negate() noexcept {
  switch (FKind) {
  case vkInteger:
    // Negating through unsigned arithmetic avoids signed overflow: the minimum 64-bit value
    // negates to itself.
    FScalar.Int = int64_t(0 - uint64_t(FScalar.Int));
    return true;
  case vkFloat:
    FScalar.Float = -FScalar.Float;
    return true;
  case vkNull:
    return true;
  default:
    return false;
  }
}

TZrvTimeStamp TZrvVariant::AsTimeStamp() const {
  switch (FKind) {
  case vkTime: {
    // The division truncates toward zero and drops sub-millisecond units. The clamp keeps an
    // out-of-range time within the int32 millisecond field instead of letting it wrap.
    int64_t ms = FScalar.Int / kZrvUnitsPerMs;
    if (ms > INT32_MAX) ms = INT32_MAX;
    if (ms < INT32_MIN) ms = INT32_MIN;
    return {0, int32_t(ms)};
  }
  case vkDate:
    return {DayNumberToDate(FScalar.Stamp.Date), 0};
  case vkTimeStamp:
    return TimeStampValue();
  default:
    ZrvRaise(kZrvErrPlainMessage, "Variant is not a date/time value");
  }
}

std::u16string TZrvVariant::AsText() const {
  // The buffer holds the longest decimal int64 (20 characters with its sign) and, as the static
  // assertion after this method checks, the timestamp display text.
  char buffer[48];
  size_t n = 0;
  // Text, booleans, objects and NULL return directly; only the cases that write into the buffer
  // reach the widening copy at the end.
  switch (FKind) {
  case vkInteger:
    n = size_t(std::to_chars(buffer, buffer + sizeof buffer, FScalar.Int).ptr - buffer);
    break;
  case vkFloat:
    n = FloatToText(FScalar.Float, buffer);
    break;
  case vkText:
    return FText;
  case vkTime:
    n = TimeDisplayText(FScalar.Int, 4, buffer);
    break;
  case vkDate:
    n = DateDisplayText(DayNumberToDate(FScalar.Stamp.Date), buffer);
    break;
  case vkTimeStamp:
    n = TimeStampDisplayText(TimeStampValue(), 4, buffer);
    break;
  case vkBoolean:
    return FScalar.Stamp.Date != 0 ? u"True" : u"False";
  case vkObject:
    return FObject ? u"<OleObject>" : u"<Null>";
  case vkNull:
    return u"<null>";
  default:
    return {};
  }
  return std::u16string(buffer, buffer + n);
}

// Guards AsText: its widening copy relies on one byte per character and on the timestamp text
// fitting in the 48-byte buffer.
static_assert(sizeof(char) == 1 && kZrvTimeStampTextSize <= 48);

} // namespace zarvo
