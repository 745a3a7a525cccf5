// The field classes, one per family of column kinds. CreateField
// (ZrvField.h) picks the class from the definition:
//
//   TZrvStringField      dtString (also the legacy single character)
//   TZrvWideStringField  dtWideString
//   TZrvIntegerField     dtSmallInt, dtInteger, dtLargeInt, dtByte,
//                        dtAutoInc, dtLink (each with its own range)
//   TZrvFloatField       dtFloat (IEEE double; 48-bit real in level 1)
//   TZrvBooleanField     dtBoolean
//   TZrvDateField        dtDate
//   TZrvTimeField        dtTime
//   TZrvDateTimeField    dtDateTime
//   TZrvEnumField        dtEnum
//   TZrvGuidField        dtGuid
//   TZrvLargeValueField  dtMemo, dtWideMemo, dtBlob, dtRelation
//
// Not thread-safe; fields belong to their record set.
#pragma once

#include "client/ZrvField.h"

namespace zarvo::client {

class TZrvStringField : public TZrvField {
public:
  TZrvStringField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage)
      : TZrvField(dataSet, std::move(def), codePage) {}
  bool ClearsToEmptyText() const override { return !CanBeNull(); }
  // Most characters a value may have.
  int32_t MaxLength() const;

protected:
  void SetNull() override;
  TZrvValue ReadValue(std::span<const uint8_t> bytes) const override;
  void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) override;
};

class TZrvWideStringField : public TZrvField {
public:
  TZrvWideStringField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage)
      : TZrvField(dataSet, std::move(def), codePage) {}
  bool ClearsToEmptyText() const override { return !CanBeNull(); }
  int32_t MaxLength() const;

protected:
  void SetNull() override;
  TZrvValue ReadValue(std::span<const uint8_t> bytes) const override;
  void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) override;
};

class TZrvIntegerField : public TZrvField {
public:
  TZrvIntegerField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage);
  int64_t MinValue() const { return FMin; }
  int64_t MaxValue() const { return FMax; }

protected:
  TZrvValue ReadValue(std::span<const uint8_t> bytes) const override;
  void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) override;

private:
  int64_t FMin;
  int64_t FMax;
};

class TZrvFloatField : public TZrvField {
public:
  TZrvFloatField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage)
      : TZrvField(dataSet, std::move(def), codePage) {}

protected:
  TZrvValue ReadValue(std::span<const uint8_t> bytes) const override;
  void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) override;
};

class TZrvBooleanField : public TZrvField {
public:
  TZrvBooleanField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage)
      : TZrvField(dataSet, std::move(def), codePage) {}

protected:
  TZrvValue ReadValue(std::span<const uint8_t> bytes) const override;
  void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) override;
};

class TZrvDateField : public TZrvField {
public:
  TZrvDateField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage)
      : TZrvField(dataSet, std::move(def), codePage) {}

protected:
  TZrvValue ReadValue(std::span<const uint8_t> bytes) const override;
  void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) override;
  std::string FormatValue(const TZrvValue& value) const override;
};

class TZrvTimeField : public TZrvField {
public:
  TZrvTimeField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage)
      : TZrvField(dataSet, std::move(def), codePage) {}
  // 1 "hh", 2 "hh:nn", 3 "hh:nn:ss", 4 "hh:nn:ss.zzz".
  int Precision() const;

protected:
  TZrvValue ReadValue(std::span<const uint8_t> bytes) const override;
  void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) override;
  std::string FormatValue(const TZrvValue& value) const override;
};

class TZrvDateTimeField : public TZrvField {
public:
  TZrvDateTimeField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage)
      : TZrvField(dataSet, std::move(def), codePage) {}

protected:
  TZrvValue ReadValue(std::span<const uint8_t> bytes) const override;
  void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) override;
  std::string FormatValue(const TZrvValue& value) const override;
};

// Values are ordinals 1..n naming the entries of Values(); 0 is none.
class TZrvEnumField : public TZrvField {
public:
  TZrvEnumField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage);
  const std::vector<std::string>& Values() const { return FValues; }

protected:
  TZrvValue ReadValue(std::span<const uint8_t> bytes) const override;
  void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) override;
  std::string FormatValue(const TZrvValue& value) const override;

private:
  std::vector<std::string> FValues;
};

// Text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" over the 16 stored bytes
// (first three groups little-endian).
class TZrvGuidField : public TZrvField {
public:
  TZrvGuidField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage)
      : TZrvField(dataSet, std::move(def), codePage) {}

protected:
  TZrvValue ReadValue(std::span<const uint8_t> bytes) const override;
  void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) override;
};

// Memo (8-bit text), WideMemo (UTF-16 text), Blob (bytes) and Relation
// (8-bit text) contents, read through the row source. Text kinds read as
// UTF-8 text, Blob as bytes. A new content is kept until the row is posted
// and is NULL when empty.
class TZrvLargeValueField : public TZrvField {
public:
  TZrvLargeValueField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage)
      : TZrvField(dataSet, std::move(def), codePage) {}
  bool CanBeNull() const override { return true; }
  bool IsNull() const override;
  std::string DisplayText() const override;
  // The content as stored (Memo 8-bit, WideMemo UTF-16LE, Blob bytes).
  TZrvBytes Content() const;

protected:
  TZrvValue GetValue() const override;
  void SetValue(const TZrvValue& value) override;
  void SetNull() override;
  TZrvValue ReadValue(std::span<const uint8_t> bytes) const override;
  void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) override;
  void DropPending() override { FPending.reset(); }
  bool HasPending() const override { return FPending.has_value(); }
  int32_t WritePending() override;

private:
  std::optional<TZrvBytes> FPending;
};

} // namespace zarvo::client
