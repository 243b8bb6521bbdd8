// Image Pacs cut short inside their residual sections, decoded through the whole pipeline from a
// file and from memory: a row whose codes run past the end of the data must fail the request,
// never decode from whatever the sector buffer held before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/stream.h"
#include "pcd/core/scratch_file.h"
#include "writer/residual_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kSector = 2048;

const ir::writer::HigherResolutionImagePac &sixteenBasePac() {
  static const ir::writer::HigherResolutionImagePac pac =
      ir::writer::writeHigherResolutionImagePac(ir::writer::syntheticScene16Base());
  return pac;
}

struct RowHeader {
  int64_t bit;  // where its sync begins
  int plane, row;
};

// The row headers of a stretch of the file, found as the reader finds them: by their sync.
std::vector<RowHeader> rowHeaders(const Bytes &bytes, int64_t from, int64_t to) {
  std::vector<RowHeader> found;
  uint64_t window = 0;
  const int64_t bits = (to - from) * 8;
  for (int64_t i = 0; i < bits; ++i) {
    const int64_t at = from * 8 + i;
    window = (window << 1) | ((bytes[static_cast<size_t>(at / 8)] >> (7 - at % 8)) & 1);
    if (i >= 39 && ((window >> 16) & 0xFFFFFF) == 0xFFFFFE) {
      const auto header = static_cast<uint32_t>(window & 0xFFFF);
      found.push_back(
          {at - 39, static_cast<int>(header >> 14), static_cast<int>((header >> 1) & 0x1FFF)});
    }
  }
  return found;
}

// Byte in the middle of the codes of the row (plane, row) of the stretch.
int64_t middleOfRow(const Bytes &bytes, int64_t from, int64_t to, int plane, int row) {
  const std::vector<RowHeader> headers = rowHeaders(bytes, from, to);
  for (size_t i = 0; i + 1 < headers.size(); ++i) {
    if (headers[i].plane == plane && headers[i].row == row) {
      return (headers[i].bit + headers[i + 1].bit) / 16;
    }
  }
  return -1;
}

struct Decoded {
  PCDstatus status = pcdSuccess;
  Bytes pixels;
};

// The whole picture at a resolution and format, from a memory image or a file image.
Decoded decodeWhole(const Bytes &bytes, uint32_t resolution, uint32_t format, bool fromFile) {
  Decoded out;
  PCDimageHandle image = nullptr;
  PCDmemDescriptor descriptor{};
  if (fromFile) {
    const uint64_t file = ir::pcd::test::openScratchFile("truncated_section.pcd", bytes);
    if (file == 0) {
      out.status = -1;
      return out;
    }
    out.status = PCDopen(file, nullptr, &image);
    if (out.status != pcdSuccess) ioFileClose(file);
  } else {
    descriptor.data = bytes.data();
    descriptor.length = static_cast<int32_t>(bytes.size());
    out.status = PCDmemOpen(&descriptor, &image);
  }
  if (out.status != pcdSuccess) return out;
  const int components = format == pcdFormatLuma ? 1 : 3;
  const int64_t rows = int64_t{1} << (resolution + 6);
  const int64_t rowBytes = (int64_t{3} << (resolution + 5)) * components;
  out.pixels.assign(static_cast<size_t>(rows * rowBytes), 0);
  if ((out.status = PCDsetResolution(image, resolution)) == pcdSuccess &&
      (out.status = PCDsetFormat(image, format)) == pcdSuccess &&
      (out.status = PCDsetPlaneColumn(image, 1, static_cast<int16_t>(components))) == pcdSuccess) {
    out.status = PCDgetBlock(image, nullptr, out.pixels.data(), rowBytes);
  }
  PCDclose(image);
  return out;
}

constexpr uint32_t kFormats[] = {pcdFormatLuma, pcdFormatBGR, pcdFormatYCC};

TEST(TruncatedSections, ACutInsideTheLastRowOfASectionFailsInEveryFormatFromFileAndMemory) {
  const Bytes &whole = sixteenBasePac().bytes;
  const int64_t start16 = sixteenBasePac().sixteenBaseStartSector;
  const auto size = static_cast<int64_t>(whole.size());
  struct Case {
    const char *name;
    int64_t cut;
    uint32_t resolution;
  };
  const int64_t in4Base = middleOfRow(whole, 389 * kSector, start16 * kSector, 0, 1023);
  const int64_t from16 = (start16 + 14) * kSector;
  const int64_t inLuma = middleOfRow(whole, size - 64 * kSector, size, 0, 2047);
  const int64_t inChroma = middleOfRow(whole, size - 64 * kSector, size, 3, 2046);
  ASSERT_GT(in4Base, 389 * kSector);
  ASSERT_GT(inLuma, from16);
  ASSERT_GT(inChroma, inLuma);
  const Case cases[] = {{"4Base row 1023 at 4Base", in4Base, pcd4Base},
                        {"4Base row 1023 at 16Base", in4Base, pcd16Base},
                        {"16Base luma row 2047", inLuma, pcd16Base},
                        {"16Base chroma 2 row 2046", inChroma, pcd16Base}};
  for (const Case &c : cases) {
    const Bytes cut(whole.begin(), whole.begin() + c.cut);
    for (const uint32_t format : kFormats) {
      for (const bool fromFile : {false, true}) {
        const Decoded d = decodeWhole(cut, c.resolution, format, fromFile);
        EXPECT_EQ(d.status, pcdReadFailed)
            << c.name << ", format " << format << (fromFile ? ", file" : ", memory");
      }
    }
  }
  // The whole file decodes in every format.
  for (const uint32_t format : kFormats) {
    EXPECT_EQ(decodeWhole(whole, pcd16Base, format, false).status, pcdSuccess) << format;
  }
}

// The picture at 16Base in strips of kStripRows rows from a memory image: each strip's status
// and pixels (all strips fail with the open's status when the open fails).
constexpr int kStripRows = 256;
std::vector<Decoded> decodeStrips(const Bytes &bytes, uint32_t format) {
  constexpr int64_t kRows = 2048, kColumns = 3072;
  const int components = format == pcdFormatLuma ? 1 : 3;
  const int64_t rowBytes = kColumns * components;
  std::vector<Decoded> strips(kRows / kStripRows);
  PCDmemDescriptor descriptor{};
  descriptor.data = bytes.data();
  descriptor.length = static_cast<int32_t>(bytes.size());
  PCDimageHandle image = nullptr;
  PCDstatus status = PCDmemOpen(&descriptor, &image);
  if (status == pcdSuccess && (status = PCDsetResolution(image, pcd16Base)) == pcdSuccess &&
      (status = PCDsetFormat(image, format)) == pcdSuccess) {
    status = PCDsetPlaneColumn(image, 1, static_cast<int16_t>(components));
  }
  for (size_t i = 0; i < strips.size(); ++i) {
    Decoded &strip = strips[i];
    strip.status = status;
    if (status != pcdSuccess) continue;
    strip.pixels.assign(static_cast<size_t>(kStripRows * rowBytes), 0);
    const auto top = static_cast<int16_t>(i * kStripRows);
    const PCDrect rect{top, 0, static_cast<int16_t>(top + kStripRows),
                       static_cast<int16_t>(kColumns)};
    strip.status = PCDgetBlock(image, &rect, strip.pixels.data(), rowBytes);
  }
  if (image != nullptr) PCDclose(image);
  return strips;
}

// Sector boundaries to cut at: spread over the whole file, and the last ones of each residual
// section, where a cut falls inside the last rows.
std::vector<int64_t> cutSectors(int64_t sectors, int64_t start16) {
  std::vector<int64_t> cuts;
  constexpr int kSpread = 50;
  for (int i = 1; i <= kSpread; ++i) cuts.push_back(sectors * i / (kSpread + 1));
  for (const int64_t s : {start16 - 1, start16 + 14, sectors - 2, sectors - 1}) cuts.push_back(s);
  return cuts;
}

TEST(TruncatedSections, EveryCutDecodesTheWholeFilesRowsOrFails) {
  const Bytes &whole = sixteenBasePac().bytes;
  const auto sectors = static_cast<int64_t>(whole.size()) / kSector;
  const std::vector<int64_t> cuts = cutSectors(sectors, sixteenBasePac().sixteenBaseStartSector);
  for (const uint32_t format : kFormats) {
    const std::vector<Decoded> reference = decodeStrips(whole, format);
    for (const Decoded &strip : reference) ASSERT_EQ(strip.status, pcdSuccess);
    for (const int64_t sector : cuts) {
      const Bytes cut(whole.begin(), whole.begin() + sector * kSector);
      const std::vector<Decoded> strips = decodeStrips(cut, format);
      int failed = 0;
      for (size_t i = 0; i < strips.size(); ++i) {
        if (strips[i].status != pcdSuccess) {
          ++failed;
          continue;
        }
        EXPECT_TRUE(strips[i].pixels == reference[i].pixels)
            << "format " << format << ", cut at sector " << sector << " of " << sectors
            << ": strip " << i << " decodes with status 0 and wrong pixels";
      }
      // Every cut loses at least the end of the 16Base section, which the last strip reads.
      EXPECT_GT(failed, 0) << "format " << format << ", cut at sector " << sector;
    }
  }
}

}  // namespace
