// The resolution builder: reads the Base row pairs a block needs, spreads their samples over
// the block's grid (luma every f, chroma every 2f pixels) and brings the block to the 4Base
// level with the 2x2 luma and 4x4 chroma kernels, in place.
//
// Rows and columns near the block's edges that are not on the grid stand in for the grid rows
// and columns just outside the block: the leading ones carry the sample at or above (left of)
// them, the trailing ones the following sample. The kernels then give the same values inside
// the block as for the whole image, and need nothing outside it.
#include "pcd/access/resolution_builder.h"

#include <algorithm>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/pcd_residual.h"
#include "pcd/core/sample_math.h"
#include "pcd/residual/interpolation.h"

namespace ir::pcd {
namespace {

// One component of the block: row y starts at origin + (y - top) x rowStep.
struct PlaneRows {
  uint8_t *origin;
  int64_t rowStep;
  int64_t columnStep;
  int64_t top, left, bottom, right;

  bool has(int64_t y) const noexcept { return y >= top && y < bottom; }
  uint8_t *row(int64_t y) const noexcept { return origin + (y - top) * rowStep; }
};

// The kernels as the builder calls them. Every row is checked against the block first, so
// that no rule can reach a row outside the caller's block; the row kernels report success
// whatever they are given, so their status is not looked at.
class Kernels {
 public:
  Kernels(const PlaneRows &p, int64_t f) noexcept : p_(p), f_(static_cast<int16_t>(f)) {}

  void even(int64_t y) const noexcept {
    if (p_.has(y)) (void)PCDinterpEven2by2(p_.row(y), p_.columnStep, p_.left, p_.right, f_);
  }
  void odd(int64_t target, int64_t upper, int64_t lower) const noexcept {
    if (p_.has(target) && p_.has(upper) && p_.has(lower)) {
      (void)PCDinterpOdd2by2(p_.row(target), p_.row(upper), p_.row(lower), p_.columnStep, p_.left,
                             p_.right, f_);
    }
  }
  void band(int64_t y) const noexcept {
    if (p_.has(y) && p_.has(y + 2 * f_)) {
      PCDinterp4by4(p_.row(y), p_.rowStep, p_.columnStep, p_.left, p_.right, f_);
    }
  }
  void partialBand(int64_t y, int64_t steps, bool topEdge) const noexcept {
    if (p_.has(y) && p_.has(y + steps * (f_ / 2))) {
      PCDpartial4by4(p_.row(y), p_.rowStep, p_.columnStep, p_.left, p_.right, f_,
                     static_cast<int16_t>(steps), topEdge ? 1 : 0);
    }
  }
  void bandRow(int64_t target, int64_t upper, int64_t lower, int64_t phase) const noexcept {
    if (p_.has(target) && p_.has(upper) && p_.has(lower)) {
      PCDone4by4(p_.row(target), p_.row(upper), p_.row(lower), p_.columnStep, p_.left, p_.right, f_,
                 static_cast<int16_t>(phase));
    }
  }

 private:
  PlaneRows p_;
  int16_t f_;
};

struct RawPair {
  uint8_t *luma0 = nullptr;
  uint8_t *luma1 = nullptr;
  uint8_t *chroma1 = nullptr;
  uint8_t *chroma2 = nullptr;
};

// The raw reader of one build; frees its buffer on every way out.
class RawPairs {
 public:
  explicit RawPairs(PCDimageHandle handle) noexcept : handle_(handle) {}
  ~RawPairs() { (void)PCDrelseBase(buffer_); }  // always succeeds, also for null
  RawPairs(const RawPairs &) = delete;
  RawPairs &operator=(const RawPairs &) = delete;

  [[nodiscard]] PCDstatus prepare(int64_t baseRow) noexcept {
    return PCDprepareBaseRaw(handle_, static_cast<int16_t>(baseRow), &buffer_);
  }
  // Each pair overwrites the previous one in the same buffer.
  [[nodiscard]] PCDstatus next(RawPair &pair) noexcept {
    return PCDnextBaseRaw(handle_, buffer_, &pair.luma0, &pair.luma1, &pair.chroma1, &pair.chroma2);
  }

 private:
  PCDimageHandle handle_;
  uint8_t *buffer_ = nullptr;
};

class Builder {
 public:
  Builder(PCDimageHandle handle, PCDimage &image, uint8_t *dst, int f) noexcept
      : handle_(handle),
        image_(image),
        f_(f),
        g_(2 * f),
        h_(f / 2),
        q_(f / 4),
        lumaOnly_(image.format == pcdFormatLuma),
        luma_{dst,
              image.inputRowStep,
              image.inputColumnStep,
              image.inputRect.top,
              image.inputRect.left,
              image.inputRect.bottom,
              image.inputRect.right},
        raw_(handle) {}

  // The rows between the Base samples are filled as soon as the samples they are formed from
  // are in place, a few rows behind the placing, so that each row is still in cache when it
  // is read again. Each phase keeps its own order, the placing writes every row before any
  // later one, and the luma and chroma phases touch different bytes, so the pixels are those
  // of the three phases run one after another.
  [[nodiscard]] PCDstatus run() noexcept {
    const PCDstatus status = placeBaseSamples();
    if (status != pcdSuccess) return status;
    catchUp(luma_.bottom + g_);
    lumaBottomEdge(lumaNext_);
    if (!lumaOnly_) {
      chromaBottomEdge(component(1), chromaFirst_);
      chromaBottomEdge(component(2), chromaFirst_);
    }
    return pcdSuccess;
  }

 private:
  PlaneRows component(int k) const noexcept {
    PlaneRows p = luma_;
    p.origin += k * image_.planeOffset;
    return p;
  }

  void putLuma(int64_t y, const uint8_t *source) const noexcept {
    if (!luma_.has(y)) return;
    spreadRow({source, static_cast<size_t>(kBaseLumaSamples)}, luma_.row(y), luma_.columnStep,
              luma_.left, luma_.right, f_);
  }
  void putChroma(int64_t y, const RawPair &pair) const noexcept {
    if (lumaOnly_ || !luma_.has(y)) return;
    const std::span<const uint8_t> c1{pair.chroma1, static_cast<size_t>(kBaseChromaSamples)};
    const std::span<const uint8_t> c2{pair.chroma2, static_cast<size_t>(kBaseChromaSamples)};
    spreadRow(c1, component(1).row(y), luma_.columnStep, luma_.left, luma_.right, g_);
    spreadRow(c2, component(2).row(y), luma_.columnStep, luma_.left, luma_.right, g_);
  }

  // Phase 1: every Base pair of the block, plus the one below it where there is one, read
  // once and in order.
  [[nodiscard]] PCDstatus placeBaseSamples() noexcept {
    const int64_t top = luma_.top, bottom = luma_.bottom;
    PCDstatus status = raw_.prepare((top / f_) & ~int64_t{1});
    if (status != pcdSuccess) return status;
    RawPair pair;
    int64_t x = top;
    if (floorMod(top, g_) != 0) {
      if ((status = raw_.next(pair)) != pcdSuccess) return status;
      const int64_t band = top - floorMod(top, g_) + g_;
      for (int64_t y = top; y < std::min(band, bottom); ++y) {
        putLuma(y, floorMod(y, g_) < f_ ? pair.luma0 : pair.luma1);
        putChroma(y, pair);
      }
      x = band;
      catchUp(x);
    }

    const uint32_t r = image_.resolution;
    const int64_t shift = int64_t{r == pcd4Base    ? 3
                                  : r == pcd16Base ? 4
                                                   : 5} +
                          (image_.format == pcdFormatBGR ? 1 : 0);
    if (r >= pcd16Base) image_.progressStep = static_cast<uint16_t>(image_.progressStep * 2);
    if (r >= pcd64Base) image_.progressStep = static_cast<uint16_t>(image_.progressStep * 2);

    for (; x < bottom - g_; x += g_) {
      if (floorMod(x, int64_t{1} << shift) == 0 &&
          (status = PCDdoCallbacks(handle_)) != pcdSuccess) {
        return status;
      }
      if ((status = raw_.next(pair)) != pcdSuccess) return status;
      putLuma(x, pair.luma0);
      putChroma(x, pair);
      putLuma(x + f_, pair.luma1);
      catchUp(x + g_);
    }

    if ((status = raw_.next(pair)) != pcdSuccess) return status;
    putLuma(x, pair.luma0);
    putChroma(x, pair);
    const int64_t c = bottom - 1 - x;  // rows after the last chroma grid row
    if (c <= 0) return pcdSuccess;
    if (c < f_) {
      for (int64_t y = x + 1; y <= x + c; ++y) putLuma(y, pair.luma1);
    } else {
      putLuma(x + f_, pair.luma1);
    }
    if (lumaOnly_ && c <= f_) return pcdSuccess;
    // The rows below stand in for the next Base pair; at the image's last pair, for itself.
    const int64_t imageRows = storedRows(r);
    if (x + g_ < imageRows) {
      if ((status = raw_.next(pair)) != pcdSuccess) return status;
    } else {
      pair.luma0 = pair.luma1;
    }
    if (c > f_) {
      for (int64_t y = x + f_ + 1; y <= x + c; ++y) putLuma(y, pair.luma0);
    }
    for (int64_t y = x + 1; y <= x + c; ++y) putChroma(y, pair);
    return pcdSuccess;
  }

  // Every row above `ready` is in place: the luma and chroma steps that read no row below it
  // are done.
  void catchUp(int64_t ready) noexcept {
    const int64_t bottom = luma_.bottom;
    if (lumaNext_ < 0) {
      const int64_t first = lumaFirstStep();
      if (first >= ready) return;
      lumaNext_ = lumaTopEdge();
    }
    const Kernels k(luma_, f_);
    for (; lumaNext_ < bottom - f_ && lumaNext_ + f_ < ready; lumaNext_ += f_) {
      k.odd(lumaNext_ + h_, lumaNext_, lumaNext_ + f_);
      k.even(lumaNext_);
    }
    if (lumaOnly_) return;
    if (chromaFirst_ < 0) {
      const int64_t first = roundDown(luma_.top + g_ - 1, g_);
      if (first >= ready) return;
      const PlaneRows c1 = component(1), c2 = component(2);
      chromaFirst_ = chromaNext_ = chromaTopEdge(c1);
      (void)chromaTopEdge(c2);
    }
    const PlaneRows c1 = component(1);
    const bool together = image_.planeOffset == 1 && luma_.columnStep == 3;
    const Kernels k1(c1, f_), k2(component(2), f_);
    for (; chromaNext_ < bottom - g_ && chromaNext_ + g_ < ready; chromaNext_ += g_) {
      if (!together) {
        k1.band(chromaNext_);
        k2.band(chromaNext_);
      } else if (c1.has(chromaNext_) && c1.has(chromaNext_ + 2 * f_)) {
        fillChromaBandsInterleaved(c1.row(chromaNext_), c1.rowStep, c1.left, c1.right,
                                   static_cast<int>(f_));
      }
    }
  }

  // The first row of the luma phase's main steps, which its leading rows read up to.
  int64_t lumaFirstStep() const noexcept {
    int64_t y = luma_.top;
    if (f_ == 8 && floorMod(y, 2) != 0) y += 1;
    if (f_ >= 4 && floorMod(y, h_) != 0) y += q_;
    if (floorMod(y, f_) != 0) y += h_;
    return y;
  }

  // Phase 2: the luma rows and columns between the Base samples, at the 4Base level: the
  // leading rows, the main steps (in catchUp), then the rows after the last step.
  int64_t lumaTopEdge() const noexcept {
    const Kernels k(luma_, f_);
    int64_t y = luma_.top;
    if (f_ == 8 && floorMod(y, 2) != 0) {
      switch (floorMod(y, 8)) {
      case 5:
        k.odd(y, y, y + 3);
        break;
      case 7:
        k.odd(y, y, y + 1);
        break;
      default:
        k.even(y);
        break;  // 1 or 3
      }
      y += 1;
    }
    if (f_ >= 4 && floorMod(y, h_) != 0) {
      if (floorMod(y, f_) <= h_) {
        k.even(y);
      } else {
        k.odd(y, y, y + q_);
      }
      y += q_;
    }
    if (floorMod(y, f_) != 0) {
      k.odd(y, y, y + h_);
      y += h_;
    }
    return y;
  }

  void lumaBottomEdge(int64_t y) const noexcept {
    const Kernels k(luma_, f_);
    const int64_t rem = luma_.bottom - 1 - y;
    if (rem >= h_) k.odd(y + h_, y, y + h_);
    if (f_ >= 4 && floorMod(rem, h_) != 0) {
      if (rem >= 3 * q_) {
        k.even(y + 3 * q_);
      } else if (rem >= q_ && rem < h_) {
        k.odd(y + q_, y, y + q_);
      }
    }
    if (f_ == 8 && floorMod(rem, 2) != 0) {
      if (floorMod(rem, 8) <= 3) {
        k.odd(y + rem, y, y + rem);
      } else {
        k.even(y + rem);
      }
    }
    k.even(y);
  }

  // Phase 3: the chroma to the 4Base level, band by band: the partial band at the top, the
  // whole bands (in catchUp; the components of interleaved pixels share one walk through
  // them), then the rows after the last whole band, which the last band reads as they were.
  //
  // The rows before the first whole band; returns the first whole band's top row.
  int64_t chromaTopEdge(const PlaneRows &plane) const noexcept {
    const Kernels k(plane, f_);
    int64_t y = plane.top;
    if (floorMod(y, g_) != 0) {
      int64_t n = g_ - floorMod(y, g_);
      const int64_t nextBand = y + n;
      if (f_ == 8 && floorMod(y, 2) != 0) {
        k.bandRow(y, y, nextBand, floorMod(y, g_) / h_);
        y += 1;
        n -= 1;
      }
      if (f_ >= 4 && floorMod(y, h_) != 0) {
        k.bandRow(y, y, nextBand, floorMod(y, g_) / h_);
        y += q_;
        n -= q_;
      }
      if (floorMod(y, g_) != 0) {
        k.partialBand(y, n / h_, true);
        y = nextBand;
      }
    }
    return y;
  }

  // The rows from the band after the last whole one, the whole bands starting at `first`.
  void chromaBottomEdge(const PlaneRows &plane, int64_t first) const noexcept {
    const Kernels k(plane, f_);
    const int64_t bottom = plane.bottom;
    int64_t y = first;
    if (y < bottom - g_) y += (bottom - g_ - y + g_ - 1) / g_ * g_;
    const int64_t rem = bottom - 1 - y;
    const int64_t steps = rem / h_;
    if (f_ >= 4) {
      const bool extraRow = floorMod(rem, h_) >= q_;
      const int64_t t = y + rem - floorMod(rem, h_) + (extraRow ? q_ : 0);
      if (f_ == 8 && floorMod(rem, 2) != 0) k.bandRow(t + 1, y, t + 1, steps + 1);
      if (extraRow) k.bandRow(t, y, t, steps + 1);
    }
    k.partialBand(y, steps, false);
  }

  PCDimageHandle handle_;
  PCDimage &image_;
  const int64_t f_, g_, h_, q_;
  const bool lumaOnly_;
  const PlaneRows luma_;
  RawPairs raw_;
  int64_t lumaNext_ = -1;     // the next main luma step, once the leading rows are done
  int64_t chromaFirst_ = -1;  // the first whole chroma band, once the partial one is done
  int64_t chromaNext_ = -1;
};

[[nodiscard]] bool fitsImage(const PCDrect &rect, uint32_t resolution, int64_t minimum) noexcept {
  return rectInsidePicture(rect, resolution) && rect.bottom - rect.top >= minimum &&
         rect.right - rect.left >= minimum;
}

}  // namespace

void spreadRow(std::span<const uint8_t> source, uint8_t *destination, int64_t columnStep,
               int64_t left, int64_t right, int64_t spacing) noexcept {
  if (source.empty() || destination == nullptr || left < 0 || left >= right || spacing <= 0) return;
  const auto last = static_cast<int64_t>(source.size()) - 1;
  const auto sample = [&](int64_t j) { return source[static_cast<size_t>(std::min(j, last))]; };
  const auto put = [&](int64_t column, uint8_t v) {
    destination[(column - left) * columnStep] = v;
  };
  int64_t p = left / spacing;
  int64_t x = left;
  if (left % spacing != 0) {
    const int64_t firstGrid = left - left % spacing + spacing;
    for (; x < std::min(firstGrid, right); ++x) put(x, sample(p));
    ++p;
    if (x >= right) return;
  }
  for (; x < right - spacing; x += spacing, ++p) put(x, sample(p));
  put(x, sample(p));
  for (int64_t t = x + 1; t < right; ++t) put(t, sample(p + 1));
}

PCDstatus buildFromBase(PCDimageHandle handle, PCDimage &image, uint8_t *dst, int f) noexcept {
  const uint32_t r = image.resolution;
  if (dst == nullptr || r < pcd4Base || r > pcd64Base || f != 1 << (r - 3) ||
      !fitsImage(image.inputRect, r, 2 * int64_t{f})) {
    return pcdBadParameter;
  }
  Builder builder(handle, image, dst, f);
  return builder.run();
}

}  // namespace ir::pcd

PCDstatus pcdBuildFromBase(PCDimageHandle image, uint8_t *dst, int16_t f) noexcept {
  PCDimage *record = ir::pcd::imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  return ir::pcd::buildFromBase(image, *record, dst, f);
}

void pcdSpreadLumaRow(const uint8_t *source, uint8_t *destination, int64_t columnStep, int16_t left,
                      int16_t right, int16_t f) noexcept {
  if (source == nullptr) return;
  ir::pcd::spreadRow({source, static_cast<size_t>(ir::pcd::kBaseLumaSamples)}, destination,
                     columnStep, left, right, f);
}

void pcdSpreadChromaRow(const uint8_t *source, uint8_t *destination, int64_t columnStep,
                        int16_t left, int16_t right, int16_t f) noexcept {
  if (source == nullptr) return;
  ir::pcd::spreadRow({source, static_cast<size_t>(ir::pcd::kBaseChromaSamples)}, destination,
                     columnStep, left, right, 2 * int64_t{f});
}
