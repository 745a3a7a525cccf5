// One compiled condition and one calculation evaluated by several threads
// at once give each thread the answers a single thread gets (run under the
// tsan preset too: the code is only read, each thread has its own machines;
// code with an aggregate takes its variable store's lock).
#include "api/ZrvApiRegistry.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvVariant.h"
#include "lang/ZrvZplExpressions.h"
#include "tests/api/ApiColumn.h"
#include "tests/support/TestPaths.h"
#include "zarvo/zarvo.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace zarvo::test {
namespace {

// The reference answers come from one thread. Then four threads each run 20 passes over all 400
// records and count any answer that differs.
TEST(SharedCondition, SeveralThreadsEvaluateOneCompiledCondition) {
  TempDir directory;
  const ZrvSession session = ZrvCreateSession(nullptr);
  ASSERT_GT(session, 0);
  const std::string database = directory.File("db");
  ASSERT_EQ(ZrvCreateDatabase(session, ZRV_DATABASE_DIRECTORY, database.c_str(), 0, 0, nullptr), 0);
  ASSERT_EQ(ZrvOpenDatabase(session, database.c_str(), nullptr, nullptr, 0), 0);
  const ZrvColumnDescriptor columns[] = {ApiColumn("Name", ZRV_KIND_STRING, 12),
                                         ApiColumn("Amount", ZRV_KIND_FLOAT, 2),
                                         ApiColumn("Qty", ZRV_KIND_INTEGER, 0)};
  ZrvTableDescription table{};
  std::strcpy(table.FileName, "rows");
  table.Level = 4;
  ZrvTableSpecLists lists{};
  lists.Columns = columns;
  lists.ColumnCount = 3;
  ASSERT_EQ(ZrvCreateTable(session, &table, nullptr, &lists), 0);
  const ZrvRelation handle = ZrvOpenTable(session, u"rows", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  const ZrvCursor cursor = ZrvOpenCursor(handle, "rows");
  ASSERT_GT(cursor, 0);
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(ZrvInsert(cursor), 0);
    ZrvSetFieldData(cursor, 1, ("N" + std::to_string(i)).c_str());
    ZrvSetFieldData(cursor, 2, std::to_string(i % 37).c_str());
    // Amount is i % 37 and Qty is i % 11, but Qty is left NULL whenever i is a multiple of 5.
    if (i % 5) ZrvSetFieldData(cursor, 3, std::to_string(i % 11).c_str());
    ASSERT_EQ(ZrvAppend(cursor), 0);
  }
  // Raw record images are read once, so the threads evaluate plain buffers and never move the
  // cursor.
  TZrvRelation& relation = *ZrvApi().RelationObject(handle);
  std::vector<std::vector<uint8_t>> images(400);
  for (int32_t n = 1; n <= 400; ++n) {
    images[size_t(n - 1)].resize(size_t(relation.RecordBufferSize()));
    ASSERT_EQ(relation.ReadRecord(n, images[size_t(n - 1)].data()), 0);
  }
  // The condition and both calculations are compiled once and shared by every thread.
  TZrvZplCondition condition(relation,
                             u"Amount > 10 and (Name like 'N1*' or Qty from 3 upto 7) or Qty = 0");
  TZrvZplCalculation calculation(relation, u"Name + ':' + (Amount * Qty as String)");
  TZrvZplCalculation counted(relation, u"Amount * 2 + Count(Qty)");
  std::vector<TZrvTruth> truths;
  std::vector<std::u16string> values;
  // Reference texts are stored two per row: the calculation at 2 * i and the aggregate one at 2 *
  // i + 1.
  for (const auto& image : images) {
    truths.push_back(condition.Evaluate(relation, image.data()));
    TZrvVariant value;
    calculation.Evaluate(relation, image.data(), value);
    values.push_back(value.AsText());
    counted.Evaluate(relation, image.data(), value);
    values.push_back(value.AsText());
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      TZrvVariant value;
      for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < images.size(); ++i) {
          if (condition.Evaluate(relation, images[i].data()) != truths[i]) ++mismatches;
          calculation.Evaluate(relation, images[i].data(), value);
          if (value.AsText() != values[2 * i]) ++mismatches;
          counted.Evaluate(relation, images[i].data(), value);
          if (value.AsText() != values[2 * i + 1]) ++mismatches;
        }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Row i = 12 has Amount 12 and Qty 12 % 11 = 1, so 12 * 1 gives "12".
  EXPECT_EQ(values[24], u"N12:12");
  EXPECT_EQ(values[25], u"24");     // the aggregate was never fed: Count is 0
  // Row i = 10 is a multiple of 5, so its Qty is NULL.
  EXPECT_EQ(values[20], u"<null>"); // a calculation is strict: NULL Qty makes the whole NULL
  EXPECT_EQ(ZrvCloseSession(session), 0);
}

} // namespace
} // namespace zarvo::test
