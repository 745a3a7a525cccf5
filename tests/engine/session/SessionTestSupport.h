// Helpers of the session tests: a session on a fresh directory database
// with its own page manager, a table definition and row helpers.
#pragma once

#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/session/ZrvLocalSession.h"
#include "storage/ZrvPageManager.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace zarvo::test {

// People: Id (AutoInc), Name (String 30), Age (Integer, NULL allowed),
// Note (Memo, NULL allowed).
inline TZrvTableSpec PeopleSpec(int level = 5) {
  TZrvTableSpec spec;
  spec.Level = level;
  spec.Columns = {{u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0},
                  {u"Name", TZrvColumnKind::String, u"", u"", 30, kDfNullable},
                  {u"Age", level >= 3 ? TZrvColumnKind::Integer : TZrvColumnKind::SmallInt, u"",
                   u"", 0, kDfNullable},
                  {u"Note", TZrvColumnKind::Memo, u"", u"", 0, kDfNullable}};
  return spec;
}

// Appends a row (Name, Age) to relation `number` of `session`; the new
// record number or a negated code.
inline int32_t AddPerson(TZrvLocalSession& session, int number, std::string_view name, int age) {
  TZrvRelation& table = *session.Relation(number);
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  const int16_t init = table.InitRecord(row.data());
  if (init < 0) return init;
  table.PutString(row.data(), 2, name);
  table.PutInteger(row.data(), 3, age);
  return table.InsertRecord(row.data(), nullptr);
}

// The Name column of every row of relation `number`, in record order.
inline std::vector<std::string> PersonNames(TZrvLocalSession& session, int number) {
  TZrvRelation& table = *session.Relation(number);
  std::vector<std::string> names;
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  for (int32_t r = 1; r <= table.GetRecordCount(); ++r) {
    EXPECT_EQ(table.ReadRecord(r, row.data()), 0);
    std::string name;
    table.GetString(row.data(), 2, name);
    names.push_back(name);
  }
  return names;
}

class SessionTest : public ::testing::Test {
protected:
  SessionTest() {
    Session.Initialise(1);
    Session.Services().SetPrivateDirectory(Private.Path());
  }

  std::string DatabasePath() const { return Dir.File("db"); }
  std::string DatabaseFile(const std::string& name) const { return DatabasePath() + "/" + name; }

  // Creates the database directory (managed when asked) and opens it.
  void CreateAndOpen(bool managed = false, std::u16string password = {}, int kind = 0) {
    ASSERT_EQ(Session.CreateDatabase(false, DatabasePath(), password, kind, managed), 0)
        << Session.Services().LastErrorMessage();
    ASSERT_EQ(Session.OpenDatabase(DatabasePath(), password), 0)
        << Session.Services().LastErrorMessage();
  }

  // Creates table `name` from PeopleSpec and opens it.
  int CreatePeople(const std::string& name, int level = 5) {
    const int16_t created = Session.CreateTable(name, {}, PeopleSpec(level));
    EXPECT_EQ(created, 0) << Session.Services().LastErrorMessage();
    const int number = Session.OpenTable(name, {});
    EXPECT_GT(number, 0) << Session.Services().LastErrorMessage();
    return number;
  }

  bool Exists(const std::string& name) const { return access(name.c_str(), F_OK) == 0; }

  TempDir Dir;
  TempDir Private;
  TZrvPageManager Manager;
  TZrvLocalSession Session{Manager};
};

} // namespace zarvo::test
