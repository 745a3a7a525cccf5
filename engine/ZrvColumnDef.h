// Column definitions of a relation: what a column is called, its kind, how
// many bytes it takes in a record image and where they lie, its flags and the
// few facts that depend on its kind (declared length, decimals, time
// precision, enumeration values, AutoInc indication, link target).
//
// A definition is built from the fields a table's data file stores per column
// (`CreateColumnDef`), from a designer's request (`MakeColumnDef`), from the
// readable text form (`ParseColumnDefText`) or from the stream form
// (`TZrvColumnDef::ReadFrom`). Every one of these checks that the width fits
// the kind, so the record readers of the relation never read or write outside
// a column.
//
// Width rules (the width includes the null-indicator byte, the value width
// does not):
//   kind 0  Char         value width 1
//   kind 1  String       declared length + 1 (length byte) up to length 255,
//                        length + 2 (16-bit length) from 256
//   kind 18 WideString   2 × declared length + 2
//   kind 3  Float        8, or 6 (48-bit real) in level 1 tables
//   kind 13 Time         2 (precision 1, 2: minutes) or 4 (3, 4: milliseconds)
//   kind 12 Relation     0 (no bytes, never a null byte)
//   other kinds          the storage width of the kind
//   +1 when the column carries a null byte (flag kNullByte).
// The declared length of a string column is computed back from its width:
// kind 0 → 1; kind 1 → value width − 1, one less again when the width exceeds
// 257; kind 18 → value width / 2 − 1. It never exceeds the characters the
// record layout can hold (a damaged width cannot make a writer overrun).
//
// Stream form (one definition; all numbers little-endian):
//   offset  size  field
//   0       1     kind (0..21 except 14 and 15)
//   1       1     name length n (0..255)
//   2       n     name, Windows-1252
//   2+n     4     flags (the flag word below)
//   6+n     2     width in bytes, including the null byte (0..65535)
//   8+n           the fields of the kind:
//     Float        2 display width (signed), 2 decimal places (signed, at most 15)
//     Time         2 precision (1..4)
//     Enumeration  1 count c (0..15), then c values (1 length byte, characters)
//     AutoInc      1 length, the indication text
//     Link, Relation 1 length, the linked table name, then 2 + 2 session
//                  numbers of the relation table and the linked table (signed)
// A list (`TZrvColumnDefs::WriteTo`) is a 16-bit count (0..1000) followed by
// the definitions. The reader takes its input as hostile: a short stream, an
// unknown kind (error 144), a width that does not fit the kind, a count or a
// field out of range, or a record of more than 32767 bytes is refused with an
// engine error (134, 59) before anything is built; nothing is read beyond
// what the lengths announce and nothing large is allocated on their word.
//
// Definitions are plain objects, not thread-safe; a relation owns its list.
#pragma once

#include "util/ZrvColumnKind.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TqvStream;
class TZrvCalculation;

class TZrvColumnDef {
public:
  // The flag word of a column.
  static constexpr uint32_t kCalculated = 0x01;      // the expression is a calculation
  static constexpr uint32_t kRangeConstraint = 0x02; // minimum and maximum are kept
  static constexpr uint32_t kAccessorOnly = 0x04;    // with kCalculated: evaluated on read only
  static constexpr uint32_t kNullByte = 0x08;        // last byte of the column: 1 present, 0 NULL
  static constexpr uint32_t kNullable = 0x20;        // the column accepts NULL
  static constexpr uint32_t kStoredBit3 = 0x40;      // AutoInc and Link: the on-disk bit 3

  // Calculation classes (bit set): every column with an expression is in one.
  static constexpr int kClassDefault = 1;    // default value (no kCalculated)
  static constexpr int kClassOnAccess = 2;   // kCalculated | kAccessorOnly
  static constexpr int kClassCalculated = 4; // kCalculated alone
  static constexpr int kAllClasses = 7;

  static constexpr size_t kMaxNameLength = 255;
  static constexpr int kMaxWidth = 65535;

  // A definition of a kind without extra fields. Raises EZrvEngine kZrvErrUnknownFieldType for a
  // kind above 21 and 134 (with the name) when `width` or the null-byte flag
  // does not fit the kind. A name longer than 255 characters is cut.
  TZrvColumnDef(std::string_view name, TZrvColumnKind kind, int width, uint32_t flags);
  virtual ~TZrvColumnDef();
  TZrvColumnDef& operator=(const TZrvColumnDef&) = delete;

  const std::string& Name() const noexcept { return FName; }
  void SetName(std::string_view name);
  TZrvColumnKind Kind() const noexcept { return FKind; }
  // Bytes in the record, including the null byte.
  int Width() const noexcept { return FWidth; }
  // Bytes of the value: the width without the null byte.
  int ValueWidth() const noexcept { return FWidth - (HasNullByte() ? 1 : 0); }
  uint32_t Flags() const noexcept { return FFlags; }
  bool HasFlag(uint32_t flag) const noexcept { return (FFlags & flag) != 0; }
  // Replaces the kCalculated and kAccessorOnly bits (they do not touch the
  // layout); the other bits of `flags` are ignored.
  void SetCalculationFlags(uint32_t flags) noexcept;
  bool HasNullByte() const noexcept { return (FFlags & kNullByte) != 0; }
  bool AcceptsNull() const noexcept { return (FFlags & kNullable) != 0; }
  // Byte offset in the record; set by TZrvColumnDefs::Add.
  int Offset() const noexcept { return FOffset; }
  void SetOffset(int offset) noexcept { FOffset = offset; }

  // The default-value or calculation expression (empty when none).
  const std::u16string& Expression() const noexcept { return FExpression; }
  void SetExpression(std::u16string text) { FExpression = std::move(text); }
  // The calculation class of the column (kClass*), 0 without expression.
  int CalculationClass() const noexcept;

  // The compiled expression, owned; null until compiled.
  TZrvCalculation* Calculation() const noexcept { return FCalculation.get(); }
  void SetCalculation(std::unique_ptr<TZrvCalculation> calculation);

  // A deep copy of the same dynamic type. The compiled calculation is not
  // copied: the copy compiles its expression again when it is needed.
  virtual std::unique_ptr<TZrvColumnDef> Clone() const;

  // The stream form (file comment). Raises what the stream raises.
  void WriteTo(TqvStream& stream) const;
  // Reads one definition of the stream form. Damaged input raises EZrvEngine
  // (134, or 144 for an unknown kind); the stream position is then unspecified.
  static std::unique_ptr<TZrvColumnDef> ReadFrom(TqvStream& stream);

protected:
  // Copies everything but the compiled calculation.
  TZrvColumnDef(const TZrvColumnDef& other);
  // Writes the fields of the kind that follow the common part.
  virtual void WriteExtra(TqvStream&) const {}

private:
  std::string FName;
  TZrvColumnKind FKind;
  int FWidth;
  uint32_t FFlags;
  int FOffset = 0;
  std::u16string FExpression;
  std::unique_ptr<TZrvCalculation> FCalculation;
};

// Char, String and WideString columns (kinds 0, 1, 18).
class TZrvStringColumnDef : public TZrvColumnDef {
public:
  using TZrvColumnDef::TZrvColumnDef;

  // The width of a string column of `length` characters (file comment).
  static int WidthForLength(TZrvColumnKind kind, int length, bool nullByte);
  // The declared length computed back from the width.
  int DeclaredLength() const noexcept;
  // Characters the record layout can hold (what a reader clamps to).
  int Capacity() const noexcept;
  // Whether the value is a 16-bit length followed by the characters (kind 1
  // with a value width above 256) rather than a length byte.
  bool HasWordLength() const noexcept {
    return Kind() == TZrvColumnKind::String && ValueWidth() > 256;
  }

  std::unique_ptr<TZrvColumnDef> Clone() const override;

protected:
  TZrvStringColumnDef(const TZrvStringColumnDef&) = default;
};

// Float columns (kind 3).
class TZrvNumberColumnDef : public TZrvColumnDef {
public:
  // Raises as the base; `decimals` above 15 is refused with 134 (a negative
  // number selects the general number form).
  TZrvNumberColumnDef(std::string_view name, int width, uint32_t flags, int decimals,
                      int displayWidth = 12);

  int Decimals() const noexcept { return FDecimals; }
  int DisplayWidth() const noexcept { return FDisplayWidth; }
  // Whether the value is a 48-bit real (value width 6) rather than a double.
  bool IsReal48() const noexcept { return ValueWidth() < 8; }

  std::unique_ptr<TZrvColumnDef> Clone() const override;

protected:
  TZrvNumberColumnDef(const TZrvNumberColumnDef&) = default;
  void WriteExtra(TqvStream& stream) const override;

private:
  int16_t FDisplayWidth;
  int16_t FDecimals;
};

// Time columns (kind 13).
class TZrvTimeColumnDef : public TZrvColumnDef {
public:
  // `precision` 1..4 (134 otherwise). The width decides the stored form
  // (value width 2: minutes, 4: milliseconds), as when a table of level 1 to
  // 3 is read; the precision only says how much of the time is meaningful.
  TZrvTimeColumnDef(std::string_view name, int width, uint32_t flags, int precision);

  int Precision() const noexcept { return FPrecision; }
  // Whether the value is 32-bit milliseconds rather than 16-bit minutes.
  bool HoldsMilliseconds() const noexcept { return ValueWidth() >= 4; }

  std::unique_ptr<TZrvColumnDef> Clone() const override;

protected:
  TZrvTimeColumnDef(const TZrvTimeColumnDef&) = default;
  void WriteExtra(TqvStream& stream) const override;

private:
  int16_t FPrecision;
};

// Enumeration columns (kind 8): the stored byte is the 1-based ordinal of a
// value, 0 for none.
class TZrvEnumColumnDef : public TZrvColumnDef {
public:
  static constexpr size_t kMaxValues = 15;

  // At most 15 values of up to 255 characters (134 otherwise).
  TZrvEnumColumnDef(std::string_view name, int width, uint32_t flags,
                    std::vector<std::string> values);

  const std::vector<std::string>& Values() const noexcept { return FValues; }
  // Replaces the values; raises kZrvErrCorruptHeader as the constructor.
  void SetValues(std::vector<std::string> values);
  // The value of ordinal 1..count; "" for 0 and every other ordinal.
  const std::string& ValueText(int ordinal) const noexcept;
  // The ordinal of `text`: a one-character text whose code is 1..15 is the
  // ordinal itself; otherwise the first value equal to the text (exact
  // comparison), 0 when none.
  int Ordinal(std::string_view text) const noexcept;
  int Ordinal(std::u16string_view text) const noexcept;
  // The values joined by `separator`.
  std::string JoinedValues(std::string_view separator) const;

  std::unique_ptr<TZrvColumnDef> Clone() const override;

protected:
  TZrvEnumColumnDef(const TZrvEnumColumnDef&) = default;
  void WriteExtra(TqvStream& stream) const override;

private:
  std::vector<std::string> FValues;
};

// AutoInc columns (kind 9): the values are the record ids of the rows.
class TZrvRecordIdColumnDef : public TZrvColumnDef {
public:
  using TZrvColumnDef::TZrvColumnDef;

  // The AutoInc indication: the names of the columns whose text stands for a
  // row (joined by ","), at most 255 characters.
  const std::string& Indication() const noexcept { return FIndication; }
  void SetIndication(std::string_view text);

  std::unique_ptr<TZrvColumnDef> Clone() const override;

protected:
  TZrvRecordIdColumnDef(const TZrvRecordIdColumnDef&) = default;
  void WriteExtra(TqvStream& stream) const override;

private:
  std::string FIndication;
};

// Link and Relation columns (kinds 10, 12).
class TZrvAdlColumnDef : public TZrvColumnDef {
public:
  static constexpr int16_t kNotOpen = 0;

  TZrvAdlColumnDef(std::string_view name, TZrvColumnKind kind, int width, uint32_t flags,
                   std::string_view linkedTable);

  // The name of the linked table, at most 255 characters.
  const std::string& LinkedTable() const noexcept { return FLinkedTable; }
  void SetLinkedTable(std::string_view name);
  // Relation columns: the session numbers of the relation table and of the
  // linked table (kNotOpen while either is not open in the session).
  int16_t RelationTableNumber() const noexcept { return FRelationTable; }
  int16_t LinkedTableNumber() const noexcept { return FLinkedTableNumber; }
  void SetSessionNumbers(int16_t relationTable, int16_t linkedTable) noexcept {
    FRelationTable = relationTable;
    FLinkedTableNumber = linkedTable;
  }

  std::unique_ptr<TZrvColumnDef> Clone() const override;

protected:
  TZrvAdlColumnDef(const TZrvAdlColumnDef&) = default;
  void WriteExtra(TqvStream& stream) const override;

private:
  std::string FLinkedTable;
  int16_t FRelationTable = kNotOpen;
  int16_t FLinkedTableNumber = kNotOpen;
};

// The owning list of a relation's definitions, numbered from 1 in column
// order. Offsets are assigned as definitions are added, so the record image
// is the concatenation of the columns.
class TZrvColumnDefs {
public:
  static constexpr int kMaxColumns = 1000;
  static constexpr int kMaxRecordSize = 32767;

  TZrvColumnDefs() = default;
  TZrvColumnDefs(TZrvColumnDefs&&) noexcept = default;
  TZrvColumnDefs& operator=(TZrvColumnDefs&&) noexcept = default;
  TZrvColumnDefs(const TZrvColumnDefs&) = delete;
  TZrvColumnDefs& operator=(const TZrvColumnDefs&) = delete;

  int Count() const noexcept { return int(FItems.size()); }
  // Sum of the widths: the size of a record image.
  int RecordSize() const noexcept { return FRecordSize; }
  // Requires 1 <= number <= Count() (EqvPreconditionFailed otherwise).
  // Inline: every typed read and write of a record image passes here.
  TZrvColumnDef& operator[](int number) {
    if (number < 1 || number > Count()) [[unlikely]]
      RaiseColumnNumber();
    return *FItems[size_t(number - 1)];
  }
  const TZrvColumnDef& operator[](int number) const {
    if (number < 1 || number > Count()) [[unlikely]]
      RaiseColumnNumber();
    return *FItems[size_t(number - 1)];
  }

  // Appends `def` (not null, of the class its kind selects: a String column
  // is a TZrvStringColumnDef, …) at offset RecordSize() and returns its number.
  // Raises EZrvEngine kZrvErrTooManyColumns when the list would exceed 1000 columns or 32767
  // bytes; nothing changes then.
  int Add(std::unique_ptr<TZrvColumnDef> def);
  void Clear() noexcept;
  // A deep copy (definitions cloned).
  TZrvColumnDefs Clone() const;

  // The number of the column named `name` (exact first, then without regard
  // to case; a leading "$" is ignored); with `abbreviate` the first column
  // whose name begins with the text (case-insensitive) when nothing matches
  // whole. 0 when none.
  int Find(std::string_view name, bool abbreviate = false) const noexcept;

  void WriteTo(TqvStream& stream) const;
  // Reads a list of the stream form; raises as TZrvColumnDef::ReadFrom and 59.
  static TZrvColumnDefs ReadFrom(TqvStream& stream);

private:
  [[noreturn]] static void RaiseColumnNumber();
  std::vector<std::unique_ptr<TZrvColumnDef>> FItems;
  int FRecordSize = 0;
};

// ---------------------------------------------------------------------------
// Building definitions
// ---------------------------------------------------------------------------

// The fields a table's data file keeps per column.
struct TZrvStoredColumn {
  TZrvColumnKind Kind = TZrvColumnKind::String;
  std::string Name;
  int Width = 0;          // bytes in the record, including the null byte
  uint32_t Flags = 0;     // the flag word in memory
  int Precision = 0;      // Float: decimals; Time: 1..4; others ignored
  std::string LinkTarget; // Link and Relation: the linked table
  std::vector<std::string> EnumValues;
  std::u16string Expression;
};

// The definition of one stored column, of the class its kind selects; null
// for the obsolete kinds 14 and 15 (such columns are dropped). Raises as the
// constructors (144, 134). Number columns get display width 12; a Time
// precision outside 1..4 is taken from the width (value width above 2: 3,
// else 2).
std::unique_ptr<TZrvColumnDef> CreateColumnDef(const TZrvStoredColumn& column);

// The definitions of all stored columns, in column order, offsets assigned;
// obsolete kinds are skipped. Raises as CreateColumnDef and 59.
TZrvColumnDefs BuildColumnDefs(std::span<const TZrvStoredColumn> columns);

// Enumeration values stored as one text separated by line feeds (code 10).
std::vector<std::string> SplitEnumValues(std::u16string_view text);

// A new definition for a table of `level`: `size` is the declared length of
// string kinds, the decimals of Float and the precision of Time (0: 3 at level
// 4 and above, 2 below), ignored otherwise. The column accepts NULL unless
// `notNull` or the kind cannot at this level, and carries a null byte when it
// accepts NULL and its kind needs one. Raises kZrvErrUnknownFieldType for an unknown or obsolete
// kind, 117 when the kind or length is not allowed at the level, 143 for a
// String or WideString of length 0 or less, 74 for more than 15 decimals, 49
// for a time precision outside 0..4 (each with the name as argument).
std::unique_ptr<TZrvColumnDef> MakeColumnDef(std::string_view name, TZrvColumnKind kind, int size,
                                             int level, bool notNull = false);

// ---------------------------------------------------------------------------
// Readable text form (the shell's and the designer's one-line description)
//
//   column     = name " " kind [ "(" arguments ")" ] { " " attribute }
//   name       = a run of characters without blank, '"' and "(", or the name
//                in double quotes with inner quotes doubled
//   kind       = the kind's display name ("String", "Float", …, "GUID");
//                "Char" for kind 0; matched without regard to case
//   arguments  = String, WideString: declared length; Float: decimals;
//                Time: precision; Enumeration: the values as comma text;
//                Link, Relation: the linked table; AutoInc: the indication
//                as comma text; no arguments for the other kinds
//   attribute  = "NOT NULL"
//              | "DEFAULT" quoted      default value (class 1)
//              | "CALCULATED" quoted   re-evaluated on every change (class 4)
//              | "ON READ" quoted      evaluated by the accessor only (class 2)
//   quoted     = the expression in double quotes with inner quotes doubled
// Example: Total Float(2) NOT NULL CALCULATED "Price * Quantity"
// The text is Windows-1252; expressions without an 8-bit form lose those
// characters ('?'). Offsets, session numbers, the range-constraint and stored
// bit-3 flags and the display width of numbers are not part of the text.
// ---------------------------------------------------------------------------

std::string ColumnDefText(const TZrvColumnDef& def);

// Parses the text form into a definition for a table of `level` (widths and
// nullability as MakeColumnDef). Raises EZrvEngine kZrvErrSyntax (syntax error) for text
// that does not follow the grammar, 144 for an unknown kind name, and what
// MakeColumnDef raises.
std::unique_ptr<TZrvColumnDef> ParseColumnDefText(std::string_view text, int level);

} // namespace zarvo
