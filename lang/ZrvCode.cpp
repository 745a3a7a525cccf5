// The code item table and the item walker.
#include "lang/ZrvCoder.h"

#include <array>

namespace zarvo {

namespace {

using O = TZrvOperands;

// Every Value must be unique, since ItemIndex keeps one entry per byte and a later duplicate would
// replace the earlier one; names such as INT and CALL may repeat. The Operands layout of each
// entry decides how CodeItemLength steps over it.
const std::vector<TZrvCodeItem> kItems = {
    {33, O::None, "BANG", "\"!\""},
    {40, O::None, "OPEN", "\"(\""},
    {41, O::None, "CLOSE", "\")\""},
    {42, O::None, "MUL", "\"*\""},
    {43, O::None, "PLUS", "\"+\""},
    {44, O::None, "AND", "\",\": argument separator; AND in conditions"},
    {45, O::None, "MINUS", "\"-\""},
    {46, O::None, "DOT", "\".\""},
    {47, O::None, "DIVIDE", "\"/\""},
    {58, O::None, "WIDTH", "\":\"; output width, centred"},
    {59, O::None, "SEMICOLON", "\";\""},
    {63, O::None, "NULL", "the NULL constant"},
    {64, O::F64, "REAL", "real constant"},
    {65, O::Text, "STRING", "string constant"},
    {66, O::I64, "INT", "integer constant, 64-bit"},
    {67, O::U16, "INT", "integer constant 256..65535"},
    {68, O::U8, "INT", "integer constant 0..255"},
    {69, O::Table, "TABLE", "table reference"},
    {70, O::None, "FLAG_F", "\"F\" after an output width"},
    {71, O::None, "SUFFIX_S", "\"S\" after a record loop"},
    {72, O::U16, "HOST", "host-resolved name"},
    {73, O::None, "HL", "print word HL"},
    {74, O::None, "VL", "print word VL"},
    {75, O::None, "EVL", "print word EVL"},
    {76, O::None, "VX", "print word VX"},
    {88, O::None, "C_FORM", "print word C_Form"},
    {89, O::None, "WIDTH_L", "output width, left-aligned"},
    {90, O::None, "WIDTH_R", "output width, right-aligned"},
    {91, O::None, "OPEN_BRACKET", "\"[\""},
    {92, O::None, "OR", "OR"},
    {93, O::None, "CLOSE_BRACKET", "\"]\""},
    {94, O::Time, "TIME", "time constant"},
    {95, O::Date, "DATE", "date constant"},
    {96, O::Stamp, "TIMESTAMP", "timestamp constant"},
    {97, O::None, "UNDERSCORE", "\"_\""},
    {123, O::None, "OPEN_BRACE", "\"{\""},
    {125, O::None, "CLOSE_BRACE", "\"}\""},
    {126, O::None, "NOT", "NOT"},
    {127, O::None, "FROM", "lower bound of a range test"},
    {128, O::None, "LT", "\"<\""},
    {129, O::None, "LE", "\"<=\", \"upto\""},
    {130, O::None, "EQ", "\"=\""},
    {131, O::None, "NE", "\"<>\""},
    {132, O::None, "GE", "\">=\""},
    {133, O::None, "GT", "\">\""},
    {134, O::None, "HAS", "\"has\""},
    {135, O::None, "LIKE", "\"like\""},
    {136, O::None, "SIMILAR", "\"similar\""},
    {138, O::None, "IN", "\"in\""},
    {153, O::None, "MOD", "\"Mod\""},
    {154, O::None, "DIV", "\"Div\""},
    {182, O::U16, "PROPERTY", "property of the current object"},
    {183, O::U16, "METHOD", "method of the current object"},
    {184, O::Text, "LATE", "late-bound member by name"},
    {185, O::Field, "FIELD", "field reference"},
    {186, O::U16, "AS", "conversion to an easy type"},
    {200, O::Routine, "CALL", "built-in routine, group 200"},
    {201, O::Routine, "CALL", "built-in routine, group 201"},
    {202, O::Routine, "CALL", "built-in routine, group 202"},
    {203, O::Routine, "CALL", "built-in routine, group 203"},
    {204, O::Routine, "CALL", "built-in routine, group 204"},
    {205, O::Routine, "CALL", "built-in routine, group 205"},
    {206, O::Routine, "CALL", "built-in routine, group 206"},
    {207, O::Routine, "CALL", "built-in routine, group 207"},
    {208, O::Routine, "CALL", "built-in routine, group 208"},
    {209, O::Routine, "CALL", "built-in routine, group 209"},
    {210, O::LengthBody, "PRINT", "\"Print\" with its argument code"},
    {211, O::None, "ALLES", "\"Alles\""},
    {213, O::Choice, "CHOICE", "\"Choice\": selector offsets and alternatives"},
    {215, O::NLoop, "NLOOP", "\"NLoop\""},
    {216, O::Loop, "SEL", "\"Sel\""},
    {217, O::Loop, "LINK", "\"Link\" / \"LoopRecs\""},
    {218, O::Loop, "EXISTS", "\"Exists\" / \"Sub\""},
    {219, O::Loop, "COUNTRECS", "\"CountRecs\" / \"LinkCount\""},
    {220, O::None, "EXECMACRO", "\"ExecMacro\""},
    {221, O::LengthBody, "FIELDS", "\"Fields\" with its argument code"},
    {222, O::Loop, "LINKSUM", "\"LinkSum\" / \"SumRecs\""},
    {223, O::U16, "NAMED", "named value: declared procedure, 0 = Default"},
    {224, O::List, "LIST", "value list of an \"in\" test"},
    {231, O::U16, "EXTERNAL", "external procedure"},
    {232, O::U16, "GLOBAL", "global function"},
    {251, O::ArrayVar, "ARRAY", "array variable"},
    {252, O::U16, "SKIP", "skip distance of the right operand of AND / OR"},
    {253, O::None, "ASSIGN", "\":=\""},
    {254, O::Chain, "CHAIN", "field over a chain of link or relation columns"},
    {255, O::Variable, "VAR", "variable"},
};

const std::array<const TZrvCodeItem*, 256>& ItemIndex() {
  // The index is built once on first use. Bytes not listed in kItems stay null, which CodeItem and
  // CodeItemLength report as starting no item.
  static const std::array<const TZrvCodeItem*, 256> index = [] {
    std::array<const TZrvCodeItem*, 256> a{};
    for (const TZrvCodeItem& item : kItems)
      a[item.Value] = &item;
    return a;
  }();
  return index;
}

} // namespace

const std::vector<TZrvCodeItem>& CodeItems() {
  return kItems;
}

const TZrvCodeItem* CodeItem(uint8_t value) {
  // Any byte 0..255 is a valid index into the 256 entries, so no bounds check is needed.
  return ItemIndex()[value];
}

uint16_t ReadUInt16(std::string_view code, size_t pos) {
  // The value is read little-endian, and the caller must ensure pos + 1 is inside code. Bytes 0x34
  // 0x12 read as 0x1234.
  return uint16_t(uint8_t(code[pos]) | uint8_t(code[pos + 1]) << 8);
}

void AppendUInt16(std::string& code, uint16_t value) {
  // The low byte is written first, matching ReadUInt16.
  code += char(value & 0xFF);
  code += char(value >> 8);
}

void AppendIntegerItem(std::string& code, int64_t value) {
  // The shortest form is chosen: 200 becomes 68 0xC8, 300 becomes 67 0x2C 0x01, and -1 or 70000
  // take 66 with eight bytes.
  if (value >= 0 && value <= 255) {
    code += char(zcInt8);
    code += char(value);
  } else if (value >= 256 && value <= 65535) {
    code += char(zcInt16);
    AppendUInt16(code, uint16_t(value));
  } else {
    code += char(zcInt64);
    uint64_t u = uint64_t(value);
    // The eight bytes are written lowest first; -1 writes eight 0xFF bytes.
    for (int i = 0; i < 8; ++i)
      code += char(u >> (8 * i));
  }
}

size_t CodeItemLength(std::string_view code, size_t pos) {
  if (pos >= code.size()) return 0;
  const TZrvCodeItem* item = CodeItem(uint8_t(code[pos]));
  if (!item) return 0;
  // Every operand read below is checked against left first, so a truncated item yields 0 instead
  // of reading past the end.
  size_t left = code.size() - pos - 1; // bytes after the lead byte
  // The result is the full length including the lead byte, so fits(2) for a variable gives 3. It
  // is 0 when the n operand bytes are not all present.
  auto fits = [&](size_t n) { return n <= left ? n + 1 : size_t(0); };
  switch (item->Operands) {
  case O::None:
    return 1;
  case O::U8:
  case O::Table:
  case O::Routine:
    return fits(1);
  case O::U16:
  case O::Variable:
    return fits(2);
  case O::ArrayVar:
  case O::Field:
    return fits(3);
  case O::Date:
    return fits(4);
  case O::I64:
  case O::F64:
  case O::Time:
  case O::Stamp:
    return fits(8);
  case O::Text:
    if (left < 2) return 0;
    // n counts UTF-16 characters: n = 3 gives 1 + 2 + 6 = 9 bytes.
    return fits(2 + 2 * size_t(ReadUInt16(code, pos + 1)));
  case O::Chain:
    if (left < 1) return 0;
    // n chain steps carry n + 1 table and column triples: n = 2 gives 1 + 1 + 9 = 11 bytes.
    return fits(1 + 3 * (size_t(uint8_t(code[pos + 1])) + 1));
  case O::LengthBody:
    if (left < 1) return 0;
    return fits(1 + size_t(uint8_t(code[pos + 1])));
  case O::NLoop:
    if (left < 2 || uint8_t(code[pos + 1]) != zcNLoopMark) return 0;
    // The 250 marker must follow the lead byte. The length at pos + 2 covers the body only, and
    // the extra 1 is the closing 0, whose value is not checked here.
    return fits(2 + size_t(uint8_t(code[pos + 2])) + 1);
  case O::Loop:
    if (left < size_t(kTableSetBytes) + 1) return 0;
    // The length byte sits right after the 32-byte table set, at pos + 33. A body of 5 gives 1 +
    // 32 + 1 + 5 = 39 bytes.
    return fits(size_t(kTableSetBytes) + 1 + size_t(uint8_t(code[pos + 1 + kTableSetBytes])));
  case O::List:
    if (left < 2) return 0;
    // The 2-byte length covers the list body only.
    return fits(2 + size_t(ReadUInt16(code, pos + 1)));
  case O::Choice: {
    // A string item whose last character is the body length, then the body
    // and a terminating 0.
    if (left < 3 || uint8_t(code[pos + 1]) != zcString) return 0;
    // n characters of 2 bytes each follow the string count; n below 2 is refused.
    size_t n = ReadUInt16(code, pos + 2);
    if (n < 2 || left < 3 + 2 * n) return 0;
    // The last character, at pos + 4 + 2(n - 1), gives the body length.
    size_t body = ReadUInt16(code, pos + 4 + 2 * (n - 1));
    // total counts the bytes after the lead: the string lead byte, the count, the 2n characters,
    // the body and the closing 0. n = 2 with a body of 5 gives 13, with the 0 at pos + 13 and an
    // item length of 14.
    size_t total = 3 + 2 * n + body + 1;
    // The check that total is not above left keeps pos + total inside code, so the terminator can
    // be read.
    if (total > left || code[pos + total] != 0) return 0;
    return total + 1;
  }
  }
  // This is reached only for a layout value the switch does not handle.
  return 0;
}

} // namespace zarvo
