/*
 * Checks the containers, the strong and weak references, the tokenizer and the small records.
 * Counted keeps a tally of its living instances, and together with counterRef() this shows whether
 * a container or reference has let go of what it held. Many cases use an index at or past the end,
 * where the expected result is null, zero or no change.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "disk/containers.h"
#include "disk/tokenizer.h"
#include "disk/weakref.h"

namespace {

struct Counted : Object {
  explicit Counted(int v = 0) : value(v) { ++alive; }
  ~Counted() override { --alive; }
  int value;
  // Atomic because in the racing test the last reference may be dropped on either thread.
  static inline std::atomic<int> alive{0};
};

using RC = Ref<Counted>;

TEST(TVector, GetAndSetBeyondTheEndChangeNothing) {
  auto v = TVector<RC>::create(2);
  ASSERT_TRUE(v);
  RC a = makeRef<Counted>(1);
  v->set(2, a);
  EXPECT_EQ(v->count(), 2u);
  EXPECT_TRUE(v->get(2).isNull());
  EXPECT_TRUE(v->get(0).isNull());
  // Only the local reference is left, so the refused set() kept none.
  EXPECT_EQ(a->counterRef(), 1u);
}

TEST(TVector, InsertAtCountAppendsAndBeyondDoesNothing) {
  auto v = TVector<RC>::create();
  RC a = makeRef<Counted>(1), b = makeRef<Counted>(2), c = makeRef<Counted>(3);
  v->insertAt(0, a);
  v->insertAt(1, c);
  // Inserting at 1 pushes c to index 2. The next call asks for index 4 with only 3 elements
  // present, one past the append position, and is ignored.
  v->insertAt(1, b);
  v->insertAt(4, a);
  ASSERT_EQ(v->count(), 3u);
  EXPECT_EQ(v->get(0)->value, 1);
  EXPECT_EQ(v->get(1)->value, 2);
  EXPECT_EQ(v->get(2)->value, 3);
  v->removeAt(0);
  EXPECT_EQ(v->get(0)->value, 2);
  EXPECT_EQ(a->counterRef(), 1u);
}

TEST(TVector, RemoveTakesOnlyTheFirstOfTwoEqualReferencesAndComparesIdentity) {
  auto v = TVector<RC>::create();
  RC a = makeRef<Counted>(7), twin = makeRef<Counted>(7);
  v->append(a);
  v->append(twin);
  v->append(a);
  EXPECT_TRUE(v->contains(a));
  v->remove(a);
  ASSERT_EQ(v->count(), 2u);
  // The list was a, twin, a. Removing a takes index 0 only, and twin stays although its value is
  // the same, because references are compared and not contents.
  EXPECT_TRUE(v->get(0) == twin);
  EXPECT_TRUE(v->get(1) == a);
  EXPECT_FALSE(v->contains(makeRef<Counted>(7)));
}

TEST(TVector, ReleasingTheVectorReleasesItsElements) {
  int before = Counted::alive;
  {
    auto v = TVector<RC>::create();
    for (int i = 0; i < 5; ++i) v->append(makeRef<Counted>(i));
    v->append(nullptr);
    // Cuts two objects and the null at the end, which leaves the three counted below.
    v->resize(3);
    EXPECT_EQ(Counted::alive, before + 3);
  }
  EXPECT_EQ(Counted::alive, before);
}

TEST(TList, WalksForwardBackwardAndAtBothEnds) {
  auto l = TList<u32>::create();
  for (u32 i = 0; i < 10; ++i) l->append(i * 10);
  // Mixes single steps, long jumps and turns in both directions, so a lookup that depended on
  // where the previous one stopped would show up here.
  const u32 order[] = {0, 1, 2, 9, 5, 3, 8, 0, 4};
  for (u32 i : order) EXPECT_EQ(l->get(i), i * 10) << i;
  EXPECT_EQ(l->get(10), 0u);
  l->set(10, 5);
  EXPECT_EQ(l->count(), 10u);
  l->set(4, 44);
  EXPECT_EQ(l->get(4), 44u);
}

TEST(TList, InsertRemoveAndContains) {
  auto l = TList<RC>::create();
  RC a = makeRef<Counted>(1), b = makeRef<Counted>(2), c = makeRef<Counted>(3);
  EXPECT_TRUE(l->insertAt(0, b));
  EXPECT_TRUE(l->insertAt(0, a));
  EXPECT_TRUE(l->insertAt(2, c));
  EXPECT_FALSE(l->insertAt(4, c));
  ASSERT_EQ(l->count(), 3u);
  EXPECT_EQ(l->get(0)->value, 1);
  EXPECT_EQ(l->get(2)->value, 3);
  l->append(a);
  // At this point a stands at both ends of a, b, c, a. The first one goes, leaving b, c, a.
  l->remove(a);
  EXPECT_EQ(l->get(0)->value, 2);
  EXPECT_EQ(l->get(2)->value, 1);
  EXPECT_TRUE(l->contains(c));
  l->removeAt(1);
  l->removeAt(0);
  l->removeAt(0);
  EXPECT_EQ(l->count(), 0u);
  // A list emptied by removals must accept a first element again, so its ends have to be reset
  // properly.
  EXPECT_TRUE(l->insertAt(0, c));
  EXPECT_EQ(l->get(0)->value, 3);
  EXPECT_EQ(a->counterRef(), 1u);
}

TEST(TList, ResizeAppendsZerosAndCutsTheTail) {
  auto l = TList<u32>::create();
  l->append(5);
  l->resize(4);
  EXPECT_EQ(l->count(), 4u);
  EXPECT_EQ(l->get(3), 0u);
  l->resize(1);
  EXPECT_EQ(l->count(), 1u);
  EXPECT_EQ(l->get(0), 5u);
}

TEST(TArray, SelfAssignmentKeepsTheElements) {
  TArray<u64> a;
  for (u64 i = 0; i < 4; ++i) EXPECT_TRUE(a.append(i + 100));
  TArray<u64>& alias = a;
  // An assignment that released its own storage before copying would lose the elements here.
  a = alias;
  ASSERT_EQ(a.count(), 4u);
  EXPECT_EQ(a.at(3), 103u);
  TArray<RC> r;
  ASSERT_TRUE(r.resize(2));
  r.at(0) = makeRef<Counted>(9);
  TArray<RC>& ralias = r;
  r = ralias;
  ASSERT_EQ(r.count(), 2u);
  EXPECT_EQ(r.at(0)->value, 9);
  EXPECT_TRUE(r.at(1).isNull());
}

TEST(TArray, DeepCopyAndEquality) {
  TArray<u8> a, b;
  EXPECT_TRUE(a == b);
  a.append(1);
  a.append(2);
  b = a;
  EXPECT_TRUE(a == b);
  b.at(1) = 3;
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.at(1), 2);
  TArray<u8> c(a);
  c.append(0);
  // The extra element is a zero, so equality has to compare the counts and not just the common
  // part.
  EXPECT_FALSE(a == c);
  a.resize(0);
  EXPECT_EQ(a.count(), 0u);
}

TEST(TArray, SlicesCopyWhatLiesInsideAndAreEmptyPastTheEnd) {
  const u32 values[] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  TArray<u32> a(values, 9);
  ASSERT_EQ(a.count(), 9u);
  EXPECT_EQ(a.at(8), 90u);
  TArray<u32> head = a.slice(0, 5), tail = a.slice(5);
  ASSERT_EQ(head.count(), 5u);
  ASSERT_EQ(tail.count(), 4u);
  EXPECT_EQ(head.at(4), 50u);
  EXPECT_EQ(tail.at(0), 60u);
  EXPECT_EQ(a.slice(7, 100).count(), 2u);  // cut at the end
  EXPECT_EQ(a.slice(9).count(), 0u);
  EXPECT_EQ(a.slice(9).data(), nullptr);  // no storage
  EXPECT_EQ(a.slice(200, 1).count(), 0u);
  tail.at(0) = 1;
  EXPECT_EQ(a.at(5), 60u);  // a deep copy
  // A null source gives an empty array, whatever count is passed with it.
  EXPECT_EQ(TArray<u32>(nullptr, 3).count(), 0u);
}

TEST(Ref, AssigningToItselfKeepsTheObject) {
  RC a = makeRef<Counted>(4);
  RC& alias = a;
  a = alias;
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value, 4);
  EXPECT_EQ(a->counterRef(), 1u);
}

TEST(WeakRef, LockAfterLastReleaseAnswersNullTwice) {
  RC a = makeRef<Counted>(1);
  WeakRef<Counted> w(a);
  EXPECT_EQ(w.lock()->value, 1);
  // The reference from lock() on the line above was a temporary and is gone, so the count of 1
  // shows that the weak reference adds nothing to it.
  EXPECT_EQ(a->counterRef(), 1u);
  a = nullptr;
  EXPECT_TRUE(w.lock().isNull());
  // The second call shows that a failed lock leaves the weak reference in a state that can be
  // asked again.
  EXPECT_TRUE(w.lock().isNull());
}

TEST(WeakRef, ReassignmentMovesTheRegistration) {
  RC a = makeRef<Counted>(1), b = makeRef<Counted>(2);
  WeakRef<Counted> w(a);
  WeakRef<Counted> copy(w);
  // Only w moves to b; copy has its own registration and stays with a.
  w = b;
  EXPECT_EQ(w.lock()->value, 2);
  EXPECT_EQ(copy.lock()->value, 1);
  a = nullptr;  // copy's registration must be the only one left on a
  EXPECT_TRUE(copy.lock().isNull());
  EXPECT_EQ(w.lock()->value, 2);
  w = nullptr;
  EXPECT_TRUE(w.lock().isNull());
}

TEST(WeakRef, ReleaseRacingLocksNeverResurrects) {
  for (int round = 0; round < 50; ++round) {
    RC a = makeRef<Counted>(round);
    WeakRef<Counted> w1(a), w2(a);
    std::atomic<bool> go{false};
    std::thread t([&] {
      // Spins until the main thread is about to release, so that the locks and the release overlap
      // as much as possible.
      while (!go) {
      }
      for (int i = 0; i < 100; ++i) {
        RC r = w1.lock();
        // Null and a live object are both valid outcomes of the race; what must not happen is a
        // reference to an object already destroyed.
        if (r) {
          EXPECT_EQ(r->value, round);
        }
      }
    });
    go = true;
    a = nullptr;
    // The thread may still hold a locked reference, so null is certain only after it has ended.
    t.join();
    EXPECT_TRUE(w1.lock().isNull());
    EXPECT_TRUE(w2.lock().isNull());
  }
}

TEST(StringTokenizer, SplitsLinesAndAnswersNullWhenDone) {
  auto t = StringTokenizer::create(S("a\n\nbc\nd"));
  std::vector<std::string> got;
  while (Ref<String> tok = StringTokenizer::next(t, '\n')) got.emplace_back(tok->chars());
  // Two adjacent newlines give an empty token, which is still a non-null reference; the loop stops
  // only at null.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "", "bc", "d"}));
  EXPECT_TRUE(StringTokenizer::next(nullptr, '\n').isNull());
  EXPECT_TRUE(StringTokenizer::next(StringTokenizer::create(S("")), ' ').isNull());
}

TEST(SmallRecords, PairFromOneValueHoldsItTwice) {
  EXPECT_EQ(PairU32(5), PairU32(5, 5));
  EXPECT_EQ(QuadU32(1, 2, 3, 4).d, 4u);
  EXPECT_EQ(PairU8(1, 2).b, 2);
}

}  // namespace
