/*
 * Checks the generator through next(bound), whose bound is itself a possible result: equal seeds
 * must give equal draws, different seeds and unseeded generators must diverge, and the values must
 * spread evenly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib/rng/random.h"

TEST(Random, SameSeedSameDrawsAndBoundsHold) {
  Ref<RandomInt> a = Random::create(), b = Random::create();
  ASSERT_TRUE(a && b);
  a->seed(1234);
  b->seed(1234);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(a->next(0xFFFFFFFFu), b->next(0xFFFFFFFFu));
  b->seed(1235);
  int same = 0;
  for (int i = 0; i < 100; ++i) same += a->next(0xFFFFFFFFu) == b->next(0xFFFFFFFFu);
  EXPECT_LT(same, 3);
  for (u32 bound : {0u, 1u, 2u, 6u, 255u, 0x80000000u, 0xFFFFFFFEu}) {
    for (int i = 0; i < 2000; ++i) EXPECT_LE(a->next(bound), bound);
  }
  EXPECT_EQ(a->next(0), 0u);
}

TEST(Random, DrawsCoverTheWholeRangeEvenly) {
  Ref<RandomInt> r = Random::create();
  std::vector<u32> seen(7, 0);
  // The bound is inclusive, so next(6) has seven results, 0 to 6, and 70000 draws give about 10000
  // of each.
  for (int i = 0; i < 70000; ++i) ++seen[r->next(6)];
  for (u32 n : seen) {
    EXPECT_GT(n, 9000u);  // 10000 expected each
    EXPECT_LT(n, 11000u);
  }
}

TEST(Random, UnseededGeneratorsDiffer) {
  Ref<RandomInt> a = Random::create(), b = Random::create();
  int same = 0;
  for (int i = 0; i < 16; ++i) same += a->next(0xFFFFFFFFu) == b->next(0xFFFFFFFFu);
  EXPECT_LT(same, 2);
}
