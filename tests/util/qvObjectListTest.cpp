/*
 * Checks the owning object list and its synchronized variant. Items handed in as unique_ptr belong
 * to the list and die with it or with Delete, while Extract hands ownership back. A list told not
 * to own takes references and never destroys them, and out-of-range indexes throw
 * EqvPreconditionFailed. Tracked counts live instances through a shared int, so each transfer of
 * ownership shows up as a change in that count.
 */
#include "util/qvObjectList.h"

#include "util/qvSynchronizedObjectList.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace zarvo {
namespace {

// Counts how many instances are alive.
struct Tracked {
  // Alive refers to the caller's counter, which must outlive every Tracked.
  explicit Tracked(int value, int& alive) : Value(value), Alive(alive) { ++Alive; }
  ~Tracked() { --Alive; }
  int Value;
  int& Alive;
};

TEST(ObjectList, OwnsItsItemsAndHandsThemOutOnExtract) {
  int alive = 0;
  {
    TqvObjectList<Tracked> list;
    list.Add(std::make_unique<Tracked>(1, alive));
    // A null item still takes a slot and counts toward Count.
    list.Add(nullptr); // an empty slot
    list.Add(std::make_unique<Tracked>(3, alive));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(1), nullptr);
    // Put fills slot 1, bringing the live count to 3.
    list.Put(1, std::make_unique<Tracked>(2, alive));
    EXPECT_EQ(alive, 3);

    std::unique_ptr<Tracked> taken = list.Extract(list.Items(0));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->Value, 1);
    EXPECT_EQ(list.Count(), 2);
    // An item no longer in the list gives null rather than throwing.
    EXPECT_EQ(list.Extract(taken.get()), nullptr);
    taken.reset();
    EXPECT_EQ(alive, 2);

    // Delete destroys the item and shifts the later ones down, so 3 moves to index 0.
    list.Delete(0);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(list.Items(0)->Value, 3);
    EXPECT_THROW(list.Items(1), EqvPreconditionFailed);
    EXPECT_THROW(list.Items(-1), EqvPreconditionFailed);
  }
  EXPECT_EQ(alive, 0);
}

TEST(SynchronizedObjectList, KeepsEveryItemAddedConcurrently) {
  int alive = 0;
  std::unique_ptr<Tracked> extracted;
  {
    TqvSynchronizedObjectList<int> list;
    std::thread threads[4];
    // Four threads add 500 distinct values each (t * 1000 + i); a count of 2000 and 2000 distinct
    // values show none was lost or doubled.
    for (int t = 0; t < 4; ++t)
      threads[t] = std::thread([&, t] {
        for (int i = 0; i < 500; ++i)
          list.Add(std::make_unique<int>(t * 1000 + i));
      });
    for (auto& thread : threads)
      thread.join();
    ASSERT_EQ(list.Count(), 2000);
    std::set<int> values;
    // The lock is held across the whole loop, so Count and Items stay consistent while reading.
    list.Acquire();
    for (int i = 0; i < list.Count(); ++i)
      values.insert(*list.Items(i));
    list.Release();
    EXPECT_EQ(values.size(), 2000u);

    TqvSynchronizedObjectList<Tracked> owned;
    // Add returns the new item's index.
    Tracked* item = owned.Items(owned.Add(std::make_unique<Tracked>(7, alive)));
    owned.Add(std::make_unique<Tracked>(8, alive));
    extracted = owned.Extract(item);
    EXPECT_EQ(extracted.get(), item);
    EXPECT_EQ(owned.Count(), 1);
    // Ownership cannot be switched off while the list holds owned items.
    EXPECT_THROW(owned.SetOwnsObjects(false), EqvPreconditionFailed);
  }
  EXPECT_EQ(alive, 1); // the extracted one
}

TEST(SynchronizedObjectList, ABorrowingListNeverDestroysItsItems) {
  int alive = 0;
  Tracked a(1, alive), b(2, alive);
  {
    TqvSynchronizedObjectList<Tracked> list;
    // Switched off before any Add; from then on items are taken by reference.
    list.SetOwnsObjects(false);
    list.Add(a);
    list.Add(b);
    // Handing over or taking back ownership is refused in this mode; Remove only reports whether
    // the item was found.
    EXPECT_THROW(list.Add(std::make_unique<Tracked>(3, alive)), EqvPreconditionFailed);
    EXPECT_THROW(list.Extract(&a), EqvPreconditionFailed);
    EXPECT_TRUE(list.Remove(&a));
    EXPECT_FALSE(list.Remove(&a));
    EXPECT_EQ(list.Items(0), &b);
  }
  EXPECT_EQ(alive, 2);
}

} // namespace
} // namespace zarvo
