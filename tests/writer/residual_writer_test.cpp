/*
 * Checks the bytes of written image files by parsing them here without the writer's own tables:
 * stored codes become lookups, rows are decoded bit by bit, and the residuals, headers, padding
 * and sector pointers found are compared with what the writer reports. parseTable supplies
 * readSymbol, and walkSection drives both it and readHeader over one BitReader. The section tests
 * then match the header positions it recorded against the pointer lists. Smaller tests pin code
 * lengths, prediction kernels and residual limits to worked numbers. Order matters: a table must
 * be parsed before its rows can be walked, and a 16Base table is found only once the size of the
 * one before it is known.
 */
#include "writer/residual_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "writer/decoder_prediction.h"
#include "writer/huffman_encoder.h"

namespace ir::writer {
namespace {

constexpr std::size_t kSector = 2048;
// Equal to kSector but used as an offset: the header fields tested below are counted from the
// start of sector 1.
constexpr std::size_t kHeader = 2048;

// Bytes 0x12 0x34 give 0x1234. Header words and code fields are stored this way, line pointers the
// other way round. Both at and at + 1 must lie inside the buffer.
unsigned be16(const std::vector<uint8_t> &bytes, std::size_t at) {
  return (unsigned{bytes[at]} << 8) | bytes[at + 1];
}
unsigned le16(const std::vector<uint8_t> &bytes, std::size_t at) {
  return unsigned{bytes[at]} | (unsigned{bytes[at + 1]} << 8);
}

// Reads a byte buffer most significant bit first from any bit position.
class BitReader {
 public:
  // Keeps a reference, so the buffer must outlive the reader. The position counts from the start
  // of the file: sector s begins at bit s * 2048 * 8.
  BitReader(const std::vector<uint8_t> &bytes, uint64_t bit) : bytes_(bytes), bit_(bit) {}
  unsigned read(int count) {
    unsigned v = 0;
    for (int i = 0; i < count; ++i) {
      const std::size_t byte = static_cast<std::size_t>(bit_ / 8);
      // A decoder that has lost its place ends in an exception here instead of indexing beyond the
      // vector.
      if (byte >= bytes_.size()) throw std::out_of_range("read past the file");
      // Bit 0 of a byte is its 0x80 bit. At position 10 this takes byte 1 and shifts it right by
      // 5.
      v = (v << 1) | ((unsigned{bytes_[byte]} >> (7 - bit_ % 8)) & 1u);
      ++bit_;
    }
    return v;
  }
  uint64_t position() const { return bit_; }

 private:
  const std::vector<uint8_t> &bytes_;
  uint64_t bit_;
};

// A stored table parsed on its own terms: code (length, bits) -> residual.
struct ParsedTable {
  std::size_t size = 0;
  // Serves the prefix check, which has to go through the codes; decoding uses lookup instead.
  std::map<std::pair<int, unsigned>, int8_t> codes;
  // Indexed by the residual's unsigned byte, so -1 sits at 255. Zero means the residual has no
  // code.
  std::array<uint8_t, 256> lengths{};
  // residual byte + 1 by [length][code]; 0: no such code
  std::vector<std::vector<uint16_t>> lookup =
      std::vector<std::vector<uint16_t>>(17, std::vector<uint16_t>(1u << 16, 0));
};

// The first byte holds the entry count less one, then come four bytes per entry: length less one,
// a 16-bit code field and the residual byte. A first byte of 2 means 3 entries and 13 bytes in
// all. The size returned is what locates a table stored directly behind this one.
ParsedTable parseTable(const std::vector<uint8_t> &bytes, std::size_t at) {
  ParsedTable t;
  const std::size_t n = std::size_t{bytes[at]} + 1;
  t.size = 1 + 4 * n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = at + 1 + 4 * i;
    const int length = bytes[e] + 1;
    const unsigned field = be16(bytes, e + 1);
    EXPECT_LE(length, 12);
    // The code is aligned to the top of its field: the 3-bit code 110 is stored as 0xC000, its low
    // 13 bits must be zero, and shifting right by 13 gives back 6.
    EXPECT_EQ(field & ((1u << (16 - length)) - 1u), 0u) << "bits below the code are zero";
    const unsigned code = field >> (16 - length);
    // This rule keeps row headers unique in the stream. With codes of at most 12 bits, one can end
    // in 11 ones and the next can start with 11, a run of 22, while a header's sync needs 23.
    EXPECT_NE(code, (1u << length) - 1u) << "no code is all one bits";
    EXPECT_EQ(t.lengths[bytes[e + 3]], 0) << "one entry per residual";
    t.lengths[bytes[e + 3]] = static_cast<uint8_t>(length);
    t.codes[{length, code}] = static_cast<int8_t>(bytes[e + 3]);
    // The added 1 keeps residual byte 0 apart from an empty slot. Byte 0xFF becomes 256, which is
    // why the slots are 16 bits wide.
    t.lookup[static_cast<std::size_t>(length)][code] = static_cast<uint16_t>(bytes[e + 3] + 1);
  }
  return t;
}

// Lengthens the code one bit at a time and stops at the first match. That is the right one only
// because no code is the start of another. Exactly the bits of the code are consumed, leaving the
// reader at the next symbol.
int8_t readSymbol(BitReader &in, const ParsedTable &table) {
  unsigned code = 0;
  for (int length = 1; length <= 16; ++length) {
    code = (code << 1) | in.read(1);
    const uint16_t found = table.lookup[static_cast<std::size_t>(length)][code];
    if (found != 0) return static_cast<int8_t>(found - 1);
  }
  throw std::runtime_error("no code matches the stream");
}

struct RowHeader {
  unsigned sync, plane, number, spare;
};
// Consumes 40 bits from wherever the reader stands, since rows need not start on a byte boundary.
// It checks nothing; the callers compare the fields.
RowHeader readHeader(BitReader &in) {
  RowHeader h{};
  h.sync = in.read(24);
  h.plane = in.read(2);
  h.number = in.read(13);
  h.spare = in.read(1);
  return h;
}

// Turns a disc sector number, counted with b other sectors after every a image sectors, into an
// image sector number. With 3 and 1, 513 gives 128 * 3 + 1 = 385.
uint16_t removeInterleave(uint32_t x, unsigned a, unsigned b) {
  return b == 0 ? static_cast<uint16_t>(x) : static_cast<uint16_t>(x / (a + b) * a + x % (a + b));
}
// The inverse: with 3 and 1, image sector 384 becomes 128 * 4 = 512. Testing b first also avoids a
// division by zero when both values are 0.
uint16_t addInterleave(uint32_t x, unsigned a, unsigned b) {
  return b == 0 ? static_cast<uint16_t>(x) : static_cast<uint16_t>(x / a * (a + b) + x % a);
}

// The Image Pac sector a line pointer entry names, as a reader loads it.
uint32_t pointedSector(unsigned entry, uint32_t biasSector, unsigned a, unsigned b) {
  // The bias is added before the interleave is removed because entries are distances in disc
  // numbering. With bias 512 and 3/1, entry 9 gives 521, then 130 * 3 + 1 = 391. The mask keeps
  // the sum to 16 bits.
  return removeInterleave((entry + biasSector) & 0xFFFF, a, b);
}

// --- Huffman codes -----------------------------------------------------------------------

uint64_t codedBits(const ResidualCounts &counts, const std::array<uint8_t, 256> &lengths) {
  uint64_t bits = 0;
  for (std::size_t s = 0; s < 256; ++s) bits += counts[s] * lengths[s];
  return bits;
}

TEST(ResidualHuffmanCode, LengthsAreLimitedPrefixFreeAndStoredAsTheyAre) {
  struct Case {
    const char *name;
    ResidualCounts counts;
  };
  std::vector<Case> cases;
  ResidualCounts one{};
  one[0] = 1000;
  cases.push_back({"one residual", one});
  ResidualCounts two{};
  two[1] = 5;
  two[0xFF] = 7;
  cases.push_back({"two residuals", two});
  ResidualCounts skewed{};  // Fibonacci counts: unlimited Huffman lengths reach 29 bits
  uint64_t f0 = 1, f1 = 1;
  for (std::size_t s = 0; s < 30; ++s) {
    // Steps of 3 leave unused byte values between the used ones, so the check for absent residuals
    // has cases on both sides.
    skewed[s * 3] = f0;
    const uint64_t next = f0 + f1;
    f0 = f1;
    f1 = next;
  }
  cases.push_back({"skewed", skewed});
  ResidualCounts all{};
  // 256 equal counts would fit 8-bit codes exactly, but that would use the all-ones pattern, so
  // some codes have to be longer.
  all.fill(3);
  cases.push_back({"every byte value", all});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<uint8_t, 256> lengths = limitedCodeLengths(c.counts);
    const HuffmanCode code = canonicalCode(lengths);
    const std::vector<uint8_t> table = storedHuffmanTable(code);
    const ParsedTable parsed = parseTable(table, 0);
    EXPECT_EQ(parsed.size, table.size());
    for (std::size_t s = 0; s < 256; ++s) {
      EXPECT_EQ(parsed.lengths[s], lengths[s]) << "residual byte " << s;
      EXPECT_EQ(lengths[s] != 0, c.counts[s] != 0) << "residual byte " << s;
    }
    // Prefix-free, with room left for the all-ones code: the Kraft sum stays below 1.
    uint64_t kraft = 0;
    for (const auto &[key, value] : parsed.codes) {
      // Scaled by 2^16 to stay in integers. Lengths 1, 2, 3 and 4 add up to 61440, and the 4096
      // missing from 65536 is the place of the code 1111.
      kraft += uint64_t{1} << (16 - key.first);
      for (const auto &[other, unused] : parsed.codes) {
        // Pairs with a shorter other code are skipped here and tested when the two swap roles.
        if (other == key || other.first < key.first) continue;
        // Cuts the longer code to the shorter one's length: 101 cut to two bits is 10, so 10 and
        // 101 could not both be codes.
        EXPECT_NE(other.second >> (other.first - key.first), key.second) << "prefix";
      }
    }
    EXPECT_LT(kraft, uint64_t{1} << 16);
  }
}

TEST(ResidualHuffmanCode, LengthsAreOptimalForSmallCounts) {
  // With the all-ones code held back, 4, 2, 1, 1 codes in 1 + 2 + 3 + 4 bits at best: 15 bits.
  ResidualCounts counts{};
  counts[0] = 4;
  counts[1] = 2;
  counts[2] = 1;
  counts[0x80] = 1;
  // 4 * 1 + 2 * 2 + 1 * 3 + 1 * 4 = 15. If the all-ones code were allowed, lengths 1, 2, 3, 3
  // would need only 14.
  EXPECT_EQ(codedBits(counts, limitedCodeLengths(counts)), 15u);
}

TEST(ResidualHuffmanCode, RefusesWhatCannotBeCoded) {
  EXPECT_THROW(limitedCodeLengths(ResidualCounts{}), std::invalid_argument);
  ResidualCounts all{};
  all.fill(1);
  EXPECT_THROW(limitedCodeLengths(all, 8), std::invalid_argument);  // 257 leaves in 8 bits
  EXPECT_THROW(limitedCodeLengths(all, 17), std::invalid_argument);
}

// --- Prediction kernels, against worked examples -------------------------------------------

TEST(ResidualPrediction, KernelsGiveTheWorkedExamples) {
  // The 99s mark columns that must be filled from their neighbours; one that leaked into the
  // result would show.
  std::vector<uint8_t> row{10, 99, 30, 99, 50};
  prediction::interpolateSampleRow(row, 2);
  EXPECT_EQ(row, (std::vector<uint8_t>{10, 20, 30, 40, 50}));

  std::vector<uint8_t> midpoint(3);
  const std::vector<uint8_t> upper{10, 99, 30}, lower{20, 99, 40};
  prediction::interpolateMidpointRow(midpoint, upper, lower, 2);
  // The outer values are means of two, such as 10 and 20. The middle one is the mean of four: (10
  // + 30 + 20 + 40) / 4 = 25.
  EXPECT_EQ(midpoint, (std::vector<uint8_t>{15, 25, 35}));

  // A 4x band, spacing 2, columns 0-4: samples 0 and 16 above, 160 and 240 below.
  const std::vector<uint8_t> top{0, 7, 7, 7, 16}, bottom{160, 7, 7, 7, 240};
  // Row dy weighs top and bottom by (4 - dy) / 4 and dy / 4. For dy = 1 the ends are 160 / 4 = 40
  // and 12 + 60 = 72, and the columns between rise by 8.
  const std::vector<std::vector<uint8_t>> want{
      {0, 4, 8, 12, 16}, {40, 48, 56, 64, 72}, {80, 92, 104, 116, 128}, {120, 136, 152, 168, 184}};
  for (int dy = 0; dy < 4; ++dy) {
    std::vector<uint8_t> band = top;
    prediction::interpolateBandRow(band, top, bottom, 2, dy);
    EXPECT_EQ(band, want[static_cast<std::size_t>(dy)]) << "band row " << dy;
  }
}

TEST(ResidualPrediction, GridAddRepeatsTheNextResidualAfterTheLastGridColumn) {
  // Spacing 2 over 8 columns: grid columns 0, 2, 4, 6; column 7 takes residual 4, or the last.
  std::vector<uint8_t> row(8, 100);
  // Residuals count from 0, so column 7 gets the fifth value: 100 + 5 = 105.
  const std::vector<int8_t> residuals{1, 2, 3, 4, 5};
  prediction::addOnGrid(row, residuals, 2);
  EXPECT_EQ(row, (std::vector<uint8_t>{101, 100, 102, 100, 103, 100, 104, 105}));
  std::vector<uint8_t> clamped{4, 250};
  prediction::addOnGrid(clamped, std::vector<int8_t>{-10, 20}, 1);
  // 4 - 10 and 250 + 20 both leave the byte range and stop at its ends instead of wrapping.
  EXPECT_EQ(clamped, (std::vector<uint8_t>{0, 255}));
}

// --- Residuals ------------------------------------------------------------------------------

YccPlanes flatPlanes(int width, int height, uint8_t luma) {
  YccPlanes p;
  p.width = width;
  p.height = height;
  const auto n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  p.luma.assign(n, luma);
  // One chroma sample stands for a 2 by 2 block of luma, hence a quarter of the count.
  p.chroma1.assign(n / 4, kNeutralChroma1);
  p.chroma2.assign(n / 4, kNeutralChroma2);
  return p;
}

TEST(Residuals, ALoneBrightPixelIsLimitedToASignedByte) {
  // Base averages the pixel at (1, 1) to 64 at (0, 0); the reader predicts (1, 1) as the
  // mean of 64 and three zeros, 16, and 239 more than a residual holds.
  YccPlanes target = flatPlanes(kFourBaseWidth, kFourBaseHeight, 0);
  target.luma[kFourBaseWidth + 1] = 255;
  const ResidualLevels levels = computeResiduals(target);
  // Only the bright pixel is cut: 255 - 16 = 239 becomes 127, so the reader rebuilds 143.
  EXPECT_EQ(levels.clampedSamples, 1u);
  EXPECT_EQ(levels.fourBaseLuma[kFourBaseWidth + 1], 127);
  EXPECT_EQ(levels.expected.luma[kFourBaseWidth + 1], 16 + 127);
  // Predicted as 64 but truly 0, this pixel needs -64, which fits and restores it exactly.
  EXPECT_EQ(levels.fourBaseLuma[0], -64);
  EXPECT_EQ(levels.expected.luma[0], 0);
}

TEST(Residuals, RefusePlanesOfOtherSizes) {
  EXPECT_THROW(computeResiduals(flatPlanes(kBaseWidth, kBaseHeight, 9)), std::invalid_argument);
  YccPlanes shortChroma = flatPlanes(kFourBaseWidth, kFourBaseHeight, 9);
  // A single missing sample is enough for both entry points to refuse the planes.
  shortChroma.chroma2.pop_back();
  EXPECT_THROW(computeResiduals(shortChroma), std::invalid_argument);
  EXPECT_THROW(writeHigherResolutionImagePac(shortChroma), std::invalid_argument);
}

TEST(Residuals, SyntheticSceneKeepsItsFinestDetailAt16Base) {
  const YccPlanes scene = syntheticScene16Base();
  const ResidualLevels levels = computeResiduals(scene);
  // The exact luma comparison below depends on this: one clamped sample would make the rebuilt
  // plane differ from the scene.
  EXPECT_EQ(levels.clampedSamples, 0u);
  ASSERT_TRUE(levels.sixteenBase.has_value());
  EXPECT_EQ(levels.expected.luma, scene.luma);
  // Stored chroma lands on the even rows and columns of the full-size chroma planes.
  for (int y = 0; y < kSixteenBaseHeight; y += 2) {
    for (int x = 0; x < kSixteenBaseWidth; x += 2) {
      const auto full =
          static_cast<std::size_t>(y) * kSixteenBaseWidth + static_cast<std::size_t>(x);
      const auto half = static_cast<std::size_t>(y / 2) * (kSixteenBaseWidth / 2) +
                        static_cast<std::size_t>(x / 2);
      ASSERT_EQ(levels.expected.chroma1[full], scene.chroma1[half]) << x << "," << y;
      ASSERT_EQ(levels.expected.chroma2[full], scene.chroma2[half]) << x << "," << y;
    }
  }
  // The one-pixel checkerboard is there at 16Base and averaged away at Base.
  const std::size_t row = 1600 * kSixteenBaseWidth;
  EXPECT_NE(scene.luma[row + 1500], scene.luma[row + 1501]);
  // The same spot as above, with row 1600 and column 1500 each divided by 4.
  EXPECT_NEAR(levels.base.luma[400 * kBaseWidth + 375], 128, 2);
}

// --- The sections in the file ---------------------------------------------------------------

// Walks one section row by row with the reader's own rules, checking each header, and returns
// the residuals of each row and where each header began.
struct WalkedRow {
  RowHeader header;
  // Counted from the start of the file, so dividing by 2048 * 8 gives the sector that a line
  // pointer must name.
  uint64_t headerBit;
  std::vector<int8_t> residuals;
};
struct WalkedSection {
  std::vector<WalkedRow> rows;
  // Stays 0 when the walk stops early.
  std::size_t endByte = 0;  // after the padding of the last sector
};

// Every bit position from `firstBit` up to `endBit` at which 23 one bits and a zero begin.
std::vector<uint64_t> syncPositions(const std::vector<uint8_t> &file, uint64_t firstBit,
                                    uint64_t endBit) {
  std::vector<uint64_t> found;
  uint32_t window = 0;
  for (uint64_t bit = firstBit; bit < endBit; ++bit) {
    const unsigned value =
        (unsigned{file[static_cast<std::size_t>(bit / 8)]} >> (7 - bit % 8)) & 1u;
    window = ((window << 1) | value) & 0xFFFFFFu;
    // The match is noticed on the sync's last bit, so 23 is taken off to report its first: a sync
    // filling bits 0 to 23 is reported as 0.
    if (bit + 1 - firstBit >= 24 && window == 0xFFFFFEu) found.push_back(bit + 1 - 24);
  }
  return found;
}
// order[i % size]: code count and table of row i; planes[i % size]: its plane code.
WalkedSection walkSection(const std::vector<uint8_t> &file, uint32_t firstSector,
                          const std::vector<std::pair<unsigned, const ParsedTable *>> &order,
                          unsigned rowCount, unsigned endNumber,
                          const std::vector<unsigned> &planes) {
  WalkedSection section;
  std::vector<WalkedRow> &rows = section.rows;
  // The position is set once and rows follow each other without alignment, so one miscounted bit
  // would throw off the rows after it.
  BitReader in(file, uint64_t{firstSector} * kSector * 8);
  for (unsigned i = 0; i < rowCount; ++i) {
    WalkedRow row;
    row.headerBit = in.position();
    row.header = readHeader(in);
    // With the four 16Base entries, row 6 takes entry 2, the first chroma table with 1536 codes.
    const auto &[count, table] = order[i % order.size()];
    EXPECT_EQ(row.header.plane, planes[i % planes.size()]);
    row.residuals.reserve(count);
    for (unsigned k = 0; k < count; ++k) row.residuals.push_back(readSymbol(in, *table));
    rows.push_back(std::move(row));
    // A failure anywhere in the test so far stops the walk, as one lost row would flood the
    // output. The section may then be short, so callers must check HasFailure before indexing its
    // rows.
    if (::testing::Test::HasFailure()) return section;
  }
  const uint64_t endHeaderBit = in.position();
  const RowHeader end = readHeader(in);
  EXPECT_EQ(end.sync, 0xFFFFFEu);
  EXPECT_EQ(end.plane, 0u);
  // The closing header carries the number after the last row, such as 1024 for rows 0 to 1023.
  EXPECT_EQ(end.number, endNumber);
  EXPECT_EQ(end.spare, 0u);
  // Zero bits to the end of the sector.
  while (in.position() % (kSector * 8) != 0) EXPECT_EQ(in.read(1), 0u);
  section.endByte = static_cast<std::size_t>(in.position() / 8);
  // A reader scanning bit by bit meets the headers and nothing else.
  std::vector<uint64_t> headers;
  for (const WalkedRow &row : rows) headers.push_back(row.headerBit);
  headers.push_back(endHeaderBit);
  // Equality works both ways: no header is missed, and no coded residuals imitate one.
  EXPECT_EQ(syncPositions(file, uint64_t{firstSector} * kSector * 8, in.position()), headers);
  return section;
}

// Faint luma noise with rare outliers of any size: many residual values are rare, so the code
// runs up to its longest lengths.
YccPlanes noisyFourBase() {
  YccPlanes p = flatPlanes(kFourBaseWidth, kFourBaseHeight, 0);
  uint32_t state = 12345;
  for (uint8_t &v : p.luma) {
    // The fixed seed and wrapping 32-bit arithmetic give the same noise on each run.
    state = state * 1664525u + 1013904223u;
    const uint32_t r = state >> 8;
    // About one sample in 1024 may take any byte value; the rest stay within 126 to 130.
    v = static_cast<uint8_t>((r & 0x3FF) == 0 ? (r >> 10) & 0xFF : 126 + (r >> 10) % 5);
  }
  return p;
}

TEST(FourBaseSection, RowsTablesAndPointersAreWhereAReaderLooks) {
  struct Case {
    const char *name;
    YccPlanes scene;
    uint8_t a, b;
  };
  const Case cases[] = {{"synthetic scene", syntheticScene4Base(), 0, 0},
                        {"noise, interleave 3/1", noisyFourBase(), 3, 1}};
  for (const auto &[name, scene, a, b] : cases) {
    SCOPED_TRACE(name);
    ImagePacOptions options;
    options.interleaveImageSectors = a;
    options.interleaveOtherSectors = b;
    options.orientation = StoredOrientation::rotate180;
    const HigherResolutionImagePac pac = writeHigherResolutionImagePac(scene, options);
    const std::vector<uint8_t> &file = pac.bytes;
    EXPECT_EQ(file[kHeader + 1538], (1u << 2) | 2u);  // 4Base held, turned 180 degrees
    // With no 16Base section in the file, both its start word and its presence word are zero.
    EXPECT_EQ(be16(file, kHeader + 1539), 0u);
    EXPECT_EQ(be16(file, kHeader + 1541), 0u);
    // The two counts share a byte, a in the low four bits: 3 and 1 give 0x13.
    EXPECT_EQ(file[kHeader + 1545], a | (b << 4));

    // A table takes at most 1 + 4 * 256 = 1025 bytes, so it fits in sector 388 and the rows can
    // start at 389.
    const ParsedTable table = parseTable(file, 388 * kSector);
    if (a != 0) {
      // Only the noise case has an interleave. Reaching exactly 12 shows that its rare residuals
      // really push the code to the limit.
      EXPECT_EQ(*std::max_element(table.lengths.begin(), table.lengths.end()), 12);
    }
    const WalkedSection section = walkSection(file, 389, {{1536, &table}}, 1024, 1024, {0});
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(file.size(), section.endByte);
    const std::vector<WalkedRow> &rows = section.rows;
    for (unsigned y = 0; y < 1024; ++y) {
      const WalkedRow &row = rows[y];
      ASSERT_EQ(row.header.sync, 0xFFFFFEu) << "row " << y;
      ASSERT_EQ(row.header.number, y);
      ASSERT_EQ(row.header.spare, 0u);
      const std::vector<int8_t> want(pac.levels.fourBaseLuma.begin() + y * 1536,
                                     pac.levels.fourBaseLuma.begin() + (y + 1) * 1536);
      ASSERT_EQ(row.residuals, want) << "row " << y;
    }
    // Entry k: the sector holding row 4k's header, relative to sector 384 in the disc's
    // numbering.
    const uint32_t bias = addInterleave(384, a, b);
    for (unsigned k = 0; k < 256; ++k) {
      const unsigned entry = le16(file, 387 * kSector + 2 * k);
      // The division drops the place within the sector: an entry says only which sector to load,
      // and the header may begin at any bit of it.
      EXPECT_EQ(pointedSector(entry, bias, a, b), rows[4 * k].headerBit / (kSector * 8))
          << "entry " << k;
    }
  }
}

TEST(SixteenBaseSection, RowsTablesAndPointersAreWhereAReaderLooks) {
  const YccPlanes scene = syntheticScene16Base();
  ImagePacOptions options;
  options.interleaveImageSectors = 2;
  options.interleaveOtherSectors = 1;
  const HigherResolutionImagePac pac = writeHigherResolutionImagePac(scene, options);
  const std::vector<uint8_t> &file = pac.bytes;
  const unsigned a = 2, b = 1;
  EXPECT_EQ(file[kHeader + 1538], 2u << 2);
  // Stored in disc numbering. It is kept in this form because the line pointers below are relative
  // to it.
  const unsigned storedStart = be16(file, kHeader + 1539);
  EXPECT_NE(be16(file, kHeader + 1541), 0u);
  const uint32_t start = removeInterleave(storedStart, a, b);
  EXPECT_EQ(start, pac.sixteenBaseStartSector);

  // The 4Base section still ends where the 16Base one begins.
  const ParsedTable fourTable = parseTable(file, 388 * kSector);
  const WalkedSection four = walkSection(file, 389, {{1536, &fourTable}}, 1024, 1024, {0});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(four.endByte, start * kSector);
  const ParsedTable luma = parseTable(file, (start + 12) * kSector);
  const ParsedTable chroma1 = parseTable(file, (start + 12) * kSector + luma.size);
  // Three tables can need 3 * 1025 = 3075 bytes, more than one sector, which fits the two sectors
  // left before the rows at start + 14.
  const ParsedTable chroma2 = parseTable(file, (start + 12) * kSector + luma.size + chroma1.size);
  // Each group holds two luma rows and one row of each chroma plane, so 1024 groups make 4096
  // rows. Numbering follows luma rows, so the closing number is 2048.
  const WalkedSection section = walkSection(
      file, start + 14, {{3072, &luma}, {3072, &luma}, {1536, &chroma1}, {1536, &chroma2}}, 4096,
      2048, {0, 0, 2, 3});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(file.size(), section.endByte);
  const std::vector<WalkedRow> &rows = section.rows;
  const SixteenBaseResiduals &want = *pac.levels.sixteenBase;
  for (unsigned k = 0; k < 1024; ++k) {
    const WalkedRow *group = &rows[4 * k];
    for (unsigned r = 0; r < 4; ++r) {
      ASSERT_EQ(group[r].header.sync, 0xFFFFFEu);
      // Chroma rows reuse the number of the group's first luma row: group 5 is numbered 10, 11,
      // 10, 10.
      ASSERT_EQ(group[r].header.number, r == 1 ? 2 * k + 1 : 2 * k) << "group " << k;
      ASSERT_EQ(group[r].header.spare, 0u);
    }
    for (unsigned r = 0; r < 2; ++r) {
      const auto first = want.luma.begin() + (2 * k + r) * 3072;
      ASSERT_TRUE(std::equal(group[r].residuals.begin(), group[r].residuals.end(), first));
    }
    ASSERT_TRUE(std::equal(group[2].residuals.begin(), group[2].residuals.end(),
                           want.chroma1.begin() + k * 1536));
    ASSERT_TRUE(std::equal(group[3].residuals.begin(), group[3].residuals.end(),
                           want.chroma2.begin() + k * 1536));
    // Entry 2k: luma row 2k's header; 2k + 1: chroma 1 row 2k's header; both relative to the
    // start as the header stores it.
    const unsigned lumaEntry = le16(file, (start + 10) * kSector + 4 * k);
    // Each group has two 2-byte entries, so group 3 uses bytes 12 and 14. The 2048 entries fill
    // the two sectors before the tables exactly.
    const unsigned chromaEntry = le16(file, (start + 10) * kSector + 4 * k + 2);
    // storedStart goes in unconverted, unlike sector 384 in the 4Base test, because it already
    // counts the other sectors.
    ASSERT_EQ(pointedSector(lumaEntry, storedStart, a, b), group[0].headerBit / (kSector * 8));
    ASSERT_EQ(pointedSector(chromaEntry, storedStart, a, b), group[2].headerBit / (kSector * 8));
  }
}

TEST(SixteenBaseSection, HeaderOverridesAreKept) {
  ImagePacOptions options;
  options.sixteenBaseStartWord = 0x1234;
  options.sixteenBasePresenceWord = 0;
  const HigherResolutionImagePac pac =
      writeHigherResolutionImagePac(syntheticScene16Base(), options);
  EXPECT_EQ(be16(pac.bytes, kHeader + 1539), 0x1234u);
  // The presence word can be forced to 0 even though a 16Base scene is written, and the resolution
  // byte checked next still says 16Base.
  EXPECT_EQ(be16(pac.bytes, kHeader + 1541), 0u);
  EXPECT_EQ(pac.bytes[kHeader + 1538], 2u << 2);
}

}  // namespace
}  // namespace ir::writer
