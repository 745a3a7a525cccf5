// TZrvField and its kinds: the value of one column of the current row of a
// record set.
//
// A field reads and writes the record image that its record set holds: the
// current row's image while browsing, the edit buffer while editing or
// inserting. Where the value lies in the image, and how NULL is told apart,
// follows from the field definition:
//   - a column with a null byte (ZRV_COLUMN_NULL_BYTE) keeps its value in the
//     width less one and an indicator in its last byte (1 value, 0 NULL);
//   - a nullable Date, Enumeration, Link, Memo, Blob or WideMemo column
//     stands for NULL with its zero value;
//   - any other column always holds a value. Clearing such a String or
//     WideString stores the empty text; clearing any other kind fails.
// Memo, Blob, WideMemo and Relation contents live outside the record image
// and are read through the row source; a new content is held by the field
// until the row is posted.
//
// Values travel as TZrvValue: NULL (std::monostate), boolean, 64-bit
// integer, double, UTF-8 text, date/time, bytes. The As* accessors convert
// between them; an impossible conversion, a value out of the column's range
// or a text too long for it raises EZrvDataSetError (nothing is stored).
// Writing requires the record set in edit or insert state and the field not
// read-only.
//
// Not thread-safe; fields belong to their record set.
#pragma once

#include "client/ZrvClientDateTime.h"
#include "client/ZrvClientText.h"
#include "client/ZrvFieldDef.h"
#include "client/ZrvRowSource.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarvo::client {

class TZrvRecordSet;

using TZrvBytes = std::vector<uint8_t>;
using TZrvValue =
    std::variant<std::monostate, bool, int64_t, double, std::string, TZrvDateTime, TZrvBytes>;

class TZrvField {
public:
  virtual ~TZrvField() = default;
  TZrvField(const TZrvField&) = delete;
  TZrvField& operator=(const TZrvField&) = delete;

  const TZrvFieldDef& Def() const { return FDef; }
  const std::string& FieldName() const { return FDef.Name; }
  TZrvDataType DataType() const { return FDef.DataTypeZrv; }
  int32_t FieldNo() const { return FDef.FieldNo; }
  TZrvRecordSet& DataSet() const { return FDataSet; }

  // Read-only fields refuse writes. AutoInc and calculated columns start
  // read-only.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  // Required fields must not be NULL when the row is posted.
  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }

  // Whether the column can hold NULL at all.
  virtual bool CanBeNull() const;
  // Whether Clear() stores the empty text instead (String and WideString
  // columns without NULL).
  virtual bool ClearsToEmptyText() const { return false; }
  // True when the column is NULL, and when the record set has no row.
  virtual bool IsNull() const;
  // Sets NULL (see the file comment for columns without NULL).
  void Clear();

  // NULL reads as std::monostate, "" , 0, 0.0, false and 0.0 respectively.
  TZrvValue AsVariant() const;
  std::string AsString() const;
  std::u16string AsWideString() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  double AsDateTime() const; // day number plus fraction of the day

  // std::monostate clears. The empty text clears every kind but String and
  // WideString.
  void SetAsVariant(const TZrvValue& value);
  void SetAsString(std::string_view text);
  void SetAsWideString(std::u16string_view text);
  void SetAsInteger(int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsDateTime(double value);

  // The text a grid shows: "" for NULL.
  virtual std::string DisplayText() const;

protected:
  TZrvField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage);

  // The value of a field that is not NULL.
  virtual TZrvValue GetValue() const;
  // Stores a value (never std::monostate), converting it to the kind.
  virtual void SetValue(const TZrvValue& value);
  // Stores NULL; the caller has checked that the column can hold it.
  virtual void SetNull();
  // Reads / writes the value bytes (the column's bytes less its null byte).
  virtual TZrvValue ReadValue(std::span<const uint8_t> bytes) const = 0;
  virtual void WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) = 0;
  // Text of a value of this kind.
  virtual std::string FormatValue(const TZrvValue& value) const;

  // Raises the conversion error for this field.
  [[noreturn]] void ConversionError(const TZrvValue& value, const char* target) const;
  // Conversions every kind shares; they raise ConversionError.
  int64_t ToInteger(const TZrvValue& value) const;
  double ToFloat(const TZrvValue& value) const;
  bool ToBoolean(const TZrvValue& value) const;
  std::string ToText(const TZrvValue& value) const;

  // The column's bytes in the active record image (empty when no row).
  std::span<const uint8_t> ColumnBytes() const;
  // The column's bytes in the edit buffer; checks the state and read-only.
  std::span<uint8_t> WritableColumnBytes();
  // Called after every successful write.
  void Changed();

  TZrvCodePage CodePage() const { return FCodePage; }
  TZrvRowSource& RowSource() const;
  // Raises EZarvoDBError with `operation` for a negative source result.
  int32_t CheckResult(int32_t result, std::string_view operation) const;

private:
  friend class TZrvRecordSet;
  friend std::unique_ptr<TZrvField> CreateField(TZrvRecordSet&, const TZrvFieldDef&, TZrvCodePage);

  TZrvRecordSet& FDataSet;
  TZrvFieldDef FDef;
  TZrvCodePage FCodePage;
  bool FReadOnly = false;
  bool FRequired = false;
  bool FZeroIsNull = false;

protected:
  // Large-value fields keep a pending content until the row is posted.
  virtual void DropPending() {}
  virtual bool HasPending() const { return false; }
  virtual int32_t WritePending() { return 0; }
};

// The field object for a definition: TZrvStringField for dtString, and so
// on (see ZrvField.cpp for the classes).
std::unique_ptr<TZrvField> CreateField(TZrvRecordSet& dataSet, const TZrvFieldDef& def,
                                       TZrvCodePage codePage);

} // namespace zarvo::client
