// Walks through a 16Base picture read from a file: the residual passes take the sectors an
// earlier pass of the walk read from what the walk keeps, so that the file is read about once,
// and the strips are what the same picture from memory gives, whole or damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/stream.h"
#include "pcd/access/picture_walk.h"
#include "pcd/core/scratch_file.h"
#include "tests/pcd/access/assembly_reference.h"
#include "tests/runtime/stream/read_counts.h"
#include "writer/residual_writer.h"

namespace ir::pcd::test {
namespace {

namespace w = ir::writer;
using Bytes = std::vector<uint8_t>;

constexpr int kRows = 2048, kColumns = 3072;
constexpr int64_t kSector = 2048;

const w::HigherResolutionImagePac &sixteenBasePac() {
  static const w::HigherResolutionImagePac pac =
      w::writeHigherResolutionImagePac(w::syntheticScene16Base());
  return pac;
}

int components(uint32_t format) { return format == pcdFormatLuma ? 1 : 3; }

int64_t bytesRead() { return ir::test::ReadCounts::now().bytes; }

class Picture {
 public:
  // From a file of that name written with the bytes, or from memory.
  Picture(const Bytes &bytes, bool fromFile, const char *name = "walked.pcd") {
    if (fromFile) {
      const uint64_t file = openScratchFile(name, bytes);
      if (file == 0) return;
      if (PCDopen(file, nullptr, &image_) != pcdSuccess) image_ = nullptr;
    } else {
      descriptor_.data = bytes.data();
      descriptor_.length = static_cast<int32_t>(bytes.size());
      if (PCDmemOpen(&descriptor_, &image_) != pcdSuccess) image_ = nullptr;
    }
    fromFile_ = fromFile;
    if (image_ != nullptr && PCDsetResolution(image_, pcd16Base) != pcdSuccess) close();
  }
  ~Picture() { close(); }
  Picture(const Picture &) = delete;
  Picture &operator=(const Picture &) = delete;

  PCDimageHandle handle() const { return image_; }

  // The rectangle in output orientation, packed.
  Bytes fetch(uint32_t format, uint32_t transform, const PCDrect &r, PCDstatus &status) const {
    const int k = components(format);
    Bytes out(static_cast<size_t>(r.bottom - r.top) * static_cast<size_t>(r.right - r.left) *
                  static_cast<size_t>(k),
              0xA5);
    status = PCDsetFormat(image_, format);
    if (status == 0) status = PCDsetTransform(image_, transform);
    if (status == 0) status = PCDgetBlock(image_, &r, out.data(), int64_t{r.right - r.left} * k);
    return out;
  }

 private:
  void close() {
    if (image_ != nullptr) {
      if (fromFile_) {
        PCDclose(image_);
      } else {
        PCDrefClose(image_);
      }
    }
    image_ = nullptr;
  }
  PCDmemDescriptor descriptor_{};
  PCDimageHandle image_ = nullptr;
  bool fromFile_ = false;
};

// The whole stored picture from memory, transform 0.
Bytes wholeFromMemory(uint32_t format) {
  const Picture picture(sixteenBasePac().bytes, false);
  PCDstatus status = pcdBadParameter;
  Bytes pixels;
  if (picture.handle() != nullptr) {
    pixels = picture.fetch(format, 0, {0, 0, kRows, kColumns}, status);
  }
  EXPECT_EQ(status, 0);
  return pixels;
}

PCDrect outputSize(uint32_t transform) {
  const bool turned = (transform & 4) != 0;
  return {0, 0, static_cast<int16_t>(turned ? kColumns : kRows),
          static_cast<int16_t>(turned ? kRows : kColumns)};
}

// Whether the strip (output orientation) holds the stored picture's pixels.
bool sameAsWhole(const Bytes &got, const Bytes &whole, uint32_t format, uint32_t transform,
                 const PCDrect &r) {
  const int k = components(format);
  const auto at = [](int64_t v) { return static_cast<size_t>(v); };
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const auto [sy, sx] = storedPosition(transform, kRows, kColumns, y, x);
      for (int c = 0; c < k; ++c) {
        if (got[(at(y - r.top) * at(r.right - r.left) + at(x - r.left)) * at(k) + at(c)] !=
            whole[(at(sy) * at(kColumns) + at(sx)) * at(k) + at(c)]) {
          return false;
        }
      }
    }
  }
  return true;
}

PCDrect strip(const PCDrect &size, int top, int rows) {
  return {static_cast<int16_t>(top), 0,
          static_cast<int16_t>(std::min<int>(top + rows, size.bottom)), size.right};
}

// Upright walks down and up the picture (each band's passes, chroma then luma, read one stretch
// of the file), strips of several heights, and a turned walk (the picture built in bands of
// rows, its passes on planes): every strip is the picture from memory, the walk keeps the
// groups of the 16Base section while it lasts, and a walk of the whole picture reads less than
// a quarter more than the file.
TEST(WalkFileReads, WalksOfAFileEqualThePictureFromMemoryAndReadTheFileAboutOnce) {
  const Bytes &pac = sixteenBasePac().bytes;
  const struct {
    uint32_t format, transform;
    int rows;
  } walks[] = {{pcdFormatBGR, 0, 113},
               {pcdFormatYCC, 0, 50},
               {pcdFormatLuma, 0, 113},
               {pcdFormatBGR, 1, 113},
               {pcdFormatBGR, 4, 200}};
  for (const auto &walk : walks) {
    SCOPED_TRACE(testing::Message() << "format " << walk.format << ", transform " << walk.transform
                                    << ", strips of " << walk.rows);
    const Bytes whole = wholeFromMemory(walk.format);
    const Picture picture(pac, true);
    ASSERT_NE(picture.handle(), nullptr);
    const PCDrect size = outputSize(walk.transform);
    const int64_t before = bytesRead();
    int keptGroups = 0;
    for (int top = 0; top < size.bottom; top += walk.rows) {
      const PCDrect r = strip(size, top, walk.rows);
      PCDstatus status = 0;
      const Bytes got = picture.fetch(walk.format, walk.transform, r, status);
      ASSERT_EQ(status, 0) << "strip at " << top;
      ASSERT_TRUE(sameAsWhole(got, whole, walk.format, walk.transform, r)) << "strip at " << top;
      if (const ResidualReads *reads = walkResidualReads(picture.handle())) {
        keptGroups = std::max(keptGroups, reads->sixteenBase.groups());
      }
    }
    EXPECT_GT(keptGroups, 0);
    EXPECT_EQ(walkResidualReads(picture.handle()), nullptr);  // the walk ended with its last strip
    const int64_t read = bytesRead() - before;
    if (before >= 0) {
      EXPECT_LT(read, static_cast<int64_t>(pac.size()) * 5 / 4)
          << read << " bytes read from a file of " << pac.size();
    }
  }
}

// A damaged file walked in strips across the bands' boundaries: the file cut inside the 16Base
// section (the groups kept for a band end early), and a luma row whose header is damaged, which
// only the luma pass (the one that reads the kept groups) stops at. Every strip has the status
// of the same strip asked for on its own from the file and the pixels of the whole picture where
// it succeeds; the strips before the damage come from the walk.
TEST(WalkFileReads, DamagedFilesWalkAsTheirStripsOnTheirOwn) {
  const Bytes &intact = sixteenBasePac().bytes;
  const int64_t start16 = sixteenBasePac().sixteenBaseStartSector;
  Bytes cut(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(intact.size() / 2));
  // Luma row 300's header: its line pointer names the sector it begins in, and its sync is the
  // first run of 23 one bits from there that is followed by luma row 300's number.
  Bytes damagedRow = intact;
  const auto entry = static_cast<size_t>((start16 + 10) * kSector + 2 * 300);
  const int64_t sector = start16 + (intact[entry] | (intact[entry + 1] << 8));
  int64_t header = -1;
  for (int64_t bit = sector * kSector * 8; header < 0 && bit < (sector + 2) * kSector * 8; ++bit) {
    uint64_t window = 0;
    for (int i = 0; i < 40; ++i) {
      const int64_t at = bit + i;
      window = (window << 1) | ((intact[static_cast<size_t>(at / 8)] >> (7 - at % 8)) & 1);
    }
    if ((window >> 16) == 0xFFFFFE && ((window >> 1) & 0x7FFF) == 300) header = bit;
  }
  ASSERT_GT(header, 0);
  damagedRow[static_cast<size_t>(header / 8 + 1)] ^= 0x10;  // a zero bit inside the sync
  const struct {
    const char *what;
    const Bytes &bytes;
  } files[] = {{"cut in half", cut}, {"luma row 300 damaged", damagedRow}};
  const Bytes whole = wholeFromMemory(pcdFormatBGR);
  for (const auto &file : files) {
    SCOPED_TRACE(file.what);
    const Picture walked(file.bytes, true);
    ASSERT_NE(walked.handle(), nullptr);
    const PCDrect size = outputSize(0);
    int failed = 0, delivered = 0, walkedOn = 0;
    for (int top = 0; top < size.bottom; top += 113) {
      const PCDrect r = strip(size, top, 113);
      PCDstatus status = 0, alone = 0;
      const Bytes got = walked.fetch(pcdFormatBGR, 0, r, status);
      const bool fromWalk = walkResidualReads(walked.handle()) != nullptr;
      if (top > 0) {  // the first strip on its own would start a walk
        const Picture single(file.bytes, true, "single.pcd");
        ASSERT_NE(single.handle(), nullptr);
        (void)single.fetch(pcdFormatBGR, 0, r, alone);
        EXPECT_EQ(status, alone) << "strip at " << top;
      }
      if (status == 0) {
        ++delivered;
        EXPECT_TRUE(sameAsWhole(got, whole, pcdFormatBGR, 0, r)) << "strip at " << top;
        walkedOn += fromWalk ? 1 : 0;
      } else {
        ++failed;
      }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(delivered, 1);
    EXPECT_GT(walkedOn, 0);
  }
}

// A walk that starts again from the top in the middle, and one interrupted by a request of its
// own lower in the picture, go on with the right pixels: what the passes keep is the file's,
// whichever request read it.
TEST(WalkFileReads, RestartedAndInterruptedWalksGiveThePicture) {
  const Bytes whole = wholeFromMemory(pcdFormatBGR);
  const Picture picture(sixteenBasePac().bytes, true);
  ASSERT_NE(picture.handle(), nullptr);
  const PCDrect size = outputSize(0);
  const int tops[] = {0, 113, 226, 0, 113, 1500, 226, 339, 452};
  for (const int top : tops) {
    const PCDrect r = strip(size, top, 113);
    PCDstatus status = 0;
    const Bytes got = picture.fetch(pcdFormatBGR, 0, r, status);
    ASSERT_EQ(status, 0) << "strip at " << top;
    EXPECT_TRUE(sameAsWhole(got, whole, pcdFormatBGR, 0, r)) << "strip at " << top;
  }
}

}  // namespace
}  // namespace ir::pcd::test
