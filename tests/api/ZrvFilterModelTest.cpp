// Model test: random conditions over a random table. The rows a cursor
// filter keeps must be exactly the rows a plain C++ evaluation of the same
// condition keeps (with the language's rules: a NULL field reads as the zero
// value of its column outside strict mode; texts compared case-sensitively
// under filter option 1). Some runs order the cursor by an index on A, so
// that the filter walks only the range the condition implies.
#include "lang/ZrvZplExpressions.h"
#include "tests/api/ApiColumn.h"
#include "tests/support/TestPaths.h"
#include "zarvo/zarvo.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zarvo::test {
namespace {

// One generated row kept beside the table. An empty optional is a field that is never set on
// insert; the predicates read it as 0 or "" through value_or, which is the zero value the filter
// is expected to see outside strict mode.
struct TRow {
  int Id;
  std::optional<int> A;
  std::optional<double> B;
  std::optional<std::string> S;
};

using TPredicate = std::function<bool(const TRow&)>;

// Pairs the condition text handed to the cursor filter with a C++ predicate that gives the
// expected answer for the same row.
struct TCondition {
  std::string Text;
  TPredicate Holds;
};

// Recursive glob match, case-sensitive: '*' matches any run including an empty one, '?' exactly
// one character. Example: Like("abA", "?b*") lets '?' take 'a' and 'b' match 'b', then '*' takes
// "A" and the empty pattern meets the empty rest.
bool Like(const std::string& s, const std::string& p) {
  if (p.empty()) return s.empty();
  if (p[0] == '*') return Like(s, p.substr(1)) || (!s.empty() && Like(s.substr(1), p));
  return !s.empty() && (p[0] == '?' || p[0] == s[0]) && Like(s.substr(1), p.substr(1));
}

class TGenerator {
public:
  explicit TGenerator(uint32_t seed) : FRandom(seed) {}

  int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(FRandom); }

  // Returns 0 to 4 letters drawn from both cases, so empty texts and words that differ only in
  // case both occur.
  std::string Word() {
    static const char kLetters[] = "abAB";
    std::string w;
    for (int i = Int(0, 4); i > 0; --i)
      w += kLetters[Int(0, 3)];
    return w;
  }

  // The single op index chooses both the operator text and the lambda's case, so kOps must stay in
  // the same order as the switch.
  TCondition Comparison() {
    static const char* const kOps[] = {"<", "<=", "=", "<>", ">=", ">"};
    const int op = Int(0, 5);
    auto compare = [op](double a, double b) {
      switch (op) {
      case 0:
        return a < b;
      case 1:
        return a <= b;
      case 2:
        return a == b;
      case 3:
        return a != b;
      case 4:
        return a >= b;
      default:
        return a > b;
      }
    };
    switch (Int(0, 6)) {
    case 0: {
      const int k = Int(-5, 60);
      return {"A " + std::string(kOps[op]) + " " + Number(k),
              [=](const TRow& r) { return compare(r.A.value_or(0), k); }};
    }
    case 1: {
      const int k = Int(-2, 20);
      // The constant always ends in a half. For k = -2 the text is "-2.5" and the predicate
      // compares against -2 - 0.5 = -2.5, so the half carries the same sign as the text.
      const std::string text = Number(k) + ".5";
      return {"B " + std::string(kOps[op]) + " " + text,
              [=](const TRow& r) { return compare(r.B.value_or(0), k + (k < 0 ? -0.5 : 0.5)); }};
    }
    case 2: {
      // "from ... upto" is inclusive at both ends; high is between low and low + 15.
      const int low = Int(0, 50), high = low + Int(0, 15);
      return {"A from " + std::to_string(low) + " upto " + std::to_string(high),
              [=](const TRow& r) { return r.A.value_or(0) >= low && r.A.value_or(0) <= high; }};
    }
    case 3: {
      // x and y may coincide, which gives a list that holds one value twice.
      const int x = Int(0, 50), y = Int(0, 50);
      return {"A in [" + std::to_string(x) + ", " + std::to_string(y) + "]",
              [=](const TRow& r) { return r.A.value_or(0) == x || r.A.value_or(0) == y; }};
    }
    case 4: {
      std::string pattern = Word();
      // A trailing '*' in half the cases and a leading '?' in a third of them.
      if (Int(0, 1)) pattern += "*";
      if (Int(0, 2) == 0) pattern = "?" + pattern;
      return {"S like '" + pattern + "'",
              [=](const TRow& r) { return Like(r.S.value_or(""), pattern); }};
    }
    case 5: {
      const std::string w = Word();
      // equal chooses between "=" and "<>"; the exact std::string comparison mirrors the
      // case-sensitive texts of filter option 1.
      const bool equal = Int(0, 1);
      return {std::string("S ") + (equal ? "= '" : "<> '") + w + "'",
              [=](const TRow& r) { return (r.S.value_or("") == w) == equal; }};
    }
    default: {
      // "has" is a substring test with at most two letters of a generated word.
      const std::string w = Word().substr(0, 2);
      return {"S has '" + w + "'",
              [=](const TRow& r) { return r.S.value_or("").find(w) != std::string::npos; }};
    }
    }
  }

  // Builds a random tree: kinds 0 and 1 give a comparison, 2 gives not, 3 gives and, 4 gives or.
  // From depth 3 on only comparisons are chosen, which bounds the tree. Each operand is
  // parenthesised, so the text parses with the same grouping as the combined lambdas.
  TCondition Condition(int depth) {
    const int kind = depth > 2 ? 0 : Int(0, 4);
    if (kind <= 1) return Comparison();
    if (kind == 2) {
      TCondition c = Condition(depth + 1);
      // The predicate is captured by value, so the returned std::function stays valid after c goes
      // out of scope.
      return {"not (" + c.Text + ")", [h = c.Holds](const TRow& r) { return !h(r); }};
    }
    TCondition a = Condition(depth + 1), b = Condition(depth + 1);
    if (kind == 3)
      return {"(" + a.Text + ") and (" + b.Text + ")",
              [x = a.Holds, y = b.Holds](const TRow& r) { return x(r) && y(r); }};
    return {"(" + a.Text + ") or (" + b.Text + ")",
            [x = a.Holds, y = b.Holds](const TRow& r) { return x(r) || y(r); }};
  }

private:
  static std::string Number(int k) { return k < 0 ? "-" + std::to_string(-k) : std::to_string(k); }
  // One engine serves both the table and the conditions, so their draws interleave in a fixed
  // sequence.
  std::mt19937 FRandom;
};

TEST(FilterModel, RandomConditionsKeepTheRowsABruteForceEvaluationKeeps) {
  TempDir directory;
  const ZrvSession session = ZrvCreateSession(nullptr);
  ASSERT_GT(session, 0);
  const std::string database = directory.File("db");
  ASSERT_EQ(ZrvCreateDatabase(session, ZRV_DATABASE_DIRECTORY, database.c_str(), 0, 0, nullptr), 0);
  ASSERT_EQ(ZrvOpenDatabase(session, database.c_str(), nullptr, nullptr, 0), 0);
  const ZrvColumnDescriptor columns[] = {
      ApiColumn("Id", ZRV_KIND_INTEGER, 0), ApiColumn("A", ZRV_KIND_INTEGER, 0),
      ApiColumn("B", ZRV_KIND_FLOAT, 2), ApiColumn("S", ZRV_KIND_STRING, 8)};
  ZrvTableDescription table{};
  std::strcpy(table.FileName, "model");
  table.Level = 4;
  ZrvTableSpecLists lists{};
  lists.Columns = columns;
  lists.ColumnCount = 4;
  ASSERT_EQ(ZrvCreateTable(session, &table, nullptr, &lists), 0);
  const ZrvRelation relation = ZrvOpenTable(session, u"model", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  ASSERT_GT(relation, 0);
  const ZrvCursor cursor = ZrvOpenCursor(relation, "model");
  ASSERT_GT(cursor, 0);

  // The fixed seed makes every run build the same table and conditions; any added draw shifts all
  // later ones.
  TGenerator random(20261213);
  std::vector<TRow> rows;
  for (int id = 1; id <= 150; ++id) {
    TRow row{id, {}, {}, {}};
    // Int(0, 9) is nonzero nine times in ten, so about one field in ten stays NULL.
    if (random.Int(0, 9)) row.A = random.Int(0, 50);
    // B takes tenths from -2.0 to 20.0.
    if (random.Int(0, 9)) row.B = random.Int(-20, 200) / 10.0;
    if (random.Int(0, 9)) row.S = random.Word();
    ASSERT_EQ(ZrvInsert(cursor), 0);
    ASSERT_EQ(ZrvSetFieldData(cursor, 1, std::to_string(id).c_str()), 0);
    if (row.A) {
      ASSERT_EQ(ZrvSetFieldData(cursor, 2, std::to_string(*row.A).c_str()), 0);
    }
    if (row.B) {
      ASSERT_EQ(ZrvSetFieldData(cursor, 3, std::to_string(*row.B).c_str()), 0);
    }
    if (row.S) {
      ASSERT_EQ(ZrvSetFieldData(cursor, 4, row.S->c_str()), 0);
    }
    ASSERT_EQ(ZrvAppend(cursor), 0);
    rows.push_back(row);
  }
  // The index is created after the rows are loaded, so it has to cover rows that already exist.
  ASSERT_EQ(ZrvCreateIndex(relation, "ByA", "A", nullptr, 0, nullptr, nullptr), 0);

  for (int round = 0; round < 300; ++round) {
    const TCondition condition = random.Condition(0);
    // Every third round walks in ByA order; the empty name gives record order.
    ASSERT_EQ(ZrvSetIndex(cursor, round % 3 == 0 ? "ByA" : ""), 0);
    // Widening char by char works because the generated text holds only ASCII letters, digits,
    // spaces and operators.
    const std::u16string text(condition.Text.begin(), condition.Text.end());
    // Option 1 makes text comparison case-sensitive, matching Like and == in the predicates.
    ASSERT_EQ(ZrvSetFilter(cursor, text.c_str(), 1), 0) << condition.Text;
    ASSERT_EQ(ZrvActivateFilter(cursor, 1), 0) << condition.Text;
    std::set<int> expected, actual;
    for (const TRow& row : rows)
      if (condition.Holds(row)) expected.insert(row.Id);
    // The walk continues while the status is positive. Ids go into sets, so index order and record
    // order compare alike.
    for (int32_t s = ZrvFirst(cursor); s > 0; s = ZrvGetRecord(cursor, ZRV_RECORD_NEXT)) {
      char16_t buffer[16] = {};
      const int32_t n = ZrvGetFieldData(cursor, 1, 0, buffer, 15);
      actual.insert(std::stoi(std::string(buffer, buffer + n)));
    }
    ASSERT_EQ(actual, expected) << condition.Text;
    // The count reported for the filtered view must agree with the rows the walk visited.
    ASSERT_EQ(ZrvGetRecordCount(cursor), int32_t(expected.size())) << condition.Text;
    // Deactivating here lets the next round change index and filter on an unfiltered cursor.
    ASSERT_EQ(ZrvActivateFilter(cursor, 0), 0);
  }
  EXPECT_EQ(ZrvCloseSession(session), 0);
}

} // namespace
} // namespace zarvo::test
