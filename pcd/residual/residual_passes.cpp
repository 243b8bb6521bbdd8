// The residual passes: the 4Base luma, 16Base chroma and 16Base luma residuals of the Image Pac
// added to the enlarged block, on the residual's own grid of the target resolution.
#include <algorithm>
#include <cstring>
#include <utility>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/core/image_reads.h"
#include "pcd/core/sample_math.h"
#include "pcd/residual/huffman_decoder.h"
#include "pcd/residual/residual_add.h"
#include "pcd/residual/residual_passes.h"

namespace ir::pcd {
namespace {

constexpr int64_t kResidualRowLength = 1536;  // 4Base and 16Base chroma rows
constexpr int k4BaseLastRow = 1023;
constexpr int64_t k64BaseWidth = 6144;

// One biased residual row added on a grid of spacing h between columns left and right.
// residuals[0] belongs to grid index `first`; R beyond the row's end repeats its last entry.
// With `second`, a row of the next component (the byte after each target) in the same walk.
void gridApply(const uint8_t *residuals, int64_t count, int64_t first, uint8_t *target,
               int64_t left, int64_t right, int64_t columnStep, int64_t h,
               const uint8_t *second = nullptr) noexcept {
  if (residuals == nullptr || target == nullptr || right <= left || left < 0 || h <= 0) return;
  const int64_t lastIndex = first + count - 1;
  if (left / h < first || (right - 1) / h > lastIndex) return;
  const auto add = [&](int64_t x, int64_t j) {
    uint8_t &p = target[(x - left) * columnStep];
    p = clampToByte(p + residuals[j - first] - 128);
    if (second == nullptr) return;
    uint8_t &q = (&p)[1];
    q = clampToByte(q + second[j - first] - 128);
  };
  int64_t x = left;
  if (floorMod(left, h) != 0) {
    // The partial group takes the residual of the grid column at or left of it.
    const int64_t stop = std::min(left - floorMod(left, h) + h, right);
    for (; x < stop; ++x) add(x, left / h);
    if (x >= right) return;
  }
  // The pixels between grid columns wait for interpolation. x is on the grid here.
  if (right - x > h) {
    const int64_t steps = (right - x - 1) / h;
    if (second == nullptr) {
      addBiasedResiduals(target + (x - left) * columnStep, h * columnStep,
                         residuals + (x / h - first), steps);
    } else {
      addBiasedResidualPairs(target + (x - left) * columnStep, h * columnStep,
                             residuals + (x / h - first), second + (x / h - first), steps);
    }
    x += steps * h;
  }
  add(x, x / h);
  const int64_t following = x / h < lastIndex ? x / h + 1 : x / h;
  for (int64_t t = x + 1; t < right; ++t) add(t, following);
}

// Releases a pass's line pointer table and work memory at every exit.
struct PassResources {
  uint16_t **table;
  DataHandle work = nullptr;

  ~PassResources() {
    DisposHandle(work);
    if_free(reinterpret_cast<void **>(table));
  }
};

// The caller's bands around the luma pass: a band is prepared when the pass first reaches one
// of its rows, and finished when the pass moves on to the next band or ends.
class BandCursor {
 public:
  BandCursor(const LumaPassBands &bands, const PCDrect &rect) noexcept
      : bands_(bands), bottom_(rect.bottom), from_(rect.top), to_(rect.top) {}

  // Before the pass adds anything to row y.
  [[nodiscard]] PCDstatus reach(int64_t y) noexcept {
    while (y >= to_) {
      if (from_ < to_) {
        const PCDstatus status = bands_.finish(bands_.context, from_, to_);
        if (status != pcdSuccess) return status;
      }
      const PCDstatus status = prepareNext();
      if (status != pcdSuccess) return status;
    }
    return pcdSuccess;
  }

  // After the pass, with its status: the band in hand is finished after a success, and the
  // bands not reached are prepared (and finished after a success) in any case.
  [[nodiscard]] PCDstatus end(PCDstatus status) noexcept {
    if (status == pcdSuccess && from_ < to_) status = bands_.finish(bands_.context, from_, to_);
    while (to_ < bottom_) {
      const PCDstatus prepared = prepareNext();
      if (status == pcdSuccess) status = prepared;
      if (status == pcdSuccess) status = bands_.finish(bands_.context, from_, to_);
    }
    return status;
  }

 private:
  PCDstatus prepareNext() noexcept {
    from_ = to_;
    to_ = std::min(roundDown(from_, bands_.rows) + bands_.rows, bottom_);
    return bands_.prepare(bands_.context, from_, to_);
  }

  const LumaPassBands &bands_;
  int64_t bottom_;
  int64_t from_, to_;  // the band prepared last
};

struct Target {
  uint8_t *origin;  // pixel at top, left
  int64_t columnStep;
  int64_t rowStep;
  PCDrect rect;
  BandCursor *bands = nullptr;     // the caller's work around the luma pass, when it has any
  ResidualReads *reads = nullptr;  // what earlier passes on the image kept, when anything

  uint8_t *row(int64_t y) const noexcept { return origin + (y - rect.top) * rowStep; }
  [[nodiscard]] PCDstatus reach(int64_t y) const noexcept {
    return bands == nullptr ? PCDstatus{pcdSuccess} : bands->reach(y);
  }
};

bool isEmpty(const PCDrect &r) noexcept { return r.bottom <= r.top || r.right <= r.left; }

// The line pointer table of the pass's section in the image, when absent: copied from what an
// earlier pass kept, or loaded (and then kept). False when memory runs out.
bool loadLinePointers(PCDimageHandle image, bool fourBase, ResidualReads *reads) noexcept {
  PCDimage &im = **image;
  uint16_t *&table = fourBase ? im.base4LinePointers : im.base16LinePointers;
  if (table != nullptr) return true;
  const int entries =
      fourBase ? ResidualReads::k4BaseTableEntries : ResidualReads::k16BaseTableEntries;
  const size_t bytes = static_cast<size_t>(entries) * sizeof(uint16_t);
  if (reads != nullptr && (fourBase ? reads->has4BaseTable : reads->has16BaseTable)) {
    table = static_cast<uint16_t *>(memalloc(bytes));
    if (table == nullptr) return false;
    std::memcpy(table, fourBase ? reads->base4Table : reads->base16Table, bytes);
    return true;
  }
  if (PCDloadLpt(image, fourBase ? pcd4Base : pcd16Base) == 0) return false;
  if (reads != nullptr) {
    std::memcpy(fourBase ? reads->base4Table : reads->base16Table, table, bytes);
    (fourBase ? reads->has4BaseTable : reads->has16BaseTable) = true;
  }
  return true;
}

// A pass's end of the data, reading through the groups kept for its section. The groups before
// the one the pass starts from are not read again by this band or the next.
StreamEnd streamEndFor(ResidualReads *reads, bool fourBase, uint16_t startSector) noexcept {
  StreamEnd end;
  if (reads == nullptr) return end;
  end.kept = fourBase ? &reads->fourBase : &reads->sixteenBase;
  end.kept->forgetBefore(static_cast<int16_t>(startSector & ~uint16_t{3}));
  return end;
}

void positionAt(PCDimage &image, const uint16_t *table, int64_t entry, StreamEnd &end) noexcept {
  positionStream(image, table[entry], &end);
}

constexpr int k16BaseLastLumaRow = 2047;
constexpr int k16BaseLastChromaNumber = 2046;

// Every row decoded is checked against the end of the data; the last row of its plane also
// against the section's end header, since no later row header vouches for it.
PCDstatus checkRow(PCDHcompressor &d, int64_t row, int plane, StreamEnd &end) noexcept {
  const PCDstatus status = checkInsideData(d, end);
  if (status != pcdSuccess) return status;
  const int64_t last = plane == kPlane4Base  ? k4BaseLastRow
                       : plane == kPlaneLuma ? k16BaseLastLumaRow
                                             : k16BaseLastChromaNumber;
  return row == last ? checkSectionEnd(d, plane, &end) : PCDstatus{pcdSuccess};
}

PCDstatus callbacksIf(PCDimageHandle image, int64_t y, int shift) noexcept {
  if (floorMod(y, int64_t{1} << shift) != 0) return pcdSuccess;
  return PCDdoCallbacks(image);
}

PCDstatus apply4Base(PCDimageHandle image, const Target &t) noexcept {
  PCDimage &im = **image;
  const uint32_t r = im.resolution;
  PassResources hold{&im.base4LinePointers};
  if (!loadLinePointers(image, true, t.reads)) return pcdNoMemory;
  // The file is positioned at the table only to open the decoder: the stream is positioned
  // afresh below, so an open decoder's table is not even passed over.
  PCDstatus status = pcdSuccess;
  if (im.base4Decoder == nullptr) {
    (void)setMark(im, k4BaseTableOffset, 0);
    if ((status = openDecoder(image, &im.base4Decoder)) != pcdSuccess) return status;
  }
  PCDHcompressor &d = *decoderRecord(im.base4Decoder);

  const int64_t f = int64_t{1} << (r - 3);
  const int64_t q = 2 * f;
  const PCDrect &rc = t.rect;
  const int64_t firstEntry = (rc.top - floorMod(rc.top, q)) / q;
  StreamEnd end = streamEndFor(t.reads, true, im.base4LinePointers[firstEntry]);
  positionAt(im, im.base4LinePointers, firstEntry, end);
  PCDHpreDecode(&d);
  if (r == pcd4Base || r == pcd16Base) im.progressStep = static_cast<uint16_t>(im.progressStep * 2);
  const bool bgr = im.format == pcdFormatBGR;
  const int shift = r == pcd4Base ? (bgr ? 4 : 3) : (bgr ? 8 : 7);

  if (r == pcd4Base) {
    for (int64_t y = rc.top - floorMod(rc.top, 4); y < rc.bottom; ++y) {
      if ((status = callbacksIf(image, y, shift)) != pcdSuccess) return status;
      if ((status = eateolline(d, static_cast<int16_t>(y), kPlane4Base, &end)) != pcdSuccess)
        return status;
      if (y < rc.top) {
        skipSymbols(d, kResidualRowLength, &end);
        continue;
      }
      if (rc.left != 0) skipSymbols(d, static_cast<uint64_t>(rc.left), &end);
      applySymbols(d, t.row(y), t.columnStep, static_cast<uint64_t>(rc.right - rc.left), &end);
      if ((status = checkRow(d, y, kPlane4Base, end)) != pcdSuccess) return status;
    }
    return pcdSuccess;
  }

  // Two row buffers: an even row and the next are decoded side by side; `residuals` is the
  // row decoded last.
  hold.work = NewHandle(2 * kResidualRowLength);
  if (hold.work == nullptr) return pcdNoMemory;
  auto *residuals = static_cast<uint8_t *>(*hold.work);
  uint8_t *following = residuals + kResidualRowLength;
  const int64_t h = f / 2;
  const auto decodeRow = [&](int64_t n) -> PCDstatus {
    const PCDstatus s = eateolline(d, static_cast<int16_t>(n), kPlane4Base, &end);
    if (s != pcdSuccess) return s;
    decodeSymbols(d, residuals, kResidualRowLength, &end);
    return checkRow(d, n, kPlane4Base, end);
  };
  const auto applyRow = [&](int64_t y) {
    gridApply(residuals, kResidualRowLength, 0, t.row(y), rc.left, rc.right, t.columnStep, h);
  };
  int64_t y = rc.top;
  int64_t applied = rc.top - 1;  // last row corrected
  if (floorMod(rc.top, h) != 0) {
    if ((status = decodeRow(rc.top / h)) != pcdSuccess) return status;
    y = rc.top - floorMod(rc.top, h) + h;
    for (int64_t row = rc.top; row < std::min<int64_t>(y, rc.bottom); ++row)
      applyRow(applied = row);
  }
  for (; y < rc.bottom; y += h) {
    if ((status = callbacksIf(image, y, shift)) != pcdSuccess) return status;
    const int64_t n = y / h;
    if (n % 2 != 0 || y + h >= rc.bottom) {
      if ((status = decodeRow(n)) != pcdSuccess) return status;
      applyRow(applied = y);
      continue;
    }
    // Rows n and n + 1 (n even, so neither is the last) side by side. Row y is corrected
    // whenever row n passed its check, as in turn.
    if ((status = eateolline(d, static_cast<int16_t>(n), kPlane4Base, &end)) != pcdSuccess)
      return status;
    bool firstInside = false;
    status = decodeRowPair(d, d, residuals, following, kResidualRowLength,
                           static_cast<int16_t>(n + 1), kPlane4Base, &end, &firstInside);
    if (firstInside) applyRow(applied = y);
    if (status == pcdSuccess) status = checkRow(d, n + 1, kPlane4Base, end);
    if (status != pcdSuccess) return status;
    std::swap(residuals, following);
    y += h;
    if ((status = callbacksIf(image, y, shift)) != pcdSuccess) return status;
    applyRow(applied = y);
  }
  const int64_t g = y - h;
  if (applied < rc.bottom - 1) {
    if (g / h + 1 <= k4BaseLastRow && (status = decodeRow(g / h + 1)) != pcdSuccess) return status;
    for (int64_t row = std::max(g + 1, applied + 1); row < rc.bottom; ++row) applyRow(row);
  }
  return pcdSuccess;
}

// Where the decoder and the sector buffer stand, to come back to.
struct StreamPlace {
  int16_t group;
  int64_t readOffset;
  int16_t left;
  PCDHcompressor bits;

  static StreamPlace of(const PCDimage &im, const PCDHcompressor &d) noexcept {
    return {im.bufferFirstSector, im.bufferReadPointer - im.sectorBuffer, im.bufferBytesLeft, d};
  }
  void restore(PCDimage &im, PCDHcompressor &d, StreamEnd &end) const noexcept {
    if (im.bufferFirstSector != group) loadSectorGroup(im, group, &end);
    im.bufferReadPointer = im.sectorBuffer + readOffset;
    im.bufferBytesLeft = left;
    d = bits;
  }
};

// A sync's 23 one bits hold two whole 0xFF bytes that start at most one byte after the sync
// does, so no header begins more than three bytes before the first 0xFF 0xFF in the buffer:
// the bit-wise sync scan can start there. The bytes skipped hold codes only.
void skipToFirstMarker(PCDimage &im) noexcept {
  uint8_t *const from = im.bufferReadPointer;
  const uint8_t *const last = im.sectorBuffer + kSectorBufferBytes - 1;
  for (const uint8_t *q = from; q < last;) {
    const auto *ff =
        static_cast<const uint8_t *>(std::memchr(q, 0xFF, static_cast<size_t>(last - q)));
    if (ff == nullptr) return;
    if (ff[1] == 0xFF) {
      const int64_t skip = (ff - from) - 3;
      if (skip > 0) {
        im.bufferReadPointer = from + skip;
        im.bufferBytesLeft = static_cast<int16_t>(im.bufferBytesLeft - skip);
      }
      return;
    }
    q = ff + 1;
  }
}

// In a 16Base section the rows of one plane lie behind the rows of the others; the line pointer
// of a row names the sector its header begins in, so the row sync starts there instead of
// scanning through the other planes' codes. Used only when that sector lies ahead of the
// stream; when the header is not found from it (a damaged table), the stream is put back where
// it stood.
PCDstatus jumpToRow(PCDimage &im, PCDHcompressor &d, uint16_t sector, int64_t number, int plane,
                    StreamEnd &end) noexcept {
  if (im.sectorBuffer == nullptr) return pcdBadParameter;
  const int64_t at = int64_t{im.bufferFirstSector} +
                     (im.bufferReadPointer - im.sectorBuffer) / static_cast<int64_t>(kSectorBytes);
  if (int64_t{sector} <= at) return pcdBadParameter;
  const StreamPlace place = StreamPlace::of(im, d);
  positionStream(im, sector, &end);
  PCDHpreDecode(&d);
  skipToFirstMarker(im);
  const PCDstatus status = eateolline(d, static_cast<int16_t>(number), plane, &end);
  if (status != pcdSuccess) place.restore(im, d, end);
  return status;
}

PCDstatus apply16BaseLuma(PCDimageHandle image, const Target &t) noexcept {
  PCDimage &im = **image;
  const uint32_t r = im.resolution;
  PassResources hold{&im.base16LinePointers};
  if (!loadLinePointers(image, false, t.reads)) return pcdNoMemory;
  PCDstatus status = pcdSuccess;
  if (im.base16LumaDecoder == nullptr) {
    (void)setMark(im, (int64_t{im.base16StartSector} + k16BaseTableSector) * kSectorBytes, 0);
    if ((status = openDecoder(image, &im.base16LumaDecoder)) != pcdSuccess) return status;
  }
  PCDHcompressor &d = *decoderRecord(im.base16LumaDecoder);
  const int shift = im.format == pcdFormatBGR ? 8 : 7;
  const PCDrect &rc = t.rect;
  const int64_t firstEntry =
      r == pcd16Base ? rc.top - floorMod(rc.top, 2) : (rc.top - floorMod(rc.top, 4)) / 2;
  StreamEnd end = streamEndFor(t.reads, false, im.base16LinePointers[firstEntry]);

  if (r == pcd16Base) {
    const int64_t y0 = rc.top - floorMod(rc.top, 2);
    positionAt(im, im.base16LinePointers, y0, end);
    PCDHpreDecode(&d);
    for (int64_t y = y0; y < rc.bottom; ++y) {
      if ((status = callbacksIf(image, y, shift)) != pcdSuccess) return status;
      status = pcdBadParameter;
      if (y > y0 && y % 2 == 0) {
        status = jumpToRow(im, d, im.base16LinePointers[y], y, kPlaneLuma, end);
      }
      if (status != pcdSuccess) {
        if (y >= 2 && rc.right <= 3007) preSearchEol(image, d, &end);
        status = eateolline(d, static_cast<int16_t>(y), kPlaneLuma, &end);
      }
      if (status != pcdSuccess) return status;
      if (y < rc.top) continue;
      if ((status = t.reach(y)) != pcdSuccess) return status;
      const auto count = static_cast<uint64_t>(rc.right - rc.left);
      if (y % 2 == 0 && y + 1 < rc.bottom) {
        // An even row and the next are decoded side by side (bands have even heights, so both
        // lie in the band in hand); the search for the second row's header fails as the check
        // of the first would, should the first run past the end of the data.
        if ((status = callbacksIf(image, y + 1, shift)) != pcdSuccess) return status;
        if ((status = t.reach(y + 1)) != pcdSuccess) return status;
        status =
            applyRowPair(d, t.row(y), t.row(y + 1), t.columnStep, static_cast<uint64_t>(rc.left),
                         count, static_cast<int16_t>(y + 1), kPlaneLuma, &end);
        if (status != pcdSuccess) return status;
        ++y;
      } else {
        if (rc.left != 0) skipSymbols(d, static_cast<uint64_t>(rc.left), &end);
        applySymbols(d, t.row(y), t.columnStep, count, &end);
      }
      if ((status = checkRow(d, y, kPlaneLuma, end)) != pcdSuccess) return status;
    }
    return pcdSuccess;
  }

  const int64_t first = rc.left / 2;
  const int64_t n = rc.right / 2 - first + (rc.right == k64BaseWidth ? 0 : 1);
  hold.work = NewHandle(static_cast<uint64_t>(n));
  if (hold.work == nullptr) return pcdNoMemory;
  auto *decoded = static_cast<uint8_t *>(*hold.work);
  positionAt(im, im.base16LinePointers, (rc.top - floorMod(rc.top, 4)) / 2, end);
  PCDHpreDecode(&d);
  bool positioned = true;  // the stream stands at the line pointer of the first row
  const auto decodeAndApply = [&](int64_t y, int64_t residualRow) -> PCDstatus {
    PCDstatus s = pcdBadParameter;
    if (!positioned && residualRow % 2 == 0) {
      s = jumpToRow(im, d, im.base16LinePointers[residualRow], residualRow, kPlaneLuma, end);
    }
    positioned = false;
    if (s != pcdSuccess) {
      if (y >= 2 && rc.right < 6016) preSearchEol(image, d, &end);
      s = eateolline(d, static_cast<int16_t>(residualRow), kPlaneLuma, &end);
    }
    if (s != pcdSuccess) return s;
    if (rc.left > 1) skipSymbols(d, static_cast<uint64_t>(first), &end);
    decodeSymbols(d, decoded, static_cast<uint64_t>(n), &end);
    if ((s = checkRow(d, residualRow, kPlaneLuma, end)) != pcdSuccess) return s;
    gridApply(decoded, n, first, t.row(y), rc.left, rc.right, t.columnStep, 2);
    return pcdSuccess;
  };
  for (int64_t y = rc.top; y < rc.bottom; ++y) {
    if ((status = callbacksIf(image, y, shift + 1)) != pcdSuccess) return status;
    if ((status = t.reach(y)) != pcdSuccess) return status;
    if (y == rc.top || floorMod(y, 2) == 0) {
      status = decodeAndApply(y, y / 2);
    } else if (y == rc.bottom - 1) {
      if (y > 4093) {
        gridApply(decoded, n, first, t.row(y), rc.left, rc.right, t.columnStep, 2);
      } else {
        status = decodeAndApply(y, y / 2 + 1);
      }
    }
    if (status != pcdSuccess) return status;
  }
  return pcdSuccess;
}

PCDstatus apply16BaseChroma(PCDimageHandle image, const Target &t) noexcept {
  PCDimage &im = **image;
  if (im.format == pcdFormatLuma) return pcdSuccess;
  const uint32_t r = im.resolution;
  const int shift = im.format == pcdFormatBGR ? 7 : 6;
  PassResources hold{&im.base16LinePointers};
  hold.work = NewHandle(2 * kResidualRowLength);
  if (hold.work == nullptr) return pcdNoMemory;
  uint8_t *rows1 = static_cast<uint8_t *>(*hold.work);
  uint8_t *rows2 = rows1 + kResidualRowLength;
  if (!loadLinePointers(image, false, t.reads)) return pcdNoMemory;
  // As in the other passes, the tables are read only for a decoder still to be opened; an open
  // one before it is passed over by its size.
  PCDstatus status = pcdSuccess;
  if (im.base16Chroma1Decoder == nullptr || im.base16Chroma2Decoder == nullptr) {
    (void)setMark(im, (int64_t{im.base16StartSector} + k16BaseTableSector) * kSectorBytes, 0);
    (void)PCDskipHuffTable(image);
    status = ensureDecoder(image, &im.base16Chroma1Decoder);
    if (status != pcdSuccess && im.base16Chroma1Decoder == nullptr) return status;
    status = ensureDecoder(image, &im.base16Chroma2Decoder);
    if (status != pcdSuccess && im.base16Chroma2Decoder == nullptr) return status;
  }
  PCDHcompressor &c1 = *decoderRecord(im.base16Chroma1Decoder);
  PCDHcompressor &c2 = *decoderRecord(im.base16Chroma2Decoder);

  const int64_t h = (int64_t{1} << (r - 3)) / 2;
  const int64_t hh = h / 2;
  const PCDrect &rc = t.rect;
  const int64_t firstEntry = (rc.top / hh) | 1;
  // The luma pass of the same rows starts at the pair's luma entry, the one before.
  StreamEnd end = streamEndFor(t.reads, false, im.base16LinePointers[firstEntry - 1]);
  positionAt(im, im.base16LinePointers, firstEntry, end);
  PCDHpreDecode(&c1);
  PCDHpreDecode(&c2);
  const auto copyStream = [](const PCDHcompressor &from, PCDHcompressor &to) {
    to.current_word = from.current_word;
    to.next_word = from.next_word;
    to.bit_position = from.bit_position;
    to.next_word_loaded = from.next_word_loaded;
  };
  // Both decoders read one stream: a chroma 1 row, then its chroma 2 row; the chroma 2
  // decoder takes the stream over from the chroma 1 decoder, and hands it back.
  bool positioned = true;  // the stream stands at the line pointer of the first pair
  const auto decodePair = [&](int64_t number) -> PCDstatus {
    PCDstatus s = pcdBadParameter;
    if (!positioned) {
      s = jumpToRow(im, c1, im.base16LinePointers[number + 1], number, kPlaneChroma1, end);
    }
    positioned = false;
    if (s != pcdSuccess) s = eateolline(c1, static_cast<int16_t>(number), kPlaneChroma1, &end);
    if (s != pcdSuccess) return s;
    // The chroma 2 row follows at once, decoded side by side with the chroma 1 row.
    s = decodeRowPair(c1, c2, rows1, rows2, kResidualRowLength, static_cast<int16_t>(number),
                      kPlaneChroma2, &end);
    if (s != pcdSuccess) return s;
    if ((s = checkRow(c2, number, kPlaneChroma2, end)) != pcdSuccess) return s;
    copyStream(c2, c1);
    return pcdSuccess;
  };
  const auto applyPair = [&](int64_t y) {
    uint8_t *row = t.row(y);
    if (im.planeOffset == 1 && t.columnStep >= 2) {  // interleaved: both in one walk
      gridApply(rows1, kResidualRowLength, 0, row + 1, rc.left, rc.right, t.columnStep, h, rows2);
      return;
    }
    gridApply(rows1, kResidualRowLength, 0, row + im.planeOffset, rc.left, rc.right, t.columnStep,
              h);
    gridApply(rows2, kResidualRowLength, 0, row + 2 * im.planeOffset, rc.left, rc.right,
              t.columnStep, h);
  };

  int64_t y = rc.top;
  if (floorMod(rc.top, h) != 0) {
    const int64_t number = rc.top / hh - floorMod(rc.top / hh, 2);
    if ((status = decodePair(number)) != pcdSuccess) return status;
    y = rc.top - floorMod(rc.top, h) + h;
    for (int64_t row = rc.top; row < std::min<int64_t>(y, rc.bottom); ++row) applyPair(row);
  }
  for (; y < rc.bottom - h; y += h) {
    if ((status = callbacksIf(image, y, shift)) != pcdSuccess) return status;
    if ((status = decodePair(y / hh)) != pcdSuccess) return status;
    applyPair(y);
  }
  if (y >= rc.bottom) return pcdSuccess;
  const int64_t number = y / hh;
  if ((status = decodePair(number)) != pcdSuccess) return status;
  applyPair(y);
  if (y + 1 < rc.bottom && number < 2046 && (status = decodePair(number + 2)) != pcdSuccess) {
    return status;
  }
  for (int64_t row = y + 1; row < rc.bottom; ++row) {
    if ((status = callbacksIf(image, row, 8)) != pcdSuccess) return status;
    applyPair(row);
  }
  return pcdSuccess;
}

using Pass = PCDstatus (*)(PCDimageHandle, const Target &) noexcept;

PCDstatus runPass(PCDimageHandle image, const PCDrect *rect, uint8_t *luma, int64_t columnStride,
                  int64_t rowStride, uint32_t lowest, Pass pass, BandCursor *bands = nullptr,
                  ResidualReads *reads = nullptr) noexcept {
  PCDimage *im = imageRecord(image);
  if (im == nullptr || rect == nullptr || luma == nullptr) return pcdBadParameter;
  const uint32_t r = im->resolution;
  if (r < lowest || r > pcd64Base) return pcdSuccess;
  if (!rectInsidePicture(*rect, r)) return pcdBadParameter;
  if (isEmpty(*rect)) return pcdSuccess;
  return pass(image, Target{luma, columnStride, rowStride, *rect, bands, reads});
}

}  // namespace

PCDstatus apply16BaseLumaInBands(PCDimageHandle image, const PCDrect &rect, uint8_t *luma,
                                 int64_t columnStride, int64_t rowStride,
                                 const LumaPassBands &bands, ResidualReads *reads) noexcept {
  if (bands.rows <= 0 || bands.rows % 2 != 0) return pcdBadParameter;
  BandCursor cursor(bands, rect);
  return cursor.end(runPass(image, &rect, luma, columnStride, rowStride, pcd16Base, apply16BaseLuma,
                            &cursor, reads));
}

PCDstatus add4BaseResiduals(PCDimageHandle image, const PCDrect &rect, uint8_t *luma,
                            int64_t columnStride, int64_t rowStride,
                            ResidualReads *reads) noexcept {
  return runPass(image, &rect, luma, columnStride, rowStride, pcd4Base, apply4Base, nullptr, reads);
}

PCDstatus add16BaseChromaResiduals(PCDimageHandle image, const PCDrect &rect, uint8_t *luma,
                                   int64_t columnStride, int64_t rowStride,
                                   ResidualReads *reads) noexcept {
  const PCDimage *im = imageRecord(image);
  if (im != nullptr && im->format == pcdFormatLuma) return pcdSuccess;
  return runPass(image, &rect, luma, columnStride, rowStride, pcd16Base, apply16BaseChroma, nullptr,
                 reads);
}

PCDstatus add16BaseLumaResiduals(PCDimageHandle image, const PCDrect &rect, uint8_t *luma,
                                 int64_t columnStride, int64_t rowStride,
                                 ResidualReads *reads) noexcept {
  return runPass(image, &rect, luma, columnStride, rowStride, pcd16Base, apply16BaseLuma, nullptr,
                 reads);
}
}  // namespace ir::pcd

PCDstatus PCDapply4TV(PCDimageHandle image, const PCDrect *rect, uint8_t *luma,
                      int64_t columnStride, int64_t rowStride) noexcept {
  return ir::pcd::runPass(image, rect, luma, columnStride, rowStride, pcd4Base,
                          ir::pcd::apply4Base);
}

PCDstatus PCDapply16TVy(PCDimageHandle image, const PCDrect *rect, uint8_t *luma,
                        int64_t columnStride, int64_t rowStride) noexcept {
  return ir::pcd::runPass(image, rect, luma, columnStride, rowStride, pcd16Base,
                          ir::pcd::apply16BaseLuma);
}

PCDstatus PCDapply16TVc(PCDimageHandle image, const PCDrect *rect, uint8_t *luma,
                        int64_t columnStride, int64_t rowStride) noexcept {
  const PCDimage *im = ir::pcd::imageRecord(image);
  if (im != nullptr && im->format == pcdFormatLuma) return pcdSuccess;
  return ir::pcd::runPass(image, rect, luma, columnStride, rowStride, pcd16Base,
                          ir::pcd::apply16BaseChroma);
}

void PCDHapplyC(const uint8_t *residuals, uint8_t *target, int16_t left, int16_t right,
                int64_t columnStride, int16_t twiceSpacing) noexcept {
  ir::pcd::gridApply(residuals, ir::pcd::kResidualRowLength, 0, target, left, right, columnStride,
                     twiceSpacing / 2);
}
