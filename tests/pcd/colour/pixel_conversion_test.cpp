#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/colour/colour_fixtures.h"
#include "pcd/colour/pixel_conversion.h"
#include "pcd/core/toolkit_state.h"

namespace ir::pcd {
namespace {

using test::CallerMap;
using test::ColourImage;

// Values that reach both ends of every table and the neutral chroma points.
constexpr uint8_t kSamples[] = {0, 1, 17, 60, 100, 128, 137, 156, 180, 200, 230, 254, 255};

struct Ycc {
  std::vector<uint8_t> y, c1, c2;
};

Ycc sampleGrid() {
  Ycc g;
  for (uint8_t y : kSamples)
    for (uint8_t c1 : kSamples)
      for (uint8_t c2 : kSamples) {
        g.y.push_back(y);
        g.c1.push_back(c1);
        g.c2.push_back(c2);
      }
  return g;
}

struct ConversionCase {
  const char *name;
  PCDcolorButtons buttons;
  bool shared;       // the luma tables the buttons give are identical
  int ownMapLength;  // 0: the built-in map
};
void PrintTo(const ConversionCase &c, std::ostream *os) { *os << c.name; }

// The colour record, tone map and reference tables of one case.
class ColourCase {
 protected:
  void setUpCase(const ConversionCase &c) {
    test::resetColourState();
    case_ = &c;
    image_.colours().buttons = c.buttons;
    if (c.ownMapLength != 0) {
      CallerMap caller(512);
      // A map unlike the built-in one, so that reading the wrong map shows.
      for (int i = 0; i < 512; ++i) caller.bytes()[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
      ASSERT_EQ(
          PCDsetLutHandle(image_.handle(), caller.handle(), static_cast<int16_t>(c.ownMapLength)),
          pcdSuccess);
      lut_ = static_cast<const uint8_t *>(*image_.colours().toneMap);
      length_ = c.ownMapLength;
    }
    ref_ = test::referenceTables(c.buttons);
    ASSERT_EQ(ref_.sharedLuma, c.shared);
  }

  bool marker() const { return (case_->buttons.outOfRange & 0xFF) != 0; }

  std::array<uint8_t, 3> expected(uint8_t y, uint8_t c1, uint8_t c2) const {
    return test::referencePixel(ref_, lut_, length_, marker(), y, c1, c2);
  }

  const ConversionCase *case_ = nullptr;
  ColourImage image_;
  test::ReferenceTables ref_{};
  const uint8_t *lut_ = defaultLut.data();
  int length_ = 512;
};

// The conversion calls, with the kernel chosen for this processor.
class ConversionTest : public ::testing::TestWithParam<ConversionCase>, protected ColourCase {
 protected:
  void SetUp() override { setUpCase(GetParam()); }
  void TearDown() override { test::resetColourState(); }
};

// Each kernel variant by itself, against the plain reference loop.
struct KernelVariant {
  const char *name;
  ConversionFeatures features;
};
void PrintTo(const KernelVariant &v, std::ostream *os) { *os << v.name; }

class KernelTest : public ::testing::TestWithParam<std::tuple<ConversionCase, KernelVariant>>,
                   protected ColourCase {
 protected:
  void SetUp() override {
    const ConversionFeatures features = std::get<1>(GetParam()).features;
    if (features.bitFields && !hostConversionFeatures().bitFields) {
      GTEST_SKIP() << "this processor has no BMI1/BMI2";
    }
    if (features.vectorSums && !hostConversionFeatures().vectorSums) {
      GTEST_SKIP() << "this processor has no AVX2/FMA";
    }
    setUpCase(std::get<0>(GetParam()));
    if (HasFatalFailure()) return;
    ASSERT_EQ(prepareConversion(image_.coloursHandle(), prepared_), pcdSuccess);
    kernel_ = selectConversionKernel(marker(), features);
    shared_ = toolkitState.sharedLuma != 0;
  }
  void TearDown() override { test::resetColourState(); }

  void reference(const PixelRun &run) const {
    convertRunReference(prepared_.tables, run, marker(), shared_);
  }

  PreparedConversion prepared_{};
  ConversionKernel kernel_ = nullptr;
  bool shared_ = false;
};

TEST_P(ConversionTest, RowConversionMatchesTheReference) {
  const Ycc g = sampleGrid();
  const auto n = static_cast<int32_t>(g.y.size());
  std::vector<uint8_t> out(3 * g.y.size(), 0xAA);
  ASSERT_EQ(PCDiYCCtoRGB(image_.coloursHandle(), g.y.data(), g.c1.data(), g.c2.data(), 0,
                         out.data(), 1, 3, n),
            pcdSuccess);
  EXPECT_EQ(toolkitState.sharedLuma, GetParam().shared ? 1 : 0);
  EXPECT_EQ(toolkitState.curLutLen, length_);
  for (size_t i = 0; i < g.y.size(); ++i) {
    const auto want = expected(g.y[i], g.c1[i], g.c2[i]);
    ASSERT_EQ(out[3 * i], want[0])
        << "pixel " << int{g.y[i]} << "," << int{g.c1[i]} << "," << int{g.c2[i]};
    ASSERT_EQ(out[3 * i + 1], want[1]) << i;
    ASSERT_EQ(out[3 * i + 2], want[2]) << i;
  }
}

// Interleaved pixels converted in place, as the whole-picture pipeline holds them: the
// fixed-layout loop, against the reference pixel and against the loop with runtime steps.
TEST_P(ConversionTest, InterleavedInPlaceConversionMatchesTheReference) {
  const Ycc g = sampleGrid();
  const int64_t width = 13;
  const auto rows = static_cast<int16_t>(static_cast<int64_t>(g.y.size()) / width);
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < g.y.size(); ++i) buffer.insert(buffer.end(), {g.y[i], g.c1[i], g.c2[i]});
  const std::vector<uint8_t> source = buffer;
  const PCDrect rect{0, 0, rows, static_cast<int16_t>(width)};
  ASSERT_EQ(PCDimageToRGB(image_.handle(), buffer.data(), &rect, 3, 3 * width, 1), pcdSuccess);
  for (size_t i = 0; i < g.y.size(); ++i) {
    const auto want = expected(g.y[i], g.c1[i], g.c2[i]);
    ASSERT_EQ((std::array<uint8_t, 3>{buffer[3 * i], buffer[3 * i + 1], buffer[3 * i + 2]}), want)
        << "pixel " << i;
  }
  std::vector<uint8_t> plain = source;
  PreparedConversion prepared{};
  ASSERT_EQ(prepareConversion(image_.coloursHandle(), prepared), pcdSuccess);
  const PixelRun run{plain.data(),
                     plain.data() + 1,
                     plain.data() + 2,
                     3,
                     plain.data(),
                     3,
                     1,
                     static_cast<int64_t>(g.y.size())};
  convertRunReference(prepared.tables, run, marker(), toolkitState.sharedLuma != 0);
  EXPECT_EQ(plain, buffer);
}

// Every luma and chroma triple against the plain seven-table loop, through both layouts the
// kernels tell apart: interleaved pixels converted in place (the whole picture), and rows from
// separate sources into interleaved, mirrored and planar output (the walk and the base rows).
constexpr int64_t kEveryTriple = int64_t{1} << 24;
constexpr int64_t kTripleRow = 4096;

uint8_t tripleComponent(int64_t triple, int k) {
  return static_cast<uint8_t>(triple >> (16 - 8 * k));
}

testing::AssertionResult sameBytes(const std::vector<uint8_t> &got,
                                   const std::vector<uint8_t> &want, int components) {
  if (got == want) return testing::AssertionSuccess();
  const auto i =
      static_cast<size_t>(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
  return testing::AssertionFailure() << "pixel " << i / static_cast<size_t>(components)
                                     << " component " << i % static_cast<size_t>(components) << ": "
                                     << int{got[i]} << " against " << int{want[i]};
}

// Interleaved sources, three bytes a pixel, into interleaved pixels: in place or into rows of
// their own (a walk's band delivered into the caller's rows, along them or mirrored: the first
// pixel at the highest address), blue first (plane offset 1) or red first (-1). Sources are Y,
// C1, C2 from a pixel's lowest byte on, or reversed (C2, C1, Y), as a red-first picture is built
// in place.
struct InterleavedLayout {
  const char *name;
  bool reversedSource;
  bool inPlace;
  int64_t planeOffset;
  bool mirrored = false;
};
constexpr InterleavedLayout kInPlaceBlueFirst{"in place, blue first", false, true, 1};
constexpr InterleavedLayout kInPlaceRedFirst{"in place, red first", false, true, -1};
constexpr InterleavedLayout kInPlaceReversedRedFirst{"in place from C2 C1 Y, red first", true, true,
                                                     -1};
constexpr InterleavedLayout kApartBlueFirst{"into other rows, blue first", false, false, 1};
constexpr InterleavedLayout kApartRedFirst{"into other rows, red first", false, false, -1};
constexpr InterleavedLayout kMirroredBlueFirst{"into other rows mirrored, blue first", false, false,
                                               1, true};
constexpr InterleavedLayout kMirroredRedFirst{"into other rows mirrored, red first", false, false,
                                              -1, true};

// Component k of source pixel n, stored in the layout's order.
void putSource(std::vector<uint8_t> &bytes, size_t at, const InterleavedLayout &layout, uint8_t y,
               uint8_t c1, uint8_t c2) {
  bytes[at] = layout.reversedSource ? c2 : y;
  bytes[at + 1] = c1;
  bytes[at + 2] = layout.reversedSource ? y : c2;
}

// The run of count pixels whose lowest source and output bytes are `from` and `to`.
PixelRun interleavedRun(const InterleavedLayout &layout, uint8_t *from, uint8_t *to,
                        int64_t count) {
  uint8_t *y = layout.reversedSource ? from + 2 : from;
  uint8_t *c2 = layout.reversedSource ? from : from + 2;
  uint8_t *first = to + (layout.mirrored && count > 0 ? 3 * (count - 1) : 0);
  return {y,
          from + 1,
          c2,
          3,
          layout.planeOffset < 0 ? first + 2 : first,
          layout.mirrored ? -3 : 3,
          layout.planeOffset,
          count};
}

TEST_P(KernelTest, EveryTripleInterleavedMatchesThePlainLoop) {
  for (const InterleavedLayout &layout :
       {kInPlaceBlueFirst, kApartRedFirst, kInPlaceReversedRedFirst, kMirroredRedFirst}) {
    SCOPED_TRACE(layout.name);
    std::vector<uint8_t> source(static_cast<size_t>(3 * kEveryTriple));
    for (int64_t i = 0; i < kEveryTriple; ++i) {
      putSource(source, static_cast<size_t>(3 * i), layout, tripleComponent(i, 0),
                tripleComponent(i, 1), tripleComponent(i, 2));
    }
    std::vector<uint8_t> plainSource = source;
    std::vector<uint8_t> apart(layout.inPlace ? 0 : source.size(), 0x5A);
    std::vector<uint8_t> plainApart = apart;
    std::vector<uint8_t> &out = layout.inPlace ? source : apart;
    std::vector<uint8_t> &plain = layout.inPlace ? plainSource : plainApart;
    // A mirrored run of all the rows puts the first row at the output's end.
    const int64_t rows = kEveryTriple / kTripleRow;
    for (int64_t row = 0; row < rows; ++row) {
      const auto first = static_cast<size_t>(3 * row * kTripleRow);
      const auto placed =
          static_cast<size_t>(3 * (layout.mirrored ? rows - 1 - row : row) * kTripleRow);
      kernel_(prepared_.tables,
              interleavedRun(layout, source.data() + first, out.data() + placed, kTripleRow));
    }
    reference(interleavedRun(layout, plainSource.data(), plain.data(), kEveryTriple));
    EXPECT_TRUE(sameBytes(out, plain, 3));
  }
}

TEST_P(KernelTest, EveryTripleInRowsMatchesThePlainLoop) {
  struct Layout {
    int64_t start, planeOffset;
    int16_t step;
  };
  // Interleaved, interleaved right to left, both also red first, and three planes.
  const Layout layouts[] = {{0, 1, 3},
                            {3 * (kTripleRow - 1), 1, -3},
                            {2, -1, 3},
                            {3 * (kTripleRow - 1) + 2, -1, -3},
                            {0, kTripleRow, 1}};
  std::vector<uint8_t> sources(static_cast<size_t>(3 * kTripleRow));
  std::vector<uint8_t> out(sources.size()), plain(sources.size());
  for (int64_t row = 0; row < kEveryTriple / kTripleRow; ++row) {
    for (int64_t i = 0; i < kTripleRow; ++i) {
      for (int k = 0; k < 3; ++k) {
        sources[static_cast<size_t>(k * kTripleRow + i)] = tripleComponent(row * kTripleRow + i, k);
      }
    }
    const uint8_t *y = sources.data();
    const uint8_t *c1 = y + kTripleRow;
    const uint8_t *c2 = c1 + kTripleRow;
    for (const Layout &at : layouts) {
      kernel_(prepared_.tables,
              {y, c1, c2, 1, out.data() + at.start, at.step, at.planeOffset, kTripleRow});
      reference({y, c1, c2, 1, plain.data() + at.start, at.step, at.planeOffset, kTripleRow});
      ASSERT_TRUE(sameBytes(out, plain, 3)) << "row " << row << " step " << at.step;
    }
  }
}

// Runs of every length up to four groups of eight and a tail, of pixels in range with or
// without one out of range among them, in the ways a run can lie: from interleaved sources in
// place or apart (along the row or mirrored), from separate rows into interleaved or spaced
// pixels (blue or red first), and from rows the output overlaps. The bytes
// around the output must stay as they were; the separate rows are exactly as long as the run, so
// that a read past one shows under the address sanitizer.
TEST_P(KernelTest, EveryRunLengthMatchesThePlainLoop) {
  constexpr size_t kGuard = 8;
  for (int64_t count = 0; count <= 33; ++count) {
    for (const bool withOutlier : {false, true}) {
      const auto n = static_cast<size_t>(count);
      std::vector<uint8_t> y(n), c1(n), c2(n);
      for (size_t i = 0; i < n; ++i) {
        y[i] = static_cast<uint8_t>(17 + 7 * i);
        c1[i] = static_cast<uint8_t>(146 + i % 21);
        c2[i] = static_cast<uint8_t>(127 + (3 * i) % 19);
      }
      if (withOutlier && n > 0) {
        const size_t at = (5 * n) / 7;  // a different place in its group for each length
        y[at] = 0;
        c2[at] = 0;
      }
      const std::string where = "count " + std::to_string(count) + (withOutlier ? " outlier" : "");

      // Interleaved sources, in place or into rows of their own, within guard bytes.
      for (const InterleavedLayout &layout :
           {kInPlaceBlueFirst, kInPlaceRedFirst, kInPlaceReversedRedFirst, kApartBlueFirst,
            kApartRedFirst, kMirroredBlueFirst, kMirroredRedFirst}) {
        std::vector<uint8_t> source(3 * n + 2 * kGuard, 0x5A);
        for (size_t i = 0; i < n; ++i)
          putSource(source, kGuard + 3 * i, layout, y[i], c1[i], c2[i]);
        std::vector<uint8_t> plainSource = source;
        std::vector<uint8_t> apart(layout.inPlace ? 0 : source.size(), 0xC3);
        std::vector<uint8_t> plainApart = apart;
        std::vector<uint8_t> &out = layout.inPlace ? source : apart;
        std::vector<uint8_t> &plain = layout.inPlace ? plainSource : plainApart;
        kernel_(prepared_.tables,
                interleavedRun(layout, source.data() + kGuard, out.data() + kGuard, count));
        reference(
            interleavedRun(layout, plainSource.data() + kGuard, plain.data() + kGuard, count));
        ASSERT_TRUE(sameBytes(out, plain, 3)) << where << ' ' << layout.name;
        ASSERT_TRUE(sameBytes(source, plainSource, 3)) << where << ' ' << layout.name << " sources";
      }

      for (const int64_t planeOffset : {1, -1}) {
        const std::string order = planeOffset < 0 ? " red first" : " blue first";
        const int64_t blue = planeOffset < 0 ? 2 : 0;  // component 0 from a pixel's lowest byte
        // Separate rows into interleaved pixels.
        std::vector<uint8_t> out(3 * n + 2 * kGuard, 0xA5);
        std::vector<uint8_t> plain = out;
        kernel_(prepared_.tables, {y.data(), c1.data(), c2.data(), 1, out.data() + kGuard + blue, 3,
                                   planeOffset, count});
        reference({y.data(), c1.data(), c2.data(), 1, plain.data() + kGuard + blue, 3, planeOffset,
                   count});
        ASSERT_TRUE(sameBytes(out, plain, 3)) << where << " from rows" << order;

        // Separate rows into pixels five bytes apart, right to left, as turned deliveries write.
        std::vector<uint8_t> stepped(5 * n + 2 * kGuard, 0x69);
        plain = stepped;
        auto steppedRun = [&](uint8_t *base) {
          uint8_t *last = base + kGuard + blue + 5 * (n > 0 ? n - 1 : 0);
          return PixelRun{y.data(), c1.data(), c2.data(), 1, last, -5, planeOffset, count};
        };
        kernel_(prepared_.tables, steppedRun(stepped.data()));
        reference(steppedRun(plain.data()));
        ASSERT_TRUE(sameBytes(stepped, plain, 3)) << where << " stepped" << order;
      }

      // The output starts on the luma row, so that pixels overwrite luma not yet read.
      std::vector<uint8_t> overlapped(5 * n + kGuard, 0x3C);
      std::copy(y.begin(), y.end(), overlapped.begin());
      std::copy(c1.begin(), c1.end(), overlapped.begin() + static_cast<ptrdiff_t>(3 * n));
      std::copy(c2.begin(), c2.end(), overlapped.begin() + static_cast<ptrdiff_t>(4 * n));
      std::vector<uint8_t> plain = overlapped;
      auto overlapping = [n, count](uint8_t *base) {
        return PixelRun{base, base + 3 * n, base + 4 * n, 1, base, 3, 1, count};
      };
      kernel_(prepared_.tables, overlapping(overlapped.data()));
      reference(overlapping(plain.data()));
      ASSERT_TRUE(sameBytes(overlapped, plain, 3)) << where << " overlapping";

      // Interleaved sources with the output one pixel on: each pixel lands on sources not yet
      // read.
      std::vector<uint8_t> shifted(3 * n + 3 + kGuard, 0x96);
      for (size_t i = 0; i < n; ++i)
        putSource(shifted, 3 * i, kInPlaceBlueFirst, y[i], c1[i], c2[i]);
      plain = shifted;
      kernel_(prepared_.tables,
              interleavedRun(kApartRedFirst, shifted.data(), shifted.data() + 3, count));
      reference(interleavedRun(kApartRedFirst, plain.data(), plain.data() + 3, count));
      ASSERT_TRUE(sameBytes(shifted, plain, 3)) << where << " one pixel on";
    }
  }
}

TEST_P(ConversionTest, InPlaceConversionMatchesTheReference) {
  // Three planes, rows of 13 pixels stored right to left, rows bottom to top.
  const Ycc g = sampleGrid();
  const size_t plane = g.y.size();
  const int64_t width = 13;
  const int64_t rows = static_cast<int64_t>(plane) / width;
  std::vector<uint8_t> buffer(3 * plane);
  auto at = [&](int64_t row, int64_t col) {
    return static_cast<size_t>((rows - 1 - row) * width + (width - 1 - col));
  };
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < width; ++c) {
      const auto i = static_cast<size_t>(r * width + c);
      buffer[at(r, c)] = g.y[i];
      buffer[plane + at(r, c)] = g.c1[i];
      buffer[2 * plane + at(r, c)] = g.c2[i];
    }
  const PCDrect rect{0, 5, static_cast<int16_t>(rows), static_cast<int16_t>(5 + width)};
  uint8_t *first = buffer.data() + at(0, 0);
  ASSERT_EQ(PCDimageToRGB(image_.handle(), first, &rect, -1, -width, static_cast<int64_t>(plane)),
            pcdSuccess);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < width; ++c) {
      const auto i = static_cast<size_t>(r * width + c);
      const auto want = expected(g.y[i], g.c1[i], g.c2[i]);
      ASSERT_EQ(buffer[at(r, c)], want[0]) << r << "," << c;
      ASSERT_EQ(buffer[plane + at(r, c)], want[1]) << r << "," << c;
      ASSERT_EQ(buffer[2 * plane + at(r, c)], want[2]) << r << "," << c;
    }
}

const auto kConversionCases = ::testing::Values(
    ConversionCase{"clampShared", {0, 0, 0, 0, 0, 0, 0}, true, 0},
    ConversionCase{"clampSharedBright", {10, 0, 0, 0, 0, 0, 0}, true, 0},
    ConversionCase{"clampSeparate", {0, 10, 0, 0, 0, 0, 0}, false, 0},
    ConversionCase{"markerShared", {0, 0, 0, 0, 30, 1, 0}, true, 0},
    ConversionCase{"markerSeparate", {-5, 3, -20, 8, 0, 0x7F, 0}, false, 0},
    ConversionCase{"markerHighByteOnlyIsClamp", {0, 0, 0, 0, 0, 0x100, 0}, true, 0},
    ConversionCase{"clampOwnMap", {0, 0, 0, 0, 0, 0, 0}, true, 256},
    ConversionCase{"clampSeparateOwnMap", {0, 0, 0, 12, 0, 0, 0}, false, 40},
    ConversionCase{"markerOwnMap", {0, 0, 0, 0, 0, 2, 0}, true, 256},
    ConversionCase{"markerSeparateOwnMap", {20, 0, 5, 0, 0, 1, 0}, false, 1},
    // Entries and sums that wrap in 16 bits, negative chroma gains.
    ConversionCase{"clampWrapping", {300, 0, 0, 0, -400, 0, 0}, true, 0},
    ConversionCase{"markerWrappedEntries", {400, 0, 0, 0, 0, 1, 0}, true, 0},
    ConversionCase{"clampSeparateWrappedEntries", {0, 900, -900, 0, 0, 0, 0}, false, 0});

INSTANTIATE_TEST_SUITE_P(Cases, ConversionTest, kConversionCases,
                         [](const auto &tested) { return std::string(tested.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Kernels, KernelTest,
    ::testing::Combine(kConversionCases,
                       ::testing::Values(KernelVariant{"plain", {.bitFields = false}},
                                         KernelVariant{"bitFields", {.bitFields = true}},
                                         KernelVariant{"vectorSums",
                                                       {.bitFields = true, .vectorSums = true}})),
    [](const auto &tested) {
      return std::string(std::get<0>(tested.param).name) + "_" + std::get<1>(tested.param).name;
    });

class PixelCasesTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetColourState(); }
  void TearDown() override { test::resetColourState(); }

  std::array<uint8_t, 3> convert(uint8_t y, uint8_t c1, uint8_t c2) {
    std::array<uint8_t, 3> out{};
    EXPECT_EQ(PCDiYCCtoRGB(image_.coloursHandle(), &y, &c1, &c2, 0, out.data(), 1, 3, 1),
              pcdSuccess);
    return out;
  }
  using Bgr = std::array<uint8_t, 3>;

  ColourImage image_;
};

TEST_F(PixelCasesTest, WorkedPixels) {
  EXPECT_EQ(convert(0, 156, 137), (Bgr{2, 2, 2}));
  EXPECT_EQ(convert(255, 156, 137), (Bgr{255, 255, 255}));
  // R = -249 clamps to entry 0; G = -C2toG[0] = 126 and B = 0 read their own entries.
  ASSERT_EQ(test::referenceEntry(0.9271435 * -137), -126);
  EXPECT_EQ(convert(0, 156, 0), (Bgr{2, defaultLut[126], 2}));
  // B = 346 + 220 clamps to entry 511.
  const int green = 346 - test::referenceEntry(0.4302726 * 99);
  EXPECT_EQ(convert(255, 255, 137), (Bgr{255, defaultLut[static_cast<size_t>(green)], 255}));

  image_.colours().buttons.outOfRange = 1;
  EXPECT_EQ(convert(0, 156, 0), (Bgr{0, 0, 255}));      // red marker
  EXPECT_EQ(convert(255, 255, 137), (Bgr{255, 0, 0}));  // blue marker
  EXPECT_EQ(convert(0, 156, 137), (Bgr{2, 2, 2}));      // in range: no marker
}

TEST_F(PixelCasesTest, NoRecordConvertsPlainly) {
  uint8_t y = 0, c1 = 156, c2 = 0;
  std::array<uint8_t, 3> out{};
  ASSERT_EQ(PCDiYCCtoRGB(nullptr, &y, &c1, &c2, 0, out.data(), 1, 3, 1), pcdSuccess);
  EXPECT_EQ(out, (Bgr{2, defaultLut[126], 2}));
  EXPECT_EQ(toolkitState.curLutH, toolkitState.defaultLutH);
  EXPECT_EQ(toolkitState.curLutLen, 512);
}

TEST_F(PixelCasesTest, ShortOwnMapReadsItsFillAndLastEntry) {
  CallerMap caller(256);
  for (int i = 0; i < 256; ++i) caller.bytes()[i] = static_cast<uint8_t>(255 - i);
  ASSERT_EQ(PCDsetLutHandle(image_.handle(), caller.handle(), 256), pcdSuccess);
  // Y 220 alone: 299 in every channel, beyond the caller's entries: the fill (entry 255).
  ASSERT_EQ(test::referenceEntry(1.3584 * 220), 299);
  EXPECT_EQ(convert(220, 156, 137), (Bgr{0, 0, 0}));
  // Blue above 511 takes entry L - 1, the same value.
  EXPECT_EQ(convert(255, 255, 137)[0], 0);
  EXPECT_EQ(convert(0, 156, 0)[2], 255);  // negative red: entry 0
  EXPECT_EQ(toolkitState.curLutH, image_.colours().toneMap);
  EXPECT_EQ(toolkitState.curLutLen, 256);
}

TEST_F(PixelCasesTest, GreyWithoutSaturation) {
  image_.colours().buttons.saturation = -200;
  for (uint8_t c : {uint8_t{0}, uint8_t{90}, uint8_t{255}}) {
    const Bgr out = convert(128, c, static_cast<uint8_t>(255 - c));
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(out[1], out[2]);
  }
}

// The folded tables are rebuilt with the product tables: after a button changes, after the
// block is freed, and when a call without a record follows one with a record.
TEST_F(PixelCasesTest, ConversionFollowsEveryRebuild) {
  const uint8_t y = 200, c1 = 90, c2 = 180;
  auto want = [&](const PCDcolorButtons &b) {
    return test::referencePixel(test::referenceTables(b), defaultLut.data(), 512, false, y, c1, c2);
  };
  const PCDcolorButtons plain{}, bright{15, -20, 0, 30, 40, 0, 0};
  EXPECT_EQ(convert(y, c1, c2), want(plain));
  image_.colours().buttons = bright;
  EXPECT_EQ(convert(y, c1, c2), want(bright));
  PCDFreeYCChandles();
  EXPECT_EQ(convert(y, c1, c2), want(bright));
  uint8_t in[] = {y, c1, c2};
  Bgr out{};
  ASSERT_EQ(PCDiYCCtoRGB(nullptr, in, in + 1, in + 2, 0, out.data(), 1, 3, 1), pcdSuccess);
  EXPECT_EQ(out, want(plain));
  EXPECT_NE(want(plain), want(bright));
}

// The fast paths read a copy of the tone map spread into pixel words: it must follow a new map,
// a change to the bytes of the map in use, and the return to the built-in map.
TEST_F(PixelCasesTest, GroupsFollowEveryChangeOfTheToneMap) {
  constexpr size_t kPixels = 16;  // two whole groups
  const uint8_t y = 120, c1 = 150, c2 = 140;
  const test::ReferenceTables tables = test::referenceTables(PCDcolorButtons{});
  auto convertBoth = [&]() {
    std::array<uint8_t, 3 * kPixels> inPlace{}, rows{};
    for (size_t i = 0; i < kPixels; ++i) {
      inPlace[3 * i] = y;
      inPlace[3 * i + 1] = c1;
      inPlace[3 * i + 2] = c2;
    }
    std::array<uint8_t, kPixels> ys{}, c1s{}, c2s{};
    ys.fill(y);
    c1s.fill(c1);
    c2s.fill(c2);
    const PCDrect rect{0, 0, 1, kPixels};
    EXPECT_EQ(PCDimageToRGB(image_.handle(), inPlace.data(), &rect, 3, 3 * kPixels, 1), pcdSuccess);
    EXPECT_EQ(PCDiYCCtoRGB(image_.coloursHandle(), ys.data(), c1s.data(), c2s.data(), 0,
                           rows.data(), 1, 3, kPixels),
              pcdSuccess);
    EXPECT_EQ(inPlace, rows);
    return Bgr{rows[3 * kPixels - 3], rows[3 * kPixels - 2], rows[3 * kPixels - 1]};
  };
  auto want = [&](const uint8_t *map) {
    return test::referencePixel(tables, map, 512, false, y, c1, c2);
  };
  EXPECT_EQ(convertBoth(), want(defaultLut.data()));

  CallerMap caller(512);
  for (int i = 0; i < 512; ++i) caller.bytes()[i] = static_cast<uint8_t>(255 - (i & 0xFF));
  ASSERT_EQ(PCDsetLutHandle(image_.handle(), caller.handle(), 512), pcdSuccess);
  auto *own = static_cast<uint8_t *>(*image_.colours().toneMap);
  EXPECT_EQ(convertBoth(), want(own));
  EXPECT_NE(want(own), want(defaultLut.data()));

  for (int i = 0; i < 512; ++i) own[i] = static_cast<uint8_t>(i / 3);
  EXPECT_EQ(convertBoth(), want(own));

  ASSERT_EQ(PCDsetLutHandle(image_.handle(), nullptr, 0), pcdSuccess);
  EXPECT_EQ(convertBoth(), want(defaultLut.data()));
}

TEST_F(PixelCasesTest, RowPlacement) {
  const uint8_t y[] = {9, 0, 255, 0, 50};
  const uint8_t c1[] = {9, 156, 156, 156, 156};
  const uint8_t c2[] = {9, 137, 137, 137, 137};
  // Planar, written backwards from the last slot, starting at column 1.
  std::array<uint8_t, 12> planes{};
  ASSERT_EQ(PCDiYCCtoRGB(nullptr, y, c1, c2, 1, planes.data() + 3, 4, -1, 4), pcdSuccess);
  const uint8_t g50 = defaultLut[static_cast<size_t>(test::referenceEntry(1.3584 * 50))];
  for (size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(planes[4 * p + 3], 2) << p;
    EXPECT_EQ(planes[4 * p + 2], 255) << p;
    EXPECT_EQ(planes[4 * p + 1], 2) << p;
    EXPECT_EQ(planes[4 * p + 0], g50) << p;
  }
  std::array<uint8_t, 6> untouched{1, 2, 3, 4, 5, 6};
  ASSERT_EQ(PCDiYCCtoRGB(nullptr, y, c1, c2, 0, untouched.data(), 1, 3, 0), pcdSuccess);
  EXPECT_EQ(untouched, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
}

TEST(UnconvertedRows, YccAndLumaCopies) {
  const uint8_t y[] = {10, 11, 12, 13};
  const uint8_t c1[] = {20, 21, 22, 23};
  const uint8_t c2[] = {30, 31, 32, 33};
  std::array<uint8_t, 9> interleaved{};
  ASSERT_EQ(PCDiYCCtoYCC(y, c1, c2, 1, interleaved.data(), 1, 3, 3), pcdSuccess);
  EXPECT_EQ(interleaved, (std::array<uint8_t, 9>{11, 21, 31, 12, 22, 32, 13, 23, 33}));

  std::array<uint8_t, 8> planar{};
  ASSERT_EQ(PCDiYCCtoYCC(y, c1, c2, 2, planar.data() + 1, 3, -1, 2), pcdSuccess);
  EXPECT_EQ(planar, (std::array<uint8_t, 8>{13, 12, 0, 23, 22, 0, 33, 32}));

  std::array<uint8_t, 7> luma{};
  ASSERT_EQ(PCDiOnetoOne(y, 0, luma.data() + 6, -2, 4), pcdSuccess);
  EXPECT_EQ(luma, (std::array<uint8_t, 7>{13, 0, 12, 0, 11, 0, 10}));
  ASSERT_EQ(PCDiOnetoOne(y, 0, luma.data(), 1, 0), pcdSuccess);
  EXPECT_EQ(luma[0], 13);
}

// In-place conversion over rows 30 to 70: progress before rows 32 and 64, and a stop between
// rows when the abort callback asks for it.
class InPlaceRowsTest : public ::testing::Test {
 protected:
  static constexpr int16_t kTop = 30, kBottom = 70, kWidth = 4;
  void SetUp() override {
    test::resetColourState();
    buffer_.assign(3 * kRows * kWidth, 0);
    for (size_t i = 0; i < kRows * kWidth; ++i) {
      buffer_[3 * i + 1] = 156;
      buffer_[3 * i + 2] = 137;
    }
    active_ = this;
  }
  void TearDown() override {
    active_ = nullptr;
    test::resetColourState();
  }
  static constexpr size_t kRows = kBottom - kTop;

  // Rows already converted: Y 0 becomes blue 2.
  int convertedRows() const {
    int n = 0;
    for (size_t r = 0; r < kRows; ++r) n += buffer_[3 * r * kWidth] == 2;
    return n;
  }
  PCDstatus run() {
    const PCDrect rect{kTop, 0, kBottom, kWidth};
    return PCDimageToRGB(image_.handle(), buffer_.data(), &rect, 3, 3 * kWidth, 1);
  }

  static int32_t progress(int32_t, int32_t, void *) {
    active_->seen_.push_back(active_->convertedRows());
    return 0;
  }
  static uint8_t abortNow(void *) { return 1; }

  static inline InPlaceRowsTest *active_ = nullptr;
  ColourImage image_;
  std::vector<uint8_t> buffer_;
  std::vector<int> seen_;
};

TEST_F(InPlaceRowsTest, ProgressBeforeEveryThirtySecondRow) {
  image_.record().progressCallback = &progress;
  ASSERT_EQ(run(), pcdSuccess);
  EXPECT_EQ(seen_, (std::vector<int>{2, 34}));
  EXPECT_EQ(convertedRows(), static_cast<int>(kRows));
}

TEST_F(InPlaceRowsTest, AbortStopsBetweenRows) {
  image_.record().abortCallback = &abortNow;
  toolkitState.pcdLastTime = 0;
  EXPECT_EQ(run(), pcdAborted);
  EXPECT_EQ(convertedRows(), 2);
  EXPECT_EQ(buffer_[3 * 2 * kWidth + 1], 156);  // row 32 still YCC
}

TEST_F(InPlaceRowsTest, EmptyRectangleAndMissingArguments) {
  image_.record().progressCallback = &progress;
  const std::vector<uint8_t> before = buffer_;
  const PCDrect empty{40, 0, 40, kWidth};
  EXPECT_EQ(PCDimageToRGB(image_.handle(), buffer_.data(), &empty, 3, 3 * kWidth, 1), pcdSuccess);
  EXPECT_EQ(buffer_, before);
  EXPECT_TRUE(seen_.empty());
  const PCDrect rect{kTop, 0, kBottom, kWidth};
  EXPECT_EQ(PCDimageToRGB(nullptr, buffer_.data(), &rect, 3, 3 * kWidth, 1), pcdBadParameter);
  EXPECT_EQ(PCDimageToRGB(image_.handle(), nullptr, &rect, 3, 3 * kWidth, 1), pcdBadParameter);
  EXPECT_EQ(PCDimageToRGB(image_.handle(), buffer_.data(), nullptr, 3, 3 * kWidth, 1),
            pcdBadParameter);
  EXPECT_EQ(buffer_, before);
}

}  // namespace
}  // namespace ir::pcd
