// The per-image walk state and its table.
#include "pcd/access/picture_walk.h"

#include <algorithm>
#include <array>
#include <new>

#include "ir_pcd/pcd_image.h"
#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

// What a request must share with the walk's last strip to continue it.
struct WalkKey {
  uint32_t format = 0;
  uint32_t transform = 0;
  int16_t left = 0, right = 0;
  int16_t nextTop = 0;  // output row the next strip starts at
};

// A turned walk holds the whole picture, its planes turned; an upright one a band of full
// rows that moves on with the strips.
struct PictureWalk {
  YccBlock picture;
  WalkKey key;
  bool turned = false;
  ResidualReads reads;
};

// Rows of an upright walk's band: 3 x 3072 x 224 bytes stay under one huge page of 2 MiB at
// 16Base, 3 x 6144 x 224 under two at 64Base, whatever the strips' height; a multiple of every
// chroma group, so that the bands lie on whole groups and give the pixels of the whole picture.
constexpr int64_t kBandRows = 224;

bool holds(const PCDrect &outer, const PCDrect &inner) noexcept {
  return inner.top >= outer.top && inner.bottom <= outer.bottom && inner.left >= outer.left &&
         inner.right <= outer.right;
}

PCDrect wholePicture(uint32_t r) noexcept {
  return {0, 0, static_cast<int16_t>(storedRows(r)), static_cast<int16_t>(storedColumns(r))};
}

// Band b of an upright walk: full stored rows from b x kBandRows on, fewer at the picture's
// bottom.
PCDrect band(int64_t b, uint32_t r) noexcept {
  const int64_t top = b * kBandRows;
  return {static_cast<int16_t>(top), 0,
          static_cast<int16_t>(std::min(top + kBandRows, storedRows(r))),
          static_cast<int16_t>(storedColumns(r))};
}
// One entry per image with a walk. Only one request runs in the process at a time, so a few
// entries are plenty; when they are taken a further image simply has no walk.
struct WalkEntry {
  PCDimageHandle handle = nullptr;
  PictureWalk *walk = nullptr;
};
constexpr size_t kWalkEntries = 8;
std::array<WalkEntry, kWalkEntries> walkTable;

WalkEntry *entryOf(PCDimageHandle handle) noexcept {
  for (WalkEntry &e : walkTable) {
    if (e.handle == handle && e.walk != nullptr) return &e;
  }
  return nullptr;
}

PictureWalk *startWalk(PCDimageHandle handle) noexcept {
  for (WalkEntry &e : walkTable) {
    if (e.walk != nullptr) continue;
    e.walk = new (std::nothrow) PictureWalk;
    if (e.walk == nullptr) return nullptr;
    e.handle = handle;
    return e.walk;
  }
  return nullptr;
}

bool sameColumns(const WalkKey &k, const PCDimage &image, const PCDrect &output) noexcept {
  return k.format == image.format && k.transform == image.transform && k.left == output.left &&
         k.right == output.right;
}

// Delivers the rows of an upright walk's strip band by band in the walk's direction (down the
// stored rows, or up them when the transform turns the picture upside down), building each
// band when the walk reaches it: a strip that reaches into the next band takes its first rows
// from the band in hand, and the walk never builds a row twice. False when a band cannot be
// built (no memory, a damaged residual section): the usual way then builds the whole strip
// again. A stop asked for during a build is the request's answer.
bool deliverUpright(PCDimageHandle handle, PCDimage &image, PictureWalk &walk,
                    const PCDrect &stored, const Delivery &to, PCDstatus *status) noexcept {
  const uint32_t r = image.resolution;
  const bool upwards = (image.transform & 1) != 0;
  const bool lumaOnly = image.format == pcdFormatLuma;
  const int64_t first = stored.top / kBandRows, last = (stored.bottom - 1) / kBandRows;
  for (int64_t i = 0; i <= last - first; ++i) {
    const PCDrect rows = band(upwards ? last - i : first + i, r);
    const PCDrect &held = walk.picture.rect();
    if (walk.picture.empty() || held.top != rows.top || held.bottom != rows.bottom ||
        (walk.picture.lumaOnly() && !lumaOnly)) {
      // The build may cover far more than this request, so its progress is counted over it.
      image.progressStep = static_cast<uint16_t>(65535 / (int64_t{rows.bottom} - rows.top) * 2);
      const PCDstatus built = lumaOnly ? walk.picture.build(handle, image, rows, true)
                                       : walk.picture.buildInterleaved(handle, image, rows);
      if (built != pcdSuccess) {
        *status = built;
        return built == pcdAborted;
      }
    }
    const int64_t from = std::max(rows.top, stored.top);
    const int64_t until = std::min(rows.bottom, stored.bottom);
    Delivery part = to;
    part.start += (from - stored.top) * to.rowStep;
    *status = walk.picture.deliver(
        handle, image,
        {static_cast<int16_t>(from), stored.left, static_cast<int16_t>(until), stored.right}, part);
    if (*status != pcdSuccess) return true;
  }
  return true;
}

}  // namespace

void endWalk(PCDimageHandle handle) noexcept {
  WalkEntry *e = entryOf(handle);
  if (e == nullptr) return;
  delete e->walk;
  *e = {};
}

ResidualReads *walkResidualReads(PCDimageHandle handle) noexcept {
  WalkEntry *e = entryOf(handle);
  return e == nullptr ? nullptr : &e->walk->reads;
}

int64_t walkBytes(PCDimageHandle handle) noexcept {
  const WalkEntry *e = entryOf(handle);
  return e == nullptr ? 0 : e->walk->picture.bytes();
}

bool deliverFromWalk(PCDimageHandle handle, PCDimage &image, const PCDrect &output,
                     const PCDrect &stored, const Delivery &to, PCDstatus *status) noexcept {
  const uint32_t r = image.resolution;
  const bool lumaOnly = image.format == pcdFormatLuma;
  const bool turned = (image.transform & kTransformRotates) != 0;
  const int64_t outputRows = turned ? storedColumns(r) : storedRows(r);
  const int64_t outputColumns = turned ? storedRows(r) : storedColumns(r);

  WalkEntry *entry = entryOf(handle);
  PictureWalk *walk = entry == nullptr ? nullptr : entry->walk;
  if (walk != nullptr &&
      (walk->picture.resolution() != r || (walk->picture.lumaOnly() && !lumaOnly))) {
    endWalk(handle);
    walk = nullptr;
  }
  const bool starts = output.top == 0 && output.left == 0 && output.right == outputColumns &&
                      output.bottom < outputRows;
  // A new walk across the planes' grain, or of the other kind, starts afresh.
  if (walk != nullptr && starts && walk->turned != turned) {
    endWalk(handle);
    walk = nullptr;
  }
  const bool continues =
      walk != nullptr && sameColumns(walk->key, image, output) && output.top == walk->key.nextTop;
  if (walk == nullptr) {
    if (!starts) return false;
    walk = startWalk(handle);
    if (walk == nullptr) return false;
    walk->turned = turned;
  }
  if (!turned && (starts || continues)) {
    walk->key = {image.format, image.transform, output.left, output.right, output.bottom};
    const bool delivered = deliverUpright(handle, image, *walk, stored, to, status);
    if (!delivered || *status != pcdSuccess || output.bottom == outputRows) endWalk(handle);
    return delivered;
  }
  // Another request is built the usual way unless it lies inside what the walk holds; an
  // upright walk's interleaved band is delivered along its rows only.
  if (!starts && !continues &&
      (walk->picture.empty() || !holds(walk->picture.rect(), stored) ||
       (to.transposed && walk->picture.interleaved()))) {
    return false;
  }
  if (walk->picture.empty()) {
    // The first strip of a turned walk builds the whole picture.
    image.progressStep = static_cast<uint16_t>(65535 / storedRows(r) * 2);
    const PCDstatus built = walk->picture.buildByColumns(handle, image, wholePicture(r), lumaOnly);
    if (built != pcdSuccess) {
      endWalk(handle);
      // Without the memory, or with a picture damaged somewhere beyond this strip, the usual
      // way still delivers what it can; a stop asked for is the request's answer.
      if (built != pcdAborted) return false;
      *status = built;
      return true;
    }
  }
  if (starts || continues) {
    walk->key = {image.format, image.transform, output.left, output.right, output.bottom};
  }
  *status = walk->picture.deliver(handle, image, stored, to);
  if (*status != pcdSuccess || ((starts || continues) && output.bottom == outputRows)) {
    endWalk(handle);
  }
  return true;
}

}  // namespace ir::pcd
