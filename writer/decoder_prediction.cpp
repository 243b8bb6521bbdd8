/*
 * Builds enlarged planes from Base luma and chroma in integer arithmetic and adds residuals to
 * them. Both enlargers first spread the Base samples over a coarse grid, repeating the last ones
 * to the right and bottom edges, and then interpolate the positions between. With factor 4 they
 * leave the finest rows and columns open, and fillFinestLevel fills these from the even ones. Rows
 * are worked on in place, so the order of steps matters: a row between two others is computed
 * before the row above it is interpolated along its length.
 */
#include "writer/decoder_prediction.h"

#include <algorithm>
#include <stdexcept>

namespace ir::writer::prediction {
namespace {

using Row = std::vector<uint8_t>;

// Halves round up: the mean of 10 and 11 is 11.
int mean2(int p, int q) { return (p + q + 1) >> 1; }
int mean4(int p, int q, int r, int s) { return (p + q + r + s + 2) >> 2; }
// The cast does not clamp; callers pass means of bytes or values already clamped.
uint8_t byte(int v) { return static_cast<uint8_t>(v); }
std::size_t at(int x) { return static_cast<std::size_t>(x); }

void requireSpacing(int spacing) {
  if (spacing != 2 && spacing != 4) throw std::logic_error("kernel spacing must be 2 or 4");
}

// Last column of a row of `width` that is a multiple of `step`.
int lastMultiple(int width, int step) { return (width - 1) / step * step; }

// Places a row of samples on a grid of `step` columns; the columns after the last sample
// repeat it.
void spreadRow(std::span<const uint8_t> source, std::span<uint8_t> destination, int step) {
  // Three samples with step 2 in a row of 6 land in columns 0, 2 and 4, and column 5 repeats the
  // third. Columns 1 and 3 are left as they were. The source must not be empty.
  const int count = static_cast<int>(source.size());
  for (int j = 0; j < count; ++j) destination[at(j * step)] = source[at(j)];
  for (std::size_t x = at((count - 1) * step + 1); x < destination.size(); ++x) {
    destination[x] = source.back();
  }
}

std::span<const uint8_t> sourceRow(std::span<const uint8_t> plane, int width, int y) {
  return plane.subspan(at(y) * at(width), at(width));
}

// Band rows 0 to last of a 4x band from row `top`, its lower sample row at `lowerRow`.
void fillBand(Plane &plane, int top, int lowerRow, int lastBandRow, int factor) {
  // Copies are needed because band row 0 rewrites row `top`, and in the last band row 3 is the
  // lower row itself. Every row is thus made from the values held before the band was filled.
  const int u = factor / 2;
  const Row upper(plane.row(top).begin(), plane.row(top).end());
  const Row lower(plane.row(lowerRow).begin(), plane.row(lowerRow).end());
  for (int dy = 0; dy <= lastBandRow; ++dy) {
    interpolateBandRow(plane.row(top + dy * u), upper, lower, factor, dy);
  }
}

}  // namespace

// Samples stand at multiples of `spacing`, and the midpoints h columns after them are filled. With
// spacing 4 and width 8, column 2 becomes the mean of columns 0 and 4, and column 6 that of column
// 4 and itself; odd columns are not touched.
void interpolateSampleRow(std::span<uint8_t> row, int spacing) {
  requireSpacing(spacing);
  const int h = spacing / 2;
  const int width = static_cast<int>(row.size());
  const int last = lastMultiple(width, h);
  for (int m = h; m + h < width; m += spacing) {
    row[at(m)] = byte(mean2(row[at(m - h)], row[at(m + h)]));
  }
  if (last % spacing == h) {
    // The right sample lies beyond the row: the midpoint's own value stands in for it.
    row[at(last)] = byte(mean2(row[at(last - h)], row[at(last)]));
  } else if (spacing == 4 && last + 1 < width) {
    // The row ends one column after a sample, as with width 6 and spacing 4: column 5 is averaged
    // with the sample in column 4.
    row[at(last + 1)] = byte(mean2(row[at(last)], row[at(last + 1)]));
  }
}

void interpolateMidpointRow(std::span<uint8_t> destination, std::span<const uint8_t> upperRow,
                            std::span<const uint8_t> lowerRow, int spacing) {
  requireSpacing(spacing);
  // The enlargers pass the destination as its own lower row at the bottom edge. Without copies,
  // the columns already written would feed into the next ones.
  const Row a(upperRow.begin(), upperRow.end());
  const Row b(lowerRow.begin(), lowerRow.end());
  const int h = spacing / 2;
  const int width = static_cast<int>(destination.size());
  const int last = lastMultiple(width, h);
  for (int x = 0; x <= last; x += h) {
    // Below a sample column two values are averaged; between sample columns, the four samples
    // diagonally around the position.
    if (x % spacing == 0) {
      destination[at(x)] = byte(mean2(a[at(x)], b[at(x)]));
    } else if (x + h < width) {
      destination[at(x)] = byte(mean4(a[at(x - h)], b[at(x - h)], a[at(x + h)], b[at(x + h)]));
    } else {
      // No sample follows on the right, so the values of both rows in this very column take its
      // place.
      destination[at(x)] = byte(mean4(a[at(x - h)], b[at(x - h)], a[at(x)], b[at(x)]));
    }
  }
  if (spacing == 4 && last + 1 < width) {
    const std::size_t l = at(last), t = at(last + 1);
    destination[t] =
        last % spacing == 0 ? byte(mean4(a[l], b[l], a[t], b[t])) : byte(mean2(a[t], b[t]));
  }
}

void interpolateBandRow(std::span<uint8_t> destination, std::span<const uint8_t> upperRow,
                        std::span<const uint8_t> lowerRow, int spacing, int bandRow) {
  requireSpacing(spacing);
  if (bandRow < 0 || bandRow > 3) throw std::logic_error("a band has rows 0 to 3");
  const Row up(upperRow.begin(), upperRow.end());
  const Row low(lowerRow.begin(), lowerRow.end());
  const int dy = bandRow;
  const int u = spacing / 2;
  // One chroma sample spans four grid steps: 8 columns with spacing 4, 4 columns with spacing 2.
  const int g = 4 * u;
  const int width = static_cast<int>(destination.size());
  const int last = lastMultiple(width, u);
  // The four weights add up to 16, and the 8 rounds to nearest. For dy 1, k 2 and the corners 10,
  // 20, 30, 40 the sum is 60 + 120 + 60 + 80 + 8 = 328, which gives 20.
  const auto value = [dy](int a, int b, int c, int d, int k) {
    return byte(((4 - dy) * (4 - k) * a + (4 - dy) * k * b + dy * (4 - k) * c + dy * k * d + 8) >>
                4);
  };
  int s = 0;
  for (; s + g <= last; s += g) {
    const int a = up[at(s)], b = up[at(s + g)], c = low[at(s)], d = low[at(s + g)];
    // Band row 0 is the sample row, so its sample columns already hold their values.
    for (int k = (dy == 0 ? 1 : 0); k < 4; ++k) destination[at(s + k * u)] = value(a, b, c, d, k);
  }
  // The tail after the last sample column s, with the first column after it standing in for
  // the missing right sample.
  const int a = up[at(s)], c = low[at(s)];
  if (dy != 0) destination[at(s)] = value(a, 0, c, 0, 0);
  if (s + 1 >= width) return;
  // With width 3072 and spacing 4, last is 3070 and s ends at 3064, so column 3066 stands in for
  // the sample that would be at 3072.
  const int substitute = s + u <= last ? s + u : s + 1;
  const int b = up[at(substitute)], d = low[at(substitute)];
  bool trailingDone = last + 1 >= width;
  int next = s + u;
  for (int k = 1; k <= 3; ++k) {
    if (next <= last) {
      destination[at(next)] = value(a, b, c, d, k);
      next += u;
    } else if (!trailingDone) {
      // The first step past the grid sets all remaining columns at once. With width 6 and spacing
      // 4, steps 1 and 2 fill columns 2 and 4, and step 3 fills column 5.
      for (int x = last + 1; x < width; ++x) destination[at(x)] = value(a, b, c, d, k);
      trailingDone = true;
    }
  }
  // All three steps fitted on the grid, as with width 3072 and spacing 4, where column 3071 is
  // left over. It takes the substitute column blended between the two rows; band row 0 keeps what
  // it has.
  if (!trailingDone && dy != 0) {
    for (int x = last + 1; x < width; ++x) destination[at(x)] = value(b, 0, d, 0, 0);
  }
}

void addOnGrid(std::span<uint8_t> row, std::span<const int8_t> residuals, int h) {
  const int width = static_cast<int>(row.size());
  // Columns after the last grid column ask for one residual more, and the cap makes them reuse the
  // last if there is none. With width 3072, h 2 and 1536 residuals, columns 3070 and 3071 both
  // take residual 1535. At least one residual is required.
  const int lastIndex = static_cast<int>(residuals.size()) - 1;
  const auto add = [&](int x, int index) {
    const int v = row[at(x)] + residuals[at(std::min(index, lastIndex))];
    row[at(x)] = byte(std::clamp(v, 0, 255));
  };
  const int last = lastMultiple(width, h);
  for (int x = 0; x < last; x += h) add(x, x / h);
  add(last, last / h);
  for (int x = last + 1; x < width; ++x) add(x, last / h + 1);
}

Plane enlargeLuma(std::span<const uint8_t> baseLuma, int factor) {
  if (factor != 2 && factor != 4) throw std::logic_error("enlargement factor must be 2 or 4");
  constexpr int kWidth = 768, kHeight = 512;
  if (baseLuma.size() != at(kWidth) * at(kHeight)) throw std::logic_error("Base luma size");
  const int f = factor, h = f / 2, q = f / 4;
  Plane plane(kWidth * f, kHeight * f);
  const int bottom = plane.height;
  for (int i = 0; i < kHeight; ++i) spreadRow(sourceRow(baseLuma, kWidth, i), plane.row(i * f), f);
  // The rows below the last Base row carry copies of it as lower neighbours.
  for (int y = (kHeight - 1) * f + 1; y < bottom; ++y) {
    spreadRow(sourceRow(baseLuma, kWidth, kHeight - 1), plane.row(y), f);
  }
  int y = 0;
  for (; y < bottom - f; y += f) {
    interpolateMidpointRow(plane.row(y + h), plane.row(y), plane.row(y + f), f);
    interpolateSampleRow(plane.row(y), f);
  }
  // With factor 4 the loop ends at y 2044 and rem is 3: row 2046 is made with its own copy of the
  // last Base row as lower neighbour, and row 2047 is interpolated along its length. With factor 2
  // rem is 1, and only the first step applies.
  const int rem = bottom - 1 - y;
  if (rem >= h) interpolateMidpointRow(plane.row(y + h), plane.row(y), plane.row(y + h), f);
  if (f >= 4 && rem % h != 0) {
    if (rem >= 3 * q) interpolateSampleRow(plane.row(y + 3 * q), f);
    if (q <= rem && rem < h) {
      interpolateMidpointRow(plane.row(y + q), plane.row(y), plane.row(y + q), f);
    }
  }
  interpolateSampleRow(plane.row(y), f);
  return plane;
}

Plane enlargeChroma(std::span<const uint8_t> baseChroma, int factor) {
  if (factor != 2 && factor != 4) throw std::logic_error("enlargement factor must be 2 or 4");
  constexpr int kWidth = 384, kHeight = 256;
  if (baseChroma.size() != at(kWidth) * at(kHeight)) throw std::logic_error("Base chroma size");
  // Chroma has half the columns and rows of luma, so its samples lie 2f apart to reach the same
  // plane size.
  const int f = factor, g = 2 * f, h = f / 2, q = f / 4;
  Plane plane(kWidth * g, kHeight * g);
  const int bottom = plane.height;
  for (int k = 0; k < kHeight; ++k) {
    spreadRow(sourceRow(baseChroma, kWidth, k), plane.row(k * g), g);
  }
  for (int y = (kHeight - 1) * g + 1; y < bottom; ++y) {
    spreadRow(sourceRow(baseChroma, kWidth, kHeight - 1), plane.row(y), g);
  }
  int y = 0;
  for (; y < bottom - g; y += g) fillBand(plane, y, y + g, 3, f);
  // With factor 4 the last band starts at y 2040: rem is 7, k is 3, and row 2047 remains as the
  // extra row t. With factor 2 rem is 3 and k is 3, with no extra row.
  const int rem = bottom - 1 - y;
  const int k = rem / h;
  if (f >= 4 && rem % h >= q) {
    // The extra row of the last band is its lower row interpolated along its own length.
    const int t = y + (rem - rem % h) + q;
    // The extra row is only defined directly after band row 3.
    if (k + 1 != 4) throw std::logic_error("last chroma band of a whole image");
    const Row own(plane.row(t).begin(), plane.row(t).end());
    interpolateBandRow(plane.row(t), own, own, f, 0);
  }
  // The last band ends at row k * u, which stands in for the missing lower sample row.
  fillBand(plane, y, y + k * h, std::min(k, 3), f);
  return plane;
}

void fillFinestLevel(Plane &plane) {
  const int bottom = plane.height;
  int y = 0;
  for (; y < bottom - 2; y += 2) {
    interpolateMidpointRow(plane.row(y + 1), plane.row(y), plane.row(y + 2), 2);
    interpolateSampleRow(plane.row(y), 2);
  }
  // For an even height the last row has no row below, so its own earlier contents enter the mean
  // and must be set before the call. For an odd height y is already the last row.
  if (bottom - y - 1 >= 1) {
    interpolateMidpointRow(plane.row(y + 1), plane.row(y), plane.row(y + 1), 2);
  }
  interpolateSampleRow(plane.row(y), 2);
}

void addResidualPlane(Plane &plane, std::span<const int8_t> residuals, int residualWidth, int h) {
  const auto width = at(residualWidth);
  // residualWidth must not be 0, and at least one full row of residuals is needed.
  const int rows = static_cast<int>(residuals.size() / width);
  const auto residualRow = [&](int i) {
    return residuals.subspan(at(std::min(i, rows - 1)) * width, width);
  };
  int y = 0;
  for (; y < plane.height; y += h) addOnGrid(plane.row(y), residualRow(y / h), h);
  // The loop leaves y at the first multiple of h not below the height. With 2048 rows and h 2,
  // lastGrid is 2046, and row 2047 takes residual row 1024 if present, else the last one. With h 1
  // no row is left over.
  const int lastGrid = y - h;
  for (int r = lastGrid + 1; r < plane.height; ++r) {
    addOnGrid(plane.row(r), residualRow(lastGrid / h + 1), h);
  }
}

}  // namespace ir::writer::prediction
