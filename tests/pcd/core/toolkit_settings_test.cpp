/*
 * Checks the process-wide toolkit settings: the memory allowance with its remaining amount, the
 * dither flag and the version text. The allowance tests also read the state structure directly,
 * because a call can report a shortfall and still store its values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ir_pcd/pcd_image.h"
#include "pcd/core/toolkit_state.h"

namespace {

// The state outlives a test, so it is reset before each one; the expected remainders depend on
// that start.
class Allowance : public ::testing::Test {
 protected:
  void SetUp() override { ir::pcd::resetToolkitState(); }
};

TEST_F(Allowance, SmallAmountsAreRaisedToTheMinimum) {
  EXPECT_EQ(PCDsetAllowance(0), pcdSuccess);
  int64_t amount = 0;
  ASSERT_EQ(PCDgetAllowance(&amount), pcdSuccess);
  EXPECT_EQ(amount, 73728);
  EXPECT_EQ(ir::pcd::toolkitState.pcdAllowanceRemaining, 73728);

  // The minimum is 73728, or 0x12000: one less is raised to it, one more is kept.
  EXPECT_EQ(PCDsetAllowance(0x11FFF), pcdSuccess);
  EXPECT_EQ(ir::pcd::toolkitState.ToolkitAllowance, 0x12000);
  EXPECT_EQ(PCDsetAllowance(0x12001), pcdSuccess);
  EXPECT_EQ(ir::pcd::toolkitState.ToolkitAllowance, 0x12001);
  EXPECT_EQ(ir::pcd::toolkitState.pcdAllowanceRemaining, 73729);
}

TEST_F(Allowance, ShortfallIsReportedAndTheNewValuesStay) {
  ir::pcd::toolkitState.pcdAllowanceRemaining = 1000;  // most of the allowance accounted for
  EXPECT_EQ(PCDsetAllowance(100000), pcdNoMemory);
  EXPECT_EQ(ir::pcd::toolkitState.ToolkitAllowance, 100000);
  // The remainder moves by the difference between new and old allowance, 262144 being the value
  // after a reset. It drops to -161144, and a negative remainder is what gives the shortfall
  // status.
  EXPECT_EQ(ir::pcd::toolkitState.pcdAllowanceRemaining, 1000 + 100000 - 262144);
  EXPECT_EQ(PCDsetAllowance(INT64_MAX), pcdSuccess);
  EXPECT_EQ(PCDgetAllowance(nullptr), pcdBadParameter);
}

TEST(ToolkitSettings, DitherVersionAndNoOps) {
  uint8_t dither = 0;
  ASSERT_EQ(PCDgetDither(&dither), pcdSuccess);
  EXPECT_EQ(dither, 1);  // initial value
  ASSERT_EQ(PCDsetDither(0), pcdSuccess);
  ASSERT_EQ(PCDgetDither(&dither), pcdSuccess);
  EXPECT_EQ(dither, 0);
  // Put back to 1, since the first check of this test relies on it if the tests are repeated in
  // one process.
  ASSERT_EQ(PCDsetDither(1), pcdSuccess);
  EXPECT_EQ(PCDgetDither(nullptr), pcdBadParameter);

  char text[32];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(PCDgetInternalVersion(text), pcdSuccess);
  EXPECT_STREQ(text, "PCDTK UNIX v3.0.10");
  // The text has 18 characters and its terminator is at index 18, so 19 is the first byte that
  // must stay untouched.
  EXPECT_EQ(text[19], 'x');  // nothing beyond the terminator
  EXPECT_EQ(PCDgetInternalVersion(nullptr), pcdBadParameter);

  EXPECT_EQ(PCDnoAllowance(), pcdSuccess);
  EXPECT_EQ(PCDcloseToolkit(), pcdSuccess);
}

}  // namespace
