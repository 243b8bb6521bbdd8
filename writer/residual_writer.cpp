/*
 * Turns high-resolution planes into an Image Pac by playing the reader's part: it averages the
 * planes down, enlarges the result again as a reader would, and codes what is missing.
 * computeResiduals does the picture arithmetic, the section builders turn residuals into
 * Huffman-coded rows, tables and line pointers, and writeHigherResolutionImagePac places
 * everything by sector. The 4Base section has to be encoded first, because its length decides
 * where the 16Base section starts. Sector numbers stay in plain file numbering throughout and are
 * mapped to the interleaved one only when stored.
 */
#include "writer/residual_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "writer/bit_writer.h"
#include "writer/decoder_prediction.h"
#include "writer/sector_image.h"

namespace ir::writer {
namespace {

using prediction::Plane;

constexpr std::size_t kSectorBits = kSectorBytes * 8;

std::size_t at(int v) { return static_cast<std::size_t>(v); }

// gridResiduals indexes by width and height alone, so a short plane that got past this check would
// be read beyond its end.
void requireSize(const std::vector<uint8_t> &plane, std::size_t expected, const char *what) {
  if (plane.size() != expected) {
    throw std::invalid_argument(std::string(what) + " plane has " + std::to_string(plane.size()) +
                                " samples, expected " + std::to_string(expected));
  }
}

// Target minus prediction, limited to a signed byte; `clamped` counts the limited samples.
int8_t residual(uint8_t target, uint8_t predicted, uint64_t &clamped) {
  const int difference = int{target} - int{predicted};
  // Target 10 against prediction 200 differs by -190, is stored as -128 and counted; the reader
  // then gets 72.
  const int limited = std::clamp(difference, -128, 127);
  if (limited != difference) ++clamped;
  return static_cast<int8_t>(limited);
}

// Residuals of a plane against the prediction on its grid of spacing h.
std::vector<int8_t> gridResiduals(const std::vector<uint8_t> &target, int width, int height,
                                  const Plane &predicted, int h, uint64_t &clamped) {
  // Sample (x, y) of the target is compared with the prediction at (x * h, y * h): with h = 2,
  // target sample (3, 5) belongs to predicted pixel (6, 10). The clamp count adds up over
  // successive calls.
  std::vector<int8_t> out(target.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = at(y) * at(width) + at(x);
      out[i] = residual(target[i], predicted.at(x * h, y * h), clamped);
    }
  }
  return out;
}

DecodedPlanes decodedFrom(Plane luma, Plane chroma1, Plane chroma2) {
  DecodedPlanes out;
  out.width = luma.width;
  out.height = luma.height;
  out.luma = std::move(luma.samples);
  out.chroma1 = std::move(chroma1.samples);
  out.chroma2 = std::move(chroma2.samples);
  return out;
}

void putLittleEndian16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Returns a view, not a copy, so the plane must outlive each ResidualRow built from it.
std::span<const int8_t> rowOf(const std::vector<int8_t> &plane, int width, int y) {
  return std::span<const int8_t>(plane).subspan(at(y) * at(width), at(width));
}

// Names the sector in which a header starts, even if the header runs on into the next: bit 16383
// still gives firstSector, bit 16384 gives firstSector + 1.
uint32_t sectorOf(uint32_t firstSector, uint64_t bit) {
  return firstSector + static_cast<uint32_t>(bit / kSectorBits);
}

struct Section {
  std::vector<uint8_t> linePointers;
  std::vector<uint8_t> tables;
  std::vector<uint8_t> rows;
};

Section fourBaseSection(const std::vector<int8_t> &residuals, uint8_t a, uint8_t b) {
  const HuffmanCode code = buildResidualCode(residuals);
  std::vector<ResidualRow> rows;
  for (int y = 0; y < kFourBaseHeight; ++y) {
    // The row keeps a pointer to the local code and a view of the residuals; both last until
    // encodeRows has run.
    rows.push_back(
        {row_header::kLuma, static_cast<uint16_t>(y), rowOf(residuals, kFourBaseWidth, y), &code});
  }
  EncodedRows encoded = encodeRows(rows, kFourBaseHeight);
  std::vector<uint32_t> sectors;
  // One entry per four luma rows: 1024 rows give 256 entries, or 512 bytes of table. Without
  // interleaving the first entry is 389 - 384 = 5.
  for (std::size_t k = 0; k < rows.size(); k += 4) {
    sectors.push_back(sectorOf(layout::kFourBaseRowsSector, encoded.headerBits[k]));
  }
  return {linePointerTable(sectors, layout::kFourBaseLinePointerBias, a, b),
          storedHuffmanTable(code), std::move(encoded.bytes)};
}

Section sixteenBaseSection(const SixteenBaseResiduals &residuals, uint32_t start, uint8_t a,
                           uint8_t b) {
  const HuffmanCode luma = buildResidualCode(residuals.luma);
  const HuffmanCode chroma1 = buildResidualCode(residuals.chroma1);
  const HuffmanCode chroma2 = buildResidualCode(residuals.chroma2);
  constexpr int kChromaWidth = kSixteenBaseWidth / 2;
  std::vector<ResidualRow> rows;
  // Each pass adds four rows in a fixed order, luma 2k, luma 2k + 1, chroma 1 and chroma 2; the
  // line pointer loop below relies on it. Chroma rows carry the number of the upper luma row, so
  // chroma row 5 is numbered 10.
  for (int k = 0; k < kSixteenBaseHeight / 2; ++k) {
    const auto number = static_cast<uint16_t>(2 * k);
    rows.push_back(
        {row_header::kLuma, number, rowOf(residuals.luma, kSixteenBaseWidth, 2 * k), &luma});
    rows.push_back({row_header::kLuma, static_cast<uint16_t>(2 * k + 1),
                    rowOf(residuals.luma, kSixteenBaseWidth, 2 * k + 1), &luma});
    rows.push_back(
        {row_header::kChroma1, number, rowOf(residuals.chroma1, kChromaWidth, k), &chroma1});
    rows.push_back(
        {row_header::kChroma2, number, rowOf(residuals.chroma2, kChromaWidth, k), &chroma2});
  }
  EncodedRows encoded = encodeRows(rows, kSixteenBaseHeight);
  // Entry 2k: luma row 2k; entry 2k + 1: the chroma 1 row that goes with it.
  const uint32_t rowsSector = start + layout::kSixteenBaseRowsOffset;
  std::vector<uint32_t> sectors;
  // 4096 rows in steps of four give 2048 entries of two bytes, which exactly fill the two sectors
  // between the line pointer and Huffman offsets.
  for (std::size_t i = 0; i < rows.size(); i += 4) {
    sectors.push_back(sectorOf(rowsSector, encoded.headerBits[i]));
    sectors.push_back(sectorOf(rowsSector, encoded.headerBits[i + 2]));
  }
  std::vector<uint8_t> tables = storedHuffmanTable(luma);
  // The tables follow each other with no padding, in the order luma, chroma 1, chroma 2.
  for (const HuffmanCode *code : {&chroma1, &chroma2}) {
    const std::vector<uint8_t> table = storedHuffmanTable(*code);
    tables.insert(tables.end(), table.begin(), table.end());
  }
  return {linePointerTable(sectors, start, a, b), std::move(tables), std::move(encoded.bytes)};
}

uint32_t sectorsFor(std::size_t bytes) {
  return static_cast<uint32_t>((bytes + kSectorBytes - 1) / kSectorBytes);
}

}  // namespace

ResidualLevels computeResiduals(const YccPlanes &highest) {
  const bool sixteen = highest.width == kSixteenBaseWidth && highest.height == kSixteenBaseHeight;
  const bool four = highest.width == kFourBaseWidth && highest.height == kFourBaseHeight;
  if (!sixteen && !four) {
    throw std::invalid_argument("residuals are written from 1536 x 1024 or 3072 x 2048 planes");
  }
  const std::size_t lumaSize = at(highest.width) * at(highest.height);
  requireSize(highest.luma, lumaSize, "luma");
  requireSize(highest.chroma1, lumaSize / 4, "chroma 1");
  requireSize(highest.chroma2, lumaSize / 4, "chroma 2");

  ResidualLevels levels;
  // 16Base planes reach Base in two halvings, since the intermediate 4Base luma is itself a target
  // for residuals.
  const YccPlanes fourBase = sixteen ? averageDown(highest, 2) : highest;
  levels.base = averageDown(fourBase, 2);

  const Plane fourBasePrediction = prediction::enlargeLuma(levels.base.luma, 2);
  levels.fourBaseLuma = gridResiduals(fourBase.luma, kFourBaseWidth, kFourBaseHeight,
                                      fourBasePrediction, 1, levels.clampedSamples);
  // A 4Base file has no chroma residuals, so the expected chroma is just the enlarged Base chroma,
  // and finer chroma detail in the input is lost.
  if (!sixteen) {
    Plane luma = fourBasePrediction;
    prediction::addResidualPlane(luma, levels.fourBaseLuma, kFourBaseWidth, 1);
    levels.expected =
        decodedFrom(std::move(luma), prediction::enlargeChroma(levels.base.chroma1, 2),
                    prediction::enlargeChroma(levels.base.chroma2, 2));
    return levels;
  }

  // 16Base: the 4Base residuals on the even grid, then the chroma residuals, the planes
  // filled in between, and the luma residuals at every pixel.
  constexpr int kChromaWidth = kSixteenBaseWidth / 2, kChromaHeight = kSixteenBaseHeight / 2;
  Plane luma = prediction::enlargeLuma(levels.base.luma, 4);
  // The 4Base residuals correct the pixels with even x and y. This has to come before
  // fillFinestLevel, which fills the pixels between them from the corrected values; the luma
  // residuals are then taken against that filled plane.
  prediction::addResidualPlane(luma, levels.fourBaseLuma, kFourBaseWidth, 2);
  prediction::fillFinestLevel(luma);
  SixteenBaseResiduals residuals;
  residuals.luma = gridResiduals(highest.luma, kSixteenBaseWidth, kSixteenBaseHeight, luma, 1,
                                 levels.clampedSamples);
  // Adding the limited residuals, rather than copying the input, makes the expected plane show
  // what clamping left uncorrected.
  prediction::addResidualPlane(luma, residuals.luma, kSixteenBaseWidth, 1);

  std::vector<int8_t> *chromaResiduals[2] = {&residuals.chroma1, &residuals.chroma2};
  const std::vector<uint8_t> *baseChroma[2] = {&levels.base.chroma1, &levels.base.chroma2};
  const std::vector<uint8_t> *targetChroma[2] = {&highest.chroma1, &highest.chroma2};
  Plane chroma[2];
  for (int c = 0; c < 2; ++c) {
    // Base chroma is enlarged to full 3072 x 2048 size, while the target has 1536 x 1024 samples,
    // hence the spacing of 2. Only those grid pixels get residuals; the rest are interpolated
    // afterwards.
    chroma[c] = prediction::enlargeChroma(*baseChroma[c], 4);
    *chromaResiduals[c] = gridResiduals(*targetChroma[c], kChromaWidth, kChromaHeight, chroma[c], 2,
                                        levels.clampedSamples);
    prediction::addResidualPlane(chroma[c], *chromaResiduals[c], kChromaWidth, 2);
    prediction::fillFinestLevel(chroma[c]);
  }
  levels.sixteenBase = std::move(residuals);
  levels.expected = decodedFrom(std::move(luma), std::move(chroma[0]), std::move(chroma[1]));
  return levels;
}

// Rows are not aligned to bytes or sectors, so each header's bit position is recorded as it is
// written. The line pointers are worked out from these positions.
EncodedRows encodeRows(std::span<const ResidualRow> rows, uint16_t endRowNumber) {
  BitWriter bits;
  EncodedRows out;
  const auto header = [&](uint8_t plane, uint16_t number) {
    if (number >= (1u << row_header::kRowNumberBits)) {
      throw std::invalid_argument("row numbers are 13 bits");
    }
    out.headerBits.push_back(bits.bitCount());
    bits.put(row_header::kSync, row_header::kSyncBits);
    bits.put(plane, row_header::kPlaneBits);
    bits.put(number, row_header::kRowNumberBits);
    bits.put(0, 1);
  };
  for (const ResidualRow &row : rows) {
    if (row.code == nullptr) throw std::invalid_argument("residual row without a code");
    header(row.plane, row.number);
    for (const int8_t r : row.residuals) {
      // The signed residual is looked up by its byte value: -1 is symbol 255, -128 is symbol 128.
      const auto symbol = static_cast<uint8_t>(r);
      const int length = row.code->length[symbol];
      if (length == 0) throw std::invalid_argument("residual without a code");
      bits.put(row.code->bits[symbol], length);
    }
  }
  header(row_header::kLuma, endRowNumber);
  // The end header records a position too; dropping it keeps one entry per row.
  out.headerBits.pop_back();
  out.bytes = bits.take();
  // Padding to whole sectors makes the size a multiple of 2048, so the sector count taken from it
  // later is exact.
  out.bytes.resize(std::size_t{sectorsFor(out.bytes.size())} * kSectorBytes, 0);
  return out;
}

// With a = 8 and b = 1, sector 20 lies in group 2 at position 4 and becomes 2 * 9 + 4 = 22. A
// non-zero b needs a non-zero a, which is the divisor.
uint16_t interleavedSector(uint32_t sector, uint8_t a, uint8_t b) {
  const uint32_t mapped = b == 0 ? sector : (sector / a) * (a + b) + sector % a;
  if (mapped > 0xFFFF) throw std::invalid_argument("sector number does not fit in 16 bits");
  return static_cast<uint16_t>(mapped);
}

std::vector<uint8_t> linePointerTable(std::span<const uint32_t> sectors, uint32_t biasSector,
                                      uint8_t interleaveA, uint8_t interleaveB) {
  const uint16_t bias = interleavedSector(biasSector, interleaveA, interleaveB);
  std::vector<uint8_t> out;
  out.reserve(sectors.size() * 2);
  for (const uint32_t sector : sectors) {
    const uint16_t stored = interleavedSector(sector, interleaveA, interleaveB);
    // Both numbers are mapped before subtracting, because the gaps between groups count: with a =
    // 8 and b = 1, sectors 392 and 384 become 441 and 432, so the entry is 9, not 8.
    putLittleEndian16(out, static_cast<uint16_t>(stored - bias));
  }
  return out;
}

HigherResolutionImagePac writeHigherResolutionImagePac(const YccPlanes &highest,
                                                       const ImagePacOptions &options) {
  HigherResolutionImagePac result;
  result.levels = computeResiduals(highest);
  const ResidualLevels &levels = result.levels;
  ImagePacOptions header = options;
  header.highestResolution =
      levels.sixteenBase ? HighestResolution::sixteenBase : HighestResolution::fourBase;
  const uint8_t a = options.interleaveImageSectors, b = options.interleaveOtherSectors;
  // buildHeader checks the interleave counts; check them before any sector is mapped.
  (void)buildHeader(header);

  const Section four = fourBaseSection(levels.fourBaseLuma, a, b);
  std::optional<Section> sixteen;
  if (levels.sixteenBase) {
    // The 16Base section begins right after the padded 4Base rows: 100 sectors of rows give 389 +
    // 100 = 489. The result keeps this plain number, while the header word holds the interleaved
    // one.
    result.sixteenBaseStartSector = layout::kFourBaseRowsSector + sectorsFor(four.rows.size());
    sixteen = sixteenBaseSection(*levels.sixteenBase, result.sixteenBaseStartSector, a, b);
    // An override changes only the header word; the section itself is still placed at the computed
    // sector.
    if (!header.sixteenBaseStartWord) {
      header.sixteenBaseStartWord = interleavedSector(result.sixteenBaseStartSector, a, b);
    }
    // Any non-zero word marks the section present.
    if (!header.sixteenBasePresenceWord) header.sixteenBasePresenceWord = 1;
  }

  SectorImage file;
  file.place(layout::kHeaderSector, buildHeader(header));
  // Both smaller images are averaged from Base, not from the input planes. They take 18 and 72
  // sectors, so they end before sectors 23 and 96, where the next images start.
  file.place(layout::kBase16Sector, rowPairs(averageDown(levels.base, 4)));
  file.place(layout::kBase4Sector, rowPairs(averageDown(levels.base, 2)));
  file.place(layout::kBaseSector, rowPairs(levels.base));
  file.place(layout::kFourBaseLinePointerSector, four.linePointers);
  file.place(layout::kFourBaseHuffmanSector, four.tables);
  file.place(layout::kFourBaseRowsSector, four.rows);
  if (sixteen) {
    const uint32_t s = result.sixteenBaseStartSector;
    file.place(s + layout::kSixteenBaseLinePointerOffset, sixteen->linePointers);
    file.place(s + layout::kSixteenBaseHuffmanOffset, sixteen->tables);
    file.place(s + layout::kSixteenBaseRowsOffset, sixteen->rows);
  }
  result.bytes = file.take();
  return result;
}

}  // namespace ir::writer
