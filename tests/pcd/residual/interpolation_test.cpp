// The interpolation kernels against per-column reference rules, on buffers sized exactly to the
// range (so that a read or write outside it trips the address sanitizer), plus the worked cases.
#include "pcd/residual/interpolation.h"
#include "ir_pcd/pcd_residual.h"
#include "pcd/residual/residual_add.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using Values = std::vector<int>;  // indexed by column - start

int mean2(int p, int q) { return (p + q + 1) >> 1; }
int mean4(int p, int q, int r, int s) { return (p + q + r + s + 2) >> 2; }
int64_t fmod64(int64_t x, int64_t m) { return ((x % m) + m) % m; }
int64_t down(int64_t x, int64_t m) { return x - fmod64(x, m); }

// A row of n pixels at a column stride, in a heap block of exactly the bytes it spans.
class Row {
 public:
  Row(const Values &v, int64_t stride) : n_(static_cast<int64_t>(v.size())), stride_(stride) {
    const int64_t span = (n_ - 1) * (stride < 0 ? -stride : stride) + 1;
    block_ = std::make_unique<uint8_t[]>(static_cast<size_t>(span));
    origin_ = stride < 0 ? block_.get() + span - 1 : block_.get();
    for (int64_t i = 0; i < n_; ++i)
      origin_[i * stride_] = static_cast<uint8_t>(v[static_cast<size_t>(i)]);
  }
  uint8_t *data() const { return origin_; }
  Values values() const {
    Values v(static_cast<size_t>(n_));
    for (int64_t i = 0; i < n_; ++i) v[static_cast<size_t>(i)] = origin_[i * stride_];
    return v;
  }

 private:
  int64_t n_, stride_;
  std::unique_ptr<uint8_t[]> block_;
  uint8_t *origin_;
};

Values randomValues(std::mt19937 &rng, int64_t n) {
  Values v(static_cast<size_t>(n));
  for (auto &x : v) x = static_cast<int>(rng() % 256);
  return v;
}

// Reference of the sample-row kernel, column by column from the original values.
Values referenceEven(const Values &p, int64_t start, int64_t end, int s) {
  Values out = p;
  auto at = [&](int64_t x) { return p[static_cast<size_t>(x - start)]; };
  auto set = [&](int64_t x, int v) { out[static_cast<size_t>(x - start)] = v; };
  const int64_t h = s / 2;
  int64_t x0 = start;
  if (s == 8 && fmod64(start, 4) != 0) {
    const int64_t n = 4 - fmod64(start, 4);
    if (fmod64(start, 8) >= 5) {
      const int right = start + n < end ? at(start + n) : at(start);
      for (int64_t i = start; i < std::min(start + n, end); ++i) set(i, mean2(at(start), right));
    }
    x0 = start + n;
  } else if (s == 4 && fmod64(start, 2) == 1) {
    if (fmod64(start, 4) == 3)
      set(start, mean2(at(start), start + 1 < end ? at(start + 1) : at(start)));
    x0 = start + 1;
  }
  if (x0 >= end) return out;
  for (int64_t m = x0; m < end; m += h) {
    if (fmod64(m, s) != h) continue;
    const bool hasLeft = m - h >= x0, hasRight = m + h < end;
    if (hasLeft && hasRight) set(m, mean2(at(m - h), at(m + h)));
    if (!hasLeft && hasRight) set(m, mean2(at(m), at(m + h)));
    if (hasLeft && !hasRight) set(m, mean2(at(m - h), at(m)));
  }
  const int64_t last = down(end - 1, h);
  if (fmod64(last, s) == 0 && last + 1 < end && s > 2) {
    for (int64_t i = last + 1; i < end; ++i) set(i, mean2(at(last), at(last + 1)));
  }
  return out;
}

Values referenceOdd(const Values &d, const Values &a, const Values &b, int64_t start, int64_t end,
                    int s) {
  Values out = d;
  auto A = [&](int64_t x) { return a[static_cast<size_t>(x - start)]; };
  auto B = [&](int64_t x) { return b[static_cast<size_t>(x - start)]; };
  auto set = [&](int64_t x, int v) { out[static_cast<size_t>(x - start)] = v; };
  const int64_t h = s / 2;
  int64_t x0 = start;
  if (s == 8 && fmod64(start, 4) != 0) {
    const int64_t n = 4 - fmod64(start, 4);
    int v = mean2(A(start), B(start));
    if (fmod64(start, 8) >= 5 && start + n < end)
      v = mean4(A(start), B(start), A(start + n), B(start + n));
    for (int64_t i = start; i < std::min(start + n, end); ++i) set(i, v);
    x0 = start + n;
  } else if (s == 4 && fmod64(start, 2) == 1) {
    if (fmod64(start, 4) == 3) {
      const int64_t r = start + 1 < end ? start + 1 : start;
      set(start, (A(start) + B(start) + A(r) + B(r)) >> 2);
    } else {
      set(start, mean2(A(start), B(start)));
    }
    x0 = start + 1;
  }
  if (x0 >= end) return out;
  for (int64_t m = x0; m < end; m += h) {
    if (fmod64(m, s) == 0) {
      set(m, mean2(A(m), B(m)));
      continue;
    }
    const int64_t l = m - h >= x0 ? m - h : m;
    const int64_t r = m + h < end ? m + h : m;
    set(m, mean4(A(l), B(l), A(r), B(r)));
  }
  const int64_t last = down(end - 1, h);
  if (last + 1 < end) {
    const int v = fmod64(last, s) == 0 ? mean4(A(last), B(last), A(last + 1), B(last + 1))
                                       : mean2(A(last + 1), B(last + 1));
    for (int64_t i = last + 1; i < end; ++i) set(i, v);
  }
  return out;
}

// Reference of the 4x band: for each column, which segment it lies in decides its phase and
// the two columns whose sample-row pixels it blends.
std::vector<Values> referenceBand(const Values &a, const Values &b, const std::vector<int> &dys,
                                  const std::vector<Values> &targets, int64_t start, int64_t end,
                                  int s) {
  std::vector<Values> out = targets;
  auto A = [&](int64_t x) { return a[static_cast<size_t>(x - start)]; };
  auto B = [&](int64_t x) { return b[static_cast<size_t>(x - start)]; };
  const int64_t u = s / 2, g = 4 * u;
  auto put = [&](int64_t x, int64_t k, int64_t lc, int64_t rc) {
    for (size_t i = 0; i < dys.size(); ++i) {
      const int dy = dys[i];
      if (dy == 0 && k == 0) continue;
      const int64_t v = ((4 - dy) * (4 - k) * A(lc) + (4 - dy) * k * A(rc) + dy * (4 - k) * B(lc) +
                         dy * k * B(rc) + 8) >>
                        4;
      out[i][static_cast<size_t>(x - start)] = static_cast<int>(v);
    }
  };
  const int64_t x0 = down(start, g);
  const int64_t firstSample = x0 == start ? start : x0 + g;
  const int64_t last = down(end - 1, u);
  // The last sample column whose group still fits in the range starts the tail.
  int64_t tail = firstSample;
  while (tail + g <= last) tail += g;
  for (int64_t x = start; x < end; ++x) {
    if (x < firstSample) {
      const int64_t right = firstSample < end ? firstSample : start;
      if (fmod64(x, u) == 0) {
        put(x, (x - x0) / u, start, right);
      } else if (x < down(start + u - 1, u)) {
        put(x, (down(start, u) - x0) / u, start, right);
      }
    } else if (x < tail) {
      const int64_t sl = down(x, g);
      if (fmod64(x, u) == 0) put(x, (x - sl) / u, sl, sl + g);
    } else {
      const int64_t m = (last - tail) / u;
      const bool trailing = last + 1 < end;
      const int64_t sub = m > 0 ? tail + u : (trailing ? tail + 1 : tail);
      if (x <= last) {
        if (fmod64(x, u) == 0) put(x, (x - tail) / u, tail, sub);
      } else if (m < 3) {
        put(x, m + 1, tail, sub);
      } else {
        put(x, 0, sub, sub);
      }
    }
  }
  return out;
}

struct Sweep {
  int spacing;
  int64_t stride;
};

const Sweep kSweeps[] = {{2, 1}, {4, 1}, {8, 1}, {2, 3}, {4, -2}, {8, 3}, {8, -1}};

TEST(InterpolationKernels, SampleRowMatchesReferenceOverStartsLengthsAndStrides) {
  std::mt19937 rng(11);
  for (const Sweep &sw : kSweeps) {
    for (int64_t start = 0; start < 18; ++start) {
      for (int64_t n = 1; n <= 40; ++n) {
        const Values v = randomValues(rng, n);
        Row row(v, sw.stride);
        EXPECT_EQ(PCDinterpEven2by2(row.data(), sw.stride, start, start + n,
                                    static_cast<int16_t>(sw.spacing)),
                  0);
        ASSERT_EQ(row.values(), referenceEven(v, start, start + n, sw.spacing))
            << "spacing " << sw.spacing << " start " << start << " n " << n;
      }
    }
  }
}

TEST(InterpolationKernels, MidRowMatchesReferenceSeparateAndInPlace) {
  std::mt19937 rng(12);
  for (const Sweep &sw : kSweeps) {
    for (int64_t start = 0; start < 18; ++start) {
      for (int64_t n = 1; n <= 40; ++n) {
        const Values a = randomValues(rng, n), b = randomValues(rng, n), d = randomValues(rng, n);
        const auto sp = static_cast<int16_t>(sw.spacing);
        Row ra(a, sw.stride), rb(b, sw.stride), rd(d, sw.stride);
        PCDinterpOdd2by2(rd.data(), ra.data(), rb.data(), sw.stride, start, start + n, sp);
        ASSERT_EQ(rd.values(), referenceOdd(d, a, b, start, start + n, sw.spacing))
            << "spacing " << sw.spacing << " start " << start << " n " << n;
        PCDinterpOdd2by2(ra.data(), ra.data(), rb.data(), sw.stride, start, start + n, sp);
        ASSERT_EQ(ra.values(), referenceOdd(a, a, b, start, start + n, sw.spacing));
        Row ra2(a, sw.stride);
        PCDinterpOdd2by2(rb.data(), ra2.data(), rb.data(), sw.stride, start, start + n, sp);
        ASSERT_EQ(rb.values(), referenceOdd(b, a, b, start, start + n, sw.spacing));
      }
    }
  }
}

// The vectorised interiors against the plain loops, byte for byte, on rows long enough for
// several vector blocks and every tail after them, at the column steps and spacings they serve
// and for each component of interleaved pixels; with rows in one block a step apart, as the
// pipeline's interleaved planes are.
TEST(InterpolationKernels, FastInteriorsMatchThePlainLoopsOnEveryByte) {
  std::mt19937 rng(21);
  for (const int spacing : {2, 4}) {
    for (const int64_t step : {1, 3}) {
      for (int64_t component = 0; component < step; ++component) {
        for (int64_t start = 0; start < 2 * spacing; ++start) {
          for (int64_t n = 1; n <= 140; n += (n < 70 ? 1 : 7)) {
            const auto bytes = static_cast<size_t>(3 * n * step);
            std::vector<uint8_t> rows(bytes), plain;
            for (uint8_t &v : rows) v = static_cast<uint8_t>(rng());
            const auto row = [&](std::vector<uint8_t> &block, int k) {
              return ir::pcd::PlaneRow{block.data() + k * n * step + component, step, start};
            };
            plain = rows;
            ir::pcd::interpolateMidRow(row(rows, 2), row(rows, 0), row(rows, 1), start, start + n,
                                       spacing);
            ir::pcd::interpolateMidRowReference(row(plain, 2), row(plain, 0), row(plain, 1), start,
                                                start + n, spacing);
            ASSERT_EQ(rows, plain)
                << "mid row, spacing " << spacing << " step " << step << " component " << component
                << " start " << start << " n " << n;
            ir::pcd::interpolateSampleRow(row(rows, 1), start, start + n, spacing);
            ir::pcd::interpolateSampleRowReference(row(plain, 1), start, start + n, spacing);
            ASSERT_EQ(rows, plain)
                << "sample row, spacing " << spacing << " step " << step << " component "
                << component << " start " << start << " n " << n;
          }
        }
      }
    }
  }
}

// The residual kernel on every path the processor has (32-byte spans, 16-byte spans, the
// baseline loops) against the reference, at every step and every count around the blocks.
TEST(ResidualAdd, KernelMatchesTheReferenceOnEveryByteStepAndTail) {
  std::mt19937 rng(22);
  for (const int64_t step : {1, 3, 2, -1, -3, 6}) {
    for (int64_t count = 0; count <= 300; ++count) {
      const int64_t span = count == 0 ? 1 : (count - 1) * (step < 0 ? -step : step) + 1;
      std::vector<uint8_t> pixels(static_cast<size_t>(span)), biased(static_cast<size_t>(count));
      for (uint8_t &v : pixels) v = static_cast<uint8_t>(rng());
      // Extremes on both sides, so that both clamps are reached.
      for (size_t i = 0; i < biased.size(); ++i)
        biased[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : i % 5 == 1 ? 255 : rng());
      std::vector<uint8_t> plain = pixels, baseline = pixels, narrow = pixels;
      const int64_t first = step < 0 ? span - 1 : 0;
      ir::pcd::addBiasedResiduals(pixels.data() + first, step, biased.data(), count);
      ir::pcd::addBiasedResidualsBaseline(baseline.data() + first, step, biased.data(), count);
      ir::pcd::addBiasedResidualsNarrow(narrow.data() + first, step, biased.data(), count);
      ir::pcd::addBiasedResidualsReference(plain.data() + first, step, biased.data(), count);
      ASSERT_EQ(pixels, plain) << "step " << step << " count " << count << " shuffles "
                               << ir::pcd::residualAddShufflesAvailable();
      ASSERT_EQ(baseline, plain) << "baseline, step " << step << " count " << count;
      ASSERT_EQ(narrow, plain) << "16-byte spans, step " << step << " count " << count;
    }
  }
}

// Two components' residuals added in one walk give the bytes of the reference run once for
// each, at every step it serves and every count around the vector blocks and tails.
TEST(ResidualAdd, PairKernelMatchesTheReferenceOnEveryByteStepAndTail) {
  std::mt19937 rng(24);
  for (const int64_t step : {2, 3, 6, 12}) {
    for (int64_t count = 0; count <= 100; ++count) {
      const int64_t span = count == 0 ? 2 : (count - 1) * step + 2;
      std::vector<uint8_t> pixels(static_cast<size_t>(span));
      std::vector<uint8_t> first(static_cast<size_t>(count)), second(first.size());
      for (uint8_t &v : pixels) v = static_cast<uint8_t>(rng());
      for (size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : i % 5 == 1 ? 255 : rng());
        second[i] = static_cast<uint8_t>(i % 7 == 0 ? 255 : i % 7 == 1 ? 0 : rng());
      }
      std::vector<uint8_t> plain = pixels;
      ir::pcd::addBiasedResidualPairs(pixels.data(), step, first.data(), second.data(), count);
      ir::pcd::addBiasedResidualPairsReference(plain.data(), step, first.data(), second.data(),
                                               count);
      ASSERT_EQ(pixels, plain) << "step " << step << " count " << count << " shuffles "
                               << ir::pcd::residualAddShufflesAvailable();
    }
  }
}

// A band of 4u + 1 rows in one exactly sized block, row stride = columns * |column stride|.
class Band {
 public:
  Band(const std::vector<Values> &rows, int64_t stride) : stride_(stride) {
    n_ = static_cast<int64_t>(rows[0].size());
    const int64_t as = stride < 0 ? -stride : stride;
    rowStride_ = n_ * as;
    const int64_t span = (static_cast<int64_t>(rows.size()) - 1) * rowStride_ + (n_ - 1) * as + 1;
    block_ = std::make_unique<uint8_t[]>(static_cast<size_t>(span));
    origin_ = stride < 0 ? block_.get() + (n_ - 1) * as : block_.get();
    for (size_t r = 0; r < rows.size(); ++r)
      for (int64_t i = 0; i < n_; ++i)
        row(static_cast<int64_t>(r))[i * stride_] =
            static_cast<uint8_t>(rows[r][static_cast<size_t>(i)]);
  }
  uint8_t *row(int64_t r) const { return origin_ + r * rowStride_; }
  int64_t rowStride() const { return rowStride_; }
  Values values(int64_t r) const {
    Values v(static_cast<size_t>(n_));
    for (int64_t i = 0; i < n_; ++i) v[static_cast<size_t>(i)] = row(r)[i * stride_];
    return v;
  }

 private:
  int64_t n_ = 0, stride_, rowStride_ = 0;
  std::unique_ptr<uint8_t[]> block_;
  uint8_t *origin_ = nullptr;
};

TEST(InterpolationKernels, FourByFourKernelsMatchReference) {
  std::mt19937 rng(13);
  for (const Sweep &sw : kSweeps) {
    const int u = sw.spacing / 2;
    const auto sp = static_cast<int16_t>(sw.spacing);
    for (int64_t start = 0; start < 34; start += (start < 18 ? 1 : 5)) {
      for (int64_t n = 1; n <= 40; ++n) {
        const int64_t end = start + n;
        std::vector<Values> rows;
        for (int r = 0; r <= 4 * u; ++r) rows.push_back(randomValues(rng, n));
        auto rowsAt = [&](std::initializer_list<int> rs) {
          std::vector<Values> v;
          for (int r : rs) v.push_back(rows[static_cast<size_t>(r)]);
          return v;
        };
        {  // the full band
          Band band(rows, sw.stride);
          PCDinterp4by4(band.row(0), band.rowStride(), sw.stride, start, end, sp);
          const auto want = referenceBand(rows[0], rows[static_cast<size_t>(4 * u)], {0, 1, 2, 3},
                                          rowsAt({0, u, 2 * u, 3 * u}), start, end, sw.spacing);
          for (int dy = 0; dy < 4; ++dy)
            ASSERT_EQ(band.values(dy * u), want[static_cast<size_t>(dy)])
                << "spacing " << sw.spacing << " start " << start << " n " << n << " dy " << dy;
          EXPECT_EQ(band.values(4 * u), rows[static_cast<size_t>(4 * u)]);
        }
        for (int phase = 0; phase <= 4; ++phase) {  // one row, written into the upper row
          Band band(rows, sw.stride);
          uint8_t *lower = band.row(4 * u);
          PCDone4by4(phase == 4 ? lower : band.row(0), band.row(0), lower, sw.stride, start, end,
                     sp, static_cast<int16_t>(phase));
          const Values &src = phase == 4 ? rows[static_cast<size_t>(4 * u)] : rows[0];
          const auto want = referenceBand(src, rows[static_cast<size_t>(4 * u)], {phase % 4}, {src},
                                          start, end, sw.spacing);
          ASSERT_EQ(band.values(phase == 4 ? 4 * u : 0), want[0]) << "phase " << phase;
        }
        for (int k = 0; k <= 4; ++k) {  // partial bands at both edges
          for (uint8_t edge = 0; edge <= 1; ++edge) {
            Band band(rows, sw.stride);
            PCDpartial4by4(band.row(0), band.rowStride(), sw.stride, start, end, sp,
                           static_cast<int16_t>(k), edge);
            std::vector<int> dys, rowIndex;
            if (edge == 0) {
              for (int r = 0; r <= std::min(k, 3); ++r) dys.push_back(r), rowIndex.push_back(r);
            } else {
              for (int r = std::max(0, k - 3); r < k; ++r)
                dys.push_back(4 - (k - r)), rowIndex.push_back(r);
            }
            std::vector<Values> targets;
            for (int r : rowIndex) targets.push_back(rows[static_cast<size_t>(r * u)]);
            const auto want = referenceBand(rows[0], rows[static_cast<size_t>(k * u)], dys, targets,
                                            start, end, sw.spacing);
            for (size_t i = 0; i < rowIndex.size(); ++i)
              ASSERT_EQ(band.values(rowIndex[i] * u), want[i])
                  << "n " << k << " edge " << int{edge} << " start " << start << " len " << n;
          }
        }
      }
    }
  }
}

// The vector form of the whole 4x band against the plain loop, byte for byte, on rows long
// enough for several blocks of four groups and every tail, at each unit, at column steps 1 and
// 3 for each component of interleaved pixels, with the band's row 0 being its upper sample row
// (as PCDinterp4by4 has it) and with separate rows.
TEST(InterpolationKernels, WholeBandVectorFormMatchesThePlainLoopOnEveryByte) {
  std::mt19937 rng(23);
  for (const int spacing : {2, 4, 8}) {
    const int64_t u = spacing / 2;
    for (const int64_t step : {1, 3}) {
      for (int64_t component = 0; component < step; ++component) {
        for (int64_t start = 0; start < 4 * u + 2; start += (start < 4 * u ? 1 : 2)) {
          for (int64_t n = 1; n <= 300; n += (n < 80 ? 1 : 13)) {
            const int64_t rowBytes = n * step;
            std::vector<uint8_t> fast(static_cast<size_t>(rowBytes * 6)), plain;
            for (uint8_t &v : fast) v = static_cast<uint8_t>(rng());
            plain = fast;
            for (const bool inPlace : {true, false}) {
              const auto run = [&](std::vector<uint8_t> &block, bool vector) {
                uint8_t *base = block.data() + component;
                const uint8_t *upper = base;
                const uint8_t *lower = base + 5 * rowBytes;
                const int64_t first = inPlace ? 0 : 1;
                const ir::pcd::BandTarget targets[4] = {{base + first * rowBytes, 0},
                                                        {base + (first + 1) * rowBytes, 1},
                                                        {base + (first + 2) * rowBytes, 2},
                                                        {base + (first + 3) * rowBytes, 3}};
                (vector ? ir::pcd::fillBand : ir::pcd::fillBandReference)(
                    upper, lower, targets, 4, step, start, start + n, spacing);
              };
              run(fast, true);
              run(plain, false);
              ASSERT_EQ(fast, plain)
                  << "spacing " << spacing << " step " << step << " component " << component
                  << " start " << start << " n " << n << (inPlace ? " in place" : " separate");
            }
          }
        }
      }
    }
  }
}

TEST(InterpolationKernels, WorkedExamples) {
  {  // samples 10, 30, 50 every second column
    uint8_t r[5] = {10, 0, 30, 0, 50};
    PCDinterpEven2by2(r, 1, 0, 5, 2);
    EXPECT_EQ(Values(r, r + 5), (Values{10, 20, 30, 40, 50}));
  }
  {  // own values stand in for the missing samples at both ends
    uint8_t r[3] = {200, 100, 40};
    PCDinterpEven2by2(r, 1, 1, 4, 2);
    EXPECT_EQ(Values(r, r + 3), (Values{150, 100, 70}));
  }
  {
    uint8_t up[3] = {10, 0, 30}, lo[3] = {20, 0, 40}, d[3] = {};
    PCDinterpOdd2by2(d, up, lo, 1, 0, 3, 2);
    EXPECT_EQ(Values(d, d + 3), (Values{15, 25, 35}));
  }
  {  // S = 4, start 3: a plain shift without the rounding term
    uint8_t up[2] = {1, 1}, lo[2] = {1, 0}, d[2] = {};
    PCDinterpOdd2by2(d, up, lo, 1, 3, 5, 4);
    EXPECT_EQ(d[0], 0);
    lo[1] = 1;
    PCDinterpOdd2by2(d, up, lo, 1, 3, 5, 4);
    EXPECT_EQ(d[0], 1);
  }
  {  // S = 8, start 5: three pixels take the four-value mean
    uint8_t up[4] = {200, 200, 200, 200}, lo[4] = {200, 200, 200, 200}, d[4] = {};
    PCDinterpOdd2by2(d, up, lo, 1, 5, 9, 8);
    EXPECT_EQ(Values(d, d + 3), (Values{200, 200, 200}));
  }
  {  // the 4x band over columns 0 to 4
    uint8_t b[5][5] = {{0, 99, 99, 99, 16}, {}, {}, {}, {160, 0, 0, 0, 240}};
    PCDinterp4by4(&b[0][0], 5, 1, 0, 5, 2);
    EXPECT_EQ(Values(b[0], b[0] + 5), (Values{0, 4, 8, 12, 16}));
    EXPECT_EQ(Values(b[1], b[1] + 5), (Values{40, 48, 56, 64, 72}));
    EXPECT_EQ(Values(b[2], b[2] + 5), (Values{80, 92, 104, 116, 128}));
    EXPECT_EQ(Values(b[3], b[3] + 5), (Values{120, 136, 152, 168, 184}));
  }
  {  // phase 0 keeps the samples; phase 4 interpolates the lower row along itself
    uint8_t up[5] = {0, 7, 7, 7, 16}, lo[5] = {160, 7, 7, 7, 240};
    PCDone4by4(up, up, lo, 1, 0, 5, 2, 0);
    EXPECT_EQ(Values(up, up + 5), (Values{0, 4, 8, 12, 16}));
    PCDone4by4(lo, up, lo, 1, 0, 5, 2, 4);
    EXPECT_EQ(Values(lo, lo + 5), (Values{160, 180, 200, 220, 240}));
  }
  {  // n = 0: the top edge writes nothing, the bottom edge interpolates row 0 only
    uint8_t r[5] = {0, 7, 7, 7, 16};
    PCDpartial4by4(r, 5, 1, 0, 5, 2, 0, 1);
    EXPECT_EQ(Values(r, r + 5), (Values{0, 7, 7, 7, 16}));
    PCDpartial4by4(r, 5, 1, 0, 5, 2, 0, 0);
    EXPECT_EQ(Values(r, r + 5), (Values{0, 4, 8, 12, 16}));
  }
}

TEST(InterpolationKernels, ClearItZeroesOnlyTheRectangleOfEachPlane) {
  std::vector<uint8_t> px(2 * 4 * 6, 9);  // two planes of 4 rows x 6 columns
  const PCDrect rect{1, 2, 3, 5};
  PCDclearIt(px.data() + 1 * 6 + 2, 1, 6, 24, &rect, 0);
  EXPECT_EQ(std::count(px.begin(), px.end(), 0), 0);
  PCDclearIt(px.data() + 1 * 6 + 2, 1, 6, 24, &rect, 2);
  for (int p = 0; p < 2; ++p)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool inside = y >= 1 && y < 3 && x >= 2 && x < 5;
        EXPECT_EQ(px[static_cast<size_t>(p * 24 + y * 6 + x)], inside ? 0 : 9);
      }
}

// PCDlinear2 on a plane whose samples lie every h-th pixel of every h-th row: each row the
// rules name is built by the reference kernels above, in the order of the grid-level steps.
Values referencePlane(std::vector<Values> rows, int64_t top, int64_t left, int64_t right, int h) {
  const int64_t bottom = top + static_cast<int64_t>(rows.size());
  auto R = [&](int64_t y) -> Values & { return rows[static_cast<size_t>(y - top)]; };
  auto even = [&](int64_t y) { R(y) = referenceEven(R(y), left, right, h); };
  auto odd = [&](int64_t t, int64_t a, int64_t b) {
    b = std::min(b, bottom - 1);
    R(t) = referenceOdd(R(t), R(a), R(b), left, right, h);
  };
  int64_t y = top;
  if (h == 4 && fmod64(top, 2) == 1) {
    if (fmod64(top, 4) == 1)
      even(top);
    else
      odd(top, top, top + 1);
    y = top + 1;
  }
  if (fmod64(y, h) == h / 2) odd(y, y, y + h / 2), y += h / 2;
  for (; y < bottom - h; y += h) odd(y + h / 2, y, y + h), even(y);
  const int64_t t = bottom - y - 1;
  if (h == 4 && t % 2 == 1) {
    if (t % 4 == 1)
      odd(y + 1, y, y + 1);
    else
      even(y + 3);
  }
  if (t >= h / 2) odd(y + h / 2, y, y + h / 2);
  even(y);
  Values flat;
  for (auto &r : rows) flat.insert(flat.end(), r.begin(), r.end());
  return flat;
}

TEST(InterpolationKernels, Linear2FollowsTheRowRulesInsideTheRectangle) {
  std::mt19937 rng(14);
  for (int scale : {4, 8}) {
    const int h = scale / 2;
    for (int64_t top = 0; top < 5; ++top) {
      for (int64_t height = 2 * h; height < 2 * h + 6; ++height) {
        const int64_t left = 3, width = 17;
        std::vector<Values> rows;
        for (int64_t y = 0; y < height; ++y) rows.push_back(randomValues(rng, width));
        std::vector<uint8_t> plane;
        for (auto &r : rows) plane.insert(plane.end(), r.begin(), r.end());
        auto exact = std::make_unique<uint8_t[]>(plane.size());
        std::copy(plane.begin(), plane.end(), exact.get());
        const PCDrect rect{static_cast<int16_t>(top), static_cast<int16_t>(left),
                           static_cast<int16_t>(top + height), static_cast<int16_t>(left + width)};
        PCDlinear2(exact.get(), 1, width, &rect, static_cast<int16_t>(scale));
        const Values got(exact.get(), exact.get() + plane.size());
        ASSERT_EQ(got, referencePlane(rows, top, left, left + width, h))
            << "scale " << scale << " top " << top << " height " << height;
      }
    }
  }
}

// Halving a rectangle band by band, bands in order from the top on boundaries that are multiples
// of h, gives the bytes of one halving, with the components of interleaved pixels done one by
// one or all at once (widths that reach the vector blocks and their tails); a band writes no
// row below it.
TEST(InterpolationKernels, HalvingInBandsGivesTheBytesOfOneHalving) {
  std::mt19937 rng(15);
  for (const int h : {2, 4}) {
    for (int64_t top = 0; top < 6; ++top) {
      for (const int64_t height : {int64_t{2} * h, int64_t{13}, int64_t{41}}) {
        for (const int64_t left : {int64_t{0}, int64_t{5}}) {
          for (const int64_t width : {int64_t{9}, int64_t{60}, int64_t{97}}) {
            const int64_t stride = 3 * width, bottom = top + height, right = left + width;
            std::vector<uint8_t> whole(static_cast<size_t>(stride * height));
            for (uint8_t &v : whole) v = static_cast<uint8_t>(rng());
            std::vector<uint8_t> separate = whole, joint = whole;
            for (int k = 0; k < 3; ++k) {
              ir::pcd::halveGrid(whole.data() + k, 3, stride, top, left, bottom, right, h);
            }
            const int64_t band = h * (1 + static_cast<int64_t>(rng() % 4));
            for (int64_t from = top; from < bottom;) {
              const int64_t to = std::min(down(from, band) + band, bottom);
              const std::vector<uint8_t> before = joint;
              for (int k = 0; k < 3; ++k) {
                ir::pcd::halveGridRows(separate.data() + k, 3, stride, top, left, bottom, right, h,
                                       from, to);
              }
              ir::pcd::halveGridRowsInterleaved(joint.data(), stride, top, left, bottom, right, h,
                                                from, to);
              const auto below = static_cast<ptrdiff_t>((to - top) * stride);
              ASSERT_TRUE(std::equal(before.begin() + below, before.end(), joint.begin() + below))
                  << "h " << h << " top " << top << " height " << height << " band " << from;
              from = to;
            }
            ASSERT_EQ(separate, whole) << "h " << h << " top " << top << " height " << height
                                       << " left " << left << " width " << width;
            ASSERT_EQ(joint, whole) << "h " << h << " top " << top << " height " << height
                                    << " left " << left << " width " << width;
          }
        }
      }
    }
  }
}

// The sample row and midpoint row of a pair filled in one walk, at every level the processor
// has, against the plain loops of each component: every byte of the three rows, widths 0 to 300
// (the 48- and 96-byte blocks and every tail), even and odd first columns, each row in a heap
// block of exactly its bytes.
TEST(InterpolationKernels, RowPairMatchesThePlainLoopsOnEveryByte) {
  using ir::pcd::RowPairLevel;
  std::vector<RowPairLevel> levels{RowPairLevel::kPlain};
  if (__builtin_cpu_supports("ssse3")) levels.push_back(RowPairLevel::kNarrow);
  if (__builtin_cpu_supports("avx2")) levels.push_back(RowPairLevel::kWide);
  std::mt19937 rng(31);
  const auto block = [](const std::vector<uint8_t> &v) {
    auto p = std::make_unique<uint8_t[]>(v.size());
    std::copy(v.begin(), v.end(), p.get());
    return p;
  };
  for (const int64_t start : {int64_t{0}, int64_t{1}, int64_t{6}, int64_t{7}}) {
    for (int64_t width = 0; width <= 300; ++width) {
      const auto bytes = static_cast<size_t>(3 * width);
      std::vector<uint8_t> mid(bytes), upper(bytes), lower(bytes);
      for (auto *v : {&mid, &upper, &lower})
        for (uint8_t &x : *v) x = static_cast<uint8_t>(rng());
      std::vector<uint8_t> wantMid = mid, wantUpper = upper;
      ir::pcd::fillRowPairInterleavedReference(wantMid.data(), wantUpper.data(), lower.data(),
                                               start, start + width);
      for (const RowPairLevel level : levels) {
        auto m = block(mid), u = block(upper), l = block(lower);
        ir::pcd::fillRowPairInterleaved(m.get(), u.get(), l.get(), start, start + width, level);
        ASSERT_TRUE(std::equal(wantMid.begin(), wantMid.end(), m.get()))
            << "level " << static_cast<int>(level) << " start " << start << " width " << width;
        ASSERT_TRUE(std::equal(wantUpper.begin(), wantUpper.end(), u.get()))
            << "level " << static_cast<int>(level) << " start " << start << " width " << width;
        ASSERT_TRUE(std::equal(lower.begin(), lower.end(), l.get()));
      }
    }
  }
}

// The whole 4x bands of two interleaved components in one walk against the plain loops of each:
// every byte of the band's rows (the bytes between the rows and the third component kept),
// widths 0 to 300, first columns on and off the group, every spacing.
TEST(InterpolationKernels, ChromaBandPairMatchesThePlainLoopsOnEveryByte) {
  std::mt19937 rng(41);
  for (const int spacing : {2, 4, 8}) {
    const int64_t u = spacing / 2;
    for (const int64_t start : {int64_t{0}, int64_t{3}, int64_t{8}, int64_t{13}}) {
      for (int64_t width = 1; width <= 300; ++width) {
        const int64_t stride = 3 * width + 5;
        const auto bytes = static_cast<size_t>(4 * u * stride + 3 * width);
        std::vector<uint8_t> initial(bytes);
        for (uint8_t &x : initial) x = static_cast<uint8_t>(rng());
        std::vector<uint8_t> want = initial;
        for (int k = 1; k <= 2; ++k) {
          uint8_t *c = want.data() + k;
          const int64_t unitRows = u * stride;
          const ir::pcd::BandTarget targets[4] = {
              {c, 0}, {c + unitRows, 1}, {c + 2 * unitRows, 2}, {c + 3 * unitRows, 3}};
          ir::pcd::fillBandReference(c, c + 4 * unitRows, targets, 4, 3, start, start + width,
                                     spacing);
        }
        for (const bool fast : {false, true}) {
          auto got = std::make_unique<uint8_t[]>(bytes);
          std::copy(initial.begin(), initial.end(), got.get());
          ir::pcd::fillChromaBandsInterleaved(got.get() + 1, stride, start, start + width, spacing,
                                              fast);
          ASSERT_TRUE(std::equal(want.begin(), want.end(), got.get()))
              << "fast " << fast << " spacing " << spacing << " start " << start << " width "
              << width;
        }
      }
    }
  }
}

}  // namespace
