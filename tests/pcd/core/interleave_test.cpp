/*
 * Checks the two mappings that convert sector numbers in place between a plain sequence and one
 * where each group of a sectors is followed by a gap of b. The table fixes the arithmetic and its
 * edge cases, and the other tests cover the round trip and refused arguments.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ir_pcd/pcd_image.h"

namespace {

using Values = std::vector<uint16_t>;
using Mapping = PCDstatus (*)(uint16_t *, uint64_t, int16_t, int16_t);

// Adding gives v + v / a * b, removing v - v / (a + b) * b, with whole division. For 3+1, removing
// turns 7 into 7 - 1 = 6. Results keep 16 bits: 65535 + 65535 becomes 65534.
TEST(Interleave, MapsSectorNumbersBothWays) {
  const struct {
    const char *name;
    Mapping map;
    int16_t a, b;
    Values in, out;
  } cases[] = {
      {"remove 3+1", PCDremoveInterleave, 3, 1, {0, 3, 4, 7, 8}, {0, 3, 3, 6, 6}},
      {"add 3+1", PCDaddInterleave, 3, 1, {0, 2, 3, 5}, {0, 2, 4, 6}},
      {"remove 1+1", PCDremoveInterleave, 1, 1, {387, 1}, {194, 1}},
      {"remove b=0", PCDremoveInterleave, 3, 0, {5, 9}, {5, 9}},
      {"add b=0", PCDaddInterleave, 0, 0, {5, 9}, {5, 9}},
      {"add truncates", PCDaddInterleave, 1, 1, {65535}, {65534}},
      {"remove a=0", PCDremoveInterleave, 0, 4, {9}, {1}},
  };
  for (const auto &c : cases) {
    Values values = c.in;
    EXPECT_EQ(c.map(values.data(), values.size(), c.a, c.b), pcdSuccess) << c.name;
    EXPECT_EQ(values, c.out) << c.name;
  }
}

TEST(Interleave, AddThenRemoveGivesTheSectorBack) {
  Values values(2000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(i);
  const Values original = values;
  // The largest value, 1999, becomes 1999 + 399 * 3 = 3196, well within 16 bits, so nothing is
  // lost on the way back.
  ASSERT_EQ(PCDaddInterleave(values.data(), values.size(), 5, 3), pcdSuccess);
  EXPECT_EQ(values[5], 8);  // first sector of the second group
  ASSERT_EQ(PCDremoveInterleave(values.data(), values.size(), 5, 3), pcdSuccess);
  EXPECT_EQ(values, original);
}

TEST(Interleave, AnEmptyGroupIsRefusedWithoutDividing) {
  Values values{10, 20};
  // The divisor is a when adding and a + b when removing, so 0 here and -1 + 1 below would both
  // divide by zero.
  EXPECT_EQ(PCDaddInterleave(values.data(), 2, 0, 2), pcdBadParameter);
  EXPECT_EQ(PCDremoveInterleave(values.data(), 2, -1, 1), pcdBadParameter);
  EXPECT_EQ(values, (Values{10, 20}));
  EXPECT_EQ(PCDremoveInterleave(nullptr, 2, 1, 1), pcdBadParameter);
  EXPECT_EQ(PCDremoveInterleave(nullptr, 0, 1, 1), pcdSuccess);
}

}  // namespace
