// Image Pacs whose highest resolution is 4Base or 16Base: the lower levels averaged down from
// the planes given, and the residuals that bring a reader's enlargement of them back to those
// planes, Huffman-coded in the residual sections.
//
// A residual is the wanted sample minus what the reader predicts there, limited to a signed
// byte; where the difference is larger the reader gets as close as that allows, and the result
// reports how many samples that was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "writer/huffman_encoder.h"
#include "writer/image_pac_writer.h"

namespace ir::writer {

// Row header of a residual row: sync, plane code, row number, a spare zero bit.
namespace row_header {
inline constexpr uint32_t kSync = 0xFFFFFE;
inline constexpr int kSyncBits = 24;
inline constexpr int kPlaneBits = 2;
inline constexpr int kRowNumberBits = 13;
inline constexpr int kBits = 40;
inline constexpr uint8_t kLuma = 0;
inline constexpr uint8_t kChroma1 = 2;
inline constexpr uint8_t kChroma2 = 3;
}  // namespace row_header

namespace layout {
// From the 16Base start sector S.
inline constexpr uint32_t kSixteenBaseLinePointerOffset = 10;
inline constexpr uint32_t kSixteenBaseHuffmanOffset = 12;
inline constexpr uint32_t kSixteenBaseRowsOffset = 14;
inline constexpr uint32_t kFourBaseLinePointerBias = 384;
}  // namespace layout

// Full-size planes of one resolution as a reader decodes them: luma and both chroma planes all
// width x height.
struct DecodedPlanes {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> luma, chroma1, chroma2;
};

struct SixteenBaseResiduals {
  std::vector<int8_t> luma;              // 3072 x 2048
  std::vector<int8_t> chroma1, chroma2;  // 1536 x 1024
};

struct ResidualLevels {
  YccPlanes base;                    // 768 x 512, averaged down
  std::vector<int8_t> fourBaseLuma;  // 1536 x 1024
  std::optional<SixteenBaseResiduals> sixteenBase;
  DecodedPlanes expected;       // a reader's whole image at the highest resolution
  uint64_t clampedSamples = 0;  // residuals limited to -128..127
};

// Planes of 4Base size (1536 x 1024 luma, 768 x 512 chroma) or 16Base size (3072 x 2048 luma,
// 1536 x 1024 chroma). Throws std::invalid_argument for other sizes.
ResidualLevels computeResiduals(const YccPlanes &highest);

// One row of a residual section.
struct ResidualRow {
  uint8_t plane = row_header::kLuma;
  uint16_t number = 0;
  std::span<const int8_t> residuals;
  const HuffmanCode *code = nullptr;
};

// Rows back to back, each behind its header, then the end header; zero bits up to the end of
// the last sector. headerBits[i] is where row i's header begins.
struct EncodedRows {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> headerBits;
};
EncodedRows encodeRows(std::span<const ResidualRow> rows, uint16_t endRowNumber);

// A line pointer table: each Image Pac sector in the interleaved numbering, relative to
// `biasSector` (also an Image Pac sector), as 16-bit little-endian entries.
std::vector<uint8_t> linePointerTable(std::span<const uint32_t> sectors, uint32_t biasSector,
                                      uint8_t interleaveA, uint8_t interleaveB);

// Sector numbers in interleaved numbering; throws std::invalid_argument past 16 bits.
uint16_t interleavedSector(uint32_t sector, uint8_t a, uint8_t b);

struct HigherResolutionImagePac {
  std::vector<uint8_t> bytes;
  ResidualLevels levels;
  uint32_t sixteenBaseStartSector = 0;  // Image Pac sector; 0 for a 4Base file
};

// A whole Image Pac from 4Base- or 16Base-size planes. The attribute byte names the resolution
// of the planes and the 16Base words describe the 16Base section (unless the options override
// them); options.highestResolution is not used.
HigherResolutionImagePac writeHigherResolutionImagePac(const YccPlanes &highest,
                                                       const ImagePacOptions &options = {});

}  // namespace ir::writer
