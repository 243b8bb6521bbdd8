// 64Base from an Image Pac and its extension set, written by the project's writer: the whole
// picture decodes back to the planes written, rectangles and strips equal crops of it, and the
// transforms turn and mirror it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "tests/pcd/access/assembly_reference.h"
#include "writer/sixty_four_base_writer.h"

namespace ir::pcd::test {
namespace {

namespace w = ir::writer;
constexpr int kW = w::kSixtyFourBaseWidth, kH = w::kSixtyFourBaseHeight;
constexpr uint32_t k64Base = 6, kFormatLuma = 10, kFormatYcc = 12;

size_t at(int v) { return static_cast<size_t>(v); }

const w::YccPlanes &scene() {
  static const w::YccPlanes planes = w::syntheticScene64Base();
  return planes;
}
const w::SixtyFourBaseSet &plainSet() {
  static const w::SixtyFourBaseSet set = w::writeSixtyFourBaseSet(scene());
  return set;
}
const w::SixtyFourBaseSet &lowerClassesSet() {
  // With class 5 from the extension the last 16Base chroma column at 64Base differs from the
  // writer's 16Base picture, so this set takes its prediction from the toolkit.
  w::SixtyFourBaseOptions options;
  options.lowerClassesInExtension = true;
  options.dataFilesPerClass = 4;
  options.toolkitPrediction = true;
  static const w::SixtyFourBaseSet set = w::writeSixtyFourBaseSet(scene(), options);
  return set;
}

class OpenSet {
 public:
  explicit OpenSet(const PCDmemDescriptor &d) : descriptor_(d) {
    status_ = PCDmemOpen(&descriptor_, &image_);
  }
  ~OpenSet() {
    if (image_ != nullptr) PCDrefClose(image_);
  }
  OpenSet(const OpenSet &) = delete;
  OpenSet &operator=(const OpenSet &) = delete;
  PCDstatus status() const { return status_; }
  PCDimageHandle get() const { return image_; }

 private:
  PCDmemDescriptor descriptor_;
  PCDimageHandle image_ = nullptr;
  PCDstatus status_ = 0;
};

// Decodes a rectangle (output orientation) interleaved, k bytes a pixel.
std::vector<uint8_t> decode(PCDimageHandle image, uint32_t format, uint32_t transform,
                            const PCDrect &r, PCDstatus &status) {
  const int k = format == kFormatLuma ? 1 : 3;
  std::vector<uint8_t> out(at(r.bottom - r.top) * at(r.right - r.left) * at(k));
  status = PCDsetResolution(image, k64Base);
  if (status == 0) status = PCDsetFormat(image, format);
  if (status == 0) status = PCDsetTransform(image, transform);
  if (status == 0) status = PCDgetBlock(image, &r, out.data(), (r.right - r.left) * k);
  return out;
}

// The whole stored picture in format 12, interleaved, from the plain set.
const std::vector<uint8_t> &wholeYcc() {
  static const std::vector<uint8_t> pixels = [] {
    OpenSet image(w::memoryDescriptor(plainSet()));
    PCDstatus status = image.status();
    std::vector<uint8_t> out;
    if (status == 0) out = decode(image.get(), kFormatYcc, 0, {0, 0, kH, kW}, status);
    if (status != 0) out.clear();
    return out;
  }();
  return pixels;
}

void expectRoundTrip(const w::SixtyFourBaseSet &set, const std::vector<uint8_t> &ycc) {
  ASSERT_EQ(ycc.size(), at(kW) * at(kH) * 3);
  int64_t lumaWrong = 0, chromaWrong = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const size_t i = (at(y) * at(kW) + at(x)) * 3;
      if (ycc[i] != set.luma[at(y) * at(kW) + at(x)] && lumaWrong++ < 5) {
        ADD_FAILURE() << "luma at " << x << "," << y << ": " << int{ycc[i]} << " wanted "
                      << int{set.luma[at(y) * at(kW) + at(x)]};
      }
      if (x % 2 != 0 || y % 2 != 0) continue;
      const size_t c = at(y / 2) * at(kW / 2) + at(x / 2);
      if ((ycc[i + 1] != set.chroma1[c] || ycc[i + 2] != set.chroma2[c]) && chromaWrong++ < 5) {
        ADD_FAILURE() << "chroma at " << x << "," << y << ": " << int{ycc[i + 1]} << ","
                      << int{ycc[i + 2]} << " wanted " << int{set.chroma1[c]} << ","
                      << int{set.chroma2[c]};
      }
    }
  }
  EXPECT_EQ(lumaWrong, 0);
  EXPECT_EQ(chromaWrong, 0);
}

TEST(SixtyFourBase, WholePictureDecodesToThePlanesWritten) {
  const w::SixtyFourBaseSet &set = plainSet();
  // No residual was limited, so what a reader delivers is the scene itself.
  ASSERT_EQ(set.clampedSamples, 0u);
  EXPECT_EQ(set.luma, scene().luma);
  EXPECT_EQ(set.chroma1, scene().chroma1);
  EXPECT_EQ(set.chroma2, scene().chroma2);
  expectRoundTrip(set, wholeYcc());
}

// The writer takes the 64Base prediction from the toolkit. Checked here against the 16Base
// picture the Image Pac's own writer expects: at the 64Base samples of the 16Base grid (even
// rows and columns) the prediction, the delivered value less its residual, is that picture.
TEST(SixtyFourBase, PredictionKeepsTheSixteenBasePictureOnItsGrid) {
  const w::SixtyFourBaseSet &set = plainSet();
  const w::DecodedPlanes &sixteen = set.lowerLevels.expected;
  ASSERT_EQ(sixteen.width, kW / 2);
  int64_t wrong = 0;
  for (int y = 0; y < kH / 2; ++y) {
    for (int x = 0; x < kW / 2; ++x) {
      const size_t s = at(y) * at(kW / 2) + at(x);
      const size_t l = at(2 * y) * at(kW) + at(2 * x);
      const int luma = set.luma[l] - set.lumaResiduals[l];
      const int c1 = set.chroma1[s] - set.chroma1Residuals[s];
      const int c2 = set.chroma2[s] - set.chroma2Residuals[s];
      if ((luma != sixteen.luma[s] || c1 != sixteen.chroma1[s] || c2 != sixteen.chroma2[s]) &&
          wrong++ < 5) {
        ADD_FAILURE() << "at 16Base " << x << "," << y << ": " << luma << "," << c1 << "," << c2
                      << " wanted " << int{sixteen.luma[s]} << "," << int{sixteen.chroma1[s]} << ","
                      << int{sixteen.chroma2[s]};
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(SixtyFourBase, LowerClassesFromTheExtensionDecodeAlike) {
  const w::SixtyFourBaseSet &set = lowerClassesSet();
  ASSERT_EQ(set.clampedSamples, 0u);
  OpenSet image(w::memoryDescriptor(set));
  ASSERT_EQ(image.status(), 0);
  PCDstatus status = 0;
  const std::vector<uint8_t> ycc = decode(image.get(), kFormatYcc, 0, {0, 0, kH, kW}, status);
  ASSERT_EQ(status, 0);
  expectRoundTrip(set, ycc);
}

struct Comparison {
  int64_t wrong = 0;
};

// Compares a decoded rectangle (output orientation, format 12) with the same pixels of the whole
// stored picture; the first few differences are reported.
Comparison compareWithWhole(const std::vector<uint8_t> &got, uint32_t transform, const PCDrect &r) {
  const std::vector<uint8_t> &whole = wholeYcc();
  Comparison result;
  const int width = r.right - r.left;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const auto [sy, sx] = storedPosition(transform, kH, kW, y, x);
      for (int k = 0; k < 3; ++k) {
        const int g = got[(at(y - r.top) * at(width) + at(x - r.left)) * 3 + at(k)];
        const int e = whole[(at(sy) * at(kW) + at(sx)) * 3 + at(k)];
        if (g == e) continue;
        if (result.wrong++ < 4) {
          ADD_FAILURE() << "component " << k << " at output " << x << "," << y << " (stored " << sx
                        << "," << sy << "): " << g << " wanted " << e;
        }
      }
    }
  }
  return result;
}

struct RectCase {
  PCDrect rect;
  const char *what;
};

TEST(SixtyFourBase, RectanglesEqualCropsOfTheWholePicture) {
  ASSERT_FALSE(wholeYcc().empty());
  OpenSet image(w::memoryDescriptor(plainSet()));
  ASSERT_EQ(image.status(), 0);
  const RectCase cases[] = {
      {{0, 0, 64, 64}, "top left corner"},
      {{kH - 40, kW - 72, kH, kW}, "bottom right corner"},
      {{1001, 3001, 1203, 3333}, "odd edges across the luma regions' corner and the detail band"},
      {{2040, 3060, 2057, 3085}, "around the region boundaries, odd sizes"},
      {{1023, 100, 1026, 103}, "smaller than the kernels need"},
      {{517, 0, 1600, kW}, "full width, odd top"},
      {{3000, 6107, 4096, kW}, "first column 3 mod 4"},
      {{4045, 6103, 4096, kW}, "first column 7 mod 8 near the right edge"},
  };
  for (const RectCase &c : cases) {
    SCOPED_TRACE(c.what);
    PCDstatus status = 0;
    const std::vector<uint8_t> got = decode(image.get(), kFormatYcc, 0, c.rect, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(compareWithWhole(got, 0, c.rect).wrong, 0);
  }
}

// Format 10 skips the chroma passes; its luma is that of format 12.
TEST(SixtyFourBase, LumaFormatDeliversTheSameLuma) {
  ASSERT_FALSE(wholeYcc().empty());
  OpenSet image(w::memoryDescriptor(plainSet()));
  ASSERT_EQ(image.status(), 0);
  const PCDrect r{998, 2990, 1111, 3205};
  PCDstatus status = 0;
  const std::vector<uint8_t> got = decode(image.get(), kFormatLuma, 0, r, status);
  ASSERT_EQ(status, 0);
  int64_t wrong = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      wrong += got[at(y - r.top) * at(r.right - r.left) + at(x - r.left)] !=
               wholeYcc()[(at(y) * at(kW) + at(x)) * 3];
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The import reads the picture in strips of one row; these are asked for on their own.
TEST(SixtyFourBase, OneRowStripsEqualTheWholePicture) {
  ASSERT_FALSE(wholeYcc().empty());
  OpenSet image(w::memoryDescriptor(plainSet()));
  ASSERT_EQ(image.status(), 0);
  for (const int first : {0, 1019, 2040, kH - 20}) {
    for (int y = first; y < first + 20; ++y) {
      SCOPED_TRACE(testing::Message() << "row " << y);
      const PCDrect strip{static_cast<int16_t>(y), 0, static_cast<int16_t>(y + 1), kW};
      PCDstatus status = 0;
      const std::vector<uint8_t> got = decode(image.get(), kFormatYcc, 0, strip, status);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(compareWithWhole(got, 0, strip).wrong, 0);
    }
  }
}

TEST(SixtyFourBase, TransformsTurnAndMirrorThePicture) {
  ASSERT_FALSE(wholeYcc().empty());
  OpenSet image(w::memoryDescriptor(plainSet()));
  ASSERT_EQ(image.status(), 0);
  for (uint32_t t = 0; t < 8; ++t) {
    SCOPED_TRACE(testing::Message() << "transform " << t);
    const bool turned = t >= 4;
    const int rows = turned ? kW : kH, columns = turned ? kH : kW;
    // A corner of the output, and a block inside it with odd edges.
    const PCDrect rects[] = {{0, 0, 48, 40},
                             {static_cast<int16_t>(rows - 37), static_cast<int16_t>(columns - 51),
                              static_cast<int16_t>(rows), static_cast<int16_t>(columns)},
                             {1001, 1203, 1100, 1290}};
    for (const PCDrect &r : rects) {
      PCDstatus status = 0;
      const std::vector<uint8_t> got = decode(image.get(), kFormatYcc, t, r, status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(compareWithWhole(got, t, r).wrong, 0) << r.top << "," << r.left;
    }
  }
}

// 4Base and 16Base of a whole picture in format 12, from the given set.
std::vector<uint8_t> decodeLower(const PCDmemDescriptor &d, uint32_t resolution,
                                 PCDstatus &status) {
  OpenSet image(d);
  status = image.status();
  if (status != 0) return {};
  const int rows = 1 << (resolution + 6), columns = 3 << (resolution + 5);
  std::vector<uint8_t> out(at(rows) * at(columns) * 3);
  status = PCDsetResolution(image.get(), resolution);
  if (status == 0) status = PCDsetFormat(image.get(), kFormatYcc);
  if (status == 0) status = PCDgetBlock(image.get(), nullptr, out.data(), columns * 3);
  return out;
}

// With classes 4 and 5 in the extension the lower levels come from there, and decode as the
// Image Pac's own residuals do.
TEST(SixtyFourBase, FourAndSixteenBaseFromTheExtensionEqualTheImagePacs) {
  for (const uint32_t resolution : {pcd4Base, pcd16Base}) {
    SCOPED_TRACE(testing::Message() << "resolution " << resolution);
    PCDstatus status = 0;
    const std::vector<uint8_t> fromPac =
        decodeLower(w::memoryDescriptor(plainSet()), resolution, status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> fromExtension =
        decodeLower(w::memoryDescriptor(lowerClassesSet()), resolution, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(fromPac.size(), fromExtension.size());
    // One edge rule differs: the Image Pac's chroma pass gives the column after the last chroma
    // sample column (16Base column 3071) the last residual of the row, while the extension has
    // no sample there and leaves that column to the interpolation. Everything else is equal.
    const int columns = 3 << (resolution + 5);
    int64_t wrong = 0, lastColumn = 0;
    for (size_t i = 0; i < fromPac.size(); ++i) {
      if (fromPac[i] == fromExtension[i]) continue;
      const size_t x = (i / 3) % at(columns), k = i % 3;
      if (resolution == pcd16Base && k != 0 && x == at(columns - 1)) {
        ++lastColumn;
      } else if (wrong++ < 8) {
        ADD_FAILURE() << "component " << k << " at " << x << "," << (i / 3) / at(columns) << ": "
                      << int{fromExtension[i]} << " wanted " << int{fromPac[i]};
      }
    }
    EXPECT_EQ(wrong, 0);
    if (resolution == pcd4Base) {
      EXPECT_EQ(lastColumn, 0);
    }
  }
}

// Without a class's INFO.IC a level the flags give to the extension cannot be built, which
// shows that it is read from there.
TEST(SixtyFourBase, LevelsTheFlagsGiveToTheExtensionNeedItsFiles) {
  struct Case {
    uint32_t missingClass;
    uint32_t resolution;
    PCDstatus status;
  };
  const Case cases[] = {{4, pcd4Base, pcdExtensionOpenFailed},
                        {4, pcd16Base, pcdExtensionOpenFailed},
                        {5, pcd4Base, 0},
                        {5, pcd16Base, pcdExtensionOpenFailed},
                        {6, pcd16Base, 0},
                        {6, k64Base, pcdExtensionOpenFailed}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "without class " << c.missingClass << ", resolution " << c.resolution);
    PCDmemDescriptor d = w::memoryDescriptor(lowerClassesSet());
    int kept = 0;
    for (int i = 0; i < d.file_count; ++i) {
      if (d.files[i].kind == 1 && d.files[i].file_class == c.missingClass) continue;
      d.files[kept++] = d.files[i];
    }
    d.file_count = kept;
    OpenSet image(d);
    ASSERT_EQ(image.status(), 0);
    std::vector<uint8_t> block(64 * 64 * 3);
    ASSERT_EQ(PCDsetResolution(image.get(), c.resolution), 0);
    ASSERT_EQ(PCDsetFormat(image.get(), kFormatYcc), 0);
    const PCDrect r{200, 200, 264, 264};
    EXPECT_EQ(PCDgetBlock(image.get(), &r, block.data(), 64 * 3), c.status);
  }
}

// 64Base is offered and may be requested only when the extension's flags hold it.
TEST(SixtyFourBase, OfferedOnlyWithTheExtension) {
  PCDmemDescriptor withSet = w::memoryDescriptor(plainSet());
  PCDmemDescriptor pacAlone = withSet;
  pacAlone.file_count = 0;
  struct Case {
    const PCDmemDescriptor *descriptor;
    uint64_t mask;
    PCDstatus audit;
  };
  for (const Case &c : {Case{&withSet, 0x7F, 0}, Case{&pacAlone, 0x3F, pcdBadParameter}}) {
    OpenSet image(*c.descriptor);
    ASSERT_EQ(image.status(), 0);
    uint64_t mask = 0;
    uint16_t count = 0;
    ASSERT_EQ(PCDgetCount(image.get(), &mask, &count), 0);
    EXPECT_EQ(mask, c.mask);
    ASSERT_EQ(PCDsetResolution(image.get(), k64Base), 0);
    EXPECT_EQ(auditStepRequest(image.get()), c.audit);
    std::vector<uint8_t> block(32 * 32 * 3);
    const PCDrect r{0, 0, 32, 32};
    EXPECT_EQ(PCDgetBlock(image.get(), &r, block.data(), 32 * 3), c.audit);
  }
}

// The same set as files in a folder, opened through their paths.
TEST(SixtyFourBase, SetInAFolderReadsLikeTheSetInMemory) {
  ASSERT_FALSE(wholeYcc().empty());
  const char *tmp = std::getenv("IR_PCD_TEST_TMP");
  const std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/sixty_four_base_set";
  const PCDmemDescriptor d = w::writeSetToFolder(plainSet(), folder);
  EXPECT_EQ(d.files[1].data, nullptr);
  OpenSet image(d);
  ASSERT_EQ(image.status(), 0);
  const PCDrect r{2040, 3000, 2056, 3100};
  PCDstatus status = 0;
  const std::vector<uint8_t> got = decode(image.get(), kFormatYcc, 0, r, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(compareWithWhole(got, 0, r).wrong, 0);
}

}  // namespace
}  // namespace ir::pcd::test
