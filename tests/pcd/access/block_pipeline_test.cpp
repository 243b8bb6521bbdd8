#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "pcd/core/image_record.h"
#include "tests/pcd/access/assembly_reference.h"
#include "tests/pcd/access/pipeline_fixture.h"

namespace {

using namespace ir::pcd::test;
namespace writer = ir::writer;

// Components of one output pixel. Formats 10 and 12 are the delivered YCC itself; format 11
// is each delivered pixel put through PCDiYCCtoRGB on its own, with the image's colour record,
// so the comparison checks the pipeline's rows and placement rather than the colour maths.
std::array<uint8_t, 3> expectedPixel(uint32_t format, DataHandle colours, const Ycc &p) {
  if (format == pcdFormatLuma) return {p.y, 0, 0};
  if (format == pcdFormatYCC) return {p.y, p.c1, p.c2};
  std::array<uint8_t, 3> bgr{};
  EXPECT_EQ(PCDiYCCtoRGB(colours, &p.y, &p.c1, &p.c2, 0, bgr.data(), 1, 3, 1), 0);
  return bgr;
}

struct Layout {
  int64_t planeOffset = 1;      // 0: separate planes, one block apart
  int16_t columnStride = 0;     // 0: what the format leaves
  int64_t rowPadding = 0;       // bytes after each row's pixels
  int64_t minimumRowBytes = 0;  // rows at least this long
};

struct Request {
  uint32_t resolution;
  uint32_t transform;
  uint32_t format;
  PCDrect rect;  // all zero: the whole image (null rectangle)
  Layout layout;
};

bool wholeImage(const PCDrect &r) {
  return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0;
}

// Fetches the block and checks every byte of the buffer: pixels against the reference, and
// every byte that belongs to no pixel still holding the filler.
void expectBlock(PCDimageHandle image, const Request &q) {
  SCOPED_TRACE(testing::Message() << "resolution " << q.resolution << " transform " << q.transform
                                  << " format " << q.format << " rect " << q.rect.top << ","
                                  << q.rect.left << "," << q.rect.bottom << "," << q.rect.right
                                  << " plane " << q.layout.planeOffset << " stride "
                                  << q.layout.columnStride);
  ASSERT_EQ(PCDsetResolution(image, q.resolution), 0);
  ASSERT_EQ(PCDsetTransform(image, q.transform), 0);
  ASSERT_EQ(PCDsetFormat(image, q.format), 0);
  PCDrect whole{};
  ASSERT_EQ(PCDgetSize(image, &whole), 0);
  const PCDrect rect = wholeImage(q.rect) ? whole : q.rect;
  const int rows = rect.bottom - rect.top, columns = rect.right - rect.left;
  const int components = q.format == pcdFormatLuma ? 1 : 3;
  const int16_t stride =
      q.layout.columnStride != 0 ? q.layout.columnStride : static_cast<int16_t>(components);
  const int64_t rowBytes =
      std::max<int64_t>(int64_t{columns} * stride + q.layout.rowPadding, q.layout.minimumRowBytes);
  const int64_t plane = q.layout.planeOffset != 0 ? q.layout.planeOffset : rowBytes * rows;
  ASSERT_EQ(PCDsetPlaneColumn(image, plane, stride), 0);
  const size_t size = static_cast<size_t>(rowBytes * rows + 2 * plane + 4);
  std::vector<uint8_t> buffer(size, 0xA5);

  const PCDrect before = rect;
  ASSERT_EQ(PCDgetBlock(image, wholeImage(q.rect) ? nullptr : &rect, buffer.data(), rowBytes), 0);
  EXPECT_EQ(std::memcmp(&before, &rect, sizeof rect), 0);

  const DeliveredImage &stored = delivered(q.resolution);
  const DataHandle colours = (*image)->colours;
  std::vector<bool> owned(size, false);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const auto [r, c] =
          storedPosition(q.transform, stored.rows(), stored.columns(), rect.top + y, rect.left + x);
      const std::array<uint8_t, 3> want = expectedPixel(q.format, colours, stored.at(r, c));
      for (int k = 0; k < components; ++k) {
        const size_t at = static_cast<size_t>(y * rowBytes + x * stride + k * plane);
        owned[at] = true;
        ASSERT_EQ(buffer[at], want[size_t(k)])
            << "output row " << y << " column " << x << " component " << k;
      }
    }
  }
  for (size_t i = 0; i < size; ++i) {
    if (!owned[i]) {
      ASSERT_EQ(buffer[i], 0xA5) << "stray write at " << i;
    }
  }
}

class BlockPipeline : public testing::Test {
 protected:
  OpenImage image_{patternImagePac(), false};
};

TEST_F(BlockPipeline, WholeImageInEveryResolutionTransformAndFormat) {
  ASSERT_NE(image_.handle(), nullptr);
  for (uint32_t resolution = 0; resolution <= 3; ++resolution)
    for (uint32_t transform = 0; transform <= 7; ++transform)
      for (const uint32_t format : {pcdFormatLuma, pcdFormatBGR, pcdFormatYCC})
        expectBlock(image_.handle(), {resolution, transform, format, {}, {}});
}

// Rectangles that start on odd and even rows and columns, in the layouts a caller can choose:
// a spare byte per pixel, separate planes, padded rows.
TEST_F(BlockPipeline, SubRectanglesInEveryLayout) {
  ASSERT_NE(image_.handle(), nullptr);
  const PCDrect rects[] = {{7, 5, 30, 41}, {0, 0, 1, 1}, {62, 20, 64, 63}, {10, 3, 11, 60}};
  const Layout layouts[] = {{1, 4, 0, 0}, {0, 1, 0, 0}, {1, 3, 5, 0}, {2, 6, 0, 0}};
  for (uint32_t resolution = 0; resolution <= 3; ++resolution)
    for (uint32_t transform = 0; transform <= 7; ++transform)
      for (const PCDrect &rect : rects)
        for (const Layout &layout : layouts)
          for (const uint32_t format : {pcdFormatBGR, pcdFormatYCC})
            expectBlock(image_.handle(), {resolution, transform, format, rect, layout});
  expectBlock(image_.handle(), {3, 4, pcdFormatLuma, {500, 100, 768, 512}, {1, 2, 0, 0}});
}

// With the axes swapped, neighbouring stored pixels lie a whole output row apart, so rows of
// 32768 bytes or more need steps beyond 16 bits.
TEST_F(BlockPipeline, RowsOfMoreThan32767BytesWithSwappedAxes) {
  ASSERT_NE(image_.handle(), nullptr);
  for (const uint32_t transform : {4u, 5u, 6u, 7u, 0u})
    for (const uint32_t format : {pcdFormatLuma, pcdFormatBGR, pcdFormatYCC}) {
      expectBlock(image_.handle(), {0, transform, format, {}, {1, 0, 0, 40000}});
      expectBlock(image_.handle(), {1, transform, format, {3, 9, 40, 17}, {1, 4, 0, 32768}});
    }
}

struct Recorder {
  std::vector<int32_t> percents;
  int aborts = 0;
  uint8_t answer = 0;
  static int32_t progress(int32_t percent, int32_t total, void *data) {
    EXPECT_EQ(total, 100);
    static_cast<Recorder *>(data)->percents.push_back(percent);
    return 0;
  }
  static uint8_t abort(void *data) {
    auto *self = static_cast<Recorder *>(data);
    ++self->aborts;
    return self->answer;
  }
};

TEST_F(BlockPipeline, ReportsProgressEveryFourRowsAndFinishesAtHundred) {
  PCDimageHandle h = image_.handle();
  ASSERT_NE(h, nullptr);
  Recorder recorder;
  ASSERT_EQ(PCDsetProgress(h, &Recorder::progress, &recorder), 0);
  ASSERT_EQ(PCDsetAbort(h, &Recorder::abort, &recorder), 0);
  ASSERT_EQ(PCDsetTransform(h, 0), 0);
  std::vector<uint8_t> buffer(768 * 3 * 512);
  for (int request = 0; request < 2; ++request) {  // the second starts from a reset accumulator
    recorder.percents.clear();
    recorder.aborts = 0;
    ASSERT_EQ(PCDgetBlock(h, nullptr, buffer.data(), 768 * 3), 0);
    // Twice at the start, before rows 0, 4, ..., 508, and once at the end.
    ASSERT_EQ(recorder.percents.size(), 2u + 128u + 1u);
    EXPECT_EQ(recorder.percents.front(), 0);
    EXPECT_EQ(recorder.percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(recorder.percents.begin(), recorder.percents.end()));
    EXPECT_EQ(recorder.percents[recorder.percents.size() - 2], 93);
    EXPECT_GE(recorder.aborts, 1);  // asked at once, then at most once a second
    EXPECT_EQ((*h)->progressAccumulator, 0);
  }

  // A caller that runs the callbacks itself in between keeps the progress: the request neither
  // resets nor finishes it.
  ASSERT_EQ(PCDsetAbort(h, nullptr, nullptr), 0);
  (*h)->progressStep = 4096;
  ASSERT_EQ(PCDdoCallbacks(h), 0);
  recorder.percents.clear();
  const PCDrect strip{0, 0, 8, 768};
  ASSERT_EQ(PCDgetBlock(h, &strip, buffer.data(), 768 * 3), 0);
  EXPECT_NE((*h)->progressAccumulator, 0);
  ASSERT_EQ(recorder.percents.size(), 1u + 2u);  // once at the start, before rows 0 and 4
  EXPECT_NE(recorder.percents.back(), 100);
  (*h)->progressAccumulator = 0;
}

TEST_F(BlockPipeline, AbortEndsTheRequestBeforeAnyRow) {
  PCDimageHandle h = image_.handle();
  ASSERT_NE(h, nullptr);
  Recorder recorder;
  recorder.answer = 1;
  ASSERT_EQ(PCDsetProgress(h, &Recorder::progress, &recorder), 0);
  ASSERT_EQ(PCDsetAbort(h, &Recorder::abort, &recorder), 0);
  std::vector<uint8_t> buffer(768 * 3 * 512, 0xA5);
  for (int request = 0; request < 3; ++request) {
    EXPECT_EQ(PCDgetBlock(h, nullptr, buffer.data(), 768 * 3), pcdAborted);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; }));
    EXPECT_EQ((*h)->progressAccumulator, 0);
  }
}

TEST(BlockPipelineFailures, ReadFailureMidBlockKeepsItsStatus) {
  const Bytes &whole = patternImagePac();
  const Bytes truncated(whole.begin(), whole.begin() + 196608 + 100 * 2304);
  OpenImage image(truncated, false);
  ASSERT_NE(image.handle(), nullptr);
  Recorder recorder;
  ASSERT_EQ(PCDsetProgress(image.handle(), &Recorder::progress, &recorder), 0);
  std::vector<uint8_t> buffer(768 * 3 * 512, 0xA5);
  EXPECT_EQ(PCDgetBlock(image.handle(), nullptr, buffer.data(), 768 * 3), pcdReadFailed);
  ASSERT_FALSE(recorder.percents.empty());
  EXPECT_EQ(recorder.percents.back(), 100);  // the final report ran and succeeded
  // Rows before pair 100 were delivered.
  EXPECT_NE(buffer[size_t(198) * 768 * 3], 0xA5);
  EXPECT_EQ(buffer[size_t(200) * 768 * 3], 0xA5);
}

// A file cut short anywhere inside the stored pictures: a resolution whose rows are cut gives a
// read or positioning status, one whose rows all lie before the cut decodes; from memory and
// from a file, in each format.
TEST(BlockPipelineFailures, CutShortFilesFailOnlyWhereTheirRowsAreMissing) {
  const Bytes &whole = patternImagePac();
  // Where each stored resolution's rows end: Base/16 (also Base/64), Base/4, Base.
  const size_t ends[] = {8192 + 576 * 64, 8192 + 576 * 64, 47104 + 1152 * 128, 196608 + 2304 * 256};
  const size_t cuts[] = {4096,
                         8192 + 1,
                         8192 + 576 * 30 + 7,
                         47104 + 1152 * 77,
                         196608 + 5,
                         196608 + 2304 * 255 + 2303};
  for (const size_t cut : cuts) {
    const Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    for (const bool fromFile : {false, true}) {
      OpenImage image(truncated, fromFile, "cut.pcd");
      ASSERT_NE(image.handle(), nullptr) << cut;
      for (uint32_t resolution = 0; resolution <= 3; ++resolution)
        for (const uint32_t format : {pcdFormatLuma, pcdFormatBGR, pcdFormatYCC}) {
          ASSERT_EQ(PCDsetResolution(image.handle(), resolution), 0);
          ASSERT_EQ(PCDsetFormat(image.handle(), format), 0);
          const int16_t components = format == pcdFormatLuma ? 1 : 3;
          ASSERT_EQ(PCDsetPlaneColumn(image.handle(), 1, components), 0);
          const int64_t rowBytes = int64_t(3 << (resolution + 5)) * components;
          std::vector<uint8_t> buffer(size_t(rowBytes) << (resolution + 6));
          const PCDstatus status = PCDgetBlock(image.handle(), nullptr, buffer.data(), rowBytes);
          const char *where = fromFile ? "file" : "memory";
          // Luma alone does not need the chroma at the end of the last row pair.
          const size_t lastPair = resolution <= 1 ? 576 : resolution == 2 ? 1152 : 2304;
          if (cut >= ends[resolution]) {
            EXPECT_EQ(status, 0) << where << " cut " << cut << " resolution " << resolution;
          } else if (format != pcdFormatLuma || cut < ends[resolution] - lastPair) {
            EXPECT_TRUE(status == pcdReadFailed || status == pcdSeekFailed)
                << where << " cut " << cut << " resolution " << resolution << " status " << status;
          }
        }
    }
  }
}

TEST(BlockPipelineFailures, RefusesWhatItCannotDeliver) {
  OpenImage image(patternImagePac(), false);
  PCDimageHandle h = image.handle();
  ASSERT_NE(h, nullptr);
  Recorder recorder;
  ASSERT_EQ(PCDsetProgress(h, &Recorder::progress, &recorder), 0);
  std::vector<uint8_t> buffer(16, 0xA5);
  const PCDrect outside[] = {{0, 700, 10, 769}, {-1, 0, 2, 2}, {5, 5, 4, 6}, {510, 0, 513, 1}};
  for (const PCDrect &rect : outside)
    EXPECT_EQ(PCDgetBlock(h, &rect, buffer.data(), 3), pcdBadParameter);
  EXPECT_EQ(PCDgetBlock(nullptr, nullptr, buffer.data(), 3), pcdBadParameter);
  EXPECT_EQ(PCDgetBlock(h, nullptr, nullptr, 3), pcdBadParameter);

  // An empty rectangle delivers nothing, and calls nothing.
  const PCDrect empty[] = {{5, 5, 5, 9}, {5, 5, 9, 5}, {512, 768, 512, 768}};
  for (const PCDrect &rect : empty) EXPECT_EQ(PCDgetBlock(h, &rect, buffer.data(), 3), 0);

  // Offsets that do not fit in 64 bits.
  const PCDrect two{0, 0, 2, 2};
  EXPECT_EQ(PCDgetBlock(h, &two, buffer.data(), INT64_MAX), pcdBadParameter);
  ASSERT_EQ(PCDsetPlaneColumn(h, INT64_MAX / 2 + 1, 3), 0);
  EXPECT_EQ(PCDgetBlock(h, &two, buffer.data(), 6), pcdBadParameter);
  EXPECT_TRUE(recorder.percents.empty());
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; }));

  // 4Base and above: not held by a Base-only Image Pac, and not assembled for one that holds
  // them.
  ASSERT_EQ(PCDsetResolution(h, 4), 0);
  EXPECT_EQ(auditStepRequest(h), pcdBadParameter);
  EXPECT_EQ(PCDgetBlock(h, &two, buffer.data(), 6), pcdBadParameter);
  (*h)->highestResolution = 4;
  EXPECT_EQ(auditStepRequest(h), 0);
  EXPECT_EQ(PCDgetBlock(h, &two, buffer.data(), 6), pcdBadParameter);
  EXPECT_EQ(auditStepRequest(nullptr), pcdBadParameter);
}

TEST(BlockPipelineFailures, ExtensionFlagsDecideHigherResolutions) {
  OpenImage image(patternImagePac(), false);
  PCDimageHandle h = image.handle();
  ASSERT_NE(h, nullptr);
  ir::pcd::ExtensionRecordHead head{};
  void *headPointer = &head;
  (*h)->extension = &headPointer;
  struct Case {
    uint16_t flags;
    uint32_t resolution;
    PCDstatus status;
  };
  const Case cases[] = {{0x08, 4, 0}, {0x08, 5, pcdBadParameter}, {0x18, 5, 0},
                        {0x38, 6, 0}, {0x30, 6, pcdBadParameter}, {0x00, 3, 0}};
  for (const Case &c : cases) {
    head.resolutionFlags = c.flags;
    ASSERT_EQ(PCDsetResolution(h, c.resolution), 0);
    EXPECT_EQ(auditStepRequest(h), c.status) << c.flags << " " << c.resolution;
  }
  (*h)->extension = nullptr;
}

TEST(BlockTransform, PlacesStoredPixelsForEveryTransform) {
  // R = 5 output rows, C = 7 output columns, row bytes 100, column bytes 3.
  struct Case {
    uint32_t t;
    int64_t start, column, row;
  };
  const Case cases[] = {{0, 0, 3, 100},     {1, 400, 3, -100}, {2, 18, -3, 100},
                        {3, 418, -3, -100}, {4, 400, -100, 3}, {5, 0, 100, 3},
                        {6, 418, -100, -3}, {7, 18, 100, -3},  {8, 0, 3, 100}};
  for (const Case &c : cases) {
    int64_t start = -1, column = -1, row = -1;
    PCDcalcXform(c.t, 5, 7, 100, 3, &start, &column, &row);
    EXPECT_EQ(start, c.start) << c.t;
    EXPECT_EQ(column, c.column) << c.t;
    EXPECT_EQ(row, c.row) << c.t;
  }

  // Transform 4 at Base: the output is 768 rows of 512 columns.
  PCDrect rect{0, 0, 768, 512};
  int64_t start = 0, column = 0, row = 0;
  PCDcalcInputXform(4, 3, 3, &rect, 1536, &start, &column, &row);
  EXPECT_EQ(start, 767 * 1536);
  EXPECT_EQ(column, -1536);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.bottom, 512);
  EXPECT_EQ(rect.right, 768);

  // A strip of a mirrored and turned picture maps to the stored columns it shows.
  PCDrect strip{10, 0, 20, 64};  // transform 6 at Base/64: 96 output rows of 64 columns
  PCDcalcInputXform(6, 0, 3, &strip, 192, &start, &column, &row);
  EXPECT_EQ(strip.top, 0);
  EXPECT_EQ(strip.bottom, 64);
  EXPECT_EQ(strip.left, 76);
  EXPECT_EQ(strip.right, 86);
}

}  // namespace
