// Built YCC planes and their delivery through the row converter: row by row, or for an
// axis-swapping transform column by column, so that the output is always written along its
// rows.
#include "pcd/access/ycc_block.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/access/higher_resolution_assembly.h"
#include "pcd/access/row_conversion.h"
#include "pcd/colour/pixel_conversion.h"
#include "pcd/colour/sharpen.h"
#include "pcd/core/sample_math.h"
#include "runtime/memory/large_block.h"

namespace ir::pcd {
namespace {

constexpr int64_t kRowsPerCallback = 32;
// A turned delivery gathers bands of this many stored columns over this many stored rows.
constexpr int64_t kGatherColumns = 32;
constexpr int64_t kGatherRows = 128;
constexpr int64_t kTurnTile = 64;
constexpr int64_t kStagedStride = 512;
// Rows of a band built at a time for turned planes: a multiple of every chroma group.
constexpr int64_t kColumnBandRows = 128;
constexpr int64_t kWidestRow = 6144;
// Bytes of a packed blue, green, red pixel; output rows converted in place in one call.
constexpr int64_t kPackedPixel = 3;
constexpr int64_t kRowsConvertedTogether = 16;

// The settings a build overrides, put back on every way out.
class SavedSettings {
 public:
  explicit SavedSettings(PCDimage &image) noexcept
      : image_(image),
        format_(image.format),
        sharpen_(image.sharpenSwitch),
        columnStride_(image.columnStride),
        planeOffset_(image.planeOffset) {}
  ~SavedSettings() {
    image_.format = format_;
    image_.sharpenSwitch = sharpen_;
    image_.columnStride = columnStride_;
    image_.planeOffset = planeOffset_;
  }
  SavedSettings(const SavedSettings &) = delete;
  SavedSettings &operator=(const SavedSettings &) = delete;

 private:
  PCDimage &image_;
  uint32_t format_;
  uint8_t sharpen_;
  int16_t columnStride_;
  int64_t planeOffset_;
};

constexpr size_t at(int64_t i) noexcept { return static_cast<size_t>(i); }

// Eight rows of eight bytes at from (rows `width` apart) become eight columns at to (columns
// `height` apart).
inline void turnEightByEight(const uint8_t *from, int64_t width, uint8_t *to,
                             int64_t height) noexcept {
  __m128i a[8];
  for (int i = 0; i < 8; ++i) {
    a[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from + i * width));
  }
  const __m128i b0 = _mm_unpacklo_epi8(a[0], a[1]), b1 = _mm_unpacklo_epi8(a[2], a[3]);
  const __m128i b2 = _mm_unpacklo_epi8(a[4], a[5]), b3 = _mm_unpacklo_epi8(a[6], a[7]);
  const __m128i c0 = _mm_unpacklo_epi16(b0, b1), c1 = _mm_unpackhi_epi16(b0, b1);
  const __m128i c2 = _mm_unpacklo_epi16(b2, b3), c3 = _mm_unpackhi_epi16(b2, b3);
  const __m128i d[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2),
                        _mm_unpacklo_epi32(c1, c3), _mm_unpackhi_epi32(c1, c3)};
  for (int i = 0; i < 4; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to + (2 * i) * height), d[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to + (2 * i + 1) * height),
                     _mm_unpackhi_epi64(d[i], d[i]));
  }
}

// One tile of at most kTurnTile x kTurnTile bytes turned: byte x of row y goes to
// to + x x toStride + y. Eight by eight where it can.
void turnTile(const uint8_t *from, int64_t fromStride, uint8_t *to, int64_t toStride, int64_t width,
              int64_t height) noexcept {
  int64_t y = 0;
  for (; y + 8 <= height; y += 8) {
    int64_t x = 0;
    for (; x + 8 <= width; x += 8) {
      turnEightByEight(from + y * fromStride + x, fromStride, to + x * toStride + y, toStride);
    }
    for (; x < width; ++x) {
      for (int64_t i = y; i < y + 8; ++i) to[x * toStride + i] = from[i * fromStride + x];
    }
  }
  for (; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) to[x * toStride + y] = from[y * fromStride + x];
  }
}

// One column run of a staged tile copied out. A whole aligned cache line is stored past the
// caches: the picture's column planes are far larger than the caches and are read again only
// when the strips reach them, so reading each line in before overwriting it would be wasted.
inline void copyRunOut(uint8_t *to, const uint8_t *from, int64_t bytes) noexcept {
  if (bytes != kTurnTile || (reinterpret_cast<uintptr_t>(to) & 15) != 0) {
    std::memcpy(to, from, at(bytes));
    return;
  }
  for (int64_t i = 0; i < kTurnTile; i += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i *>(to + i),
                     _mm_load_si128(reinterpret_cast<const __m128i *>(from + i)));
  }
}

// Rows of width bytes (fromStride apart) turned into columns (toStride apart), tile by tile.
// Columns far apart (a page each in a picture's column planes) would take every store of a
// tile to another page and the same cache set, so such a tile is turned in a buffer of its
// own first and then copied out one column run at a time.
void turnPlane(const uint8_t *from, int64_t fromStride, uint8_t *to, int64_t toStride,
               int64_t width, int64_t height) noexcept {
  alignas(64) std::array<uint8_t, at(kTurnTile * kTurnTile)> tile;
  const bool staged = toStride > kStagedStride;
  for (int64_t y0 = 0; y0 < height; y0 += kTurnTile) {
    const int64_t h = std::min(kTurnTile, height - y0);
    for (int64_t x0 = 0; x0 < width; x0 += kTurnTile) {
      const int64_t w = std::min(kTurnTile, width - x0);
      const uint8_t *source = from + y0 * fromStride + x0;
      uint8_t *target = to + x0 * toStride + y0;
      if (!staged) {
        turnTile(source, fromStride, target, toStride, w, h);
        continue;
      }
      turnTile(source, fromStride, tile.data(), kTurnTile, w, h);
      for (int64_t x = 0; x < w; ++x)
        copyRunOut(target + x * toStride, tile.data() + x * kTurnTile, h);
    }
  }
  // The streamed stores are ordered before whatever reads the planes next.
  if (staged) _mm_sfence();
}

// Four pixels held as words of Y, C1, C2 and a zero byte, packed into the low 12 bytes.
inline __m128i packFourPixels(__m128i words) noexcept {
  const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i second = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF,
                                       static_cast<int>(0xFF000000u));
  // Six bytes at the bottom of each half, then the upper half moved down against the lower.
  const __m128i halves =
      _mm_or_si128(_mm_and_si128(words, first), _mm_and_si128(_mm_srli_epi64(words, 8), second));
  const __m128i lowSix = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  return _mm_or_si128(_mm_and_si128(halves, lowSix),
                      _mm_andnot_si128(lowSix, _mm_srli_si128(halves, 2)));
}

// Sixteen pixels of Y, C1 and C2 into the 48 bytes at to, three bytes each; reversed, the
// last pixel first.
template <bool kReversed>
inline void interleaveSixteen(__m128i y, __m128i c1, __m128i c2, uint8_t *to) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i yc1Low = _mm_unpacklo_epi8(y, c1), yc1High = _mm_unpackhi_epi8(y, c1);
  const __m128i c2Low = _mm_unpacklo_epi8(c2, zero), c2High = _mm_unpackhi_epi8(c2, zero);
  // Pixels 4k to 4k + 3, a word each.
  __m128i words[4] = {_mm_unpacklo_epi16(yc1Low, c2Low), _mm_unpackhi_epi16(yc1Low, c2Low),
                      _mm_unpacklo_epi16(yc1High, c2High), _mm_unpackhi_epi16(yc1High, c2High)};
  if constexpr (kReversed) {
    const __m128i last = words[3], third = words[2];
    words[3] = _mm_shuffle_epi32(words[0], _MM_SHUFFLE(0, 1, 2, 3));
    words[2] = _mm_shuffle_epi32(words[1], _MM_SHUFFLE(0, 1, 2, 3));
    words[1] = _mm_shuffle_epi32(third, _MM_SHUFFLE(0, 1, 2, 3));
    words[0] = _mm_shuffle_epi32(last, _MM_SHUFFLE(0, 1, 2, 3));
  }
  // Each store writes four bytes beyond its twelve, which the next one overwrites.
  for (int k = 0; k < 3; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 12 * k), packFourPixels(words[k]));
  }
  const __m128i last = packFourPixels(words[3]);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(to + 36), last);
  const auto tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(last, 8)));
  std::memcpy(to + 44, &tail, sizeof tail);
}

inline __m128i sixteenFrom(const uint8_t *p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Y, C1 and C2 of count pixels into packed pixels from lowest on, three bytes apart: pixel i
// at lowest + 3i, or when reversed (a run written towards lower addresses) at
// lowest + 3 (count - 1 - i). The sources are read upwards either way, as the prefetchers
// like best; each group of sixteen writes only its own 48 bytes.
template <bool kReversed>
void interleaveRun(const RowPointers &run, int64_t count, uint8_t *lowest) noexcept {
  const uint8_t *y = run.luma, *c1 = run.chroma1, *c2 = run.chroma2;
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const int64_t j = kReversed ? count - 16 - i : i;  // pixels from lowest on
    interleaveSixteen<kReversed>(sixteenFrom(y + i), sixteenFrom(c1 + i), sixteenFrom(c2 + i),
                                 lowest + kPackedPixel * j);
  }
  for (; i < count; ++i) {
    uint8_t *px = lowest + kPackedPixel * (kReversed ? count - 1 - i : i);
    px[0] = y[i];
    px[1] = c1[i];
    px[2] = c2[i];
  }
}

// Whether packed pixels come blue, green, red (planes a byte apart, the usual layout) or red
// first (plane offset -1, component 0 at a pixel's third byte).
bool packedPlanes(int64_t planeOffset) noexcept { return planeOffset == 1 || planeOffset == -1; }

// The distance from component 0 of a packed pixel to its lowest byte.
int64_t lowestByte(int64_t planeOffset) noexcept { return planeOffset < 0 ? 2 * planeOffset : 0; }

// count packed pixels from `from` on into the count x 3 bytes at `to` in reverse order: pixel i
// at to + 3 (count - 1 - i). The output is written upwards, a pixel as one 4-byte store whose
// top byte the next pixel's store covers; the first and last pixel of the output take three
// bytes, so that nothing outside either run is read or written.
void reversePixels(const uint8_t *from, uint8_t *to, int64_t count) noexcept {
  if (count <= 0) return;
  const uint8_t *last = from + kPackedPixel * (count - 1);
  std::memcpy(to, last, at(kPackedPixel));
  for (int64_t k = 1; k < count - 1; ++k) {
    uint32_t pixel;
    std::memcpy(&pixel, last - kPackedPixel * k, sizeof pixel);
    std::memcpy(to + kPackedPixel * k, &pixel, sizeof pixel);
  }
  if (count > 1) std::memcpy(to + kPackedPixel * (count - 1), from, at(kPackedPixel));
}

// Runs delivered as packed blue, green, red pixels, or red first: each run is interleaved into
// its output row (Y, C1, C2 from a pixel's lowest byte on), and every few rows are converted in
// place together, which the conversion does faster than from three planes into a strided row.
// Rows are numbered from the delivery's first, so that rows 0, 32, ... ask for the callbacks
// before they are converted, as rows converted one by one do.
class PackedRows {
 public:
  static bool suit(const PCDimage &image, bool lumaOnly, int64_t pixelStep,
                   int64_t planeOffset) noexcept {
    return image.format == pcdFormatBGR && !lumaOnly && packedPlanes(planeOffset) &&
           (pixelStep == kPackedPixel || pixelStep == -kPackedPixel);
  }

  // Rows of count pixels, component k of pixel i of row j at
  // first + j x rowStride + i x pixelStep + k x planeOffset.
  PackedRows(PCDimageHandle handle, uint8_t *first, int64_t pixelStep, int64_t rowStride,
             int64_t planeOffset, int64_t count, int64_t rows) noexcept
      : handle_(handle),
        lowest_(first + (pixelStep < 0 ? (count - 1) * pixelStep : 0) + lowestByte(planeOffset)),
        reversed_(pixelStep < 0),
        rowStride_(rowStride),
        planeOffset_(planeOffset),
        count_(count),
        rows_(rows) {}

  // Row j (the rows come in order) from the run; converts the rows waiting once a group of
  // them or the last row is in.
  [[nodiscard]] PCDstatus put(const RowPointers &run, int64_t j) noexcept {
    uint8_t *lowest = lowest_ + j * rowStride_;
    reversed_ ? interleaveRun<true>(run, count_, lowest)
              : interleaveRun<false>(run, count_, lowest);
    if ((j + 1) % kRowsConvertedTogether != 0 && j + 1 != rows_) return pcdSuccess;
    const int64_t j0 = roundDown(j, kRowsConvertedTogether);
    const PCDrect together{static_cast<int16_t>(j0), 0, static_cast<int16_t>(j + 1),
                           static_cast<int16_t>(count_)};
    uint8_t *rows = lowest_ + j0 * rowStride_;
    return convertImageFrom(handle_, {rows, kPackedPixel, rowStride_, 1},
                            rows - lowestByte(planeOffset_), &together, kPackedPixel, rowStride_,
                            planeOffset_);
  }

 private:
  PCDimageHandle handle_;
  uint8_t *lowest_;  // the lowest address of row 0
  bool reversed_;
  int64_t rowStride_;
  int64_t planeOffset_;
  int64_t count_;
  int64_t rows_;
};

}  // namespace

PCDstatus YccBlock::allocate(const PCDrect &rect, bool lumaOnly, int64_t pixelStep) noexcept {
  const int64_t width = int64_t{rect.right} - rect.left;
  const int64_t height = int64_t{rect.bottom} - rect.top;
  if (width <= 0 || height <= 0 || width > kWidestRow) return pcdBadParameter;
  const int64_t planes = lumaOnly ? 1 : 3;
  const auto needed = static_cast<uint64_t>(planes * width * height);
  if (needed > capacity_) {
    release();
    // Every build writes each sample it holds before it reads it, so no block needs clearing.
    // A large picture's planes are mapped on their own, on huge pages where the system has
    // them; every block starts on a cache line, as the turn's streamed stores want.
    data_ = memory::allocateLargeBlock(needed);
    if (data_ == nullptr) return pcdNoMemory;
    capacity_ = needed;
  }
  rect_ = rect;
  width_ = width;
  height_ = height;
  lumaOnly_ = lumaOnly;
  byColumns_ = false;
  pixelStep_ = pixelStep;
  const int64_t planeOffset = pixelStep == 1 ? width * height : 1;
  for (int64_t k = 0; k < 3; ++k) plane_[k] = k < planes ? data_ + k * planeOffset : nullptr;
  return pcdSuccess;
}

PCDstatus YccBlock::assemble(PCDimageHandle handle, PCDimage &image) noexcept {
  resolution_ = image.resolution;
  PCDstatus status = pcdSuccess;
  {
    const SavedSettings saved(image);
    // The block holds YCC whatever the caller's format; a format-12 build makes the same
    // samples as a format-11 one, it only leaves out the conversion.
    image.format = lumaOnly_ ? pcdFormatLuma : pcdFormatYCC;
    image.sharpenSwitch = 0;
    image.columnStride = static_cast<int16_t>(pixelStep_);
    image.planeOffset = pixelStep_ == 1 ? width_ * height_ : 1;
    image.inputRect = rect_;
    image.outputStart = 0;
    image.inputColumnStep = pixelStep_;
    image.inputRowStep = width_ * pixelStep_;
    status = assembleBlock(handle, image, plane_[0]);
  }
  if (status != pcdSuccess) release();
  return status;
}

PCDstatus YccBlock::build(PCDimageHandle handle, PCDimage &image, const PCDrect &rect,
                          bool lumaOnly) noexcept {
  const PCDstatus status = allocate(rect, lumaOnly, 1);
  return status != pcdSuccess ? status : assemble(handle, image);
}

PCDstatus YccBlock::buildInterleaved(PCDimageHandle handle, PCDimage &image,
                                     const PCDrect &rect) noexcept {
  const PCDstatus status = allocate(rect, false, kPackedPixel);
  return status != pcdSuccess ? status : assemble(handle, image);
}

// Bands of full rows are built in a block of their own (kept from band to band) and each
// plane of a band is turned into its place; bands on whole chroma groups give the pixels of
// one build of the whole rectangle. Each band's passes report progress at the request's rate.
PCDstatus YccBlock::buildByColumns(PCDimageHandle handle, PCDimage &image, const PCDrect &rect,
                                   bool lumaOnly) noexcept {
  PCDstatus status = allocate(rect, lumaOnly, 1);
  if (status != pcdSuccess) return status;
  resolution_ = image.resolution;
  const int64_t g = int64_t{2} << (image.resolution - 3);
  const int64_t bandRows = std::max(g, roundDown(kColumnBandRows, g));
  const uint16_t step = image.progressStep;
  YccBlock band;
  for (int64_t top = rect.top; top < rect.bottom; top += bandRows) {
    const PCDrect part{static_cast<int16_t>(top), rect.left,
                       static_cast<int16_t>(std::min<int64_t>(top + bandRows, rect.bottom)),
                       rect.right};
    image.progressStep = step;
    status = band.build(handle, image, part, lumaOnly);
    if (status != pcdSuccess) {
      release();
      return status;
    }
    for (int k = 0; k < (lumaOnly ? 1 : 3); ++k) {
      turnPlane(band.plane_[k], band.width_, plane_[k] + (top - rect.top), height_, width_,
                band.height_);
    }
  }
  byColumns_ = true;
  return pcdSuccess;
}

PCDstatus YccBlock::deliver(PCDimageHandle handle, const PCDimage &image, const PCDrect &part,
                            const Delivery &to) const noexcept {
  if (data_ == nullptr || part.left < rect_.left || part.right > rect_.right ||
      part.top < rect_.top || part.bottom > rect_.bottom || part.left >= part.right ||
      part.top >= part.bottom || (lumaOnly_ && image.format != pcdFormatLuma) ||
      (pixelStep_ != 1 && to.transposed)) {
    return pcdBadParameter;
  }
  const SharpenFilter filter(image.sharpenFilter);
  const bool sharpen = image.sharpenSwitch != 0 && filter.active();
  return to.transposed ? deliverByColumns(handle, image, part, to, sharpen ? &filter : nullptr)
                       : deliverByRows(handle, image, part, to, sharpen ? &filter : nullptr);
}

PCDstatus YccBlock::deliverByRows(PCDimageHandle handle, const PCDimage &image, const PCDrect &part,
                                  const Delivery &to, const SharpenFilter *filter) const noexcept {
  const int64_t pictureWidth = storedColumns(image.resolution);
  // Interleaved rows go into packed pixels whole, along the rows or mirrored (format 12 in the
  // order built only); sharpened in place, a row must end where the picture does, as its filter
  // treats the row's ends as the picture's edges.
  if (pixelStep_ != 1 && (to.columnStep == kPackedPixel || to.columnStep == -kPackedPixel) &&
      ((image.format == pcdFormatBGR && packedPlanes(to.planeOffset)) ||
       (image.format == pcdFormatYCC && to.planeOffset == 1)) &&
      (filter == nullptr || (part.left == 0 && part.right == pictureWidth))) {
    return deliverPackedRows(handle, image, part, to, filter != nullptr);
  }
  const int64_t columns = int64_t{part.right} - part.left;
  const int64_t first = part.left - rect_.left;
  const bool packed = PackedRows::suit(image, lumaOnly_, to.columnStep, to.planeOffset);
  PackedRows packedRows(handle, to.buffer + to.start, to.columnStep, to.rowStep, to.planeOffset,
                        columns, int64_t{part.bottom} - part.top);
  RowConverter converter;
  PCDstatus status = pcdSuccess;
  if (!packed &&
      (status = converter.begin(image, static_cast<int16_t>(first), static_cast<int16_t>(columns),
                                to.columnStep, to.planeOffset)) != pcdSuccess) {
    return status;
  }
  std::array<uint8_t, kWidestRow> sharpened;
  std::array<std::array<uint8_t, at(kWidestRow)>, 3> gathered;
  for (int64_t y = part.top; y < part.bottom; ++y) {
    // Packed rows ask for the callbacks as they are converted.
    if (!packed && floorMod(y - part.top, kRowsPerCallback) == 0 &&
        (status = PCDdoCallbacks(handle)) != pcdSuccess) {
      return status;
    }
    const int64_t offset = (y - rect_.top) * width_;
    uint8_t *row = plane_[0] + offset;
    RowPointers pointers{row, lumaOnly_ ? nullptr : plane_[1] + offset,
                         lumaOnly_ ? nullptr : plane_[2] + offset};
    if (byColumns_ || pixelStep_ != 1) {
      // Turned planes (a turned walk asked for an upright piece) or interleaved pixels in
      // another layout: the row is gathered, with the neighbours sharpening reads.
      const int64_t from = std::max<int64_t>(part.left - 1, rect_.left) - rect_.left;
      const int64_t to_ = std::min<int64_t>(part.right + 1, rect_.right) - rect_.left;
      const int64_t step = byColumns_ ? height_ : pixelStep_;
      const int64_t rowOffset = byColumns_ ? y - rect_.top : (y - rect_.top) * width_ * pixelStep_;
      uint8_t *rows[3] = {gathered[0].data(), gathered[1].data(), gathered[2].data()};
      for (int k = 0; k < (lumaOnly_ ? 1 : 3); ++k) {
        const uint8_t *p = plane_[k] + rowOffset;
        for (int64_t x = from; x < to_; ++x) rows[k][at(x)] = p[x * step];
      }
      row = rows[0];
      pointers = {rows[0], lumaOnly_ ? nullptr : rows[1], lumaOnly_ ? nullptr : rows[2]};
    }
    if (filter != nullptr) {
      filter->span(row, rect_.left, part.left, part.right, pictureWidth,
                   sharpened.data() + (part.left - rect_.left));
      pointers.luma = sharpened.data();
    }
    status = packed
                 ? packedRows.put(
                       {pointers.luma + first, pointers.chroma1 + first, pointers.chroma2 + first},
                       y - part.top)
                 : converter.convert(pointers, to.buffer + to.start + (y - part.top) * to.rowStep);
    if (status != pcdSuccess) return status;
  }
  return pcdSuccess;
}

// Interleaved rows into packed pixels, along the rows or mirrored (a pixel step of -3).
// Unsharpened pixels of format 11 are converted straight from the block into their rows;
// otherwise each group of rows is copied into place (a mirrored row with its pixels in reverse
// order) and then sharpened along the stored row and converted there while it is in cache, as a
// block built in place is. Rows are numbered from the delivery's first, so that the callbacks
// come before rows 0, 32, ... as with rows converted one by one.
PCDstatus YccBlock::deliverPackedRows(PCDimageHandle handle, const PCDimage &image,
                                      const PCDrect &part, const Delivery &to,
                                      bool sharpen) const noexcept {
  const int64_t columns = int64_t{part.right} - part.left;
  const int64_t rows = int64_t{part.bottom} - part.top;
  const int64_t sourceStride = width_ * kPackedPixel;
  const uint8_t *source =
      data_ + (part.top - rect_.top) * sourceStride + (part.left - rect_.left) * kPackedPixel;
  uint8_t *const first = to.buffer + to.start;
  const bool convert = image.format == pcdFormatBGR;
  if (convert && !sharpen) {
    // The conversion asks for the callbacks itself.
    const PCDrect all{0, 0, static_cast<int16_t>(rows), static_cast<int16_t>(columns)};
    return convertImageFrom(handle, {source, kPackedPixel, sourceStride, 1}, first, &all,
                            to.columnStep, to.rowStep, to.planeOffset);
  }
  // The rows land from their pixels' lowest bytes on, as Y, C1, C2; lowest is the first stored
  // pixel's lowest byte, rowLowest a row's lowest byte, the last stored pixel's when mirrored.
  const bool mirrored = to.columnStep < 0;
  uint8_t *const lowest = first + lowestByte(to.planeOffset);
  uint8_t *const rowLowest = lowest + (mirrored ? (columns - 1) * to.columnStep : 0);
  PCDstatus status = pcdSuccess;
  for (int64_t j0 = 0; j0 < rows; j0 += kRowsConvertedTogether) {
    const int64_t j1 = std::min(j0 + kRowsConvertedTogether, rows);
    // The conversion asks for the callbacks itself.
    if (!convert && floorMod(j0, kRowsPerCallback) == 0 &&
        (status = PCDdoCallbacks(handle)) != pcdSuccess) {
      return status;
    }
    for (int64_t j = j0; j < j1; ++j) {
      uint8_t *const row = rowLowest + j * to.rowStep;
      const uint8_t *const from = source + j * sourceStride;
      if (mirrored) {
        reversePixels(from, row, columns);
      } else {
        std::memcpy(row, from, at(columns * kPackedPixel));
      }
    }
    const PCDrect together{static_cast<int16_t>(j0), 0, static_cast<int16_t>(j1),
                           static_cast<int16_t>(columns)};
    if (sharpen && (status = PCDsharpen(handle, lowest + j0 * to.rowStep, &together, to.columnStep,
                                        to.rowStep)) != pcdSuccess) {
      return status;
    }
    // Each pixel is converted on its own, so a mirrored row is converted from its lowest byte on.
    uint8_t *group = rowLowest + j0 * to.rowStep;
    if (convert &&
        (status = convertImageFrom(handle, {group, kPackedPixel, to.rowStep, 1},
                                   group - lowestByte(to.planeOffset), &together, kPackedPixel,
                                   to.rowStep, to.planeOffset)) != pcdSuccess) {
      return status;
    }
  }
  return pcdSuccess;
}

// A stored column is an output row here. The planes are read a tile of a few columns over a
// stretch of rows at a time, turned (and sharpened) into one short run per column, and each
// run is converted in one call along its output row.
PCDstatus YccBlock::deliverByColumns(PCDimageHandle handle, const PCDimage &image,
                                     const PCDrect &part, const Delivery &to,
                                     const SharpenFilter *filter) const noexcept {
  if (byColumns_) return deliverTurnedColumns(handle, image, part, to, filter);
  RowConverter converter;
  PCDstatus status =
      converter.begin(image, 0, static_cast<int16_t>(kGatherRows), to.rowStep, to.planeOffset);
  if (status != pcdSuccess) return status;
  const int64_t pictureWidth = storedColumns(image.resolution);
  const int planes = lumaOnly_ ? 1 : 3;
  // gathered[k]: component k of tile column b at b x kGatherRows; with sharpening, the luma
  // also of the columns on either side, one tile column on.
  constexpr int64_t kTile = kGatherColumns * kGatherRows;
  std::array<std::array<uint8_t, at(kTile)>, 3> gathered;
  std::array<uint8_t, at(kTile + 2 * kGatherRows)> luma;
  std::array<uint8_t, at(kTile)> sharpened;
  for (int64_t top = part.top; top < part.bottom; top += kGatherRows) {
    const int64_t rows = std::min<int64_t>(kGatherRows, part.bottom - top);
    if ((status = PCDdoCallbacks(handle)) != pcdSuccess) return status;
    for (int64_t left = part.left; left < part.right; left += kGatherColumns) {
      const int64_t columns = std::min<int64_t>(kGatherColumns, part.right - left);
      const int64_t first = (top - rect_.top) * width_ + (left - rect_.left);
      RowPointers run{gathered[0].data(), gathered[1].data(), gathered[2].data()};
      for (int k = filter == nullptr ? 0 : 1; k < planes; ++k) {
        turnPlane(plane_[k] + first, width_, gathered[at(k)].data(), kGatherRows, columns, rows);
      }
      if (filter != nullptr) {
        // The neighbours lie in the block wherever the picture has them.
        const int64_t from = std::max<int64_t>(left - 1, rect_.left);
        const int64_t until = std::min<int64_t>(left + columns + 1, rect_.right);
        uint8_t *turned = luma.data() + (from - (left - 1)) * kGatherRows;
        turnPlane(plane_[0] + first - (left - from), width_, turned, kGatherRows, until - from,
                  rows);
        for (int64_t b = 0; b < columns; ++b) {
          const int64_t x = left + b;
          const uint8_t *column = luma.data() + (b + 1) * kGatherRows;
          uint8_t *out = sharpened.data() + b * kGatherRows;
          if (x == 0 || x == pictureWidth - 1) {
            std::memcpy(out, column, at(rows));
            continue;
          }
          for (int64_t i = 0; i < rows; ++i) {
            out[i] = filter->filtered(column[i - kGatherRows], column[i], column[i + kGatherRows]);
          }
        }
        run.luma = sharpened.data();
      }
      for (int64_t b = 0; b < columns; ++b) {
        const int64_t offset = b * kGatherRows;
        const RowPointers column{run.luma + offset, run.chroma1 + offset, run.chroma2 + offset};
        uint8_t *destination = to.buffer + to.start + (left + b - part.left) * to.columnStep +
                               (top - part.top) * to.rowStep;
        status = converter.convert(column, destination, 0, static_cast<int16_t>(rows));
        if (status != pcdSuccess) return status;
      }
    }
  }
  return pcdSuccess;
}

// Planes turned at build: each stored column is a run of its own, converted in one call.
PCDstatus YccBlock::deliverTurnedColumns(PCDimageHandle handle, const PCDimage &image,
                                         const PCDrect &part, const Delivery &to,
                                         const SharpenFilter *filter) const noexcept {
  const int64_t rows = int64_t{part.bottom} - part.top;
  const bool packed = PackedRows::suit(image, lumaOnly_, to.rowStep, to.planeOffset);
  PackedRows packedRows(handle, to.buffer + to.start, to.rowStep, to.columnStep, to.planeOffset,
                        rows, int64_t{part.right} - part.left);
  RowConverter converter;
  PCDstatus status = pcdSuccess;
  if (!packed && (status = converter.begin(image, 0, static_cast<int16_t>(rows), to.rowStep,
                                           to.planeOffset)) != pcdSuccess) {
    return status;
  }
  const int64_t pictureWidth = storedColumns(image.resolution);
  std::array<uint8_t, kWidestRow> sharpened;
  for (int64_t c = part.left; c < part.right; ++c) {
    // Packed rows ask for the callbacks as they are converted.
    if (!packed && floorMod(c - part.left, kRowsPerCallback) == 0 &&
        (status = PCDdoCallbacks(handle)) != pcdSuccess) {
      return status;
    }
    const int64_t offset = (c - rect_.left) * height_ + (part.top - rect_.top);
    RowPointers run{plane_[0] + offset, lumaOnly_ ? nullptr : plane_[1] + offset,
                    lumaOnly_ ? nullptr : plane_[2] + offset};
    if (filter != nullptr && c != 0 && c != pictureWidth - 1) {
      const uint8_t *before = run.luma - height_, *after = run.luma + height_;
      for (int64_t i = 0; i < rows; ++i) {
        sharpened[at(i)] = filter->filtered(before[i], run.luma[i], after[i]);
      }
      run.luma = sharpened.data();
    }
    status = packed
                 ? packedRows.put(run, c - part.left)
                 : converter.convert(run, to.buffer + to.start + (c - part.left) * to.columnStep);
    if (status != pcdSuccess) return status;
  }
  return pcdSuccess;
}

PCDstatus deliverInBands(PCDimageHandle handle, PCDimage &image, const PCDrect &rect,
                         const PCDrect &part, const Delivery &to) noexcept {
  const int64_t g = int64_t{2} << (image.resolution - 3);
  const int64_t bandRows = std::max(g, roundDown(kColumnBandRows, g));
  const uint16_t step = image.progressStep;
  const bool lumaOnly = image.format == pcdFormatLuma;
  YccBlock band;
  for (int64_t top = rect.top; top < rect.bottom; top += bandRows) {
    const int64_t bottom = std::min<int64_t>(top + bandRows, rect.bottom);
    const int64_t from = std::max<int64_t>(top, part.top),
                  until = std::min(bottom, int64_t{part.bottom});
    if (from >= until) continue;
    image.progressStep = step;
    PCDstatus status = band.build(
        handle, image,
        {static_cast<int16_t>(top), rect.left, static_cast<int16_t>(bottom), rect.right}, lumaOnly);
    if (status != pcdSuccess) return status;
    Delivery rows = to;
    rows.start += (from - part.top) * to.rowStep;
    status = band.deliver(
        handle, image,
        {static_cast<int16_t>(from), part.left, static_cast<int16_t>(until), part.right}, rows);
    if (status != pcdSuccess) return status;
  }
  return pcdSuccess;
}

void YccBlock::release() noexcept {
  memory::releaseLargeBlock(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
  plane_[0] = plane_[1] = plane_[2] = nullptr;
  byColumns_ = false;
  pixelStep_ = 1;
  rect_ = {};
  width_ = height_ = 0;
}

}  // namespace ir::pcd
