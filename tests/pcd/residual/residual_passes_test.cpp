// The residual passes on an Image Pac whose residuals tell their row and column: each target
// pixel must receive the residual the grid rules name for it, or none.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "pcd/residual/huffman_decoder.h"
#include "pcd/residual/residual_fixture.h"
#include "pcd/residual/residual_passes.h"

namespace {

using namespace residual_test;

// Rounds up to a multiple of m, for x not negative and m positive, as picture positions are here:
// roundUp(13, 4) is 16 and roundUp(16, 4) stays 16.
int64_t roundUp(int64_t x, int64_t m) { return (x + m - 1) / m * m; }
int64_t roundDown(int64_t x, int64_t m) { return x / m * m; }

// Residual row (or column) index the grid rules give to target row (or column) y of the range
// [first, last], or -1 when the position is left for interpolation.
int64_t gridIndex(int64_t y, int64_t first, int64_t end, int64_t h, int64_t lastIndex) {
  // Grid positions are the multiples of h in picture coordinates, not counted from the start of
  // the range. For [13, 45) and h = 4 they run from 16 to 44, so 16 takes index 4, 17 to 19 take
  // -1 and 44 takes index 11.
  const int64_t firstGrid = roundUp(first, h), lastGrid = roundDown(end - 1, h);
  // Positions before the first grid line take the residual whose own position lies outside the
  // range: with first = 13 and h = 4, positions 13 to 15 take index 3, which belongs to 12.
  if (y < firstGrid) return first / h;
  if (y % h == 0) return y / h;
  // Positions after the last grid line take the next residual, even though its position is past
  // the range: in [8, 16) with h = 2, 15 takes index 8. At the picture's edge there is no next
  // one, so the minimum falls back to the last: 2047 with h = 2 gives min(1024, 1023).
  if (y > lastGrid) return std::min(lastGrid / h + 1, lastIndex);
  return -1;
}

// A target buffer that covers just rect, with the components of a pixel side by side and no
// padding between rows. The fill value is the base that the expectations add residuals to.
struct Plane {
  PCDrect rect;
  int64_t columnStride, rowStride, planeOffset;
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;

  Plane(PCDrect r, int components, uint8_t fill) : rect(r) {
    columnStride = components;
    planeOffset = 1;
    rowStride = (r.right - r.left) * columnStride;
    size = static_cast<size_t>(rowStride * (r.bottom - r.top));
    bytes = std::make_unique<uint8_t[]>(size);
    std::fill(bytes.get(), bytes.get() + size, fill);
  }
  // Takes picture coordinates and subtracts the rectangle's corner. For {5, 100, 13, 133} with 3
  // components a row is 99 bytes, so pixel (6, 101), component 1 is byte 99 + 3 + 1 = 103.
  // Positions outside rect are not checked.
  int at(int64_t y, int64_t x, int component) const {
    return bytes[static_cast<size_t>((y - rect.top) * rowStride + (x - rect.left) * columnStride +
                                     component)];
  }
};

using ValueAt = std::function<int(int64_t row, int64_t column)>;

// Checks one component of the whole plane against gridIndex for rows and columns separately. A
// pixel off the grid in either direction must still hold base, since these passes leave it for
// interpolation. The expected sum is not clamped, so base plus residual has to fit a byte.
void expectGrid(const Plane &p, int component, int base, int64_t h, int64_t lastRow,
                int64_t lastColumn, const ValueAt &value, const char *what) {
  const PCDrect &r = p.rect;
  int failures = 0;
  for (int64_t y = r.top; y < r.bottom; ++y) {
    const int64_t row = gridIndex(y, r.top, r.bottom, h, lastRow);
    for (int64_t x = r.left; x < r.right; ++x) {
      const int64_t column = gridIndex(x, r.left, r.right, h, lastColumn);
      const int want = row < 0 || column < 0 ? base : base + value(row, column);
      // The count rises only on a mismatch, and the first four are reported, so that a wholly
      // wrong plane does not flood the log.
      if (p.at(y, x, component) != want && ++failures < 5) {
        ADD_FAILURE() << what << ": pixel " << y << "," << x << " is " << p.at(y, x, component)
                      << ", expected " << want;
      }
    }
  }
}

class ResidualPasses : public ::testing::Test {
 protected:
  // Built once for the suite and shared by its tests, so a test that wants damaged data must work
  // on a copy or build its own Pac.
  static void SetUpTestSuite() { pac_ = new Pac(buildPac({})); }
  static void TearDownTestSuite() { delete pac_; }

  // Gives each case an image with a record of its own, so decoders and line pointers left by one
  // pass cannot help the next. Resolution and format are written straight into the record, without
  // the API's setters.
  std::unique_ptr<MemoryImage> image(uint32_t resolution, uint32_t format = pcdFormatBGR) const {
    auto im = std::make_unique<MemoryImage>(pac_->bytes, 5, pac_->start16);
    im->record().resolution = resolution;
    im->record().format = format;
    return im;
  }
  static Pac *pac_;
};
Pac *ResidualPasses::pac_ = nullptr;

// The first argument of residualAt picks the plane: 0 is the 4Base luma and 1 the 16Base luma.
// This differs from the plane numbers PacOptions::keepRow receives, where -1 is 4Base and 0 the
// 16Base luma.
const ValueAt k4BaseValue = [](int64_t r, int64_t c) { return residualAt(0, int(r), int(c)); };
const ValueAt kLumaValue = [](int64_t r, int64_t c) { return residualAt(1, int(r), int(c)); };

TEST_F(ResidualPasses, FourBaseLumaAtEveryTarget) {
  struct Case {
    uint32_t resolution;
    PCDrect rect;
  };
  // Rectangles are top, left, bottom, right. The set covers aligned and unaligned starts, and the
  // bottom right corner of the picture at each resolution, where the last residual has to be
  // reused.
  const Case cases[] = {
      {4, {5, 100, 13, 133}}, {4, {0, 0, 4, 1536}},          {4, {1020, 1500, 1024, 1536}},
      {5, {3, 5, 19, 37}},    {5, {2040, 3060, 2048, 3072}}, {5, {8, 8, 16, 16}},
      {6, {13, 22, 45, 70}},  {6, {4080, 6128, 4096, 6144}},
  };
  for (const Case &k : cases) {
    auto im = image(k.resolution);
    Plane p(k.rect, 3, 100);
    ASSERT_EQ(PCDapply4TV(im->handle(), &k.rect, p.bytes.get(), p.columnStride, p.rowStride), 0);
    // Distance between residuals on the target: resolution 4 gives 2 / 2 = 1, resolution 5 gives 4
    // / 2 = 2 and resolution 6 gives 8 / 2 = 4.
    const int64_t h = (int64_t{1} << (k.resolution - 3)) / 2;
    expectGrid(p, 0, 100, h, 1023, 1535, k4BaseValue, "4Base luma");
    // With a residual of 0, grid and off-grid pixels alike are expected to hold 100, so this
    // checks that the pass kept to component 0.
    expectGrid(
        p, 1, 100, h, 1023, 1535, [](int64_t, int64_t) { return 0; }, "chroma untouched");
    // The line pointer table lives only as long as the pass, while the decoder stays in the
    // record.
    EXPECT_EQ(im->record().base4LinePointers, nullptr);
    EXPECT_NE(im->record().base4Decoder, nullptr);
  }
}

TEST_F(ResidualPasses, SixteenBaseLuma) {
  struct Case {
    uint32_t resolution;
    PCDrect rect;
  };
  const Case cases[] = {
      {5, {7, 40, 15, 90}},     // marker search before rows read in part
      {5, {2, 3000, 9, 3072}},  // right > 3007: no marker search
      {5, {2040, 0, 2048, 3072}},
      {6, {11, 6000, 20, 6144}},    // odd first row, odd last row, the right edge
      {6, {4080, 100, 4096, 140}},  // the last odd row reuses the row before
      {6, {9, 1, 26, 33}},
  };
  for (const Case &k : cases) {
    auto im = image(k.resolution);
    Plane p(k.rect, 3, 100);
    ASSERT_EQ(PCDapply16TVy(im->handle(), &k.rect, p.bytes.get(), p.columnStride, p.rowStride), 0)
        << k.rect.top << "," << k.rect.left;
    // The 16Base luma has a residual for each pixel at resolution 5 and for every second one at
    // resolution 6, half the spacing of the 4Base luma.
    const int64_t h = k.resolution == 5 ? 1 : 2;
    expectGrid(p, 0, 100, h, 2047, 3071, kLumaValue, "16Base luma");
    EXPECT_EQ(im->record().base16LinePointers, nullptr);
  }
}

// What the hooks of the banded luma pass saw: each band, whether the pass had added to its luma
// before it was prepared, and whether it had added all of it (the whole pass's result is in
// `done`) when it was finished.
struct BandLog {
  // The plane the pass is writing to; the hooks read it in the middle of the pass, so it must
  // outlive the call.
  const Plane *plane = nullptr;
  const Plane *done = nullptr;
  std::vector<std::string> calls;
  int finishes = 0;
  int failOnFinish = 0;  // the finish of this number (from 1) answers pcdAborted

  // Compares the luma of rows from up to, but not including, to; both planes must cover the same
  // rectangle columns.
  bool rowsAs(const Plane &other, int64_t from, int64_t to) const {
    for (int64_t y = from; y < to; ++y) {
      for (int64_t x = plane->rect.left; x < plane->rect.right; ++x) {
        if (plane->at(y, x, 0) != other.at(y, x, 0)) return false;
      }
    }
    return true;
  }
  // Static, so that it fits a plain function pointer; the log travels in context. Untouched means
  // that the band's luma still holds 100, the fill value of the planes in this test, so the two
  // have to change together.
  static PCDstatus prepare(void *context, int64_t from, int64_t to) noexcept {
    auto &log = *static_cast<BandLog *>(context);
    bool untouched = true;
    for (int64_t y = from; y < to; ++y) {
      for (int64_t x = log.plane->rect.left; x < log.plane->rect.right; ++x) {
        untouched = untouched && log.plane->at(y, x, 0) == 100;
      }
    }
    log.calls.push_back("prepare " + std::to_string(from) + "-" + std::to_string(to) +
                        (untouched ? "" : " touched"));
    return pcdSuccess;
  }
  static PCDstatus finish(void *context, int64_t from, int64_t to) noexcept {
    auto &log = *static_cast<BandLog *>(context);
    log.calls.push_back("finish " + std::to_string(from) + "-" + std::to_string(to) +
                        (log.rowsAs(*log.done, from, to) ? "" : " unfinished"));
    // The count is raised before the comparison, so failOnFinish = 1 fails the first band, and 0
    // matches no call.
    return ++log.finishes == log.failOnFinish ? PCDstatus{pcdAborted} : PCDstatus{pcdSuccess};
  }
};

TEST_F(ResidualPasses, BandedLumaPassPreparesEachBandBeforeItAndFinishesItAfter) {
  struct Case {
    uint32_t resolution;
    PCDrect rect;
    int64_t rows;
    int failOnFinish;
    std::vector<std::string> calls;
  };
  // Bands end at multiples of the band height in picture coordinates, so the first and last may be
  // shorter: rows 7 to 45 in bands of 16 split at 16 and 32.
  const Case cases[] = {
      {5,
       {7, 40, 45, 90},
       16,
       0,
       {"prepare 7-16", "finish 7-16", "prepare 16-32", "finish 16-32", "prepare 32-45",
        "finish 32-45"}},
      {6,
       {9, 1, 26, 33},
       8,
       0,
       {"prepare 9-16", "finish 9-16", "prepare 16-24", "finish 16-24", "prepare 24-26",
        "finish 24-26"}},
      // A failed finish ends the pass; the bands below are still prepared.
      {5, {0, 0, 40, 40}, 16, 1, {"prepare 0-16", "finish 0-16", "prepare 16-32", "prepare 32-40"}},
  };
  for (const Case &k : cases) {
    auto whole = image(k.resolution);
    Plane done(k.rect, 3, 100);
    // The reference comes from the unbanded pass on an image of its own. It shows that band edges
    // do not act as rectangle edges: in {9, 1, 26, 33} row 15 ends a band but stays off the grid,
    // whereas a rectangle ending at 16 would give it residual row 8.
    ASSERT_EQ(PCDapply16TVy(whole->handle(), &k.rect, done.bytes.get(), 3, done.rowStride), 0);
    auto im = image(k.resolution);
    Plane p(k.rect, 3, 100);
    BandLog log{&p, &done, {}, 0, k.failOnFinish};
    const ir::pcd::LumaPassBands bands{k.rows, &BandLog::prepare, &BandLog::finish, &log};
    EXPECT_EQ(
        ir::pcd::apply16BaseLumaInBands(im->handle(), k.rect, p.bytes.get(), 3, p.rowStride, bands),
        k.failOnFinish != 0 ? pcdAborted : pcdSuccess);
    EXPECT_EQ(log.calls, k.calls) << k.rect.top;
    if (k.failOnFinish == 0) {
      EXPECT_TRUE(log.rowsAs(done, k.rect.top, k.rect.bottom));
    }
    EXPECT_EQ(im->record().base16LinePointers, nullptr);
  }
  // A missing row: the band it lies in and those below are prepared, but not finished.
  PacOptions o;
  // Plane 0 here is the 16Base luma. At resolution 5 its row 20 is target row 20, which falls in
  // the band 16-32.
  o.keepRow = [](int plane, int row) { return !(plane == 0 && row == 20); };
  const Pac damaged = buildPac(o);
  MemoryImage im(damaged.bytes, 5, damaged.start16);
  im.record().resolution = 5;
  const PCDrect rect{0, 0, 40, 40};
  Plane p(rect, 3, 100);
  // The plane serves as its own reference, so finish cannot report a band as unfinished; this part
  // checks only the order of the calls and the status.
  BandLog log{&p, &p, {}, 0, 0};
  const ir::pcd::LumaPassBands bands{16, &BandLog::prepare, &BandLog::finish, &log};
  EXPECT_EQ(
      ir::pcd::apply16BaseLumaInBands(im.handle(), rect, p.bytes.get(), 3, p.rowStride, bands),
      ir::pcd::kRowNotFoundStatus);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"prepare 0-16", "finish 0-16", "prepare 16-32",
                                                 "prepare 32-40"}));
  const ir::pcd::LumaPassBands odd{3, &BandLog::prepare, &BandLog::finish, &log};
  EXPECT_EQ(ir::pcd::apply16BaseLumaInBands(im.handle(), rect, p.bytes.get(), 3, p.rowStride, odd),
            pcdBadParameter);
}

TEST_F(ResidualPasses, SixteenBaseChromaOnBothPlanes) {
  struct Case {
    uint32_t resolution;
    PCDrect rect;
  };
  const Case cases[] = {{5, {3, 5, 19, 37}},
                        {5, {2040, 3060, 2048, 3072}},
                        {6, {13, 22, 45, 70}},
                        {6, {4088, 6100, 4096, 6144}}};
  // One call corrects both chroma components. Their planes have 1024 rows of 1536 residuals, so
  // the spacing is 2 at resolution 5 and 4 at resolution 6, as for the 4Base luma.
  for (const Case &k : cases) {
    auto im = image(k.resolution);
    Plane p(k.rect, 3, 100);
    ASSERT_EQ(PCDapply16TVc(im->handle(), &k.rect, p.bytes.get(), p.columnStride, p.rowStride), 0);
    const int64_t h = (int64_t{1} << (k.resolution - 3)) / 2;
    expectGrid(
        p, 1, 100, h, 1023, 1535,
        [](int64_t r, int64_t c) { return chromaValueAt(2, int(r), int(c)); }, "chroma 1");
    expectGrid(
        p, 2, 100, h, 1023, 1535,
        [](int64_t r, int64_t c) { return chromaValueAt(3, int(r), int(c)); }, "chroma 2");
    expectGrid(
        p, 0, 100, h, 1023, 1535, [](int64_t, int64_t) { return 0; }, "luma untouched");
  }
}

// The 16Base passes reach later rows of their plane through the line pointers; a pointer past
// the row's header (a damaged table) must not lose the row: the stream scans on from where it
// stood instead.
TEST_F(ResidualPasses, LinePointersPastTheirRowsHeaderStillFindTheRow) {
  // A copy, because the tests share pac_.
  std::vector<uint8_t> bytes = pac_->bytes;
  const size_t table = static_cast<size_t>((pac_->start16 + 10) * kSector);
  for (const size_t entry : {size_t{4}, size_t{5}, size_t{9}}) {  // luma 4, pair 4, pair 8
    const auto stored =
        static_cast<uint16_t>(bytes[table + 2 * entry] | (bytes[table + 2 * entry + 1] << 8));
    // Entries are two bytes, low byte first. The old value is read in full before either byte is
    // replaced, so a carry reaches the high byte: 0x00FF becomes 0x0101, stored as 01 01.
    bytes[table + 2 * entry] = static_cast<uint8_t>(stored + 2);
    bytes[table + 2 * entry + 1] = static_cast<uint8_t>((stored + 2) >> 8);
  }
  const PCDrect rect{0, 0, 12, 3072};
  MemoryImage im(bytes, 5, pac_->start16);
  im.record().resolution = 5;
  Plane p(rect, 3, 100);
  // Both passes write to the same plane; luma touches component 0 and chroma 1 and 2, so the
  // results can be checked together afterwards.
  ASSERT_EQ(PCDapply16TVy(im.handle(), &rect, p.bytes.get(), p.columnStride, p.rowStride), 0);
  ASSERT_EQ(PCDapply16TVc(im.handle(), &rect, p.bytes.get(), p.columnStride, p.rowStride), 0);
  expectGrid(p, 0, 100, 1, 2047, 3071, kLumaValue, "16Base luma");
  expectGrid(
      p, 1, 100, 2, 1023, 1535,
      [](int64_t r, int64_t c) { return chromaValueAt(2, int(r), int(c)); }, "chroma 1");
  expectGrid(
      p, 2, 100, 2, 1023, 1535,
      [](int64_t r, int64_t c) { return chromaValueAt(3, int(r), int(c)); }, "chroma 2");
}

TEST_F(ResidualPasses, LumaFormatSkipsChromaAndOtherResolutionsDoNothing) {
  const PCDrect rect{0, 0, 8, 8};
  auto im = image(5, pcdFormatLuma);
  Plane p(rect, 1, 100);
  EXPECT_EQ(PCDapply16TVc(im->handle(), &rect, p.bytes.get(), 1, 8), 0);
  // No decoder was set up, so the chroma pass stopped before it touched the residual section.
  EXPECT_EQ(im->record().base16Chroma1Decoder, nullptr);
  auto base = image(3);
  EXPECT_EQ(PCDapply4TV(base->handle(), &rect, p.bytes.get(), 1, 8), 0);
  EXPECT_EQ(PCDapply16TVy(base->handle(), &rect, p.bytes.get(), 1, 8), 0);
  EXPECT_EQ(std::count(p.bytes.get(), p.bytes.get() + p.size, 100), 64);
  // One column past the 1536 of resolution 4. The buffer holds only 8 by 8 pixels, so the refusal
  // has to come before any pixel is written.
  const PCDrect outside{0, 0, 8, 1537};
  auto four = image(4);
  EXPECT_EQ(PCDapply4TV(four->handle(), &outside, p.bytes.get(), 1, 8), pcdBadParameter);
}

// A nonzero answer asks the running pass to stop.
uint8_t alwaysAbort(void *) { return 1; }

TEST_F(ResidualPasses, AbortAndMissingRowsEndThePassAndFreeTheTable) {
  const PCDrect rect{0, 0, 40, 40};
  {
    auto im = image(4);
    PCDsetAbort(im->handle(), alwaysAbort, nullptr);
    Plane p(rect, 1, 100);
    EXPECT_EQ(PCDapply4TV(im->handle(), &rect, p.bytes.get(), 1, 40), pcdAborted);
    EXPECT_EQ(im->record().base4LinePointers, nullptr);
  }
  PacOptions o;
  // Leaves out row 10 of a chroma plane and row 3 of the 4Base luma. With a spacing of 2 these are
  // target rows 20 and 6, both inside the 40 rows asked for.
  o.keepRow = [](int plane, int row) {
    return !(plane == 2 && row == 10) && !(plane == -1 && row == 3);
  };
  const Pac damaged = buildPac(o);
  MemoryImage im(damaged.bytes, 5, damaged.start16);
  im.record().resolution = 5;
  Plane p(rect, 3, 100);
  EXPECT_EQ(PCDapply4TV(im.handle(), &rect, p.bytes.get(), 3, 120), ir::pcd::kRowNotFoundStatus);
  EXPECT_EQ(PCDapply16TVc(im.handle(), &rect, p.bytes.get(), 3, 120), ir::pcd::kRowNotFoundStatus);
  EXPECT_EQ(im.record().base16LinePointers, nullptr);
  // Rows before the damage were corrected: 4Base row 2 (of the pair with missing row 3) too.
  EXPECT_EQ(p.at(0, 0, 1), 100 + chromaValueAt(2, 0, 0));
  EXPECT_EQ(p.at(4, 0, 0), 100 + residualAt(0, 2, 0));
  // Target row 6 is where the missing 4Base row 3 would go, so it keeps the fill value.
  EXPECT_EQ(p.at(6, 0, 0), 100);
}

TEST(GridApply, WorkedCasesAndClamping) {
  std::vector<uint8_t> residuals(1536, 128);
  // Residual bytes are offset by 128, so these five stand for +1 to +5 and the rest for 0.
  for (int j = 0; j < 5; ++j) residuals[static_cast<size_t>(j)] = static_cast<uint8_t>(129 + j);
  uint8_t px[8] = {};
  // Pixels 1 to 7 with residuals at even positions: 1 takes index 0, 2, 4 and 6 take 1, 2 and 3, 7
  // takes index 4, and 3 and 5 are left at 0.
  PCDHapplyC(residuals.data(), px + 1, 1, 8, 1, 4);  // h = 2
  EXPECT_EQ(std::vector<int>(px + 1, px + 8), (std::vector<int>{1, 2, 0, 3, 0, 4, 5}));
  // The right edge of a chroma row: trailing pixels reuse the last residual.
  residuals[1535] = 140;
  residuals[1534] = 128;
  uint8_t edge[3] = {100, 100, 100};
  // Pixel 3069 takes index 1534, which adds 0; 3070 takes 1535, which adds 12; 3071 would need
  // index 1536 and reuses 1535.
  PCDHapplyC(residuals.data(), edge, 3069, 3072, 1, 4);
  EXPECT_EQ(std::vector<int>(edge, edge + 3), (std::vector<int>{100, 112, 112}));
  // Clamping at both ends.
  residuals[0] = 128 - 10;
  residuals[1] = 128 + 20;
  uint8_t clamp[2] = {4, 250};
  // A last argument of 2 means a spacing of 1. The sums 4 - 10 = -6 and 250 + 20 = 270 must stop
  // at 0 and 255 instead of wrapping.
  PCDHapplyC(residuals.data(), clamp, 0, 2, 1, 2);
  EXPECT_EQ(clamp[0], 0);
  EXPECT_EQ(clamp[1], 255);
  // A range that names residuals the row does not hold is refused.
  uint8_t untouched[4] = {7, 7, 7, 7};
  // The range needs indices 1535 to 1538 of a row that ends at 1535. The first pixel has a
  // residual, yet it stays 7 too: the call is refused as a whole.
  PCDHapplyC(residuals.data(), untouched, 1535, 1539, 1, 2);
  EXPECT_EQ(untouched[0], 7);
}

}  // namespace
