// Random inserts and deletes checked against a model set: after every batch
// the tree must hold exactly the model's keys in the model's order, and obey
// every structural rule (fill, depth, free chain, page count).
#include "tests/engine/index/BTreeTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

// Keys of 120 bytes: an integer and padding, so that a 256-byte page holds
// two items (N = 1) and every split, merge and borrow happens all the time.
constexpr int32_t kWideLength = 120;
void MakeWide(std::mt19937_64& random, uint8_t* key) {
  std::memset(key, 0, kWideLength);
  MakeInt(random, key);
}

struct TModelCase {
  TKeyShape Shape;
  uint16_t Version;
  int32_t PageSize;
  int64_t Operations;
  size_t Target; // the size the tree grows to before shrinking again
};

// About 10^6 operations in all. The sanitizer build keeps the same count;
// the whole test stays well under a minute there.
const TModelCase kCases[] = {
    {{"int", 4, IntLess, MakeInt}, 5, 256, 250000, 6000},
    {{"descending", 4, IntGreater, MakeInt}, 3, 256, 150000, 6000},
    {{"national", kTextLength, TextLess, MakeText}, 5, 512, 150000, 3000},
    {{"composite", kCompositeLength, CompositeLess, MakeComposite}, 4, 256, 200000, 5000},
    {{"two per page", kWideLength, IntLess, MakeWide}, 5, 256, 120000, 1500},
    {{"old chain", 4, IntLess, MakeInt}, 2, 256, 130000, 4000},
};

void PrintTo(const TModelCase& c, std::ostream* os) {
  *os << c.Shape.Name << " v" << c.Version;
}

class BTreeModel : public ::testing::TestWithParam<TModelCase> {};

// Keys that sort not after `key` in the sorted model keys.
int64_t ModelPosition(const std::vector<TKey>& sorted, const TKey& key, TModelLess less) {
  return std::upper_bound(sorted.begin(), sorted.end(), key, less) - sorted.begin();
}

TEST_P(BTreeModel, AgreesWithModelAndKeepsItsShape) {
  const TModelCase& c = GetParam();
  TBTreeFiles files;
  auto tree = files.NewTree(c.Version, c.Shape.Compare);
  ASSERT_EQ(tree->CreateTree("/model.ind", c.PageSize, 0, c.Shape.KeyLength), kZrvBTreeOk);

  const TModelLess less{c.Shape.Compare};
  TModel model(less);
  std::vector<TKey> sorted; // the model's keys in order at the last check
  std::mt19937_64 random(20240611 + c.Version);
  TKey key(size_t(c.Shape.KeyLength)), probe(key);
  bool growing = true;
  int64_t done = 0;
  int batches = 0;
  int highest = 0;      // the tallest the tree grew
  int64_t mostFree = 0; // the longest free chain seen
  while (done < c.Operations) {
    const int64_t batch = std::min<int64_t>(1000, c.Operations - done);
    for (int64_t i = 0; i < batch; ++i) {
      const bool insert = (random() % 100) < (growing ? 70u : 30u);
      if (!insert && !sorted.empty() && random() % 4 != 0)
        key = sorted[random() % sorted.size()]; // mostly keys that are present
      else
        c.Shape.Make(random, key.data());
      if (insert) {
        const bool added = model.insert(key).second;
        ASSERT_EQ(tree->Insert(key.data()), added ? btrDone : btrNotFound)
            << "status " << tree->Status();
      } else {
        const bool removed = model.erase(key) == 1;
        ASSERT_EQ(tree->Delete(key.data()), removed ? btrDone : btrNotFound)
            << "status " << tree->Status();
      }
    }
    done += batch;
    if (growing && model.size() >= c.Target) growing = false;
    if (!growing && model.size() < c.Target / 20) growing = true;

    SCOPED_TRACE(testing::Message() << c.Shape.Name << " after " << done << " operations, "
                                    << model.size() << " keys");
    const TZrvBTreeCheck check = tree->CheckStructure();
    ASSERT_TRUE(check.Ok) << check.Problem;
    ASSERT_EQ(check.Keys, int64_t(model.size()));
    ASSERT_EQ(check.TreePages + check.FreePages + check.LostPages, tree->PageCount());
    ASSERT_GE(tree->Storage().PageCount(), tree->PageCount() + 1);
    highest = std::max(highest, tree->Height());
    mostFree = std::max(mostFree, check.FreePages);

    sorted.assign(model.begin(), model.end());
    ASSERT_EQ(ScanForward(*tree), sorted);
    if (++batches % 8 == 0) {
      std::vector<TKey> backward = ScanBackward(*tree);
      std::reverse(backward.begin(), backward.end());
      ASSERT_EQ(backward, sorted);
    }

    // Probes with keys that may or may not be present.
    for (int i = 0; i < 20; ++i) {
      c.Shape.Make(random, probe.data());
      const auto after = model.upper_bound(probe);
      const auto atOrAfter = model.lower_bound(probe);
      key = probe;
      ASSERT_EQ(tree->FindGreaterOrEqual(key.data()),
                atOrAfter == model.end() ? btrNotFound : btrDone);
      if (atOrAfter != model.end()) {
        ASSERT_EQ(key, *atOrAfter);
      }
      key = probe;
      ASSERT_EQ(tree->GetNext(key.data()), after == model.end() ? btrNotFound : btrDone);
      if (after != model.end()) {
        ASSERT_EQ(key, *after);
      }
      key = probe;
      ASSERT_EQ(tree->GetPrior(key.data()), atOrAfter == model.begin() ? btrNotFound : btrDone);
      if (atOrAfter != model.begin()) {
        ASSERT_EQ(key, *std::prev(atOrAfter));
      }
      if (tree->PageCount() <= kZrvBTreeExactPositionPages) {
        ASSERT_EQ(tree->KeyPosition(probe.data()), ModelPosition(sorted, probe, less));
        ASSERT_EQ(tree->Status(), kZrvBTreeOk);
      }
    }
  }
  // The run went through deep trees and long free chains.
  EXPECT_GE(highest, 3);
  EXPECT_GT(mostFree, 10);

  // Everything survives closing and opening again.
  ASSERT_EQ(tree->Flush(), kZrvBTreeOk);
  ASSERT_EQ(tree->Close(), kZrvBTreeOk);
  auto reopened = files.NewTree(c.Version, c.Shape.Compare);
  ASSERT_EQ(reopened->OpenTree("/model.ind", false, false), kZrvBTreeOk);
  EXPECT_EQ(ScanForward(*reopened), sorted);
  const TZrvBTreeCheck check = reopened->CheckStructure();
  EXPECT_TRUE(check.Ok) << check.Problem;
}

INSTANTIATE_TEST_SUITE_P(Shapes, BTreeModel, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TModelCase>& info) {
                           std::string name = info.param.Shape.Name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name + "_v" + std::to_string(info.param.Version);
                         });

} // namespace
} // namespace zarvo::test
