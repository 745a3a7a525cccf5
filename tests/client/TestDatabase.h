// TTestDatabase: a real database in a fresh temporary folder for the dataset
// components' tests. Tables are made and filled through the dataset
// components and so through the public C interface, exactly as users make
// theirs; a test then works on them with its own datasets and reads what
// was stored with a dataset of its own (Values), never through the one under
// test.
//
// Not thread-safe: one test, one thread.
#pragma once

#include "client/ZrvDatabase.h"
#include "client/ZrvFieldDef.h"
#include "client/ZrvTable.h"
#include "tests/support/TestPaths.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::test {

// A field definition for CreateTable.
client::TZrvFieldDef FieldDef(const char* name, TZrvDataType type, int32_t size = 0,
                              bool required = false);

class TTestDatabase {
public:
  // Creates the database in a temporary folder and connects to it.
  TTestDatabase();

  client::TZrvDatabase& Database() { return FDatabase; }
  // A second connection to the same database: a session of its own, as
  // another user's.
  std::unique_ptr<client::TZrvDatabase> Connect();

  // Creates table `name` (level 4) with `fields`.
  void CreateTable(const std::string& name, const std::vector<client::TZrvFieldDef>& fields);
  // Appends one row to table `name`: the fields in order, each set from its
  // text (SetAsString); nullopt leaves a field NULL.
  void AddRow(const std::string& name, const std::vector<std::optional<std::string>>& values);
  // A closed table dataset over `name` on this database.
  std::unique_ptr<client::TZrvTable> Table(const std::string& name);
  // The texts of field `field` of every row of table `name`, in record-number
  // order, read by a dataset of its own.
  std::vector<std::string> Values(const std::string& name, const std::string& field);

private:
  TempDir FFolder;
  client::TZrvDatabase FDatabase;
};

} // namespace zarvo::test
