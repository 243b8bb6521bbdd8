#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "pcd/core/image_record.h"
#include "pcd/core/toolkit_state.h"
#include "tests/pcd/access/assembly_reference.h"
#include "tests/pcd/access/pipeline_fixture.h"
#include "writer/residual_writer.h"

namespace {

using namespace ir::pcd::test;
namespace writer = ir::writer;

constexpr uint8_t kFiller = 0xA5;

std::vector<int> residualPlane(const std::vector<int8_t> &r) { return {r.begin(), r.end()}; }

// A written Image Pac and the whole image a reader must make of it at its highest resolution,
// computed from the Base planes and the residuals the writer stored.
struct Fixture {
  writer::HigherResolutionImagePac pac;
  uint32_t resolution = 0;
  Plane luma, chroma1, chroma2;
  // 16Base: the 4Base-level luma (Base enlarged plus the 4Base residuals) that 16Base is made
  // from.
  Plane level4;

  explicit Fixture(const writer::YccPlanes &planes)
      : pac(writer::writeHigherResolutionImagePac(planes)) {
    const writer::ResidualLevels &lv = pac.levels;
    const Plane baseLuma(768, 512, lv.base.luma);
    level4 = withResiduals(doubled(baseLuma), residualPlane(lv.fourBaseLuma));
    const Plane c1 = quadrupled(Plane(384, 256, lv.base.chroma1));
    const Plane c2 = quadrupled(Plane(384, 256, lv.base.chroma2));
    if (!lv.sixteenBase) {
      resolution = pcd4Base;
      luma = level4;
      chroma1 = c1;
      chroma2 = c2;
      return;
    }
    resolution = pcd16Base;
    const writer::SixteenBaseResiduals &s = *lv.sixteenBase;
    luma = withResiduals(doubled(level4), residualPlane(s.luma));
    chroma1 = doubled(withResiduals(c1, residualPlane(s.chroma1)));
    chroma2 = doubled(withResiduals(c2, residualPlane(s.chroma2)));
  }

  int rows() const { return luma.height; }
  int columns() const { return luma.width; }

  // Luma of stored pixel (y, x), sharpened as the whole stored row is when asked: from its
  // real neighbours, the picture's first and last column as they are.
  int lumaAt(int y, int x, bool sharpen, const int16_t filter[4]) const {
    if (!sharpen || x == 0 || x == columns() - 1) return luma.at(x, y);
    const int64_t sum = int64_t{filter[0]} * luma.at(x - 1, y) +
                        int64_t{filter[1]} * luma.at(x, y) + int64_t{filter[2]} * luma.at(x + 1, y);
    return static_cast<int>(std::clamp<int64_t>(sum / filter[3], 0, 255));
  }
};

const Fixture &fourBase() {
  static const Fixture f(writer::syntheticScene4Base());
  return f;
}
const Fixture &sixteenBase() {
  static const Fixture f(writer::syntheticScene16Base());
  return f;
}

struct Layout {
  int64_t planeOffset = 1;   // 0: separate planes, one block apart
  int16_t columnStride = 0;  // 0: what the format leaves
  int64_t rowPadding = 0;
};

struct Request {
  uint32_t transform;
  uint32_t format;
  PCDrect rect;  // all zero: the whole image
  Layout layout{};
  bool sharpen = false;
};

bool wholeImage(const PCDrect &r) {
  return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0;
}

// Stored rectangle shown by an output rectangle.
PCDrect storedRect(const PCDrect &out, uint32_t t, int rows, int columns) {
  const auto a = storedPosition(t, rows, columns, out.top, out.left);
  const auto b = storedPosition(t, rows, columns, out.bottom - 1, out.right - 1);
  return {static_cast<int16_t>(std::min(a.first, b.first)),
          static_cast<int16_t>(std::min(a.second, b.second)),
          static_cast<int16_t>(std::max(a.first, b.first) + 1),
          static_cast<int16_t>(std::max(a.second, b.second) + 1)};
}

// The block's stored pixels in Y, C1, C2, sharpened as the whole picture is when asked.
class ExpectedBlock {
 public:
  ExpectedBlock(const Fixture &f, const PCDrect &stored, bool sharpen, const int16_t filter[4])
      : s_(stored), width_(stored.right - stored.left) {
    const size_t n = static_cast<size_t>(width_) * static_cast<size_t>(stored.bottom - stored.top);
    y_.resize(n);
    c1_.resize(n);
    c2_.resize(n);
    for (int y = stored.top; y < stored.bottom; ++y) {
      for (int x = stored.left; x < stored.right; ++x) {
        const size_t i = index(y, x);
        y_[i] = static_cast<uint8_t>(f.lumaAt(y, x, sharpen, filter));
        c1_[i] = static_cast<uint8_t>(f.chroma1.at(x, y));
        c2_[i] = static_cast<uint8_t>(f.chroma2.at(x, y));
      }
    }
  }

  std::array<uint8_t, 3> pixel(uint32_t format, DataHandle colours, int y, int x) const {
    const size_t i = index(y, x);
    if (format == pcdFormatLuma) return {y_[i], 0, 0};
    if (format == pcdFormatYCC) return {y_[i], c1_[i], c2_[i]};
    std::array<uint8_t, 3> bgr{};
    EXPECT_EQ(PCDiYCCtoRGB(colours, &y_[i], &c1_[i], &c2_[i], 0, bgr.data(), 1, 3, 1), 0);
    return bgr;
  }

 private:
  size_t index(int y, int x) const {
    return static_cast<size_t>(y - s_.top) * static_cast<size_t>(width_) +
           static_cast<size_t>(x - s_.left);
  }
  PCDrect s_;
  int width_;
  std::vector<uint8_t> y_, c1_, c2_;
};

// Fetches the block and checks every byte of the buffer: the pixels against the reference,
// every other byte still holding the filler. The image's layout and the caller's rectangle
// must come back unchanged.
void expectBlock(PCDimageHandle image, const Fixture &f, const Request &q) {
  SCOPED_TRACE(testing::Message() << "resolution " << f.resolution << " transform " << q.transform
                                  << " format " << q.format << " rect " << q.rect.top << ","
                                  << q.rect.left << "," << q.rect.bottom << "," << q.rect.right
                                  << " plane " << q.layout.planeOffset << " stride "
                                  << q.layout.columnStride << " sharpen " << q.sharpen);
  ASSERT_EQ(PCDsetResolution(image, f.resolution), 0);
  ASSERT_EQ(PCDsetTransform(image, q.transform), 0);
  ASSERT_EQ(PCDsetFormat(image, q.format), 0);
  ASSERT_EQ(PCDsetSharpen(image, q.sharpen ? 1 : 0), 0);
  PCDrect whole{};
  ASSERT_EQ(PCDgetSize(image, &whole), 0);
  const PCDrect rect = wholeImage(q.rect) ? whole : q.rect;
  const int rows = rect.bottom - rect.top, columns = rect.right - rect.left;
  const int components = q.format == pcdFormatLuma ? 1 : 3;
  const int16_t stride =
      q.layout.columnStride != 0 ? q.layout.columnStride : static_cast<int16_t>(components);
  const int64_t rowBytes = int64_t{columns} * stride + q.layout.rowPadding;
  const int64_t plane = q.layout.planeOffset != 0 ? q.layout.planeOffset : rowBytes * rows;
  ASSERT_EQ(PCDsetPlaneColumn(image, plane, stride), 0);
  // Exactly as long as the last byte of the last pixel needs.
  const size_t size = static_cast<size_t>((rows - 1) * rowBytes + (columns - 1) * stride +
                                          (components - 1) * plane + 1);
  std::vector<uint8_t> buffer(size, kFiller);

  const PCDrect before = rect;
  ASSERT_EQ(PCDgetBlock(image, wholeImage(q.rect) ? nullptr : &rect, buffer.data(), rowBytes), 0);
  EXPECT_EQ(std::memcmp(&before, &rect, sizeof rect), 0);
  int64_t planeAfter = 0;
  int16_t strideAfter = 0;
  ASSERT_EQ(PCDgetPlaneColumn(image, &planeAfter, &strideAfter), 0);
  EXPECT_EQ(planeAfter, plane);
  EXPECT_EQ(strideAfter, stride);

  const PCDrect stored = storedRect(rect, q.transform, f.rows(), f.columns());
  const ExpectedBlock expected(f, stored, q.sharpen, (*image)->sharpenFilter);
  const DataHandle colours = (*image)->colours;
  std::vector<bool> owned(size, false);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const auto [r, c] =
          storedPosition(q.transform, f.rows(), f.columns(), rect.top + y, rect.left + x);
      const std::array<uint8_t, 3> want = expected.pixel(q.format, colours, r, c);
      for (int k = 0; k < components; ++k) {
        const size_t at = static_cast<size_t>(y * rowBytes + x * stride + k * plane);
        owned[at] = true;
        ASSERT_EQ(buffer[at], want[size_t(k)])
            << "output row " << y << " column " << x << " component " << k << " (stored " << r
            << ", " << c << ")";
      }
    }
  }
  for (size_t i = 0; i < size; ++i) {
    if (!owned[i]) {
      ASSERT_EQ(buffer[i], kFiller) << "stray write at " << i;
    }
  }
}

// Whether the rectangle lies inside the image in the transform's orientation (a turned image
// is taller than wide).
bool fitsTurned(PCDimageHandle image, uint32_t resolution, uint32_t transform,
                const PCDrect &rect) {
  PCDrect whole{};
  return PCDsetResolution(image, resolution) == 0 && PCDsetTransform(image, transform) == 0 &&
         PCDgetSize(image, &whole) == 0 && PCDrectContains(&whole, &rect) != 0;
}

class FourBase : public testing::Test {
 protected:
  OpenImage image_{fourBase().pac.bytes, false};
};

class SixteenBase : public testing::Test {
 protected:
  OpenImage image_{sixteenBase().pac.bytes, false};
};

TEST_F(FourBase, WholeImageIsTheWrittenPicture) {
  ASSERT_NE(image_.handle(), nullptr);
  expectBlock(image_.handle(), fourBase(), {0, pcdFormatYCC, {}});
  // The residuals all fit, so the reader gets the writer's planes back.
  const writer::DecodedPlanes &planes = fourBase().pac.levels.expected;
  EXPECT_EQ(fourBase().luma.samples, planes.luma);
  EXPECT_EQ(fourBase().chroma1.samples, planes.chroma1);
}

// Rectangles on every edge phase, at the image's far edges, and too small for the kernels,
// in every transform, format and layout.
TEST_F(FourBase, RectanglesInEveryTransformFormatAndLayout) {
  ASSERT_NE(image_.handle(), nullptr);
  const PCDrect rects[] = {{7, 5, 30, 41}, {0, 0, 1, 1},           {100, 100, 102, 102},
                           {3, 2, 5, 60},  {250, 1000, 253, 1001}, {1017, 1530, 1024, 1536}};
  const Layout layouts[] = {{1, 0, 0}, {1, 4, 3}, {0, 1, 0}};
  for (uint32_t t = 0; t <= 7; ++t) {
    for (size_t i = 0; i < std::size(rects); ++i) {
      if (!fitsTurned(image_.handle(), pcd4Base, t, rects[i])) continue;
      const uint32_t format = (t + i) % 3 == 0   ? pcdFormatLuma
                              : (t + i) % 3 == 1 ? pcdFormatBGR
                                                 : pcdFormatYCC;
      expectBlock(image_.handle(), fourBase(),
                  {t, format, rects[i], layouts[(t + i) % 3], (t + i) % 4 == 0});
    }
  }
  // A whole-width strip as the import driver asks for it, rotated, converted and sharpened.
  expectBlock(image_.handle(), fourBase(), {4, pcdFormatBGR, {700, 0, 731, 1024}, {}, true});
}

TEST_F(SixteenBase, WholeImageIsTheWrittenPicture) {
  ASSERT_NE(image_.handle(), nullptr);
  expectBlock(image_.handle(), sixteenBase(), {0, pcdFormatYCC, {}});
  const writer::DecodedPlanes &planes = sixteenBase().pac.levels.expected;
  EXPECT_EQ(sixteenBase().luma.samples, planes.luma);
  EXPECT_EQ(sixteenBase().chroma2.samples, planes.chroma2);
}

TEST_F(SixteenBase, RectanglesInEveryTransformFormatAndLayout) {
  ASSERT_NE(image_.handle(), nullptr);
  // Stored left columns of every residue modulo 8,
  // blocks at the right and bottom edges, and blocks smaller than the kernels need.
  const PCDrect rects[] = {{13, 11, 47, 52},         {0, 0, 3, 3},   {1001, 2001, 1005, 2010},
                           {2040, 3065, 2048, 3072}, {6, 1, 29, 18}, {17, 7, 40, 30},
                           {500, 2, 503, 40},        {1, 3, 9, 3067}};
  const Layout layouts[] = {{1, 0, 0}, {0, 1, 0}, {1, 4, 5}};
  for (uint32_t t = 0; t <= 7; ++t) {
    for (size_t i = 0; i < std::size(rects); ++i) {
      if (!fitsTurned(image_.handle(), pcd16Base, t, rects[i])) continue;
      const uint32_t format = (t + i) % 3 == 0   ? pcdFormatLuma
                              : (t + i) % 3 == 1 ? pcdFormatBGR
                                                 : pcdFormatYCC;
      expectBlock(image_.handle(), sixteenBase(),
                  {t, format, rects[i], layouts[(t + i) % 3], (t + i) % 5 == 0});
    }
  }
  expectBlock(image_.handle(), sixteenBase(), {7, pcdFormatBGR, {1500, 0, 1516, 2048}, {}, true});
}

// Blocks on whole chroma groups are built in place, band by band through the luma pass, and at
// 16Base converted and sharpened band by band: the whole picture, blocks whose rows run up or
// whose columns run backwards, at the bottom edge, interleaved pixels (all components
// interpolated at once), and planes apart, which are built whole, for comparison.
TEST_F(SixteenBase, BlocksBuiltInPlaceAreFinishedBandByBand) {
  ASSERT_NE(image_.handle(), nullptr);
  expectBlock(image_.handle(), sixteenBase(), {0, pcdFormatBGR, {}, {}, true});
  expectBlock(image_.handle(), sixteenBase(), {1, pcdFormatBGR, {8, 16, 72, 3072}});
  expectBlock(image_.handle(), sixteenBase(), {2, pcdFormatBGR, {40, 8, 96, 1000}, {}, true});
  expectBlock(image_.handle(), sixteenBase(), {0, pcdFormatYCC, {2032, 8, 2048, 1000}});
  expectBlock(image_.handle(), sixteenBase(), {0, pcdFormatBGR, {16, 24, 56, 64}, {0, 1, 0}});
  // Taller than a band of 224 rows: built band by band in place, the last band short, with
  // rows running up, columns running backwards, both, padded rows and sharpening.
  expectBlock(image_.handle(), sixteenBase(), {1, pcdFormatBGR, {8, 16, 300, 3072}, {}, true});
  expectBlock(image_.handle(), sixteenBase(), {2, pcdFormatYCC, {40, 8, 400, 1000}, {1, 0, 5}});
  expectBlock(image_.handle(), sixteenBase(), {3, pcdFormatBGR, {}, {}, true});
  expectBlock(image_.handle(), sixteenBase(), {0, pcdFormatYCC, {1824, 0, 2048, 3072}, {}, true});
  expectBlock(image_.handle(), sixteenBase(), {0, pcdFormatYCC, {1800, 0, 2048, 3072}, {}, true});
}

// Read through the sector buffer of a file image: the base reads and the residual passes of
// one request, and of requests one after another, share it.
TEST(HigherResolutionFiles, BlocksFromAFileMatchTheReference) {
  OpenImage four(fourBase().pac.bytes, true, "file4base.pcd");
  ASSERT_NE(four.handle(), nullptr);
  expectBlock(four.handle(), fourBase(), {0, pcdFormatBGR, {}});
  expectBlock(four.handle(), fourBase(), {2, pcdFormatYCC, {511, 3, 513, 5}});
  OpenImage sixteen(sixteenBase().pac.bytes, true, "file16base.pcd");
  ASSERT_NE(sixteen.handle(), nullptr);
  expectBlock(sixteen.handle(), sixteenBase(), {0, pcdFormatYCC, {1200, 1000, 1264, 1100}});
  expectBlock(sixteen.handle(), sixteenBase(), {6, pcdFormatBGR, {3000, 1, 3003, 2048}, {}, true});
  expectBlock(sixteen.handle(), sixteenBase(), {0, pcdFormatLuma, {0, 0, 2048, 3072}});
}

// An abort during a residual pass: the request ends with 3003, and the next request on the
// same file (whose sector buffer the pass left positioned in the residual section) is whole.
TEST(HigherResolutionFailures, AbortInAResidualPassLeavesTheImageUsable) {
  OpenImage image(fourBase().pac.bytes, true, "abort4base.pcd");
  PCDimageHandle h = image.handle();
  ASSERT_NE(h, nullptr);
  struct Callbacks {
    static int32_t progress(int32_t, int32_t, void *) {
      ir::pcd::toolkitState.pcdLastTime = 0;  // ask the abort callback every time
      return 0;
    }
    // Stops once the 4Base pass has loaded its line pointer table.
    static uint8_t abortInPass(void *data) {
      return (**static_cast<PCDimageHandle>(data)).base4LinePointers != nullptr ? 1 : 0;
    }
  };
  ASSERT_EQ(PCDsetResolution(h, pcd4Base), 0);
  ASSERT_EQ(PCDsetFormat(h, pcdFormatYCC), 0);
  ASSERT_EQ(PCDsetProgress(h, &Callbacks::progress, nullptr), 0);
  ASSERT_EQ(PCDsetAbort(h, &Callbacks::abortInPass, h), 0);
  const PCDrect rect{0, 0, 64, 64};
  std::vector<uint8_t> buffer(64 * 64 * 3);
  EXPECT_EQ(PCDgetBlock(h, &rect, buffer.data(), 64 * 3), pcdAborted);
  EXPECT_EQ((*h)->base4LinePointers, nullptr);
  EXPECT_EQ((*h)->progressAccumulator, 0);
  ASSERT_EQ(PCDsetAbort(h, nullptr, nullptr), 0);
  expectBlock(h, fourBase(), {0, pcdFormatYCC, rect});
}

// A file cut inside the 4Base rows: blocks above the cut are whole, a block below it fails
// with the pass's status, and a block built larger than asked copies nothing out and
// restores the layout.
TEST(HigherResolutionFailures, DamagedResidualSectionFailsOnlyBelowTheCut) {
  Bytes cut = fourBase().pac.bytes;
  cut.resize(cut.size() * 3 / 4);
  OpenImage image(cut, false);
  PCDimageHandle h = image.handle();
  ASSERT_NE(h, nullptr);
  expectBlock(h, fourBase(), {0, pcdFormatBGR, {0, 0, 40, 1536}});
  ASSERT_EQ(PCDsetPlaneColumn(h, 1, 4), 0);
  std::vector<uint8_t> buffer(4 * 2 * 2 + 64, kFiller);
  const PCDrect small{1020, 100, 1022, 102};
  EXPECT_EQ(PCDgetBlock(h, &small, buffer.data(), 8), pcdReadFailed);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kFiller; }));
  int64_t plane = 0;
  int16_t stride = 0;
  ASSERT_EQ(PCDgetPlaneColumn(h, &plane, &stride), 0);
  EXPECT_EQ(plane, 1);
  EXPECT_EQ(stride, 4);
}

// At 4Base built whole, at 16Base built in place band by band.
TEST(HigherResolutionProgress, RisesToOneHundredAndResets) {
  struct Recorder {
    std::vector<int32_t> percents;
    static int32_t progress(int32_t percent, int32_t total, void *data) {
      EXPECT_EQ(total, 100);
      static_cast<Recorder *>(data)->percents.push_back(percent);
      return 0;
    }
  };
  for (const bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen ? "16Base" : "4Base");
    const Fixture &f = sixteen ? sixteenBase() : fourBase();
    OpenImage image(f.pac.bytes, false);
    PCDimageHandle h = image.handle();
    ASSERT_NE(h, nullptr);
    Recorder recorder;
    ASSERT_EQ(PCDsetResolution(h, f.resolution), 0);
    ASSERT_EQ(PCDsetProgress(h, &Recorder::progress, &recorder), 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(f.columns() * f.rows() * 3));
    ASSERT_EQ(PCDgetBlock(h, nullptr, buffer.data(), f.columns() * 3), 0);
    ASSERT_GT(recorder.percents.size(), 100u);
    EXPECT_TRUE(std::is_sorted(recorder.percents.begin(), recorder.percents.end()));
    EXPECT_EQ(recorder.percents.front(), 0);
    EXPECT_EQ(recorder.percents.back(), 100);
    // The passes together cover most of the range before the final report.
    EXPECT_GE(recorder.percents[recorder.percents.size() - 2], 75);
    EXPECT_EQ((*h)->progressAccumulator, 0);
  }
}

}  // namespace
