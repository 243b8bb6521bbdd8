// Any part of a picture at 4Base and above equals the same part of the whole picture: strips
// walked from the top (delivered from the image's walk), strips and rectangles asked for out of
// order (built on their own), in every transform and format, sharpened or not; and walks that
// are interrupted, stopped or closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "pcd/access/picture_walk.h"
#include "pcd/core/toolkit_state.h"
#include "tests/pcd/access/assembly_reference.h"
#include "writer/residual_writer.h"
#include "writer/sixty_four_base_writer.h"

namespace ir::pcd::test {
namespace {

namespace w = ir::writer;
using Bytes = std::vector<uint8_t>;

constexpr int16_t kCustomFilter[4] = {-300, 1900, -500, 1100};

size_t at(int64_t v) { return static_cast<size_t>(v); }
int storedRowsOf(uint32_t r) { return 1 << (r + 6); }
int storedColumnsOf(uint32_t r) { return 3 << (r + 5); }
int factor(uint32_t r) { return 1 << (r - 3); }

const w::SixtyFourBaseSet &sixtyFourBaseSet() {
  static const w::SixtyFourBaseSet set = w::writeSixtyFourBaseSet(w::syntheticScene64Base());
  return set;
}

PCDmemDescriptor descriptorFor(uint32_t resolution) {
  static const Bytes fourBase = w::writeHigherResolutionImagePac(w::syntheticScene4Base()).bytes;
  static const Bytes sixteenBase =
      w::writeHigherResolutionImagePac(w::syntheticScene16Base()).bytes;
  if (resolution == pcd64Base) return w::memoryDescriptor(sixtyFourBaseSet());
  const Bytes &bytes = resolution == pcd4Base ? fourBase : sixteenBase;
  PCDmemDescriptor d{};
  d.data = bytes.data();
  d.length = static_cast<int32_t>(bytes.size());
  return d;
}

class Image {
 public:
  explicit Image(uint32_t resolution) : descriptor_(descriptorFor(resolution)) {
    if (PCDmemOpen(&descriptor_, &handle_) != 0) handle_ = nullptr;
    if (handle_ != nullptr) (void)PCDsetResolution(handle_, resolution);
  }
  ~Image() { close(); }
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;
  PCDimageHandle handle() const { return handle_; }
  void close() {
    if (handle_ != nullptr) PCDrefClose(handle_);
    handle_ = nullptr;
  }

 private:
  PCDmemDescriptor descriptor_;
  PCDimageHandle handle_ = nullptr;
};

// Colour buttons that take many pixels' sums out of range (brighter and far more saturated),
// clamped or painted in the marker colours.
enum Colours { kPlainColours, kClampedBeyondRange, kMarkedBeyondRange };

struct Settings {
  uint32_t format = pcdFormatBGR;
  uint32_t transform = 0;
  bool sharpen = false;
  bool customFilter = false;
  // Plane offset -1 and the buffer at the first pixel's third byte: the components of every
  // pixel in reverse order (red, green, blue in format 11).
  bool reversedComponents = false;
  Colours colours = kPlainColours;
};

int components(uint32_t format) { return format == pcdFormatLuma ? 1 : 3; }

PCDstatus apply(PCDimageHandle h, const Settings &s) {
  PCDstatus status = PCDsetFormat(h, s.format);
  if (status == 0 && s.reversedComponents) status = PCDsetPlaneColumn(h, -1, 3);
  if (status == 0) status = PCDsetTransform(h, s.transform);
  if (status == 0) status = PCDsetSharpen(h, s.sharpen ? 1 : 0);
  if (status == 0) status = PCDsetSharpenFilter(h, s.customFilter ? kCustomFilter : nullptr);
  PCDcolorButtons buttons{};
  if (s.colours != kPlainColours) {
    buttons.brightness = 30;
    buttons.saturation = 150;
    buttons.outOfRange = s.colours == kMarkedBeyondRange ? 1 : 0;
  }
  if (status == 0) status = PCDsetColorButtons(h, &buttons);
  return status;
}

// A rectangle in output orientation, packed: k bytes a pixel, rows one after another.
Bytes fetch(PCDimageHandle h, const Settings &s, const PCDrect &r, PCDstatus &status) {
  const int k = components(s.format);
  Bytes out(at(r.bottom - r.top) * at(r.right - r.left) * at(k), 0xA5);
  status = apply(h, s);
  uint8_t *first = out.data() + (s.reversedComponents ? 2 : 0);
  if (status == 0) status = PCDgetBlock(h, &r, first, int64_t{r.right - r.left} * k);
  return out;
}

// The whole stored picture (transform 0) in the settings' format and sharpening, fetched once
// from an image of its own.
const Bytes &whole(uint32_t resolution, const Settings &s) {
  static std::map<std::tuple<uint32_t, uint32_t, bool, bool, Colours>, Bytes> cache;
  const auto key =
      std::make_tuple(resolution, s.format, s.sharpen, s.sharpen && s.customFilter, s.colours);
  auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  Image image(resolution);
  Settings upright = s;
  upright.transform = 0;
  upright.reversedComponents = false;
  PCDstatus status = image.handle() == nullptr ? pcdBadParameter : 0;
  Bytes pixels;
  if (status == 0) {
    pixels = fetch(image.handle(), upright,
                   {0, 0, static_cast<int16_t>(storedRowsOf(resolution)),
                    static_cast<int16_t>(storedColumnsOf(resolution))},
                   status);
  }
  EXPECT_EQ(status, 0);
  return cache[key] = pixels;
}

// Bytes of a fetched rectangle that differ from the whole picture; the first few are reported.
int64_t differences(const Bytes &got, uint32_t resolution, const Settings &s, const PCDrect &r) {
  const Bytes &reference = whole(resolution, s);
  const int h = storedRowsOf(resolution), wd = storedColumnsOf(resolution);
  const int k = components(s.format);
  int64_t wrong = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const auto [sy, sx] = storedPosition(s.transform, h, wd, y, x);
      for (int c = 0; c < k; ++c) {
        const int placed = s.reversedComponents ? k - 1 - c : c;
        const uint8_t g =
            got[(at(y - r.top) * at(r.right - r.left) + at(x - r.left)) * at(k) + at(placed)];
        const uint8_t e = reference[(at(sy) * at(wd) + at(sx)) * at(k) + at(c)];
        if (g != e && wrong++ < 3) {
          ADD_FAILURE() << "output " << y << "," << x << " component " << c << " (stored " << sy
                        << "," << sx << "): " << int{g} << " wanted " << int{e};
        }
      }
    }
  }
  return wrong;
}

PCDrect outputSize(uint32_t resolution, uint32_t transform) {
  const bool turned = (transform & 4) != 0;
  return {0, 0,
          static_cast<int16_t>(turned ? storedColumnsOf(resolution) : storedRowsOf(resolution)),
          static_cast<int16_t>(turned ? storedRowsOf(resolution) : storedColumnsOf(resolution))};
}

PCDrect strip(const PCDrect &size, int top, int rows) {
  return {static_cast<int16_t>(top), 0,
          static_cast<int16_t>(std::min<int>(top + rows, size.bottom)), size.right};
}

std::string describe(uint32_t resolution, const Settings &s, int rows) {
  return testing::PrintToString(std::make_tuple(resolution, s.format, s.transform, s.sharpen,
                                                s.customFilter, s.reversedComponents,
                                                static_cast<int>(s.colours), rows));
}

// Walks the picture from the top in strips of `rows`, every strip checked against the whole.
// The walk holds planes until its last strip and nothing afterwards; the most it held goes to
// *peak.
void expectWalk(uint32_t resolution, const Settings &s, int rows, int64_t *peak = nullptr) {
  SCOPED_TRACE("walk " + describe(resolution, s, rows));
  (void)whole(resolution, s);  // first: only one image with extension files may be open
  Image image(resolution);
  ASSERT_NE(image.handle(), nullptr);
  const PCDrect size = outputSize(resolution, s.transform);
  int64_t wrong = 0;
  for (int top = 0; top < size.bottom && wrong == 0; top += rows) {
    const PCDrect r = strip(size, top, rows);
    PCDstatus status = 0;
    const Bytes got = fetch(image.handle(), s, r, status);
    ASSERT_EQ(status, 0) << "strip at " << top;
    wrong += differences(got, resolution, s, r);
    if (r.bottom < size.bottom) {
      ASSERT_GT(walkBytes(image.handle()), 0) << "strip at " << top;
    }
    if (peak != nullptr) *peak = std::max(*peak, walkBytes(image.handle()));
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(walkBytes(image.handle()), 0);
}

// The same strips asked for from the bottom up: each is built on its own (the top one last). Only
// the strips near both ends and one stretch in the middle, which cover every residue of the strip's
// first row.
void expectStripsOnTheirOwn(uint32_t resolution, const Settings &s, int rows) {
  SCOPED_TRACE("strips on their own " + describe(resolution, s, rows));
  (void)whole(resolution, s);
  Image image(resolution);
  ASSERT_NE(image.handle(), nullptr);
  const PCDrect size = outputSize(resolution, s.transform);
  const int count = (size.bottom + rows - 1) / rows;
  const int span = std::max(1, 2 * factor(resolution) + 1);
  std::vector<int> picked;
  for (int i = count - 1; i >= 0; --i) {
    if (i < span || i >= count - span || (i >= count / 2 && i < count / 2 + span)) {
      picked.push_back(i);
    }
  }
  for (const int i : picked) {
    const PCDrect r = strip(size, i * rows, rows);
    PCDstatus status = 0;
    const Bytes got = fetch(image.handle(), s, r, status);
    ASSERT_EQ(status, 0) << "strip " << i;
    ASSERT_EQ(differences(got, resolution, s, r), 0) << "strip " << i;
    if (i > 0) {
      ASSERT_EQ(walkBytes(image.handle()), 0);  // the first strip starts a walk
    }
  }
}

Settings settingsFor(uint32_t transform, size_t i, bool sharpen = false, bool custom = false) {
  const uint32_t formats[] = {pcdFormatBGR, pcdFormatYCC, pcdFormatLuma};
  return {formats[(transform + i) % 3], transform, sharpen, custom};
}

TEST(PictureWalk, StripsOfEveryHeightEqualTheWholePictureAt4BaseAnd16Base) {
  for (const uint32_t resolution : {pcd4Base, pcd16Base}) {
    const int heights[] = {1, 3, 7, 2 * factor(resolution), 113};
    for (uint32_t t = 0; t <= 7; ++t) {
      for (size_t i = 0; i < std::size(heights); ++i) {
        // 16Base walks cost a whole picture each: every height in the transforms that matter
        // most (as stored, turned either way), one height per other transform.
        if (resolution == pcd16Base && t != 0 && t != 4 && t != 6 && i != t % std::size(heights)) {
          continue;
        }
        expectWalk(resolution, settingsFor(t, i), heights[i]);
      }
    }
  }
}

TEST(PictureWalk, StripsOnTheirOwnEqualTheWholePicture) {
  for (const uint32_t resolution : {pcd4Base, pcd16Base}) {
    const int heights[] = {1, 3, 7, 2 * factor(resolution), 113};
    for (const uint32_t t : {0u, 1u, 4u, 6u, 7u}) {
      // Turned strips built on their own cost a band of the whole picture each.
      if (resolution == pcd16Base && t != 0 && t != 4) continue;
      for (size_t i = 0; i < std::size(heights); ++i) {
        expectStripsOnTheirOwn(resolution, settingsFor(t, i), heights[i]);
      }
    }
  }
}

// Red-first pixels (plane offset -1) are the blue-first ones in reverse, walked in every
// transform, sharpened or not, in strips that start and end inside the walk's bands, and as the
// whole picture; format 12 keeps its own order reversed the same way.
TEST(PictureWalk, ReversedComponentsEqualTheWholePictureInEveryTransform) {
  for (const uint32_t resolution : {pcd4Base, pcd16Base}) {
    for (uint32_t t = 0; t <= 7; ++t) {
      for (const bool sharpen : {false, true}) {
        const int rows = resolution == pcd4Base || (t + (sharpen ? 1 : 0)) % 2 == 0 ? 113 : 45;
        expectWalk(resolution, {pcdFormatBGR, t, sharpen, sharpen && t % 2 == 0, true}, rows);
        if (resolution == pcd4Base) {
          expectStripsOnTheirOwn(resolution, {pcdFormatBGR, t, sharpen, false, true}, 7);
        }
      }
    }
    for (const bool sharpen : {false, true}) {
      const Settings s{pcdFormatBGR, 0, sharpen, false, true};
      Image image(resolution);
      ASSERT_NE(image.handle(), nullptr);
      const PCDrect size = outputSize(resolution, 0);
      PCDstatus status = 0;
      const Bytes got = fetch(image.handle(), s, size, status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(differences(got, resolution, s, size), 0) << describe(resolution, s, size.bottom);
    }
  }
  for (const uint32_t t : {0u, 3u, 6u}) {
    expectWalk(pcd4Base, {pcdFormatYCC, t, false, false, true}, 113);
  }
}

// Mirrored and upside-down strips (each stored row written right to left) with sums out of
// range, clamped and in the marker colours, blue and red first, in strips that start and end
// inside the walk's bands; the colours chosen put marker pixels of both kinds in the picture.
TEST(PictureWalk, MirroredStripsWithSumsOutOfRangeEqualTheWholePicture) {
  const Settings marked{pcdFormatBGR, 0, false, false, false, kMarkedBeyondRange};
  const Bytes &picture = whole(pcd4Base, marked);
  int64_t red = 0, blue = 0;
  for (size_t i = 0; i + 2 < picture.size(); i += 3) {
    red += picture[i] == 0 && picture[i + 1] == 0 && picture[i + 2] == 255;
    blue += picture[i] == 255 && picture[i + 1] == 0 && picture[i + 2] == 0;
  }
  EXPECT_GT(red, 1000);
  EXPECT_GT(blue, 1000);
  for (const uint32_t resolution : {pcd4Base, pcd16Base}) {
    for (const uint32_t t : {2u, 3u}) {
      for (const Colours colours : {kClampedBeyondRange, kMarkedBeyondRange}) {
        for (const bool reversed : {false, true}) {
          // 16Base walks cost a whole picture each: one per transform and colour mode.
          if (resolution == pcd16Base && reversed != (colours == kMarkedBeyondRange)) continue;
          const int rows = resolution == pcd4Base ? 7 + 10 * static_cast<int>(t) : 45;
          expectWalk(resolution, {pcdFormatBGR, t, false, false, reversed, colours}, rows);
        }
      }
    }
  }
}

// An upright walk holds a band of full rows, within one huge page of 2 MiB at 16Base and two
// at 64Base for the import's strips, downwards and upwards; a turned one the whole picture.
TEST(PictureWalk, UprightWalksHoldABandTurnedOnesThePicture) {
  for (const uint32_t t : {0u, 1u, 3u}) {
    int64_t peak = 0;
    expectWalk(pcd16Base, {pcdFormatBGR, t, false, false}, 3, &peak);
    EXPECT_GT(peak, 0);
    EXPECT_LE(peak, 2 << 20) << t;
  }
  // Strips of 113 rows reach across the bands' boundaries: the band stays the same.
  for (const uint32_t t : {0u, 1u}) {
    int64_t peak = 0;
    expectWalk(pcd16Base, {pcdFormatBGR, t, false, false}, 113, &peak);
    EXPECT_LE(peak, 2 << 20) << t;
  }
  int64_t peak = 0;
  expectWalk(pcd16Base, {pcdFormatBGR, 5, false, false}, 5, &peak);
  EXPECT_EQ(peak, 3 * 3072 * 2048);
  peak = 0;
  expectWalk(pcd64Base, {pcdFormatBGR, 2, false, false}, 1, &peak);
  EXPECT_LE(peak, 4 << 20);
}

// Rectangles whose four sides fall on every residue modulo 2f, in every transform.
TEST(PictureWalk, RectanglesOnEveryResidueEqualTheWholePicture) {
  for (const uint32_t resolution : {pcd4Base, pcd16Base}) {
    const int g = 2 * factor(resolution);
    Image image(resolution);
    ASSERT_NE(image.handle(), nullptr);
    for (uint32_t t = 0; t <= 7; ++t) {
      const PCDrect size = outputSize(resolution, t);
      for (int a = 0; a < g; ++a) {
        for (int b = 0; b < g; ++b) {
          // Sizes from 1 (narrower than the kernels) up, so that the far sides move too.
          const int rows = 1 + (a * 5 + b) % (3 * g), columns = 1 + (b * 7 + a * 3) % (3 * g);
          const int top = 200 + a, left = 96 + b;
          const PCDrect r{static_cast<int16_t>(top), static_cast<int16_t>(left),
                          static_cast<int16_t>(top + rows), static_cast<int16_t>(left + columns)};
          const Settings s = settingsFor(t, static_cast<size_t>(a + b));
          SCOPED_TRACE(describe(resolution, s, 0) + " rect " + testing::PrintToString(r.top) + "," +
                       testing::PrintToString(r.left) + "," + testing::PrintToString(r.bottom) +
                       "," + testing::PrintToString(r.right));
          PCDstatus status = 0;
          const Bytes got = fetch(image.handle(), s, r, status);
          ASSERT_EQ(status, 0);
          ASSERT_EQ(differences(got, resolution, s, r), 0);
        }
      }
      // At the picture's far corner.
      const PCDrect corner{static_cast<int16_t>(size.bottom - 5),
                           static_cast<int16_t>(size.right - 3), size.bottom, size.right};
      PCDstatus status = 0;
      const Bytes got = fetch(image.handle(), settingsFor(t, 0), corner, status);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(differences(got, resolution, settingsFor(t, 0), corner), 0);
    }
  }
}

// Sharpening sees the real neighbours of every strip's and rectangle's edge columns: turned
// and upright strips, walked and on their own, with the default and a custom filter.
TEST(PictureWalk, SharpenedStripsEqualTheSharpenedWholePicture) {
  const int heights[] = {1, 3, 5, 10, 113};
  for (const uint32_t resolution : {pcd4Base, pcd16Base}) {
    for (const uint32_t t : {0u, 4u, 6u, 3u}) {
      for (size_t i = 0; i < std::size(heights); ++i) {
        const bool custom = (t + i) % 2 == 1;
        if (resolution == pcd4Base || t == 4 || t == 6) {
          expectWalk(resolution, settingsFor(t, i, true, custom), heights[i]);
        }
        if (resolution == pcd4Base || t == 4) {
          expectStripsOnTheirOwn(resolution, settingsFor(t, i, true, !custom), heights[i]);
        }
      }
    }
  }
}

TEST(PictureWalk, SharpenedRectanglesEqualTheSharpenedWholePicture) {
  Image image(pcd16Base);
  ASSERT_NE(image.handle(), nullptr);
  const PCDrect rects[] = {{0, 0, 1, 1}, {17, 3, 40, 61}, {2040, 3070, 2048, 3072}, {5, 1, 6, 2}};
  for (uint32_t t = 0; t <= 7; ++t) {
    for (size_t i = 0; i < std::size(rects); ++i) {
      const PCDrect size = outputSize(pcd16Base, t);
      PCDrect r = rects[i];
      if (r.bottom > size.bottom || r.right > size.right) continue;
      const Settings s = settingsFor(t, i, true, i % 2 == 0);
      PCDstatus status = 0;
      const Bytes got = fetch(image.handle(), s, r, status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(differences(got, pcd16Base, s, r), 0) << describe(pcd16Base, s, int(i));
    }
  }
}

// 64Base costs most: one turned and one upright walk, a sharpened turned walk, and a few
// strips and rectangles on their own.
TEST(PictureWalk, SixtyFourBaseStripsAndRectanglesEqualTheWholePicture) {
  const Settings ycc{pcdFormatYCC, 0, false, false};
  const Settings sharpened{pcdFormatLuma, 0, true, true};
  expectWalk(pcd64Base, {pcdFormatYCC, 4, false, false}, 1);
  expectWalk(pcd64Base, {pcdFormatYCC, 0, false, false}, 113);
  expectWalk(pcd64Base, {pcdFormatLuma, 6, true, true}, 16);
  (void)whole(pcd64Base, ycc);
  (void)whole(pcd64Base, sharpened);
  Image image(pcd64Base);
  ASSERT_NE(image.handle(), nullptr);
  const PCDrect rects[] = {
      {3001, 7, 3004, 6144}, {100, 4095, 123, 4096}, {3, 6103, 41, 6144}, {4095, 1, 4096, 9}};
  for (size_t i = 0; i < std::size(rects); ++i) {
    Settings s = i == 2 ? sharpened : ycc;
    s.transform = i == 1 ? 4 : 0;
    PCDstatus status = 0;
    const Bytes got = fetch(image.handle(), s, rects[i], status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(differences(got, pcd64Base, s, rects[i]), 0) << i;
  }
}

// The whole picture turned equals the whole picture as stored, placed turned.
TEST(PictureWalk, TurnedWholePictureEqualsTheStoredPicture) {
  Image image(pcd16Base);
  ASSERT_NE(image.handle(), nullptr);
  for (const uint32_t t : {4u, 5u, 6u, 7u}) {
    const Settings s = settingsFor(t, 1, t == 6, false);
    const PCDrect size = outputSize(pcd16Base, t);
    PCDstatus status = 0;
    const Bytes got = fetch(image.handle(), s, size, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(differences(got, pcd16Base, s, size), 0) << t;
  }
}

struct Interruption {
  const char *what;
  void (*act)(PCDimageHandle h, const Settings &walk);
};

// A request of another kind between two strips of a walk.
void otherRectangle(PCDimageHandle h, const Settings &) {
  const Settings other{pcdFormatYCC, 1, true, true};  // upright, from turned planes
  const PCDrect r{301, 77, 333, 130};
  PCDstatus status = 0;
  const Bytes got = fetch(h, other, r, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(differences(got, pcd16Base, other, r), 0);
}
void otherFormatAndTransform(PCDimageHandle h, const Settings &walk) {
  Settings other = walk;
  other.format = pcdFormatLuma;
  other.transform = 0;
  const PCDrect r = strip(outputSize(pcd16Base, 0), 0, 3);  // starts a walk of its own
  PCDstatus status = 0;
  const Bytes got = fetch(h, other, r, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(differences(got, pcd16Base, other, r), 0);
}
void otherResolution(PCDimageHandle h, const Settings &walk) {
  ASSERT_EQ(PCDsetResolution(h, pcd4Base), 0);
  const PCDrect r = strip(outputSize(pcd4Base, walk.transform), 0, 3);
  PCDstatus status = 0;
  const Bytes got = fetch(h, walk, r, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(differences(got, pcd4Base, walk, r), 0);
  ASSERT_EQ(PCDsetResolution(h, pcd16Base), 0);
}

// Rectangles that lie inside the band an upright walk holds at its tenth strip (stored rows 0
// to 111 at 16Base): upright ones, part of the width, sharpened or not, and mirrored or
// upside-down ones of odd widths away from the picture's sides, delivered from it, and turned
// ones, which the band's rows cannot serve, built the usual way.
void rectanglesInsideTheBand(PCDimageHandle h, const Settings &) {
  const struct {
    Settings settings;
    PCDrect rect;
  } cases[] = {
      {{pcdFormatYCC, 0, false, false}, {40, 5, 70, 900}},
      {{pcdFormatBGR, 0, true, true}, {41, 3, 77, 1001}},
      {{pcdFormatBGR, 0, true, false}, {35, 0, 50, 3072}},
      {{pcdFormatLuma, 0, true, false}, {60, 700, 64, 3071}},
      {{pcdFormatBGR, 2, false, false}, {40, 5, 70, 900}},
      {{pcdFormatBGR, 2, false, false, true, kMarkedBeyondRange}, {3, 0, 110, 3001}},
      {{pcdFormatBGR, 3, false, false, true}, {1990, 17, 2021, 2000}},
      {{pcdFormatBGR, 3, false, false, false, kClampedBeyondRange}, {2000, 1, 2047, 3072}},
      {{pcdFormatBGR, 3, true, true, true}, {1950, 0, 2000, 3072}},
      {{pcdFormatYCC, 2, true, true}, {20, 0, 60, 3072}},
      {{pcdFormatYCC, 3, false, false}, {2001, 9, 2030, 1234}},
      {{pcdFormatBGR, 4, true, false}, {100, 10, 140, 50}},
      {{pcdFormatYCC, 5, false, false}, {100, 10, 140, 50}},
  };
  for (const auto &c : cases) {
    PCDstatus status = 0;
    const Bytes got = fetch(h, c.settings, c.rect, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(differences(got, pcd16Base, c.settings, c.rect), 0)
        << describe(pcd16Base, c.settings, c.rect.top);
  }
  EXPECT_GT(walkBytes(h), 0);  // the walk goes on from its band
}

TEST(PictureWalk, InterruptedWalksGiveTheRightPixelsAfterwards) {
  const Interruption interruptions[] = {{"another rectangle", otherRectangle},
                                        {"another format and transform", otherFormatAndTransform},
                                        {"another resolution", otherResolution}};
  const Interruption inTheBand[] = {{"rectangles inside the band", rectanglesInsideTheBand}};
  const struct {
    Settings walk;
    const Interruption *first, *last;
  } walks[] = {{{pcdFormatBGR, 4, true, false}, std::begin(interruptions), std::end(interruptions)},
               {{pcdFormatBGR, 0, true, false}, std::begin(inTheBand), std::end(inTheBand)}};
  for (const auto &[walk, first, last] : walks) {
    const PCDrect size = outputSize(pcd16Base, walk.transform);
    for (const Interruption *interruption = first; interruption != last; ++interruption) {
      SCOPED_TRACE(interruption->what);
      Image image(pcd16Base);
      ASSERT_NE(image.handle(), nullptr);
      for (int top = 0; top < 60; top += 3) {
        if (top == 30) interruption->act(image.handle(), walk);
        const PCDrect r = strip(size, top, 3);
        PCDstatus status = 0;
        const Bytes got = fetch(image.handle(), walk, r, status);
        ASSERT_EQ(status, 0) << top;
        ASSERT_EQ(differences(got, pcd16Base, walk, r), 0) << top;
      }
    }
  }
}

// A 16Base Image Pac cut inside its 16Base rows, walked in strips that reach across the bands'
// boundaries, upright and upside down: every strip has the status of the same strip asked for
// on its own, and the pixels of the whole picture where it succeeds; the walk holds nothing
// once a band cannot be built.
TEST(PictureWalk, WalksIntoADamagedResidualSectionFailAsTheStripsOnTheirOwn) {
  const PCDmemDescriptor intact = descriptorFor(pcd16Base);
  Bytes cut(intact.data, intact.data + intact.length);
  cut.resize(cut.size() * 3 / 4);
  PCDmemDescriptor damaged{};
  damaged.data = cut.data();
  damaged.length = static_cast<int32_t>(cut.size());
  const auto open = [&damaged] {
    PCDimageHandle h = nullptr;
    if (PCDmemOpen(&damaged, &h) != 0) return PCDimageHandle{nullptr};
    if (PCDsetResolution(h, pcd16Base) != 0) {
      PCDrefClose(h);
      return PCDimageHandle{nullptr};
    }
    return h;
  };
  for (const uint32_t t : {0u, 1u}) {
    const Settings s{pcdFormatBGR, t, false, false};
    SCOPED_TRACE(describe(pcd16Base, s, 113));
    (void)whole(pcd16Base, s);
    const PCDimageHandle walked = open();
    ASSERT_NE(walked, nullptr);
    const PCDrect size = outputSize(pcd16Base, t);
    int failed = 0, delivered = 0;
    for (int top = 0; top < size.bottom; top += 113) {
      const PCDrect r = strip(size, top, 113);
      PCDstatus status = 0, alone = 0;
      const Bytes got = fetch(walked, s, r, status);
      const PCDimageHandle single = open();
      ASSERT_NE(single, nullptr);
      // Not the first strip: on its own it is built the usual way.
      if (top > 0) (void)fetch(single, s, r, alone);
      PCDrefClose(single);
      if (top > 0) {
        EXPECT_EQ(status, alone) << "strip at " << top;
      }
      if (status == 0) {
        ++delivered;
        EXPECT_EQ(differences(got, pcd16Base, s, r), 0) << "strip at " << top;
      } else {
        ++failed;
        EXPECT_EQ(walkBytes(walked), 0) << "strip at " << top;
      }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(delivered, 2);  // the cut lies some bands into the walk
    PCDrefClose(walked);
  }
}

// An abort while the walk builds the picture, and one while it delivers a strip: the request
// ends with 3003, the walk holds nothing, and the strips asked for again are right.
TEST(PictureWalk, AbortedWalksHoldNothingAndGoOnRight) {
  struct Stopper {
    int callsLeft;
    static int32_t progress(int32_t, int32_t, void *) {
      ir::pcd::toolkitState.pcdLastTime = 0;  // ask the abort callback every time
      return 0;
    }
    static uint8_t abort(void *data) {
      auto *s = static_cast<Stopper *>(data);
      return s->callsLeft >= 0 && s->callsLeft-- == 0 ? 1 : 0;
    }
  };
  const Settings walk{pcdFormatBGR, 6, false, false};
  const PCDrect size = outputSize(pcd4Base, walk.transform);
  for (const int stopAt : {20, 0}) {  // inside the build of the first strip; in a later strip
    SCOPED_TRACE(stopAt);
    Image image(pcd4Base);
    ASSERT_NE(image.handle(), nullptr);
    Stopper stopper{-1};
    ASSERT_EQ(PCDsetProgress(image.handle(), &Stopper::progress, nullptr), 0);
    ASSERT_EQ(PCDsetAbort(image.handle(), &Stopper::abort, &stopper), 0);
    const int stopStrip = stopAt == 0 ? 5 : 0;
    for (int i = 0; i < 12; ++i) {
      const PCDrect r = strip(size, i * 7, 7);
      PCDstatus status = 0;
      if (i == stopStrip) {
        stopper.callsLeft = stopAt;
        (void)fetch(image.handle(), walk, r, status);
        EXPECT_EQ(status, pcdAborted);
        EXPECT_EQ(walkBytes(image.handle()), 0);
        stopper.callsLeft = -1;
      }
      const Bytes got = fetch(image.handle(), walk, r, status);
      ASSERT_EQ(status, 0) << i;
      ASSERT_EQ(differences(got, pcd4Base, walk, r), 0) << i;
    }
  }
}

// Closing an image in the middle of a walk frees the walk with it (the sanitizer build would
// report a leak); a new image opened afterwards starts with no walk.
TEST(PictureWalk, CloseInTheMiddleOfAWalkFreesIt) {
  const Settings walk{pcdFormatYCC, 7, false, false};
  Image image(pcd4Base);
  ASSERT_NE(image.handle(), nullptr);
  PCDstatus status = 0;
  (void)fetch(image.handle(), walk, strip(outputSize(pcd4Base, 7), 0, 3), status);
  ASSERT_EQ(status, 0);
  const PCDimageHandle closed = image.handle();
  EXPECT_EQ(walkBytes(closed), 3 * 1536 * 1024);
  image.close();
  EXPECT_EQ(walkBytes(closed), 0);
  Image next(pcd4Base);
  ASSERT_NE(next.handle(), nullptr);
  EXPECT_EQ(walkBytes(next.handle()), 0);
}

}  // namespace
}  // namespace ir::pcd::test
