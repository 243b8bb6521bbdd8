// The residual sections the writer makes, read back by the toolkit's own residual passes: on a
// plane of 128s every pass leaves 128 plus the residual it decoded at each grid position.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_residual.h"
#include "writer/residual_writer.h"

namespace ir::writer {
namespace {

class OpenedImage {
 public:
  explicit OpenedImage(const std::vector<uint8_t> &file) {
    descriptor_.data = file.data();
    descriptor_.length = static_cast<int32_t>(file.size());
    status_ = PCDmemOpen(&descriptor_, &image_);
  }
  ~OpenedImage() {
    if (image_ != nullptr) PCDrefClose(image_);
  }
  OpenedImage(const OpenedImage &) = delete;
  OpenedImage &operator=(const OpenedImage &) = delete;
  PCDstatus status() const { return status_; }
  PCDimageHandle get() const { return image_; }

 private:
  PCDmemDescriptor descriptor_{};
  PCDimageHandle image_ = nullptr;
  PCDstatus status_ = 0;
};

std::size_t at(int v) { return static_cast<std::size_t>(v); }

TEST(ResidualRoundTrip, FourBaseRowsDecodeFromTheirLinePointers) {
  const HigherResolutionImagePac pac = writeHigherResolutionImagePac(syntheticScene4Base());
  const std::vector<int8_t> &residuals = pac.levels.fourBaseLuma;
  OpenedImage image(pac.bytes);
  ASSERT_EQ(image.status(), 0);
  ASSERT_EQ(PCDsetResolution(image.get(), pcd4Base), 0);
  // The whole image; a rectangle starting inside a line pointer group and inside rows; the
  // last rows, reached through the last entry.
  const PCDrect rects[] = {{0, 0, 1024, 1536}, {6, 100, 70, 700}, {1017, 1200, 1024, 1536}};
  for (const PCDrect &r : rects) {
    SCOPED_TRACE(::testing::Message() << "rows " << r.top << "-" << r.bottom << ", columns "
                                      << r.left << "-" << r.right);
    const int width = r.right - r.left;
    std::vector<uint8_t> luma(at(width) * at(r.bottom - r.top), 128);
    ASSERT_EQ(PCDapply4TV(image.get(), &r, luma.data(), 1, width), 0);
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        const int got = luma[at(y - r.top) * at(width) + at(x - r.left)];
        ASSERT_EQ(got, 128 + residuals[at(y) * kFourBaseWidth + at(x)]) << x << "," << y;
      }
    }
  }
}

// One 16Base file for both passes; each pass positions the stream itself.
struct SixteenBaseFile {
  HigherResolutionImagePac pac = writeHigherResolutionImagePac(syntheticScene16Base());
  std::size_t planeSize = at(kSixteenBaseWidth) * kSixteenBaseHeight;
};
const SixteenBaseFile &sixteenBaseFile() {
  static const SixteenBaseFile file;
  return file;
}

TEST(ResidualRoundTrip, SixteenBaseChromaDecodes) {
  const SixteenBaseFile &f = sixteenBaseFile();
  const SixteenBaseResiduals &residuals = *f.pac.levels.sixteenBase;
  OpenedImage image(f.pac.bytes);
  ASSERT_EQ(image.status(), 0);
  ASSERT_EQ(PCDsetResolution(image.get(), pcd16Base), 0);
  ASSERT_EQ(PCDsetPlaneColumn(image.get(), static_cast<int64_t>(f.planeSize), 1), 0);
  const PCDrect whole{0, 0, kSixteenBaseHeight, kSixteenBaseWidth};
  std::vector<uint8_t> planes(3 * f.planeSize, 128);
  ASSERT_EQ(PCDapply16TVc(image.get(), &whole, planes.data(), 1, kSixteenBaseWidth), 0);
  // Chroma residual (j, k) lands on row 2k, column 2j of its plane.
  constexpr int kChromaWidth = kSixteenBaseWidth / 2;
  for (int k = 0; k < kSixteenBaseHeight / 2; ++k) {
    for (int j = 0; j < kChromaWidth; ++j) {
      const std::size_t pixel = at(2 * k) * kSixteenBaseWidth + at(2 * j);
      const std::size_t sample = at(k) * kChromaWidth + at(j);
      ASSERT_EQ(planes[f.planeSize + pixel], 128 + residuals.chroma1[sample]) << j << "," << k;
      ASSERT_EQ(planes[2 * f.planeSize + pixel], 128 + residuals.chroma2[sample]) << j << "," << k;
    }
  }
}

// The luma pass finds its rows behind the chroma rows: passing over a chroma row with the luma
// table overshot the next luma header and gave 3007 (row 906 of this file).
TEST(ResidualRoundTrip, SixteenBaseLumaDecodes) {
  const SixteenBaseFile &f = sixteenBaseFile();
  OpenedImage image(f.pac.bytes);
  ASSERT_EQ(image.status(), 0);
  ASSERT_EQ(PCDsetResolution(image.get(), pcd16Base), 0);
  const PCDrect whole{0, 0, kSixteenBaseHeight, kSixteenBaseWidth};
  std::vector<uint8_t> luma(f.planeSize, 128);
  ASSERT_EQ(PCDapply16TVy(image.get(), &whole, luma.data(), 1, kSixteenBaseWidth), 0);
  for (std::size_t i = 0; i < f.planeSize; ++i) {
    ASSERT_EQ(luma[i], 128 + f.pac.levels.sixteenBase->luma[i]) << "luma sample " << i;
  }
}

}  // namespace
}  // namespace ir::writer
