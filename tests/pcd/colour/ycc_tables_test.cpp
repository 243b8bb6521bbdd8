/*
 * Checks the colour tables that getYCCtables builds from an image's colour record, and the
 * arithmetic beneath them. The table tests fill in a ColourImage, ask for the tables and compare
 * them with reference tables made from the same buttons and gains. The table block and the
 * validity flag of the remembered record live in the global toolkitState, so the fixture resets
 * that state around each test. The rebuild tests plant a marker in the block to tell a fresh build
 * from a reused one.
 */
#include "pcd/colour/ycc_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "pcd/colour/colour_fixtures.h"

namespace ir::pcd {
namespace {

using test::ColourImage;
using test::referenceTables;

class YccTablesTest : public ::testing::Test {
 protected:
  // toolkitState outlives a test, so a block left behind could be reused by the next test instead
  // of being built. TearDown runs even when an assertion has ended the test body early.
  void SetUp() override { test::resetColourState(); }
  void TearDown() override { test::resetColourState(); }

  // Compares the table block with the reference, entry for entry.
  static void expectTables(const test::ReferenceTables &ref) {
    // A failing ASSERT leaves just this helper: the caller carries on, and the sharedLuma check at
    // the end is skipped.
    const int16_t *w = tableWords();
    ASSERT_NE(w, nullptr);
    for (size_t i = 0; i < kTableEntries; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(w[kYtoR + i], ref.yR[i]);
      ASSERT_EQ(w[kC2toR + i], ref.c2R[i]);
      ASSERT_EQ(w[kYtoG + i], ref.yG[i]);
      ASSERT_EQ(w[kC1toG + i], ref.c1G[i]);
      ASSERT_EQ(w[kC2toG + i], ref.c2G[i]);
      ASSERT_EQ(w[kYtoB + i], ref.yB[i]);
      ASSERT_EQ(w[kC1toB + i], ref.c1B[i]);
    }
    EXPECT_EQ(toolkitState.sharedLuma, ref.sharedLuma ? 1 : 0);
  }
};

TEST_F(YccTablesTest, DefaultToneMapFollowsItsRule) {
  EXPECT_EQ(defaultLut[0], 2);
  EXPECT_EQ(defaultLut[29], 30);
  EXPECT_EQ(defaultLut[30], 32);  // the one double step
  EXPECT_EQ(defaultLut[22], defaultLut[21]);
  EXPECT_EQ(defaultLut[64], 64);
  EXPECT_EQ(defaultLut[128], 120);
  EXPECT_EQ(defaultLut[255], 229);
  EXPECT_EQ(defaultLut[327], 254);
  // The tally fits the end points: 327 steps less 76 repeats and one double step leave 250 single
  // steps, and 250 + 2 = 252 is the rise from 2 at entry 0 to 254 at entry 327.
  int repeats = 0;
  for (size_t i = 1; i <= 327; ++i) {
    const int step = defaultLut[i] - defaultLut[i - 1];
    ASSERT_TRUE(step == 0 || step == 1 || (i == 30 && step == 2)) << i;
    repeats += step == 0;
  }
  EXPECT_EQ(repeats, 76);
  for (size_t i = 328; i < kToneMapEntries; ++i) ASSERT_EQ(defaultLut[i], 255) << i;
}

TEST_F(YccTablesTest, PlainTablesWithoutARecord) {
  // A null handle is a valid request for unadjusted tables, unlike a handle whose data pointer is
  // null.
  ASSERT_EQ(getYCCtables(nullptr), pcdSuccess);
  const int16_t *w = tableWords();
  // These literals pin the build independently of the reference code, so a mistake made in both
  // would still show.
  EXPECT_EQ(w[kYtoR + 255], 346);
  EXPECT_EQ(w[kC2toR + 0], -249);
  EXPECT_EQ(w[kC1toB + 255], 220);
  EXPECT_EQ(w[kC1toB + 0], -345);
  expectTables(referenceTables(PCDcolorButtons{}));
  EXPECT_EQ(toolkitState.sharedLuma, 1);
  ASSERT_NE(toolkitState.defaultLutH, nullptr);
  // The handle leads to the built-in map itself, not to a copy.
  EXPECT_EQ(*toolkitState.defaultLutH, defaultLut.data());
}

TEST_F(YccTablesTest, ZeroRecordGivesThePlainTables) {
  ColourImage image;
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  expectTables(referenceTables(PCDcolorButtons{}));
}

TEST_F(YccTablesTest, HandleWithoutDataIsRefused) {
  void *nothing = nullptr;
  // The refusal has to come before the block is allocated, which the null ycctabshandle confirms.
  EXPECT_EQ(getYCCtables(&nothing), pcdBadParameter);
  EXPECT_EQ(toolkitState.ycctabshandle, nullptr);
}

struct ButtonCase {
  const char *name;
  PCDcolorButtons buttons;
  // Written out by hand for each case, so the reference's own decision is checked before the
  // tables are compared with it.
  bool shared;
};
// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// ButtonCase; without it a failure prints the raw bytes of the struct.
void PrintTo(const ButtonCase &c, std::ostream *os) { *os << c.name; }

class ButtonTablesTest : public YccTablesTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonTablesTest, TablesFollowTheCoefficients) {
  const ButtonCase &c = GetParam();
  ColourImage image;
  image.colours().buttons = c.buttons;
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  const test::ReferenceTables ref = referenceTables(c.buttons);
  EXPECT_EQ(ref.sharedLuma, c.shared);
  expectTables(ref);
}

// Luma stays shared while only the first or fifth button is set; a nonzero second, third or fourth
// one splits it. The names become parts of test names, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Buttons, ButtonTablesTest,
    ::testing::Values(ButtonCase{"brightness10", {10, 0, 0, 0, 0, 0, 0}, true},
                      ButtonCase{"brightnessMinus25", {-25, 0, 0, 0, 0, 0, 0}, true},
                      ButtonCase{"red10", {0, 10, 0, 0, 0, 0, 0}, false},
                      ButtonCase{"greenBlue", {0, 0, -30, 25, 0, 0, 0}, false},
                      ButtonCase{"saturation50", {0, 0, 0, 0, 50, 0, 0}, true},
                      ButtonCase{"everything", {7, -12, 33, -4, -60, 1, 0}, false}),
    [](const auto &tested) { return std::string(tested.param.name); });

TEST_F(YccTablesTest, BrightnessScalesEveryCoefficient) {
  PCDcolors c{};
  c.buttons.brightness = 10;
  const Coefficients plain = coefficientsFor(nullptr);
  const Coefficients bright = coefficientsFor(&c);
  EXPECT_NEAR(bright.yR / plain.yR, 1.15931, 1e-12);
  EXPECT_NEAR(bright.c2R / plain.c2R, 1.15931, 1e-12);
  EXPECT_NEAR(bright.c1G / plain.c1G, 1.15931, 1e-12);
  EXPECT_NEAR(bright.c2G / plain.c2G, 1.15931, 1e-12);
  EXPECT_NEAR(bright.c1B / plain.c1B, 1.15931, 1e-12);
  // Compared exactly, because brightness alone must leave the three luma coefficients identical,
  // as the shared luma of the brightness10 case requires.
  EXPECT_EQ(bright.yR, bright.yG);
  EXPECT_EQ(bright.yG, bright.yB);
}

TEST_F(YccTablesTest, SaturationMinus200LeavesNoChroma) {
  ColourImage image;
  image.colours().buttons.saturation = -200;
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  const int16_t *w = tableWords();
  for (size_t i = 0; i < kTableEntries; ++i) {
    ASSERT_EQ(w[kC2toR + i], 0);
    ASSERT_EQ(w[kC1toG + i], 0);
    ASSERT_EQ(w[kC2toG + i], 0);
    ASSERT_EQ(w[kC1toB + i], 0);
  }
  // Saturation acts on the chroma alone, so luma keeps its plain value.
  EXPECT_EQ(w[kYtoR + 255], 346);
}

// sbaFactor reads a signed 16-bit number, high byte first: 0x0078 is 120 and 0xFF88 is -120. A
// positive value lowers the gain, and opposite values give reciprocal gains.
TEST_F(YccTablesTest, SceneBalanceGain) {
  const uint8_t zero[] = {0x00, 0x00};
  const uint8_t plus120[] = {0x00, 0x78};
  const uint8_t minus120[] = {0xFF, 0x88};
  const uint8_t minusMax[] = {0x80, 0x00};
  EXPECT_EQ(sbaFactor(zero), 1.0);
  EXPECT_NEAR(sbaFactor(plus120), 0.8626, 5e-5);
  EXPECT_NEAR(sbaFactor(minus120), 1.1593, 5e-5);
  EXPECT_DOUBLE_EQ(sbaFactor(plus120), 1.0 / sbaFactor(minus120));
  // Worked to single precision: x = 0.147825 as a float.
  const float x = 0.147825f;
  // The sum comes to about 1.15929. Both products are formed as floats and widened afterwards;
  // forming them in double could change the last bits and break this exact comparison.
  EXPECT_EQ(sbaFactor(minus120), 1.0 + static_cast<double>(x) + static_cast<double>(x * x) / 2.0 +
                                     static_cast<double>(x * x * x) / 6.0);
  // -32768 has no positive counterpart in 16 bits, so this input covers a change of sign that
  // would not fit there.
  EXPECT_EQ(sbaFactor(minusMax), test::referenceGain(-32768));
}

struct SceneCase {
  const char *name;
  const char *signature;
  int16_t sceneSwitch;
  bool applied;
};
void PrintTo(const SceneCase &c, std::ostream *os) { *os << c.name; }

class SceneBalanceTest : public YccTablesTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(SceneBalanceTest, GainsOnlyWithSwitchAndSignature) {
  const SceneCase &c = GetParam();
  ColourImage image;
  // The balance values are present in every case, so a result without gains can come only from the
  // switch or the signature. Three different values also give three different luma gains, which
  // ends the sharing.
  test::setSceneBalance(image.colours(), c.signature, 120, -120, 40);
  image.colours().buttons.sceneBalance = c.sceneSwitch;
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  const std::array<double, 3> gains =
      c.applied ? std::array<double, 3>{test::referenceGain(120), test::referenceGain(-120),
                                        test::referenceGain(40)}
                : std::array<double, 3>{1, 1, 1};
  expectTables(referenceTables(image.colours().buttons, gains));
  EXPECT_EQ(toolkitState.sharedLuma, c.applied ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Scene, SceneBalanceTest,
                         ::testing::Values(SceneCase{"on", "SBA", 1, true},
                                           SceneCase{"onNegativeSwitch", "SBA", -5, true},
                                           SceneCase{"off", "SBA", 0, false},
                                           SceneCase{"badSignature", "SBB", 1, false},
                                           SceneCase{"lowerCase", "sba", 1, false}),
                         [](const auto &tested) { return std::string(tested.param.name); });

TEST_F(YccTablesTest, EqualSceneGainsKeepSharedLuma) {
  ColourImage image;
  // Sharing depends on the gains being equal, not on the balance being off.
  test::setSceneBalance(image.colours(), "SBA", 60, 60, 60);
  image.colours().buttons.sceneBalance = 1;
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  EXPECT_EQ(toolkitState.sharedLuma, 1);
}

// A table word marked after a build survives exactly when no rebuild happens.
class RebuildTest : public YccTablesTest {
 protected:
  // Far from what a build puts here: with 346 at entry 255, the plain luma table holds about 271
  // at entry 200.
  static constexpr int16_t kMark = 12345;
  static void mark() { tableWords()[kYtoR + 200] = kMark; }
  static bool rebuilt() { return tableWords()[kYtoR + 200] != kMark; }
};

TEST_F(RebuildTest, SameRecordBuildsOnce) {
  ColourImage image;
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  mark();
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  EXPECT_FALSE(rebuilt());
}

TEST_F(RebuildTest, AnyFieldOfTheRecordRebuilds) {
  ColourImage image;
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  std::array<uint8_t, 16> fakeMap{};
  void *fakeData = fakeMap.data();
  // None of these changes alters the coefficients, the scene switch included, since the record
  // carries no signature. The tables stay plain and only the marker reveals the rebuild. The
  // changes pile up in one image, so each pass differs from the last build by a single field.
  const std::array<void (*)(PCDcolors &, void *), 5> changes = {
      [](PCDcolors &c, void *) { c.buttons.outOfRange = 1; },
      [](PCDcolors &c, void *) { c.buttons.sceneBalance = 1; },
      [](PCDcolors &c, void *) { c.sceneBalanceExtra[2] = 7; },
      [](PCDcolors &c, void *) { c.toneMapLength = 16; },
      [](PCDcolors &c, void *data) { c.toneMap = static_cast<DataHandle>(data); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    mark();
    changes[i](image.colours(), &fakeData);
    ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
    EXPECT_TRUE(rebuilt());
    expectTables(referenceTables(PCDcolorButtons{}));
  }
  image.colours().toneMap = nullptr;  // not ours to dispose
}

TEST_F(RebuildTest, DroppingTheRecordRebuildsOnce) {
  ColourImage image;
  image.colours().buttons.red = 10;
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  mark();
  ASSERT_EQ(getYCCtables(nullptr), pcdSuccess);
  EXPECT_TRUE(rebuilt());
  EXPECT_EQ(toolkitState.curColorsValid, 0);
  expectTables(referenceTables(PCDcolorButtons{}));
  mark();
  ASSERT_EQ(getYCCtables(nullptr), pcdSuccess);
  EXPECT_FALSE(rebuilt());
}

TEST_F(RebuildTest, FreedBlockIsBuiltAgainForTheSameRecord) {
  ColourImage image;
  image.colours().buttons.blue = -20;
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  // The remembered record still matches after the free, so comparing records alone would skip the
  // build; the missing block has to force one too.
  PCDFreeYCChandles();
  EXPECT_EQ(toolkitState.ycctabshandle, nullptr);
  EXPECT_EQ(toolkitState.curColorsValid, 1);  // the record survives the free
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  ASSERT_NE(toolkitState.ycctabshandle, nullptr);
  expectTables(referenceTables(image.colours().buttons));
}

TEST_F(RebuildTest, SwitchingBetweenImagesRebuilds) {
  ColourImage first, second;
  second.colours().buttons.green = 15;
  ASSERT_EQ(getYCCtables(first.coloursHandle()), pcdSuccess);
  ASSERT_EQ(getYCCtables(second.coloursHandle()), pcdSuccess);
  expectTables(referenceTables(second.colours().buttons));
  // There is one block for all images, so the first image needs a new build although its own
  // record never changed.
  ASSERT_EQ(getYCCtables(first.coloursHandle()), pcdSuccess);
  expectTables(referenceTables(first.colours().buttons));
}

TEST_F(YccTablesTest, ExtremeButtonsGiveDefinedEntries) {
  // Far beyond any sensible setting the products overflow; the build must still be defined.
  ColourImage image;
  image.colours().buttons = {32767, -32768, 32767, 32767, -32768, 0, 0};
  ASSERT_EQ(getYCCtables(image.coloursHandle()), pcdSuccess);
  // Converting NaN or a huge double to an integer is undefined in C++, so these need outcomes of
  // their own: 0 for NaN, the nearer 16-bit limit for the others.
  EXPECT_EQ(tableEntry(std::nan("")), 0);
  EXPECT_EQ(tableEntry(1e300), INT16_MAX);
  EXPECT_EQ(tableEntry(-1e300), INT16_MIN);
  EXPECT_EQ(tableEntry(65536.0 + 7.2), 7);  // within 32 bits: the low 16 bits
  // The fraction is dropped toward zero; rounding to nearest would give -250.
  EXPECT_EQ(tableEntry(-249.5455), -249);
}

}  // namespace
}  // namespace ir::pcd
