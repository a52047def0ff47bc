// Sector mappers: constants and sums (the FAT volume's mapper is tested with the FAT code).
#include <gtest/gtest.h>

#include "fs/core/sectormapper.h"

namespace {

TEST(SumMapper, NullsAndSums) {
  Ref<SectorMapper> a = ConstantMapper::create(5);
  Ref<SectorMapper> b = ConstantMapper::create(static_cast<u64>(-7));
  EXPECT_FALSE(SumMapper::create(nullptr, nullptr));
  EXPECT_TRUE(SumMapper::create(a, nullptr) == a);
  EXPECT_TRUE(SumMapper::create(nullptr, b) == b);
  Ref<SectorMapper> s = SumMapper::create(a, b);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->map(123), static_cast<u64>(-2));
  EXPECT_EQ(a->map(0), 5u);
  EXPECT_EQ(a->map(~0ull), 5u);
}

}  // namespace
