/*
 * Checks the image PAC writer and its helpers byte by byte and colour by colour. The header and
 * layout tests feed planes with known samples to writeImagePac and compare bytes at fixed offsets,
 * while blockMean recomputes the smaller images straight from the Base planes. The colour tests
 * send an RGB picture through rgbToYcc, widen the chroma with widenedChroma, decode it with
 * ReferenceDecoder and put limits on the error. The rest covers the stored orientation, the
 * synthetic scene and the disc information. Each test builds its own input, so the order of the
 * tests does not matter.
 */
#include "writer/image_pac_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ir::writer {
namespace {

// The header fills the second 2048-byte sector. Offsets added to this constant, and those in the
// case table, count from the start of the header.
constexpr std::size_t kHeaderOffset = 2048;

// Reads two bytes, high byte first; the caller must make sure that at + 1 is inside the file.
unsigned be16(const std::vector<uint8_t> &bytes, std::size_t at) {
  return (static_cast<unsigned>(bytes[at]) << 8) | bytes[at + 1];
}

// Base planes whose samples tell their position: a misplaced row or plane shows up.
YccPlanes patternedBase() {
  YccPlanes p;
  const std::size_t w = kBaseWidth, h = kBaseHeight;
  p.luma.resize(w * h);
  // Chroma has half the width and half the height of luma, hence a quarter of the samples.
  p.chroma1.resize(w * h / 4);
  p.chroma2.resize(w * h / 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) p.luma[y * w + x] = static_cast<uint8_t>(x + 3 * y);
  // Values wrap at 256. The two planes follow different formulas, so swapping them shows at once:
  // at (0, 0) chroma1 is 0 and chroma2 is 255.
  for (std::size_t y = 0; y < h / 2; ++y) {
    for (std::size_t x = 0; x < w / 2; ++x) {
      p.chroma1[y * w / 2 + x] = static_cast<uint8_t>(x * 5 + y);
      p.chroma2[y * w / 2 + x] = static_cast<uint8_t>(255 - x - 7 * y);
    }
  }
  return p;
}

// --- Header -------------------------------------------------------------------------------

TEST(ImagePacHeader, DefaultsMakeAValidBaseHeader) {
  const auto file = writeImagePac(patternedBase());
  EXPECT_EQ(std::string(file.begin() + kHeaderOffset, file.begin() + kHeaderOffset + 7), "PCD_IPI");
  // The version word directly follows the seven signature characters.
  EXPECT_EQ(be16(file, kHeaderOffset + 7), 5u);
  EXPECT_EQ(file[kHeaderOffset + 1538], 0x00);  // as stored, highest resolution Base
  EXPECT_EQ(be16(file, kHeaderOffset + 1539), 0u);
  EXPECT_EQ(be16(file, kHeaderOffset + 1541), 0u);  // no 16Base section
  EXPECT_EQ(file[kHeaderOffset + 1545], 0x00);      // no interleaving
  // No scene-balance block unless asked for.
  EXPECT_TRUE(std::all_of(file.begin() + kHeaderOffset + 225, file.begin() + kHeaderOffset + 237,
                          [](uint8_t b) { return b == 0; }));
}

// Each case changes a few options, builds the header and compares the bytes from its offset on
// with the expected ones, so both place and bit order are pinned.
TEST(ImagePacHeader, FieldsLandAtTheirOffsetsAndBits) {
  struct Case {
    const char *name;
    ImagePacOptions options;
    std::size_t offset;
    std::vector<uint8_t> expected;
  };
  // Starts from default options, so a case differs from the defaults only in what its lambda sets.
  const auto with = [](auto change) {
    ImagePacOptions o;
    change(o);
    return o;
  };
  // Signed balances are stored as 16-bit two's complement, high byte first: 120 is 00 78, -120 is
  // FF 88 and -2 is FF FE. With "SBA" and the three extra bytes they make the twelve bytes from
  // offset 225 that the defaults leave zero.
  SceneBalance balance;
  balance.extra = {0x11, 0x22, 0x33};
  balance.red = 120;
  balance.green = -120;
  balance.blue = -2;
  const std::vector<Case> cases = {
      {"version", with([](auto &o) { o.version = 0x0102; }), 7, {0x01, 0x02}},
      {"rotated ccw",
       with([](auto &o) { o.orientation = StoredOrientation::rotate90CounterClockwise; }),
       1538,
       {0x01}},
      {"rotated 180",
       with([](auto &o) { o.orientation = StoredOrientation::rotate180; }),
       1538,
       {0x02}},
      {"rotated cw",
       with([](auto &o) { o.orientation = StoredOrientation::rotate90Clockwise; }),
       1538,
       {0x03}},
      {"invalid highest",
       with([](auto &o) { o.highestResolution = HighestResolution::invalid; }),
       1538,
       {0x0C}},
      {"high bits with orientation",
       with([](auto &o) {
         // The other attribute bits take the high half of the byte and the orientation the lowest
         // bits: 0x0A and 3 give 0xA3.
         o.otherAttributeBits = 0x0A;
         o.orientation = StoredOrientation::rotate90Clockwise;
       }),
       1538,
       {0xA3}},
      {"interleave a low, b high",
       with([](auto &o) {
         // Both counts share one byte, the image sectors in the low half and the other sectors in
         // the high half, so 3 and 1 give 0x13.
         o.interleaveImageSectors = 3;
         o.interleaveOtherSectors = 1;
       }),
       1545,
       {0x13}},
      {"16Base words",
       with([](auto &o) {
         // The presence word lies right behind the start word, so one comparison of four bytes
         // covers both.
         o.sixteenBaseStartWord = 0x0183;
         o.sixteenBasePresenceWord = 0x0001;
       }),
       1539,
       {0x01, 0x83, 0x00, 0x01}},
      {"scene balance",
       with([&](auto &o) { o.sceneBalance = balance; }),
       225,
       {'S', 'B', 'A', 0x11, 0x22, 0x33, 0x00, 0x78, 0xFF, 0x88, 0xFF, 0xFE}},
      {"description bytes",
       with([](auto &o) {
         // The patch starts at 22 but the comparison at 21 and ends one byte after it, so a patch
         // that spills over on either side would show.
         o.headerBytes.push_back({22, {'a', 'b', 'c'}});
       }),
       21,
       {0x00, 'a', 'b', 'c', 0x00}},
      {"patch wins over fields",
       with([](auto &o) {
         // The orientation alone would give 0x02; finding 0x05 shows that the patches are applied
         // after the fields.
         o.orientation = StoredOrientation::rotate180;
         o.headerBytes.push_back({1538, {0x05}});
       }),
       1538,
       {0x05}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto head = buildHeader(c.options);
    const std::vector<uint8_t> got(
        head.begin() + static_cast<std::ptrdiff_t>(c.offset),
        head.begin() + static_cast<std::ptrdiff_t>(c.offset + c.expected.size()));
    EXPECT_EQ(got, c.expected);
    // The header sector of a whole file is the same.
    if (c.options.highestResolution != HighestResolution::invalid) {
      // The case with the invalid resolution is checked through buildHeader alone.
      const auto file = writeImagePac(patternedBase(), c.options);
      EXPECT_TRUE(std::equal(head.begin(), head.end(), file.begin() + kHeaderOffset));
    }
  }
}

// Each case breaks one rule, and writeImagePac must answer with invalid_argument rather than write
// a file.
TEST(ImagePacHeader, RefusesOptionsThatDoNotFit) {
  const auto with = [](auto change) {
    ImagePacOptions o;
    change(o);
    return o;
  };
  const std::vector<std::pair<const char *, ImagePacOptions>> cases = {
      {"a too large", with([](auto &o) { o.interleaveImageSectors = 16; })},
      {"b too large", with([](auto &o) {
         // The first count is valid here, so that only the second one, too large for its four
         // bits, can cause the refusal.
         o.interleaveImageSectors = 1;
         o.interleaveOtherSectors = 16;
       })},
      {"b without a", with([](auto &o) { o.interleaveOtherSectors = 2; })},
      {"attribute bits", with([](auto &o) { o.otherAttributeBits = 0x10; })},
      {"patch past the end", with([](auto &o) {
         // 2047 is the last byte of the header, so the second byte of this patch would fall
         // outside.
         o.headerBytes.push_back({2047, {1, 2}});
       })},
      {"patch offset past the end", with([](auto &o) {
         // An empty patch writes nothing, yet its offset alone must be enough for a refusal.
         o.headerBytes.push_back({4096, {}});
       })},
      {"4Base without residuals",
       with([](auto &o) { o.highestResolution = HighestResolution::fourBase; })},
      {"16Base without residuals",
       with([](auto &o) { o.highestResolution = HighestResolution::sixteenBase; })},
  };
  for (const auto &[name, options] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(writeImagePac(patternedBase(), options), std::invalid_argument);
  }
}

TEST(ImagePacHeader, AddInterleaveIsTheInverseOfTheReadersMapping) {
  // The reader maps x to (x div (a + b)) * a + x mod (a + b).
  for (const auto &[a, b] : {std::pair<uint8_t, uint8_t>{1, 1}, {3, 1}, {2, 5}, {15, 15}}) {
    for (unsigned sector : {0u, 1u, 2u, 3u, 387u, 1000u}) {
      const unsigned stored = addInterleave(static_cast<uint16_t>(sector), a, b);
      // For a = 3, b = 1, sector 387 is stored at 516: 516 / 4 * 3 + 516 % 4 is 387 again.
      EXPECT_EQ((stored / (a + b)) * a + stored % (a + b), sector) << int(a) << "," << int(b);
    }
  }
  // With b = 0 nothing lies between the image sectors, so the number stays the same.
  EXPECT_EQ(addInterleave(387, 4, 0), 387);
  // The round trip alone cannot settle this value, since with a = b = 1 the reader's formula maps
  // both 387 and 388 to 194. The fixed number pins which of the two the writer picks.
  EXPECT_EQ(addInterleave(194, 1, 1), 388);
}

// --- Layout and averaging -------------------------------------------------------------------

TEST(ImagePacLayout, BaseImagesLieAsRowPairsAtTheirSectors) {
  const YccPlanes base = patternedBase();
  const auto file = writeImagePac(base);
  // Base starts at sector 96 and takes 256 pairs of 2304 bytes, which is 288 sectors; together
  // that makes 384.
  ASSERT_EQ(file.size(), 384u * 2048u);

  // Base from byte 196608: pair k = luma rows 2k, 2k+1, chroma-1 row k, chroma-2 row k.
  for (std::size_t k : {0u, 1u, 100u, 255u}) {
    // A pair is two luma rows of 768 bytes and two chroma rows of 384, or 2304 bytes, so chroma-1
    // starts at 1536 and chroma-2 at 1920.
    const std::size_t pair = 196608 + k * 2304;
    for (std::size_t x : {0u, 1u, 383u, 767u}) {
      EXPECT_EQ(file[pair + x], base.luma[2 * k * 768 + x]);
      EXPECT_EQ(file[pair + 768 + x], base.luma[(2 * k + 1) * 768 + x]);
    }
    for (std::size_t x : {0u, 1u, 383u}) {
      EXPECT_EQ(file[pair + 1536 + x], base.chroma1[k * 384 + x]);
      EXPECT_EQ(file[pair + 1920 + x], base.chroma2[k * 384 + x]);
    }
  }

  // Sector 0 and the gaps between the images stay zero.
  const auto zeroSectors = [&](std::size_t first, std::size_t last) {
    // Both sector numbers are inclusive.
    return std::all_of(file.begin() + static_cast<std::ptrdiff_t>(first * 2048),
                       file.begin() + static_cast<std::ptrdiff_t>((last + 1) * 2048),
                       [](uint8_t b) { return b == 0; });
  };
  // Sector 1 is left out because it holds the header.
  EXPECT_TRUE(zeroSectors(0, 0));
  EXPECT_TRUE(zeroSectors(2, 3));
  // The image at byte 8192 fills 64 * 576 bytes, sectors 4 to 21, and the next starts at sector
  // 23. That one takes 128 * 1152 bytes, sectors 23 to 94, which leaves 95 as the gap before Base.
  EXPECT_TRUE(zeroSectors(22, 22));
  EXPECT_TRUE(zeroSectors(95, 95));
  // The last byte of each image is where its size says.
  EXPECT_EQ(file[8192 + 64 * 576 - 1], averageDown(base, 4).chroma2.back());
  EXPECT_EQ(file[47104 + 128 * 1152 - 1], averageDown(base, 2).chroma2.back());
  EXPECT_EQ(file[196608 + 256 * 2304 - 1], base.chroma2.back());
}

// Mean of an n x n block, rounded half up, computed directly from the Base planes.
uint8_t blockMean(const std::vector<uint8_t> &plane, std::size_t width, std::size_t x,
                  std::size_t y, std::size_t n) {
  // x and y count blocks, not samples: block (1, 0) with n = 2 covers columns 2 and 3 of rows 0
  // and 1.
  unsigned sum = 0;
  for (std::size_t dy = 0; dy < n; ++dy)
    for (std::size_t dx = 0; dx < n; ++dx) sum += plane[(y * n + dy) * width + x * n + dx];
  // lround takes halves away from zero, which for these sums, never negative, means up.
  return static_cast<uint8_t>(std::lround(static_cast<double>(sum) / static_cast<double>(n * n)));
}

TEST(ImagePacLayout, Base4AndBase16AreBlockAveragesOfBase) {
  const YccPlanes base = syntheticScene();
  const auto file = writeImagePac(base);
  struct Level {
    std::size_t offset, width, factor;
  };
  for (const Level level : {Level{47104, 384, 2}, Level{8192, 192, 4}}) {
    SCOPED_TRACE(level.factor);
    // Two luma rows of full width and two chroma rows of half width add up to three widths, 1152
    // bytes for the 384-wide level.
    const std::size_t pairBytes = level.width * 3;
    // Counted instead of expected one by one, so a misplaced image gives one failure and not
    // thousands.
    int mismatches = 0;
    // k counts row pairs: 128 at factor 2 and 64 at factor 4. Each pair holds luma rows 2k and 2k
    // + 1 and row k of each chroma plane.
    for (std::size_t k = 0; k < 256 / level.factor; ++k) {
      const std::size_t pair = level.offset + k * pairBytes;
      for (std::size_t x = 0; x < level.width; ++x) {
        mismatches += file[pair + x] != blockMean(base.luma, 768, x, 2 * k, level.factor);
        mismatches +=
            file[pair + level.width + x] != blockMean(base.luma, 768, x, 2 * k + 1, level.factor);
      }
      for (std::size_t x = 0; x < level.width / 2; ++x) {
        mismatches +=
            file[pair + 2 * level.width + x] != blockMean(base.chroma1, 384, x, k, level.factor);
        // Chroma-2 follows two luma rows and one chroma row, 2.5 widths into the pair, which is
        // byte 960 at width 384.
        mismatches += file[pair + 5 * level.width / 2 + x] !=
                      blockMean(base.chroma2, 384, x, k, level.factor);
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Planes of 8 x 8 luma and 4 x 4 chroma are small enough to work out the means by hand; the
// refusals follow at the end.
TEST(Averaging, RoundsHalfUpAndRefusesBadSizes) {
  YccPlanes p;
  p.width = 8;
  p.height = 8;
  p.luma.assign(64, 0);
  p.chroma1.assign(16, 10);
  p.chroma2.assign(16, 0);
  // Luma block (0,0): 0, 1, 1, 0 -> 0.5 -> 1; block (1,0): 1, 2, 2, 2 -> 1.75 -> 2.
  p.luma[1] = 1;
  p.luma[8] = 1;
  p.luma[2] = 1;
  p.luma[3] = 2;
  p.luma[10] = 2;
  p.luma[11] = 2;
  p.chroma2[0] = 3;  // 3, 0, 0, 0 -> 0.75 -> 1
  const YccPlanes half = averageDown(p, 2);
  EXPECT_EQ(half.width, 4);
  EXPECT_EQ(half.height, 4);
  EXPECT_EQ(half.luma[0], 1);
  EXPECT_EQ(half.luma[1], 2);
  EXPECT_EQ(half.luma[4], 0);
  EXPECT_EQ(half.chroma1, std::vector<uint8_t>(4, 10));
  EXPECT_EQ(half.chroma2[0], 1);
  const YccPlanes quarter = averageDown(p, 4);  // 16 samples: sum 1 + 1 + 1 + 2 + 2 + 2 = 9
  EXPECT_EQ(quarter.luma[0], 1);

  EXPECT_THROW(averageDown(p, 3), std::invalid_argument);
  p.width = 6;  // chroma no longer divides
  EXPECT_THROW(averageDown(p, 2), std::invalid_argument);
  YccPlanes wrongBase = patternedBase();
  // One missing chroma sample must be enough for a refusal.
  wrongBase.chroma1.pop_back();
  EXPECT_THROW(writeImagePac(wrongBase), std::invalid_argument);
}

// --- RGB to YCC -----------------------------------------------------------------------------

// The reader's conversion with no colour settings and the default tone map, from its
// published coefficients, rounding rule and tone-map description.
class ReferenceDecoder {
 public:
  ReferenceDecoder() {
    // The sums at which the tone map repeats the value before it instead of rising by one.
    const std::set<int> flat = {22,  41,  53,  69,  76,  83,  94,  103, 112, 120, 127, 135, 142,
                                150, 157, 165, 172, 179, 186, 193, 200, 207, 215, 223, 230, 237,
                                243, 249, 253, 257, 262, 264, 267, 270, 272, 275, 277, 279, 281,
                                282, 284, 286, 287, 289, 291, 292, 294, 295, 296, 298, 299, 300,
                                301, 303, 304, 305, 306, 307, 309, 310, 311, 312, 313, 314, 315,
                                317, 318, 319, 320, 321, 322, 323, 324, 325, 326, 327};
    lut_[0] = 2;
    for (int i = 1; i < 512; ++i) {
      const int prev = lut_[static_cast<std::size_t>(i - 1)];
      // The order of the tests matters: past 327 the curve is full, 30 is its one step of two, and
      // only then does the flat set decide. lut_[64] is 2 + 64, less the 3 flat entries up to
      // there, plus 1 for the double step: 64.
      lut_[static_cast<std::size_t>(i)] =
          i > 327 ? 255 : (i == 30 ? prev + 2 : (flat.count(i) ? prev : prev + 1));
    }
    // trunc cuts towards zero, so negative products do not simply round to the nearest: -249.5455
    // + 0.5 gives -249, not -250. The tables would be off by one with another rounding function.
    const auto q = [](double t) { return static_cast<int>(std::trunc(t + 0.5)); };
    for (int i = 0; i < 256; ++i) {
      const auto k = static_cast<std::size_t>(i);
      y_[k] = q(1.3584 * i);
      c2r_[k] = q(1.8215 * (i - 137));
      c1g_[k] = q(0.4302726 * (i - 156));
      c2g_[k] = q(0.9271435 * (i - 137));
      c1b_[k] = q(2.2179 * (i - 156));
    }
  }
  // Sums can fall below 0 or above 511 for strong colours, so they are clamped to the ends of the
  // table, 2 and 255.
  int tone(int sum) const {
    if (sum < 0) return lut_[0];
    if (sum > 511) return lut_[511];
    return lut_[static_cast<std::size_t>(sum)];
  }
  // With chroma 156 and 137 all chroma terms are zero and the three channels agree. Luma 100 then
  // gives the sum 136 and the tone 127 for each.
  std::array<int, 3> rgb(uint8_t y, uint8_t c1, uint8_t c2) const {
    return {tone(y_[y] + c2r_[c2]), tone(y_[y] - c1g_[c1] - c2g_[c2]), tone(y_[y] + c1b_[c1])};
  }
  std::array<int, 512> lut_{};
  std::array<int, 256> y_{}, c2r_{}, c1g_{}, c2g_{}, c1b_{};
};

// Pins the reference itself to fixed values, among them negative ones that depend on the rounding,
// before the round trips below rely on it.
TEST(RgbToYcc, ReferenceDecoderMatchesPublishedValues) {
  const ReferenceDecoder d;
  EXPECT_EQ(d.lut_[64], 64);
  EXPECT_EQ(d.lut_[128], 120);
  EXPECT_EQ(d.lut_[255], 229);
  EXPECT_EQ(d.lut_[327], 254);
  EXPECT_EQ(d.y_[255], 346);
  EXPECT_EQ(d.c2r_[0], -249);
  EXPECT_EQ(d.c1b_[255], 220);
  EXPECT_EQ(d.c1b_[0], -345);
}

// meanError holds a running sum until roundTrip divides it by pixels.
struct ErrorStats {
  int maxError = 0;
  double meanError = 0;
  std::size_t pixels = 0;
};

// The chroma a base reader gives pixel (x, y) of a 768 x 512 picture: stored samples at even
// columns of even rows, rounded means of two (odd columns) or of two sums (odd rows) between,
// the last columns and the last row repeating their neighbour.
int widenedChroma(const std::vector<uint8_t> &plane, std::size_t x, std::size_t y) {
  const auto c = [&](std::size_t i, std::size_t k) { return int{plane[k * 384 + i]}; };
  const std::size_t i = x / 2;
  std::size_t k = y / 2;
  // Even rows take a stored chroma row as it is. Row 511 is odd but has no chroma row beneath it
  // to average with, so it does the same.
  if (y % 2 == 0 || k == 255) {
    if (x % 2 == 0 || i == 383) return c(i, k);
    return (c(i, k) + c(i + 1, k) + 1) >> 1;
  }
  // The sum of two rows carries one half of rounding, so shifting it right by one gives the
  // rounded mean.
  const auto v = [&](std::size_t n) { return c(n, k) + c(n, k + 1) + 1; };
  if (x % 2 == 0 || i == 383) return v(i) >> 1;
  // The two sums bring 2 along, half of the divisor 4. Samples 10, 11 and 11, 11 give 22 + 23 =
  // 45, and 45 >> 2 is 11, the rounded 10.75.
  return (v(i) + v(i + 1)) >> 2;
}

// True when the colour (not the brightness) of the pixels whose chroma samples reach (x, y)
// hardly changes: there one chroma value can serve them all. Grey detail counts as smooth.
bool chromaSmooth(const RgbImage &image, std::size_t x, std::size_t y) {
  // Red and blue are taken relative to green, so a grey pixel of any brightness gives (0, 0).
  const auto colour = [&](std::size_t px, std::size_t py) {
    const std::size_t at = (py * 768 + px) * 3;
    const int g = image.rgb[at + 1];
    return std::pair<int, int>{image.rgb[at] - g, image.rgb[at + 2] - g};
  };
  const auto here = colour(x, y);
  // y / 2 * 2 rounds down to an even row. For x = 5, y = 5 the window is columns and rows 4 to 6,
  // cut off at the edges of the picture.
  for (std::size_t py = y / 2 * 2; py <= std::min<std::size_t>(y / 2 * 2 + 2, 511); ++py) {
    for (std::size_t px = x / 2 * 2; px <= std::min<std::size_t>(x / 2 * 2 + 2, 767); ++px) {
      const auto there = colour(px, py);
      if (std::abs(there.first - here.first) > 6 || std::abs(there.second - here.second) > 6)
        return false;
    }
  }
  return true;
}

// A pixel is counted in all and in exactly one of smooth and edges.
struct RoundTrip {
  ErrorStats smooth, edges, all;
};

// Covers the rows from y0 up to but not including y1. Chroma is still interpolated from the whole
// planes, so the rows at a band's border see their real neighbours.
RoundTrip roundTrip(const RgbImage &image, const YccPlanes &ycc, std::size_t y0, std::size_t y1) {
  const ReferenceDecoder d;
  RoundTrip result;
  for (std::size_t y = y0; y < y1; ++y) {
    for (std::size_t x = 0; x < 768; ++x) {
      const auto out =
          d.rgb(ycc.luma[y * 768 + x], static_cast<uint8_t>(widenedChroma(ycc.chroma1, x, y)),
                static_cast<uint8_t>(widenedChroma(ycc.chroma2, x, y)));
      int worst = 0;
      double sum = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        // The largest channel error of a pixel feeds maxError, while the mean over its three
        // channels feeds meanError.
        const int e = std::abs(out[c] - image.rgb[(y * 768 + x) * 3 + c]);
        worst = std::max(worst, e);
        sum += e / 3.0;
      }
      for (ErrorStats *s :
           {chromaSmooth(image, x, y) ? &result.smooth : &result.edges, &result.all}) {
        s->maxError = std::max(s->maxError, worst);
        s->meanError += sum;
        ++s->pixels;
      }
    }
  }
  // A group without pixels keeps the mean 0 instead of dividing by zero.
  for (ErrorStats *s : {&result.smooth, &result.edges, &result.all})
    if (s->pixels) s->meanError /= static_cast<double>(s->pixels);
  return result;
}

TEST(RgbToYcc, SyntheticSceneRoundTripsThroughTheReadersConversion) {
  const RgbImage rgb = syntheticSceneRgb();
  const YccPlanes ycc = rgbToYcc(rgb);
  ASSERT_EQ(ycc.luma.size(), 768u * 512u);
  ASSERT_EQ(ycc.chroma1.size(), 384u * 256u);

  struct Band {
    const char *name;
    std::size_t y0, y1;
    int maxError;      // per channel, where the colour is smooth
    double meanError;  // per channel, where the colour is smooth
  };
  // Where the colour is smooth, the picture comes back within the tone map's steps; the ramps
  // lose a little more where neighbouring pixels share interpolated chroma.
  for (const Band &b :
       {Band{"colour patches", 0, 160, 1, 0.3}, Band{"grey ramp", 160, 224, 1, 0.15},
        Band{"hue ramp", 224, 288, 2, 0.6}, Band{"vertical ramp", 288, 352, 3, 0.8},
        Band{"grey fine detail", 352, 512, 1, 0.1}}) {
    const RoundTrip r = roundTrip(rgb, ycc, b.y0, b.y1);
    EXPECT_LE(r.smooth.maxError, b.maxError) << b.name;
    EXPECT_LE(r.smooth.meanError, b.meanError) << b.name;
  }
  // Across a colour edge one column or row of pixels gets the mean of two chroma samples, which
  // luma cannot fully make up for; such pixels are few and the picture as a whole stays close.
  const RoundTrip whole = roundTrip(rgb, ycc, 0, 512);
  // Keeps the limits on the smooth pixels meaningful, since they would hold trivially if hardly
  // any pixel counted as smooth. Of 393216 pixels at least 373555 must.
  EXPECT_GE(whole.smooth.pixels, whole.all.pixels * 95 / 100);
  EXPECT_LE(whole.edges.meanError, 15.0);
  EXPECT_LE(whole.all.meanError, 0.7);
}

// Equal channels must land within one step of 156 and 137, the chroma values at which
// ReferenceDecoder adds no colour.
TEST(RgbToYcc, GreyIsNeutralAndSizesAreChecked) {
  RgbImage grey{768, 512, std::vector<uint8_t>(768 * 512 * 3, 128)};
  const YccPlanes ycc = rgbToYcc(grey);
  EXPECT_TRUE(std::all_of(ycc.chroma1.begin(), ycc.chroma1.end(),
                          [](uint8_t c) { return std::abs(c - 156) <= 1; }));
  EXPECT_TRUE(std::all_of(ycc.chroma2.begin(), ycc.chroma2.end(),
                          [](uint8_t c) { return std::abs(c - 137) <= 1; }));

  // The byte count is right here and only the sides are swapped; in the next call the sides are
  // right and the bytes too few.
  EXPECT_THROW(rgbToYcc(RgbImage{512, 768, std::vector<uint8_t>(768 * 512 * 3)}),
               std::invalid_argument);
  EXPECT_THROW(rgbToYcc(RgbImage{768, 512, std::vector<uint8_t>(10)}), std::invalid_argument);
}

TEST(StoredOrientation, PortraitIsStoredSoThatTheReadersTurnShowsItUpright) {
  RgbImage portrait{512, 768, std::vector<uint8_t>(512 * 768 * 3)};
  // The term i / 1536 adds one per row of 512 * 3 bytes. Without it all rows would be equal, as 7
  // * 1536 is a multiple of 256, and a wrong row would go unnoticed.
  for (std::size_t i = 0; i < portrait.rgb.size(); ++i)
    portrait.rgb[i] = static_cast<uint8_t>(i * 7 + i / 1536);
  const StoredPicture stored = toStoredOrientation(portrait);
  EXPECT_EQ(stored.orientation, StoredOrientation::rotate90CounterClockwise);
  ASSERT_EQ(stored.landscape.width, 768);
  ASSERT_EQ(stored.landscape.height, 512);
  // The reader's turn for this orientation: stored (r, c) shows at upright (767 - c, r).
  std::size_t wrong = 0;
  // Stored (0, 0) must come from the bottom left of the portrait, row 767 and column 0, and stored
  // (0, 767) from its top left.
  for (std::size_t r = 0; r < 512; ++r)
    for (std::size_t c = 0; c < 768; ++c)
      for (std::size_t k = 0; k < 3; ++k)
        wrong += stored.landscape.rgb[(r * 768 + c) * 3 + k] !=
                 portrait.rgb[((767 - c) * 512 + r) * 3 + k];
  EXPECT_EQ(wrong, 0u);

  // A landscape picture must pass through without a changed byte.
  const RgbImage landscape = syntheticSceneRgb();
  const StoredPicture same = toStoredOrientation(landscape);
  EXPECT_EQ(same.orientation, StoredOrientation::asStored);
  EXPECT_EQ(same.landscape.rgb, landscape.rgb);
  // A square is neither Base landscape nor its portrait, so it must be refused even though its
  // bytes match its sides.
  EXPECT_THROW(toStoredOrientation(RgbImage{768, 768, std::vector<uint8_t>(768 * 768 * 3)}),
               std::invalid_argument);
}

// --- Synthetic scene and disc information -----------------------------------------------------

TEST(SyntheticScene, NoTurnOrMirrorLooksTheSame) {
  const RgbImage s = syntheticSceneRgb();
  ASSERT_EQ(s.width, 768);
  ASSERT_EQ(s.height, 512);
  const auto at = [&](std::size_t x, std::size_t y) {
    const std::size_t i = (y * 768 + x) * 3;
    return std::array<uint8_t, 3>{s.rgb[i], s.rgb[i + 1], s.rgb[i + 2]};
  };
  std::size_t differHorizontal = 0, differVertical = 0, distinctColours = 0;
  std::set<std::array<uint8_t, 3>> colours;
  for (std::size_t y = 0; y < 512; ++y) {
    for (std::size_t x = 0; x < 768; ++x) {
      // Compares each pixel with its mirror image, left to right here and top to bottom below;
      // more than half of all pixels must differ in both.
      differHorizontal += at(x, y) != at(767 - x, y);
      differVertical += at(x, y) != at(x, 511 - y);
      colours.insert(at(x, y));
    }
  }
  distinctColours = colours.size();
  EXPECT_GT(differHorizontal, 768u * 512u / 2);
  EXPECT_GT(differVertical, 768u * 512u / 2);
  EXPECT_GT(distinctColours, 500u);
  // One-pixel detail: neighbouring columns of the detail band alternate.
  EXPECT_NE(at(100, 400), at(101, 400));
}

TEST(DiscInfo, SignatureVersionAndCopiedBytes) {
  DiscInfoOptions options;
  // The two halves differ, so a swapped byte order would show in bytes 8 and 9.
  options.version = 0x0105;
  for (std::size_t i = 0; i < options.bytes10to37.size(); ++i)
    options.bytes10to37[i] = static_cast<uint8_t>(0xA0 + i);
  const auto file = writeDiscInfo(options);
  ASSERT_EQ(file.size(), 2048u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "PHOTO_CD");
  EXPECT_EQ(file[8], 0x01);
  EXPECT_EQ(file[9], 0x05);
  EXPECT_EQ(file[10], 0xA0);
  // Byte 37 is the last of the 28 copied ones, index 27; from byte 38 to the end the sector must
  // be zero.
  EXPECT_EQ(file[37], 0xA0 + 27);
  EXPECT_TRUE(std::all_of(file.begin() + 38, file.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(writeDiscInfo()[9], 5);
}

}  // namespace
}  // namespace ir::writer
