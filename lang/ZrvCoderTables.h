// Schemas for the compiler (IZrvCoderTables): the tables open in a local
// session, and a fixed set of tables described by column texts (tests, the
// fuzz target and the disassembler's fixture).
//
// Table names are compared without regard to case and without the extension
// of their file (".dat").
//
// Thread-safety: as the session or the object they read.
#pragma once

#include "engine/ZrvColumnDef.h"
#include "lang/ZrvCoder.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvLocalSession;

// The relations of a session, numbered as the session numbers them.
class TZrvSessionCoderTables final : public IZrvCoderTables {
public:
  explicit TZrvSessionCoderTables(const TZrvLocalSession& session) : FSession(session) {}
  bool IsOpen(int table) const override;
  std::string TableName(int table) const override;
  int TableLevel(int table) const override;
  int FindTable(std::string_view name) const override;
  int ColumnCount(int table) const override;
  const TZrvColumnDef& Column(int table, int column) const override;
  int FindColumn(int table, std::string_view name) const override;

private:
  const TZrvLocalSession& FSession;
};

// Tables made of column definitions, numbered from 1 in the order added.
class TZrvFixedCoderTables final : public IZrvCoderTables {
public:
  // Adds a table of `level` whose columns are given in the one-line text
  // form ("Amount Float(2)", "Customer Link(Customers)"); returns its number.
  // Raises EZrvEngine for a column text that does not parse.
  int AddTable(std::string name, int level, const std::vector<std::string>& columns);

  bool IsOpen(int table) const override;
  std::string TableName(int table) const override;
  int TableLevel(int table) const override;
  int FindTable(std::string_view name) const override;
  int ColumnCount(int table) const override;
  const TZrvColumnDef& Column(int table, int column) const override;
  int FindColumn(int table, std::string_view name) const override;

private:
  struct TTable {
    std::string Name;
    int Level;
    std::vector<std::unique_ptr<TZrvColumnDef>> Columns;
  };
  std::vector<TTable> FTables;
};

// The byte code as readable text, one item per line; the bodies of special
// forms and value lists are indented by two blanks per level. Returns false
// (and the reason in `error`) for code that does not follow the format.
bool DisassembleCode(std::string_view code, const IZrvCoderTables* tables,
                     const class TZrvVariables* variables, std::string& out,
                     std::string* error = nullptr);

} // namespace zarvo
